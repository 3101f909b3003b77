// How the command line reads its sources: streams to their end, standard input as "-", the
// same file never twice in one run, readers sharing a source, and limits and encodings
// that are named rather than met with an empty result.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;
using ::testing::HasSubstr;

const std::string kNovel = "序\n第1章 起\n正文一\n第2章 承\n正文二\n第3章 转\n正文三\n";
const std::string kHeadings = "1\t第1章 起\n2\t第2章 承\n3\t第3章 转\n";

TEST(CliRead, StandardInputAndPipesAreReadToTheirEnd) {
  TempDir dir;
  RunOptions piped = inFolder(dir.path());
  piped.stdinPipe = kNovel;
  for (const std::string command : {"headings", "plan"}) {
    SCOPED_TRACE(command);
    for (const std::string name : {"-", "/dev/stdin"}) {
      const RunResult r = runCli({command, name}, piped);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      if (command == "headings") {
        EXPECT_EQ(r.out, kHeadings);
      } else {
        EXPECT_THAT(r.out, HasSubstr("3\t" + std::to_string(kNovel.find("第3章"))));
      }
    }
  }
  // A split of a pipe writes every piece, and they give the stream back.
  const RunResult split = runCli({"split", "-o", "out", "-"}, piped);
  ASSERT_EQ(split.exitCode, 0) << split.err;
  EXPECT_EQ(joinPieces(dir.path() / "out", filesIn(dir.path() / "out")), kNovel);
  // verify of a stream: the pieces are there, so ok; with one missing it is not ok.
  EXPECT_EQ(runCli({"verify", "-o", "out", "-"}, piped).exitCode, 0);
  fs::remove(dir.path() / "out" / "2第2章 承.txt");
  EXPECT_EQ(runCli({"verify", "-o", "out", "-"}, piped).exitCode, 1);
  // An empty folder never verifies a non-empty stream.
  fs::create_directory(dir.path() / "empty");
  EXPECT_EQ(runCli({"verify", "-o", "empty", "-"}, piped).exitCode, 1);
}

TEST(CliRead, FifoAndProcFilesAreReadToTheirEnd) {
  TempDir dir;
  const std::string fifo = dir / "novel.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer opens the FIFO once the command has opened it for reading, and writes only
  // later: the command waits for it as any reader of a FIFO does.
  // A reader that left early must fail the write, not end this test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    // Not blocking: a reader that is already gone must not leave this thread waiting.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 500; ++tries) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const ssize_t put = ::write(fd, kNovel.data(), kNovel.size());
    (void)put;
    ::close(fd);
  });
  const RunResult r = runCli({"headings", fifo}, inFolder(dir.path()));
  writer.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kHeadings);

  // /proc gives its files a size of 0; their text is there all the same.
  const RunResult proc = runCli({"plan", "/proc/self/status"}, inFolder(dir.path()));
  EXPECT_EQ(proc.exitCode, 0) << proc.err;
  const std::vector<std::string> planned = lines(proc.out);
  ASSERT_EQ(planned.size(), 2u) << proc.out;
  EXPECT_THAT(planned[1], ::testing::Not(HasSubstr("\t0\t0前言")));
}

TEST(CliRead, OneFileTwiceIsAUsageErrorWhateverTheJobs) {
  TempDir dir;
  WriteFile(dir / "n.txt", kNovel);
  ASSERT_EQ(::link((dir / "n.txt").c_str(), (dir / "hard.txt").c_str()), 0);
  fs::create_directory(dir.path() / "sub");
  for (const std::string jobs : {"1", "2"}) {
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{"n.txt", "hard.txt"},
          std::vector<std::string>{"n.txt", "sub/../n.txt"}}) {
      SCOPED_TRACE(jobs + " " + files[1]);
      for (const std::string command : {"headings", "split"}) {
        const RunResult r = runCli({command, "-j", jobs, files[0], files[1]}, inFolder(dir.path()));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_THAT(r.err,
                    HasSubstr("'" + files[0] + "' and '" + files[1] + "' are the same file"));
      }
    }
  }
}

TEST(CliRead, ReadersShareASourceThatASplitHoldsAlone) {
  TempDir dir;
  WriteFile(dir / "n.txt", kNovel);
  // Another reader holds the file shared: headings, plan and verify read it too.
  const int reader = ::open((dir / "n.txt").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);
  EXPECT_EQ(runCli({"headings", "n.txt"}, inFolder(dir.path())).out, kHeadings);
  EXPECT_EQ(runCli({"plan", "n.txt"}, inFolder(dir.path())).exitCode, 0);
  // A split denies sharing, so it waits for nobody: it fails with the sharing message.
  const RunResult split = runCli({"split", "-C", "out", "n.txt"}, inFolder(dir.path()));
  EXPECT_EQ(split.exitCode, 1);
  EXPECT_THAT(split.err, HasSubstr("being used by another process"));
  // A holder that denies sharing (a split, the window) keeps the readers out too.
  ASSERT_EQ(::flock(reader, LOCK_EX), 0);
  EXPECT_EQ(runCli({"headings", "n.txt"}, inFolder(dir.path())).exitCode, 1);
  ::close(reader);
}

TEST(CliRead, APieceOverItsOwnSourceSaysSo) {
  TempDir dir;
  // No headings: the whole text is the preface piece "0前言.txt", the source's own name.
  WriteFile(dir / "0前言.txt", "no heading here\n");
  const RunResult r = runCli({"split", "-o", ".", "0前言.txt"}, inFolder(dir.path()));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("it is the source file itself"));
  EXPECT_EQ(ReadFile(dir / "0前言.txt"), "no heading here\n");
}

TEST(CliRead, SizeLimitsAreNamedBeforeTheWork) {
  TempDir dir;
  // A sparse file of 2 GiB: over the limit as it stands.
  {
    const int fd = ::open((dir / "big.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
    ::close(fd);
  }
  const RunResult big = runCli({"headings", "big.txt"}, inFolder(dir.path()));
  EXPECT_EQ(big.exitCode, 1);
  EXPECT_THAT(big.err, HasSubstr("the text, or its decoded form, must stay under 2 GiB"));
  EXPECT_THAT(big.err, HasSubstr("2147483648 bytes"));

  // 800 MB of bytes that each decode to U+FFFD (3 bytes) as GBK: 2.4 GB decoded, refused
  // before the copy is made.
  {
    const int fd = ::open((dir / "odd.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 20, '\xFF');
    for (int i = 0; i < 800; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), 1 << 20);
    ::close(fd);
  }
  const RunResult decoded =
      runCli({"headings", "--encoding", "gbk", "--rule", "loose", "odd.txt"}, inFolder(dir.path()));
  EXPECT_EQ(decoded.exitCode, 1);
  EXPECT_THAT(decoded.err, HasSubstr("decoded to UTF-8 it has 2516582400 bytes"));
}

// A stream without end is refused as soon as it passes the size limit: the bytes read are
// held once (no buffer that doubles, copying what it holds, on the way), so the refusal
// comes within the memory of the text itself.
TEST(CliRead, AStreamWithoutEndStopsAtTheSizeLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  RunOptions options;
  options.addressSpaceLimit = rlim_t{2816} << 20;  // the 2 GiB limit and 768 MiB more
  const RunResult r = runCli({"headings", "/dev/zero"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "quorlatxt-cli: /dev/zero: too large: the text, or its decoded form, must stay under 2 "
            "GiB (the text has at least 2147483648 bytes)\n");
}

TEST(CliRead, EncodingTroubleIsNamed) {
  TempDir dir;
  const std::string gbk = toGbk(kNovel);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> extra;
    const char* note;  // on stderr; headings found anyway when empty
  } cases[] = {
      {"GBK after a UTF-8 mark",
       "\xEF\xBB\xBF" + gbk,
       {},
       "utf-8 byte-order mark, but the text after it is not utf-8; read as gb18030"},
      {"UTF-16LE without a mark", convert(kNovel, "UTF-16LE"), {}, ""},
      {"UTF-16BE without a mark", convert(kNovel, "UTF-16BE"), {}, ""},
      // A damaged character among many good ones, as in a real novel's first MiB.
      {"UTF-8 with one character cut short",
       "\xE7\xAB" + kNovel + std::string(300, ' ') +
           [] {
             std::string body;
             for (int i = 0; i < 100; ++i) body += "正文正文\n";
             return body;
           }(),
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "n.txt", c.bytes);
    const RunResult r = runCli({"headings", "n.txt"}, inFolder(dir.path()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kHeadings);
    if (*c.note) {
      EXPECT_THAT(r.err, HasSubstr(c.note));
    }
  }
  // GBK's user-defined characters decode to private use, and the character after one stays.
  WriteFile(dir / "n.txt", toGbk("第1章 ") + "\xAA\xA1" + toGbk("开端\n"));
  const RunResult user = runCli({"headings", "--encoding", "gbk", "n.txt"}, inFolder(dir.path()));
  EXPECT_EQ(user.out, "1\t第1章 \xEE\x80\x80开端\n");

  // Nothing found in a text that the named encoding cannot read: the likely one is named.
  WriteFile(dir / "n.txt", kNovel);
  const RunResult wrong = runCli({"headings", "--encoding", "gbk", "n.txt"}, inFolder(dir.path()));
  EXPECT_EQ(wrong.out, "");
  EXPECT_THAT(wrong.err, HasSubstr("try --encoding utf-8"));
}

}  // namespace
