// TOpenDialog: the open-file dialog, set up the way the main window asks for its source file.
//
// Execute() shows Qt's file dialog modal to the whole program, in Chinese like the program (its
// texts from Qt's Chinese catalogue, see TApplication::Initialize, and its file list's dates in
// the program's locale). When the user confirms, it returns true, FileName holds the full path
// of the chosen or typed file (which need not exist) as native bytes, and that file's folder
// is the process's current folder; the split writes its pieces there. Cancelling or closing
// the dialog returns false and changes nothing. The dialog keeps no state between runs: no
// recent folders or sidebar places are read or written (no QtProject settings file).
// Nothing here raises.
#pragma once

#include <QString>
#include <string>

namespace quorla {

class TOpenDialog {
 public:
  QString Title;
  // Where the dialog opens; a folder that does not exist is left to the dialog to resolve.
  QString InitialDir;
  // Appended to a typed name without an extension. Given as a pattern ("*.txt") or a bare
  // extension ("txt"); either gives ".txt".
  QString DefaultExt;
  // "description|pattern|description|pattern..."; patterns separated by ";". The first type
  // is the selected one.
  QString Filter;
  // After a confirmed Execute(): the full path, in the file system's encoding.
  std::string FileName;

  bool Execute();
};

}  // namespace quorla
