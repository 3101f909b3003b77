// The shell launcher, against a stand-in `xdg-open` put first on PATH (stub_opener.h) that
// records the arguments it was given.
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

#include "tests/ui/stub_opener.h"
#include "ui/UCommon.h"

namespace quorla {
namespace {

using uitest::kRecordArgs;
using uitest::ParseArgs;
using uitest::StubOpener;
namespace fs = std::filesystem;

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
