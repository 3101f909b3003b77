// The heading detector: which lines of a novel are its headings, judged from each line's
// form (heading_forms.h, one line on its own) and from the book's structure as a whole.
//
// HeadingDetector reads a text line by line, keeps each candidate's form, number and place,
// and finish() judges the structure: Markdown links and runs of heading-like lines with no
// text between them are contents lists; the same heading written again within a few lines
// is one heading (one short watermark line between them aside); a doubtful 第 heading (a
// title glued where prose may stand, a heading inside a long line or after a label, a title
// longer than titles are) is one only where it continues the numbering around it, a few
// numbers left out at most; bare numbered lines count only as one chain
// numbered 1, 2, 3 … (restarting only after a volume) of ten links or more, and only when the
// 第 forms find next to nothing.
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
#include "core/heading_forms.h"

namespace quorla {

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
// The longest text line (UTF-8 bytes, indentation aside) that counts as short: a site's
// watermark, not a paragraph.
inline constexpr std::size_t kShortTextLine = 75;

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
  // One line known to be text (not blank, no candidate): see MayOpenHeading. `shortLine`:
  // whether its text, indentation aside, is at most kShortTextLine bytes of UTF-8; it counts
  // only where awaitsTextAfterCandidate() (a short line between two copies of a heading is a
  // site's watermark), so a walk may measure the line only then.
  void feedTextLine(bool shortLine = false) {
    ++lines_;
    addText(shortLine);
  }
  // Whether the next text line would be the first after a candidate.
  bool awaitsTextAfterCandidate() const {
    return textSinceCandidate_ == 0 && (!records_.empty() || afterAnother_);
  }
  // One line known to be blank (nothing but spaces).
  void feedBlankLine() { ++lines_; }
  Detection finish();

  // Two detectors may read one text in two parts at once: the second is told so before it
  // reads (its first text line is then measured as if a candidate came before it, which
  // only the first detector knows), and append() takes its lines after the first's, as if
  // one detector had read them all.
  void readsAfterAnother() { afterAnother_ = true; }
  void append(HeadingDetector&& later);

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
  // How finish() has judged one candidate so far.
  struct Judged {
    bool kept = true;
    SetAsideReason reason = SetAsideReason::ContentsList;
  };
  // The candidates judged apart: the bare numbered lines, and all the others.
  enum class Family { Headings, Bare };
  // The kept candidates of one family in file order, with the lines of text before each.
  struct FamilyLines {
    std::vector<std::size_t> members;  // indices in records_
    std::vector<std::size_t> textBefore;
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
  void reserveRecords();
  // finish()'s passes, in their order; each judges what the passes before it kept.
  void setAsideLinks();
  FamilyLines linesOf(Family family) const;
  void judgeRepeatsAndLists(const FamilyLines& lines);
  FamilyLines judgeRepeats(const FamilyLines& lines);
  void judgeContentsLists(const FamilyLines& lines);
  void judgeDoubtful();
  std::size_t countExplicitChapters() const;
  std::vector<std::size_t> longestBareChain() const;
  bool judgeBareChains(std::size_t explicitChapters);
  Detection report(bool hasChapters);
  // Sets candidate `i` aside for `reason`, unless a pass before has set it aside already.
  void setAside(std::size_t i, SetAsideReason reason);
  bool isBare(std::size_t i) const { return records_[i].family == CandidateFamily::Bare; }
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
  std::vector<Judged> judged_;  // finish()'s verdict on each of records_
  std::size_t lines_ = 0;
  std::size_t textSinceCandidate_ = 0;
  bool shortTextOnly_ = false;  // the text since the last candidate is one short line
  bool afterAnother_ = false;   // the text read follows another detector's
};

// The whole of one UTF-8 text at once; offsets are the text's own.
Detection DetectHeadings(std::string_view text);

// A whole source in any encoding; offsets are the source's. Lines are sorted on a look at
// their first bytes, and only those that may be headings are decoded and read (a UTF-16
// source is decoded about `pieceBytes` of lines at a time). The detector's walk of a source,
// in detector_walk.h, which also walks a source block by block as it is read.
Detection DetectSourceHeadings(const SourceText& source, std::size_t pieceBytes = 4 << 20);

}  // namespace quorla
