// The heading detector: which lines of a novel are its headings, judged from each line's
// form and from the book's structure as a whole.
//
// Three steps, all pure functions over decoded UTF-8 text:
//   1. ClassifyLine: one line's form. A candidate is a short line that reads as a heading:
//      第 + number + unit (章回节卷集部篇季话, with spaces inside the number, a title after a
//      separator or, on short unindented lines, glued to the unit), 卷三, 上部, Chapter 12 /
//      CHAPTER XII, the unnumbered sections (序章 楔子 尾声 番外 …), and bare numbered lines
//      (01, 1.灯塔, 一 雪夜, （三）), under decorations scraped texts carry (正文, ###, ==,
//      【】, ☆☆, ◆…◆, 《书名》, a Markdown link).
//   2. ReadNumber: the number a heading carries, in any of the numerals novels use.
//   3. HeadingDetector::finish: the structure. Markdown links and runs of heading-like lines
//      with no text between them are contents lists; the same heading written again within a
//      few lines is one heading; bare numbered lines count only as one chain numbered 1, 2, 3
//      … (restarting only after a volume) of ten links or more, and only when the 第 forms
//      find next to nothing.
// Every candidate ends up either a heading or set aside with its reason, so a caller can show
// why a line is not a chapter. Offsets are the caller's: each line is fed with a function
// that maps its decoded offsets to source offsets, so headings come out as source ranges.
//
// Failures: none of its own (std::bad_alloc aside). Text that is not valid UTF-8 is read
// with U+FFFD in place of the bytes that do not decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/big_buffer.h"
#include "core/heading.h"

namespace quorla {

// The number written in `digits`: ASCII or full-width digits, Chinese numerals (〇 ○ 零 一 …
// 九 两 十 廿 卅 百 千 万, digit by digit as in 二〇一 too), their financial forms (壹 贰 …
// 拾 佰 仟, and the traditional 兩 萬 貳 參 陸), or Roman numerals (XII, xii). nullopt when
// the text is not one number.
std::optional<std::int64_t> ReadNumber(std::u32string_view digits);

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

// A candidate that is not a heading, and why.
enum class SetAsideReason {
  ContentsList,      // one of a run of heading-like lines with no text between, or a link
  Repeat,            // the heading just above, written again
  BrokenChain,       // a numbered line outside the book's chain of numbered headings
  ShortChain,        // numbered lines that never run to a chain long enough to be chapters
  NumberedList,      // a numbered line in a book whose chapters are written with 第
  OutsideNumbering,  // a doubtful 第 line whose number does not continue the headings around it
};

// "contents list", "repeat", "broken chain", "short chain", "numbered list",
// "outside numbering".
std::string_view SetAsideReasonName(SetAsideReason reason);

struct SetAsideLine {
  HeadingMatch line;  // as it would have been reported (offset: its line start)
  SetAsideReason reason;
};

struct Detection {
  std::vector<HeadingMatch> headings;  // text: the title in UTF-8; file order
  std::vector<SetAsideLine> setAside;  // file order
};

// Feeds a text line by line, in file order, in as many pieces of text as the caller likes
// (each ending at a line end, or the text's end); finish() judges the structure.
// How finish() has judged one candidate so far.
struct Judged {
  bool kept = true;
  SetAsideReason reason = SetAsideReason::ContentsList;
};

class HeadingDetector {
 public:
  // Maps an offset of the current piece of decoded text to the source's offset.
  using ToSource = std::function<std::size_t(std::size_t)>;

  // Reads every line of `text` (a whole number of lines; LF, CR LF and CR end them).
  void feed(std::string_view text, const ToSource& toSource);
  // One line, without its line end.
  void feedLine(std::string_view line, const ToSource& toSource) {
    addLine(line, 0, line.size(), toSource);
  }
  // One line known to be text (not blank, no candidate): see MayOpenHeading. Not for the
  // first text line after a candidate (see awaitsTextAfterCandidate).
  void feedTextLine() {
    ++lines_;
    ++textSinceCandidate_;
    shortTextOnly_ = false;
  }
  // Whether the next text line would be the first after a candidate: such a line is to be
  // fed whole (feedLine), since its length matters (a short line between two copies of a
  // heading is a site's watermark).
  bool awaitsTextAfterCandidate() const { return textSinceCandidate_ == 0 && !records_.empty(); }
  // One line known to be blank (nothing but spaces).
  void feedBlankLine() { ++lines_; }
  Detection finish();

 private:
  // A candidate as the structure needs it: a few dozen bytes, its title and key kept in
  // texts_, so that a novel's tens of thousands of candidates take little fresh memory.
  struct Record {
    std::size_t offset, end;  // source range of the line (end: past its last non-space)
    std::size_t line;         // line index in the text
    std::size_t textBefore;   // lines of text since the previous candidate
    std::size_t text;         // the title's offset in texts_; the key follows it
    std::uint16_t titleSize, keySize;
    CandidateFamily family;
    HeadingLevel level;
    bool link, partLevel;
    bool shortTextBefore;  // the text before it is one short line
    std::optional<std::int64_t> number;
    const std::string* form;  // in forms_: one form, one pointer
  };
  void addLine(std::string_view text, std::size_t start, std::size_t end, const ToSource& toSource);
  void addHeadingsInLine(std::string_view text, std::size_t first, std::size_t end,
                         std::size_t lineIndex, const ToSource& toSource);
  void addText(bool shortLine) {
    shortTextOnly_ = shortLine && awaitsTextAfterCandidate();
    ++textSinceCandidate_;
  }
  void addRecord(const LineCandidate& c, std::u32string_view title, std::size_t offset,
                 std::size_t end, std::size_t lineIndex);
  void judgeDoubtful(std::vector<Judged>& judged) const;
  void reserveRecords();
  std::string_view titleIn(const Record& r) const {
    return std::string_view(texts_).substr(r.text, r.titleSize);
  }
  std::string_view keyIn(const Record& r) const {
    return std::string_view(texts_).substr(r.text + r.titleSize, r.keySize);
  }

  std::vector<Record, HugePageAllocator<Record>> records_;
  std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>> texts_;
  std::u32string chars_;  // the line being read, as characters
  std::set<std::string, std::less<>> forms_;
  std::size_t lines_ = 0;
  std::size_t textSinceCandidate_ = 0;
  bool shortTextOnly_ = false;  // the text since the last candidate is one short line
};

// Whether a line whose text after its indentation starts with the characters `first` and
// `next` (U'\0' for a line of one character) may be a candidate. A line for which this is
// false, or whose text after the indentation is longer than kLongestHeadingLine bytes of UTF-8,
// is text.
bool MayOpenHeading(char32_t first, char32_t next);
// Whether `c` ends a sentence so that a heading may follow it on the same line (。！？…”」
// and the like): a long line is searched for headings after these, after white space and
// after a ### mark.
bool EndsSentenceBeforeHeading(char32_t c);
// Whether a line (its indentation removed) that MayOpenHeading refuses may still hold a
// heading after a short label (铜镜记2－秋风辞 第一回): a 第 after white space within its
// first kLongestLabel characters.
inline constexpr std::size_t kLongestLabel = 13;
bool MayHoldLabelledHeading(std::string_view line);
// Whether a line whose first character after its indentation is `first` may be a candidate
// at all (MayOpenHeading may still refuse it for the character after).
bool MayBeginHeading(char32_t first);
inline constexpr std::size_t kLongestHeadingLine = 364;

// The whole of one UTF-8 text at once; offsets are the text's own.
Detection DetectHeadings(std::string_view text);

// A whole source in any encoding; offsets are the source's. Lines are sorted on a look at
// their first bytes, and only those that may be headings are decoded and read (a UTF-16
// source is decoded about `pieceBytes` of lines at a time). The detector's walk of a source,
// in detector_walk.cpp.
Detection DetectSourceHeadings(const SourceText& source, std::size_t pieceBytes = 4 << 20);

}  // namespace quorla
