// FileStream: a file held with sharing denied, the way the chapter core opens files.
//
// Two modes only. OpenForReading opens an existing file read-only and takes a non-blocking
// flock: exclusive (sharing denied), so a second open of the same file (by this process or
// another that locks) fails; or shared, so other readers may hold it too while anyone who
// wants it exclusively (a split, the window) is refused, and it is refused while such a
// holder has it. Create makes a piece, which is only ever a regular file of the folder it is
// named in: a symbolic link at the name (dangling or not), a folder, FIFO, socket or device
// is refused, and nothing it leads to is opened. An existing regular file (hard links
// included) is opened without truncating, locked the same way, refused if it is the one
// `source` holds (same device and inode: the same name or a hard link), and only then
// truncated. Where the folder is held against other writers, a name that did not exist is
// created and returned at once: nothing else can have it.
//
// Failures: EFOpenError / EFCreateError carry the name expanded to a full path and the
// system's description (EPieceIsSource when a piece would be the source itself); short reads
// raise EReadError, failed writes EWriteError, each with the system's error code.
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

// Whom a file opened for reading is shared with.
enum class Sharing {
  Denied,   // nobody: an exclusive lock
  Readers,  // other readers: a shared lock
};

// Whether other writers that lock their files (another split) may be writing into the folder
// a file is created in.
enum class OtherWriters {
  May,       // every file is locked before it is looked at, emptied or written
  Excluded,  // the folder is held (TargetFolder::HoldForWriting): a file this call makes
             // is new, so it is neither the source nor anybody else's, and needs no lock
};

class FileStream {
 public:
  static FileStream OpenForReading(const std::string& fileName, Sharing sharing = Sharing::Denied);
  // Takes a duplicate of the open descriptor `fd` (standard input) as a file opened for
  // reading, checked and locked as OpenForReading does; messages show `shownName`.
  static FileStream AdoptForReading(int fd, const std::string& shownName, Sharing sharing);
  static FileStream Create(const std::string& fileName, const FileStream* source);
  // Creates `name` relative to the folder descriptor `folder` (AT_FDCWD: the current
  // folder); messages show `shownName`. Refuses the file that `source` identifies.
  // `others` says whether another writer may be creating the same name meanwhile.
  static FileStream Create(int folder, const std::string& name, const std::string& shownName,
                           const FileIdentity& source, OtherWriters others = OtherWriters::May);

  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  // Closes the file if still open, dropping any close error (use close() to see it).
  ~FileStream();

  // The file's current size in bytes.
  std::int64_t size() const;
  // True for a regular file: its size is the number of bytes it holds (a pipe, FIFO or
  // device has none; a few kernel files, /proc ones among them, give 0).
  bool isRegular() const;
  // Reads exactly `count` bytes from the 0-based `offset`; fewer (end of file or an I/O
  // error) raise EReadError.
  void readBuffer(char* buffer, std::size_t count, std::int64_t offset);
  // Reads at most `count` (> 0) bytes from the current position, waiting for them where the
  // file is a stream (a FIFO waits for its first writer, as any reader of one does). Returns
  // how many were read; 0 only at the end. An I/O error raises EReadError.
  std::size_t readSome(char* buffer, std::size_t count);
  // Writes all `count` bytes after those written before; anything less raises EWriteError.
  void writeBuffer(const char* buffer, std::size_t count);
  // Closes the file. For a written file a failing close (delayed write error) raises
  // EWriteError; the descriptor is released either way.
  void close();
  FileIdentity identity() const { return {device_, inode_}; }

 private:
  explicit FileStream(int fd) : fd_(fd) {}
  static FileStream holdForReading(FileStream stream, const std::string& fileName, Sharing sharing);
  int fd_ = -1;
  std::int64_t writePosition_ = 0;
  bool written_ = false;
  mode_t mode_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace quorla
