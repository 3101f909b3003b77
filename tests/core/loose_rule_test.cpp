// The loose heading rule: the forms it takes, the running text it must leave alone, its
// behaviour at every kind of line end, and what it finds in three real novels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/PerlRegEx.h"
#include "core/heading_rules.h"
#include "test_support.h"

namespace quorla {
namespace {

struct Hit {
  std::int32_t start;  // 1-based byte position
  std::string title;
};

// Every match of the rule in `text`, walked as the command line walks it: FindNext until it
// returns false, in the JIT or in the interpreter.
std::vector<Hit> Walk(const std::string& text, bool jit = true) {
  TPerlRegEx matcher;
  matcher.setJitEnabled(jit);
  matcher.setOptions({TPerlRegExOption::preUtf8, TPerlRegExOption::preMultiLine});
  matcher.setText(text);
  matcher.setRegEx(LooseHeadingPattern);
  std::vector<Hit> hits;
  while (matcher.FindNext()) hits.push_back({matcher.MatchStart(), matcher.MatchString()});
  return hits;
}

std::vector<std::string> Titles(const std::vector<Hit>& hits) {
  std::vector<std::string> titles;
  for (const auto& h : hits) titles.push_back(h.title);
  return titles;
}

// The line ends of heading lines, and the rarer ones of the newline convention ANY that the
// rule does not take as line ends, in UTF-8.
constexpr const char* kLineEnds[] = {"\n", "\r", "\r\n"};
constexpr const char* kOtherLineEnds[] = {"\v", "\f", "\u0085", "\u2028", "\u2029"};

// True when one of `pieces` ends at `pos` in `text` (if `before`) or starts there; its
// length goes to `len`.
bool PieceAt(const std::string& text, std::size_t pos, bool before,
             std::initializer_list<const char*> pieces, std::size_t& len) {
  for (const char* p : pieces) {
    const std::string s = p;
    if (before ? pos >= s.size() && text.compare(pos - s.size(), s.size(), s) == 0
               : text.compare(pos, s.size(), s) == 0) {
      len = s.size();
      return true;
    }
  }
  return false;
}

bool LineEndAt(const std::string& text, std::size_t pos, bool before) {
  std::size_t len = 0;
  for (const char* le : kLineEnds)
    if (PieceAt(text, pos, before, {le}, len)) return true;
  return false;
}

// Checks that a hit is the title of its whole line: before it on its line only indentation
// (spaces, tabs, U+3000), after it only spaces up to the line end or the end of the text.
void ExpectWholeLineTitle(const std::string& text, const Hit& hit) {
  SCOPED_TRACE("title at byte " + std::to_string(hit.start));
  std::size_t len = 0;
  for (std::size_t pos = hit.start - 1; pos > 0 && !LineEndAt(text, pos, true); pos -= len)
    ASSERT_TRUE(PieceAt(text, pos, true, {" ", "\t", "\u3000"}, len))
        << "text other than indentation before the title on its line";
  for (std::size_t pos = hit.start - 1 + hit.title.size();
       pos < text.size() && !LineEndAt(text, pos, false); pos += len)
    ASSERT_TRUE(PieceAt(text, pos, false, {" ", "\t", "\u3000", "\u00A0"}, len))
        << "text other than spaces after the title on its line";
}

TEST(LooseHeadingRule, TableOfFormsAndNearMisses) {
  const std::string forty =
      "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  struct Case {
    const char* name;
    std::string line;      // set between two lines of running text, CR LF line ends
    std::string expected;  // the title, "" for no heading
  } cases[] = {
      // Numbered headings as novels print them.
      {"classical chapter, two spaces, two lines of title",
       "第一回  甄士隐梦幻识通灵　贾雨村风尘怀闺秀", "第一回  甄士隐梦幻识通灵　贾雨村风尘怀闺秀"},
      {"full-width space before a bracketed section", "第一章　（一）", "第一章　（一）"},
      {"bare heading", "第七章", "第七章"},
      {"bare heading, indented, a space before the line end", "    第五章 ", "第五章"},
      {"tab indentation", "\t第三章 风起", "第三章 风起"},
      {"full-width indentation", "　　第三章 风起", "第三章 风起"},
      {"mixed indentation", " \t　第三章 风起", "第三章 风起"},
      {"trailing spaces, tabs, full-width and no-break spaces are not the title",
       "第三章 风起 \t　\u00A0", "第三章 风起"},
      {"ASCII digits", "第12章 重逢", "第12章 重逢"},
      {"ASCII digits set off by spaces", "第 12 章 重逢", "第 12 章 重逢"},
      {"full-width digits", "第１２章 重逢", "第１２章 重逢"},
      {"hundreds with 零", "第一百零八回 忠义堂石碣受天文", "第一百零八回 忠义堂石碣受天文"},
      {"digit by digit with 零", "第一二零回  甄士隐详说太虚情　贾雨村归结红楼梦",
       "第一二零回  甄士隐详说太虚情　贾雨村归结红楼梦"},
      {"〇 for zero", "第一〇一章 甲", "第一〇一章 甲"},
      {"the ○ that many texts print for zero", "第一○二章 乙", "第一○二章 乙"},
      {"两, 千 and 万", "第两千章 乙", "第两千章 乙"},
      {"ten thousands", "第一万零一章 丙", "第一万零一章 丙"},
      {"financial numerals", "第壹佰贰拾叁章 丁", "第壹佰贰拾叁章 丁"},
      {"traditional numerals and unit", "第兩萬零參節 開學", "第兩萬零參節 開學"},
      {"volume", "第一卷 风起云涌", "第一卷 风起云涌"},
      {"section", "第五节 夜谈", "第五节 夜谈"},
      {"episode", "第二集 归来", "第二集 归来"},
      {"part", "第三部 南渡", "第三部 南渡"},
      {"piece", "第四篇 杂记", "第四篇 杂记"},
      {"volume and chapter on one line", "第一卷 风起 第一章 开端", "第一卷 风起 第一章 开端"},
      {"volume and chapter without a space", "第一卷第三章 开端", "第一卷第三章 开端"},
      {"separator 、", "第三章、重逢", "第三章、重逢"},
      {"separator ：", "第三章：重逢", "第三章：重逢"},
      {"separator :", "第三章:重逢", "第三章:重逢"},
      {"separator ·", "第三章·重逢", "第三章·重逢"},
      {"separator tab", "第三章\t重逢", "第三章\t重逢"},
      {"a bracket right after the unit", "第十回（上）", "第十回（上）"},
      {"a colon and nothing after it", "第三章：", "第三章："},
      {"punctuation inside a title", "第八章 你好，世界！", "第八章 你好，世界！"},
      {"40 characters after the unit", "第一章 " + forty.substr(0, 39 * 3),
       "第一章 " + forty.substr(0, 39 * 3)},
      {"41 characters after the unit is a sentence", "第一章 " + forty, ""},
      {"two headings on one line make one", "第一章 甲 第二章 乙", "第一章 甲 第二章 乙"},
      // The unnumbered parts.
      {"序章", "序章", "序章"},
      {"楔子 with a title", "楔子 归来", "楔子 归来"},
      {"引子", "  引子", "引子"},
      {"尾声", "尾声", "尾声"},
      {"后记 with a colon", "后记：写在出版之际", "后记：写在出版之际"},
      {"番外 with a title", "番外 江湖夜雨", "番外 江湖夜雨"},
      {"番外 numbered", "番外一：初见", "番外一：初见"},
      {"番外 numbered in digits", "番外3 旧事", "番外3 旧事"},
      {"番外篇", "番外篇", "番外篇"},
      {"traditional 尾聲", "尾聲", "尾聲"},
      {"traditional 後記", "後記 致讀者", "後記 致讀者"},
      // Running text that begins like a heading.
      {"第二回合", "第二回合，他们又打了起来。", ""},
      {"第三集团", "第三集团军已经出发。", ""},
      {"第一部分", "第一部分讲的是总则。", ""},
      {"第五章节", "第五章节选自他的日记。", ""},
      {"a sentence run on from 第三章", "第三章写得很慢，他改了三遍。", ""},
      {"第一章的时候", "第一章的时候，他还没出场。", ""},
      {"a chapter title quoted in the text, no separator",
       "    第一一九回中乡魁宝玉却尘缘沐皇恩贾家延世泽——", ""},
      {"a sentence after a space holds a full stop", "第三章 是全书最难写的一章。", ""},
      {"a full stop ends a bare heading", "第一章。", ""},
      {"a dash opens an aside, not a title", "第一章——也就是最难写的那一章——他写了三年", ""},
      {"序章里说", "序章里说，这座城很久以前就有了。", ""},
      {"后记 in a sentence", "后记中提到了这件事。", ""},
      {"后记 and a space, then a sentence", "后记 我写完这本书的时候，已是深夜。", ""},
      {"尾声 as a word", "尾声渐近，客人陆续散去。", ""},
      {"番外 in a sentence", "番外篇里说他后来去了南方。", ""},
      {"dialogue", "“第一章 写得怎么样？”他问。", ""},
      {"a heading in the middle of a line", "他翻到第一章 开端", ""},
      {"Markdown heading", "## 第一章 序", ""},
      {"contents entry", "- [第一章 序](#chapter-1)", ""},
      {"no unit", "第二天早晨一起来，我就跑去问有二伯。", ""},
      {"not a unit", "第一条：常常抬车抬马，淹鸡淹鸭。", ""},
      {"an enumeration", "第二，立传的通例，开首大抵该是某。", ""},
      {"no number", "第章 标题", ""},
      {"a unit, then 第 in running text", "第一回第二次见他", ""},
      {"GBK bytes are not UTF-8", "\xB5\xDA\xD2\xBB\xD5\xC2 \xBF\xAA\xB6\xCB", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "前文。\r\n" + c.line + "\r\n后文。";
    for (bool jit : {true, false}) {
      SCOPED_TRACE(jit ? "JIT" : "interpreter");
      const auto hits = Walk(text, jit);
      EXPECT_EQ(Titles(hits), c.expected.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{c.expected});
      for (const auto& h : hits) ExpectWholeLineTitle(text, h);
    }
  }
}

// The same little novel with each kind of line end: headings on the first and the last line
// (the last without a line end), indented ones, a blank line, a near-miss. Each title starts
// right after its line's indentation, and only one match comes from each line.
TEST(LooseHeadingRule, FindsHeadingsAtEveryKindOfLineEnd) {
  const std::vector<std::string> lines = {
      "第一章 开端",      "　　正文第一段。", "",      "    第二章　（一）  ",
      "第二回合才开始。", "\t序章",           "尾声 ", "第三章：后来"};
  const std::vector<std::string> titles = {"第一章 开端", "第二章　（一）", "序章", "尾声",
                                           "第三章：后来"};
  for (const std::string le : kLineEnds) {
    SCOPED_TRACE("line end of " + std::to_string(le.size()) + " bytes, first byte " +
                 std::to_string(static_cast<unsigned char>(le[0])));
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? le : "") + lines[i];
    for (bool jit : {true, false}) {
      SCOPED_TRACE(jit ? "JIT" : "interpreter");
      const auto hits = Walk(text, jit);
      EXPECT_EQ(Titles(hits), titles);
      for (const auto& h : hits) ExpectWholeLineTitle(text, h);
    }
  }
}

// VT, FF, U+0085, U+2028 and U+2029 do not end a heading line: a heading after one is not at
// a line start, and a title may not run into one. The CR LF lines around them still count.
TEST(LooseHeadingRule, RareLineEndsAreNoHeadingLineEnds) {
  for (const std::string le : kOtherLineEnds) {
    SCOPED_TRACE("line end of " + std::to_string(le.size()) + " bytes, first byte " +
                 std::to_string(static_cast<unsigned char>(le[0])));
    const std::string text =
        "第一章 甲\r\n正文" + le + "第二章 乙\r\n第三章 丙" + le + "尾\r\n第四章 丁";
    for (bool jit : {true, false}) {
      SCOPED_TRACE(jit ? "JIT" : "interpreter");
      EXPECT_EQ(Titles(Walk(text, jit)), (std::vector<std::string>{"第一章 甲", "第四章 丁"}));
    }
  }
}

// A text that is not all valid UTF-8 is searched all the same: a line of GBK bytes does not
// match, a heading line spoilt by a stray byte is not a heading, and the headings around
// them are still found.
TEST(LooseHeadingRule, InvalidBytesDoNotStopTheSearch) {
  const std::string text = "第一章 甲\n\xB5\xDA\xB6\xFE\xD5\xC2 \xFF\xFE\n第三章 丙\xFF\n第四章 丁";
  EXPECT_EQ(Titles(Walk(text)), (std::vector<std::string>{"第一章 甲", "第四章 丁"}));
}

// A line far past the title bound is prose however it begins, an indentation of any length
// is still indentation, and neither ends the walk before the headings that follow.
TEST(LooseHeadingRule, LongLinesDoNotEndTheWalk) {
  std::string prose, indentation;
  for (int i = 0; i < (1 << 18); ++i) prose += "字", indentation += "　";
  const std::string text =
      "第一章 " + prose + "\r\n" + indentation + "第二章 乙\r\n" + prose + "\r\n第三章 丙";
  for (bool jit : {true, false}) {
    SCOPED_TRACE(jit ? "JIT" : "interpreter");
    EXPECT_EQ(Titles(Walk(text, jit)), (std::vector<std::string>{"第二章 乙", "第三章 丙"}));
  }
}

// Real novels. Their headings were checked by eye against the files (grep for lines that
// start with 第 or one of the unnumbered words after indentation); every other line is body
// text, so any further match would be a false positive and any missing one a miss.
std::string Corpus(const std::string& name) {
  return test::ReadFile(std::string(QUORLA_CORPUS_DIR) + "/" + name);
}

// The value of a chapter number as these texts write it: by place value (九十九, 一百零八)
// or digit by digit (一一六, 一二零).
int ChineseNumber(const std::string& numeral) {
  static const std::string kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  const bool placed =
      numeral.find("十") != std::string::npos || numeral.find("百") != std::string::npos;
  int total = 0, digit = 0;
  for (std::size_t i = 0; i < numeral.size(); i += 3) {  // each numeral is 3 bytes of UTF-8
    const std::string ch = numeral.substr(i, 3);
    if (ch == "十") {
      total += (digit == 0 ? 1 : digit) * 10, digit = 0;
    } else if (ch == "百") {
      total += digit * 100, digit = 0;
    } else {
      const auto d = std::find(std::begin(kDigits), std::end(kDigits), ch) - std::begin(kDigits);
      EXPECT_LT(d, 10) << "not a numeral in " << numeral;
      digit = static_cast<int>(d);
      if (!placed) total = total * 10 + digit, digit = 0;
    }
  }
  return total + digit;
}

// 红楼梦, CR LF: 120 chapters "第一回  甄士隐梦幻识通灵　贾雨村风尘怀闺秀" to "第一二零回  …"
// (from 100 on numbered digit by digit), each found once and in order. Three indented body
// lines begin with a chapter number and no separator ("    第四回中既将薛家母子…",
// "    第三十八回林潇湘魁夺菊花诗薛蘅芜讽和螃蟹咏——"): not found.
TEST(LooseHeadingRule, FindsTheHundredTwentyChaptersOfHongloumeng) {
  if (!std::filesystem::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  const std::string text = Corpus("hongloumeng.utf8.txt");
  const auto hits = Walk(text);
  ASSERT_EQ(hits.size(), 120u);
  EXPECT_EQ(hits.front().title, "第一回  甄士隐梦幻识通灵　贾雨村风尘怀闺秀");
  EXPECT_EQ(hits.back().title, "第一二零回  甄士隐详说太虚情　贾雨村归结红楼梦");
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const std::string& t = hits[i].title;
    SCOPED_TRACE("heading " + std::to_string(i + 1));
    const auto hui = t.find("回");
    ASSERT_EQ(t.compare(0, 3, "第"), 0);
    ASSERT_NE(hui, std::string::npos);
    EXPECT_EQ(ChineseNumber(t.substr(3, hui - 3)), static_cast<int>(i + 1));
    // A title after the number, never a bare number.
    EXPECT_GT(t.size(), hui + 3);
    ExpectWholeLineTitle(text, hits[i]);
  }
  EXPECT_EQ(Titles(Walk(text, false)), Titles(hits));
}

// 呼兰河传, CR LF: seven chapters in numbered sections "第一章　（一）" (34 lines), the
// chapter repeated alone on an indented line under most sections of chapters 5 to 7
// ("    第五章 ", 13 lines), and the closing 尾声: 48 headings in this order.
TEST(LooseHeadingRule, FindsTheSectionsOfHulanhezhuan) {
  if (!std::filesystem::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  static const std::string kNumerals[] = {"一", "二", "三", "四", "五", "六", "七"};
  struct Chapter {
    int sections;
    int repeatedUnder;  // the first sections followed by the bare chapter line
  } chapters[] = {{6, 0}, {5, 0}, {5, 0}, {3, 0}, {7, 5}, {4, 4}, {4, 4}};
  std::vector<std::string> expected;
  for (int c = 0; c < 7; ++c) {
    const std::string chapter = "第" + kNumerals[c] + "章";
    for (int s = 0; s < chapters[c].sections; ++s) {
      expected.push_back(chapter + "　（" + kNumerals[s] + "）");
      if (s < chapters[c].repeatedUnder) expected.push_back(chapter);
    }
  }
  expected.push_back("尾声");
  ASSERT_EQ(expected.size(), 48u);

  const std::string text = Corpus("hulanhezhuan.utf8.txt");
  const auto hits = Walk(text);
  EXPECT_EQ(Titles(hits), expected);
  for (const auto& h : hits) ExpectWholeLineTitle(text, h);
  EXPECT_EQ(Titles(Walk(text, false)), expected);
}

// 阿Q正传 in Markdown: its nine headings are "## 第一章 序" … "## 第九章 大团圆". "## " is
// not indentation, so the rule finds none of them (the Markdown rule's business), nor the
// contents list ("- [第一章 序](#chapter-1)") or the body's "第二，…" and "第二天…". The same
// text with the "## " taken away gives exactly the nine headings.
TEST(LooseHeadingRule, LeavesMarkdownHeadingsOfAhQAlone) {
  if (!std::filesystem::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  const std::string text = Corpus("ahq-zhengzhuan.utf8.md");
  EXPECT_TRUE(Walk(text).empty());

  std::string bare = text;
  for (std::size_t pos = 0; (pos = bare.find("\n## ", pos)) != std::string::npos; ++pos)
    bare.erase(pos + 1, 3);
  EXPECT_EQ(Titles(Walk(bare)),
            (std::vector<std::string>{"第一章 序", "第二章 优胜记略", "第三章 续优胜记略",
                                      "第四章 恋爱的悲剧", "第五章 生计问题", "第六章 从中兴到末路",
                                      "第七章 革命", "第八章 不准革命", "第九章 大团圆"}));
}

}  // namespace
}  // namespace quorla
