// TargetFolder: the folder that pieces are written into or read back from, opened once.
//
// Every piece is then reached relative to the folder's descriptor, so a folder renamed or
// replaced while the work goes on cannot redirect it. Messages name the folder as the user
// gave it, expanded to a full path.
//
// Failures: EFolderError (errors.h) with the system's error code.
#pragma once

#include <string>

namespace quorla {

// A folder that pieces are written into, opened once and held until destroyed.
class TargetFolder {
 public:
  // The process's current folder, as it is now: messages show names expanded against it.
  static TargetFolder Current();
  // `path`, relative to the current folder or absolute. Raises EFolderError ("Cannot open
  // folder "%s". %s") when it cannot be opened as a folder.
  static TargetFolder Open(const std::string& path);
  // The folder `name` inside `parent`, made (mode 0777 less the umask) unless it exists.
  // Never reached through a symbolic link. Raises EFolderError ("Cannot create folder "%s".
  // %s") when it cannot be made, or when a link or anything but a folder holds the name.
  static TargetFolder CreateInside(const TargetFolder& parent, const std::string& name);

  TargetFolder(TargetFolder&& other) noexcept;
  TargetFolder& operator=(TargetFolder&&) = delete;
  TargetFolder(const TargetFolder&) = delete;
  ~TargetFolder();

  int descriptor() const { return fd_; }
  // `name` in this folder, expanded to a full path, as messages show it.
  std::string shownPath(const std::string& name) const;

 private:
  TargetFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;  // empty for the current folder
};

}  // namespace quorla
