#include "core/numerals.h"

#include <array>
#include <string>
#include <utility>

namespace quorla {

namespace {

// The value of a Chinese digit (plain, financial or traditional), or -1.
constexpr int chineseDigitOf(char32_t c) {
  switch (c) {
    case U'〇':
    case U'○':
    case U'零':
    case U'Ｏ':
      return 0;
    case U'一':
    case U'壹':
      return 1;
    case U'二':
    case U'两':
    case U'兩':
    case U'贰':
    case U'貳':
      return 2;
    case U'三':
    case U'叁':
    case U'參':
      return 3;
    case U'四':
    case U'肆':
      return 4;
    case U'五':
    case U'伍':
      return 5;
    case U'六':
    case U'陆':
    case U'陸':
      return 6;
    case U'七':
    case U'柒':
      return 7;
    case U'八':
    case U'捌':
      return 8;
    case U'九':
    case U'玖':
      return 9;
    default:
      return -1;
  }
}

// The value of a Chinese unit numeral below 万, or 0.
constexpr int chineseUnit(char32_t c) {
  switch (c) {
    case U'十':
    case U'拾':
      return 10;
    case U'百':
    case U'佰':
      return 100;
    case U'千':
    case U'仟':
      return 1000;
    default:
      return 0;
  }
}

constexpr bool isChineseNumeralChar(char32_t c) {
  return chineseDigitOf(c) >= 0 || chineseUnit(c) > 0 || c == U'万' || c == U'萬' || c == U'廿' ||
         c == U'卅';
}

constexpr bool isNumeralChar(char32_t c) { return DigitValue(c) >= 0 || isChineseNumeralChar(c); }

// The value of each Chinese digit, -1 for every other character.
const std::array<std::int8_t, 0x10000> kChineseDigits = [] {
  std::array<std::int8_t, 0x10000> t{};
  for (char32_t c = 0; c < 0x10000; ++c) t[c] = static_cast<std::int8_t>(chineseDigitOf(c));
  return t;
}();

int chineseDigit(char32_t c) { return c < 0x10000 ? kChineseDigits[c] : -1; }
bool isChineseNumeral(char32_t c) { return isChineseNumeralChar(c); }

// The plain numeral for a financial or traditional one, for comparing titles.
char32_t plainNumeral(char32_t c) {
  if (c < 0x4E00 && c != U'○') return c;
  switch (c) {
    case U'壹':
      return U'一';
    case U'贰':
    case U'貳':
      return U'二';
    case U'叁':
    case U'參':
      return U'三';
    case U'肆':
      return U'四';
    case U'伍':
      return U'五';
    case U'陆':
    case U'陸':
      return U'六';
    case U'柒':
      return U'七';
    case U'捌':
      return U'八';
    case U'玖':
      return U'九';
    case U'拾':
      return U'十';
    case U'佰':
      return U'百';
    case U'仟':
      return U'千';
    case U'萬':
      return U'万';
    case U'兩':
      return U'两';
    case U'○':
      return U'〇';
    default:
      return c;
  }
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
    if (!isChineseNumeral(c)) return std::nullopt;
    if (chineseDigit(c) < 0) hasUnit = true;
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
    const int d = chineseDigit(c);
    if (d == 0) {
      if (digit >= 0) return std::nullopt;
      zero = true;
      continue;
    }
    if (d > 0) {
      if (digit >= 0) return std::nullopt;  // two digits in a row beside units
      digit = d;
      continue;
    }
    if (c == U'廿' || c == U'卅') {
      if (digit >= 0 || lastUnit <= 10) return std::nullopt;
      section += c == U'廿' ? 20 : 30;
      lastUnit = 10;
      zero = false;
      continue;
    }
    if (c == U'万' || c == U'萬') {
      if (digit > 0) section += digit;
      if (section == 0 || total > 0) return std::nullopt;
      total = section * 10000;
      section = 0;
      digit = -1;
      lastUnit = 100000;
      zero = false;
      continue;
    }
    const int unit = chineseUnit(c);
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
  if (isChineseNumeral(digits[0])) return readChinese(digits);
  return ReadRoman(digits);
}

bool IsNumeral(char32_t c) { return isNumeralChar(c); }

char32_t PlainNumeral(char32_t c) { return plainNumeral(c); }

}  // namespace quorla
