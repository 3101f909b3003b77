// GBK to UTF-8 at the edges: valid text converts exactly, every bad byte becomes U+FFFD and
// the conversion goes on.
#include "core/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include "core/text_encoding.h"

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
      // User-defined characters take their two bytes, so the next character stays whole.
      {"user-defined before 开端", "\xAA\xA1\xBF\xAA\xB6\xCB", "\xEE\x80\x80开端"},
      {"last user-defined character", "\xA7\xA0", "\xEE\x9D\xA5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  }
}

// The user-defined areas map as code page 936 maps them, row by row into private use. GB18030
// gives these pairs the same code points, so the C library's GB18030 converter is the table.
TEST(GbkUserDefinedChar, EveryPairAsCodePage936MapsIt) {
  iconv_t gb18030 = iconv_open("UTF-32LE", "GB18030");
  ASSERT_NE(gb18030, reinterpret_cast<iconv_t>(-1));
  std::size_t userDefined = 0, mismatches = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      const bool inArea = (lead >= 0xAA && lead <= 0xAF && trail >= 0xA1) ||
                          (lead >= 0xF8 && trail >= 0xA1) ||
                          (lead >= 0xA1 && lead <= 0xA7 && trail <= 0xA0 && trail != 0x7F);
      const char32_t got =
          GbkUserDefinedChar(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
      if (!inArea) {
        mismatches += got != 0;
        continue;
      }
      ++userDefined;
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      unsigned char out[4] = {};
      char* src = in;
      char* dst = reinterpret_cast<char*>(out);
      std::size_t inLeft = 2, outLeft = 4;
      iconv(gb18030, nullptr, nullptr, nullptr, nullptr);
      ASSERT_NE(iconv(gb18030, &src, &inLeft, &dst, &outLeft), static_cast<std::size_t>(-1));
      const char32_t want = out[0] | out[1] << 8 | out[2] << 16;
      mismatches += got != want;
    }
  }
  iconv_close(gb18030);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(userDefined, 0xE766u - 0xE000u);  // U+E000 to U+E765, each once
  EXPECT_EQ(GbkUserDefinedChar(0xAA, 0xA1), 0xE000u);
  EXPECT_EQ(GbkUserDefinedChar(0xF8, 0xA1), 0xE234u);
  EXPECT_EQ(GbkUserDefinedChar(0xA1, 0x40), 0xE4C6u);
  EXPECT_EQ(GbkUserDefinedChar(0xA7, 0xA0), 0xE765u);
}

}  // namespace
}  // namespace quorla
