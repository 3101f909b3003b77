// Titles as a line of text output shows them: line ends escaped everywhere, every control
// character on a terminal, and nothing else touched.
#include "core/shown_text.h"

#include <gtest/gtest.h>

namespace quorla {
namespace {

TEST(ShownText, EscapesWhatWouldBreakALineOrReachATerminal) {
  const struct {
    const char* name;
    std::string text, piped, terminal;
  } cases[] = {
      {"plain Chinese and ASCII pass", "第一章 开始 (1)", "第一章 开始 (1)", "第一章 开始 (1)"},
      {"line ends", "a\nb\rc\vd\fe", "a\\nb\\rc\\vd\\fe", "a\\nb\\rc\\vd\\fe"},
      {"TAB, BEL, BS: raw to a pipe, named on a terminal", "a\tb\ac\bd", "a\tb\ac\bd",
       "a\\tb\\ac\\bd"},
      {"an escape sequence", "\x1b[2Jred", "\x1b[2Jred", "\\x1b[2Jred"},
      {"NUL, other C0, DEL", std::string("a\0b\x01\x7F", 5), std::string("a\0b\x01\x7F", 5),
       "a\\x00b\\x01\\x7f"},
      {"C1 controls (NEL, CSI) as code points", "a\xC2\x85z\xC2\x9B", "a\xC2\x85z\xC2\x9B",
       "a\\u0085z\\u009b"},
      {"a backslash reads back on a terminal", "a\\nb", "a\\nb", "a\\\\nb"},
      {"bytes that are not UTF-8", "a\xFF\xE7\xAB", "a\xFF\xE7\xAB", "a\\xff\\xe7\\xab"},
      {"U+FFFD itself is a character", "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownText(c.text, OutputKind::Pipe), c.piped);
    EXPECT_EQ(ShownText(c.text, OutputKind::Terminal), c.terminal);
  }
}

}  // namespace
}  // namespace quorla
