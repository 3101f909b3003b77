#include "core/piece_verify.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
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

// The first byte where `a` and `b` differ, or `count`. memcmp does the work: a byte loop
// would cost more than reading the pieces.
std::size_t firstDifference(const char* a, const char* b, std::size_t count) {
  if (std::memcmp(a, b, count) == 0) return count;
  return static_cast<std::size_t>(std::mismatch(a, a + count, b).first - a);
}

class PieceChecker {
 public:
  PieceChecker() {
    try {
      buffer_.reset(new char[kChunk]);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }

  // The finding for one piece, if any.
  //
  // A split leaves thousands of small pieces, and opening, reading and closing them is most
  // of the cost of a check: an intact piece costs four system calls (open, fstat, one read of
  // exactly its size, close).
  std::optional<PieceFinding> check(const TargetFolder& folder, const PlannedPiece& piece,
                                    std::string_view slice) {
    // O_NOFOLLOW: a split never writes through a link, so a link is never one of its pieces.
    // O_NONBLOCK keeps a FIFO planted at a piece's name from hanging the check.
    const Descriptor file(::openat(folder.descriptor(), piece.fileName.c_str(),
                                   O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
      const int error = errno;
      if (error == ENOENT) return finding(PieceProblem::Missing, piece);
      return unreadable(piece, error == ELOOP ? "a symbolic link" : SysErrorMessage(error));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return unreadable(piece, SysErrorMessage(errno));
    if (!S_ISREG(info.st_mode)) return unreadable(piece, "not a regular file");

    // The size says how much to read: a longer file differs right after its slice (joined,
    // those bytes would land inside the next piece), a shorter one is truncated unless it
    // differs before its end. Reads stop early only if the file shrinks meanwhile.
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t wanted = std::min(size, slice.size());
    std::size_t done = 0;
    while (done < wanted) {
      const std::size_t ask = std::min(kChunk, wanted - done);
      const ssize_t got = readFully(file.get(), buffer_.get(), ask);
      if (got < 0) return unreadable(piece, SysErrorMessage(errno));
      const auto count = static_cast<std::size_t>(got);
      const std::size_t same = firstDifference(buffer_.get(), slice.data() + done, count);
      if (same < count) return different(piece, done + same);
      done += count;
      if (count < ask) break;  // the file shrank meanwhile
    }
    if (done < slice.size()) {
      PieceFinding truncated = finding(PieceProblem::Truncated, piece);
      truncated.offset = done;
      return truncated;
    }
    if (size > slice.size()) return different(piece, slice.size());
    return std::nullopt;
  }

 private:
  static PieceFinding finding(PieceProblem problem, const PlannedPiece& piece) {
    PieceFinding f;
    f.problem = problem;
    f.fileName = piece.fileName;
    f.length = piece.length;
    return f;
  }
  static PieceFinding different(const PlannedPiece& piece, std::size_t offset) {
    PieceFinding f = finding(PieceProblem::Different, piece);
    f.offset = offset;
    return f;
  }
  static PieceFinding unreadable(const PlannedPiece& piece, std::string reason) {
    PieceFinding f = finding(PieceProblem::Unreadable, piece);
    f.reason = std::move(reason);
    return f;
  }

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

// The piece-like entries of `folder` that `wanted` keeps, stated with fstatat (folders left
// out), sorted by leading number and name.
std::vector<ListedPiece> listPieceLike(const TargetFolder& folder,
                                       const std::function<bool(std::string_view)>& wanted) {
  // A descriptor of its own: reading entries through the folder's descriptor would move
  // the offset that it shares with every duplicate.
  const int fd = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw EFolderError("open", folder.shownPath("."), error);
  }
  std::vector<ListedPiece> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!IsPieceLikeName(name) || entry->d_type == DT_DIR || !wanted(name)) continue;
    struct stat info {};
    const bool statted =
        ::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (statted && S_ISDIR(info.st_mode)) continue;
    ListedPiece& piece = names.emplace_back();
    piece.fileName = name;
    piece.number = leadingNumber(name);
    piece.regular = statted && S_ISREG(info.st_mode);
    piece.size = statted ? static_cast<std::size_t>(info.st_size) : 0;
    if (statted) piece.identity = {info.st_dev, info.st_ino};
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end(), [](const ListedPiece& a, const ListedPiece& b) {
    return a.number != b.number ? a.number < b.number : a.fileName < b.fileName;
  });
  return names;
}

bool isSource(const ListedPiece& piece, const FileIdentity& source) {
  return piece.identity.device == source.device && piece.identity.inode == source.inode;
}

// Runs `work(i, worker)` for every i below `count` on up to `threads` threads (`worker`
// numbers them from 0, for state of their own), in runs of neighbouring indexes: each thread
// keeps to neighbouring files. `work` returns false to stop every thread early. The first
// exception stops them too and is raised again here.
void inRuns(std::size_t count, unsigned threads,
            const std::function<bool(std::size_t, unsigned)>& work) {
  constexpr std::size_t kRun = 64;
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto worker = [&](unsigned index) {
    try {
      for (std::size_t start = next.fetch_add(kRun); start < count; start = next.fetch_add(kRun)) {
        for (std::size_t i = start; i < std::min(start + kRun, count); ++i) {
          if (!work(i, index)) {
            next = count;
            return;
          }
        }
      }
    } catch (...) {
      std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  const auto extra = static_cast<unsigned>(
      std::min<std::size_t>(threads > 1 ? threads - 1 : 0, count / (2 * kRun)));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t <= extra; ++t) pool.emplace_back(worker, t);
  worker(0);
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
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
    const FileIdentity& source, const std::function<void(const PlannedPiece&)>& onPieceChecked,
    unsigned threads) {
  // Two pieces of one name cannot both be in the folder: one would pass for the other.
  RequireDistinctNames(plan);
  std::vector<std::optional<PieceFinding>> perPiece(plan.size());
  std::vector<std::unique_ptr<PieceChecker>> checkers(std::max(threads, 1u));
  for (auto& c : checkers) c = std::make_unique<PieceChecker>();
  inRuns(plan.size(), threads, [&](std::size_t i, unsigned worker) {
    const PlannedPiece& piece = plan[i];
    perPiece[i] = checkers[worker]->check(folder, piece, text.substr(piece.offset, piece.length));
    if (onPieceChecked) onPieceChecked(piece);
    return true;
  });

  std::vector<PieceFinding> findings;
  for (auto& f : perPiece) {
    if (f) findings.push_back(std::move(*f));
  }
  std::unordered_set<std::string_view> planned;
  planned.reserve(plan.size());
  for (const PlannedPiece& piece : plan) planned.insert(piece.fileName);
  const auto unplanned = [&](std::string_view name) { return planned.count(name) == 0; };
  for (ListedPiece& l : listPieceLike(folder, unplanned)) {
    if (isSource(l, source)) continue;
    PieceFinding& finding = findings.emplace_back();
    finding.problem = PieceProblem::Unexpected;
    finding.fileName = std::move(l.fileName);
  }
  return findings;
}

std::vector<ListedPiece> ListPieces(const TargetFolder& folder) {
  return listPieceLike(folder, [](std::string_view) { return true; });
}

std::optional<std::vector<TiledPiece>> TilePieces(const TargetFolder& folder,
                                                  const std::vector<ListedPiece>& listed,
                                                  std::string_view text, const FileIdentity& source,
                                                  unsigned threads) {
  std::vector<TiledPiece> tiling;
  tiling.reserve(listed.size());
  std::size_t offset = 0;
  const ListedPiece* previous = nullptr;
  for (const ListedPiece& l : listed) {
    if (isSource(l, source)) continue;
    // A plan never gives two pieces one number, and its pieces are regular files.
    if (!l.regular || (previous != nullptr && l.number == previous->number)) return std::nullopt;
    if (l.size > text.size() - offset) return std::nullopt;
    tiling.push_back({l.fileName, offset, l.size});
    offset += l.size;
    previous = &l;
  }
  if (offset != text.size() || tiling.empty()) return std::nullopt;

  std::vector<std::unique_ptr<char[]>> buffers(std::max(threads, 1u));
  try {
    for (auto& b : buffers) b.reset(new char[kChunk]);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::atomic<bool> intact{true};
  inRuns(tiling.size(), threads, [&](std::size_t i, unsigned worker) {
    const TiledPiece& piece = tiling[i];
    char* buffer = buffers[worker].get();
    const Descriptor file(::openat(folder.descriptor(), piece.fileName.c_str(),
                                   O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    bool same = file.get() >= 0;
    for (std::size_t done = 0; same && done < piece.length;) {
      const std::size_t ask = std::min(kChunk, piece.length - done);
      same = readFully(file.get(), buffer, ask) == static_cast<ssize_t>(ask) &&
             std::memcmp(buffer, text.data() + piece.offset + done, ask) == 0;
      done += ask;
    }
    if (!same) intact = false;
    return same;
  });
  if (!intact) return std::nullopt;
  return tiling;
}

bool TilingIsPlan(const std::vector<TiledPiece>& tiling, const std::vector<PlannedPiece>& plan) {
  if (tiling.size() != plan.size()) return false;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (tiling[i].fileName != plan[i].fileName || tiling[i].offset != plan[i].offset ||
        tiling[i].length != plan[i].length)
      return false;
  }
  return true;
}

}  // namespace quorla
