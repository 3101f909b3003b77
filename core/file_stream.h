// FileStream: a file held with sharing denied, the way the chapter core opens files.
//
// Two modes only. OpenForReading opens an existing file read-only and takes a non-blocking
// exclusive flock, so a second open of the same file (by this process or another that
// locks) fails. Create makes a piece, which is only ever a regular file of the folder it is
// named in: a symbolic link at the name (dangling or not), a folder, FIFO, socket or device
// is refused, and nothing it leads to is opened. An existing regular file (hard links
// included) is opened without truncating, locked the same way, refused if it is the one
// `source` holds (same device and inode: the same name or a hard link), and only then
// truncated.
//
// Failures: EFOpenError / EFCreateError carry the name expanded to a full path and the
// system's description; short reads raise EReadError, failed writes EWriteError.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorla {

// Which file an open descriptor refers to, whatever name reached it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

class FileStream {
 public:
  static FileStream OpenForReading(const std::string& fileName);
  static FileStream Create(const std::string& fileName, const FileStream* source);
  // Creates `name` relative to the folder descriptor `folder` (AT_FDCWD: the current
  // folder); messages show `shownName`. Refuses the file that `source` identifies.
  static FileStream Create(int folder, const std::string& name, const std::string& shownName,
                           const FileIdentity& source);

  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  // Closes the file if still open, dropping any close error (use close() to see it).
  ~FileStream();

  // The file's current size in bytes.
  std::int64_t size() const;
  // Reads exactly `count` bytes from the 0-based `offset`; fewer (end of file or an I/O
  // error) raise EReadError.
  void readBuffer(char* buffer, std::size_t count, std::int64_t offset);
  // Writes all `count` bytes after those written before; anything less raises EWriteError.
  void writeBuffer(const char* buffer, std::size_t count);
  // Closes the file. For a written file a failing close (delayed write error) raises
  // EWriteError; the descriptor is released either way.
  void close();
  FileIdentity identity() const { return {device_, inode_}; }

 private:
  explicit FileStream(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::int64_t writePosition_ = 0;
  bool written_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace quorla
