#include "core/file_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/errors.h"

namespace quorla {

namespace {

// Takes the lock without waiting; a conflict becomes the sharing-violation code.
int lock(int fd, Sharing sharing) {
  const int operation = sharing == Sharing::Readers ? LOCK_SH : LOCK_EX;
  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? kErrorSharingViolation : errno;
  }
  return 0;
}

// The reason given for a name that is no regular file: a piece is only ever a regular file.
// A symbolic link gets what O_NOFOLLOW reports and a folder what opening it for writing
// reports; for a FIFO, socket or device the system has no reason of its own, and "File
// exists" says what stands in the way.
int notRegularFileError(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  if (S_ISLNK(mode)) return ELOOP;
  if (S_ISDIR(mode)) return EISDIR;
  return EEXIST;
}

}  // namespace

FileStream FileStream::OpenForReading(const std::string& fileName, Sharing sharing) {
  // O_NONBLOCK keeps a FIFO from hanging the open; it changes nothing for regular files.
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw EFOpenError(fileName, errno);
  return holdForReading(FileStream(fd), fileName, sharing);
}

FileStream FileStream::AdoptForReading(int fd, const std::string& shownName, Sharing sharing) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw EFOpenError(shownName, errno);
  return holdForReading(FileStream(copy), shownName, sharing);
}

FileStream FileStream::holdForReading(FileStream stream, const std::string& fileName,
                                      Sharing sharing) {
  struct stat info {};
  if (fstat(stream.fd_, &info) != 0) throw EFOpenError(fileName, errno);
  // A folder opens read-only on POSIX, but it is no file to read.
  if (S_ISDIR(info.st_mode)) throw EFOpenError(fileName, EISDIR);
  if (int error = lock(stream.fd_, sharing); error != 0) throw EFOpenError(fileName, error);
  // A pipe is read in blocks as large as it can be made to hold (1 MiB, the ceiling for an
  // unprivileged process), not the 64 KiB it holds by default; if it cannot grow, nothing
  // else changes.
  if (S_ISFIFO(info.st_mode)) ::fcntl(stream.fd_, F_SETPIPE_SZ, 1024 * 1024);
  stream.mode_ = info.st_mode;
  stream.device_ = info.st_dev;
  stream.inode_ = info.st_ino;
  return stream;
}

FileStream FileStream::Create(const std::string& fileName, const FileStream* source) {
  return Create(AT_FDCWD, fileName, fileName, source ? source->identity() : FileIdentity{});
}

FileStream FileStream::Create(int folder, const std::string& name, const std::string& fileName,
                              const FileIdentity& source, OtherWriters others) {
  // O_NOFOLLOW: a symbolic link at the name (dangling or not) is refused, never followed, so
  // nothing outside the folder is opened. O_NONBLOCK: should a FIFO slip in at the name, its
  // open cannot hang; it changes nothing for regular files.
  constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  // Most pieces are new files.
  int fd = ::openat(folder, name.c_str(), kFlags | O_EXCL, 0666);
  // A file this call has just made is a regular file, empty, and not the source (which
  // existed before). With no other writer in the folder nobody else can hold or fill it
  // either, so every check below would pass: it is written as it is.
  if (fd >= 0 && others == OtherWriters::Excluded) return FileStream(fd);
  if (fd < 0 && errno == EEXIST) {
    // Something already has the name. Only a regular file may be overwritten; anything else is
    // refused before it is opened, since merely opening a device can act on it.
    struct stat info {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      throw EFCreateError(fileName, errno);
    if (int error = notRegularFileError(info.st_mode); error != 0)
      throw EFCreateError(fileName, error);
    // Opened without truncating: nothing of it is lost before we know that nobody holds it
    // and that it is not the source itself.
    fd = ::openat(folder, name.c_str(), kFlags, 0666);
  }
  if (fd < 0) throw EFCreateError(fileName, errno);
  FileStream stream(fd);
  // Everything from here to the close happens under the lock, and every writer of a piece
  // empties it only once it holds the lock. So two splits into one folder never interleave
  // within a piece: the later one either replaces the earlier one's bytes whole or, while the
  // earlier one still holds the file, stops with the create message. A file this call has
  // just created is no exception: another writer may have locked and filled it between our
  // open and our lock, so it is checked and emptied like any other, unless the folder is
  // held against other writers (above).
  const int lockError = lock(fd, Sharing::Denied);
  // One look at the file serves every check: the source itself (by its own name or
  // another), which is held, so a failed lock may mean just that; what a name that existed
  // was given to between the check above and the open; and whether it needs emptying.
  struct stat info {};
  if (fstat(fd, &info) != 0) throw EFCreateError(fileName, errno);
  if (info.st_dev == source.device && info.st_ino == source.inode) throw EPieceIsSource(fileName);
  if (lockError != 0) throw EFCreateError(fileName, lockError);
  if (int error = notRegularFileError(info.st_mode); error != 0)
    throw EFCreateError(fileName, error);
  if (info.st_size != 0 && ftruncate(fd, 0) != 0) throw EFCreateError(fileName, errno);
  return stream;
}

FileStream::FileStream(FileStream&& other) noexcept
    : fd_(other.fd_),
      writePosition_(other.writePosition_),
      written_(other.written_),
      mode_(other.mode_),
      device_(other.device_),
      inode_(other.inode_) {
  other.fd_ = -1;
}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    writePosition_ = other.writePosition_;
    written_ = other.written_;
    mode_ = other.mode_;
    device_ = other.device_;
    inode_ = other.inode_;
    other.fd_ = -1;
  }
  return *this;
}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t FileStream::size() const {
  struct stat info {};
  if (fstat(fd_, &info) != 0) throw EReadError(errno);
  return info.st_size;
}

bool FileStream::isRegular() const { return S_ISREG(mode_); }

void FileStream::readBuffer(char* buffer, std::size_t count, std::int64_t offset) {
  while (count > 0) {
    ssize_t got = ::pread(fd_, buffer, count < SSIZE_MAX ? count : SSIZE_MAX, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw EReadError(got < 0 ? errno : 0);
    buffer += got;
    count -= static_cast<std::size_t>(got);
    offset += got;
  }
}

std::size_t FileStream::readSome(char* buffer, std::size_t count) {
  // The descriptor may be non-blocking (see OpenForReading). A FIFO that no writer has opened
  // yet reads as ended at once, so a stream is first waited on until it has bytes or its
  // writers are gone; then a read cannot come back empty-handed but at the end.
  const bool stream = !S_ISREG(mode_);
  for (;;) {
    if (stream) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) throw EReadError(errno);
    }
    const ssize_t got = ::read(fd_, buffer, count < SSIZE_MAX ? count : SSIZE_MAX);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR || errno == EAGAIN) continue;
    throw EReadError(errno);
  }
}

void FileStream::writeBuffer(const char* buffer, std::size_t count) {
  written_ = true;
  while (count > 0) {
    ssize_t put = ::pwrite(fd_, buffer, count < SSIZE_MAX ? count : SSIZE_MAX, writePosition_);
    if (put < 0 && errno == EINTR) continue;
    // A write that puts nothing and names no reason is treated as a full device.
    if (put <= 0) throw EWriteError(put < 0 ? errno : ENOSPC);
    buffer += put;
    count -= static_cast<std::size_t>(put);
    writePosition_ += put;
  }
}

void FileStream::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  // Some file systems (NFS, FUSE) report a failed write only when the file is closed.
  if (::close(fd) != 0 && written_ && errno != EINTR) throw EWriteError(errno);
}

}  // namespace quorla
