// quorlatxt-cli verify: a folder of pieces either gives the novel back byte for byte (exit 0)
// or every way it fails to is reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;

const std::string kNovel = toGbk(
    "书名\r\n第一章 开端\r\n他第一次出门。\r\n第二章 标题\r\n正文很长很长。\r\n第三章 末\r\n尾");
// 0前言.txt (6 bytes), 1第一章 开端.txt, 2第二章 标题.txt, 3第三章 末.txt

TEST(CliVerify, CatchesEachDamageToASplit) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string out;
    std::string detail;
  } cases[] = {
      {"a changed byte",
       [](const fs::path& d) {
         std::string piece = ReadFile((d / "2第二章 标题.txt").string());
         piece[9] ^= 1;
         WriteFile((d / "2第二章 标题.txt").string(), piece);
       },
       "different\tout/2第二章 标题.txt\tbyte 9\n", "1 different"},
      {"a missing piece", [](const fs::path& d) { fs::remove(d / "1第一章 开端.txt"); },
       "missing\tout/1第一章 开端.txt\n", "1 missing"},
      {"a truncated piece", [](const fs::path& d) { fs::resize_file(d / "3第三章 末.txt", 4); },
       "truncated\tout/3第三章 末.txt\t4 of 13 bytes\n", "1 truncated"},
      {"an extra piece",
       [](const fs::path& d) { WriteFile((d / "4第四章 旧.txt").string(), "left over"); },
       "unexpected\tout/4第四章 旧.txt\n", "1 unexpected"},
      {"all at once",
       [](const fs::path& d) {
         fs::remove(d / "0前言.txt");
         fs::resize_file(d / "3第三章 末.txt", 0);
         WriteFile((d / "10.txt").string(), "");
       },
       "missing\tout/0前言.txt\ntruncated\tout/3第三章 末.txt\t0 of 13 bytes\nunexpected\tout/"
       "10.txt\n",
       "1 missing, 1 truncated, 1 unexpected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "novel.txt", kNovel);
    ASSERT_EQ(runCli({"split", "-o", "out", "novel.txt"}, inFolder(dir.path())).exitCode, 0);
    c.damage(dir.path() / "out");
    const RunResult r = runCli({"verify", "-o", "out", "novel.txt"}, inFolder(dir.path()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "quorlatxt-cli: novel.txt: the pieces in 'out' do not give the file back (" +
                         c.detail + ")\n");
    // -q keeps every error.
    const RunResult quiet =
        runCli({"verify", "-q", "-o", "out", "novel.txt"}, inFolder(dir.path()));
    EXPECT_EQ(quiet.out, r.out);
    EXPECT_EQ(quiet.err, r.err);
  }
}

TEST(CliVerify, ChecksWithTheSplitsOwnOptions) {
  TempDir dir;
  std::string text = toGbk("前言\r\n");
  for (int i = 1; i <= 12; ++i) text += toGbk("第" + std::to_string(i) + "章 题\r\n文\r\n");
  WriteFile(dir / "novel.txt", text);
  const RunOptions here = inFolder(dir.path());
  // The pieces beside their source.
  ASSERT_EQ(runCli({"split", "--pad", "-o", ".", "novel.txt"}, here).exitCode, 0);

  EXPECT_EQ(runCli({"verify", "--pad", "-o", ".", "novel.txt"}, here).exitCode, 0);
  // Unpadded, pieces 0 to 9 have other names: missing, and the padded ones unexpected.
  const RunResult unpadded = runCli({"verify", "-o", ".", "novel.txt"}, here);
  EXPECT_EQ(unpadded.exitCode, 1);
  EXPECT_THAT(unpadded.err, ::testing::HasSubstr("(10 missing, 10 unexpected)"));
  // The source in the same folder is never taken for a piece.
  EXPECT_THAT(unpadded.out, ::testing::Not(::testing::HasSubstr("novel.txt")));
}

TEST(CliVerify, SplitVerifyCatchesALeftoverPiece) {
  TempDir dir;
  WriteFile(dir / "novel.txt", kNovel);
  fs::create_directories(dir.path() / "out" / "novel");
  // An earlier, longer novel left its fifth piece in the folder.
  WriteFile(dir / "out/novel/4第四章 旧.txt", "old");
  const RunResult r = runCli({"split", "--verify", "-C", "out", "novel.txt"}, inFolder(dir.path()));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.out),
            (std::vector<std::string>{"out/novel/0前言.txt", "out/novel/1第一章 开端.txt",
                                      "out/novel/2第二章 标题.txt", "out/novel/3第三章 末.txt",
                                      "unexpected\tout/novel/4第四章 旧.txt"}));
  EXPECT_THAT(r.err, ::testing::HasSubstr("(1 unexpected)"));
}

}  // namespace
