// quorlatxt-cli run as a process: what it prints, where, and with which exit status.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A fresh folder under the test temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::path(::testing::TempDir()) / "quorla-cli-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The fixtures are written as UTF-8 here and stored as GBK, the way novels come.
std::string toGbk(const std::string& utf8) {
  iconv_t cd = ::iconv_open("CP936", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP936 in iconv");
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) throw std::runtime_error("not convertible to GBK");
  out.resize(out.size() - outLeft);
  return out;
}

struct RunResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  int signal = 0;     // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                       // empty: the test's own folder
  rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE of the child
  std::string stdoutPath;                // empty: captured
};

RunOptions inFolder(const fs::path& folder) {
  RunOptions o;
  o.cwd = folder.string();
  return o;
}

RunOptions withFileSizeLimit(rlim_t bytes) {
  RunOptions o;
  o.fileSizeLimit = bytes;
  return o;
}

RunOptions withStdoutTo(const std::string& path) {
  RunOptions o;
  o.stdoutPath = path;
  return o;
}

// Runs the built quorlatxt-cli with `args`; stdout and stderr go to files in a folder of
// their own so that they never show up among the pieces of a split.
RunResult runCli(const std::vector<std::string>& args, const RunOptions& options = {}) {
  TempDir capture;
  const std::string outPath = options.stdoutPath.empty() ? capture / "out" : options.stdoutPath;
  const std::string errPath = capture / "err";

  std::vector<std::string> argvStore{QUORLA_CLI_PATH};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      rlimit lim{options.fileSizeLimit, options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
    }
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult r;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  if (options.stdoutPath.empty()) r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Joins the pieces of a split in number order (the number is the name's leading digits).
std::string joinPieces(const fs::path& folder, std::vector<std::string> names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
  std::string joined;
  for (const auto& n : names) joined += readFile((folder / n).string());
  return joined;
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A small novel: preface, headings in the usual forms and the near misses around them.
const std::string kNovel =
    toGbk("书名\r\n序：一段前言。\r\n") +                         //
    toGbk("第一章 开端\r\n他第一次出门。\r\n") +                  // near miss in the body
    toGbk("　　第二章 标题  \r\n正文，第二章节不是标题。\r\n") +  // indented, trailing spaces
    toGbk("第三章　全角空格不算\r\n") +                           // full-width space: no heading
    toGbk("第三章 坏") + "\xFF" + toGbk("字\r\n结尾") +           // 0xFF is no GBK character
    "\n" + toGbk("第4章 末尾无换行");

const std::string kNovelHeadingsUtf8 =
    "1\t第一章 开端\n"
    "2\t第二章 标题  \n"
    "3\t第三章 坏\xEF\xBF\xBD字\n"
    "4\t第4章 末尾无换行\n";

const std::string kNovelHeadingsRaw =
    "1\t" + toGbk("第一章 开端") + "\n2\t" + toGbk("第二章 标题  ") + "\n3\t" + toGbk("第三章 坏") +
    "\xFF" + toGbk("字") + "\n4\t" + toGbk("第4章 末尾无换行") + "\n";

TEST(CliHeadings, PrintsNumberedHeadingsConvertedOrRaw) {
  TempDir dir;
  writeFile(dir / "novel.txt", kNovel);
  writeFile(dir / "plain.txt", toGbk("没有标题的文字，第一次。\r\n第二章　也不是\r\n"));
  writeFile(dir / "empty.txt", "");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"utf8", {"headings", dir / "novel.txt"}, kNovelHeadingsUtf8},
      {"raw", {"headings", "--raw", dir / "novel.txt"}, kNovelHeadingsRaw},
      {"raw after file", {"headings", dir / "novel.txt", "--raw"}, kNovelHeadingsRaw},
      {"no heading", {"headings", dir / "plain.txt"}, ""},
      {"empty file", {"headings", dir / "empty.txt"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliHeadings, NumbersRunPastManyHeadingsInFileOrder) {
  TempDir dir;
  std::string novel;
  std::string expected;
  for (int i = 1; i <= 1200; ++i) {
    novel += toGbk("第" + std::to_string(i) + "章 同名\r\n正文\r\n");
    expected += std::to_string(i) + "\t第" + std::to_string(i) + "章 同名\n";
  }
  writeFile(dir / "long.txt", novel);
  const RunResult r = runCli({"headings", dir / "long.txt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, expected);
}

TEST(CliFailures, MissingFileGivesOpenMessageWithFullPath) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"headings", "missing.txt"},
        std::vector<std::string>{"headings", "--raw", "./sub/../missing.txt"},
        std::vector<std::string>{"split", "missing.txt"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const RunResult r = runCli(args, inFolder(dir.path()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Cannot open file \"" + (dir / "missing.txt") + "\". No such file or directory\n");
  }
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{});
}

TEST(CliFailures, FullStdoutIsAWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  writeFile(dir / "novel.txt", kNovel);
  const RunResult r = runCli({"headings", dir / "novel.txt"}, withStdoutTo("/dev/full"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Stream write error\n");
}

TEST(CliUsage, HelpAndWrongUsage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string errStart;  // what stderr begins with; empty means stderr must be empty
  };
  const Case cases[] = {
      {"--help", {"--help"}, 0, ""},
      {"-h", {"-h"}, 0, ""},
      {"help of a command", {"split", "-C", "x", "--help"}, 0, ""},
      {"no arguments", {}, 2, "quorlatxt-cli: missing command\n"},
      {"unknown command", {"cut", "f.txt"}, 2, "quorlatxt-cli: unknown command 'cut'\n"},
      {"headings without file", {"headings"}, 2, "quorlatxt-cli: headings needs a FILE\n"},
      {"two files", {"headings", "a", "b"}, 2, "quorlatxt-cli: headings takes one FILE\n"},
      {"unknown option",
       {"headings", "--bogus", "f"},
       2,
       "quorlatxt-cli: unknown option '--bogus' for headings\n"},
      {"--raw is not a split option",
       {"split", "--raw", "f"},
       2,
       "quorlatxt-cli: unknown option '--raw' for split\n"},
      {"-C is not a headings option",
       {"headings", "-C", "d", "f"},
       2,
       "quorlatxt-cli: unknown option '-C' for headings\n"},
      {"-C without folder", {"split", "f", "-C"}, 2, "quorlatxt-cli: option -C needs a folder\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.exitCode == 0) {
      EXPECT_THAT(r.out, StartsWith("Usage: quorlatxt-cli headings [--raw] FILE\n"));
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith(c.errStart));
      EXPECT_THAT(r.err, HasSubstr("Usage: quorlatxt-cli headings [--raw] FILE\n"));
    }
  }
}

TEST(CliUsage, DoubleDashLetsAFileStartWithADash) {
  TempDir dir;
  writeFile(dir / "-novel.txt", kNovel);
  const RunResult r = runCli({"headings", "--", "-novel.txt"}, inFolder(dir.path()));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kNovelHeadingsUtf8);
}

TEST(CliSplit, WritesPiecesIntoFolderAndPrintsTheirNames) {
  TempDir work;
  TempDir out;
  fs::create_directory(work.path() / "src");
  writeFile(work / "src/novel.txt", kNovel);

  // FILE is relative to where the command runs, not to DIR.
  const RunResult r =
      runCli({"split", "-C", out.path().string(), "src/novel.txt"}, inFolder(work.path()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> printed = lines(r.out);
  EXPECT_EQ(printed,
            (std::vector<std::string>{"0前言.txt", "1第一章 开端.txt", "2第二章 标题  .txt",
                                      "3第三章 坏\uFFFD字.txt", "4第4章 末尾无换行.txt"}));
  std::vector<std::string> sortedPrinted = printed;
  std::sort(sortedPrinted.begin(), sortedPrinted.end());
  EXPECT_EQ(filesIn(out.path()), sortedPrinted);
  EXPECT_EQ(joinPieces(out.path(), printed), kNovel);
  EXPECT_EQ(readFile((out.path() / "1第一章 开端.txt").string()),
            toGbk("第一章 开端\r\n他第一次出门。\r\n　　"));
  EXPECT_EQ(filesIn(work.path()), std::vector<std::string>{"src"});
}

TEST(CliSplit, WithoutFolderWritesIntoCurrentFolder) {
  TempDir dir;
  writeFile(dir / "novel.txt", kNovel);
  const RunResult r = runCli({"split", "novel.txt"}, inFolder(dir.path()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> printed = lines(r.out);
  ASSERT_EQ(printed.size(), 5u);
  EXPECT_EQ(joinPieces(dir.path(), printed), kNovel);
  EXPECT_EQ(filesIn(dir.path()).size(), 6u);  // the pieces and the source
}

TEST(CliSplit, FileSizeLimitStopsWithWriteErrorAfterEarlierPieces) {
  TempDir dir;
  TempDir out;
  const std::string big(4096, 'x');
  const std::string novel = toGbk("前言\r\n第一章 小\r\n短\r\n") + toGbk("第二章 大\r\n") + big +
                            toGbk("\r\n第三章 后\r\n尾");
  writeFile(dir / "novel.txt", novel);

  const RunResult r =
      runCli({"split", "-C", out.path().string(), dir / "novel.txt"}, withFileSizeLimit(1024));
  // Without SIGXFSZ ignored the signal would end the process instead.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Stream write error\n");
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"0前言.txt", "1第一章 小.txt"}));
  EXPECT_EQ(readFile(out / "0前言.txt"), toGbk("前言\r\n"));
  EXPECT_EQ(readFile(out / "1第一章 小.txt"), toGbk("第一章 小\r\n短\r\n"));
  // The failed piece keeps what could be written; nothing after it is created.
  EXPECT_EQ(readFile(out / "2第二章 大.txt").size(), 1024u);
  EXPECT_FALSE(fs::exists(out / "3第三章 后.txt"));
  EXPECT_EQ(readFile(dir / "novel.txt"), novel);
}

TEST(CliSplit, FailuresExitOneWithTheMessage) {
  TempDir dir;
  writeFile(dir / "novel.txt", kNovel);
  fs::create_directory(dir.path() / "out");
  // A folder where the first piece should go: the piece cannot be created.
  fs::create_directory(dir.path() / "out" / "0前言.txt");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"piece name taken by a folder",
       {"split", "-C", "out", "novel.txt"},
       "Cannot create file \"" + (dir / "out/0前言.txt") + "\". Is a directory\n"},
      {"missing output folder",
       {"split", "-C", "nowhere", "novel.txt"},
       "Cannot change to folder \"" + (dir / "nowhere") + "\". No such file or directory\n"},
      {"empty file name", {"split", ""}, "Cannot open file \"\". No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runCli(c.args, inFolder(dir.path()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"novel.txt", "out"}));
  EXPECT_EQ(readFile(dir / "novel.txt"), kNovel);
}

TEST(CliSplit, BundledSampleSplitsIntoItsDescribedPieces) {
  // The sample ships in the source tree, two folders above this file.
  const fs::path sample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "samples" /
                          "sample-novel.gbk.txt";
  ASSERT_TRUE(fs::exists(sample));
  TempDir out;
  const RunResult r = runCli({"split", "-C", out.path().string(), sample.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> printed = lines(r.out);
  ASSERT_EQ(printed.size(), 8u);
  EXPECT_EQ(printed.front(), "0前言.txt");
  EXPECT_EQ(printed.back(), "7第七章 最后一班邮路.txt");
  EXPECT_EQ(joinPieces(out.path(), printed), readFile(sample.string()));

  const RunResult h = runCli({"headings", sample.string()});
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_EQ(lines(h.out).size(), 7u);
  EXPECT_THAT(h.out, HasSubstr("3\t第三章 裁缝铺的陈婆婆\n"));
  EXPECT_THAT(h.out, ::testing::Not(HasSubstr("第八章")));
}

}  // namespace
