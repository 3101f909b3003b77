// quorlatxt-cli run as a process: what it prints, where, and with which exit status; one
// table of novels run through every command, each command checked against the others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.h"
#include "core/errors.h"

namespace {

using namespace quorla::clitest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

// The limit is in bytes and holds for each file the child writes, the ones that capture its stdout
// and stderr included. runCli turns it into RLIMIT_FSIZE.
RunOptions withFileSizeLimit(rlim_t bytes) {
  RunOptions o;
  o.fileSizeLimit = bytes;
  return o;
}

// A path given here turns capturing off: runCli leaves RunResult::out empty, so the test has to
// judge by exit status and stderr.
RunOptions withStdoutTo(const std::string& path) {
  RunOptions o;
  o.stdoutPath = path;
  return o;
}

// A small novel: preface, headings in the usual forms and the near misses around them.
const std::string kNovel =
    toGbk("书名\r\n序：一段前言。\r\n") +                         //
    toGbk("第一章 开端\r\n他第一次出门。\r\n") +                  // near miss in the body
    toGbk("　　第二章 标题  \r\n正文，第二章节不是标题。\r\n") +  // indented, trailing spaces
    toGbk("第三章　全角空格不算\r\n") +                           // full-width space: no heading
    toGbk("第三章 坏") + "\xFF" + toGbk("字\r\n结尾") +           // 0xFF is no GBK character
    "\n" + toGbk("第4章 末尾无换行");

// The indentation before the second heading is dropped while its trailing spaces stay, and the
// byte 0xFF becomes U+FFFD, written here as EF BF BD. The near misses in the body and the line
// with the full-width space give no entry, so the numbers run from 1 to 4.
const std::string kNovelHeadingsUtf8 =
    "1\t第一章 开端\n"
    "2\t第二章 标题  \n"
    "3\t第三章 坏\xEF\xBF\xBD字\n"
    "4\t第4章 末尾无换行\n";

// Number, tab and newline are plain ASCII in this form too. The titles are the source's bytes, so
// 0xFF comes through unchanged instead of turning into U+FFFD.
const std::string kNovelHeadingsRaw =
    "1\t" + toGbk("第一章 开端") + "\n2\t" + toGbk("第二章 标题  ") + "\n3\t" + toGbk("第三章 坏") +
    "\xFF" + toGbk("字") + "\n4\t" + toGbk("第4章 末尾无换行") + "\n";

const std::string kUsageStart = "Usage: quorlatxt-cli headings [OPTIONS] FILE...\n";
const std::string kTryHelp = "Try 'quorlatxt-cli --help' for more information.\n";

// Stdout holds the headings and nothing else; remarks about the file go to stderr. The exit status
// is 0 for all the cases, since a file without headings or with a doubtful encoding is worth a
// remark but is not an error. The quiet options take the remark away and leave the status as it
// is.
TEST(CliHeadings, PrintsNumberedHeadingsConvertedOrRaw) {
  TempDir dir;
  WriteFile(dir / "novel.txt", kNovel);
  WriteFile(dir / "plain.txt", toGbk("没有标题的文字，第一次。\r\n第二章　也不是\r\n"));
  WriteFile(dir / "empty.txt", "");
  // Bytes of a program: NUL bytes and control characters, no text in any encoding.
  WriteFile(dir / "program.bin", std::string("\x7F"
                                             "ELF\x02\x01\x01\0\0\0",
                                             10) +
                                     std::string(200, '\x03'));
  WriteFile(dir / "utf8.txt", "前言\n第一章 开端\n正文\n");

  // Both texts are compared whole, so an unexpected remark fails a case just as a missing one
  // does.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"utf8", {"headings", "--rule", "standard", dir / "novel.txt"}, kNovelHeadingsUtf8, ""},
      {"raw",
       {"headings", "--rule", "standard", "--raw", dir / "novel.txt"},
       kNovelHeadingsRaw,
       ""},
      {"raw after file",
       {"headings", "--rule", "standard", dir / "novel.txt", "--raw"},
       kNovelHeadingsRaw,
       ""},
      // "第二章　也不是" starts its line: a heading for the loose rule, and the hint says so.
      {"no heading",
       {"headings", "--rule", "standard", dir / "plain.txt"},
       "",
       "quorlatxt-cli: " + (dir / "plain.txt") +
           ": no headings with the standard rule; --rule loose finds 1\n"},
      {"no heading, quiet",
       {"headings", "--rule", "standard", "--quiet", dir / "plain.txt"},
       "",
       ""},
      {"no heading, -q", {"headings", "--rule", "standard", "-q", dir / "plain.txt"}, "", ""},
      // Nothing to find says why, and is no failure.
      {"empty file",
       {"headings", "--rule", "standard", dir / "empty.txt"},
       "",
       "quorlatxt-cli: " + (dir / "empty.txt") + ": empty file\n"},
      {"empty file, quiet", {"headings", "--rule", "standard", "-q", dir / "empty.txt"}, "", ""},
      {"binary file",
       {"headings", "--rule", "standard", dir / "program.bin"},
       "",
       "quorlatxt-cli: " + (dir / "program.bin") +
           ": does not look like text (binary data); nothing found\n"},
      {"GBK read as UTF-8",
       {"headings", "--rule", "standard", "--encoding", "utf-8", dir / "novel.txt"},
       "",
       "quorlatxt-cli: " + (dir / "novel.txt") +
           ": much of the text is not valid utf-8; it looks like gb18030: try --encoding "
           "gb18030\n"},
      {"UTF-8 read as GBK",
       {"headings", "--rule", "standard", "--encoding", "gbk", dir / "utf8.txt"},
       "",
       "quorlatxt-cli: " + (dir / "utf8.txt") +
           ": no headings; the text looks like utf-8, not gbk (try --encoding utf-8)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// All the titles share the text 同名 and differ only in their chapter number, so nothing may be
// merged as a repeat. With 1200 of them the printed number grows from one digit to four, and it
// must not be padded or start again along the way.
TEST(CliHeadings, NumbersRunPastManyHeadingsInFileOrder) {
  TempDir dir;
  std::string novel;
  std::string expected;
  for (int i = 1; i <= 1200; ++i) {
    novel += toGbk("第" + std::to_string(i) + "章 同名\r\n正文\r\n");
    expected += std::to_string(i) + "\t第" + std::to_string(i) + "章 同名\n";
  }
  WriteFile(dir / "long.txt", novel);
  const RunResult r = runCli({"headings", dir / "long.txt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, expected);
}

// The name in the message is the argument itself: "./sub/../missing.txt" is repeated as typed, not
// shortened to "missing.txt". The reason is the system's text for the failed open, and the status
// is 1, which sets it apart from the 2 of wrong usage.
TEST(CliFailures, MissingFileIsNamedAsTypedWithTheSystemsReason) {
  TempDir dir;
  // Each list has at least two elements, which the look at args[1] below depends on, and each ends
  // with the file's name, which args.back() takes for the expected message.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"headings", "missing.txt"},
        std::vector<std::string>{"headings", "--raw", "./sub/../missing.txt"},
        std::vector<std::string>{"split", "missing.txt"},
        std::vector<std::string>{"plan", "--json", "missing.txt"},
        std::vector<std::string>{"verify", "missing.txt"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const RunResult r = runCli(args, inFolder(dir.path()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quorlatxt-cli: " + args.back() + ": No such file or directory\n");
    // JSON has the failed file's element, with the reason inside.
    EXPECT_EQ(r.out,
              args[1] == "--json"
                  ? "[{\"file\":\"missing.txt\",\"error\":\"No such file or directory\"}\n]\n"
                  : "");
  }
  // A source that cannot be read must leave the folder empty, so split may not create its output
  // folder before it has opened the novel.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{});
}

// Writing to /dev/full fails with ENOSPC. The novel itself is fine and its headings are found, so
// the status of 1 comes from the output alone: a command may not report success when its result
// was lost on the way out.
TEST(CliFailures, FullStdoutIsAWriteErrorWithItsReason) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  WriteFile(dir / "novel.txt", kNovel);
  for (const std::string command : {"headings", "plan"}) {
    SCOPED_TRACE(command);
    const RunResult r = runCli({command, dir / "novel.txt"}, withStdoutTo("/dev/full"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quorlatxt-cli: standard output: No space left on device\n");
  }
}

// Help and version are results the user asked for, so they go to stdout with status 0. The texts
// are compared by their beginning, which leaves the wording further down and the later parts of
// the version number free to change. A help option wins even after a value that would be wrong
// usage by itself, as in "--rule x -h".
TEST(CliUsage, HelpAndVersion) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string outStart;
  };
  const Case cases[] = {
      {"--help", {"--help"}, kUsageStart},
      {"-h", {"-h"}, kUsageStart},
      {"help of a command", {"split", "-C", "x", "--help"}, "Usage: quorlatxt-cli split [OPTIONS]"},
      {"-h of a command", {"verify", "-h"}, "Usage: quorlatxt-cli verify [OPTIONS]"},
      {"help after a bad option value", {"plan", "--rule", "x", "-h"}, "Usage: quorlatxt-cli plan"},
      {"--version", {"--version"}, "quorlatxt-cli 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, StartsWith(c.outStart));
    EXPECT_EQ(r.err, "");
  }
}

// Wrong usage has the status 2, while a command that was understood and then failed has 1. The
// check comes before any work: most of the files named here do not exist, and yet no message
// speaks of a missing file.
TEST(CliUsage, WrongUsageExitsTwoWithOneLineAndTouchesNothing) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  WriteFile(dir / "a/x.txt", kNovel);
  WriteFile(dir / "b/x.txt", kNovel);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string errStart;
  };
  // Some entries give the full first line, others just its start where the rest is wording the
  // test leaves open. In the pattern "第(章" the offset 7 is the sum of 3 bytes, 1 byte and 3 bytes,
  // which is the end of the pattern, where the closing parenthesis was expected.
  const Case cases[] = {
      {"no arguments", {}, "quorlatxt-cli: missing command\n"},
      {"unknown command", {"cut", "f.txt"}, "quorlatxt-cli: unknown command 'cut'\n"},
      {"headings without file", {"headings"}, "quorlatxt-cli: headings needs a FILE\n"},
      {"only options", {"split", "-C", "out"}, "quorlatxt-cli: split needs a FILE\n"},
      {"unknown option",
       {"headings", "--bogus", "f"},
       "quorlatxt-cli: unknown option '--bogus' for headings\n"},
      {"--raw is not a split option",
       {"split", "--raw", "f"},
       "quorlatxt-cli: unknown option '--raw' for split\n"},
      {"-C is not a headings option",
       {"headings", "-C", "d", "f"},
       "quorlatxt-cli: unknown option '-C' for headings\n"},
      {"--json is not a split option",
       {"split", "--json", "f"},
       "quorlatxt-cli: unknown option '--json' for split\n"},
      {"-C without folder", {"split", "f", "-C"}, "quorlatxt-cli: option -C needs a folder\n"},
      {"unknown encoding", {"plan", "--encoding", "latin1", "f"}, "quorlatxt-cli: --encoding: "},
      {"unknown rule", {"plan", "--rule", "strict", "f"}, "quorlatxt-cli: --rule: "},
      {"--rule and --regex", {"plan", "--rule", "loose", "--regex", "x", "f"}, "quorlatxt-cli: "},
      {"--raw with --json", {"headings", "--raw", "--json", "f"}, "quorlatxt-cli: "},
      {"no jobs", {"split", "-j", "0", "f"}, "quorlatxt-cli: --jobs: "},
      // PCRE2's own message and its offset (in bytes of the UTF-8 pattern), before any
      // file is read: "f" does not exist.
      {"pattern that does not compile",
       {"headings", "--regex", "第(章", "f"},
       "quorlatxt-cli: --regex: Error in regex at offset 7: missing closing parenthesis\n"},
      {"empty pattern",
       {"plan", "--regex", "", "f"},
       "quorlatxt-cli: --regex: the pattern is empty\n"},
      {"two sources, one folder name",
       {"split", "-C", "out", "a/x.txt", "b/x.txt"},
       "quorlatxt-cli: 'a/x.txt' and 'b/x.txt' would share the folder 'out/x'\n"},
      {"-o with two files",
       {"split", "-o", "out", "a/x.txt", "f"},
       "quorlatxt-cli: -o takes one FILE; -C DIR puts several novels into folders of their own\n"},
      {"-o with -C", {"verify", "-o", "out", "-C", "d", "a/x.txt"}, "quorlatxt-cli: "},
      {"-o without folder",
       {"split", "a/x.txt", "-o"},
       "quorlatxt-cli: option -o needs a folder\n"},
      {"no name for a folder",
       {"split", "a/"},
       "quorlatxt-cli: 'a/' gives no name for a folder of its pieces; use -o DIR\n"},
      {"a novel without an extension would be its own folder",
       {"split", "a/novel"},
       "quorlatxt-cli: 'a/novel' has no extension, so the folder of its pieces would take its "
       "own name; use -C DIR or -o DIR\n"},
      {"the same under -C", {"verify", "-C", "a", "./a/novel"}, "quorlatxt-cli: './a/novel' has"},
      {"the same source twice", {"verify", "a/x.txt", "a/x.txt"}, "quorlatxt-cli: "},
      {"a file named twice",
       {"headings", "a/x.txt", "b/x.txt", "a/x.txt"},
       "quorlatxt-cli: 'a/x.txt' is named twice\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runCli(c.args, inFolder(dir.path()));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(c.errStart));
    // One line saying what is wrong, then where to look; never the whole synopsis.
    EXPECT_THAT(r.err, ::testing::EndsWith("\n" + kTryHelp));
    // StartsWith and EndsWith together would still let extra lines through in the middle; the
    // count of two shuts them out.
    EXPECT_EQ(lines(r.err).size(), 2u) << r.err;
  }
  // One look after all the cases is enough, since they share the folder and anything left behind
  // by one of them would still be there. A folder "out" or "d" would show in the first list,
  // pieces beside the novel in the second.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(filesIn(dir.path() / "a"), std::vector<std::string>{"x.txt"});
}

// The files are named relative to the folder the command runs in. With the scratch folder's path
// in front the arguments would begin with a slash and the dash would not be put to the test.
TEST(CliUsage, DoubleDashLetsAFileStartWithADash) {
  TempDir dir;
  WriteFile(dir / "-novel.txt", kNovel);
  WriteFile(dir / "--help", kNovel);
  const RunResult r =
      runCli({"headings", "--rule", "standard", "--", "-novel.txt"}, inFolder(dir.path()));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kNovelHeadingsUtf8);

  // After "--" nothing is an option, even after a first file and with options before it.
  const RunResult two =
      runCli({"headings", "--rule", "standard", "--raw", "./-novel.txt", "--", "--help"},
             inFolder(dir.path()));
  // Two files bring a banner with the name as typed above each list, which the run with one file
  // does not have. Numbering begins at 1 again under the second banner.
  EXPECT_EQ(two.exitCode, 0) << two.err;
  EXPECT_EQ(two.out,
            "==> ./-novel.txt <==\n" + kNovelHeadingsRaw + "==> --help <==\n" + kNovelHeadingsRaw);
}

// A note goes to stderr and does not change the exit status. The comparison is with the exact
// text, so a command that printed the note twice would fail here. plan has the same gap before it
// and is expected to stay silent, as is headings with --quiet.
TEST(CliNotes, MissedChaptersAreNotedOnceByHeadingsSplitAndEpub) {
  TempDir dir;
  std::string gap;  // chapter 4 lost when the text was copied
  for (const char* heading :
       {"第一章 雪夜", "第二章 渡口", "第三章 山寺", "第五章 归途", "第六章 别离", "第七章 山门"})
    gap += toGbk(std::string(heading) + "\r\n　　他把灯芯拨亮了一些，窗外的雨还没有停。\r\n");
  WriteFile(dir / "gap.txt", gap);
  // The file opens with a heading, so there is no preface and pieces count from 0: 第一章 is piece 0,
  // 第三章 is piece 2 and 第五章 is piece 3, the number in the note. The jump "from 3 to 5" is in
  // chapter numbers instead.
  const std::string note = "quorlatxt-cli: " + (dir / "gap.txt") +
                           ": chapter numbers skip from 3 to 5 at piece 3 (第五章 归途); headings "
                           "may be missed: see headings --json\n";
  // The scratch folder is shared by all the entries. split and epub write beside gap.txt under
  // names of their own, so the order of the entries does not matter.
  const struct {
    std::vector<std::string> args;
    bool noted;
  } cases[] = {
      {{"headings", "--rule", "standard", dir / "gap.txt"}, true},
      {{"headings", "--json", dir / "gap.txt"}, true},
      {{"split", "-o", dir / "pieces", dir / "gap.txt"}, true},
      {{"epub", "-o", dir / "gap.epub", dir / "gap.txt"}, true},
      {{"plan", dir / "gap.txt"}, false},
      {{"headings", "--quiet", dir / "gap.txt"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, c.noted ? note : "");
  }

  // A long novel is never silently one chapter.
  std::string one = toGbk("第一章 开端\r\n");
  while (one.size() < 300 * 1024) one += toGbk("　　他把灯芯拨亮了一些，窗外的雨还没有停。\r\n");
  // Each added line has 44 bytes in GBK and the loop stops once 300 KiB are reached, so the size
  // is less than 44 bytes over and the note's figure is 300.
  WriteFile(dir / "one.txt", one);
  const RunResult r = runCli({"headings", dir / "one.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "quorlatxt-cli: " + (dir / "one.txt") +
                       ": only 1 chapter in 300 KiB of text; headings may be missed: see "
                       "headings --json\n");
}

// Checks the four places pieces can go, and that split and verify work out the same place from the
// same options. Without options the folder is the novel's path less its extension; -C puts a
// folder of the novel's name under DIR; -o takes DIR itself.
TEST(CliSplit, PiecesGoIntoTheNovelsFolderBesideItUnderDirOrStraightIntoDir) {
  // In the order of the pieces: the preface is 0, the headings follow from 1. Names are UTF-8
  // although the source is GBK, the undecodable byte shows as U+FFFD, and the heading's trailing
  // spaces are kept before ".txt".
  const std::vector<std::string> names = {"0前言.txt", "1第一章 开端.txt", "2第二章 标题  .txt",
                                          "3第三章 坏\uFFFD字.txt", "4第4章 末尾无换行.txt"};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string folder;  // where the pieces go, from where the command runs
  };
  const Case cases[] = {
      {"beside the novel", {}, "src/novel"},
      {"inside -C DIR", {"-C", "out"}, "out/novel"},
      {"inside -C DIR, made with its parents", {"-C", "new/deeper"}, "new/deeper/novel"},
      {"straight into -o DIR", {"-o", "flat"}, "flat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that pieces from the one before cannot stand in for pieces
    // this run failed to write.
    TempDir work;
    fs::create_directory(work.path() / "src");
    WriteFile(work / "src/novel.txt", kNovel);
    std::vector<std::string> args = {"split", "--rule", "standard"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("src/novel.txt");
    // FILE is relative to where the command runs, not to DIR.
    const RunResult r = runCli(args, inFolder(work.path()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each piece's path as the user can type it, in number order.
    std::vector<std::string> expected;
    for (const std::string& n : names) expected.push_back(c.folder + "/" + n);
    EXPECT_EQ(lines(r.out), expected);
    // filesIn sorts what it finds, so the expected names are put in the same order. An equal list
    // also shows that no extra file was left in the folder.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(filesIn(work.path() / c.folder), sorted);
    // Names and listing could be right with wrong contents; joining the pieces and comparing with
    // the source shows that no byte was lost, doubled or converted, 0xFF included.
    EXPECT_EQ(joinPieces(work.path() / c.folder, names), kNovel);
    // The cut is made at the heading's first character and not at the start of its line. The two
    // full-width spaces that indent 第二章 therefore end the piece before it.
    EXPECT_EQ(ReadFile((work.path() / c.folder / "1第一章 开端.txt").string()),
              toGbk("第一章 开端\r\n他第一次出门。\r\n　　"));

    // verify looks where split wrote; -q leaves nothing but errors.
    args[0] = "verify";
    const RunResult v = runCli(args, inFolder(work.path()));
    EXPECT_EQ(v.exitCode, 0) << v.err;
    EXPECT_THAT(v.out, StartsWith("ok\tsrc/novel.txt\t5 pieces"));
    // The option goes right after the command and stays in args, so the second split is quiet as
    // well. That split writes over the pieces already there, which must succeed.
    args.insert(args.begin() + 1, "-q");
    const RunResult quietVerify = runCli(args, inFolder(work.path()));
    EXPECT_EQ(quietVerify.exitCode, 0);
    EXPECT_EQ(quietVerify.out + quietVerify.err, "");
    args[0] = "split";
    const RunResult quietSplit = runCli(args, inFolder(work.path()));
    EXPECT_EQ(quietSplit.exitCode, 0);
    EXPECT_EQ(quietSplit.out + quietSplit.err, "");
  }
}

// The limit stops a single file at 1024 bytes and so stands in for a full disk. The preface and
// the first chapter fit; the second chapter has over 4096 bytes and fails with EFBIG. The output
// that runCli captures is under the same limit and has to stay shorter than that.
TEST(CliSplit, AFullDiskNamesThePieceAndTheReasonAndLeavesNoPartialPiece) {
  TempDir dir;
  // A scratch folder apart from the source's, so that the listing further down shows pieces only.
  TempDir out;
  const std::string big(4096, 'x');
  const std::string novel = toGbk("前言\r\n第一章 小\r\n短\r\n") + toGbk("第二章 大\r\n") + big +
                            toGbk("\r\n第三章 后\r\n尾");
  WriteFile(dir / "novel.txt", novel);

  const RunResult r =
      runCli({"split", "-o", out.path().string(), dir / "novel.txt"}, withFileSizeLimit(1024));
  // Without SIGXFSZ ignored the signal would end the process instead.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorlatxt-cli: " + (out / "2第二章 大.txt") +
                       ": cannot write: " + quorla::SysErrorMessage(EFBIG) + "\n");
  // A path is printed for a piece that was finished, so stdout names two and the failed one
  // appears in the error alone.
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{out / "0前言.txt", out / "1第一章 小.txt"}));
  EXPECT_EQ(ReadFile(out / "0前言.txt"), toGbk("前言\r\n"));
  EXPECT_EQ(ReadFile(out / "1第一章 小.txt"), toGbk("第一章 小\r\n短\r\n"));
  // The piece in hand is gone rather than left short; nothing after it is created.
  EXPECT_EQ(filesIn(out.path()), (std::vector<std::string>{"0前言.txt", "1第一章 小.txt"}));
  EXPECT_EQ(ReadFile(dir / "novel.txt"), novel);
}

// These commands are well formed and fail on what they find on disk, hence status 1 and no usage
// hint. Nothing is printed to stdout because already the first piece, its folder or the source is
// the obstacle.
TEST(CliSplit, FailuresExitOneWithTheNameAndTheReason) {
  TempDir dir;
  WriteFile(dir / "novel.txt", kNovel);
  fs::create_directory(dir.path() / "out");
  // A folder where the first piece should go: the piece cannot be created.
  fs::create_directory(dir.path() / "out" / "0前言.txt");
  fs::create_directory(dir.path() / "fifo");
  // Opening a FIFO for writing normally waits until somebody opens it for reading, and here nobody
  // does. A split that opened the name without regard to its kind could hang instead of reporting
  // it. Without the FIFO the case would prove nothing, so a failed mkfifo ends the test.
  ASSERT_EQ(::mkfifo((dir / "fifo/0前言.txt").c_str(), 0644), 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // In the case of the output folder that is a file, DIR is the novel itself. The folder to make
  // would lie below a regular file, which the system refuses with ENOTDIR, and the novel must come
  // out of it unchanged.
  const Case cases[] = {
      {"piece name taken by a folder",
       {"split", "-o", "out", "novel.txt"},
       "quorlatxt-cli: out/0前言.txt: cannot create: Is a directory\n"},
      {"piece name taken by a FIFO",
       {"split", "-o", "fifo", "novel.txt"},
       "quorlatxt-cli: fifo/0前言.txt: cannot create: not a regular file\n"},
      {"output folder is a file",
       {"split", "-C", "novel.txt", "novel.txt"},
       "quorlatxt-cli: novel.txt: cannot create folder: " + quorla::SysErrorMessage(ENOTDIR) +
           "\n"},
      {"empty file name",
       {"split", "-o", "out", ""},
       "quorlatxt-cli: : No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runCli(c.args, inFolder(dir.path()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The obstacles are still in place and no new entry has appeared; the novel is compared byte for
  // byte after that.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"fifo", "novel.txt", "out"}));
  EXPECT_EQ(ReadFile(dir / "novel.txt"), kNovel);
}

// The expected reason is not written down but asked from the system: the test tries the same mkdir
// first and keeps its errno. This lets it run under different users and kernels, where the refusal
// may have different causes.
TEST(CliSplit, AFolderThatCannotBeMadeGivesTheSystemsReason) {
  TempDir dir;
  WriteFile(dir / "novel.txt", kNovel);
  fs::create_directory(dir.path() / "locked");
  // Reading and entering the folder stay allowed, so the path can be looked up and the refusal
  // comes from creating an entry in it.
  fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // Where mkdir fails for a reason other than a missing parent: a folder without write
  // permission (no obstacle to root), and the kernel's /sys.
  for (const std::string& target : {dir / "locked/out", std::string("/sys/quorla-test")}) {
    SCOPED_TRACE(target);
    // A mkdir that works means this user is not held back at this place, as with root and the
    // locked folder. The probe's folder is removed again and the target is left out.
    if (::mkdir(target.c_str(), 0755) == 0) {
      ::rmdir(target.c_str());
      continue;  // nothing stops this user here
    }
    // Taken at once, because later calls may set errno anew.
    const int error = errno;
    if (error == ENOENT) continue;  // no /sys
    // With -C the pieces would go one level deeper, yet the message names the target in both
    // cases, since that is the first folder that cannot be made.
    for (const std::string option : {"-o", "-C"}) {
      SCOPED_TRACE(option);
      const RunResult r = runCli({"split", option, target, "novel.txt"}, inFolder(dir.path()));
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "quorlatxt-cli: " + target +
                           ": cannot create folder: " + quorla::SysErrorMessage(error) + "\n");
    }
  }
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

// A novel from the repository instead of one built in the test: split has to give the preface and
// seven chapters and lose nothing, and headings has to find the same seven.
TEST(CliSplit, BundledSampleSplitsIntoItsDescribedPieces) {
  // A copy: a source is held with sharing denied while it is read, and other tests may
  // read the bundled sample at the same time.
  TempDir copy;
  const fs::path sample = copy.path() / "sample-novel.gbk.txt";
  fs::copy_file(fs::path(QUORLA_SOURCE_DIR) / "samples" / "sample-novel.gbk.txt", sample);
  TempDir out;
  const RunResult r = runCli({"split", "--rule", "standard", "-o", "pieces", sample.string()},
                             inFolder(out.path()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> printed = lines(r.out);
  // Asserted and not just expected, because front() and back() below need a list with elements.
  // Eight paths are the preface with number 0 and the chapters 1 to 7.
  ASSERT_EQ(printed.size(), 8u);
  EXPECT_EQ(printed.front(), "pieces/0前言.txt");
  EXPECT_EQ(printed.back(), "pieces/7第七章 最后一班邮路.txt");
  // Takes the names from the folder and not from the printed list, so a stray or missing file
  // would show. The result is compared with the bundled sample itself, not with the copy that
  // split has read.
  EXPECT_EQ(joinPieces(out.path() / "pieces", filesIn(out.path() / "pieces")),
            ReadFile((fs::path(QUORLA_SOURCE_DIR) / "samples" / "sample-novel.gbk.txt").string()));

  const RunResult h = runCli({"headings", "--rule", "standard", sample.string()});
  EXPECT_EQ(h.exitCode, 0);
  // One line fewer than there are pieces: the preface is a piece but no heading.
  EXPECT_EQ(lines(h.out).size(), 7u);
  EXPECT_THAT(h.out, HasSubstr("3\t第三章 裁缝铺的陈婆婆\n"));
  EXPECT_THAT(h.out, ::testing::Not(HasSubstr("第八章")));
}

// ---- One table of novels through every command ------------------------------------------

// The same story in the forms a novel comes in. Standard headings: 第一章, 第二章 (indented,
// trailing spaces) and 第4章 (no line end); 第三章 has a full-width space and is none.
const std::string kStory =
    "书名\r\n序：一段前言。\r\n第一章 开端\r\n他第一次出门。\r\n　　第二章 标题  \r\n"
    "正文，第二章节不是标题。\r\n第三章　全角空格不算\r\n第4章 末尾无换行";
const std::vector<std::string> kStoryTitles = {"第一章 开端", "第二章 标题  ", "第4章 末尾无换行"};
// The number in front is the piece's position and not the chapter's own number. Since 第三章 does not
// count here, 第4章 is the third heading and its name begins with 3.
const std::vector<std::string> kStoryNames = {"0前言.txt", "1第一章 开端.txt", "2第二章 标题  .txt",
                                              "3第4章 末尾无换行.txt"};

// One line of plan taken apart. Offset and length are in bytes of the source file, whatever its
// encoding.
struct Piece {
  long number;
  std::size_t offset, length;
  std::string name;
};

// One novel with the results all commands must agree on. The cases are filled in by position, so a
// new field belongs at the end or has to be added to each of them.
struct NovelCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> options;  // given to every command
  bool pad = false;                  // --pad to plan, split and verify
  std::string planHead;              // the first line of plan
  std::string encoding, rule;        // as JSON names them
  std::vector<std::string> titles;   // the headings, UTF-8
  std::vector<std::string> names;    // the pieces
};

// The first group is one story in several encodings, where titles, names and the number of pieces
// must not change with the bytes. The cases after it each have a text of their own for one special
// situation.
std::vector<NovelCase> novelCases() {
  std::vector<NovelCase> cases;
  // Fills in what the forms of the story have in common. The byte-order mark shows in plan's first
  // line but not in the encoding's name that JSON gives.
  auto story = [&](std::string name, std::string bytes, std::vector<std::string> options,
                   std::string encoding, bool bom) {
    cases.push_back(
        {name, bytes, options, false,
         "encoding: " + encoding + (bom ? " (byte-order mark)" : "") + ", rule: standard", encoding,
         "standard", kStoryTitles, kStoryNames});
  };
  // Detection reports gb18030, the superset of GBK, while an encoding named by the user is
  // reported as named. That is why the same bytes have different expected names in this case and
  // the next.
  story("GBK, detected", toGbk(kStory), {}, "gb18030", false);
  story("GBK, named", toGbk(kStory), {"--encoding", "gbk"}, "gbk", false);
  story("GB18030", convert(kStory, "GB18030"), {"--encoding", "gb18030"}, "gb18030", false);
  story("UTF-8", kStory, {}, "utf-8", false);
  story("UTF-8 with BOM", "\xEF\xBB\xBF" + kStory, {}, "utf-8", true);
  // iconv writes no byte-order mark for UTF-16LE and UTF-16BE, so it is put in front by hand. That
  // also allows the case without a mark, where the encoding has to be given as an option.
  story("UTF-16LE with BOM", "\xFF\xFE" + convert(kStory, "UTF-16LE"), {}, "utf-16le", true);
  story("UTF-16BE with BOM", "\xFE\xFF" + convert(kStory, "UTF-16BE"), {}, "utf-16be", true);
  story("UTF-16LE named, no BOM", convert(kStory, "UTF-16LE"), {"--encoding", "utf-16le"},
        "utf-16le", false);

  // Two headings and two pieces, so numbering starts at 0 with the first chapter and there is no
  // 前言. The mark's three bytes belong to piece 0, or the pieces would not give back the file.
  cases.push_back({"heading at byte 0 after a BOM: no preface",
                   "\xEF\xBB\xBF第一章 起\r\n正文\r\n第二章 终\r\n",
                   {},
                   false,
                   "encoding: utf-8 (byte-order mark), rule: standard",
                   "utf-8",
                   "standard",
                   {"第一章 起", "第二章 终"},
                   {"0第一章 起.txt", "1第二章 终.txt"}});
  // No headings, yet one piece of length 0 exists. split therefore has a file to write and verify
  // has one to check. With no bytes to judge by, the reported encoding is gb18030.
  cases.push_back({"empty file: one empty preface",
                   "",
                   {},
                   false,
                   "encoding: gb18030, rule: standard",
                   "gb18030",
                   "standard",
                   {},
                   {"0前言.txt"}});
  // In the file name the colon and the slash each become an underscore, because a slash would make
  // a folder; the title in headings and JSON keeps both. The text is pure ASCII, which is reported
  // as gb18030.
  cases.push_back({"a pattern of the user's, names made safe",
                   "Intro\nChapter 1 Begin\nbody\nChapter 2: End/Part\nbody\n",
                   {"--regex", "^Chapter [0-9]+.*$"},
                   false,
                   "encoding: gb18030, rule: regex",
                   "gb18030",
                   "regex",
                   {"Chapter 1 Begin", "Chapter 2: End/Part"},
                   {"0前言.txt", "1Chapter 1 Begin.txt", "2Chapter 2_ End_Part.txt"}});
  // The largest number is 10, so all numbers get two digits, from 00 to 10. Sorted as plain
  // strings, the names are then in the order of the pieces. The text stays in UTF-8 here and is
  // detected as such.
  std::string many = "前言\n";
  std::vector<std::string> titles, names = {"00前言.txt"};
  for (int i = 1; i <= 10; ++i) {
    const std::string heading = "第" + std::to_string(i) + "章 节";
    many += heading + "\n正文\n";
    titles.push_back(heading);
    names.push_back((i < 10 ? "0" : "") + std::to_string(i) + heading + ".txt");
  }
  cases.push_back({"--pad: numbers as wide as the largest",
                   many,
                   {},
                   true,
                   "encoding: utf-8, rule: standard",
                   "utf-8",
                   "standard",
                   titles,
                   names});
  return cases;
}

// Expects the command as the first element and puts the file last. For the padded case {"plan",
// "--json"} becomes plan --rule standard --json --pad FILE.
std::vector<std::string> withOptions(std::vector<std::string> args, const NovelCase& c,
                                     const std::string& file) {
  // The window's rule unless the case names its own: the cases hold its results.
  const bool ownRule =
      std::find(c.options.begin(), c.options.end(), "--regex") != c.options.end() ||
      std::find(c.options.begin(), c.options.end(), "--rule") != c.options.end();
  // Goes in right after the command. A case with --regex must not get it, since --rule and --regex
  // together are wrong usage.
  if (!ownRule) args.insert(args.begin() + 1, {"--rule", "standard"});
  args.insert(args.end(), c.options.begin(), c.options.end());
  // headings prints its numbers without padding and names no pieces, so the option is left out for
  // it.
  if (c.pad && args[0] != "headings") args.push_back("--pad");
  args.push_back(file);
  return args;
}

// Skips the first line, which names encoding and rule. Each further line has number, offset,
// length and name, separated by tabs. The name is read to the end of the line and not to a tab,
// and the numbers come out the same with or without leading zeros. A field that is no number makes
// std::stol or std::stoul throw, which fails the test.
std::vector<Piece> parsePlan(const std::vector<std::string>& planLines) {
  std::vector<Piece> pieces;
  for (std::size_t i = 1; i < planLines.size(); ++i) {
    std::istringstream fields(planLines[i]);
    Piece p;
    std::string number, offset, length;
    std::getline(fields, number, '\t');
    std::getline(fields, offset, '\t');
    std::getline(fields, length, '\t');
    std::getline(fields, p.name);
    p.number = std::stol(number);
    p.offset = std::stoul(offset);
    p.length = std::stoul(length);
    pieces.push_back(p);
  }
  return pieces;
}

// Links the commands into a chain: the titles are checked against the table, the places from JSON
// against the raw bytes and the plan, the written pieces against the plan's slices, and verify
// against what split wrote. A mistake in one command thus shows as a disagreement with another. A
// failed ASSERT ends the whole test, so the novels after it are not run.
TEST(CliCommands, EveryCommandAgreesOnEveryNovel) {
  for (const NovelCase& c : novelCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir / "novel.txt";
    WriteFile(file, c.bytes);

    // headings: the titles, numbered from 1.
    const RunResult headings = runCli(withOptions({"headings"}, c, file));
    ASSERT_EQ(headings.exitCode, 0) << headings.err;
    std::string expectedHeadings;
    for (std::size_t i = 0; i < c.titles.size(); ++i)
      expectedHeadings += std::to_string(i + 1) + "\t" + c.titles[i] + "\n";
    EXPECT_EQ(headings.out, expectedHeadings);

    // headings --json: the same titles, and where each heading stands in the file.
    const RunResult headingsJson = runCli(withOptions({"headings", "--json"}, c, file));
    ASSERT_EQ(headingsJson.exitCode, 0) << headingsJson.err;
    // Always an array, one element per file.
    const Json hjAll = Json::parse(headingsJson.out);
    // The shape is settled before hjAll[0] is read, as indexing an empty constant array is
    // undefined.
    ASSERT_TRUE(hjAll.is_array());
    ASSERT_EQ(hjAll.size(), 1u);
    const Json& hj = hjAll[0];
    EXPECT_EQ(hj["file"], file);
    EXPECT_EQ(hj["encoding"], c.encoding);
    EXPECT_EQ(hj["rule"], c.rule);
    ASSERT_EQ(hj["entries"].size(), c.titles.size());

    // headings --raw: the source's own bytes at those places.
    const RunResult raw = runCli(withOptions({"headings", "--raw"}, c, file));
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    // Splitting at the newline byte works for UTF-16 as well, because none of the story's titles
    // has a 0x0A byte in either byte order.
    const std::vector<std::string> rawLines = lines(raw.out);
    ASSERT_EQ(rawLines.size(), c.titles.size());

    // plan: a first line naming encoding and rule, then pieces that tile the file.
    const RunResult plan = runCli(withOptions({"plan"}, c, file));
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    const std::vector<std::string> planLines = lines(plan.out);
    ASSERT_FALSE(planLines.empty());
    EXPECT_EQ(planLines[0], c.planHead);
    const std::vector<Piece> pieces = parsePlan(planLines);
    ASSERT_EQ(pieces.size(), c.names.size());
    // The running sum shows that the pieces neither overlap nor leave a gap. For the novel that
    // starts with a heading after the mark, piece 0 has 3 + 15 + 8 = 26 bytes, piece 1 begins at
    // 26 and has 15, and the sum of 41 is the file's size.
    std::size_t next = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].number, static_cast<long>(i));
      EXPECT_EQ(pieces[i].name, c.names[i]);
      EXPECT_EQ(pieces[i].offset, next);
      next += pieces[i].length;
    }
    EXPECT_EQ(next, c.bytes.size());

    // Each heading opens its piece: the pieces after a preface, or from the first one.
    const std::size_t first = pieces.size() - c.titles.size();
    for (std::size_t i = 0; i < c.titles.size(); ++i) {
      const Json& entry = hj["entries"][i];
      EXPECT_EQ(entry["number"], i + 1);
      EXPECT_EQ(entry["title"], c.titles[i]);
      const std::size_t offset = entry["offset"];
      // Piece 0 starts at byte 0 even when a byte-order mark stands before its heading, so the two
      // offsets need not be equal there.
      if (i + first > 0) {
        EXPECT_EQ(offset, pieces[i + first].offset);
      }
      // The first tab ends the number, and what follows must be found in the file at the offset
      // that JSON gave. This ties the outputs of --raw and --json to each other and to the source.
      const std::string& bytes = rawLines[i].substr(rawLines[i].find('\t') + 1);
      EXPECT_EQ(c.bytes.compare(offset, bytes.size(), bytes), 0) << "heading " << i + 1;
    }

    // plan --json: the same pieces, parsed back.
    const RunResult planJson = runCli(withOptions({"plan", "--json"}, c, file));
    ASSERT_EQ(planJson.exitCode, 0) << planJson.err;
    const Json pjAll = Json::parse(planJson.out);
    ASSERT_EQ(pjAll.size(), 1u);
    const Json& pj = pjAll[0];
    EXPECT_EQ(pj["file"], file);
    EXPECT_EQ(pj["encoding"], c.encoding);
    EXPECT_EQ(pj["rule"], c.rule);
    ASSERT_EQ(pj["entries"].size(), pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Json& e = pj["entries"][i];
      EXPECT_EQ(e["number"], pieces[i].number);
      EXPECT_EQ(e["offset"], pieces[i].offset);
      EXPECT_EQ(e["length"], pieces[i].length);
      EXPECT_EQ(e["file_name"], pieces[i].name);
      // A piece before the first heading has the title 前言; the others take theirs from the heading
      // they open with.
      EXPECT_EQ(e["title"], i < first ? std::string("前言") : c.titles[i - first]);
    }

    // split: those pieces, each exactly its slice, printed in order.
    const fs::path out = dir.path() / "out";
    const RunResult split = runCli(withOptions({"split", "-o", out.string()}, c, file));
    ASSERT_EQ(split.exitCode, 0) << split.err;
    std::vector<std::string> paths;
    for (const std::string& n : c.names) paths.push_back((out / n).string());
    EXPECT_EQ(lines(split.out), paths);
    // Together with the reads below, which need each planned name, an equal count shows that split
    // wrote nothing else.
    EXPECT_EQ(filesIn(out).size(), pieces.size());
    for (const Piece& p : pieces)
      EXPECT_EQ(ReadFile((out / p.name).string()), c.bytes.substr(p.offset, p.length)) << p.name;

    // verify: they give the file back.
    const RunResult verify = runCli(withOptions({"verify", "-o", out.string()}, c, file));
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    // The verdict names the source and not the folder of pieces. The byte count is the source's
    // full size, a byte-order mark included.
    EXPECT_EQ(verify.out, "ok\t" + file + "\t" + std::to_string(pieces.size()) + " pieces, " +
                              std::to_string(c.bytes.size()) + " bytes\n");
    // An empty file says so, and verifies.
    EXPECT_EQ(verify.err, c.bytes.empty() ? "quorlatxt-cli: " + file + ": empty file\n" : "");

    // split --verify into a second folder: names, then the verdict.
    const fs::path again = dir.path() / "again";
    // Uses -C this time, so the pieces land in a folder named after novel.txt, one level below the
    // one given.
    const RunResult both =
        runCli(withOptions({"split", "--verify", "-C", again.string()}, c, file));
    EXPECT_EQ(both.exitCode, 0) << both.err;
    std::vector<std::string> expected;
    for (const std::string& n : c.names) expected.push_back((again / "novel" / n).string());
    // The verdict has no folder in it, so the line from the separate verify run must come back
    // word for word as the last line. at(0) throws if that run printed nothing.
    expected.push_back(lines(verify.out).at(0));
    EXPECT_EQ(lines(both.out), expected);
  }
}

// JSON text has to be UTF-8 with control characters and quotes escaped, and the parser throws on
// output that breaks this. Parsing and then comparing shows both that the output is valid and that
// the escapes give back the original characters.
TEST(CliJson, StaysValidForAnyTitleAndFileName) {
  TempDir dir;
  // A title with a control character, a quote, a backslash and an undecodable byte (0xFF),
  // in a file whose name is not UTF-8 either.
  const std::string name = dir / "bad\xFFname.txt";
  WriteFile(name, toGbk("前言\r\n第一章 \"引\"\\号\x01") + "\xFF" + toGbk("尾\r\n正文"));
  for (const std::string command : {"headings", "plan"}) {
    SCOPED_TRACE(command);
    const RunResult r = runCli({command, "--json", name});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Declared outside the assertion, as the parsed value is needed after it. On failure the raw
    // output is printed, which shows the offending spot.
    Json all;
    ASSERT_NO_THROW(all = Json::parse(r.out)) << r.out;
    const Json& j = all.at(0);
    // headings has the chapter as its one entry and plan has it after the preface, so the last
    // entry is the right one for both. Each 0xFF byte, in the title as in the file's name, comes
    // out as one U+FFFD.
    const Json& last = j["entries"].back();
    EXPECT_EQ(last["title"], "第一章 \"引\"\\号\x01\uFFFD尾");
    EXPECT_EQ(j["file"], dir / "bad\uFFFDname.txt");
  }
}

}  // namespace
