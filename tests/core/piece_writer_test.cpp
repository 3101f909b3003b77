// The piece writer against other writers of the same folder: a second split waits for the
// first and never mixes its bytes with it; where the folder cannot be locked, every piece is
// locked on its own and the same holds piece by piece.
#include "core/piece_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "test_support.h"

namespace {
// While set, locking a folder fails as on a file system that cannot lock folders.
bool foldersCannotBeLocked = false;
// Run once by the next flock of a file (not a folder) in this test binary, before it locks.
std::function<void()> beforeNextFileLock;
}  // namespace

// Stands in for the C library's flock in this test binary (as the plain system call it is),
// so that a test can take the folder lock away or let another writer act between a piece's
// open and its lock.
extern "C" int flock(int fd, int operation) noexcept {
  struct stat info {};
  const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  if (folder && foldersCannotBeLocked && (operation & LOCK_UN) == 0) {
    errno = ENOLCK;
    return -1;
  }
  if (!folder && beforeNextFileLock) {
    auto step = std::move(beforeNextFileLock);
    beforeNextFileLock = nullptr;
    step();
  }
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace quorla {
namespace {

using namespace quorla::test;

// A plan of `count` pieces named "1.txt", "2.txt", ... over `text`, each `size` bytes.
std::vector<PlannedPiece> EvenPlan(std::size_t count, std::size_t size) {
  std::vector<PlannedPiece> plan(count);
  for (std::size_t i = 0; i < count; ++i) {
    plan[i].number = static_cast<std::int32_t>(i + 1);
    plan[i].offset = i * size;
    plan[i].length = size;
    plan[i].fileName = std::to_string(i + 1) + ".txt";
  }
  return plan;
}

// `count` pieces of `size` bytes, each made of `letter` and its own number, so that a piece
// shows whose it is and which one.
std::string Pieces(char letter, std::size_t count, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    std::string piece = letter + std::to_string(i + 1) + " ";
    piece.resize(size, letter);
    text += piece;
  }
  return text;
}

// True once some process waits for a flock on the file with inode `inode` (/proc/locks marks
// a waiter with "->").
bool SomeoneWaitsToLock(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string where = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(where) != std::string::npos)
      return true;
  return false;
}

// While another writer holds the folder, a split writes nothing and waits; once the folder
// is free it writes every piece.
TEST(WritePieces, WaitsWhileAnotherWriterHoldsTheFolder) {
  ScratchDir out;
  const std::string text = Pieces('a', 3, 10);
  const auto plan = EvenPlan(3, 10);
  const int other = ::open(out.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  struct stat folder {};
  ASSERT_EQ(fstat(other, &folder), 0);

  std::string failure = "(still running)";
  std::thread split([&] {
    try {
      WritePieces(plan, text, TargetFolder::Open(out.path().string()), {});
      failure.clear();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!SomeoneWaitsToLock(folder.st_ino) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool waited = SomeoneWaitsToLock(folder.st_ino);
  const std::vector<std::string> whileHeld = ListFiles(out.path());
  ::close(other);
  split.join();

  EXPECT_TRUE(waited) << "the split never waited for the folder";
  EXPECT_TRUE(whileHeld.empty()) << "a piece was written while the folder was held";
  EXPECT_EQ(failure, "");
  for (const PlannedPiece& piece : plan)
    EXPECT_EQ(ReadFile(out.file(piece.fileName)), text.substr(piece.offset, piece.length));
}

// Two splits of different sources into one folder at once, over an empty folder and again
// over the pieces they left: they run one after the other, so every piece holds the later
// one's bytes, none fails, and nothing of the two is mixed within a piece or across pieces.
TEST(WritePieces, TwoSplitsIntoOneFolderRunOneAfterTheOther) {
  constexpr std::size_t kCount = 300;
  ScratchDir out;
  const std::string first = Pieces('a', kCount, 64);
  const std::string second = Pieces('b', kCount, 40);
  for (const char* round : {"into an empty folder", "over the pieces of the round before"}) {
    SCOPED_TRACE(round);
    std::mutex failing;
    std::string failures;
    auto write = [&](const std::string& text, std::size_t size) {
      try {
        WritePieces(EvenPlan(kCount, size), text, TargetFolder::Open(out.path().string()), {});
      } catch (const std::exception& e) {
        const std::lock_guard<std::mutex> one(failing);
        failures += std::string(e.what()) + "\n";
      }
    };
    std::thread a(write, std::cref(first), 64);
    std::thread b(write, std::cref(second), 40);
    a.join();
    b.join();
    EXPECT_EQ(failures, "");
    const std::string firstPiece = ReadFile(out.file("1.txt"));
    const bool secondWasLater = firstPiece.starts_with("b");
    const std::string& later = secondWasLater ? second : first;
    const std::size_t size = secondWasLater ? 40 : 64;
    for (std::size_t i = 0; i < kCount; ++i) {
      const std::string name = std::to_string(i + 1) + ".txt";
      ASSERT_EQ(ReadFile(out.file(name)), later.substr(i * size, size)) << name;
    }
  }
}

// On a file system that cannot lock a folder, each piece is locked on its own: another
// writer that takes a new piece between its open and its lock either has finished, and the
// piece is replaced whole, or still holds it, and the split stops there with the create
// message, the pieces before it written.
TEST(WritePieces, WithoutTheFolderLockEveryPieceIsLocked) {
  foldersCannotBeLocked = true;
  const std::string text = Pieces('a', 2, 10);
  const std::string longer = "a longer piece of the other source";
  for (bool otherStillHoldsIt : {false, true}) {
    SCOPED_TRACE(otherStillHoldsIt ? "the other writer still holds the piece"
                                   : "the other writer has finished");
    ScratchDir out;
    std::optional<FileStream> other;
    bool firstPieceLocked = false;
    beforeNextFileLock = [&] {
      firstPieceLocked = true;
      // The first piece is locked and written as usual; the other writer takes the second.
      beforeNextFileLock = [&] {
        other.emplace(FileStream::Create(out.file("2.txt"), nullptr));
        other->writeBuffer(longer.data(), longer.size());
        if (!otherStillHoldsIt) other.reset();
      };
    };
    const auto write = [&] {
      WritePieces(EvenPlan(2, 10), text, TargetFolder::Open(out.path().string()), {});
    };
    if (otherStillHoldsIt) {
      EXPECT_EQ(MessageOfCall<EFCreateError>(write), "Cannot create file \"" + out.file("2.txt") +
                                                         "\". " +
                                                         SysErrorMessage(kErrorSharingViolation));
      other.reset();
      EXPECT_EQ(ReadFile(out.file("2.txt")), longer);
    } else {
      write();
      EXPECT_EQ(ReadFile(out.file("2.txt")), text.substr(10));
    }
    EXPECT_TRUE(firstPieceLocked) << "a new piece was written without its lock";
    EXPECT_FALSE(beforeNextFileLock) << "the other writer never ran";
    EXPECT_EQ(ReadFile(out.file("1.txt")), text.substr(0, 10));
  }
  foldersCannotBeLocked = false;
}

}  // namespace
}  // namespace quorla
