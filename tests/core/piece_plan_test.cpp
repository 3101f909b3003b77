// The piece plan as data: which pieces a list of headings gives, with no disk involved.
#include "core/piece_plan.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quorla {
namespace {

using namespace quorla::test;

struct Expected {
  std::int32_t number;
  std::size_t offset, length;
  std::string fileName;
};

HeadingMatch At(std::size_t offset, std::string text) {
  HeadingMatch heading;
  heading.offset = offset;
  heading.end = offset + text.size();
  heading.text = std::move(text);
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
  const std::string one = Heading(kYi), two = Heading(kEr);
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

TEST(PlanPieces, NamesInEitherTextForm) {
  // GBK form: the window's names, a double-byte character ending in 0x5C kept whole.
  PlanOptions gbk;
  auto plan = PlanPieces({At(0, kDi + "a/b:c\\" + std::string(1, '\0') + "\x95\x5C")}, 9, gbk);
  EXPECT_EQ(plan[0].fileName, "0第a_b_c__昞.txt");  // 昞 is GBK 95 5C
  EXPECT_EQ(plan[0].title, "第a/b:c\\" + std::string(1, '\0') + "昞");

  // UTF-8 form: the same four characters and other control characters become "_".
  PlanOptions utf8;
  utf8.form = HeadingTextForm::Utf8;
  plan = PlanPieces({At(4, "第一回\t甄/士:隐\\")}, 40, utf8);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].fileName, "0前言.txt");
  EXPECT_EQ(plan[0].title, "前言");
  EXPECT_EQ(plan[1].fileName, "1第一回_甄_士_隐_.txt");
  EXPECT_EQ(plan[1].title, "第一回\t甄/士:隐\\");
}

TEST(PlanPieces, PaddingFollowsTheLargestNumber) {
  std::vector<HeadingMatch> headings;
  for (std::size_t i = 1; i <= 10; ++i) headings.push_back(At(i * 10, Heading(kYi)));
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
  utf8.form = HeadingTextForm::Utf8;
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
}

}  // namespace
}  // namespace quorla
