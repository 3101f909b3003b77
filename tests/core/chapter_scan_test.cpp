// The preview scan: opening with sharing denied, reading whole, the order of the caller's
// steps, and the messages of its failures.
#include "core/chapter_scan.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/errors.h"
#include "core/source_file.h"
#include "test_support.h"

namespace {
// Requests of this many bytes or more are refused by operator new below.
std::size_t refuseFrom = SIZE_MAX;
std::size_t refusedRequest = 0;
}  // namespace

// This test binary's operator new: what the C++ library's does, except that while a test has
// set refuseFrom it refuses a request of that size or more the way an exhausted machine
// would, and records it. That lets a test stop a read of gibibytes before any byte is read.
void* operator new(std::size_t size) {
  if (size >= refuseFrom) {
    refusedRequest = size;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Out of line, so that the compiler sees operator delete, not free, meet operator new.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace quorla {
namespace {

using namespace quorla::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What one scan did, step by step: "before" for BeforeFirstSearch, the heading otherwise.
std::vector<std::string> Scan(const std::string& fileName) {
  std::vector<std::string> steps;
  ScanChapterHeadings(
      fileName, [&] { steps.push_back("before"); },
      [&](const std::string& heading) { steps.push_back(heading); });
  return steps;
}

TEST(ChapterScan, ReportsHeadingsInFileOrderAfterOneBeforeFirstSearch) {
  ScratchDir dir;
  const std::string h1 = Heading(kYi), h2 = Heading(kEr);
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> steps;
  } cases[] = {
      {"empty file", "", {"before"}},
      {"no heading", "just a preface\r\n", {"before"}},
      {"heading at byte 0", h1 + "\r\nbody", {"before", h1}},
      {"same heading twice stays twice", h2 + "\r\n" + h1 + "\r\n" + h2, {"before", h2, h1, h2}},
      {"indented heading", kIdeoSpace + kIdeoSpace + h1 + "\r\n", {"before", h1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.file("novel.txt"), c.content);
    EXPECT_EQ(Scan(dir.file("novel.txt")), c.steps);
  }
}

// The title the window lists is the heading in UTF-8, whatever the file's encoding; a file
// that is valid UTF-8 throughout is walked over its characters, any other on its bytes.
TEST(ChapterScan, ListsTitlesInUtf8ForGbkAndValidUtf8Files) {
  ScratchDir dir;
  std::string longUtf8;  // past any sample a detector would look at
  while (longUtf8.size() < (3u << 20)) longUtf8 += "正文的一行，没有标题。\n";
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> titles;
  } cases[] = {
      {"GBK", "p\r\n" + Heading(kYi) + "\r\n" + Heading(kEr, "a/b"), {"第一章 开始", "第二章 a/b"}},
      {"UTF-8", "序\n第一章 开始\n甲\n　第二章 重逢 \n", {"第一章 开始", "第二章 重逢 "}},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF第一章 开始\n", {"第一章 开始"}},
      {"UTF-8 with a character GBK lacks", "第一章 𠀀😀\n", {"第一章 𠀀😀"}},
      {"UTF-8, near misses", "第一章　开始\n第一章\n第四回 合\n", {}},
      {"UTF-8 with a stray byte far inside", "第一章 开始\n" + longUtf8 + "\x80", {}},
      {"UTF-8 cut short inside its last character", "第一章 开始\n\xE5\xBC", {}},
      {"pure ASCII", "Chapter 1\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.file("novel.txt"), c.content);
    std::vector<std::string> titles, texts, steps;
    ScanChapterHeadings(
        dir.file("novel.txt"), [&] { titles.push_back("before"); },
        [&](const ChapterHeading& heading) {
          titles.push_back(heading.title);
          texts.push_back(heading.text);
        });
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "before");
    titles.erase(titles.begin());
    EXPECT_EQ(titles, c.titles);
    // The text is the heading in GBK bytes (GB18030 where GBK lacks a character), and the
    // scan that passes texts alone passes the same.
    std::vector<std::string> expectedTexts;
    for (const auto& title : c.titles) expectedTexts.push_back(Convert(title, "GB18030", "UTF-8"));
    EXPECT_EQ(texts, expectedTexts);
    steps = Scan(dir.file("novel.txt"));
    steps.erase(steps.begin());
    EXPECT_EQ(steps, texts);
  }
}

// A file of several MiB is read in blocks, and the walk's first search is made on each block
// as it arrives: wherever a block ends (inside a heading's bytes, between CR and LF), every
// heading is found, as the scan of a small file finds it.
TEST(ChapterScan, AHeadingCutBetweenTwoBlocksOfTheReadIsFound) {
  ScratchDir dir;
  const std::string line = Heading(kYi) + "\r\n";
  std::string text;
  while (text.size() < (5u << 20)) text += line;
  WriteFile(dir.file("novel.txt"), text);
  const std::vector<std::string> steps = Scan(dir.file("novel.txt"));
  EXPECT_EQ(steps.size(), 1 + text.size() / line.size());
  EXPECT_EQ(std::count(steps.begin(), steps.end(), Heading(kYi)),
            static_cast<std::ptrdiff_t>(text.size() / line.size()));
}

TEST(ChapterScan, ReadsEveryByteValue) {
  ScratchDir dir;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  WriteFile(dir.file("bytes.bin"), all + all);
  FileStream source = OpenSourceFile(dir.file("bytes.bin"));
  EXPECT_EQ(ReadWholeFile(source), all + all);
}

TEST(ChapterScan, RescanSeesTheFileAsItIsNow) {
  ScratchDir dir;
  WriteFile(dir.file("n.txt"), Heading(kYi));
  EXPECT_THAT(Scan(dir.file("n.txt")), ElementsAre("before", Heading(kYi)));
  WriteFile(dir.file("n.txt"), Heading(kEr));
  EXPECT_THAT(Scan(dir.file("n.txt")), ElementsAre("before", Heading(kEr)));
}

TEST(ChapterScan, OpenFailuresNameTheFullPathAndTheSystemsReason) {
  ScratchDir dir;
  CurrentFolder here(dir.path());
  const std::string full = dir.path().string();
  std::filesystem::create_directory(dir.path() / "folder");
  struct Case {
    const char* name;
    std::string fileName;
    std::string message;
  } cases[] = {
      {"missing, relative name", "missing.txt",
       "Cannot open file \"" + full + "/missing.txt\". " + SysErrorMessage(ENOENT)},
      {"missing folder", "./no/../nowhere/x.txt",
       "Cannot open file \"" + full + "/nowhere/x.txt\". " + SysErrorMessage(ENOENT)},
      {"empty name", "", "Cannot open file \"\". " + SysErrorMessage(ENOENT)},
      {"a folder", "folder",
       "Cannot open file \"" + full + "/folder\". " + SysErrorMessage(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool before = false;
    EXPECT_EQ(MessageOfCall<EFOpenError>([&] {
                ScanChapterHeadings(
                    c.fileName, [&] { before = true; },
                    [](const std::string&) { ADD_FAILURE() << "no heading expected"; });
              }),
              c.message);
    EXPECT_FALSE(before) << "BeforeFirstSearch must not run when the open fails";
  }
}

TEST(ChapterScan, AFileHeldElsewhereCannotBeOpened) {
  ScratchDir dir;
  WriteFile(dir.file("held.txt"), Heading(kYi));
  const std::string expected = "Cannot open file \"" + dir.file("held.txt") +
                               "\". The process cannot access the file because it is being "
                               "used by another process";
  {
    // Held by this process through the scan's own open.
    FileStream held = OpenSourceFile(dir.file("held.txt"));
    EXPECT_EQ(MessageOfCall<EFOpenError>([&] { Scan(dir.file("held.txt")); }), expected);
  }
  {
    // Held by another program that locks the file.
    int fd = ::open(dir.file("held.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(MessageOfCall<EFOpenError>([&] { Scan(dir.file("held.txt")); }), expected);
    ::close(fd);
  }
  // Free again once nobody holds it.
  EXPECT_THAT(Scan(dir.file("held.txt")), ElementsAre("before", Heading(kYi)));
}

TEST(ChapterScan, FileIsHeldDuringBeforeFirstSearchAndFreedAfterwards) {
  ScratchDir dir;
  WriteFile(dir.file("n.txt"), Heading(kYi));
  std::string nested;
  ScanChapterHeadings(
      dir.file("n.txt"),
      [&] { nested = MessageOfCall<EFOpenError>([&] { OpenSourceFile(dir.file("n.txt")); }); },
      [](const std::string&) {});
  EXPECT_THAT(nested, ::testing::HasSubstr("being used by another process"));
  // Freed on the failure path too.
  EXPECT_THROW(
      ScanChapterHeadings(
          dir.file("n.txt"), [] {}, [](const std::string&) { throw std::runtime_error("stop"); }),
      std::runtime_error);
  EXPECT_NO_THROW(OpenSourceFile(dir.file("n.txt")));
}

TEST(ChapterScan, HeadingsPassedBeforeAFailureStayWithTheCaller) {
  ScratchDir dir;
  WriteFile(dir.file("n.txt"), Heading(kYi) + "\n" + Heading(kEr) + "\n" + Heading(kSan));
  std::vector<std::string> got;
  EXPECT_THROW(ScanChapterHeadings(dir.file("n.txt"), nullptr,
                                   [&](const std::string& h) {
                                     got.push_back(h);
                                     if (got.size() == 2) throw EOutOfMemory();
                                   }),
               EOutOfMemory);
  EXPECT_THAT(got, ElementsAre(Heading(kYi), Heading(kEr)));
}

TEST(ChapterScan, ReadingPastTheEndIsAStreamReadError) {
  ScratchDir dir;
  WriteFile(dir.file("short.txt"), "abc");
  FileStream source = OpenSourceFile(dir.file("short.txt"));
  char buffer[8];
  EXPECT_EQ(MessageOfCall<EReadError>([&] { source.readBuffer(buffer, sizeof buffer, 0); }),
            "Stream read error");
  // Reads start where they are told, whatever was read before.
  source.readBuffer(buffer, 2, 1);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_EQ(MessageOfCall<EReadError>([&] { source.readBuffer(buffer, 2, 2); }),
            "Stream read error");
}

// Under an address-space limit (ulimit -v) too tight for the matcher's largest JIT stack the
// scan still runs, on a smaller stack or in the interpreter; "Out of memory" is left for a
// text that cannot be held. Each case runs in a child, since a limit cannot be raised again.
TEST(ChapterScan, AnAddressSpaceLimitFailsOnlyATextThatCannotBeHeld) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory and dies, rather than "
                  "failing an allocation, under an address-space limit";
#endif
  ScratchDir dir;
  WriteFile(dir.file("small.txt"), "p\n" + Heading(kYi) + "\n" + Heading(kEr));
  {
    // Sparse: no disk space is used, and the read is refused before any byte is read.
    int fd = ::open(dir.file("large.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 512 << 20), 0);
    ::close(fd);
  }
  const std::string found = "before|" + Heading(kYi) + "|" + Heading(kEr) + "|";
  struct Case {
    const char* name;
    std::size_t headroom;
    std::string file, result;
  } cases[] = {
      {"room for a smaller JIT stack", 128u << 20, "small.txt", found},
      {"room for no JIT stack at all", 8u << 20, "small.txt", found},
      {"a text larger than the room", 128u << 20, "large.txt", "Out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunInChild([&] {
                if (!LimitAddressSpace(c.headroom)) return std::string("(no limit set)");
                std::string steps;
                for (const auto& step : Scan(dir.file(c.file))) steps += step + "|";
                return steps;
              }),
              c.result);
  }
}

// Positions are 32-bit signed, so 2^31 - 1 bytes is the largest text: such a file gets as far
// as the allocation of its buffer, one byte more is refused before anything is allocated.
// Reading 2 GiB would take a test far too long, so the allocation is refused here, as on a
// machine short of memory, and the test checks what was asked for. It shows the size limit,
// not the read or the walk of a text of that size.
TEST(ChapterScan, TwoGibibytesLessOneAreTakenForReadingAndNoMore) {
  ScratchDir dir;
  const std::string name = dir.file("huge.txt");
  struct Case {
    const char* name;
    std::int64_t size;
    // The buffer asked for: the text and its terminating NUL, rounded up to whole 2 MiB pages
    // (less the allocator's header) so that all of it can lie in huge pages. 0: none.
    std::size_t request;
  } cases[] = {
      {"2^31 - 1 bytes", (std::int64_t{1} << 31) - 1, std::size_t{1} << 31},
      {"2^31 bytes", std::int64_t{1} << 31, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Sparse: no disk space is used.
      int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, c.size), 0);
      ::close(fd);
    }
    std::vector<std::string> steps;
    refusedRequest = 0;
    refuseFrom = std::size_t{1} << 30;
    const std::string message = MessageOfCall<EOutOfMemory>([&] { steps = Scan(name); });
    refuseFrom = SIZE_MAX;
    EXPECT_EQ(message, "Out of memory");
    if (c.request == 0) {
      EXPECT_EQ(refusedRequest, 0u);
    } else {
      EXPECT_GE(refusedRequest, c.request);
      EXPECT_LT(refusedRequest, c.request + (std::size_t{2} << 20));
    }
    EXPECT_THAT(steps, IsEmpty());
  }
}

TEST(ChapterScan, FilesOfTwoGibibytesAreRefusedBeforeTheyAreRead) {
  ScratchDir dir;
  const std::string name = dir.file("huge.txt");
  {
    // Sparse: no disk space is used.
    int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, std::int64_t{1} << 31), 0);
    ::close(fd);
  }
  std::vector<std::string> steps;
  EXPECT_EQ(MessageOfCall<EOutOfMemory>([&] { steps = Scan(name); }), "Out of memory");
  EXPECT_THAT(steps, IsEmpty());
}

}  // namespace
}  // namespace quorla
