// Heading forms: what one line reads as, on its own. A candidate is a short line that reads
// as a heading: 第 + number + unit (章回节卷集部篇季话, with spaces inside the number, a
// title after a separator or, on short unindented lines, glued to the unit), 卷三, 上部,
// Chapter 12 / CHAPTER XII, the unnumbered sections (序章 楔子 尾声 番外 …), and bare numbered
// lines (01, 1.灯塔, 一 雪夜, （三）), under decorations scraped texts carry (正文, ###, ==, 【】,
// ☆☆, ◆…◆, 《书名》, a Markdown link). Numbers are read by numerals.h. Whether a candidate is
// a heading is the structure's to judge (heading_detector.h): nothing here looks beyond its
// line.
//
// Failures: none of its own (std::bad_alloc aside). Text that is not valid UTF-8 is read
// with U+FFFD in place of the bytes that do not decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bmp_table.h"
#include "core/decoded_text.h"
#include "core/heading.h"
#include "core/numerals.h"
#include "core/text_encoding.h"

namespace quorla {

// How a candidate line is judged in the book's structure.
enum class CandidateFamily : unsigned char {
  Explicit,  // 第…章 and its kin, 卷三, 上部, Chapter 12: a heading on its own
  Section,   // 序章, 楔子, 尾声, 番外 …: a heading on its own, without a number
  Bare,      // 01, 1.灯塔, 一 雪夜, （三）: a heading only as a link of a chain
  // 第…章 with a title glued where prose may stand (an indented line, 回 + 身世之谜): a
  // heading only where it continues the numbering of the headings around it
  Doubtful,
};

struct LineCandidate {
  CandidateFamily family = CandidateFamily::Explicit;
  HeadingLevel level = HeadingLevel::Chapter;
  std::optional<std::int64_t> number;
  std::string form;        // the form's name, e.g. "第N章", "卷N", "N.", "（N）", "楔子"
  std::string title;       // the heading as shown: decorations and indentation removed, UTF-8
  std::string key;         // the title compared for repeats: no white space, plain numerals
  bool link = false;       // written as a Markdown link: an entry of a contents list
  bool partLevel = false;  // 部 集 篇: a volume in a book with chapters, else a chapter
};

// The form of one line (without its line end), or nullopt when it is no heading candidate.
std::optional<LineCandidate> ClassifyLine(std::string_view line);

// ClassifyLine's reading for a caller that reads many lines: the line's characters kept in
// `chars` (room the caller keeps from line to line) and the title left as `title`, a view
// into them. The candidate's own title and key are left empty, for the caller to write where
// it likes (AppendTitle, AppendTitleKey).
std::optional<LineCandidate> ReadLineForm(std::string_view line, std::u32string& chars,
                                          std::u32string_view& title);

// Appends `title` to `out` in UTF-8, a few dozen characters at a time through the stack.
template <class String>
void AppendTitle(String& out, std::u32string_view title) {
  char buffer[4 * 64];
  while (!title.empty()) {
    const std::u32string_view part = title.substr(0, 64);
    char* end = buffer;
    for (char32_t c : part) end = PutUtf8(end, c);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
    title.remove_prefix(part.size());
  }
}

// Writes the key of `part` (at most 64 characters) in UTF-8 at `out`, and returns its end:
// the title as compared for repeats, without white space or separators, with plain numerals.
char* PutTitleKey(char* out, std::u32string_view part);

// Appends the key of `title` (see PutTitleKey) to `out`.
template <class String>
void AppendTitleKey(String& out, std::u32string_view title) {
  char buffer[4 * 64];
  while (!title.empty()) {
    const std::u32string_view part = title.substr(0, 64);
    out.append(buffer, static_cast<std::size_t>(PutTitleKey(buffer, part) - buffer));
    title.remove_prefix(part.size());
  }
}

// Whether a line whose text after its indentation starts with the characters `first` and
// `next` (U'\0' for a line of one character) may be a candidate. A line for which this is
// false, or whose text after the indentation is longer than kLongestHeadingLine bytes of UTF-8,
// is text.
bool MayOpenHeading(char32_t first, char32_t next);

// What the first character of a line (after its indentation) says about it: never a
// heading's, always a possible one, or one whose next character decides. A table over the
// Basic Multilingual Plane, made at compile time, so that the many lines of prose are passed
// over with one look each.
enum class Opening : unsigned char { Never, Always, ByNext };
inline constexpr auto kOpenings = MakeBmpTable<Opening>([](auto& table) {
  for (char32_t c = U'A'; c <= U'Z'; ++c) table.at(c) = table.at(c + 0x20) = Opening::Always;
  // A numeral opens a bare numbered line only when a numeral, a separator or the line's end
  // follows (一 雪夜, 12、, 01); 一时, 两人 begin sentences.
  for (char32_t c = U'0'; c <= U'9'; ++c)
    table.at(c) = table.at(c - U'0' + U'０') = Opening::ByNext;
  for (const ChineseNumeral& numeral : kChineseNumerals)
    table.at(numeral.character) = Opening::ByNext;
  for (char32_t c : std::u32string_view(U"[#=*-+>~【〖〔［《☆★◆◇■□●◎※♦♢•✦✧～"))
    table.at(c) = Opening::Always;
  for (char32_t c : std::u32string_view(U"第卷上中下序楔引尾终終后後番完正（("))
    table.at(c) = Opening::ByNext;
});

// Whether a line whose first character after its indentation is `first` may be a candidate
// at all (MayOpenHeading may still refuse it for the character after).
constexpr bool MayBeginHeading(char32_t first) { return kOpenings[first] != Opening::Never; }
inline constexpr std::size_t kLongestHeadingLine = 364;

// The bytes of the longest line (indentation and trailing spaces aside) that may be a
// heading: 64 characters at most, and a little room for decorations.
inline constexpr std::size_t kLongestCandidate = 300;

// A heading inside a long line, as texts whose paragraphs were joined into lines of
// thousands of characters carry them: 第 + number + unit where the line starts, after a
// sentence's end, or after a ### mark, followed by the line's end, white space, or a title
// of at most 40 characters that ends at white space or the line's end. `at` is the byte of
// 第 in the UTF-8 `line`, `first` the line's first byte after its indentation. Returns the
// heading's bytes in `line` (### mark included), for ReadLineForm to read from `at` to its
// end; nullopt where none stands at `at`.
struct HeadingSpan {
  std::size_t begin, end;
};
std::optional<HeadingSpan> HeadingInLine(std::string_view line, std::size_t first, std::size_t at);

// The characters that end a sentence so that a heading may follow on the same line
// (。！？…”」 and the like), and whether `c` is one of them.
std::u32string_view SentenceEndsBeforeHeading();
bool EndsSentenceBeforeHeading(char32_t c);

// Whether `c` is the unit of a 第 heading (章 回 节 卷 部 集 篇 季 话 …).
bool IsHeadingUnit(char32_t c);

// Whether the characters after a 第, read one by one by `next` (which returns U'\0' at the
// line's end), may make a heading's number and unit: numerals and white space, then a unit.
// A walk asks this of the source's bytes before it decodes a line for the 第 in it (第二天
// and 第一次 are prose); a no is certain.
template <class Next>
bool NumberAndUnitFollow(Next next) {
  bool numeral = false;
  for (int i = 0; i < 24; ++i) {
    const char32_t c = next();
    if (IsNumeral(c)) {
      numeral = true;
    } else if (!IsIndentation(c)) {
      return numeral && IsHeadingUnit(c);
    }
  }
  return false;
}

// Whether a line (its indentation removed) that MayOpenHeading refuses may still hold a
// heading after a short label (铜镜记2－秋风辞 第一回): a 第 after white space within its
// first kLongestLabel characters.
inline constexpr std::size_t kLongestLabel = 13;
bool MayHoldLabelledHeading(std::string_view line);

}  // namespace quorla
