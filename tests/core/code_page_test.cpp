// GBK to UTF-8 at the edges: valid text converts exactly, every bad byte becomes U+FFFD and
// the conversion goes on.
#include "core/code_page.h"

#include <gtest/gtest.h>

namespace quorla {
namespace {

TEST(GbkToUtf8, ConvertsAndReplacesBadBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string gbk, utf8;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII and NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"Chinese", "\xB5\xDA\xD2\xBB\xD5\xC2", "第一章"},
      {"trail byte 0x5C", "\xD5\\", "誠"},
      {"full-width space", "\xA1\xA1", "\xE3\x80\x80"},
      {"0xFF alone",
       "a\xFF"
       "b",
       "a" + fffd + "b"},
      {"lead byte at the end", "a\xB5", "a" + fffd},
      {"lead byte before a line end", "\xB5\n", fffd + "\n"},
      {"two bad bytes", "\xFF\xFF", fffd + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  }
}

}  // namespace
}  // namespace quorla
