// The application object: what the window program gets from its platform layer.
//
// TApplication holds the application title (derived from the program file's name), shows
// message boxes and the default exception display, runs one pass over waiting events, and
// runs the main window's event loop. Guard() wraps every click handler: whatever escapes a
// handler is shown in the error box and the program goes on. TScreenCursor is the one screen
// cursor (the hourglass while a handler works).
//
// Nothing here raises: Guard() catches everything, and the message boxes only show text.
#pragma once

#include <QMessageBox>
#include <QString>
#include <exception>
#include <string>
#include <utility>

class QWidget;

namespace quorla {

// The application title for a program file: what follows the last "/", cut before its
// first ".", every character after the first lower-cased ("/x/READER.EXE" gives
// "Reader", "/x/My.Tool.exe" gives "My").
QString TitleFromProgramPath(const QString& programPath);

// The text of the error box for an exception message (UTF-8): one "." is appended when the
// message is not empty and its last character is a multi-byte character or an ASCII
// character above the full stop (0x2E). A message ending in ".", "!", ",", ")" or a blank,
// and an empty message, stay as they are.
std::string ExceptionDisplayText(std::string message);

class TApplication {
 public:
  TApplication() = delete;

  // Loads the embedded pictures, derives the title from the running program file, sets the
  // program icon and installs Qt's own Chinese texts (qtbase_zh_CN), whatever the system's
  // locale, so that standard buttons and the file dialog speak the program's language; Qt's
  // default locale becomes Chinese (China) too, in which Qt words descriptions such as the file
  // list's file types. Call after the QApplication exists and before any window is made; later
  // calls do nothing. Where the translations are not installed, Qt's texts stay English and
  // nothing is said.
  static void Initialize();

  // The application title: the caption of every error box.
  static QString Title();

  // Shows `mainForm` at its laid-out place and runs the event loop until it is closed. A
  // close that arrives while a handler is running (in its pass over waiting events) lets
  // that handler finish, completion box included; the loop ends when the handler returns.
  static int Run(QWidget& mainForm);

  // One pass over every waiting event (painting, input, close requests, queued clicks);
  // returns when none is left. Clicks handled here run their handlers nested.
  static void ProcessMessages();

  // A message box with one OK button, modal to the whole program, over the active window.
  // Returns when the user has closed it.
  static void MessageBox(const QString& text, const QString& caption, QMessageBox::Icon icon);

  // The default exception display: the message under the full-stop rule, the application
  // title as caption, the error icon, one OK button.
  static void ShowException(const std::string& message);

  // Runs `handler`; whatever it throws is shown by ShowException (std::exception through
  // MessageOf, anything else as an unknown error) and the program goes on.
  template <class Handler>
  static void Guard(Handler&& handler) noexcept {
    HandlerScope scope;
    try {
      std::forward<Handler>(handler)();
    } catch (...) {
      ShowCurrentException();
    }
  }

 private:
  // Counts running handlers, so that a close request taken in a nested pass waits for the
  // outermost handler to return before the loop ends.
  struct HandlerScope {
    HandlerScope();
    ~HandlerScope();
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
  };
  static void ShowCurrentException() noexcept;
};

// The screen cursor: one value for the whole program, as the handlers see it. Setting the
// default again removes the hourglass however often it was set, so a nested handler that
// ends leaves the normal pointer for the handler it interrupted.
class TScreenCursor {
 public:
  TScreenCursor() = delete;
  static void HourGlass();
  static void Default();
  static bool IsHourGlass();
};

// Sets the hourglass for a scope and the default cursor when the scope ends, also when an
// exception passes, and so before the error box is shown.
class THourGlassScope {
 public:
  THourGlassScope() { TScreenCursor::HourGlass(); }
  ~THourGlassScope() { TScreenCursor::Default(); }
  THourGlassScope(const THourGlassScope&) = delete;
  THourGlassScope& operator=(const THourGlassScope&) = delete;
};

}  // namespace quorla
