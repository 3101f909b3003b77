// X11Session: a private X display for the window tests that need a real window system, with or
// without a real window manager: a virtual X server (Xvfb) on a display number of its own and,
// when asked, openbox managing it. It also measures windows on that display through its own
// Xlib connection, independently of what Qt believes about them.
//
// Starting fails softly: when Xvfb or openbox is missing or does not come up, ok() is false and
// error() says why, so that tests can skip. Whatever the session started is ended when it goes
// (and dies with the test process if that ends first).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quorla::uitest {

// A rectangle on the screen, in pixels from the screen's top-left corner.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

class X11Session {
 public:
  // Starts Xvfb (1024 x 768, 24 bits, 96 dots per inch) and, when `windowManager`, openbox on
  // it; sets DISPLAY to the new display.
  explicit X11Session(bool windowManager);
  ~X11Session();
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool managed() const { return windowManager_ != -1; }

  // The rectangle that a top-level window takes on the screen: the window manager's frame
  // around it, or the window itself where no window manager frames it. nullopt while it is not
  // mapped (or not known).
  std::optional<ScreenRect> OuterRect(unsigned long window) const;

  // The rectangle of the window itself (its client area) on the screen.
  std::optional<ScreenRect> InnerRect(unsigned long window) const;

  // The mapped window of process `pid` that carries a title (_NET_WM_PID and _NET_WM_NAME), or
  // 0 when there is none yet.
  unsigned long WindowOfProcess(pid_t pid) const;

  // A window's _NET_WM_NAME (UTF-8); empty when it has none.
  std::string Title(unsigned long window) const;

 private:
  pid_t server_ = -1;
  pid_t windowManager_ = -1;
  void* display_ = nullptr;  // Display*, kept out of this header with its macros
  std::string error_;
};

}  // namespace quorla::uitest
