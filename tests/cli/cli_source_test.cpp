// Which file a command reads, and that a failing standard output never costs a piece:
// the source is opened exactly as the system resolves its name from the folder the user
// typed it in (through symbolic links, and not at all once that folder is gone), and the
// list of names is only a report of the split.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;
using ::testing::StartsWith;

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
       {std::vector<std::string>{"split", "-C", "out", "link/../f.txt"},
        std::vector<std::string>{"split", "--verify", "-C", "out", "link/../f.txt"}}) {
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
      EXPECT_EQ(r.err, "Cannot open file \"" + name + "\". No such file or directory\n");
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
  } cases[] = {
      {"a pipe nobody reads", closedPipe, {}},
      {"a full device", full, {}},
      {"with --verify", closedPipe, {"--verify"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.options.stdoutPath == "/dev/full" && !fs::exists("/dev/full")) continue;
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    std::vector<std::string> args = {"split", "-C", "out", "many.txt"};
    args.insert(args.begin() + 1, c.extra.begin(), c.extra.end());
    const RunResult r = runCli(args, c.options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Stream write error\n");
    const std::vector<std::string> pieces = filesIn(dir.path() / "out");
    EXPECT_EQ(pieces.size(), 2001u);
    EXPECT_TRUE(joinPieces(dir.path() / "out", pieces) == manyChapters());
  }
}

TEST(CliSource, FailingStdoutFailsAListingCommandWithTheWriteMessage) {
  TempDir dir;
  WriteFile(dir / "many.txt", manyChapters());
  WriteFile(dir / "more.txt", manyChapters());
  RunOptions closedPipe = inFolder(dir.path());
  closedPipe.stdoutClosedPipe = true;
  for (const std::string command : {"headings", "plan"}) {
    SCOPED_TRACE(command);
    const RunResult r = runCli({command, "many.txt", "more.txt"}, closedPipe);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, StartsWith("Stream write error\n"));
  }
}

}  // namespace
