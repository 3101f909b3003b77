#include "core/target_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/paths.h"

namespace quorla {

TargetFolder TargetFolder::Current() {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A current folder that cannot even be opened (removed, no permission) still lets every
  // piece fail with its own create message, relative to the current folder.
  return TargetFolder(fd >= 0 ? fd : AT_FDCWD, {});
}

TargetFolder TargetFolder::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw EFolderError("open", ExpandFileName(path), error);
  }
  return TargetFolder(fd, path);
}

TargetFolder TargetFolder::CreateInside(const TargetFolder& parent, const std::string& name) {
  const int at = parent.descriptor();
  auto fail = [&](int error) { return EFolderError("create", parent.shownPath(name), error); };
  if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) throw fail(errno);
  // O_NOFOLLOW: a link planted at the name must not send the pieces somewhere else.
  int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw fail(errno == ELOOP ? ENOTDIR : errno);
  return TargetFolder(fd, parent.path_.empty() ? name : parent.path_ + "/" + name);
}

TargetFolder::TargetFolder(TargetFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

TargetFolder::~TargetFolder() {
  if (fd_ >= 0) ::close(fd_);
}

TargetFolder::WriteHold TargetFolder::HoldForWriting() const {
  // Only a folder opened here can be locked: the current folder that could not be opened
  // (AT_FDCWD) cannot.
  if (fd_ < 0) return WriteHold(-1);
  // A signal (the command line's first Ctrl-C) interrupts the wait; it is taken up again,
  // since writing without the lock could mix bytes with the holder's. Any other failure
  // means the folder cannot be locked here, and each piece is locked instead.
  int result;
  while ((result = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return WriteHold(result == 0 ? fd_ : -1);
}

TargetFolder::WriteHold::~WriteHold() {
  if (fd_ >= 0) flock(fd_, LOCK_UN);
}

std::string TargetFolder::shownPath(const std::string& name) const {
  return ExpandFileName(path_.empty() ? name : path_ + "/" + name);
}

}  // namespace quorla
