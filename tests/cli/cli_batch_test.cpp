// quorlatxt-cli over several files: one folder per novel, output in file order and never
// torn, a failing file that stops nothing else, the summary, and the progress line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// A novel of `chapters` chapters whose titles carry `tag`, so that a line shows its file.
std::string novel(const std::string& tag, int chapters) {
  std::string text = toGbk("前言 " + tag + "\r\n");
  for (int i = 1; i <= chapters; ++i) {
    text += toGbk("第" + std::to_string(i) + "章 " + tag + " 的第" + std::to_string(i) +
                  "个标题\r\n正文正文\r\n");
  }
  return text;
}

// Three good novels and, second, a name that cannot be opened as a file.
struct Library {
  TempDir dir;
  std::vector<std::string> files;
  Library() {
    fs::create_directory(dir.path() / "novels");
    fs::create_directory(dir.path() / "novels" / "broken.txt");  // a folder: no file to open
    WriteFile(dir / "novels/alpha.txt", novel("alpha", 3));
    WriteFile(dir / "novels/gamma.txt", novel("gamma", 2));
    WriteFile(dir / "novels/delta.gbk.txt", novel("delta", 4));
    files = {"novels/alpha.txt", "novels/broken.txt", "novels/gamma.txt", "novels/delta.gbk.txt"};
  }
  std::vector<std::string> args(std::vector<std::string> head) const {
    head.insert(head.end(), files.begin(), files.end());
    return head;
  }
};

// The name as typed and the system's reason.
std::string brokenMessage(const Library&) {
  return "quorlatxt-cli: novels/broken.txt: Is a directory\n";
}

TEST(CliBatch, OneUnreadableFileAmongGoodOnesStopsNothingElse) {
  Library lib;
  const RunOptions here = inFolder(lib.dir.path());
  // What each good file gives on its own is what it gives within the batch.
  std::map<std::string, RunResult> alone;
  for (const std::string f : {"novels/alpha.txt", "novels/gamma.txt", "novels/delta.gbk.txt"}) {
    alone[f] = runCli({"headings", f}, here);
    ASSERT_EQ(alone[f].exitCode, 0);
  }

  const RunResult headings = runCli(lib.args({"headings"}), here);
  EXPECT_EQ(headings.exitCode, 1);
  EXPECT_EQ(headings.out, "==> novels/alpha.txt <==\n" + alone["novels/alpha.txt"].out +
                              "==> novels/gamma.txt <==\n" + alone["novels/gamma.txt"].out +
                              "==> novels/delta.gbk.txt <==\n" + alone["novels/delta.gbk.txt"].out);
  EXPECT_EQ(headings.err, brokenMessage(lib) + "quorlatxt-cli: 3 files done, 1 failed\n");

  const RunResult plan = runCli(lib.args({"plan"}), here);
  EXPECT_EQ(plan.exitCode, 1);
  EXPECT_THAT(plan.out, HasSubstr("==> novels/gamma.txt <==\nencoding: "));
  EXPECT_THAT(plan.out, Not(HasSubstr("broken")));
  EXPECT_EQ(plan.err, brokenMessage(lib) + "quorlatxt-cli: 3 files done, 1 failed\n");

  // split: each novel into its own folder under DIR, named without the extension.
  fs::create_directory(lib.dir.path() / "out");
  const RunResult split = runCli(lib.args({"split", "-C", "out"}), here);
  EXPECT_EQ(split.exitCode, 1);
  EXPECT_EQ(split.err,
            brokenMessage(lib) + "quorlatxt-cli: 3 files done, 1 failed, 12 pieces written\n");
  EXPECT_EQ(filesIn(lib.dir.path() / "out"),
            (std::vector<std::string>{"alpha", "delta.gbk", "gamma"}));
  const std::vector<std::string> printed = lines(split.out);
  ASSERT_EQ(printed.size(), 12u);
  EXPECT_EQ(printed.front(), "out/alpha/0前言.txt");
  EXPECT_EQ(printed.back(), "out/delta.gbk/4第4章 delta 的第4个标题.txt");
  for (const auto& [folder, source] : std::map<std::string, std::string>{
           {"alpha", "alpha.txt"}, {"gamma", "gamma.txt"}, {"delta.gbk", "delta.gbk.txt"}}) {
    const fs::path pieces = lib.dir.path() / "out" / folder;
    EXPECT_EQ(joinPieces(pieces, filesIn(pieces)), ReadFile(lib.dir / ("novels/" + source)))
        << folder;
  }

  // verify finds them all, and fails only the broken one.
  const RunResult verify = runCli(lib.args({"verify", "-C", "out"}), here);
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_EQ(
      lines(verify.out),
      (std::vector<std::string>{
          "ok\tnovels/alpha.txt\t4 pieces, " + std::to_string(novel("alpha", 3).size()) + " bytes",
          "ok\tnovels/gamma.txt\t3 pieces, " + std::to_string(novel("gamma", 2).size()) + " bytes",
          "ok\tnovels/delta.gbk.txt\t5 pieces, " + std::to_string(novel("delta", 4).size()) +
              " bytes"}));
  EXPECT_EQ(verify.err, brokenMessage(lib) + "quorlatxt-cli: 3 files done, 1 failed\n");

  // All good: exit 0 and no summary; without -C each novel's folder stands beside it.
  const RunResult good = runCli({"split", "novels/alpha.txt", "novels/gamma.txt"}, here);
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(lines(good.out).size(), 7u);
  EXPECT_EQ(lines(good.out).front(), "novels/alpha/0前言.txt");
  EXPECT_EQ(filesIn(lib.dir.path() / "novels"),
            (std::vector<std::string>{"alpha", "alpha.txt", "broken.txt", "delta.gbk.txt", "gamma",
                                      "gamma.txt"}));
}

TEST(CliBatch, JsonGivesOneArrayWithAnElementPerFile) {
  Library lib;
  for (const std::string command : {"headings", "plan"}) {
    SCOPED_TRACE(command);
    const RunResult r = runCli(lib.args({command, "--json"}), inFolder(lib.dir.path()));
    EXPECT_EQ(r.exitCode, 1);
    Json all;
    ASSERT_NO_THROW(all = Json::parse(r.out)) << r.out;
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), lib.files.size());
    for (std::size_t i = 0; i < lib.files.size(); ++i) {
      EXPECT_EQ(all[i]["file"], lib.files[i]);
      // Alone, a file gives exactly the document it has in the array.
      const RunResult alone = runCli({command, "--json", lib.files[i]}, inFolder(lib.dir.path()));
      // Alone or among others, the same shape: an array of one element per file.
      EXPECT_EQ(Json::parse(alone.out), Json::array({all[i]}));
      if (i == 1) {
        EXPECT_EQ(alone.exitCode, 1);
        EXPECT_EQ(all[i], (Json{{"file", "novels/broken.txt"}, {"error", "Is a directory"}}));
      }
    }
  }
}

TEST(CliBatch, ParallelOutputIsWholeLinesInFileOrder) {
  TempDir dir;
  std::vector<std::string> files;
  std::string expected;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "n" + std::to_string(i) + ".txt";
    // Sizes vary so that the jobs finish out of order.
    WriteFile(dir / name, novel("file" + std::to_string(i), 50 + (i * 37) % 400));
    files.push_back(name);
    const RunResult alone = runCli({"headings", name}, inFolder(dir.path()));
    expected += "==> " + name + " <==\n" + alone.out;
  }
  std::vector<std::string> args = {"headings", "-j", "4"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult r = runCli(args, inFolder(dir.path()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == expected) << "parallel output differs from the files' own, in order";

  // A split's names: whole lines, each file's in its turn, each under its novel's folder.
  fs::create_directory(dir.path() / "out");
  std::string expectedNames;
  for (const std::string& name : files) {
    const std::vector<std::string> plan = lines(runCli({"plan", name}, inFolder(dir.path())).out);
    for (std::size_t k = 1; k < plan.size(); ++k) {
      expectedNames += "out/" + name.substr(0, name.size() - 4) + "/" +
                       plan[k].substr(plan[k].rfind('\t') + 1) + "\n";
    }
  }
  args = {"split", "-C", "out", "--jobs=3"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult s = runCli(args, inFolder(dir.path()));
  ASSERT_EQ(s.exitCode, 0) << s.err;
  EXPECT_TRUE(s.out == expectedNames) << "parallel split names differ from the plans, in order";
  for (const std::string& name : files) {
    const fs::path folder = dir.path() / "out" / name.substr(0, name.size() - 4);
    EXPECT_EQ(joinPieces(folder, filesIn(folder)), ReadFile(dir / name)) << name;
  }
}

// More jobs than the descriptor limit leaves room for: the run takes fewer at a time
// rather than failing files with "Too many open files".
TEST(CliBatch, JobsAreCappedByTheDescriptorLimit) {
  TempDir dir;
  std::vector<std::string> args = {"split", "-j", "64", "-C", "out"};
  for (int i = 0; i < 64; ++i) {
    const std::string name = "n" + std::to_string(i) + ".txt";
    WriteFile(dir / name, novel("file" + std::to_string(i), 300));
    args.push_back(name);
  }
  RunOptions limited = inFolder(dir.path());
  limited.descriptorLimit = 40;
  const RunResult r = runCli(args, limited);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < 64; ++i) {
    const fs::path folder = dir.path() / "out" / ("n" + std::to_string(i));
    EXPECT_EQ(joinPieces(folder, filesIn(folder)),
              ReadFile(dir / ("n" + std::to_string(i) + ".txt")))
        << folder;
  }
}

TEST(CliProgress, OnlyOnATerminalAndNotWhenQuiet) {
  Library lib;
  std::vector<std::string> good = {"headings", "novels/alpha.txt", "novels/gamma.txt"};

  // stderr a file: no progress, nothing at all on a clean run.
  const RunResult toFile = runCli(good, inFolder(lib.dir.path()));
  EXPECT_EQ(toFile.exitCode, 0);
  EXPECT_EQ(toFile.err, "");

  RunOptions terminal = inFolder(lib.dir.path());
  terminal.stderrTerminal = true;
  const RunResult shown = runCli(good, terminal);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_THAT(shown.err, HasSubstr("\rquorlatxt-cli: "));
  EXPECT_THAT(shown.err, HasSubstr("/2 files, "));
  EXPECT_THAT(shown.err, HasSubstr("\r\033[K"));  // cleared at the end
  EXPECT_EQ(shown.out, toFile.out);

  good.insert(good.begin() + 1, "--quiet");
  const RunResult quiet = runCli(good, terminal);
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");

  // Output on the same terminal: every name on a line of its own, never behind the
  // progress line, and nothing of the progress left once done.
  RunOptions both = terminal;
  both.stdoutTerminal = true;
  fs::create_directory(lib.dir.path() / "out");
  const RunResult split =
      runCli({"split", "-C", "out", "novels/alpha.txt", "novels/gamma.txt"}, both);
  EXPECT_EQ(split.exitCode, 0);
  EXPECT_THAT(split.err, HasSubstr("/2 files, "));
  std::vector<std::string> expected;
  for (const std::string n : {"alpha", "gamma"}) {
    const RunOptions here = inFolder(lib.dir.path());
    for (const std::string& piece : lines(runCli({"plan", "novels/" + n + ".txt"}, here).out)) {
      if (piece.find('\t') != std::string::npos)
        expected.push_back("out/" + n + "/" + piece.substr(piece.rfind('\t') + 1));
    }
  }
  ASSERT_EQ(expected.size(), 7u);
  EXPECT_EQ(terminalLines(split.err), expected);

  // One small file is no large work: no progress even on a terminal.
  const RunResult small = runCli({"headings", "novels/alpha.txt"}, terminal);
  EXPECT_EQ(small.err, "");
}

}  // namespace
