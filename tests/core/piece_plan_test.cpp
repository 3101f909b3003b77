// The piece plan as data: which pieces a list of headings gives, with no disk involved.
#include "core/piece_plan.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "test_support.h"

namespace quorla {
namespace {

using namespace quorla::test;

struct Expected {
  std::int32_t number;
  std::size_t offset, length;
  std::string fileName;
};

// A heading at `offset` titled `title` (UTF-8), whose text in the source is as long.
HeadingMatch At(std::size_t offset, std::string title) {
  HeadingMatch heading;
  heading.offset = offset;
  heading.end = offset + title.size();
  heading.title = std::move(title);
  return heading;
}

void ExpectPlan(const std::vector<PlannedPiece>& plan, const std::vector<Expected>& expected) {
  ASSERT_EQ(plan.size(), expected.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    EXPECT_EQ(plan[i].number, expected[i].number);
    EXPECT_EQ(plan[i].offset, expected[i].offset);
    EXPECT_EQ(plan[i].length, expected[i].length);
    EXPECT_EQ(plan[i].fileName, expected[i].fileName);
  }
}

TEST(PlanPieces, PrefaceAndStartRules) {
  const std::string one = "第一章 开始", two = "第二章 开始";
  struct Case {
    const char* name;
    std::vector<HeadingMatch> headings;
    std::size_t size, byteOrderMark;
    std::vector<Expected> expected;
  } cases[] = {
      {"empty text: one empty preface", {}, 0, 0, {{0, 0, 0, "0前言.txt"}}},
      {"no heading: the whole text is the preface", {}, 42, 0, {{0, 0, 42, "0前言.txt"}}},
      {"only heading at byte 0: one piece numbered 0",
       {At(0, one)},
       30,
       0,
       {{0, 0, 30, "0第一章 开始.txt"}}},
      {"heading at byte 0 and more: no preface, numbered from 0",
       {At(0, one), At(20, two)},
       50,
       0,
       {{0, 0, 20, "0第一章 开始.txt"}, {1, 20, 30, "1第二章 开始.txt"}}},
      {"text before the first heading: preface 0, headings from 1",
       {At(5, one), At(20, two)},
       50,
       0,
       {{0, 0, 5, "0前言.txt"}, {1, 5, 15, "1第一章 开始.txt"}, {2, 20, 30, "2第二章 开始.txt"}}},
      {"a heading right after a byte-order mark opens the first piece, mark included",
       {At(3, one)},
       30,
       3,
       {{0, 0, 30, "0第一章 开始.txt"}}},
      {"text between the mark and the first heading is a preface with the mark",
       {At(5, one)},
       30,
       3,
       {{0, 0, 5, "0前言.txt"}, {1, 5, 25, "1第一章 开始.txt"}}},
      {"the last heading at the last byte runs to the end",
       {At(5, one), At(49, two)},
       50,
       0,
       {{0, 0, 5, "0前言.txt"}, {1, 5, 44, "1第一章 开始.txt"}, {2, 49, 1, "2第二章 开始.txt"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanOptions options;
    options.byteOrderMark = c.byteOrderMark;
    ExpectPlan(PlanPieces(c.headings, c.size, options), c.expected);
  }
}

TEST(PlanPieces, NamesPerRuleAndSource) {
  // The standard rule on a GBK source: the window's names, from the heading's own bytes; a
  // double-byte character ending in 0x5C is kept whole. The title is the walk's UTF-8.
  const std::string gbk = kDi + "a/b:c\\" + std::string(1, '\0') + "\x95\x5C";
  HeadingMatch heading = At(0, "第a/b:c\\" + std::string(1, '\0') + "昞");
  heading.end = gbk.size();
  PlanOptions window;
  window.gbkSource = &gbk;
  auto plan = PlanPieces({heading}, gbk.size(), window);
  EXPECT_EQ(plan[0].fileName, "0第a_b_c__昞.txt");  // 昞 is GBK 95 5C
  EXPECT_EQ(plan[0].title, heading.title);

  // Titles in UTF-8: the standard rule turns the same four characters into "_" and keeps a
  // TAB, as the window does; the other rules turn control characters into "_" too.
  const std::string title = "第一回\t甄/士:隐\\\x1B";
  const struct {
    HeadingRule rule;
    const char* name;
  } cases[] = {
      {HeadingRule::Standard, "1第一回\t甄_士_隐_\x1B.txt"},
      {HeadingRule::Loose, "1第一回_甄_士_隐__.txt"},
      {HeadingRule::Regex, "1第一回_甄_士_隐__.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(RuleName(c.rule));
    PlanOptions options;
    options.rule = c.rule;
    plan = PlanPieces({At(4, title)}, 40, options);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].fileName, "0前言.txt");
    EXPECT_EQ(plan[0].title, "前言");
    EXPECT_EQ(plan[1].fileName, c.name);
    EXPECT_EQ(plan[1].title, title);
  }
}

// A name longer than a file system takes loses the end of its title, at a character
// boundary; the number and ".txt" stay, and a name that fits is left alone.
TEST(PlanPieces, NamesFitTheFileSystem) {
  const std::string han = "章";  // three bytes in UTF-8, two in GBK
  std::string hans;
  for (int i = 0; i < 100; ++i) hans += han;
  std::string gbkHans;
  for (int i = 0; i < 100; ++i) gbkHans += kZhang;
  const struct {
    const char* name;
    std::string fileName, expected;
  } cases[] = {
      {"exactly 255 bytes fit", "1" + std::string(250, 'a') + ".txt",
       "1" + std::string(250, 'a') + ".txt"},
      {"one byte more loses one", "1" + std::string(251, 'a') + ".txt",
       "1" + std::string(250, 'a') + ".txt"},
      {"never half a character", "12" + hans + ".txt", "12" + hans.substr(0, 249) + ".txt"},
      {"a cut inside a character drops all of it", "1" + hans + ".txt",
       "1" + hans.substr(0, 249) + ".txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fitted = FitFileName(c.fileName);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_LE(fitted.size(), kMaxFileNameBytes);
  }

  // In a plan, whatever the rule and source: a GBK title that fits in GBK (200 bytes) but
  // not in UTF-8 (300) is shortened too, and padding counts.
  const std::string gbk = "x" + gbkHans;
  HeadingMatch heading = At(1, hans);
  heading.end = gbk.size();
  PlanOptions window;
  window.gbkSource = &gbk;
  window.pad = true;
  auto plan = PlanPieces({heading}, gbk.size(), window);
  EXPECT_EQ(plan[1].fileName, "1" + hans.substr(0, 249) + ".txt");
  EXPECT_EQ(plan[1].title, hans) << "the title itself stays whole";
  EXPECT_EQ(PieceFileSystemName(123, gbkHans), "123" + hans.substr(0, 246) + ".txt");
  EXPECT_EQ(PieceFileName(123, gbkHans), "123" + gbkHans + ".txt")
      << "the GBK name is the window's, unshortened";
  PlanOptions utf8;
  utf8.rule = HeadingRule::Regex;
  plan = PlanPieces({At(0, hans)}, 300, utf8);
  EXPECT_EQ(plan[0].fileName, "0" + hans.substr(0, 249) + ".txt");
}

// Names are number + title, so a title that starts with digits can repeat another piece's
// name; the plan says which two. Names are compared byte for byte, as Linux does.
TEST(PlanPieces, NameClashesAreFound) {
  const struct {
    const char* name;
    std::vector<std::string> titles;  // pieces 1, 2, ... after a preface
    bool pad;
    std::optional<std::pair<std::int32_t, std::int32_t>> clash;
  } cases[] = {
      {"\"1\" + \"1x\" and \"11\" + \"x\"",
       {"1x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x"},
       false,
       std::pair{1, 11}},
      {"\"1\" + \"0x\" and \"10\" + \"x\", the later named",
       {"0x", "x", "x", "x", "x", "x", "x", "x", "x", "x"},
       false,
       std::pair{1, 10}},
      {"padded numbers keep them apart",
       {"1x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x"},
       true,
       std::nullopt},
      {"case differs: two names", {"A", "a"}, false, std::nullopt},
      {"the same title twice: the numbers differ", {"x", "x"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HeadingMatch> headings;
    for (std::size_t i = 0; i < c.titles.size(); ++i)
      headings.push_back(At(10 * (i + 1), c.titles[i]));
    PlanOptions options;
    options.rule = HeadingRule::Regex;
    options.pad = c.pad;
    const auto plan = PlanPieces(headings, 1000, options);
    const std::optional<NameClash> clash = FindNameClash(plan);
    ASSERT_EQ(clash.has_value(), c.clash.has_value());
    if (!clash) {
      EXPECT_NO_THROW(RequireDistinctNames(plan));
      continue;
    }
    EXPECT_EQ(clash->first, c.clash->first);
    EXPECT_EQ(clash->second, c.clash->second);
    EXPECT_EQ(clash->fileName, plan[static_cast<std::size_t>(clash->first)].fileName);
    EXPECT_EQ(MessageOfCall<EQuorlaError>([&] { RequireDistinctNames(plan); }),
              "pieces " + std::to_string(c.clash->first) + " and " +
                  std::to_string(c.clash->second) + " would both be named \"" + clash->fileName +
                  "\"; zero-padded numbers keep them apart");
  }
}

TEST(PlanPieces, PaddingFollowsTheLargestNumber) {
  std::vector<HeadingMatch> headings;
  for (std::size_t i = 1; i <= 10; ++i) headings.push_back(At(i * 10, "第一章 开始"));
  PlanOptions options;
  options.pad = true;
  const auto plan = PlanPieces(headings, 200, options);
  ASSERT_EQ(plan.size(), 11u);
  EXPECT_EQ(plan[0].fileName, "00前言.txt");
  EXPECT_EQ(plan[7].fileName, "07第一章 开始.txt");
  EXPECT_EQ(plan[10].fileName, "10第一章 开始.txt");
  options.pad = false;
  EXPECT_EQ(PlanPieces(headings, 200, options)[7].fileName, "7第一章 开始.txt");
}

TEST(PlanPieces, VolumesGoWithTheChapterThatFollows) {
  PlanOptions utf8;
  utf8.rule = HeadingRule::Loose;
  auto volume = [](std::size_t offset, std::string text) {
    HeadingMatch h = At(offset, std::move(text));
    h.level = HeadingLevel::Volume;
    return h;
  };
  HeadingMatch chapterOne = At(40, "第一章");
  chapterOne.number = 1;
  // A volume line at 20, its foreword, then chapter one: the volume opens no piece, and the
  // chapter's piece starts at the volume line. Two volumes in a row: the first keeps a piece of
  // its own; a volume at the end with no chapter after it does too.
  const auto plan = PlanPieces({volume(20, "第一卷 山"), chapterOne, volume(60, "第二卷 空"),
                                volume(70, "第三卷 水"), At(80, "第二章"), volume(90, "尾卷")},
                               100, utf8);
  ExpectPlan(plan, {{0, 0, 20, "0前言.txt"},
                    {1, 20, 40, "1第一章.txt"},
                    {2, 60, 10, "2第二卷 空.txt"},
                    {3, 70, 20, "3第二章.txt"},
                    {4, 90, 10, "4尾卷.txt"}});
  EXPECT_TRUE(plan[0].preface);
  EXPECT_EQ(plan[1].volume, "第一卷 山");
  EXPECT_EQ(plan[1].level, HeadingLevel::Chapter);
  EXPECT_EQ(plan[1].headingNumber, 1);
  EXPECT_EQ(plan[2].level, HeadingLevel::Volume);
  EXPECT_EQ(plan[2].volume, "");
  EXPECT_EQ(plan[3].volume, "第三卷 水");
  EXPECT_EQ(plan[4].level, HeadingLevel::Volume);

  // A volume at the very start: its chapter's piece is piece 0, with no preface.
  const auto atStart = PlanPieces({volume(0, "上部"), At(10, "第一章")}, 30, utf8);
  ExpectPlan(atStart, {{0, 0, 30, "0第一章.txt"}});
  EXPECT_FALSE(atStart[0].preface);
  EXPECT_EQ(atStart[0].volume, "上部");

  // Without names: the same pieces, titles, volumes and levels, and no file names.
  PlanOptions unnamed = utf8;
  unnamed.names = false;
  const auto bare = PlanPieces({volume(20, "第一卷 山"), chapterOne, volume(60, "第二卷 空"),
                                volume(70, "第三卷 水"), At(80, "第二章"), volume(90, "尾卷")},
                               100, unnamed);
  ExpectPlan(bare,
             {{0, 0, 20, ""}, {1, 20, 40, ""}, {2, 60, 10, ""}, {3, 70, 20, ""}, {4, 90, 10, ""}});
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(bare[i].title, plan[i].title);
    EXPECT_EQ(bare[i].volume, plan[i].volume);
    EXPECT_EQ(bare[i].level, plan[i].level);
    EXPECT_EQ(bare[i].preface, plan[i].preface);
    EXPECT_EQ(bare[i].headingNumber, plan[i].headingNumber);
  }
}

}  // namespace
}  // namespace quorla
