// quorlatxt-cli where the walk and the names meet their limits: piece names that would clash,
// names too long for the file system, user patterns and heading lines that the matcher gives
// up on, and titles that hold line ends or terminal escapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;
using ::testing::HasSubstr;
using ::testing::Not;

// The paths a split prints for `names` written into `folder`.
std::vector<std::string> under(const fs::path& folder, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((folder / name).string());
  return paths;
}

// "1" + "1x" and "11" + "x": the later piece's name repeats the earlier's.
const std::string kClashing = [] {
  std::string text = "preface\n1x\nbody\n";
  for (int i = 0; i < 10; ++i) text += "x\nbody\n";
  return text;
}();

TEST(CliNames, ClashingNamesAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  WriteFile(dir / "c.txt", kClashing);
  const std::string clash =
      "pieces 1 and 11 would both be named \"11x.txt\"; zero-padded numbers keep them apart";
  for (const std::vector<std::string>& command : {std::vector<std::string>{"plan"},
                                                  {"split", "-o", dir / "out"},
                                                  {"verify", "-o", dir / "out"}}) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = command;
    args.insert(args.end(), {"--regex", "^\\d*x$", dir / "c.txt"});
    const RunResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(clash));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << "nothing is made or written";
  }
  // Padded numbers cannot clash: the same split goes through.
  const RunResult padded =
      runCli({"split", "--pad", "-o", dir / "out", "--regex", "^\\d*x$", dir / "c.txt"});
  EXPECT_EQ(padded.exitCode, 0) << padded.err;
  EXPECT_EQ(filesIn(dir.path() / "out").size(), 12u);
  // headings names no file: it lists the titles as ever.
  const RunResult headings = runCli({"headings", "--regex", "^\\d*x$", dir / "c.txt"});
  EXPECT_EQ(headings.exitCode, 0);
  EXPECT_EQ(lines(headings.out).size(), 11u);
}

// Two pieces of one name and the same bytes: one file passes for both unless the names are
// checked. verify must never say ok for such a plan.
TEST(CliNames, VerifyIsNotFooledByTwoPiecesOfOneName) {
  TempDir dir;
  std::string text = "P\n11\n";
  for (int i = 0; i < 9; ++i) text += "a\n";
  text += "11\n";
  WriteFile(dir / "fool.txt", text);
  const std::string pattern = "^a$|^11(?=\\na)|^1(?=1\\n\\z)";
  // The folder an unchecked split leaves: "111.txt" holds the last piece, "11\n", which is
  // also exactly piece 1's bytes.
  fs::create_directory(dir.path() / "fo");
  WriteFile(dir / "fo/0前言.txt", "P\n");
  WriteFile(dir / "fo/111.txt", "11\n");
  for (int i = 2; i <= 10; ++i) WriteFile(dir / ("fo/" + std::to_string(i) + "a.txt"), "a\n");
  const RunResult r = runCli({"verify", "-o", dir / "fo", "--regex", pattern, dir / "fool.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, Not(HasSubstr("ok")));
  EXPECT_THAT(r.err, HasSubstr("pieces 1 and 11 would both be named \"111.txt\""));
}

// A heading line of 82 Chinese characters after "第…章 " fits a name in GBK but not in UTF-8:
// the title is shortened at a character boundary, and plan shows the name split writes.
TEST(CliNames, NamesTooLongForTheFileSystemAreShortened) {
  TempDir dir;
  std::string title;
  for (int i = 0; i < 90; ++i) title += "长";
  WriteFile(dir / "long.txt", toGbk("前言\n第一章 " + title + "\n正文\n第二章 短\n"));
  std::string expected = "1第一章 " + title;
  while (expected.size() > 251) expected.resize(expected.size() - 3);  // whole characters
  expected += ".txt";
  ASSERT_EQ(expected.size(), 255u);  // the longest a name may be

  const RunResult plan = runCli({"plan", "--rule", "standard", dir / "long.txt"});
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  const std::vector<std::string> planLines = lines(plan.out);
  ASSERT_EQ(planLines.size(), 4u);
  EXPECT_THAT(planLines[2], ::testing::EndsWith("\t" + expected));

  const RunResult split =
      runCli({"split", "--rule", "standard", "-o", dir / "out", dir / "long.txt"});
  ASSERT_EQ(split.exitCode, 0) << split.err;
  EXPECT_EQ(lines(split.out), under(dir.path() / "out", {"0前言.txt", expected, "2第二章 短.txt"}));
  EXPECT_EQ(joinPieces(dir.path() / "out", filesIn(dir.path() / "out")),
            ReadFile(dir / "long.txt"));
}

// A pattern that backtracks without end gives up within its step limit; the run says which
// rule gave up and from which byte, exits 1, and a split still writes pieces that join back.
TEST(CliGiveUp, RunawayUserPatternIsReportedNotSilent) {
  TempDir dir;
  const std::string before = "前言\n第1章 一\n";
  WriteFile(dir / "n.txt", before + std::string(27, 'a') + "!\n第2章 二\n正文\n第3章 三\n");
  const std::string pattern = "^(?:(a+)+$|第.章 .*)";
  const std::string message = "the --regex pattern gave up at byte " +
                              std::to_string(before.size() - 1) +
                              " (it needs too many backtracking steps or too much memory); "
                              "headings after that byte are missing";

  const auto start = std::chrono::steady_clock::now();
  const RunResult headings = runCli({"headings", "--regex", pattern, dir / "n.txt"});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(headings.exitCode, 1);
  EXPECT_EQ(headings.out, "1\t第1章 一\n");
  EXPECT_THAT(headings.err, HasSubstr(message));
  // Not a timing assertion: a generous bound that only an unbounded search (seconds per
  // 2^30 steps) could break.
  EXPECT_LT(seconds.count(), 60.0);

  const RunResult split = runCli({"split", "-o", dir / "out", "--regex", pattern, dir / "n.txt"});
  EXPECT_EQ(split.exitCode, 1);
  EXPECT_THAT(split.err, HasSubstr(message));
  EXPECT_EQ(lines(split.out), under(dir.path() / "out", {"0前言.txt", "1第1章 一.txt"}));
  EXPECT_EQ(joinPieces(dir.path() / "out", filesIn(dir.path() / "out")), ReadFile(dir / "n.txt"));
}

// The standard rule's matcher gives up on a heading line longer than its memory bounds (about
// 10 MiB): reported the same way, in GBK (searched in place) and UTF-8 (re-encoded lines).
TEST(CliGiveUp, OverlongHeadingLineIsReported) {
  for (const char* encoding : {"CP936", "UTF-8"}) {
    SCOPED_TRACE(encoding);
    TempDir dir;
    const std::string before = convert("前言\n第一章 甲\n正文\n", encoding);
    const std::string text = before + convert("第二章 ", encoding) + std::string(16 << 20, 'x') +
                             convert("\n第三章 丙\n", encoding);
    WriteFile(dir / "n.txt", text);
    const std::string message = "the standard rule gave up at byte " +
                                std::to_string(before.size()) +
                                " (a line too long for the matcher); headings after that byte "
                                "are missing";
    const RunResult headings = runCli({"headings", "--rule", "standard", dir / "n.txt"});
    EXPECT_EQ(headings.exitCode, 1);
    EXPECT_EQ(headings.out, "1\t第一章 甲\n");
    EXPECT_THAT(headings.err, HasSubstr(message));
    const RunResult split =
        runCli({"split", "--rule", "standard", "-o", dir / "out", dir / "n.txt"});
    EXPECT_EQ(split.exitCode, 1);
    EXPECT_THAT(split.err, HasSubstr(message));
    EXPECT_TRUE(joinPieces(dir.path() / "out", filesIn(dir.path() / "out")) == text);
  }
}

// Text output is one entry per line: a title that spans lines shows its line ends escaped,
// to a pipe too. On a terminal every control character is escaped, so a title cannot send
// the terminal commands; names keep what they hold on disk.
TEST(CliOutput, TitlesNeverBreakLinesNorReachATerminalRaw) {
  TempDir dir;
  WriteFile(dir / "n.txt",
            "Chapter 1\tfirst\nline two\nbody\nChapter 2 \x1b[31mred\x1b[0m\nbody\n");
  const std::string pattern = "^Chapter \\d.*(\\n.*two)?";

  const RunResult piped = runCli({"headings", "--regex", pattern, dir / "n.txt"});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out,
            "1\tChapter 1\tfirst\\nline two\n"
            "2\tChapter 2 \x1b[31mred\x1b[0m\n");

  RunOptions terminal;
  terminal.stderrTerminal = true;
  terminal.stdoutTerminal = true;
  const RunResult shown = runCli({"headings", "--regex", pattern, dir / "n.txt"}, terminal);
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(terminalLines(shown.err),
            (std::vector<std::string>{"1\tChapter 1\\tfirst\\nline two",
                                      "2\tChapter 2 \\x1b[31mred\\x1b[0m"}));

  // The standard rule keeps a TAB and an ESC in its names, as the window does; a terminal
  // sees them escaped in split's list, a pipe gets the name as it is on disk.
  WriteFile(dir / "g.txt", toGbk("前言\n第一章 a\tb") + "\x1b" + toGbk("c\n正文\n"));
  const std::string name =
      "1第一章 a\tb\x1b"
      "c.txt";
  const RunResult split =
      runCli({"split", "--rule", "standard", "-o", dir / "out", dir / "g.txt"}, terminal);
  ASSERT_EQ(split.exitCode, 0) << split.err;
  EXPECT_EQ(terminalLines(split.err),
            under(dir.path() / "out", {"0前言.txt", "1第一章 a\\tb\\x1bc.txt"}));
  EXPECT_TRUE(fs::exists(dir.path() / "out" / name));
  const RunResult plan = runCli({"plan", "--rule", "standard", dir / "g.txt"});
  EXPECT_THAT(plan.out, HasSubstr("\t" + name + "\n"));
}

}  // namespace
