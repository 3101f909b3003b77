// TCommon: hands a target (a web address) to the desktop's opener.
//
// The opener is `xdg-open`, looked up on PATH when the call is made. It gets the target as its
// one argument, byte for byte, started detached and without a shell, so spaces, quotes or shell
// syntax in the target can never become a command. The caller never waits for the opener.
// Never fails and never reports: no opener on PATH, a failed start, an opener that exits with an
// error and any exception on the way are all dropped without a message. This is the one place of
// the program that swallows failures on purpose: opening the manual page is a courtesy, and a
// desktop without a browser must not get in the way of the rest of the window.
#pragma once

#include <string>

namespace quorla {

class TCommon {
 public:
  TCommon() = delete;
  // Starts the desktop's opener with `target` as its one argument, detached, without a shell.
  // An empty target is passed on as an empty argument. The target is not inspected: one that
  // starts with "-" reaches the opener as it stands, where it may read as an option.
  static void OpenWithExplorer(const std::string& target);
};

}  // namespace quorla
