// The plan review: which plans show signs of missed chapter headings (a gap in a numbered run,
// a piece many medians long, a long text in a piece or two) and which only look unusual.
#include "core/plan_review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorla {
namespace {

// A plan with a preface of `preface` bytes (none when 0), then one piece per title, each
// `length` bytes unless `lengths` says otherwise.
struct PlanBuilder {
  std::vector<PlannedPiece> plan;
  // Where the next piece starts, and so also the size of the whole text built so far; the tests
  // pass it to the review as the text's size.
  std::size_t offset = 0;

  PlanBuilder& preface(std::size_t bytes) {
    PlannedPiece p;
    p.preface = true;
    p.title = "前言";
    return add(p, bytes);
  }
  PlanBuilder& piece(const std::string& title, std::size_t bytes = 6000,
                     HeadingLevel level = HeadingLevel::Chapter) {
    PlannedPiece p;
    p.title = title;
    p.level = level;
    return add(p, bytes);
  }
  // A piece as the detector opens it: its heading's number and form.
  PlanBuilder& numbered(std::int64_t number, const std::string& form, std::size_t bytes = 6000) {
    // The title "x" holds no number, so the review can only use the heading's own number together
    // with its form.
    PlannedPiece p;
    p.title = "x";
    p.headingNumber = number;
    p.form = form;
    return add(p, bytes);
  }
  // Every piece goes through here, which keeps the plan contiguous and makes a piece's number
  // equal to its index. The number must be taken before the push.
  PlanBuilder& add(PlannedPiece p, std::size_t bytes) {
    p.number = static_cast<std::int32_t>(plan.size());
    p.offset = offset;
    p.length = bytes;
    offset += bytes;
    plan.push_back(std::move(p));
    return *this;
  }
};

// Writes 0 to 99 only; a larger number would index past the digits. A one before ten is left out
// and a zero unit is dropped: 12 gives 十二, 40 gives 四十 and 42 gives 四十二.
std::string Chinese(int n) {
  static const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  if (n < 10) return kDigits[n];
  if (n < 20) return std::string("十") + (n % 10 ? kDigits[n % 10] : "");
  return std::string(kDigits[n / 10]) + "十" + (n % 10 ? kDigits[n % 10] : "");
}

// Chapters 第一章 … of `numbers`, titled as the rule-based walks give them (no number of
// their own).
PlanBuilder Chapters(const std::vector<int>& numbers, std::size_t preface = 800) {
  PlanBuilder b;
  // With a preface the first chapter is piece 1, without one it is piece 0; the piece numbers
  // expected below depend on this.
  if (preface) b.preface(preface);
  for (int n : numbers) b.piece("第" + Chinese(n) + "章 雪夜");
  return b;
}

TEST(PlanReview, ChapterNumbersFromTheHeadingOrItsTitle) {
  // Chinese, ASCII and full-width digits all count, with or without spaces around them. A volume's
  // number, 几 in place of a number and an English heading give none.
  const struct {
    const char* title;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"第一百零八章 北上", 108},    {"第 12 章 渡口", 12},
      {"第十回　归途", 10},          {"第３章", 3},
      {"第二十节 灯", 20},           {"楔子", std::nullopt},
      {"第一卷 风起", std::nullopt}, {"第几章", std::nullopt},
      {"Chapter 3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    PlannedPiece piece;
    piece.title = c.title;
    EXPECT_EQ(ChapterNumber(piece), c.number);
  }
  // This title lacks 第 and 章, so the 12 has to come from the heading's number.
  PlannedPiece detected;
  detected.title = "十二 雪夜";
  detected.headingNumber = 12;
  detected.form = "一 title";
  EXPECT_EQ(ChapterNumber(detected), 12);
  // A preface has no chapter number, even when its title reads like a chapter heading.
  PlannedPiece preface;
  preface.preface = true;
  preface.title = "第三章";
  EXPECT_EQ(ChapterNumber(preface), std::nullopt);
}

TEST(PlanReview, PlansThatLookWhole) {
  std::vector<int> run;
  for (int n = 1; n <= 12; ++n) run.push_back(n);
  // These plans sit just short of a sign. A step from 5 to 40 is no gap, though 4 to 13 is one in
  // the next test. A piece of 42000 bytes is seven medians of 6000, and one of 30000 is thirty
  // medians of 1000 but still too short to count.
  const struct {
    const char* name;
    PlanBuilder plan;
  } cases[] = {
      {"a run without a gap", Chapters(run)},
      {"each volume numbered anew", Chapters({1, 2, 3, 4, 5, 1, 2, 3, 4, 5})},
      {"a number written twice", Chapters({1, 2, 3, 3, 4, 5})},
      {"a jump too large to be chapters lost", Chapters({1, 2, 3, 4, 5, 40, 41, 42})},
      {"sections numbered under their chapters", PlanBuilder()
                                                     .numbered(1, "第N章")
                                                     .numbered(1, "第N节")
                                                     .numbered(2, "第N节")
                                                     .numbered(2, "第N章")
                                                     .numbered(1, "第N节")
                                                     .numbered(3, "第N章")},
      {"pieces without numbers",
       PlanBuilder().piece("楔子").piece("雪夜").piece("渡口").piece("山寺").piece("尾声")},
      {"a piece seven medians long",
       Chapters({1, 2, 3}).piece("第四章 长", 42000).piece("第五章 x").piece("第六章 y")},
      {"a piece many medians long but short", PlanBuilder()
                                                  .piece("第一章", 1000)
                                                  .piece("第二章", 1000)
                                                  .piece("第三章", 30000)
                                                  .piece("第四章", 1000)
                                                  .piece("第五章", 1000)},
      {"a short text in one piece", Chapters({1}, 0).piece("尾声", 100 * 1024)},
      {"no heading at all", PlanBuilder().preface(3 << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = ReviewPlan(c.plan.plan, c.plan.offset);
    EXPECT_FALSE(found.has_value())
        << static_cast<int>(found->sign) << " at piece " << found->piece;
  }
}

TEST(PlanReview, SignsOfMissedChapters) {
  using Sign = MissedChapters::Sign;
  PlanBuilder longPiece = Chapters({1, 2, 3, 4, 5, 6, 7, 8});
  // The preface is piece 0, so index 5 is chapter five. 60000 bytes against a median of 6000 gives
  // the ten times expected below. Only the length changes; the offsets stay as they were built.
  longPiece.plan[5].length = 60000;  // 第五章 holds what should have been more chapters
  PlanBuilder lastLong = Chapters({1, 2, 3, 4, 5, 6});
  // Nine medians are enough for a sign, while the seven in the test above are not.
  lastLong.piece("第七章 尾", 9 * 6000);
  PlanBuilder hugePreface;
  // 204800 bytes against a median of 3000 is 68.3 times, and the expected 68 shows that the ratio
  // is rounded down.
  hugePreface.preface(200 * 1024);
  for (int n = 1; n <= 6; ++n) hugePreface.piece("第" + Chinese(n) + "章 x", 3000);
  PlanBuilder both = Chapters({1, 2, 4, 5, 6, 7});
  // Chapter six becomes fifteen medians long while chapter three is missing, so both signs apply
  // and the gap must be the one reported.
  both.plan[5].length = 90000;
  const struct {
    const char* name;
    PlanBuilder plan;
    std::size_t textBytes;  // 0: the plan's own size
    Sign sign;
    // For a gap this is the piece after the jump: with a preface, chapters 1, 2, 3, 5 put chapter
    // five at piece 4. For a long piece it is that piece, and for too few pieces it is 0.
    std::int32_t piece;
    // The chapter numbers on either side of a gap; both are 0 for the other signs.
    std::int64_t before, after;
    // The length in whole medians is set only for a long piece, and the chapter count only for too
    // few pieces. That count leaves out the preface: a preface and four chapters give 4.
    std::size_t times, chapters;
  } cases[] = {
      {"one number skipped", Chapters({1, 2, 3, 5, 6, 7}), 0, Sign::Gap, 4, 3, 5, 0, 0},
      {"several skipped", Chapters({1, 2, 3, 4, 13, 14}), 0, Sign::Gap, 5, 4, 13, 0, 0},
      {"a gap after a volume starts over", Chapters({1, 2, 3, 4, 5, 1, 2, 4, 5}), 0, Sign::Gap, 8,
       2, 4, 0, 0},
      {"a gap in the detector's numbers",
       PlanBuilder()
           .numbered(1, "N.")
           .numbered(2, "N.")
           .numbered(3, "N.")
           .numbered(5, "N.")
           .numbered(6, "N."),
       0, Sign::Gap, 3, 3, 5, 0, 0},
      {"a piece ten medians long", longPiece, 0, Sign::LongPiece, 5, 0, 0, 10, 0},
      {"the last piece nine medians long", lastLong, 0, Sign::LongPiece, 7, 0, 0, 9, 0},
      {"a preface holding the first chapters", hugePreface, 0, Sign::LongPiece, 0, 0, 0, 68, 0},
      {"a gap goes before a long piece", both, 0, Sign::Gap, 3, 2, 4, 0, 0},
      {"one chapter of a long novel", Chapters({1}), 2 << 20, Sign::FewPieces, 0, 0, 0, 0, 1},
      {"four chapters of a long novel", Chapters({1, 2, 3, 4}), 600 * 1024, Sign::FewPieces, 0, 0,
       0, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The plans with too few pieces are small as built, 6800 bytes for the first, so their rows
    // state the size of a long novel instead.
    const auto found = ReviewPlan(c.plan.plan, c.textBytes ? c.textBytes : c.plan.offset);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->sign, c.sign);
    EXPECT_EQ(found->piece, c.piece);
    EXPECT_EQ(found->before, c.before);
    EXPECT_EQ(found->after, c.after);
    EXPECT_EQ(found->times, c.times);
    EXPECT_EQ(found->chapters, c.chapters);
    // Only these rows carry a text size of their own; in the others it is 0 and could not be
    // compared.
    if (c.sign == Sign::FewPieces) {
      EXPECT_EQ(found->textBytes, c.textBytes);
    }
  }
}

}  // namespace
}  // namespace quorla
