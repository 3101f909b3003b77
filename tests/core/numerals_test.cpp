// Numerals: the one table of Chinese numerals, its lookups over the whole plane, and every
// entry read as the number it says it is worth. The readers' rules on whole numbers are
// tested with the detector (heading_detector_test.cpp).
#include "core/numerals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quorla {
namespace {

const ChineseNumeral* findByHand(char32_t c) {
  const auto* end = std::end(kChineseNumerals);
  const auto* it = std::find_if(std::begin(kChineseNumerals), end,
                                [c](const ChineseNumeral& n) { return n.character == c; });
  return it == end ? nullptr : it;
}

TEST(Numerals, LookupsAgreeWithTheTableOverThePlane) {
  for (char32_t c = 0; c < 0x11000; ++c) {
    const ChineseNumeral* expected = c < 0x10000 ? findByHand(c) : nullptr;
    ASSERT_EQ(FindChineseNumeral(c), expected) << "U+" << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(IsNumeral(c), expected != nullptr || DigitValue(c) >= 0)
        << "U+" << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(PlainNumeral(c), expected != nullptr ? expected->plain : c);
  }
}

// Each other form stands for a plain numeral of the same worth, so that titles compared in
// plain numerals compare the same numbers.
TEST(Numerals, EachFormStandsForAPlainNumeralOfTheSameWorth) {
  for (const ChineseNumeral& n : kChineseNumerals) {
    SCOPED_TRACE(static_cast<unsigned>(n.character));
    const ChineseNumeral* plain = findByHand(n.plain);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->plain, plain->character);
    EXPECT_EQ(plain->kind, n.kind);
    EXPECT_EQ(plain->value, n.value);
  }
}

TEST(Numerals, EachEntryReadsAsTheNumberItIsWorth) {
  for (const ChineseNumeral& n : kChineseNumerals) {
    SCOPED_TRACE(static_cast<unsigned>(n.character));
    switch (n.kind) {
      case NumeralKind::Digit:
      case NumeralKind::Tens:
        EXPECT_EQ(ReadNumber(std::u32string(1, n.character)), n.value);
        break;
      case NumeralKind::Unit:
      case NumeralKind::Myriad:
        // A unit reads with its digit before it (十 alone is read too, 百 alone is not).
        EXPECT_EQ(ReadNumber(std::u32string{U'三', n.character}), 3 * n.value);
        break;
    }
  }
}

}  // namespace
}  // namespace quorla
