// Which file a command reads, and that a failing standard output never costs a piece:
// the source is opened exactly as the system resolves its name from the folder the user
// typed it in (through symbolic links, and not at all once that folder is gone), and the
// list of names is only a report of the split.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;

TEST(CliSource, NameThroughASymlinkedFolderIsResolvedByTheSystem) {
  TempDir dir;
  fs::create_directories(dir.path() / "real" / "sub");
  fs::create_directory(dir.path() / "out");
  WriteFile(dir / "real/f.txt",
            "\xB5\xDA"
            "1\xD5\xC2 REAL-PARENT\n");
  WriteFile(dir / "f.txt",
            "\xB5\xDA"
            "1\xD5\xC2 CWD-FILE\n");
  fs::create_directory_symlink("real/sub", dir.path() / "link");

  // link/.. is real/, not the folder the command runs in.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"split", "-o", "out", "link/../f.txt"},
        std::vector<std::string>{"split", "--verify", "-o", "out", "link/../f.txt"}}) {
    SCOPED_TRACE(args[1]);
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    const RunResult r = runCli(args, inFolder(dir.path()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesIn(dir.path() / "out"), std::vector<std::string>{"0第1章 REAL-PARENT.txt"});
  }
  const RunResult h = runCli({"headings", "link/../f.txt"}, inFolder(dir.path()));
  EXPECT_EQ(h.out, "1\t第1章 REAL-PARENT\n");
}

TEST(CliSource, RemovedCurrentFolderOpensNothingAndWritesNothing) {
  TempDir dir;
  fs::create_directory(dir.path() / "out");
  WriteFile(dir / "novel.txt",
            "\xB5\xDA"
            "1\xD5\xC2 A\n");
  // Spelled from the removed folder, this name reaches no file; folded as text against "/"
  // it would reach the novel above.
  const std::string viaRoot = "gone/../" + dir.path().relative_path().string() + "/novel.txt";
  const std::string out = (dir.path() / "out").string();
  for (const std::string& name : {std::string("novel.txt"), viaRoot}) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"split", "-C", out}, std::vector<std::string>{"split"},
          std::vector<std::string>{"verify", "-C", out}, std::vector<std::string>{"plan"}}) {
      SCOPED_TRACE(command[0] + " " + name);
      fs::create_directory(dir.path() / "cwd");
      RunOptions removed = inFolder(dir.path() / "cwd");
      removed.removeCwd = true;
      std::vector<std::string> args = command;
      args.push_back(name);
      const RunResult r = runCli(args, removed);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quorlatxt-cli: " + name + ": No such file or directory\n");
      EXPECT_EQ(filesIn(dir.path() / "out"), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"novel.txt", "out"}));
}

// 2,000 chapters: far more names than any output buffer holds.
std::string manyChapters() {
  std::string text = "intro\n";
  for (int i = 1; i <= 2000; ++i) text += "\xB5\xDA" + std::to_string(i) + "\xD5\xC2 t\nbody\n";
  return text;
}

TEST(CliSource, FailingStdoutNeverCutsASplitShort) {
  TempDir dir;
  WriteFile(dir / "many.txt", manyChapters());
  RunOptions closedPipe = inFolder(dir.path());
  closedPipe.stdoutClosedPipe = true;
  RunOptions full = inFolder(dir.path());
  full.stdoutPath = "/dev/full";
  struct Case {
    const char* name;
    RunOptions options;
    std::vector<std::string> extra;
    int exitCode;
    std::string err;
  } cases[] = {
      // A reader that went away is no failure of the split: every piece is written.
      {"a pipe nobody reads", closedPipe, {}, 0, ""},
      {"with --verify", closedPipe, {"--verify"}, 0, ""},
      {"a full device", full, {}, 1, "quorlatxt-cli: standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.options.stdoutPath == "/dev/full" && !fs::exists("/dev/full")) continue;
    fs::remove_all(dir.path() / "out");
    std::vector<std::string> args = {"split", "-o", "out", "many.txt"};
    args.insert(args.begin() + 1, c.extra.begin(), c.extra.end());
    const RunResult r = runCli(args, c.options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    const std::vector<std::string> pieces = filesIn(dir.path() / "out");
    EXPECT_EQ(pieces.size(), 2001u);
    EXPECT_TRUE(joinPieces(dir.path() / "out", pieces) == manyChapters());
  }
}

// `headings big.txt | head -1`: the reader has what it wanted; the listing stops quietly
// with status 0, as coreutils and ripgrep do, and no progress line is left on the terminal
// that the reader shares.
TEST(CliSource, AClosedPipeEndsAListingQuietly) {
  TempDir dir;
  WriteFile(dir / "many.txt", manyChapters());
  WriteFile(dir / "more.txt", manyChapters());
  RunOptions closedPipe = inFolder(dir.path());
  closedPipe.stdoutClosedPipe = true;
  RunOptions onTerminal = closedPipe;
  onTerminal.stderrTerminal = true;
  for (const std::string command : {"headings", "plan"}) {
    for (const RunOptions& options : {closedPipe, onTerminal}) {
      SCOPED_TRACE(command + (options.stderrTerminal ? " with stderr a terminal" : ""));
      const RunResult r = runCli({command, "many.txt", "more.txt"}, options);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.err, "");
    }
  }
}

// Ctrl-C in the middle of a split: the piece in hand is finished, every piece written is
// whole and named on standard output (a file here, so nothing reaches it by a terminal's
// line buffering), and the process then ends by the signal as a shell expects.
TEST(CliSource, AnInterruptedSplitLeavesWholePiecesEachNamed) {
  TempDir dir;
  std::string text = "intro\n";
  const std::string body(1500, 'x');
  for (int i = 1; i <= 20000; ++i)
    text += "\xB5\xDA" + std::to_string(i) + "\xD5\xC2 t\n" + body + "\n";
  WriteFile(dir / "big.txt", text);
  RunOptions options = inFolder(dir.path());
  options.stdoutPath = dir / "names.txt";
  const fs::path early = dir.path() / "out" /
                         "200\xE7\xAC\xAC"
                         "200\xE7\xAB\xA0 t.txt";
  options.interruptWhen = [&] { return fs::exists(early); };
  const RunResult r = runCli({"split", "-o", "out", "big.txt"}, options);
  EXPECT_EQ(r.signal, SIGINT);
  const std::vector<std::string> printed = lines(ReadFile(dir / "names.txt"));
  ASSERT_LT(printed.size(), 20001u) << "the split ended before the interrupt";
  std::vector<std::string> names;
  for (const std::string& p : printed) names.push_back(p.substr(std::string("out/").size()));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(filesIn(dir.path() / "out"), sorted);
  const std::string joined = joinPieces(dir.path() / "out", names);
  EXPECT_TRUE(joined == text.substr(0, joined.size())) << "a piece is not whole";
}

}  // namespace
