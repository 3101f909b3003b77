// Heading forms: the compile-time look at a line's first character against the full look at
// its first two, over the whole plane. The forms themselves are tested with the detector
// (heading_detector_test.cpp, heading_detector_cases_test.cpp).
#include "core/heading_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text_encoding.h"
#include "test_support.h"

namespace quorla {
namespace {

// The walk passes over a line whose first character MayBeginHeading refuses; no second
// character may make MayOpenHeading take it, and every line a first character is taken for
// must be one that some second character opens.
TEST(HeadingForms, FirstCharacterLookNeverRefusesWhatTheFullLookTakes) {
  using namespace std::literals;
  const std::u32string_view seconds =
      U"\0 \u3000一二十百〇0９章回子幕声外本文部记aZ【#、.:：·x雪"sv;
  std::size_t taken = 0;
  for (char32_t c = 0; c < 0x11000; ++c) {
    bool opens = false;
    for (char32_t next : seconds) opens |= MayOpenHeading(c, next);
    if (!MayBeginHeading(c)) {
      ASSERT_FALSE(opens) << "U+" << std::hex << static_cast<unsigned>(c);
    } else {
      EXPECT_TRUE(opens) << "U+" << std::hex << static_cast<unsigned>(c);
      ++taken;
    }
  }
  // Letters, digits, the Chinese numerals, the decorations and the words that open headings.
  EXPECT_GT(taken, 100u);
  for (char32_t c : std::u32string_view(U"第卷序楔尾番正（(【《☆#Cc1１一壹十廿")) {
    EXPECT_TRUE(MayBeginHeading(c)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : std::u32string_view(U"的他雪。，“ \u3000")) {
    EXPECT_FALSE(MayBeginHeading(c)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

// The detector's walk of a legacy text looks only at the two bytes before a 第 whose first is
// A1 to A3 for a sentence's end or a full-width space before an in-line heading: each of
// those characters must be written so in every legacy encoding.
TEST(HeadingForms, SentenceEndsAndTheFullWidthSpaceHaveLeadBytesA1ToA3InLegacyEncodings) {
  std::u32string characters(SentenceEndsBeforeHeading());
  characters += U'\u3000';
  for (TextEncoding encoding : {TextEncoding::Gbk, TextEncoding::Gb18030, TextEncoding::Big5}) {
    for (char32_t c : characters) {
      if (c < 0x80) continue;  // ASCII: a byte of its own
      std::string utf8;
      AppendUtf8(utf8, c);
      const std::string bytes = test::Convert(utf8, test::IconvName(encoding), "UTF-8");
      ASSERT_EQ(bytes.size(), 2u) << utf8 << " in " << test::IconvName(encoding);
      const auto lead = static_cast<unsigned char>(bytes[0]);
      EXPECT_TRUE(lead >= 0xA1 && lead <= 0xA3) << utf8 << " in " << test::IconvName(encoding);
    }
  }
}

}  // namespace
}  // namespace quorla
