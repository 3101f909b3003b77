// Finding bytes fast: a pair of adjacent bytes (the first step of the heading walk, which
// searches with the matcher only the lines that hold the bytes every heading must hold), and
// the ends of lines (for the heading detector, which looks at the start of every line).
// Each search has a plain loop, an SSE2 form and an AVX2 form; the best one the processor
// has is used, and tests force each in turn (SetSearchLevel) so that every form is checked
// on a machine that has them all.
//
// Never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The offsets of the CR and LF bytes of `text` from `from` on, written to `ends` in order:
// at most `capacity` of them (which must be 64 or more). Returns how many were written and
// sets `scanned` to where the search stopped (text.size() once it has seen every byte).
std::size_t FindLineEnds(std::string_view text, std::size_t from, std::size_t* ends,
                         std::size_t capacity, std::size_t& scanned);

// The lines of a text in order. A line ends at LF, CR LF or CR, or at the text's end; a
// line end at the very end of the text opens no further line. Line ends are found a few
// hundred at a time, so walking a novel's million lines costs little more than reading it.
class LineScanner {
 public:
  LineScanner(std::string_view text, std::size_t from) : text_(text), pos_(from), scanned_(from) {}

  // The next line: its first byte and its line end (text.size() for a last line without
  // one); false when no line is left.
  bool next(std::size_t& start, std::size_t& end) {
    if (pos_ >= text_.size()) return false;
    start = pos_;
    end = nextLineEnd();
    pos_ = end + 1;
    if (end + 1 < text_.size() && text_[end] == '\r' && text_[end + 1] == '\n') {
      nextLineEnd();  // the LF of CR LF: the same line end
      ++pos_;
    }
    return true;
  }

 private:
  std::size_t nextLineEnd() {
    while (index_ == count_) {
      if (scanned_ >= text_.size()) return text_.size();
      count_ = FindLineEnds(text_, scanned_, ends_, std::size(ends_), scanned_);
      index_ = 0;
    }
    return ends_[index_++];
  }

  std::string_view text_;
  std::size_t pos_;      // the next line's first byte
  std::size_t scanned_;  // the first byte not yet searched for line ends
  std::size_t ends_[256];
  std::size_t index_ = 0, count_ = 0;  // ends_[index_, count_) are still to come
};

}  // namespace quorla
