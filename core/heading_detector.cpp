#include "core/heading_detector.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>

#include "core/big_buffer.h"
#include "core/byte_search.h"
#include "core/decoded_text.h"
#include "core/text_encoding.h"

namespace quorla {

namespace {

// ---- characters ----

constexpr bool isSpace(char32_t c) { return IsIndentation(c); }

constexpr int asciiDigit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'０' && c <= U'９') return static_cast<int>(c - U'０');
  return -1;
}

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

constexpr bool isNumeralChar(char32_t c) { return asciiDigit(c) >= 0 || isChineseNumeralChar(c); }

// Characters that may open a title after the number of a heading.
constexpr std::u32string_view kSeparators = U" \t\u3000\u00A0、：:·・.．-—_~～（(【[「《“\"'";
// Punctuation that no title glued to its number, or of a bare numbered line, holds. 、 is
// not among them: it lists words inside a title (雨、雪、风), while a sentence shows itself
// by its comma or full stop.
constexpr std::u32string_view kSentencePunctuation = U"。，；！？…“”\"，,;!?：:";

// Decorations around a heading that scraped and forum texts carry.
constexpr std::u32string_view kDecorations = U"#=*☆★◆◇■□●◎※♦♢•✦✧～~";

// Characters a title compare leaves out, beside white space: separators, and the brackets
// some copies of a heading put round its title.
constexpr std::u32string_view kLeftOutOfKey = U"、：:·.．-—_【】〖〗[]";

// What the forms ask of a character, in one table look: the sets are short, but they are
// asked of every character of every candidate line.
enum : std::uint8_t {
  kSpace = 1,
  kNumeral = 2,
  kSeparator = 4,
  kSentencePunctuationChar = 8,
  kDecoration = 16,
  kLeftOutOfKeyChar = 32,
  kChineseNumeral = 64,
};

// Built when the program starts (some compilers give up evaluating 65,536 entries at compile
// time); nothing reads them before main().
const std::array<std::uint8_t, 0x10000> kCharClasses = [] {
  std::array<std::uint8_t, 0x10000> t{};
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (isSpace(c)) t[c] |= kSpace;
    if (isNumeralChar(c)) t[c] |= kNumeral;
    if (isChineseNumeralChar(c)) t[c] |= kChineseNumeral;
  }
  auto mark = [&](std::u32string_view set, std::uint8_t bit) {
    for (char32_t c : set) t[c] |= bit;
  };
  mark(kSeparators, kSeparator);
  mark(kSentencePunctuation, kSentencePunctuationChar);
  mark(kDecorations, kDecoration);
  mark(kLeftOutOfKey, kLeftOutOfKeyChar);
  return t;
}();

bool hasClass(char32_t c, std::uint8_t bits) { return c < 0x10000 && (kCharClasses[c] & bits); }

// The value of each Chinese digit, -1 for every other character.
const std::array<std::int8_t, 0x10000> kChineseDigits = [] {
  std::array<std::int8_t, 0x10000> t{};
  for (char32_t c = 0; c < 0x10000; ++c) t[c] = static_cast<std::int8_t>(chineseDigitOf(c));
  return t;
}();

int chineseDigit(char32_t c) { return c < 0x10000 ? kChineseDigits[c] : -1; }
bool isChineseNumeral(char32_t c) { return hasClass(c, kChineseNumeral); }
bool isNumeral(char32_t c) { return hasClass(c, kNumeral); }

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

// Appends `text` to `out` in UTF-8, a few dozen characters at a time through the stack.
template <class String>
void appendUtf8(String& out, std::u32string_view text) {
  char buffer[4 * 64];
  while (!text.empty()) {
    const std::u32string_view part = text.substr(0, 64);
    char* end = buffer;
    for (char32_t c : part) end = PutUtf8(end, c);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
    text.remove_prefix(part.size());
  }
}

std::string toUtf8(std::u32string_view text) {
  std::string out;
  appendUtf8(out, text);
  return out;
}

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWith(std::u32string_view s, std::u32string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool contains(std::u32string_view set, char32_t c) {
  return set.find(c) != std::u32string_view::npos;
}

// ---- numbers ----

std::optional<std::int64_t> readDigits(std::u32string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  for (char32_t c : s) {
    const int d = asciiDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<std::int64_t> readRoman(std::u32string_view s) {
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

// ---- forms ----

// The bytes of the longest line (indentation and trailing spaces aside) that may be a
// heading: 64 characters at most, and a little room for decorations.
constexpr std::size_t kLongestCandidate = 300;

// The longest line (UTF-8 bytes, indentation aside) that counts as short: a site's
// watermark, not a paragraph.
constexpr std::size_t kShortTextLine = 75;

constexpr std::u32string_view kChapterUnits = U"章回节節话話";
constexpr std::u32string_view kVolumeUnits = U"卷季";
constexpr std::u32string_view kPartUnits = U"部集篇";

// Words that begin with a unit (回合, 章节, 部分, 节课, 集团, …): 第四回合 is a round of a
// fight, not chapter four. Each entry: the unit, then the characters that make a word with it.
constexpr std::pair<char32_t, std::u32string_view> kUnitWords[] = {
    {U'回', U"合来去到头家事答忆应复首过归报收味想国声信避转落身旋馈顾乡程访绝廊目眸神"},
    {U'章', U"节程法句回"},
    {U'节', U"课目日省奏约俭制点气拍假哀操选"},
    {U'節', U"課目日省奏約儉制點氣拍假哀操選"},
    {U'部', U"分队门长下落位署件族将属首委份"},
    {U'集', U"团合中体市结会训资成聚锦邮"},
    {U'卷', U"入起土宗轴帘发烟曲心毛"},
    {U'篇', U"幅章目"},
    {U'季', U"度节风军"},
    {U'话', U"题语说音筒剧费别里"},
    {U'話', U"題語說音筒劇費別裡"},
};

bool makesWord(char32_t unit, char32_t next) {
  for (const auto& [u, followers] : kUnitWords)
    if (u == unit) return contains(followers, next);
  return false;
}

// A title after a separator: one line of a heading, not a sentence.
// The words that close a chapter (第一章 完, 第三卷终): an end marker, not a heading.
bool isEndMarker(std::u32string_view title) {
  while (!title.empty() && contains(U"（(【[）)】]", title.front())) title.remove_prefix(1);
  while (!title.empty() && contains(U"（(【[）)】]!！.。", title.back())) title.remove_suffix(1);
  if (title.size() > 4) return false;  // longer than the longest word below
  static constexpr std::u32string_view kEnds[] = {U"完",     U"完结",  U"完結",     U"结束",
                                                  U"結束",   U"待续",  U"未完待续", U"未完",
                                                  U"全文完", U"本章完"};
  for (std::u32string_view end : kEnds)
    if (title == end) return true;
  return false;
}

bool isSeparatedTitle(std::u32string_view title) {
  return title.size() <= 40 && title.find(U'。') == std::u32string_view::npos &&
         !isEndMarker(title);
}

// A title glued to its number, or the title of a bare numbered line: short, no punctuation.
bool isPlainTitle(std::u32string_view title, std::size_t limit) {
  if (title.size() > limit) return false;
  for (char32_t c : title)
    if (hasClass(c, kSentencePunctuationChar)) return false;
  return true;
}

// A site's note after a heading, set off by white space: a bracketed field at the line's end
// (第一章 雨夜　[本章字数：5120　更新时间：…]). Removes it, with the space before it.
bool dropSiteNote(std::u32string& s) {
  static constexpr std::pair<char32_t, char32_t> kBrackets[] = {
      {U'[', U']'}, {U'【', U'】'}, {U'(', U')'}, {U'（', U'）'}, {U'［', U'］'}};
  for (const auto& [open, close] : kBrackets) {
    if (s.back() != close) continue;
    const std::size_t at = s.rfind(open);
    if (at == std::u32string::npos || at < 2 || !isSpace(s[at - 1])) return false;
    const std::u32string_view note = std::u32string_view(s).substr(at);
    if (note.find(U'：') == std::u32string_view::npos &&
        note.find(U':') == std::u32string_view::npos)
      return false;
    s.erase(at);
    s = std::u32string(trim(s));
    return true;
  }
  return false;
}

// A web address glued to or after a heading (第九章www.example.com), as sites stamp their
// copies: removed, so that the heading compares with its other copy.
bool dropWebAddress(std::u32string& s) {
  std::size_t at = s.find(U"www.");
  if (at == std::u32string::npos) at = s.find(U"http");
  if (at == std::u32string::npos || at == 0) return false;
  for (std::size_t i = at; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c >= 0x80 ||
        !(std::isalnum(static_cast<int>(c)) || std::strchr("./:_-?=&%#~", static_cast<int>(c))))
      return false;
  }
  s.erase(at);
  s = std::u32string(trim(s));
  return !s.empty();
}

// Strips the decorations, a "正文" label and a leading 《书名》 off `s`, wrapping brackets
// opened at the start of the line included. Sets `link` for a Markdown link and `prefix` for
// a 正文 label.
void undecorate(std::u32string& s, bool& link, bool& labelled) {
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    std::size_t head = 0;
    while (head < s.size() && hasClass(s[head], kDecoration | kSpace)) ++head;
    std::size_t tail = s.size();
    while (tail > head && hasClass(s[tail - 1], kDecoration | kSpace)) --tail;
    if (head > 0 || tail < s.size()) {
      s.erase(tail);
      s.erase(0, head);
      changed = true;
    }
    if (s.empty()) break;
    if (dropSiteNote(s) || dropWebAddress(s)) {
      changed = true;
      continue;
    }
    // A list bullet or a rule: "- ", "+ ", "> ".
    if (s.size() > 2 && (s[0] == U'-' || s[0] == U'+' || s[0] == U'>') && isSpace(s[1])) {
      s = std::u32string(trim(std::u32string_view(s).substr(2)));
      changed = true;
      continue;
    }
    // A Markdown link: [text](target).
    if (s[0] == U'[') {
      const std::size_t close = s.find(U"](");
      if (close != std::u32string::npos && s.back() == U')') {
        s = s.substr(1, close - 1);
        link = true;
        changed = true;
        continue;
      }
    }
    // Brackets opened at the start: 【第一章】 雪夜, 【正文】, [第一章].
    static constexpr std::pair<char32_t, char32_t> kBrackets[] = {
        {U'【', U'】'}, {U'〖', U'〗'}, {U'[', U']'}, {U'〔', U'〕'}, {U'［', U'］'}};
    bool bracket = false;
    for (const auto& [open, close] : kBrackets) {
      if (s[0] != open) continue;
      const std::size_t end = s.find(close);
      if (end == std::u32string::npos) break;
      s = s.substr(1, end - 1) + U" " + s.substr(end + 1);
      s = std::u32string(trim(s));
      bracket = changed = true;
      break;
    }
    if (bracket) continue;
    // A book's name before the heading: 《书名》 第一回.
    if (s[0] == U'《') {
      const std::size_t end = s.find(U'》');
      if (end != std::u32string::npos && end + 1 < s.size()) {
        s = std::u32string(trim(std::u32string_view(s).substr(end + 1)));
        changed = true;
        continue;
      }
    }
    // The "正文" label of web texts: 正文 第五回, 正文　12, 正文：第一章.
    if (startsWith(s, U"正文") && s.size() > 2) {
      std::size_t at = 2;
      if (s[at] == U'卷') ++at;  // 正文卷
      while (at < s.size() && (isSpace(s[at]) || s[at] == U'：' || s[at] == U':')) ++at;
      if (at < s.size() && (at > 2 || s[2] == U'第' || isNumeral(s[2]))) {
        s = s.substr(at);
        labelled = changed = true;
        continue;
      }
    }
  }
}

// Reads a number at `s[at]`: digits, Chinese numerals, and single spaces between them
// (第 一 回, 第 12 章). Returns the number and moves `at` past it.
std::optional<std::int64_t> takeNumber(std::u32string_view s, std::size_t& at, bool spacesInside) {
  std::size_t pos = at;
  while (spacesInside && pos < s.size() && isSpace(s[pos])) ++pos;
  // The digits are read where they stand, unless spaces stand between them.
  bool spaced = false;
  std::u32string joined;
  std::size_t end = pos;
  while (end < s.size()) {
    if (hasClass(s[end], kNumeral)) {
      if (spaced) joined += s[end];
      ++end;
    } else if (spacesInside && isSpace(s[end]) && end + 1 < s.size() &&
               (hasClass(s[end + 1], kNumeral) ||
                (isSpace(s[end + 1]) && end + 2 < s.size() && hasClass(s[end + 2], kNumeral)))) {
      if (!spaced) joined = s.substr(pos, end - pos);
      spaced = true;
      ++end;
    } else {
      break;
    }
  }
  const std::u32string_view digits =
      spaced ? std::u32string_view(joined) : s.substr(pos, end - pos);
  if (digits.empty()) return std::nullopt;
  const auto value = ReadNumber(digits);
  if (!value) return std::nullopt;
  at = end;
  while (spacesInside && at < s.size() && isSpace(s[at])) ++at;
  return value;
}

// Appends the title as compared for repeats, in UTF-8: no white space or separators, plain
// numerals.
template <class String>
void appendKey(String& out, std::u32string_view s) {
  char buffer[4 * 64];
  while (!s.empty()) {
    const std::u32string_view part = s.substr(0, 64);
    char* end = buffer;
    for (char32_t c : part) {
      const std::uint8_t classes = c < 0x10000 ? kCharClasses[c] : 0;
      if (classes & (kSpace | kLeftOutOfKeyChar)) continue;
      end = PutUtf8(end, classes & kNumeral ? plainNumeral(c) : c);
    }
    out.append(buffer, static_cast<std::size_t>(end - buffer));
    s.remove_prefix(part.size());
  }
}

// The rest of a line after a heading's word: empty, or a separator and a title.
// `glueLimit` (0: none) allows a title of that many characters straight after the word. A
// glued title on an indented line, or one whose first character makes a word with the unit
// (第九回身世之谜 as 回身), reads as prose as often as as a heading: Doubtful, for the book's
// numbering to decide.
enum class Rest { None, Separated, Glued, Doubtful, Refused };

Rest restAfter(std::u32string_view rest, char32_t unit, bool unindented, std::size_t glueLimit) {
  if (trim(rest).empty()) return Rest::None;
  if (hasClass(rest[0], kSeparator)) {
    const std::u32string_view title = trim(rest.substr(1));
    if (isSeparatedTitle(title)) return Rest::Separated;
    // A title longer than titles usually are, but no sentence: for the numbering to decide.
    if (title.find(U'。') == std::u32string_view::npos && !isEndMarker(title))
      return Rest::Doubtful;
    return Rest::Refused;
  }
  if (glueLimit == 0 || !isPlainTitle(rest, glueLimit) || isEndMarker(rest)) return Rest::Refused;
  // Digits alone after the unit number the parts of a chapter (第三章1, 第三章2): no word
  // begins so, indented or not.
  if (std::all_of(rest.begin(), rest.end(), [](char32_t c) { return asciiDigit(c) >= 0; }))
    return Rest::Glued;
  return !unindented || makesWord(unit, rest[0]) ? Rest::Doubtful : Rest::Glued;
}

// 第 + number + unit, once or twice (第一卷第三章, 第一卷 第三章).
std::optional<LineCandidate> classifyOrdinal(std::u32string_view s, bool unindented) {
  LineCandidate c;
  std::size_t at = 0;
  std::string form;
  char32_t unit = 0;
  // Where the title starts: after the last unit read. A second 第 that turns out to be no
  // heading (第二十二章 第一次出海) is the title's first word, its separator kept.
  std::size_t afterUnit = 0;
  for (int round = 0; round < 2; ++round) {
    if (at >= s.size() || s[at] != U'第') break;
    std::size_t pos = at + 1;
    const auto number = takeNumber(s, pos, true);
    if (!number || pos >= s.size()) break;
    const char32_t u = s[pos];
    if (!contains(kChapterUnits, u) && !contains(kVolumeUnits, u) && !contains(kPartUnits, u))
      break;
    // A word that begins with the unit ends here (第四回合), whether or not more follows;
    // after a heading it is the start of the title.
    if (pos + 1 < s.size() && makesWord(u, s[pos + 1])) {
      if (round == 0 && u != U'章' && u != U'回') return std::nullopt;
      if (round == 0) {  // 第九回身世之谜, or 第四回合: for the numbering to decide
        c.number = number;
        unit = u;
        form += "第N";
        AppendUtf8(form, u);
        afterUnit = pos + 1;
      }
      break;
    }
    c.number = number;
    unit = u;
    form += "第N";
    AppendUtf8(form, u);
    afterUnit = pos + 1;
    at = afterUnit;
    std::size_t next = at;
    while (next < s.size() && isSpace(s[next])) ++next;
    if (next < s.size() && s[next] == U'第') at = next;  // a chapter after its volume
  }
  if (unit == 0) return std::nullopt;
  at = afterUnit;
  // Titles glued to the unit are usual after 章 and 回 only; after the rarer units the same
  // characters are mostly words (第二部电影, 第一集中营).
  const bool mayGlue = unit == U'章' || unit == U'回';
  c.family = CandidateFamily::Explicit;
  switch (restAfter(s.substr(at), unit, unindented, mayGlue ? 20 : 0)) {
    case Rest::Refused:
      return std::nullopt;
    case Rest::Doubtful:
      c.family = CandidateFamily::Doubtful;
      form += "+title";
      break;
    case Rest::Glued:
      form += "+title";
      break;
    default:
      break;
  }
  c.level = contains(kVolumeUnits, unit) ? HeadingLevel::Volume : HeadingLevel::Chapter;
  c.partLevel = contains(kPartUnits, unit);
  c.form = std::move(form);
  return c;
}

// 卷三, 卷十二：风起; 上部, 下卷, 中篇.
std::optional<LineCandidate> classifyVolumeWord(std::u32string_view s) {
  LineCandidate c;
  c.family = CandidateFamily::Explicit;
  c.level = HeadingLevel::Volume;
  if (s[0] == U'卷') {
    std::size_t at = 1;
    while (at < s.size() && isSpace(s[at])) ++at;
    const auto number = takeNumber(s, at, false);
    if (!number) return std::nullopt;
    const Rest rest = restAfter(s.substr(at), U'卷', false, 0);
    if (rest == Rest::Refused) return std::nullopt;
    c.number = number;
    c.form = "卷N";
    return c;
  }
  if (s.size() >= 2 && contains(U"上中下", s[0]) && contains(U"部卷篇册冊", s[1])) {
    const Rest rest = restAfter(s.substr(2), s[1], false, 0);
    if (rest == Rest::Refused) return std::nullopt;
    c.number = s[0] == U'上' ? 1 : s[0] == U'中' ? 2 : 3;
    c.form = "上中下" + toUtf8(s.substr(1, 1));
    // 下部 with 中部 absent is the second part; the plan does not number by it anyway.
    return c;
  }
  return std::nullopt;
}

// Chapter 12, CHAPTER XII, Chapter Twelve; Part II, Book 3, Volume 1.
std::optional<LineCandidate> classifyEnglish(std::u32string_view s) {
  static constexpr struct {
    std::u32string_view word;
    HeadingLevel level;
  } kWords[] = {{U"chapter", HeadingLevel::Chapter},
                {U"part", HeadingLevel::Volume},
                {U"book", HeadingLevel::Volume},
                {U"volume", HeadingLevel::Volume},
                {U"vol.", HeadingLevel::Volume}};
  static constexpr std::u32string_view kNumberWords[] = {
      U"zero",     U"one",     U"two",     U"three",     U"four",     U"five",     U"six",
      U"seven",    U"eight",   U"nine",    U"ten",       U"eleven",   U"twelve",   U"thirteen",
      U"fourteen", U"fifteen", U"sixteen", U"seventeen", U"eighteen", U"nineteen", U"twenty"};
  auto lower = [](std::u32string_view v) {
    std::u32string out(v);
    for (char32_t& ch : out)
      if (ch >= U'A' && ch <= U'Z') ch += 32;
    return out;
  };
  for (const auto& w : kWords) {
    if (s.size() <= w.word.size() || lower(s.substr(0, w.word.size())) != w.word) continue;
    // One case throughout the word: Chapter, CHAPTER, chapter.
    std::size_t at = w.word.size();
    if (!isSpace(s[at]) && s[at - 1] != U'.') return std::nullopt;
    while (at < s.size() && isSpace(s[at])) ++at;
    std::size_t end = at;
    while (end < s.size() && !isSpace(s[end]) && !contains(U":.：．-—", s[end])) ++end;
    const std::u32string_view word = s.substr(at, end - at);
    std::optional<std::int64_t> number = readDigits(word);
    if (!number) number = readRoman(word);
    if (!number) {
      const std::u32string low = lower(word);
      for (std::size_t i = 0; i < std::size(kNumberWords); ++i)
        if (low == kNumberWords[i]) number = static_cast<std::int64_t>(i);
    }
    if (!number) return std::nullopt;
    const std::u32string_view rest = trim(s.substr(end));
    if (!rest.empty() && (!contains(U" :.：．-—", s[end]) || rest.size() > 60)) return std::nullopt;
    // A sentence goes on in lower case (Book 3 was lost); a title starts with a capital.
    if (!rest.empty() && isSpace(s[end]) && rest[0] >= U'a' && rest[0] <= U'z') return std::nullopt;
    LineCandidate c;
    c.family = CandidateFamily::Explicit;
    c.level = w.level;
    c.number = number;
    c.form = toUtf8(s.substr(0, w.word.size())) + " N";
    return c;
  }
  return std::nullopt;
}

// 序章 序幕 楔子 引子 序言 尾声 终章 后记 番外 完本感言, alone or with a title.
std::optional<LineCandidate> classifySection(std::u32string_view s) {
  // A two-character word spaced out to fill the line (楔　子, 尾　声): only alone on its
  // line, since 尾　声渐渐远了 is a sentence.
  std::u32string joined;
  if (s.size() >= 3 && s.size() <= 4 && isSpace(s[1]) && !isSpace(s.back())) {
    joined = {s[0], s.back()};
    if (s.size() == 4 && !isSpace(s[2])) joined.clear();
  }
  if (!joined.empty()) s = joined;
  static constexpr std::u32string_view kWords[] = {
      U"完本感言", U"序章", U"序幕", U"序曲", U"楔子", U"引子",   U"序言", U"尾声",
      U"尾聲",     U"终章", U"終章", U"后记", U"後記", U"番外篇", U"番外"};
  for (std::u32string_view word : kWords) {
    if (!startsWith(s, word)) continue;
    LineCandidate c;
    c.family = CandidateFamily::Section;
    c.level = HeadingLevel::Section;
    c.form = toUtf8(word);
    std::size_t at = word.size();
    if (word == U"番外") {
      // 番外一, 番外 3: numbered side stories.
      std::size_t pos = at;
      while (pos < s.size() && isSpace(s[pos])) ++pos;
      if (const auto number = takeNumber(s, pos, false)) {
        c.number = number;
        at = pos;
        c.form += "N";
      }
    }
    const std::u32string_view rest = trim(s.substr(at));
    if (!rest.empty() && (!hasClass(s[at], kSeparator) || !isSeparatedTitle(trim(rest.substr(1))) ||
                          rest.size() > 30)) {
      return std::nullopt;
    }
    return c;
  }
  return std::nullopt;
}

// Bare numbered lines: 01, 1.灯塔, 一 雪夜, （三）, 12 title.
std::optional<LineCandidate> classifyBare(std::u32string_view s, bool labelled) {
  LineCandidate c;
  c.family = CandidateFamily::Bare;
  c.level = HeadingLevel::Chapter;
  std::u32string form = labelled ? U"正文 " : U"";
  std::size_t at = 0;
  if (s[0] == U'（' || s[0] == U'(') {
    const char32_t close = s[0] == U'（' ? U'）' : U')';
    const std::size_t end = s.find(close);
    if (end == std::u32string_view::npos || end > 8) return std::nullopt;
    c.number = ReadNumber(s.substr(1, end - 1));
    if (!c.number) return std::nullopt;
    form += U"（N）";
    at = end + 1;
    // The bracket closes the number: a title may follow at once (（一）雪夜).
    const std::u32string_view title = s.substr(at);
    if (!title.empty() && !hasClass(title[0], kSeparator | kSpace)) {
      if (!isPlainTitle(title, 20)) return std::nullopt;
      c.form = toUtf8(form) + "title";
      return c;
    }
  } else {
    std::size_t end = 0;
    while (end < s.size() && isNumeral(s[end])) ++end;
    if (end == 0 || end > 8) return std::nullopt;
    c.number = ReadNumber(s.substr(0, end));
    if (!c.number) return std::nullopt;
    form += asciiDigit(s[0]) >= 0 ? U"N" : U"一";
    at = end;
  }
  const std::u32string_view rest = s.substr(at);
  if (!trim(rest).empty()) {
    // A title glued to digits (40双燕归巢): a form of its own, for the chain to decide. After
    // Chinese numerals the same would be a word (一时, 三人), and so it is after digits when
    // a counter or a unit of time or measure follows (2020年, 3个人, 5点).
    if (asciiDigit(s[0]) >= 0 && !hasClass(rest[0], kSeparator | kSentencePunctuationChar) &&
        asciiDigit(rest[0]) < 0 && s[0] != U'（' && s[0] != U'(') {
      if (contains(U"年月日号號时時点點分秒岁歲个個人元块塊米斤次位名条條届屆层層楼樓天周週页頁",
                   rest[0]))
        return std::nullopt;
      if (!isPlainTitle(rest, 20)) return std::nullopt;
      c.form = toUtf8(form) + "title";
      return c;
    }
    // The separator is part of the form: 1.灯塔 and 1 灯塔 are two forms.
    const char32_t sep = rest[0];
    if (!contains(U" \t\u3000、.．:：", sep)) return std::nullopt;
    const std::u32string_view title = trim(rest.substr(1));
    if (!title.empty() && !isPlainTitle(title, 20)) return std::nullopt;
    // A digit after a dot is a decimal or a section number (1.2), not a title; a title may
    // begin with a Chinese numeral as any word does (17.三岔口, 四　千山暮雪).
    if (!title.empty() && asciiDigit(title[0]) >= 0) return std::nullopt;
    form += isSpace(sep) ? U' ' : (sep == U'．' ? U'.' : sep == U'：' ? U':' : sep);
    if (!title.empty()) form += U"title";
  }
  c.form = toUtf8(form);
  return c;
}

}  // namespace

std::optional<std::int64_t> ReadNumber(std::u32string_view digits) {
  if (digits.empty()) return std::nullopt;
  if (asciiDigit(digits[0]) >= 0) return readDigits(digits);
  if (isChineseNumeral(digits[0])) return readChinese(digits);
  return readRoman(digits);
}

namespace {

// ClassifyLine's reading, the line's characters kept in `chars` (room a caller keeps from
// line to line) and the title left as `title`, a view into them: the candidate's own title
// and key are left empty for the caller to write where it likes.
std::optional<LineCandidate> classify(std::string_view line, std::u32string& chars,
                                      std::u32string_view& title) {
  // Headings are short: a long line is prose whatever it starts with.
  if (line.size() > kLongestCandidate + 100) return std::nullopt;
  DecodeUtf8Chars(line, chars);
  const bool unindented = chars.empty() || !isSpace(chars[0]);
  bool link = false, labelled = false;
  undecorate(chars, link, labelled);
  const std::u32string_view s = chars;
  if (s.empty() || s.size() > 64) return std::nullopt;
  std::optional<LineCandidate> c;
  if (s[0] == U'第') {
    c = classifyOrdinal(s, unindented && !link);
  } else if (s[0] == U'卷' || contains(U"上中下", s[0])) {
    c = classifyVolumeWord(s);
  } else if ((s[0] | 0x20) >= U'a' && (s[0] | 0x20) <= U'z') {
    c = classifyEnglish(s);
  } else if (isNumeral(s[0]) || s[0] == U'（' || s[0] == U'(') {
    c = classifyBare(s, labelled);
  } else {
    c = classifySection(s);
  }
  title = s;
  if (!c) {
    // A short label before the heading, as scraped texts have them (VIP卷 第一章, 正文卷
    // 第三章): the heading after the last space before a 第 in the line's first few
    // characters, if what stands there is a heading of its own.
    const std::size_t at = s.find(U'第');
    if (at == std::u32string::npos || at < 2 || at > 12 || !isSpace(s[at - 1])) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < at; ++i)
      if (hasClass(s[i], kSentencePunctuationChar)) return std::nullopt;
    c = classifyOrdinal(s.substr(at), false);
    if (!c) return std::nullopt;
    title = s.substr(at);
  }
  c->link = link;
  return c;
}

// Characters that end a sentence: a heading may follow one on the same line.
constexpr std::u32string_view kSentenceEnds = U"。！？!?…”」』.";

// The UTF-8 character that ends just before `line[at]` (after `from`), or U'\0'.
char32_t charBefore(std::string_view line, std::size_t from, std::size_t at) {
  std::size_t lead = at;
  while (lead > from && (static_cast<unsigned char>(line[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == from) return U'\0';
  --lead;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  return ReadUtf8Char(p + lead, at - lead).codePoint;
}

// A heading inside a long line, as texts whose paragraphs were joined into lines of
// thousands of characters carry them: 第 + number + unit where the line starts, after a
// sentence's end, or after a ### mark, followed by the line's end, white space, or a title
// of at most 40 characters that ends at white space or the line's end. `at` is the byte of
// 第 in `line`, `first` the line's first byte after its indentation. The heading (### mark
// included) is `line[begin, end)`; nullopt where none stands at `at`.
struct Span {
  std::size_t begin, end;
};

std::optional<Span> headingInLine(std::string_view line, std::size_t first, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t begin = at;
  while (begin > first && line[begin - 1] == '#') --begin;
  const bool marked = begin < at;
  // Where the line starts, a heading needs no more; it is all the standard rule asks.
  const bool lineStart = at == first;
  if (!marked && !lineStart) {
    std::size_t before = at;
    while (std::size_t n = IndentationBefore(p, first, before)) before -= n;
    if (before > first && !EndsSentenceBeforeHeading(charBefore(line, first, before)))
      return std::nullopt;
  }
  // 第, a number (spaces may stand inside it), a unit.
  std::size_t pos = at + 3;
  bool numeral = false;
  char32_t unit = 0;
  while (pos < line.size() && pos - at < 64) {
    const DecodedChar c = ReadUtf8Char(p + pos, line.size() - pos);
    pos += c.length;
    if (isNumeral(c.codePoint)) {
      numeral = true;
    } else if (!isSpace(c.codePoint)) {
      unit = c.codePoint;
      break;
    }
  }
  if (!numeral || (!contains(kChapterUnits, unit) && !contains(kVolumeUnits, unit) &&
                   !contains(kPartUnits, unit)))
    return std::nullopt;
  const std::size_t afterUnit = pos;
  if (afterUnit == line.size()) return Span{begin, afterUnit};
  // A separator, then a title up to the next white space or the line's end.
  const DecodedChar next = ReadUtf8Char(p + afterUnit, line.size() - afterUnit);
  if (!hasClass(next.codePoint, kSeparator)) return std::nullopt;  // glued: prose as often
  std::size_t titleStart = afterUnit + next.length;
  while (std::size_t n = IndentationAt(p, titleStart, line.size())) titleStart += n;
  std::size_t titleEnd = titleStart;
  std::size_t characters = 0;
  while (titleEnd < line.size() && IndentationAt(p, titleEnd, line.size()) == 0) {
    titleEnd += ReadUtf8Char(p + titleEnd, line.size() - titleEnd).length;
    ++characters;
  }
  if (characters <= 40) return Span{begin, titleEnd};
  // A long run of text after the number: the heading is the number alone, where its place
  // says it is one.
  if (lineStart || marked) return Span{begin, afterUnit};
  return std::nullopt;
}

}  // namespace

std::optional<LineCandidate> ClassifyLine(std::string_view line) {
  std::u32string chars;
  std::u32string_view title;
  std::optional<LineCandidate> c = classify(line, chars, title);
  if (c) {
    appendUtf8(c->title, title);
    appendKey(c->key, title);
  }
  return c;
}

std::string_view SetAsideReasonName(SetAsideReason reason) {
  switch (reason) {
    case SetAsideReason::ContentsList:
      return "contents list";
    case SetAsideReason::Repeat:
      return "repeat";
    case SetAsideReason::BrokenChain:
      return "broken chain";
    case SetAsideReason::ShortChain:
      return "short chain";
    case SetAsideReason::NumberedList:
      return "numbered list";
    case SetAsideReason::OutsideNumbering:
      return "outside numbering";
  }
  return "contents list";
}

namespace {

// Whether a line whose text (indentation aside) is `line` may be a candidate, from its first
// two characters; the rest of a novel's lines are counted as text without being read
// further. A word that can open a heading must be followed by what can follow it there.
// What the first character of a line says about it: never a heading's, always a possible
// one, or one whose next character decides. A table over the Basic Multilingual Plane, built
// once, so that the many lines of prose are passed over with one look each.
enum class Opening : unsigned char { Never, Always, ByNext };

const std::vector<Opening>& openingTable() {
  static const std::vector<Opening> table = [] {
    std::vector<Opening> t(0x10000, Opening::Never);
    for (char32_t c = 0; c < 0x10000; ++c) {
      if ((c | 0x20) >= U'a' && (c | 0x20) <= U'z') t[c] = Opening::Always;
      // A numeral opens a bare numbered line only when a numeral, a separator or the line's
      // end follows (一 雪夜, 12、, 01); 一时, 两人 begin sentences.
      if (isNumeral(c)) t[c] = Opening::ByNext;
    }
    for (char32_t c : std::u32string_view(U"[#=*-+>~【〖〔［《☆★◆◇■□●◎※♦♢•✦✧～"))
      t[c] = Opening::Always;
    for (char32_t c : std::u32string_view(U"第卷上中下序楔引尾终終后後番完正（("))
      t[c] = Opening::ByNext;
    return t;
  }();
  return table;
}

}  // namespace

bool MayOpenHeading(char32_t c, char32_t next) {
  const std::vector<Opening>& table = openingTable();
  if (c >= 0x10000 || table[c] == Opening::Never) return false;
  if (table[c] == Opening::Always) return true;
  auto nextIn = [&](std::u32string_view set) { return contains(set, next); };
  switch (c) {
    case U'第':
      return isNumeral(next) || isSpace(next);
    case U'卷':
      return isNumeral(next) || isSpace(next);
    case U'上':
    case U'中':
    case U'下':
      return nextIn(U"部卷篇册冊");
    // The section words may be spaced out to fill the line (楔　子, 尾　声).
    case U'序':
      return nextIn(U"章幕曲言") || isSpace(next);
    case U'楔':
    case U'引':
      return next == U'子' || isSpace(next);
    case U'尾':
      return nextIn(U"声聲") || isSpace(next);
    case U'终':
    case U'終':
      return next == U'章' || isSpace(next);
    case U'后':
    case U'後':
      return nextIn(U"记記");
    case U'番':
      return next == U'外';
    case U'完':
      return next == U'本';
    case U'正':
      return next == U'文';
    case U'（':
    case U'(':
      return isNumeral(next) || isSpace(next);
    default:
      // A numeral (the table lets no other character here). Digits may carry a glued title
      // (40双燕归巢); a Chinese numeral opens a bare numbered line only before a numeral, a
      // separator or the line's end (一时, 两人 begin sentences).
      return asciiDigit(c) >= 0 || next == U'\0' || isNumeral(next) || isSpace(next) ||
             contains(U"、.．:：", next);
  }
}

namespace {

bool mayStartCandidate(std::string_view line) {
  if (line.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const DecodedChar first = ReadUtf8Char(p, line.size());
  const char32_t next = first.length < line.size()
                            ? ReadUtf8Char(p + first.length, line.size() - first.length).codePoint
                            : U'\0';
  return MayOpenHeading(first.codePoint, next);
}

}  // namespace

bool EndsSentenceBeforeHeading(char32_t c) { return contains(kSentenceEnds, c); }

bool MayHoldLabelledHeading(std::string_view line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const std::string_view head = line.substr(0, kLongestLabel * 4 + 3);
  for (std::size_t at = head.find("第", 2); at != std::string_view::npos;
       at = head.find("第", at + 3))
    if (IndentationBefore(p, 0, at) > 0) return true;
  return false;
}

bool MayBeginHeading(char32_t first) {
  return first < 0x10000 && openingTable()[first] != Opening::Never;
}

void HeadingDetector::addLine(std::string_view text, std::size_t start, std::size_t end,
                              const ToSource& toSource) {
  const std::size_t lineIndex = lines_++;
  const std::size_t first = SkipIndentation(text, start, end);
  if (end - first > kLongestHeadingLine) {  // prose, but a heading may stand inside it
    addHeadingsInLine(text, first, end, lineIndex, toSource);
    return;
  }
  const std::size_t last = TrimIndentation(text, first, end);
  if (first == last) return;  // a blank line
  std::optional<LineCandidate> candidate;
  std::u32string_view title;
  if (last - first <= kLongestCandidate) {
    const std::string_view line = text.substr(first, last - first);
    if (mayStartCandidate(line)) {
      candidate = classify(text.substr(start, last - start), chars_, title);
    } else if (MayHoldLabelledHeading(line)) {
      // A label before the heading (铜镜记2－秋风辞 第一回　落叶满阶) reads as a heading only
      // where the numbering agrees: 他们说 第三章 写得最好 is a sentence.
      candidate = classify(text.substr(start, last - start), chars_, title);
      if (candidate) candidate->family = CandidateFamily::Doubtful;
    }
  }
  if (!candidate) {
    addText(last - first <= kShortTextLine);
    return;
  }
  addRecord(*candidate, title, toSource(start), toSource(last), lineIndex);
}

// Every 第 of a long line is looked at; those that open a heading by headingInLine and read
// as one become candidates for the numbering to decide, and the text around them counts as
// text before and after them.
void HeadingDetector::addHeadingsInLine(std::string_view text, std::size_t first, std::size_t end,
                                        std::size_t lineIndex, const ToSource& toSource) {
  const std::string_view line = text.substr(0, end);
  std::size_t textFrom = first;  // the line's text not yet counted
  for (std::size_t at = FindBytePair(line, first, '\xE7', '\xAC'); at != std::string_view::npos;
       at = FindBytePair(line, at + 1, '\xE7', '\xAC')) {
    if (at < textFrom || at + 2 >= line.size() || line[at + 2] != '\xAC') continue;
    const std::optional<Span> span = headingInLine(line, first, at);
    if (!span) continue;
    std::u32string_view title;
    std::optional<LineCandidate> candidate =
        classify(line.substr(at, span->end - at), chars_, title);
    if (!candidate || candidate->link) continue;
    candidate->family = CandidateFamily::Doubtful;
    if (span->begin > textFrom) addText(false);
    addRecord(*candidate, title, toSource(span->begin), toSource(span->end), lineIndex);
    textFrom = span->end;
  }
  if (SkipIndentation(line, textFrom, end) < end) addText(false);
}

void HeadingDetector::addRecord(const LineCandidate& c, std::u32string_view title,
                                std::size_t offset, std::size_t end, std::size_t lineIndex) {
  if (records_.capacity() == 0) reserveRecords();
  const std::string* form = &*forms_.insert(c.form).first;
  const std::size_t at = texts_.size();
  appendUtf8(texts_, title);
  const std::size_t keyAt = texts_.size();
  appendKey(texts_, title);
  records_.push_back({offset, end, lineIndex, textSinceCandidate_, at,
                      static_cast<std::uint16_t>(keyAt - at),
                      static_cast<std::uint16_t>(texts_.size() - keyAt), c.family, c.level, c.link,
                      c.partLevel, shortTextOnly_, c.number, form});
  textSinceCandidate_ = 0;
  shortTextOnly_ = false;
}

// Room for a long novel's candidates at once, in huge pages where the system has them:
// memory is reserved, not used, until candidates fill it, and a few large pages cost far
// less than thousands of small ones.
void HeadingDetector::reserveRecords() {
  constexpr std::size_t kRecords = std::size_t{1} << 16;
  records_.reserve(kRecords);
  texts_.reserve(kRecords * 64);
}

void HeadingDetector::feed(std::string_view text, const ToSource& toSource) {
  LineScanner lines(text, 0);
  std::size_t start = 0, end = 0;
  while (lines.next(start, end)) addLine(text, start, end, toSource);
}

// The most chapter numbers a run of headings may skip and still be one run: real copies
// lose a few chapters, or an author skips a number.
constexpr std::int64_t kLargestGap = 3;

void HeadingDetector::judgeDoubtful(std::vector<Judged>& judged) const {
  // The numbered 第 headings of each form (a glued title's form counts as its plain one), in
  // file order.
  std::map<std::string_view, std::vector<std::size_t>> byForm;
  bool anyDoubtful = false;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const Record& r = records_[i];
    if (!judged[i].kept || !r.number) continue;
    if (r.family != CandidateFamily::Explicit && r.family != CandidateFamily::Doubtful) continue;
    anyDoubtful |= r.family == CandidateFamily::Doubtful;
    std::string_view form = *r.form;
    if (form.ends_with("+title")) form.remove_suffix(6);
    byForm[form].push_back(i);
  }
  if (!anyDoubtful) return;
  for (const auto& [form, members] : byForm) {
    for (std::size_t k = 0; k < members.size(); ++k) {
      const Record& r = records_[members[k]];
      if (r.family != CandidateFamily::Doubtful) continue;
      const std::int64_t n = *r.number;
      const bool first = k == 0, last = k + 1 == members.size();
      auto follows = [](std::int64_t earlier, std::int64_t later) {
        return later > earlier && later - earlier <= kLargestGap + 1;
      };
      const bool after = !first && follows(*records_[members[k - 1]].number, n);
      const bool before = !last && follows(n, *records_[members[k + 1]].number);
      // At the book's first or last heading of the form only one neighbour can speak.
      const bool continues = (after || before) && (after || (first && n == 1)) && (before || last);
      if (!continues) {
        judged[members[k]].kept = false;
        judged[members[k]].reason = SetAsideReason::OutsideNumbering;
      }
    }
  }
}

Detection HeadingDetector::finish() {
  const std::size_t n = records_.size();
  std::vector<Judged> judged(n);
  auto setAside = [&](std::size_t i, SetAsideReason reason) {
    if (!judged[i].kept) return;
    judged[i].kept = false;
    judged[i].reason = reason;
  };
  auto isBare = [&](std::size_t i) { return records_[i].family == CandidateFamily::Bare; };

  // 1. A heading written as a link points at the chapter: it is an entry of a contents list.
  for (std::size_t i = 0; i < n; ++i)
    if (records_[i].link) setAside(i, SetAsideReason::ContentsList);

  // 2. Repeats and contents lists among one family of candidates (the lines of the other
  //    family count as text between them). `inFamily` picks the family.
  auto judgeRuns = [&](auto inFamily) {
    std::vector<std::size_t> order;  // kept records of the family, with the text before each
    std::vector<std::size_t> textBefore;
    std::size_t text = 0;
    for (std::size_t i = 0; i < n; ++i) {
      text += records_[i].textBefore;
      if (!inFamily(i)) {
        ++text;
        continue;
      }
      if (!judged[i].kept) continue;
      order.push_back(i);
      textBefore.push_back(text);
      text = 0;
    }
    // The same heading again with nothing but blank lines between: the same title within a
    // few lines, or within a dozen the same number in the same form with the copy's title
    // holding the first's (第七章 then 　　第柒章, 第八章 【北上】 then 第八章北上). A bare
    // heading below a titled one of its number is a part of its own (第五章（一） then 第五章).
    std::vector<std::size_t> unique;
    std::vector<std::size_t> uniqueText;
    auto plainForm = [](std::string_view form) {
      if (form.ends_with("+title")) form.remove_suffix(6);
      return form;
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t i = order[k];
      // One short line between two copies of a heading is a site's watermark stamped there.
      const bool watermark =
          textBefore[k] == 1 && records_[i].textBefore == 1 && records_[i].shortTextBefore;
      if (!unique.empty() && (textBefore[k] == 0 || watermark)) {
        Record& prev = records_[unique.back()];
        const Record& r = records_[i];
        const std::size_t apart = r.line - prev.line;
        const std::string_view key = keyIn(r), prevKey = keyIn(prev);
        const bool sameTitle = apart <= 4 && key == prevKey;
        const bool copy = !watermark && apart <= 13 && r.number && prev.number &&
                          *r.number == *prev.number &&
                          plainForm(*r.form) == plainForm(*prev.form) && key.starts_with(prevKey);
        if (sameTitle || copy) {
          // The heading keeps its place and takes the fuller title of the two (第九章 of a
          // line stamped with a web address, then 第九章 夜雨).
          if (key.size() > prevKey.size()) {
            prev.text = r.text;
            prev.titleSize = r.titleSize;
            prev.keySize = r.keySize;
          }
          setAside(i, SetAsideReason::Repeat);
          continue;
        }
      }
      unique.push_back(i);
      uniqueText.push_back(textBefore[k]);
    }
    // Runs with no text between: three or more of one form are a contents list. Where the
    // run starts over (an entry numbered as the first again, or a volume before it), the
    // book itself begins, and the rest of the run is kept.
    std::size_t k = 0;
    while (k < unique.size()) {
      std::size_t end = k + 1;
      while (end < unique.size() && uniqueText[end] == 0) ++end;
      if (end - k < 3) {  // too short to be a list
        k = end;
        continue;
      }
      std::map<std::string_view, std::size_t> forms;
      for (std::size_t j = k; j < end; ++j) ++forms[*records_[unique[j]].form];
      std::string_view dominant;
      std::size_t most = 0;
      for (const auto& [form, count] : forms)
        if (count > most) dominant = form, most = count;
      if (most >= 3) {
        // A volume line that opens the run, alone of its form there, heads its own list of
        // chapters: it stays.
        std::size_t listStart = k;
        const Record& opening = records_[unique[k]];
        if (opening.level == HeadingLevel::Volume && *opening.form != dominant &&
            forms[*opening.form] == 1)
          ++listStart;
        std::size_t firstEntry = listStart;
        while (*records_[unique[firstEntry]].form != dominant) ++firstEntry;
        const Record& first = records_[unique[firstEntry]];
        // Where the book itself begins: where the run's first line is written again (the
        // list's 卷一 and then the text's), else where the list's form is numbered as its first
        // entry again. A list of a book in volumes numbers each volume's chapters anew, so only
        // its first line marks the book's start.
        std::size_t restart = end;
        for (std::size_t j = k + 1; j < end; ++j) {
          const Record& c = records_[unique[j]];
          if (c.form == opening.form && keyIn(c) == keyIn(opening)) {
            restart = j;
            break;
          }
        }
        for (std::size_t j = firstEntry + 1; restart == end && j < end; ++j) {
          const Record& c = records_[unique[j]];
          if (*c.form == dominant && (keyIn(c) == keyIn(first) ||
                                      (c.number && first.number && *c.number <= *first.number))) {
            restart = j;
            break;
          }
        }
        // Volume lines just before the restart open the book, not the list.
        std::size_t listEnd = restart;
        while (restart < end && listEnd > firstEntry + 1 &&
               *records_[unique[listEnd - 1]].form != dominant &&
               records_[unique[listEnd - 1]].level == HeadingLevel::Volume)
          --listEnd;
        for (std::size_t j = listStart; j < listEnd; ++j)
          setAside(unique[j], SetAsideReason::ContentsList);
      }
      k = end;
    }
  };
  judgeRuns([&](std::size_t i) { return !isBare(i); });

  // 3. Doubtful lines (a title glued where a word may stand) are headings only where they
  //    continue the numbering of the headings of their form around them: the one before
  //    numbered one less, or the one after one more, and neither against it.
  judgeDoubtful(judged);

  // 4. Bare numbered lines are chapters only where the 第 forms find next to nothing.
  std::size_t explicitChapters = 0;
  bool hasChapters = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Record& c = records_[i];
    if (judged[i].kept &&
        (c.family == CandidateFamily::Explicit || c.family == CandidateFamily::Doubtful) &&
        c.level == HeadingLevel::Chapter && !c.partLevel)
      ++explicitChapters;
  }
  hasChapters = explicitChapters > 0;

  judgeRuns([&](std::size_t i) { return isBare(i); });
  std::vector<std::size_t> chain;
  std::size_t bareLines = 0;
  for (std::size_t i = 0; i < n; ++i) bareLines += isBare(i) && judged[i].kept;
  if (bareLines >= 10) {
    // The longest chain of each form: numbers going up by one (a single number may be
    // missing), starting over at 1 only after a volume; the form whose chain is longest
    // wins.
    std::map<std::string, std::vector<std::size_t>> byForm;
    for (std::size_t i = 0; i < n; ++i)
      if (isBare(i) && judged[i].kept) byForm[*records_[i].form].push_back(i);
    std::vector<std::size_t> volumes;  // record indices of kept volume headings
    for (std::size_t i = 0; i < n; ++i)
      if (judged[i].kept && !isBare(i) && records_[i].level == HeadingLevel::Volume)
        volumes.push_back(i);
    for (const auto& [form, members] : byForm) {
      std::vector<std::size_t> length(members.size(), 1);
      std::vector<std::ptrdiff_t> previous(members.size(), -1);
      std::map<std::int64_t, std::size_t> bestWith;  // number -> member with the longest chain
      std::ptrdiff_t best = -1;                      // the longest chain's end so far
      std::ptrdiff_t bestBeforeVolume = -1;
      std::size_t volume = 0;
      for (std::size_t m = 0; m < members.size(); ++m) {
        const std::size_t i = members[m];
        bool volumeBetween = false;
        while (volume < volumes.size() && volumes[volume] < i) {
          ++volume;
          volumeBetween = true;
        }
        if (volumeBetween) bestBeforeVolume = best;
        const std::int64_t number = *records_[i].number;
        // The number before, or one a few before it: chapters left out (an author's slip,
        // a few chapters missing from a copy) do not cut a book in two, and the run is
        // picked up again after them.
        for (std::int64_t back = 1; back <= kLargestGap + 1; ++back) {
          auto it = bestWith.find(number - back);
          if (it == bestWith.end() || length[it->second] + 1 <= length[m]) continue;
          length[m] = length[it->second] + 1;
          previous[m] = static_cast<std::ptrdiff_t>(it->second);
        }
        if (number <= 1 && bestBeforeVolume >= 0 &&
            length[static_cast<std::size_t>(bestBeforeVolume)] + 1 > length[m]) {
          length[m] = length[static_cast<std::size_t>(bestBeforeVolume)] + 1;
          previous[m] = bestBeforeVolume;
        }
        auto [it, inserted] = bestWith.emplace(number, m);
        if (!inserted && length[m] > length[it->second]) it->second = m;
        if (best < 0 || length[m] > length[static_cast<std::size_t>(best)])
          best = static_cast<std::ptrdiff_t>(m);
      }
      if (best >= 0 && length[static_cast<std::size_t>(best)] > chain.size()) {
        chain.clear();
        for (std::ptrdiff_t m = best; m >= 0; m = previous[static_cast<std::size_t>(m)])
          chain.push_back(members[static_cast<std::size_t>(m)]);
        std::reverse(chain.begin(), chain.end());
      }
    }
  }
  const bool chainCounts =
      chain.size() >= 10 && (explicitChapters < 3 || explicitChapters * 10 < chain.size());
  if (chainCounts) {
    hasChapters = true;
    std::vector<bool> inChain(n, false);
    for (std::size_t i : chain) inChain[i] = true;
    for (std::size_t i = 0; i < n; ++i)
      if (isBare(i) && !inChain[i]) setAside(i, SetAsideReason::BrokenChain);
  } else {
    const SetAsideReason reason =
        explicitChapters >= 3 ? SetAsideReason::NumberedList : SetAsideReason::ShortChain;
    // Numbered lines that never make chapters are lists, whatever run they stood in.
    for (std::size_t i = 0; i < n; ++i) {
      if (!isBare(i)) continue;
      judged[i].kept = false;
      judged[i].reason = reason;
    }
  }

  Detection detection;
  const auto kept = static_cast<std::size_t>(
      std::count_if(judged.begin(), judged.end(), [](const Judged& j) { return j.kept; }));
  detection.headings.reserve(kept);
  detection.setAside.reserve(n - kept);
  PrepareBuffer(reinterpret_cast<char*>(detection.headings.data()), kept * sizeof(HeadingMatch));
  PrepareBuffer(reinterpret_cast<char*>(detection.setAside.data()),
                (n - kept) * sizeof(SetAsideLine));
  // The numbered run each heading belongs to: headings of one form (a glued title's form
  // counts as its plain one) whose numbers go up, with at most a few left out between; a
  // number that does not go on from the form's last starts a new run. Runs are counted in
  // the order they start, from 1.
  std::map<std::string_view, std::pair<std::int64_t, std::size_t>> lastOfForm;  // number, run
  std::size_t runs = 0;
  auto runOf = [&](const Record& r) -> std::optional<std::size_t> {
    if (!r.number || r.family == CandidateFamily::Section) return std::nullopt;
    std::string_view form = *r.form;
    if (form.ends_with("+title")) form.remove_suffix(6);
    auto [it, added] = lastOfForm.try_emplace(form, *r.number, 0);
    auto& [last, run] = it->second;
    if (added || *r.number <= last || *r.number - last > kLargestGap + 1) run = ++runs;
    last = *r.number;
    return run;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Record& r = records_[i];
    HeadingMatch h;
    h.offset = r.offset;
    h.end = r.end;
    h.title = titleIn(r);
    h.level = r.partLevel ? (hasChapters ? HeadingLevel::Volume : HeadingLevel::Chapter) : r.level;
    h.number = r.number;
    h.form = *r.form;
    if (judged[i].kept) {
      h.run = runOf(r);
      detection.headings.push_back(std::move(h));
    } else {
      detection.setAside.push_back({std::move(h), judged[i].reason});
    }
  }
  records_.clear();
  texts_.clear();
  forms_.clear();
  lines_ = 0;
  textSinceCandidate_ = 0;
  shortTextOnly_ = false;
  return detection;
}

Detection DetectHeadings(std::string_view text) {
  HeadingDetector detector;
  detector.feed(text, [](std::size_t at) { return at; });
  return detector.finish();
}

}  // namespace quorla
