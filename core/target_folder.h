// TargetFolder: the folder that pieces are written into or read back from, opened once.
//
// Every piece is then reached relative to the folder's descriptor, so a folder renamed or
// replaced while the work goes on cannot redirect it. Messages name the folder as the user
// gave it, expanded to a full path. A writer of pieces holds the folder (an exclusive lock on
// the folder itself) while it writes, so that two splits into one folder run one after the
// other and each can create its new pieces without locking them one by one.
//
// Failures: EFolderError (errors.h) with the system's error code. A folder that cannot be
// locked is no failure: its writers then lock each piece instead.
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

  // The folder held against other writers of pieces until the hold is destroyed.
  class WriteHold {
   public:
    WriteHold(WriteHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    WriteHold& operator=(WriteHold&&) = delete;
    WriteHold(const WriteHold&) = delete;
    ~WriteHold();
    // False where the folder could not be locked: other writers may then be at work in it.
    bool held() const { return fd_ >= 0; }

   private:
    friend class TargetFolder;
    explicit WriteHold(int fd) : fd_(fd) {}
    int fd_;
  };

  // Takes the folder's exclusive lock, waiting while another writer (another split, in this
  // process or another) holds it, so that the later one runs as if started after the earlier
  // one had finished. On a file system that cannot lock a folder (NFS, some FUSE file
  // systems) the hold holds nothing.
  WriteHold HoldForWriting() const;

  int descriptor() const { return fd_; }
  // `name` in this folder, expanded to a full path, as messages show it.
  std::string shownPath(const std::string& name) const;

 private:
  TargetFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;  // empty for the current folder
};

}  // namespace quorla
