// Numerals: the number a heading carries, in any of the numerals novels write it with.
// ASCII and full-width digits, Chinese numerals with units or digit by digit, their
// financial and traditional forms, and Roman numerals. The heading forms (heading_forms.h)
// read numbers through it; nothing here knows about lines or headings.
//
// Failures: none. Text that is not one number reads as nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorla {

// The number written in `digits`: ASCII or full-width digits, Chinese numerals (〇 ○ 零 一 …
// 九 两 十 廿 卅 百 千 万, digit by digit as in 二〇一 too), their financial forms (壹 贰 …
// 拾 佰 仟, and the traditional 兩 萬 貳 參 陸), or Roman numerals (XII, xii). nullopt when
// the text is not one number.
std::optional<std::int64_t> ReadNumber(std::u32string_view digits);

// Only ASCII or full-width digits (at most nine of them), or only Roman numerals in their
// canonical spelling and one case: nullopt for anything else.
std::optional<std::int64_t> ReadDigits(std::u32string_view digits);
std::optional<std::int64_t> ReadRoman(std::u32string_view letters);

// The value of an ASCII or full-width digit, or -1.
constexpr int DigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'０' && c <= U'９') return static_cast<int>(c - U'０');
  return -1;
}

// Whether `c` is a digit or a Chinese numeral (Roman letters are not counted: they are
// letters first).
bool IsNumeral(char32_t c);

// The plain form of a numeral, for comparing titles: 一 for 壹, 万 for 萬, 〇 for ○; every
// other character as it is.
char32_t PlainNumeral(char32_t c);

}  // namespace quorla
