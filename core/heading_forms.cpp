#include "core/heading_forms.h"

#include <algorithm>
#include <utility>

#include "core/decoded_text.h"

namespace quorla {

namespace {

constexpr bool isSpace(char32_t c) { return IsIndentation(c); }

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

// What the forms ask of a character, in one look: the sets are short, but they are asked of
// every character of every candidate line. Indentation and numerals have their own
// definitions (decoded_text.h, numerals.h); the table holds the forms' own sets.
enum : std::uint8_t {
  kSpace = 1,  // asked of IsIndentation, never set in the table
  kSeparator = 2,
  kSentencePunctuationChar = 4,
  kDecoration = 8,
  kLeftOutOfKeyChar = 16,
};

constexpr auto kCharClasses = MakeBmpTable<std::uint8_t>([](auto& table) {
  auto mark = [&](std::u32string_view set, std::uint8_t bit) {
    for (char32_t c : set) table.at(c) |= bit;
  };
  mark(kSeparators, kSeparator);
  mark(kSentencePunctuation, kSentencePunctuationChar);
  mark(kDecorations, kDecoration);
  mark(kLeftOutOfKey, kLeftOutOfKeyChar);
});

constexpr bool hasClass(char32_t c, std::uint8_t bits) {
  return (kCharClasses[c] & bits) != 0 || ((bits & kSpace) != 0 && isSpace(c));
}
constexpr bool isNumeral(char32_t c) { return IsNumeral(c); }

std::string toUtf8(std::u32string_view text) {
  std::string out;
  AppendTitle(out, text);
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
    const bool alnum = (c >= U'0' && c <= U'9') || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
    if (!alnum && !contains(U"./:_-?=&%#~", c)) return false;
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
    if (isNumeral(s[end])) {
      if (spaced) joined += s[end];
      ++end;
    } else if (spacesInside && isSpace(s[end]) && end + 1 < s.size() &&
               (isNumeral(s[end + 1]) ||
                (isSpace(s[end + 1]) && end + 2 < s.size() && isNumeral(s[end + 2])))) {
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
  if (std::all_of(rest.begin(), rest.end(), [](char32_t c) { return DigitValue(c) >= 0; }))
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
    std::optional<std::int64_t> number = ReadDigits(word);
    if (!number) number = ReadRoman(word);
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
    form += DigitValue(s[0]) >= 0 ? U"N" : U"一";
    at = end;
  }
  const std::u32string_view rest = s.substr(at);
  if (!trim(rest).empty()) {
    // A title glued to digits (40双燕归巢): a form of its own, for the chain to decide. After
    // Chinese numerals the same would be a word (一时, 三人), and so it is after digits when
    // a counter or a unit of time or measure follows (2020年, 3个人, 5点).
    if (DigitValue(s[0]) >= 0 && !hasClass(rest[0], kSeparator | kSentencePunctuationChar) &&
        DigitValue(rest[0]) < 0) {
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
    if (!title.empty() && DigitValue(title[0]) >= 0) return std::nullopt;
    form += isSpace(sep) ? U' ' : (sep == U'．' ? U'.' : sep == U'：' ? U':' : sep);
    if (!title.empty()) form += U"title";
  }
  c.form = toUtf8(form);
  return c;
}

}  // namespace

std::optional<LineCandidate> ReadLineForm(std::string_view line, std::u32string& chars,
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
  if (!c && labelled && isSeparatedTitle(s)) {
    // The 正文 label of web texts before a title with no number (正文 附录：关于本书): the
    // label marks a chapter of the text, whatever its title.
    c.emplace();
    c->family = CandidateFamily::Section;
    c->level = HeadingLevel::Chapter;
    c->form = "正文 title";
  }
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

std::optional<LineCandidate> ClassifyLine(std::string_view line) {
  std::u32string chars;
  std::u32string_view title;
  std::optional<LineCandidate> c = ReadLineForm(line, chars, title);
  if (c) {
    AppendTitle(c->title, title);
    AppendTitleKey(c->key, title);
  }
  return c;
}

char* PutTitleKey(char* out, std::u32string_view part) {
  for (char32_t c : part) {
    if (hasClass(c, kSpace | kLeftOutOfKeyChar)) continue;
    out = PutUtf8(out, PlainNumeral(c));  // every other character is its own plain form
  }
  return out;
}

bool MayOpenHeading(char32_t c, char32_t next) {
  const Opening opening = kOpenings[c];
  if (opening == Opening::Never) return false;
  if (opening == Opening::Always) return true;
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
      return DigitValue(c) >= 0 || next == U'\0' || isNumeral(next) || isSpace(next) ||
             contains(U"、.．:：", next);
  }
}

namespace {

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

}  // namespace

std::u32string_view SentenceEndsBeforeHeading() { return kSentenceEnds; }
bool EndsSentenceBeforeHeading(char32_t c) { return contains(kSentenceEnds, c); }

bool IsHeadingUnit(char32_t c) {
  return contains(kChapterUnits, c) || contains(kVolumeUnits, c) || contains(kPartUnits, c);
}

bool MayHoldLabelledHeading(std::string_view line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const std::string_view head = line.substr(0, kLongestLabel * 4 + 3);
  for (std::size_t at = head.find("第", 2); at != std::string_view::npos;
       at = head.find("第", at + 3))
    if (IndentationBefore(p, 0, at) > 0) return true;
  return false;
}

std::optional<HeadingSpan> HeadingInLine(std::string_view line, std::size_t first, std::size_t at) {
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
  if (!numeral || !IsHeadingUnit(unit)) return std::nullopt;
  const std::size_t afterUnit = pos;
  if (afterUnit == line.size()) return HeadingSpan{begin, afterUnit};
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
  if (characters <= 40) return HeadingSpan{begin, titleEnd};
  // A long run of text after the number: the heading is the number alone, where its place
  // says it is one.
  if (lineStart || marked) return HeadingSpan{begin, afterUnit};
  return std::nullopt;
}

}  // namespace quorla
