// Paragraphs of hard-wrapped text: the shape of a line, telling a wrapped text from one with a
// paragraph per line, and which line continues the paragraph before it.
#include "core/paragraphs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/text_encoding.h"
#include "tests/support/test_support.h"

namespace quorla {
namespace {

// Decodes one character at a time and steps on by the length DecodeChar reports, since a UTF-8
// character takes a varying number of bytes. The loop ends only if that length is above zero for a
// non-empty rest.
std::u32string U32(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, utf8.substr(i));
    out += c.codePoint;
    i += c.length;
  }
  return out;
}

// Copies `s` into a shared string, so a temporary such as the result of Wrapped can be passed in.
SourceText Utf8Text(const std::string& s) {
  return {std::make_shared<const std::string>(s), TextEncoding::Utf8, 0};
}

// `paragraphs` (one a line) cut into lines of at most `width` characters, each paragraph's
// first line opened by `indent`; blank lines dropped.
std::string Wrapped(const std::string& paragraphs, std::size_t width, const std::string& indent) {
  std::string out;
  std::size_t start = 0;
  while (start < paragraphs.size()) {
    std::size_t end = paragraphs.find('\n', start);
    // The last paragraph may lack its line feed; it then runs to the end of the text, and `start`
    // moves past the end and stops the loop.
    if (end == std::string::npos) end = paragraphs.size();
    std::u32string line = U32(std::string_view(paragraphs).substr(start, end - start));
    start = end + 1;
    // The paragraph's own indent goes first, so that the only indent in the output is `indent`,
    // even in a corpus text that has indents already.
    std::size_t b = 0;
    while (b < line.size() && (line[b] == U' ' || line[b] == 0x3000 || line[b] == U'\t')) ++b;
    line.erase(0, b);
    if (line.empty()) continue;
    line = U32(indent) + line;
    // The indent counts towards the width: at width 30 with two ideographic spaces, the first line
    // holds 28 characters of the paragraph. The last piece keeps what is left, so 65 characters
    // give lines of 30, 30 and 5.
    for (std::size_t at = 0; at < line.size(); at += width) {
      for (char32_t c : line.substr(at, width)) AppendUtf8(out, c);
      out += '\n';
    }
  }
  return out;
}

TEST(ParagraphsTest, ShapeOfALine) {
  const struct {
    const char* line;
    std::uint32_t width;
    bool indented, blank, endsSentence;
  } kCases[] = {
      {"", 0, false, true, false},
      {" \t\u3000", 4, true, true, false},
      {"\u3000\u3000他说：“走吧。”", 20, true, false, true},
      {"他说着，走了", 12, false, false, false},
      {"Hello, world.", 13, false, false, true},
      {"结尾有空格。  ", 14, false, false, true},
      {"全角ＡＢ", 8, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const LineShape shape = ShapeOfLine(U32(c.line));
    EXPECT_EQ(shape.width, c.width);
    EXPECT_EQ(shape.indented, c.indented);
    EXPECT_EQ(shape.blank, c.blank);
    EXPECT_EQ(shape.endsSentence, c.endsSentence);
  }
}

TEST(ParagraphsTest, ContinuationRules) {
  // The values are, in order: wrapped, columns, inCharacters, indentedParagraphs.
  const HardWrap indented{true, 60, false, true};
  const HardWrap plain{true, 60, false, false};
  auto shape = [](std::uint32_t width, bool opens, bool empty, bool closes) {
    // Takes all characters as wide, so a line of 60 columns has 30 characters. The cases counted
    // in characters rest on this: 30 reaches a width of 30, while 52 / 2 = 26 falls short.
    return LineShape{width, width / 2, opens, empty, closes};
  };
  const LineShape fullMid = shape(60, false, false, false);
  // Two columns short of the 60, room for one more wide character. With no indents to mark
  // paragraphs, a closed sentence here ends its paragraph, while the exactly full line below still
  // continues.
  const LineShape fullEnd = shape(58, false, false, true);
  const LineShape exactEnd = shape(60, false, false, true);
  const LineShape shortMid = shape(30, false, false, false);
  const LineShape next = shape(40, false, false, false);
  const LineShape nextIndented = shape(40, true, false, false);
  const LineShape blank = shape(0, false, true, false);
  const struct {
    const char* name;
    LineShape previous, line;
    HardWrap wrap;
    bool continues;
  } kCases[] = {
      {"full line, mid-sentence", fullMid, next, plain, true},
      {"nearly full line, sentence closed, no indents in the text", fullEnd, next, plain, false},
      {"exactly full line, sentence closed, no indents", exactEnd, next, plain, true},
      {"full line, sentence closed, indented paragraphs", fullEnd, next, indented, true},
      {"an indented line opens a paragraph", fullMid, nextIndented, indented, false},
      {"a short line ends its paragraph", shortMid, next, plain, false},
      {"a blank line ends it", blank, next, plain, false},
      {"a blank line is no continuation", fullMid, blank, plain, false},
      {"no wrap width, no joining", fullMid, next, HardWrap{}, false},
      {"counted in characters", shape(60, false, false, false), next,
       HardWrap{true, 30, true, false}, true},
      {"counted in characters, short", shape(52, false, false, false), next,
       HardWrap{true, 30, true, false}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContinuesParagraph(c.previous, c.line, c.wrap), c.continues);
  }
}

TEST(ParagraphsTest, WrappedTextsAreToldFromParagraphPerLineTexts) {
  if (!std::filesystem::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  for (const char* name :
       {"hongloumeng.utf8.txt", "hulanhezhuan.utf8.txt", "ahq-zhengzhuan.utf8.md"}) {
    SCOPED_TRACE(name);
    const std::string novel = test::ReadFile(std::string(QUORLA_CORPUS_DIR) + "/" + name);
    // The corpus files themselves have a paragraph per line, so they must not be taken for wrapped
    // before Wrapped cuts them.
    EXPECT_FALSE(MeasureWrap(Utf8Text(novel)).wrapped);
    const struct {
      std::size_t width;
      const char* indent;
      bool indentedParagraphs;
    } kWraps[] = {{30, "\u3000\u3000", true}, {20, "  ", true}, {35, "", false}};
    for (const auto& w : kWraps) {
      SCOPED_TRACE(w.width);
      const HardWrap wrap = MeasureWrap(Utf8Text(Wrapped(novel, w.width, w.indent)));
      EXPECT_TRUE(wrap.wrapped);
      // The widest lines: the width in characters, in columns of wide characters.
      EXPECT_NEAR(static_cast<double>(wrap.columns),
                  static_cast<double>(wrap.inCharacters ? w.width : 2 * w.width), 2.0);
      EXPECT_EQ(wrap.indentedParagraphs, w.indentedParagraphs);
    }
  }
}

TEST(ParagraphsTest, FewLinesOrRaggedLinesAreNoWrap) {
  std::string ragged;
  // 37 and 90 share no factor, so the remainders run through all of 0 to 89 before they repeat.
  // The lines spread evenly over 4 to 93 characters with the full stop, and no width stands out.
  for (int i = 0; i < 200; ++i)
    ragged += std::string(static_cast<std::size_t>(3 + (i * 37) % 90), 'x') + ".\n";
  EXPECT_FALSE(MeasureWrap(Utf8Text(ragged)).wrapped);
  // A single line of twenty wide characters: there is no second line to show a common width.
  EXPECT_FALSE(MeasureWrap(Utf8Text("一二三四五六七八九十一二三四五六七八九十\n")).wrapped);
  EXPECT_FALSE(MeasureWrap(Utf8Text("")).wrapped);
}

}  // namespace
}  // namespace quorla
