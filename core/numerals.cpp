#include "core/numerals.h"

#include <array>
#include <string>
#include <utility>

namespace quorla {

namespace {

// The value of a Chinese digit, or -1.
int chineseDigit(char32_t c) {
  const ChineseNumeral* numeral = FindChineseNumeral(c);
  return numeral != nullptr && numeral->kind == NumeralKind::Digit ? numeral->value : -1;
}

}  // namespace

std::optional<std::int64_t> ReadDigits(std::u32string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  for (char32_t c : s) {
    const int d = DigitValue(c);
    if (d < 0) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<std::int64_t> ReadRoman(std::u32string_view s) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  auto value = [](char32_t c) -> int {
    switch (c | 0x20) {
      case U'i':
        return 1;
      case U'v':
        return 5;
      case U'x':
        return 10;
      case U'l':
        return 50;
      case U'c':
        return 100;
      case U'd':
        return 500;
      case U'm':
        return 1000;
      default:
        return 0;
    }
  };
  const bool upper = s[0] >= U'A' && s[0] <= U'Z';
  std::int64_t total = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] >= U'A' && s[i] <= U'Z') != upper) return std::nullopt;  // one case throughout
    const int v = value(s[i]);
    if (v == 0) return std::nullopt;
    const int next = i + 1 < s.size() ? value(s[i + 1]) : 0;
    total += next > v ? -v : v;
  }
  if (total <= 0) return std::nullopt;
  // Only the canonical spelling: written back, the number must give the same letters.
  static constexpr std::pair<int, const char*> kParts[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::u32string canonical;
  std::int64_t rest = total;
  for (const auto& [v, letters] : kParts)
    for (; rest >= v; rest -= v)
      for (const char* l = letters; *l; ++l) canonical += static_cast<char32_t>(*l);
  if (canonical.size() != s.size()) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((s[i] | 0x20) != canonical[i]) return std::nullopt;
  return total;
}

namespace {

// Chinese numerals: with units (十二, 一千零一, 两百, 廿三) or digit by digit (二〇一).
std::optional<std::int64_t> readChinese(std::u32string_view s) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  bool hasUnit = false;
  for (char32_t c : s) {
    const ChineseNumeral* numeral = FindChineseNumeral(c);
    if (numeral == nullptr) return std::nullopt;
    if (numeral->kind != NumeralKind::Digit) hasUnit = true;
  }
  if (!hasUnit) {
    if (s.size() > 1 && chineseDigit(s[0]) == 0) return std::nullopt;  // 〇三 is no number
    std::int64_t value = 0;
    for (char32_t c : s) value = value * 10 + chineseDigit(c);
    return value;
  }
  std::int64_t total = 0;    // whole 万s
  std::int64_t section = 0;  // below 万
  int digit = -1;            // the digit waiting for its unit
  int lastUnit = 100000;     // units fall within a section: 千 then 百 then 十
  bool zero = false;         // a 零 stands for skipped units
  for (char32_t c : s) {
    const ChineseNumeral& numeral = *FindChineseNumeral(c);
    switch (numeral.kind) {
      case NumeralKind::Digit:
        if (digit >= 0) return std::nullopt;  // two digits in a row beside units
        if (numeral.value == 0) {
          zero = true;
        } else {
          digit = numeral.value;
        }
        continue;
      case NumeralKind::Tens:
        if (digit >= 0 || lastUnit <= 10) return std::nullopt;
        section += numeral.value;
        lastUnit = 10;
        zero = false;
        continue;
      case NumeralKind::Myriad:
        if (digit > 0) section += digit;
        if (section == 0 || total > 0) return std::nullopt;
        total = section * numeral.value;
        section = 0;
        digit = -1;
        lastUnit = 100000;
        zero = false;
        continue;
      case NumeralKind::Unit:
        break;
    }
    const int unit = numeral.value;
    if (unit >= lastUnit) return std::nullopt;
    if (digit < 0) {
      // A bare 十 stands for 一十 at the start of a number (十二), after a 零 (一百零十 is
      // unusual but read) or straight after 百 or 千, as many books write them (一百十一,
      // 二百十五); other units need their digit, and 十 never follows 十 (十十).
      if (unit != 10 || (section != 0 && !zero && lastUnit < 100)) return std::nullopt;
      digit = 1;
    }
    section += digit * unit;
    digit = -1;
    lastUnit = unit;
    zero = false;
  }
  if (digit > 0) section += digit;
  const std::int64_t value = total + section;
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> ReadNumber(std::u32string_view digits) {
  if (digits.empty()) return std::nullopt;
  if (DigitValue(digits[0]) >= 0) return ReadDigits(digits);
  if (FindChineseNumeral(digits[0]) != nullptr) return readChinese(digits);
  return ReadRoman(digits);
}

}  // namespace quorla
