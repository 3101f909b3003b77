// Finding bytes fast: a pair of adjacent bytes (the first step of the heading walk, which
// searches with the matcher only the lines that hold the bytes every heading must hold), and
// the lines of a text with the places of "第" in them (for the heading detector, which looks
// at the start of every line and at every 第). Each search has a plain loop, an SSE2 form and
// an AVX2 form; the best one the processor has is used, and tests force each in turn
// (SetSearchLevel) so that every form is checked on a machine that has them all.
//
// Never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorla {

// The instructions a search may use, from the least to the most.
enum class SearchLevel { Scalar, Sse2, Avx2 };

// The best level this processor has (Scalar on any other than x86-64).
SearchLevel BestSearchLevel();
// The level the searches use from now on, at most BestSearchLevel(); returns the one used
// before. For tests: every thread sees the change, so set it only while no search runs.
SearchLevel SetSearchLevel(SearchLevel level);

// The first offset i >= `from` with text[i] == first and text[i + 1] == second, or
// std::string_view::npos. Sixteen or thirty-two bytes at a time (SSE2, or AVX2).
std::size_t FindBytePair(std::string_view text, std::size_t from, char first, char second);

// The first line start after a line end in [at, limit): just past an LF, or past a CR that a
// byte other than LF follows (a CR that is the text's last byte may yet be followed by an
// LF, so it opens no line here); npos when no line ends there.
std::size_t LineStartIn(std::string_view text, std::size_t at, std::size_t limit);

// What a LineScanner may report beside the lines: every place of one byte sequence ("第" in
// the text's encoding). `first` and `second` are searched as a pair; where `lead` is not 0
// it must stand just before them, and the place reported is the lead's (UTF-8's E7 AC AC is
// searched as AC AC, a pair far rarer in Chinese text than E7 AC, which 笑 and 笔 begin with).
struct LineMark {
  char first, second;
  char lead;
};

// The lines of a text in order, and where asked, the marks in each. A line ends at LF, CR LF
// or CR, or at the text's end; a line end at the very end of the text opens no further line.
// Line ends are found a few hundred at a time, in one vector pass that finds the mark's
// pairs too, so walking a novel's million lines and its every 第 costs little more than
// reading it once.
class LineScanner {
 public:
  LineScanner(std::string_view text, std::size_t from);
  LineScanner(std::string_view text, std::size_t from, LineMark mark);

  // The next line: its first byte and its line end (text.size() for a last line without
  // one); false when no line is left.
  bool next(std::size_t& start, std::size_t& end) {
    if (pos_ >= text_.size()) return false;
    start = lineStart_ = pos_;
    end = lineEnd_ = nextLineEnd();
    pos_ = end + 1;
    if (end + 1 < text_.size() && text_[end] == '\r' && text_[end + 1] == '\n') {
      nextLineEnd();  // the LF of CR LF: the same line end
      ++pos_;
    }
    // The marks of the lines before this one (asked about or not) are done with.
    if (nextMark_ < start) passMarks();
    return true;
  }

  // Calls `accept(offset)` for the marks of the line next() gave last, in order, until it
  // returns true; returns whether it did. Only for a scanner made with a mark.
  template <class Accept>
  bool anyMark(Accept accept) {
    if (nextMark_ >= lineEnd_ && lineStart_ >= unrecordedEnd_) return false;  // the usual line
    if (lineStart_ < unrecordedEnd_) {  // too many marks to hold in one line: found again
      for (std::size_t at = findMark(lineStart_); at < lineEnd_; at = findMark(at + 1))
        if (accept(at)) return true;
      return false;
    }
    for (std::size_t i = markHead_; i < marks_.size() && marks_[i] < lineEnd_; ++i)
      if (accept(marks_[i])) return true;
    return false;
  }

  // A 64-byte block of the text holding the mark's pair: its offset, and a bit for each
  // byte where the pair starts.
  struct PairBlock {
    std::size_t at;
    std::uint64_t bits;
  };

 private:
  // One search looks at up to kMostBlocks blocks of 64 bytes, and stops while a whole
  // block's line ends still fit in kMostEnds.
  static constexpr std::size_t kMostEnds = 512;
  static constexpr std::size_t kMostBlocks = 256;

  std::size_t nextLineEnd() {
    while (index_ == count_) {
      if (scanned_ >= text_.size()) return text_.size();
      scan();
    }
    return ends_[index_++];
  }
  void passMarks() {
    while (markHead_ < marks_.size() && marks_[markHead_] < lineStart_) ++markHead_;
    nextMark_ = markHead_ < marks_.size() ? marks_[markHead_] : std::string_view::npos;
  }
  void scan();
  void recordMarks(std::size_t blocks);
  std::size_t findMark(std::size_t from) const;  // the first mark at or after `from`, or npos

  std::string_view text_;
  std::size_t from_;
  std::size_t pos_;      // the next line's first byte
  std::size_t scanned_;  // the first byte not yet searched
  std::size_t lineStart_ = 0, lineEnd_ = 0;
  std::size_t ends_[kMostEnds];
  std::size_t index_ = 0, count_ = 0;  // ends_[index_, count_) are still to come
  PairBlock pairs_[kMostBlocks];
  bool marked_ = false;
  LineMark mark_{0, 0, 0};
  // The marks found and not yet passed, in order, from markHead_ on. A line holding more than
  // some tens of thousands of them has them dropped instead: every mark before
  // unrecordedEnd_ that is not held is found again where it is asked for.
  std::vector<std::size_t> marks_;
  std::size_t markHead_ = 0;
  std::size_t nextMark_ = std::string_view::npos;  // marks_[markHead_], or npos
  std::size_t unrecordedEnd_ = 0;
};

}  // namespace quorla
