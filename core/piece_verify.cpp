#include "core/piece_verify.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "core/errors.h"

namespace quorla {

namespace {

// Pieces are compared in chunks of this size, so a piece of any size needs one buffer.
constexpr std::size_t kChunk = 1 << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `count` bytes; fewer only at the end of the file. -1 with errno on an error.
ssize_t readFully(int fd, char* buffer, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, buffer + got, std::min<std::size_t>(count - got, SSIZE_MAX));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

std::size_t firstDifference(const char* a, const char* b, std::size_t count) {
  return static_cast<std::size_t>(std::mismatch(a, a + count, b).first - a);
}

class PieceChecker {
 public:
  PieceChecker(const TargetFolder& folder, std::vector<PieceFinding>& findings)
      : folder_(folder), findings_(findings) {
    try {
      buffer_.reset(new char[kChunk]);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }

  void check(const PlannedPiece& piece, std::string_view slice) {
    // O_NOFOLLOW: a split never writes through a link, so a link is never one of its pieces.
    // O_NONBLOCK keeps a FIFO planted at a piece's name from hanging the check.
    const Descriptor file(::openat(folder_.descriptor(), piece.fileName.c_str(),
                                   O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
      const int error = errno;
      if (error == ENOENT) {
        add(PieceProblem::Missing, piece);
      } else {
        unreadable(piece, error == ELOOP ? "a symbolic link" : SysErrorMessage(error));
      }
      return;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return unreadable(piece, SysErrorMessage(errno));
    if (!S_ISREG(info.st_mode)) return unreadable(piece, "not a regular file");

    std::size_t done = 0;
    while (done < slice.size()) {
      const ssize_t got =
          readFully(file.get(), buffer_.get(), std::min(kChunk, slice.size() - done));
      if (got < 0) return unreadable(piece, SysErrorMessage(errno));
      const auto count = static_cast<std::size_t>(got);
      const std::size_t same = firstDifference(buffer_.get(), slice.data() + done, count);
      if (same < count) return different(piece, done + same);
      done += count;
      if (count == 0) break;
    }
    if (done < slice.size()) {
      PieceFinding& finding = add(PieceProblem::Truncated, piece);
      finding.offset = done;
      return;
    }
    // Anything after the slice is a difference too: joined, it would land inside the next
    // piece's bytes.
    char extra = 0;
    const ssize_t more = readFully(file.get(), &extra, 1);
    if (more < 0) return unreadable(piece, SysErrorMessage(errno));
    if (more > 0) different(piece, slice.size());
  }

 private:
  PieceFinding& add(PieceProblem problem, const PlannedPiece& piece) {
    PieceFinding& finding = findings_.emplace_back();
    finding.problem = problem;
    finding.fileName = piece.fileName;
    finding.length = piece.length;
    return finding;
  }
  void different(const PlannedPiece& piece, std::size_t offset) {
    add(PieceProblem::Different, piece).offset = offset;
  }
  void unreadable(const PlannedPiece& piece, std::string reason) {
    add(PieceProblem::Unreadable, piece).reason = std::move(reason);
  }

  const TargetFolder& folder_;
  std::vector<PieceFinding>& findings_;
  std::unique_ptr<char[]> buffer_;
};

// The leading decimal number of a piece-like name, for sorting; saturates on huge ones.
unsigned long long leadingNumber(std::string_view name) {
  unsigned long long n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    n = n > (ULLONG_MAX - 9) / 10 ? ULLONG_MAX : n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// The piece-like files of `folder` that `planned` does not name, sorted.
std::vector<std::string> unexpectedFiles(const TargetFolder& folder,
                                         const std::unordered_set<std::string_view>& planned,
                                         const FileIdentity& source) {
  // A descriptor of its own: reading entries through the folder's descriptor would move
  // the offset that it shares with every duplicate.
  const int fd = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw EQuorlaError("Cannot open folder \"" + folder.shownPath(".") + "\". " +
                       SysErrorMessage(error));
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!IsPieceLikeName(name) || planned.count(name) != 0) continue;
    struct stat info {};
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      if (info.st_dev == source.device && info.st_ino == source.inode) continue;
    }
    names.emplace_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const auto na = leadingNumber(a), nb = leadingNumber(b);
    return na != nb ? na < nb : a < b;
  });
  return names;
}

}  // namespace

std::string_view ProblemName(PieceProblem problem) {
  switch (problem) {
    case PieceProblem::Missing:
      return "missing";
    case PieceProblem::Different:
      return "different";
    case PieceProblem::Truncated:
      return "truncated";
    case PieceProblem::Unexpected:
      return "unexpected";
    case PieceProblem::Unreadable:
      return "unreadable";
  }
  return "unreadable";
}

bool IsPieceLikeName(std::string_view name) {
  constexpr std::string_view kSuffix = ".txt";
  return name.size() > kSuffix.size() && name.front() >= '0' && name.front() <= '9' &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

std::vector<PieceFinding> VerifyPieces(
    const std::vector<PlannedPiece>& plan, std::string_view text, const TargetFolder& folder,
    const FileIdentity& source, const std::function<void(const PlannedPiece&)>& onPieceChecked) {
  std::vector<PieceFinding> findings;
  PieceChecker checker(folder, findings);
  std::unordered_set<std::string_view> planned;
  planned.reserve(plan.size());
  for (const PlannedPiece& piece : plan) {
    planned.insert(piece.fileName);
    checker.check(piece, text.substr(piece.offset, piece.length));
    if (onPieceChecked) onPieceChecked(piece);
  }
  for (std::string& name : unexpectedFiles(folder, planned, source)) {
    PieceFinding& finding = findings.emplace_back();
    finding.problem = PieceProblem::Unexpected;
    finding.fileName = std::move(name);
  }
  return findings;
}

}  // namespace quorla
