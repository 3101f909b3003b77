// Numerals: the number a heading carries, in any of the numerals novels write it with.
// ASCII and full-width digits, Chinese numerals with units or digit by digit, their
// financial and traditional forms (one table, kChineseNumerals, says what each is worth),
// and Roman numerals. The heading forms (heading_forms.h)
// read numbers through it; nothing here knows about lines or headings.
//
// Failures: none. Text that is not one number reads as nullopt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "core/bmp_table.h"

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

// What a Chinese numeral is in a number.
enum class NumeralKind : unsigned char {
  Digit,   // 〇 一 … 九 and their other forms: a digit, alone or before its unit
  Unit,    // 十 百 千: its digit times ten, a hundred or a thousand
  Myriad,  // 万: what stands before it counts ten thousands
  Tens,    // 廿 卅: twenty, thirty, digit and unit in one
};

struct ChineseNumeral {
  char32_t character;
  NumeralKind kind;
  int value;       // the digit; 10, 100, 1000 or 10000 for a unit; 20 or 30 for 廿 卅
  char32_t plain;  // the form titles are compared in: 一 for 壹, 万 for 萬, 〇 for ○
};

// Every Chinese numeral read, plain, financial and traditional: the one place that says
// what each character is worth.
inline constexpr ChineseNumeral kChineseNumerals[] = {
    {U'〇', NumeralKind::Digit, 0, U'〇'},      {U'○', NumeralKind::Digit, 0, U'〇'},
    {U'零', NumeralKind::Digit, 0, U'零'},      {U'Ｏ', NumeralKind::Digit, 0, U'Ｏ'},
    {U'一', NumeralKind::Digit, 1, U'一'},      {U'壹', NumeralKind::Digit, 1, U'一'},
    {U'二', NumeralKind::Digit, 2, U'二'},      {U'贰', NumeralKind::Digit, 2, U'二'},
    {U'貳', NumeralKind::Digit, 2, U'二'},      {U'两', NumeralKind::Digit, 2, U'两'},
    {U'兩', NumeralKind::Digit, 2, U'两'},      {U'三', NumeralKind::Digit, 3, U'三'},
    {U'叁', NumeralKind::Digit, 3, U'三'},      {U'參', NumeralKind::Digit, 3, U'三'},
    {U'四', NumeralKind::Digit, 4, U'四'},      {U'肆', NumeralKind::Digit, 4, U'四'},
    {U'五', NumeralKind::Digit, 5, U'五'},      {U'伍', NumeralKind::Digit, 5, U'五'},
    {U'六', NumeralKind::Digit, 6, U'六'},      {U'陆', NumeralKind::Digit, 6, U'六'},
    {U'陸', NumeralKind::Digit, 6, U'六'},      {U'七', NumeralKind::Digit, 7, U'七'},
    {U'柒', NumeralKind::Digit, 7, U'七'},      {U'八', NumeralKind::Digit, 8, U'八'},
    {U'捌', NumeralKind::Digit, 8, U'八'},      {U'九', NumeralKind::Digit, 9, U'九'},
    {U'玖', NumeralKind::Digit, 9, U'九'},      {U'十', NumeralKind::Unit, 10, U'十'},
    {U'拾', NumeralKind::Unit, 10, U'十'},      {U'百', NumeralKind::Unit, 100, U'百'},
    {U'佰', NumeralKind::Unit, 100, U'百'},     {U'千', NumeralKind::Unit, 1000, U'千'},
    {U'仟', NumeralKind::Unit, 1000, U'千'},    {U'万', NumeralKind::Myriad, 10000, U'万'},
    {U'萬', NumeralKind::Myriad, 10000, U'万'}, {U'廿', NumeralKind::Tens, 20, U'廿'},
    {U'卅', NumeralKind::Tens, 30, U'卅'},
};

// Each character's place in kChineseNumerals plus one; 0 for every other character.
inline constexpr auto kChineseNumeralPlaces = MakeBmpTable<std::uint8_t>([](auto& table) {
  for (std::size_t i = 0; i < std::size(kChineseNumerals); ++i)
    table.at(kChineseNumerals[i].character) = static_cast<std::uint8_t>(i + 1);
});

// The entry of `c` in kChineseNumerals, or null.
constexpr const ChineseNumeral* FindChineseNumeral(char32_t c) {
  const std::uint8_t place = kChineseNumeralPlaces[c];
  return place == 0 ? nullptr : &kChineseNumerals[place - 1];
}

// Whether `c` is a digit or a Chinese numeral (Roman letters are not counted: they are
// letters first).
constexpr bool IsNumeral(char32_t c) {
  return DigitValue(c) >= 0 || FindChineseNumeral(c) != nullptr;
}

// The plain form of a numeral, for comparing titles: 一 for 壹, 万 for 萬, 〇 for ○; every
// other character as it is.
constexpr char32_t PlainNumeral(char32_t c) {
  const ChineseNumeral* numeral = FindChineseNumeral(c);
  return numeral == nullptr ? c : numeral->plain;
}

}  // namespace quorla
