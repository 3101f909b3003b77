// File streams: what a piece may be created over, and that a piece always holds the bytes of
// one writer whatever another writer does with the same name.
#include "core/file_stream.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/source_file.h"
#include "test_support.h"

namespace {
// Run once by the next flock of this test binary, before it locks.
std::function<void()> beforeNextLock;
}  // namespace

// Stands in for the C library's flock in this test binary, so that a test can let another
// writer act in the moment between a file's open and its lock. Otherwise it is the plain
// system call, which is all the C library's flock is.
extern "C" int flock(int fd, int operation) noexcept {
  if (beforeNextLock) {
    auto step = std::move(beforeNextLock);
    beforeNextLock = nullptr;
    step();
  }
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace quorla {
namespace {

using namespace quorla::test;

std::string CreateMessage(const std::string& path, int error) {
  return "Cannot create file \"" + path + "\". " + SysErrorMessage(error);
}

// Puts a Unix socket at `path`; the socket file stays when its descriptor is closed.
bool BindSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// Whatever stands at a piece's name other than a regular file of the folder is refused with
// the system's reason, and nothing it leads to is opened, created or changed.
TEST(FileStreamCreate, RefusesAnythingButARegularFileInTheFolder) {
  using Make = std::function<bool(const std::string& piece, const ScratchDir& elsewhere)>;
  struct Case {
    const char* name;
    Make make;  // false: this kind cannot be made here
    int error;
  } cases[] = {
      {"symbolic link to a file elsewhere",
       [](auto& piece, auto& elsewhere) {
         return symlink(elsewhere.file("victim.txt").c_str(), piece.c_str()) == 0;
       },
       ELOOP},
      {"dangling symbolic link",
       [](auto& piece, auto& elsewhere) {
         return symlink(elsewhere.file("new.txt").c_str(), piece.c_str()) == 0;
       },
       ELOOP},
      {"symbolic link to a folder",
       [](auto& piece, auto& elsewhere) {
         return symlink(elsewhere.path().c_str(), piece.c_str()) == 0;
       },
       ELOOP},
      {"folder", [](auto& piece, auto&) { return mkdir(piece.c_str(), 0777) == 0; }, EISDIR},
      {"FIFO", [](auto& piece, auto&) { return mkfifo(piece.c_str(), 0666) == 0; }, EEXIST},
      {"socket", [](auto& piece, auto&) { return BindSocket(piece); }, EEXIST},
      // Only root may make a device node (this one is a twin of /dev/null); elsewhere the
      // case is left out.
      {"device",
       [](auto& piece, auto&) { return mknod(piece.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir, elsewhere;
    const std::string victim = elsewhere.file("victim.txt");
    const std::string piece = dir.file("piece.txt");
    WriteFile(victim, "precious data\n");
    if (!c.make(piece, elsewhere)) {
      ASSERT_EQ(std::string(c.name), "device") << "cannot make the fixture: " << strerror(errno);
      continue;
    }
    EXPECT_EQ(MessageOfCall<EFCreateError>([&] { FileStream::Create(piece, nullptr); }),
              CreateMessage(piece, c.error));
    EXPECT_EQ(ReadFile(victim), "precious data\n");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("new.txt")));
    EXPECT_EQ(ListFiles(elsewhere.path()), std::vector<std::string>{"victim.txt"});
  }
}

// A regular file of that name, also one with further hard links, is emptied and overwritten.
TEST(FileStreamCreate, OverwritesARegularFileAndItsHardLinks) {
  ScratchDir dir, elsewhere;
  const std::string piece = dir.file("piece.txt");
  for (bool hardLink : {false, true}) {
    SCOPED_TRACE(hardLink ? "hard link" : "plain file");
    std::filesystem::remove(piece);
    WriteFile(elsewhere.file("other.txt"), "an older, longer content");
    if (hardLink)
      std::filesystem::create_hard_link(elsewhere.file("other.txt"), piece);
    else
      std::filesystem::copy_file(elsewhere.file("other.txt"), piece);
    FileStream stream = FileStream::Create(piece, nullptr);
    stream.writeBuffer("new", 3);
    stream.close();
    EXPECT_EQ(ReadFile(piece), "new");
    EXPECT_EQ(ReadFile(elsewhere.file("other.txt")), hardLink ? "new" : "an older, longer content");
  }
}

// Another writer of the same name (a second split into the same folder) acts between this
// call's open and its lock: either it has finished, and this piece replaces its bytes whole,
// or it still holds the file, and this call fails with the create message.
TEST(FileStreamCreate, APieceHoldsOneWritersBytesWhateverHappensBeforeItsLock) {
  const std::string longer = "a longer piece of the other source";
  for (bool otherStillHoldsIt : {false, true}) {
    SCOPED_TRACE(otherStillHoldsIt ? "the other writer still holds the file"
                                   : "the other writer has finished");
    ScratchDir dir;
    const std::string name = dir.file("piece.txt");
    std::optional<FileStream> other;
    beforeNextLock = [&] {
      other.emplace(FileStream::Create(name, nullptr));
      other->writeBuffer(longer.data(), longer.size());
      if (!otherStillHoldsIt) other.reset();
    };
    if (otherStillHoldsIt) {
      EXPECT_EQ(MessageOfCall<EFCreateError>([&] { FileStream::Create(name, nullptr); }),
                CreateMessage(name, kErrorSharingViolation));
      other.reset();
      EXPECT_EQ(ReadFile(name), longer);
    } else {
      FileStream piece = FileStream::Create(name, nullptr);
      piece.writeBuffer("short", 5);
      piece.close();
      EXPECT_EQ(ReadFile(name), "short");
    }
    EXPECT_FALSE(beforeNextLock) << "the other writer must have run";
  }
}

// Readers share a source with each other; a holder that denies sharing shares it with nobody,
// whichever came first. A piece named as its own source says which file it is.
TEST(FileStreamOpenForReading, ReadersShareAndAnExclusiveHolderExcludesThem) {
  ScratchDir dir;
  const std::string source = dir.file("n.txt");
  WriteFile(source, "text");
  const std::string held =
      "Cannot open file \"" + source + "\". " + SysErrorMessage(kErrorSharingViolation);
  {
    FileStream first = FileStream::OpenForReading(source, Sharing::Readers);
    EXPECT_NO_THROW(FileStream::OpenForReading(source, Sharing::Readers));
    EXPECT_EQ(MessageOfCall<EFOpenError>([&] { FileStream::OpenForReading(source); }), held);
  }
  {
    FileStream exclusive = FileStream::OpenForReading(source);
    EXPECT_EQ(
        MessageOfCall<EFOpenError>([&] { FileStream::OpenForReading(source, Sharing::Readers); }),
        held);
    try {
      FileStream::Create(source, &exclusive);
      ADD_FAILURE() << "a piece was created over its source";
    } catch (const EPieceIsSource& e) {
      EXPECT_EQ(e.path(), source);
      EXPECT_EQ(std::string(e.what()), CreateMessage(source, kErrorSharingViolation));
    }
  }
}

// A source is read into a buffer that is never cleared first: every size, around the small
// string's room and past the point where huge pages are asked for, holds the file's bytes
// and nothing more.
TEST(ReadWholeFile, HoldsExactlyTheFilesBytesAtEverySize) {
  ScratchDir dir;
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 18u, 30u, 31u, 4095u, 4097u, 5u << 20}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
    const std::string path = dir.file("source.txt");
    WriteFile(path, bytes);
    FileStream source = OpenSourceFile(path);
    EXPECT_TRUE(ReadWholeFile(source) == bytes);
  }
}

// A regular file is read in blocks, and an observer sees each one as it arrives: every call
// shows the text so far in the buffer that is returned, one block more than the call before,
// with the file's bytes in it, and the last call shows all of it.
TEST(ReadWholeFile, ShowsEachBlockAsItArrivesInTheTextsOwnBuffer) {
  ScratchDir dir;
  for (std::size_t size : {1u, 4097u, (5u << 20) + 7}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    WriteFile(dir.file("source.txt"), bytes);
    FileStream source = OpenSourceFile(dir.file("source.txt"));
    std::vector<const char*> buffers;
    std::vector<std::size_t> sizes;
    const std::string text = ReadWholeFile(source, [&](std::string_view readSoFar) {
      const std::size_t before = sizes.empty() ? 0 : sizes.back();
      ASSERT_GT(readSoFar.size(), before);
      EXPECT_TRUE(readSoFar.substr(before) ==
                  std::string_view(bytes).substr(before, readSoFar.size() - before));
      buffers.push_back(readSoFar.data());
      sizes.push_back(readSoFar.size());
    });
    EXPECT_TRUE(text == bytes);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), size);
    for (const char* buffer : buffers) EXPECT_EQ(buffer, text.data());
    if (size > (4u << 20)) {
      EXPECT_GT(sizes.size(), 2u) << "read in blocks";
    }
  }
}

// The size is taken when the read starts: a file that grows meanwhile is read as long as it
// was; one that shrinks below it fails as any short read does. What the observer throws ends
// the read and comes out as it was thrown (lack of memory as EOutOfMemory).
TEST(ReadWholeFile, AFileChangedDuringTheReadOrAFailingObserver) {
  ScratchDir dir;
  const std::string path = dir.file("source.txt");
  const std::string bytes((6u << 20) + 3, 'a');
  struct Case {
    const char* name;
    std::function<void()> afterFirstBlock;
    std::string outcome;  // the message raised, or "read" for the bytes first seen
  } cases[] = {
      {"grows", [&] { std::ofstream(path, std::ios::app | std::ios::binary) << "more"; }, "read"},
      {"shrinks", [&] { std::filesystem::resize_file(path, 1u << 20); }, "Stream read error"},
      {"observer fails", [] { throw std::runtime_error("the observer's own"); },
       "the observer's own"},
      {"observer runs out of memory", [] { throw std::bad_alloc(); }, "Out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, bytes);
    FileStream source = OpenSourceFile(path);
    int calls = 0;
    const std::string outcome = MessageOfCall<std::runtime_error>([&] {
      if (ReadWholeFile(source, [&](std::string_view) {
            if (++calls == 1) c.afterFirstBlock();
          }) == bytes)
        throw std::runtime_error("read");
    });
    EXPECT_EQ(outcome, c.outcome);
  }
}

// A stream has no size: it is read to its end and then shown to the observer once, whole.
TEST(ReadToEnd, ShowsAStreamWhenItIsAllThere) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string bytes = "\xB5\xDA\xD2\xBB\xD5\xC2 \r\n" + std::string(5000, 'x');
  ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(ends[1]);
  FileStream source = FileStream::AdoptForReading(ends[0], "pipe", Sharing::Readers);
  close(ends[0]);
  std::vector<std::string> seen;
  const std::string text =
      ReadToEnd(source, [&](std::string_view readSoFar) { seen.emplace_back(readSoFar); });
  EXPECT_TRUE(text == bytes);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] == bytes);
}

}  // namespace
}  // namespace quorla
