// LookAtText: empty, binary, undecodable or text, beside the near misses of each.
#include "core/text_look.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quorla::LookAtText;
using quorla::TextEncoding;
using quorla::TextLook;

TEST(TextLook, TellsEmptyBinaryUndecodableAndText) {
  const std::string gbk = "\xB5\xDA\xD2\xBB\xD5\xC2 \xBF\xAA\xB6\xCB\r\n";  // 第一章 开端
  const std::string utf8 = "第一章 开端\n";
  std::string manyGbk;
  for (int i = 0; i < 50; ++i) manyGbk += gbk;
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    TextLook look;
  };
  const Case cases[] = {
      {"nothing", "", TextEncoding::Gb18030, TextLook::Empty},
      {"one NUL among text", "abc" + std::string(1, '\0') + "def", TextEncoding::Utf8,
       TextLook::Binary},
      {"control bytes", std::string(20, '\x01') + "abc", TextEncoding::Gb18030, TextLook::Binary},
      // Tabs, line ends, form feeds, escapes and Ctrl-Z are what text files do hold.
      {"text controls", "a\tb\r\n\f\x1b[0m\x1a", TextEncoding::Utf8, TextLook::Text},
      {"a few controls in much text", std::string(1, '\x01') + manyGbk, TextEncoding::Gbk,
       TextLook::Text},
      {"GBK as GBK", manyGbk, TextEncoding::Gbk, TextLook::Text},
      {"GBK as UTF-8", manyGbk, TextEncoding::Utf8, TextLook::Undecodable},
      {"UTF-8 as UTF-8", utf8, TextEncoding::Utf8, TextLook::Text},
      {"one bad byte in much GBK", manyGbk + "\xFF" + manyGbk, TextEncoding::Gbk, TextLook::Text},
      // UTF-16 holds zero bytes as a matter of course; a NUL character is another thing.
      {"UTF-16LE text", std::string("a\0b\0\n\0", 6), TextEncoding::Utf16Le, TextLook::Text},
      {"UTF-16LE NUL", std::string("a\0\0\0", 4), TextEncoding::Utf16Le, TextLook::Binary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LookAtText(c.bytes, c.encoding), c.look);
  }
}

}  // namespace
