/*
 * Brings the two servers up in strict order and then answers questions about windows by asking the
 * X server directly. The constructor forks Xvfb, learns its display number through a pipe, exports
 * it, connects, and only then starts openbox, which inherits DISPLAY. A failed step leaves its
 * reason in error_ and stops the sequence, so the measuring methods need a session whose ok() is
 * true. Those methods share the one connection in display_, and a window that vanishes midway
 * turns into an empty answer.
 */
#include "tests/ui/x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace quorla::uitest {

namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

// Starts `argv` with its output dropped; it gets SIGTERM when this process dies. `keepFd` stays
// open in the child (Xvfb writes its display number there). -1 if fork fails.
pid_t Start(std::vector<std::string> argv, int keepFd = -1) {
  // The pointers refer into `argv`, taken by value so that its strings are writable and outlive
  // the exec. The array is built before the fork, leaving the child only system calls to make.
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // Read before forking: if the parent dies before the child's prctl takes effect, no signal will
  // come, but getppid() then differs from this value and the child leaves by itself.
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child != 0) return child;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  const int devNull = open("/dev/null", O_RDWR);
  dup2(devNull, STDIN_FILENO);
  dup2(devNull, STDOUT_FILENO);
  dup2(devNull, STDERR_FILENO);
  // Clears close-on-exec in the child's copy alone, so other programs started by this process
  // still don't inherit the descriptor.
  if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
  execvp(args[0], args.data());
  _exit(127);
}

// Blocks until the child is gone, then sets the id to -1 so that a second call does nothing. The
// guard matters: kill() with -1 would signal every process we may signal.
void End(pid_t& child) {
  if (child <= 0) return;
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  child = -1;
}

// A true result has also reaped the child. The caller must then set its id to -1, or End would
// later signal an id the system may have reused.
bool Exited(pid_t child) {
  int status = 0;
  return waitpid(child, &status, WNOHANG) == child;
}

// Xlib reports protocol errors (a window that went away while it was measured) through a
// handler that ends the process by default; here they only make the query come back empty.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The window's ancestor that is a child of the root: a window manager's frame, or the window.
Window TopLevelOf(Display* display, Window window) {
  // Climbs one parent at a time: for client, frame, root it returns the frame. A failed query
  // gives 0, which RectOf turns into nullopt.
  Window current = window;
  while (true) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, current, &root, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
}

std::optional<ScreenRect> RectOf(Display* display, Window window) {
  XWindowAttributes attributes;
  if (window == 0 || !XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  if (attributes.map_state != IsViewable) return std::nullopt;
  Window child = 0;
  int x = 0, y = 0;
  // Attributes give a position relative to the parent, so the origin is translated to root
  // coordinates. That origin lies inside the border: with a border of 1, an origin of (100, 50)
  // and a width of 200, the result starts at (99, 49) and is 202 wide.
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  return ScreenRect{x - attributes.border_width, y - attributes.border_width,
                    attributes.width + 2 * attributes.border_width,
                    attributes.height + 2 * attributes.border_width};
}

std::optional<unsigned long> CardinalProperty(Display* display, Window window, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  // Xlib hands back format 32 items as unsigned long, even where that is 64 bits wide. A missing
  // property or one of another type has a count of 0 and gives nullopt.
  if (data != nullptr && format == 32 && count == 1)
    value = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return value;
}

}  // namespace

X11Session::X11Session(bool windowManager) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    error_ = "no pipe for Xvfb";
    return;
  }
  fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
  fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
  server_ = Start({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1024x768x24",
                   "-dpi", "96", "-nolisten", "tcp", "-noreset"},
                  pipeFds[1]);
  // Our copy of the write end must go, or read() would never report end of file when Xvfb fails to
  // start.
  close(pipeFds[1]);
  // Xvfb writes its display number and a newline once it accepts connections; nothing (end of
  // file) if it cannot be started.
  std::string number;
  pollfd ready{pipeFds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The number may arrive in pieces, so reading goes on until the newline. The 100 ms poll lets
  // the deadline be checked while nothing arrives.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[16];
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb is missing or did not start";
    End(server_);
    return;
  }
  // "7\n" becomes "7", and the display name ":7".
  number.resize(number.find('\n'));
  const std::string name = ":" + number;
  setenv("DISPLAY", name.c_str(), 1);
  XSetErrorHandler(IgnoreXError);
  display_ = XOpenDisplay(name.c_str());
  if (display_ == nullptr) {
    error_ = "cannot connect to Xvfb on " + name;
    End(server_);
    return;
  }
  if (!windowManager) return;

  windowManager_ = Start({"openbox", "--sm-disable"});
  // A window manager owns the selection WM_S<screen> once it manages the screen.
  const Atom selection =
      XInternAtom(AsDisplay(display_),
                  ("WM_S" + std::to_string(DefaultScreen(AsDisplay(display_)))).c_str(), False);
  // One deadline covers both waits below, for the selection and for the first frame.
  const auto wmDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (XGetSelectionOwner(AsDisplay(display_), selection) == 0) {
    if (Exited(windowManager_)) {
      windowManager_ = -1;
      error_ = "openbox is missing or did not start";
      return;
    }
    if (std::chrono::steady_clock::now() > wmDeadline) {
      error_ = "openbox did not take the screen";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Owning the selection is not yet managing: a window mapped while openbox is still starting
  // may never be framed. It is ready once it frames a window of ours; a probe that stays
  // unframed is tried again.
  Display* display = AsDisplay(display_);
  const Window root = DefaultRootWindow(display);
  while (error_.empty()) {
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, probe);
    bool framed = false;
    // Up to 50 checks 20 ms apart give each probe about a second to be reparented away from the
    // root.
    for (int i = 0; i < 50 && !framed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Window probeRoot = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display, probe, &probeRoot, &parent, &children, &count)) {
        framed = parent != root;
        if (children != nullptr) XFree(children);
      }
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    if (framed) break;
    if (Exited(windowManager_)) {
      windowManager_ = -1;
      error_ = "openbox ended while starting";
    } else if (std::chrono::steady_clock::now() > wmDeadline) {
      error_ = "openbox does not manage windows";
    }
  }
}

// The connection closes first, because Xlib ends the process when it finds its server gone. The
// server outlives the window manager for the same reason.
X11Session::~X11Session() {
  if (display_ != nullptr) XCloseDisplay(AsDisplay(display_));
  End(windowManager_);
  End(server_);
}

std::optional<ScreenRect> X11Session::OuterRect(unsigned long window) const {
  Display* display = AsDisplay(display_);
  XSync(display, False);
  return RectOf(display, TopLevelOf(display, window));
}

std::optional<ScreenRect> X11Session::InnerRect(unsigned long window) const {
  Display* display = AsDisplay(display_);
  XSync(display, False);
  return RectOf(display, window);
}

unsigned long X11Session::WindowOfProcess(pid_t pid) const {
  Display* display = AsDisplay(display_);
  XSync(display, False);
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  std::vector<Window> pending{DefaultRootWindow(display)};
  while (!pending.empty()) {
    // Taking from the back makes this a depth-first walk that visits the topmost sibling first, as
    // XQueryTree lists children from bottom to top.
    const Window window = pending.back();
    pending.pop_back();
    const std::optional<unsigned long> owner = CardinalProperty(display, window, pidAtom);
    // A process can own several windows with its id, so hidden and untitled ones are passed over.
    // An absent id never compares equal.
    if (owner == static_cast<unsigned long>(pid) && RectOf(display, window) &&
        !Title(window).empty()) {
      return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) && children != nullptr) {
      pending.insert(pending.end(), children, children + count);
      XFree(children);
    }
  }
  return 0;
}

std::string X11Session::Title(unsigned long window) const {
  Display* display = AsDisplay(display_);
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so at most 4096 bytes of a title are read.
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

}  // namespace quorla::uitest
