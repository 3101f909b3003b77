// Messages of the core: full paths for the open and create messages, and the system's text
// trimmed of trailing white space and full stops.
#include "core/errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>

#include "core/paths.h"
#include "test_support.h"

namespace quorla {
namespace {

// Folding works on the text alone: "./x/../a.txt" loses "x/.." though no folder x is made here. An
// empty name stays empty instead of becoming the current folder, "/.." stops at the root, and
// "sub/" keeps its final slash.
TEST(ExpandFileName, MakesNamesAbsoluteAndFoldsThem) {
  test::ScratchDir dir;
  // The relative cases expect names under the scratch folder, so it has to be the current folder
  // while they run.
  test::CurrentFolder here(dir.path());
  const std::string cwd = dir.path().string();
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"", ""},
      {"a.txt", cwd + "/a.txt"},
      {"./x/../a.txt", cwd + "/a.txt"},
      {"/abs//b/./c", "/abs/b/c"},
      {"/..", "/"},
      {"sub/", cwd + "/sub/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandFileName(c.name), c.expected);
  }
}

TEST(SysErrorMessage, IsTrimmedOfTrailingStopsAndSpaces) {
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
  EXPECT_EQ(SysErrorMessage(kErrorSharingViolation),
            "The process cannot access the file because it is being used by another process");
  for (int code : {EACCES, ENOSPC, EISDIR, ENAMETOOLONG}) {
    const std::string text = SysErrorMessage(code);
    // Stops the test here on an empty text, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), ' ');
  }
}

TEST(Messages, CarryTheExactTexts) {
  EXPECT_EQ(std::string(EFOpenError("/x/y.txt", ENOENT).what()),
            "Cannot open file \"/x/y.txt\". " + SysErrorMessage(ENOENT));
  EXPECT_EQ(std::string(EFCreateError("/x/y.txt", EACCES).what()),
            "Cannot create file \"/x/y.txt\". " + SysErrorMessage(EACCES));
  // what() gives a C string, so the characters are compared, not the pointers.
  EXPECT_STREQ(EReadError().what(), "Stream read error");
  EXPECT_STREQ(EWriteError().what(), "Stream write error");
  // The standard leaves the what() text of bad_alloc to the library, so MessageOf must supply
  // fixed words.
  EXPECT_EQ(MessageOf(std::bad_alloc()), "Out of memory");
  EXPECT_EQ(MessageOf(std::runtime_error("as is")), "as is");
}

}  // namespace
}  // namespace quorla
