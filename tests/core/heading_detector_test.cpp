// The heading detector: each form beside the lines that only begin like it, the numerals,
// the structure of whole books (chains, contents lists, repeats), and the corpus.
#include "core/heading_detector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/novel.h"
#include "test_support.h"

namespace quorla {
namespace {

using namespace quorla::test;

// Checks the heading detector at two depths: ReadNumber and ClassifyLine are given single strings
// from tables, while DetectHeadings and DetectSourceHeadings are given whole texts. ExpectForms
// runs the line tables, so a line that passes there is only a candidate; the later tests decide
// which candidates become headings in context. Most whole texts are built with Book, which records
// the expected heading lines in order while it appends text. LinesOf turns the detector's offsets
// back into lines, so the two lists can be compared directly. Candidates that were turned down are
// checked through setAside and its reasons.
TEST(HeadingDetector, ReadsNumbersInEveryNumeral) {
  const struct {
    std::u32string_view text;
    // Empty means the text as a whole is no number. Zero is a real value, so 〇 gives 0, not
    // nullopt. Units multiply the digit before them (一百零一 is 1×100 + 1 = 101), while digits
    // without units are read by position (二〇一 is 201).
    std::optional<std::int64_t> value;
  } cases[] = {
      {U"1", 1},
      {U"012", 12},
      {U"１２", 12},
      {U"一", 1},
      {U"十", 10},
      {U"十二", 12},
      {U"二十", 20},
      {U"二十三", 23},
      {U"一百零一", 101},
      {U"一千零一", 1001},
      {U"两百", 200},
      {U"两千三百", 2300},
      {U"廿三", 23},
      {U"卅", 30},
      {U"〇", 0},
      {U"零", 0},
      {U"二〇一", 201},
      {U"一〇〇", 100},
      {U"壹佰", 100},
      {U"壹佰零贰", 102},
      {U"叁拾", 30},
      {U"貳拾參", 23},
      {U"一万零一", 10001},
      {U"三万五千", 35000},
      {U"XII", 12},
      {U"xiv", 14},
      {U"MCMXC", 1990},
      {U"IV", 4},
      // Not one number.
      {U"", std::nullopt},
      {U"百", std::nullopt},
      {U"十十", std::nullopt},
      {U"一二十", std::nullopt},
      {U"百十", std::nullopt},
      {U"〇三", std::nullopt},
      {U"IIII", std::nullopt},
      {U"Xii", std::nullopt},
      {U"IC", std::nullopt},
      {U"一a", std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index counts rows from 0, so case 8 is 一百零一; a row added in the middle shifts the
    // numbers of those after it.
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(ReadNumber(cases[i].text), cases[i].value);
  }
}

struct FormCase {
  const char* line;
  bool candidate;
  // The fields from here on are compared only when the line is a candidate, so a near miss needs
  // no more than the line and false.
  CandidateFamily family = CandidateFamily::Explicit;
  HeadingLevel level = HeadingLevel::Chapter;
  // For a candidate the default is itself an expectation: 序章 must come out with no number, while
  // 番外三 must give 3.
  std::optional<std::int64_t> number = std::nullopt;
  const char* title = nullptr;  // when it differs from the line
};

void ExpectForms(const std::vector<FormCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = ClassifyLine(c.line);
    // A failed ASSERT leaves this function at once, so the rows after it are not checked. It has
    // to come first, since the comparisons below read through got.
    ASSERT_EQ(got.has_value(), c.candidate);
    // Reached without a result only when the row expected none, so nothing is left to compare.
    if (!got) continue;
    EXPECT_EQ(got->family, c.family);
    EXPECT_EQ(got->level, c.level);
    EXPECT_EQ(got->number, c.number);
    // A null title skips this check. Rows set it where wrapping is taken off, as when 【第一章】雪夜 must
    // give 第一章 雪夜.
    if (c.title) {
      EXPECT_EQ(got->title, c.title);
    }
  }
}

constexpr auto Explicit = CandidateFamily::Explicit;
constexpr auto Bare = CandidateFamily::Bare;
constexpr auto Doubtful = CandidateFamily::Doubtful;
constexpr auto Section = CandidateFamily::Section;
constexpr auto Volume = HeadingLevel::Volume;
constexpr auto Chapter = HeadingLevel::Chapter;
// Section already names the family, so the level needs another alias; rows such as 序章 use both
// side by side.
constexpr auto SectionLevel = HeadingLevel::Section;

// The unit decides the level: 章, 回, 节 and 话 give chapters, 卷 and 季 volumes. When a line holds
// both, the chapter wins, so 第一卷 第三章 夜 is chapter 3. Context on the same line matters too: 第四回合
// alone is doubtful, but with a comma and a clause after it, it is no candidate at all.
TEST(HeadingDetector, OrdinalFormsAndTheirNearMisses) {
  ExpectForms({
      {"第一章", true, Explicit, Chapter, 1},
      {"第十一回 雪夜访戴", true, Explicit, Chapter, 11},
      {"第十一回雪夜访戴", true, Explicit, Chapter, 11},
      {"第二章误入山谷", true, Explicit, Chapter, 2},
      {"第 一 回", true, Explicit, Chapter, 1},
      {"第 12 章 渡口", true, Explicit, Chapter, 12},
      {"第１２章：渡口", true, Explicit, Chapter, 12},
      {"　　第一千零一章　归来", true, Explicit, Chapter, 1001},
      {"第三节 风", true, Explicit, Chapter, 3},
      {"第五话 初见", true, Explicit, Chapter, 5},
      {"第十回（上）", true, Explicit, Chapter, 10},
      {"第一卷 风起", true, Explicit, Volume, 1},
      {"第二季", true, Explicit, Volume, 2},
      {"第一卷 第三章 夜", true, Explicit, Chapter, 3},
      {"第一卷第三章", true, Explicit, Chapter, 3},
      {"第壹佰章 终", true, Explicit, Chapter, 100},
      // Words that only begin like a heading: no candidate, or, where the word is made with
      // 章 or 回, a doubtful one that only a run of numbers around it makes a heading.
      {"第四回合", true, Doubtful, Chapter, 4},
      {"第四回合，他倒下了", false},
      {"第三章节", true, Doubtful, Chapter, 3},
      {"第一部分", false},
      {"第二回来的时候", true, Doubtful, Chapter, 2},
      {"第五节课", false},
      {"第一集团", false},
      {"第一次见面", false},
      {"第二部电影", false},
      {"第一集中营", false},
      // End markers close a chapter.
      {"第一章 完", false},
      {"第三卷完", false},
      {"第二章完", false},
      {"（第五章完）", false},
      {"第二天", false},
      // A glued title on a short line without sentence punctuation; on an indented line, only
      // where the numbering around it says so.
      {"　　第二章误入山谷", true, Doubtful, Chapter, 2},
      {"第二章说的是，他走了", false},
      {"第三章 他推开门走了进去。", false},
      {"第一章里写的那个人后来怎么样了我们谁也不知道只记得那一年冬天", false},
  });
}

// Decoration, Markdown marks, link targets, book names and 正文 or VIP卷 prefixes are stripped before
// the title is taken. 上 reads as volume 1 and 下 as 3, not 2. Section words count only when they
// stand alone or are set off from what follows: 尾声 is a candidate, 尾声渐渐消失在风里 is not.
TEST(HeadingDetector, PrefixedVolumeEnglishAndSectionForms) {
  ExpectForms({
      {"正文 第五回 夜宴", true, Explicit, Chapter, 5, "第五回 夜宴"},
      {"正文　第12章", true, Explicit, Chapter, 12, "第12章"},
      {"### 第三章 渡口", true, Explicit, Chapter, 3, "第三章 渡口"},
      {"== 第三章 渡口 ==", true, Explicit, Chapter, 3, "第三章 渡口"},
      {"【第一章】雪夜", true, Explicit, Chapter, 1, "第一章 雪夜"},
      {"☆☆第二章 风☆☆", true, Explicit, Chapter, 2, "第二章 风"},
      {"◆ 《江湖夜雨》 第一回　初入江湖 ◆", true, Explicit, Chapter, 1, "第一回　初入江湖"},
      {"- [第一章 序](#chapter-1)", true, Explicit, Chapter, 1, "第一章 序"},
      {"VIP卷 第一章 夜", true, Explicit, Chapter, 1, "第一章 夜"},
      {"正文卷 第三章", true, Explicit, Chapter, 3, "第三章"},
      {"卷三", true, Explicit, Volume, 3},
      {"卷十二：风起", true, Explicit, Volume, 12},
      {"上部", true, Explicit, Volume, 1},
      {"下卷 归途", true, Explicit, Volume, 3},
      {"卷起袖子", false},
      {"上部分的人", false},
      {"Chapter 12", true, Explicit, Chapter, 12},
      {"CHAPTER XII", true, Explicit, Chapter, 12},
      {"Chapter One: The Lighthouse", true, Explicit, Chapter, 1},
      {"Part II", true, Explicit, Volume, 2},
      {"Chapters of my life", false},
      {"Chapter and verse", false},
      {"Book 3 was lost in the fire", false},
      {"序章", true, Section, SectionLevel, std::nullopt},
      {"序幕 开端", true, Section, SectionLevel, std::nullopt},
      {"楔子", true, Section, SectionLevel, std::nullopt},
      {"引子：旧事", true, Section, SectionLevel, std::nullopt},
      {"序言", true, Section, SectionLevel, std::nullopt},
      {"尾声", true, Section, SectionLevel, std::nullopt},
      {"终章 归来", true, Section, SectionLevel, std::nullopt},
      {"后记", true, Section, SectionLevel, std::nullopt},
      {"番外三 旧梦", true, Section, SectionLevel, 3},
      {"番外篇", true, Section, SectionLevel, std::nullopt},
      {"完本感言", true, Section, SectionLevel, std::nullopt},
      {"序章里说的事", false},
      {"尾声渐渐消失在风里", false},
      {"后记得他", false},
      {"正文", false},
      {"《阿Q正传》", false},
  });
}

// A number needs the line to itself, brackets, or a separator before a title. So 1.灯塔 passes,
// while 1.2, 3.5亿 and 一个人 do not. Passing here is not enough to be a heading, since DetectHeadings
// still asks for a chain.
TEST(HeadingDetector, BareNumberedForms) {
  ExpectForms({
      {"01", true, Bare, Chapter, 1},
      {"1.灯塔", true, Bare, Chapter, 1},
      {"12、雨", true, Bare, Chapter, 12},
      {"一 雪夜", true, Bare, Chapter, 1},
      {"　　十二", true, Bare, Chapter, 12},
      {"正文 12", true, Bare, Chapter, 12},
      {"（三）", true, Bare, Chapter, 3},
      {"(3) 夜", true, Bare, Chapter, 3},
      {"1.2", false},
      {"3.5亿", false},
      {"一个人", false},
      {"1. 他走进来，看了看四周", false},
      {"2020年", false},
      {"十分", false},
  });
}

// Builds a text from lines; `H` marks a line that must come out as a heading.
struct Book {
  std::string text;
  // Whole lines as written, prefix included and without the newline, in text order. This is the
  // shape LinesOf returns.
  std::vector<std::string> expected;
  // Returns the book itself so that calls can be chained, as in b("书名").prose(1).
  Book& operator()(const std::string& line, bool heading = false) {
    text += line + "\n";
    if (heading) expected.push_back(line);
    return *this;
  }
  // Puts body text after a heading. The paragraph is indented and full of sentence punctuation, so
  // it cannot pass for a heading, and it keeps neighbouring headings from looking like a contents
  // list.
  Book& prose(int paragraphs = 2) {
    for (int i = 0; i < paragraphs; ++i)
      text += "　　他站在门口，看着外面的雨，很久都没有说话。后来她走过来，问他在想什么。\n\n";
    return *this;
  }
};
constexpr bool H = true;

std::vector<std::string> LinesOf(const std::string& text,
                                 const std::vector<HeadingMatch>& headings) {
  std::vector<std::string> lines;
  for (const auto& h : headings) {
    std::size_t end = text.find('\n', h.offset);
    // The last line may have no newline; without this, end would stay npos and not mark the end of
    // the text.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(h.offset, end - h.offset));
    // The test for 0 comes first because h.offset - 1 would wrap around there. EXPECT is needed,
    // since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(h.offset == 0 || text[h.offset - 1] == '\n') << "a piece starts at a line start";
  }
  return lines;
}

TEST(HeadingDetector, BareChainsAreChaptersOnlyAsLongChains) {
  {
    SCOPED_TRACE("a chain of twelve, with a list 1. 2. 3. inside chapter 5");
    Book b;
    b("书名").prose(1);
    for (int i = 1; i <= 12; ++i) {
      b(std::to_string(i) + ".灯塔" + std::to_string(i), H).prose();
      // 1.米 has the same form as 1.灯塔, so only the numbers tell them apart. The text runs 5, 1, 2,
      // 3, 6: the list does not go on from 5, but 6 does, and the chain has to pick up again after
      // the list.
      if (i == 5) b("1.米").prose(1)("2.盐").prose(1)("3.油").prose(1);
    }
    const Detection d = DetectHeadings(b.text);
    EXPECT_EQ(LinesOf(b.text, d.headings), b.expected);
    // Stops here on a wrong count, so that setAside[0] below is not read from an empty list.
    ASSERT_EQ(d.setAside.size(), 3u);
    EXPECT_EQ(d.setAside[0].reason, SetAsideReason::BrokenChain);
  }
  {
    SCOPED_TRACE("a number left out does not break the chain");
    Book b;
    for (int i = 1; i <= 14; ++i) {
      // Leaves thirteen headings, with a step from 6 to 8 in the middle.
      if (i != 7) b(std::to_string(i), H).prose();
    }
    EXPECT_EQ(LinesOf(b.text, DetectHeadings(b.text).headings), b.expected);
  }
  {
    SCOPED_TRACE("restarting at each volume");
    Book b;
    for (int v = 1; v <= 2; ++v) {
      b(v == 1 ? "上部" : "下部", H).prose(1);
      // Each volume holds only six numbers. The volume heading is what lets the second 1 carry on
      // the chain; the same count without volumes is refused in the next case.
      for (int i = 1; i <= 6; ++i) b("正文 " + std::to_string(i), H).prose();
    }
    const Detection d = DetectHeadings(b.text);
    EXPECT_EQ(LinesOf(b.text, d.headings), b.expected);
  }
  {
    SCOPED_TRACE("a restart without a volume breaks the chain");
    Book b;
    for (int i = 1; i <= 6; ++i) b("（" + std::to_string(i) + "）").prose();
    for (int i = 1; i <= 6; ++i) b("（" + std::to_string(i) + "）").prose();
    const Detection d = DetectHeadings(b.text);
    EXPECT_TRUE(d.headings.empty());
    ASSERT_EQ(d.setAside.size(), 12u);
    EXPECT_EQ(d.setAside[0].reason, SetAsideReason::ShortChain);
  }
  {
    SCOPED_TRACE("one form throughout: 一 雪夜 and 2.灯塔 are two chains");
    Book b;
    // Starts at 一, so number i stands at i - 1.
    const char* chinese[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "十一"};
    for (int i = 1; i <= 11; ++i) {
      // Even numbers take digits and odd ones Chinese numerals. Read together they would run from
      // 1 to 11; kept apart by form, they are chains of five and six, too short to be chapters.
      if (i % 2 == 0) {
        b(std::to_string(i) + ".灯塔").prose();
      } else {
        b(std::string(chinese[i - 1]) + " 雪夜").prose();
      }
    }
    EXPECT_TRUE(DetectHeadings(b.text).headings.empty());
  }
  {
    SCOPED_TRACE("beside 第 chapters, numbered lines are lists");
    Book b;
    for (int c = 1; c <= 4; ++c) {
      b("第" + std::to_string(c) + "章 风", H).prose();
      // The numbers run on across chapters: c = 2, i = 1 gives 5, and the last is 16. That makes a
      // chain longer than the twelve accepted above, so it is the 第 chapters beside it, not its
      // length, that turn it into a list.
      for (int i = 1; i <= 4; ++i) b(std::to_string(4 * (c - 1) + i)).prose(1);
    }
    const Detection d = DetectHeadings(b.text);
    EXPECT_EQ(LinesOf(b.text, d.headings), b.expected);
    ASSERT_EQ(d.setAside.size(), 16u);
    EXPECT_EQ(d.setAside[0].reason, SetAsideReason::NumberedList);
  }
}

TEST(HeadingDetector, ContentsListsStayInThePreface) {
  {
    SCOPED_TRACE("a plain contents list, then the book");
    Book b;
    b("目录");
    // These lines are spelled exactly like the headings below but have no prose between them,
    // which marks them as a list.
    for (int i = 1; i <= 5; ++i) b("第" + std::to_string(i) + "回　题" + std::to_string(i));
    b("");
    for (int i = 1; i <= 5; ++i)
      b("第" + std::to_string(i) + "回　题" + std::to_string(i), H).prose();
    const Detection d = DetectHeadings(b.text);
    EXPECT_EQ(LinesOf(b.text, d.headings), b.expected);
    ASSERT_EQ(d.setAside.size(), 5u);
    for (const auto& s : d.setAside) EXPECT_EQ(s.reason, SetAsideReason::ContentsList);
  }
  {
    SCOPED_TRACE("a contents list straight before the volume that opens the book");
    Book b;
    for (int i = 1; i <= 4; ++i) b("第" + std::to_string(i) + "章 题");
    // The volume follows the last list entry with nothing between, and its first chapter follows
    // the volume just as closely. The list must end before the volume and swallow neither of them.
    b("第一卷 风起", H)("第1章 题", H).prose();
    for (int i = 2; i <= 4; ++i) b("第" + std::to_string(i) + "章 题", H).prose();
    EXPECT_EQ(LinesOf(b.text, DetectHeadings(b.text).headings), b.expected);
  }
  {
    SCOPED_TRACE("each volume with its own contents list, then an opening text");
    Book b;
    for (int v = 1; v <= 2; ++v) {
      b(v == 1 ? "第一卷 风起" : "第二卷 云涌", H);
      // Numbering goes on from volume to volume: v = 2, i = 1 gives 4, so the second list holds 4
      // to 6.
      for (int i = 1; i <= 3; ++i) b("第" + std::to_string(3 * v - 3 + i) + "章 题");
      // The opening text parts the list from the real first chapter, which would otherwise follow
      // the last entry directly.
      b.prose(1);
      for (int i = 1; i <= 3; ++i) b("第" + std::to_string(3 * v - 3 + i) + "章 题", H).prose();
    }
    const Detection d = DetectHeadings(b.text);
    EXPECT_EQ(LinesOf(b.text, d.headings), b.expected);
    EXPECT_EQ(d.setAside.size(), 6u);
  }
  {
    SCOPED_TRACE("a Markdown contents list");
    Book b;
    b("# 书名")("")("## 目录")("");
    for (int i = 1; i <= 3; ++i)
      b("- [第" + std::to_string(i) + "章 序](#chapter-" + std::to_string(i) + ")");
    b("")("---");
    for (int i = 1; i <= 3; ++i) b("## 第" + std::to_string(i) + "章 序", H).prose();
    const Detection d = DetectHeadings(b.text);
    EXPECT_EQ(LinesOf(b.text, d.headings), b.expected);
    // Only the three link entries are set aside; the lines for the book name and 目录 were never
    // candidates.
    EXPECT_EQ(d.setAside.size(), 3u);
  }
  {
    SCOPED_TRACE("a volume and its first chapter, with no text between, are no list");
    Book b;
    // Three headings stand in a row with prose only after the last. Each is number 1 of a
    // different unit, so they nest and do not count upwards as list entries do.
    b("第一卷 起", H)("第一章 风", H)("第一节 雨", H).prose();
    b("第二节 雪", H).prose();
    EXPECT_EQ(LinesOf(b.text, DetectHeadings(b.text).headings), b.expected);
  }
}

TEST(HeadingDetector, RepeatedHeadingsAreOne) {
  const struct {
    const char* name;
    const char* first;
    const char* again;
  } cases[] = {
      {"financial numerals", "第三章 渡口", "第叁章　渡口"},
      {"with and without spaces", "第三章 渡口", "第三章渡口"},
      {"with a prefix", "### 第三章 渡口", "第三章 渡口"},
      {"digits and a full-width space", "第3章 渡口", "第3章　渡口"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Book b;
    b("第二章 河", H).prose();
    // Only the first spelling is expected. As the two are written differently in each case, the
    // comparison also proves that the earlier line is the one kept.
    b(c.first, H)("")(c.again).prose();
    b("第四章 山", H).prose();
    const Detection d = DetectHeadings(b.text);
    EXPECT_EQ(LinesOf(b.text, d.headings), b.expected);
    ASSERT_EQ(d.setAside.size(), 1u);
    EXPECT_EQ(d.setAside[0].reason, SetAsideReason::Repeat);
  }
  // Text between, or another title, and both stay.
  Book b;
  b("第三章 渡口", H).prose(1)("第三章 渡口", H).prose();
  // These two stand together and share the number 5, but the （一） makes their titles differ, so
  // neither is a repeat.
  b("第五章（一）", H)("第五章", H).prose();
  EXPECT_EQ(LinesOf(b.text, DetectHeadings(b.text).headings), b.expected);
}

// The level of 部 and 集 is settled from the whole text. With 章 headings below it, 第一部 is a volume;
// where 集 is the only unit, each 集 is itself a chapter.
TEST(HeadingDetector, PartUnitsAreVolumesOnlyAboveChapters) {
  Book b;
  b("第一部 风", H)("第一章 起", H).prose()("第二章 承", H).prose();
  Detection d = DetectHeadings(b.text);
  ASSERT_EQ(d.headings.size(), 3u);
  EXPECT_EQ(d.headings[0].level, HeadingLevel::Volume);
  Book alone;
  alone("第一集 风", H).prose()("第二集 雨", H).prose();
  d = DetectHeadings(alone.text);
  ASSERT_EQ(d.headings.size(), 2u);
  EXPECT_EQ(d.headings[0].level, HeadingLevel::Chapter);
}

// Made-up novels in many house styles, each with prose that holds the near misses of its
// own form. Every heading is found and nothing else.
TEST(HeadingDetector, SyntheticNovelsInManyStyles) {
  // The fixed seed, with % in place of a library distribution, gives the same books on every run
  // and platform. One generator serves all styles in turn, so adding or moving a style changes the
  // noise in those after it.
  std::mt19937 random(15);
  const std::vector<std::string> noise = {
      "　　第四回合，他终于倒下了。",
      "　　第一部分的人已经走了，第二回来的是她。",
      "第三章节奏太快",
      "　　他把这件事记在第五节课的笔记里。",
      "1. 米",
      "2. 盐",
      "　　“一。”他说。",
      "十分钟后",
      "　　（笑）",
      "　　Chapter and verse, he said.",
      "二〇二三年冬",
      "第一次",
  };
  auto proseWithNoise = [&](Book& b) {
    // Draws one to four paragraphs, never none, so each chapter has body text. About one paragraph
    // in three is followed by a noise line, which may repeat.
    for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i) {
      b.prose(1);
      if (random() % 3 == 0) b(noise[random() % noise.size()]);
    }
  };
  // Starts at 零 so that cn[c] is the numeral for c. It ends at 二十, so the chapter count below
  // cannot pass 20 without more entries.
  const char* cn[] = {"零",   "一",   "二",   "三",   "四",   "五",   "六",
                      "七",   "八",   "九",   "十",   "十一", "十二", "十三",
                      "十四", "十五", "十六", "十七", "十八", "十九", "二十"};
  using Style = std::function<std::string(int volume, int chapter)>;
  // std::function lets lambdas with and without captures share one array. Those that use cn hold
  // it by reference, which works because they are called only within this test.
  const struct {
    const char* name;
    Style heading;
    bool volumes;
  } styles[] = {
      {"第N章 title",
       [](int, int c) { return "第" + std::to_string(c) + "章 风雨" + std::to_string(c); }, false},
      {"第N回 couplet",
       [&](int, int c) { return std::string("第") + cn[c] + "回  甄士隐梦幻　贾雨村风尘"; }, false},
      {"glued titles", [&](int, int c) { return std::string("第") + cn[c] + "章误入山谷"; }, false},
      {"正文 prefix", [](int, int c) { return "正文 第" + std::to_string(c) + "章 夜"; }, false},
      {"decorated", [&](int, int c) { return std::string("☆☆第") + cn[c] + "章　星☆☆"; }, false},
      {"with volumes", [](int, int c) { return "第" + std::to_string(c) + "章 路"; }, true},
      {"bare digits", [](int, int c) { return (c < 10 ? "0" : "") + std::to_string(c); }, false},
      {"1.title", [](int, int c) { return std::to_string(c) + ".灯塔"; }, false},
      {"一 title", [&](int, int c) { return std::string(cn[c]) + " 雪夜"; }, false},
      {"（N）", [&](int, int c) { return std::string("（") + cn[c] + "）"; }, false},
      {"Chapter N", [](int, int c) { return "Chapter " + std::to_string(c); }, false},
      {"bare chain restarting at volumes", [](int, int c) { return "正文 " + std::to_string(c); },
       true},
  };
  for (const auto& style : styles) {
    SCOPED_TRACE(style.name);
    Book b;
    b("书名：夜雨").prose(1);
    // The unnumbered sections before and after the chapters must be found in every style. Unlike 第
    // chapters, they do not turn a bare chain into a list.
    b("楔子", H).prose(1);
    const int chapters = 20;
    for (int v = 1; v <= (style.volumes ? 2 : 1); ++v) {
      if (style.volumes) b(v == 1 ? "第一卷 风起" : "第二卷 云涌", H);
      // One run of 20 chapters, or two volumes of 10 with the numbers starting again at 1 in the
      // second.
      for (int c = 1; c <= chapters / (style.volumes ? 2 : 1); ++c) {
        b(style.heading(v, c), H);
        proseWithNoise(b);
      }
    }
    b("尾声", H).prose(1)("完本感言", H).prose(1);
    EXPECT_EQ(LinesOf(b.text, DetectHeadings(b.text).headings), b.expected);
  }
}

TEST(HeadingDetector, CorpusCounts) {
  // Skipping ends the test here, so a checkout without the corpus does not fail.
  if (!std::filesystem::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  const struct {
    const char* file;
    std::size_t headings, contents;
  } cases[] = {
      {"hongloumeng.utf8.txt", 120, 0}, {"hongloumeng.gbk.txt", 120, 0},
      {"hulanhezhuan.utf8.txt", 48, 0}, {"hulanhezhuan.gbk.txt", 48, 0},
      {"ahq-zhengzhuan.utf8.md", 9, 9}, {"ahq-zhengzhuan.gbk.md", 9, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto bytes = std::make_shared<const std::string>(
        ReadFile(std::string(QUORLA_CORPUS_DIR) + "/" + c.file));
    // The encoding is worked out from the bytes, not from the file name. Each text is listed in
    // UTF-8 and GBK with equal counts, so a wrong guess in either should show up as a difference.
    const DetectedEncoding encoding = DetectEncoding(*bytes);
    const Detection d = DetectSourceHeadings({bytes, encoding.encoding, encoding.byteOrderMark});
    EXPECT_EQ(d.headings.size(), c.headings);
    std::size_t contents = 0;
    // The comparison adds 1 or 0, so other reasons for setting a line aside do not affect the
    // count.
    for (const auto& s : d.setAside) contents += s.reason == SetAsideReason::ContentsList;
    EXPECT_EQ(contents, c.contents);
  }
}

}  // namespace
}  // namespace quorla

namespace quorla {
namespace {

// Each heading names the numbered run it belongs to: one form, numbers going up with a few
// left out at most; a number that does not go on starts the next run; a heading without a
// number belongs to none.
TEST(HeadingDetector, HeadingsNameTheirNumberedRun) {
  // Every heading gets a line of prose after it, so none can be taken for a contents list or a
  // repeat.
  std::string text;
  for (const char* line : {"楔子", "第一章 甲", "第二章 乙", "第五章 丙", "第一卷 上", "第一章 丁",
                           "第二章 戊", "第九章 己"})
    text += std::string(line) + "\n　　正文。\n";
  const Detection d = DetectHeadings(text);
  std::vector<std::optional<std::size_t>> runs;
  for (const HeadingMatch& h : d.headings) runs.push_back(h.run);
  // Runs are numbered from 1 in order of appearance. Chapters 1, 2 and 5 share run 1, as only 3
  // and 4 are left out. 第一卷 is another form and opens run 2, the restart at 第一章 opens run 3, and
  // the jump from 2 to 9 leaves out six numbers, too many, so 第九章 opens run 4.
  EXPECT_EQ(runs, (std::vector<std::optional<std::size_t>>{std::nullopt, 1, 1, 1, 2, 3, 3, 4}));
}

}  // namespace
}  // namespace quorla
