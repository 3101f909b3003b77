// The shell launcher, against a stand-in `xdg-open` put first on PATH: a small script in a
// temporary folder that writes its argument count and its arguments (each ending in NUL) to a
// record file. The launcher never waits, so the tests wait (bounded) for the record to appear.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/UCommon.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary folder first on PATH for the test's lifetime, holding the stand-in opener when a
// script is given. The script finds its record and release files beside itself.
class StubOpener {
 public:
  explicit StubOpener(const std::optional<std::string>& script) {
    std::string pattern = (fs::temp_directory_path() / "quorla-opener-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    if (script) {
      const fs::path file = dir_ / "xdg-open";
      std::ofstream(file, std::ios::binary) << *script;
      chmod(file.c_str(), 0755);
    }
    if (const char* old = std::getenv("PATH")) oldPath_ = old;
    const std::string path = dir_.string() + (oldPath_ ? ":" + *oldPath_ : std::string());
    setenv("PATH", path.c_str(), 1);
  }
  ~StubOpener() {
    if (oldPath_) {
      setenv("PATH", oldPath_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  StubOpener(const StubOpener&) = delete;
  StubOpener& operator=(const StubOpener&) = delete;

  fs::path dir() const { return dir_; }
  fs::path record() const { return dir_ / "record"; }
  fs::path release() const { return dir_ / "release"; }

  // The record once the stub has finished it; nullopt if it never comes (bounded wait).
  std::optional<std::string> WaitForRecord() const {
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(dir_ / "record.done")) return ReadFile(record());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  fs::path dir_;
  std::optional<std::string> oldPath_;
};

// Writes "<argc>\n" and every argument followed by NUL, then marks the record done so the test
// never reads half of it. Shell built-ins only: some tests leave nothing else on PATH.
const std::string kRecordArgs =
    "#!/bin/sh\n"
    "RECORD=\"${0%/*}/record\"\n"
    "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } "
    "> \"$RECORD\"\n"
    ": > \"$RECORD.done\"\n";

std::vector<std::string> ParseArgs(const std::string& record, std::string* count) {
  const std::size_t eol = record.find('\n');
  *count = record.substr(0, eol);
  std::vector<std::string> args;
  std::size_t start = eol + 1;
  for (std::size_t nul; (nul = record.find('\0', start)) != std::string::npos; start = nul + 1) {
    args.push_back(record.substr(start, nul - start));
  }
  return args;
}

// True when this process has no child at all, running or zombie: the opener was started detached.
bool NoChildrenLeft() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

bool AnyWindowShown() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) return true;
  }
  return false;
}

TEST(OpenWithExplorer, HandsTheTargetUnchangedAsOneArgument) {
  struct Row {
    const char* name;
    std::string target;
  };
  StubOpener stub(kRecordArgs);
  const std::string marker = (stub.dir() / "injected").string();
  const Row rows[] = {
      {"the manual page's address", "http://quorlatxt.example.org/pages/008.aspx"},
      {"spaces and quotes", "a b  \"c d\" 'e' \\f\t"},
      {"shell syntax stays text",
       "x; touch " + marker + " $(touch " + marker + ") `touch " + marker + "` | touch " + marker},
      {"bytes that are not UTF-8 (GBK)", "\xB5\xDA\xD2\xBB\xD5\xC2 \x80\xFF"},
      {"an empty target is still passed", ""},
      {"a leading dash is not altered", "-x --help"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(stub.record());
    fs::remove(stub.dir() / "record.done");
    EXPECT_NO_THROW(TCommon::OpenWithExplorer(row.target));
    const std::optional<std::string> record = stub.WaitForRecord();
    ASSERT_TRUE(record.has_value()) << "the opener was not called";
    std::string count;
    const std::vector<std::string> args = ParseArgs(*record, &count);
    EXPECT_EQ(count, "1");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], row.target);
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST(OpenWithExplorer, ReturnsWhileTheOpenerRunsAndLeavesNoChild) {
  // The stub waits until the test has got control back and says so; a launcher that waited for
  // it would see it give up and record "timeout" instead.
  StubOpener stub(
      "#!/bin/sh\n"
      "RECORD=\"${0%/*}/record\"; RELEASE=\"${0%/*}/release\"\n"
      "i=0; while [ ! -e \"$RELEASE\" ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n"
      "if [ -e \"$RELEASE\" ]; then echo released; else echo timeout; fi > \"$RECORD\"\n"
      ": > \"$RECORD.done\"\n");
  TCommon::OpenWithExplorer("http://quorlatxt.example.org/pages/008.aspx");
  EXPECT_TRUE(NoChildrenLeft());
  std::ofstream(stub.release()).put('x');
  const std::optional<std::string> record = stub.WaitForRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, "released\n");
  EXPECT_TRUE(NoChildrenLeft());
}

TEST(OpenWithExplorer, DropsEveryFailureSilently) {
  struct Row {
    const char* name;
    std::optional<std::string> script;  // the stand-in opener; nullopt: none on PATH
    bool runs;                          // the stub gets far enough to leave a record
  };
  const Row rows[] = {
      {"no opener on PATH", std::nullopt, false},
      {"opener exits with an error", kRecordArgs + "exit 3\n", true},
      {"opener cannot be started", "#!/nonexistent/interpreter\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StubOpener stub(row.script);
    // Only the stub's folder on PATH, so no real opener on this machine can stand in.
    setenv("PATH", stub.dir().c_str(), 1);
    EXPECT_NO_THROW(TCommon::OpenWithExplorer("http://quorlatxt.example.org/pages/008.aspx"));
    if (row.runs) {
      EXPECT_TRUE(stub.WaitForRecord().has_value());
    }
    EXPECT_TRUE(NoChildrenLeft());
    EXPECT_FALSE(AnyWindowShown());
  }
  // After the failures the launcher works as before.
  StubOpener stub(kRecordArgs);
  TCommon::OpenWithExplorer("again");
  const std::optional<std::string> record = stub.WaitForRecord();
  ASSERT_TRUE(record.has_value());
  std::string count;
  EXPECT_EQ(ParseArgs(*record, &count), std::vector<std::string>{"again"});
}

}  // namespace
}  // namespace quorla
