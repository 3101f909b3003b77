// Finding bytes fast: a pair of adjacent bytes (the first step of the heading walk, which
// searches with the matcher only the lines that hold the bytes every heading must hold), and
// the ends of lines (for the heading detector, which looks at the start of every line).
//
// Never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorla {

// The first offset i >= `from` with text[i] == first and text[i + 1] == second, or
// std::string_view::npos. Sixteen or thirty-two bytes at a time (SSE2, or AVX2 where the
// processor has it).
std::size_t FindBytePair(std::string_view text, std::size_t from, char first, char second);

// The first CR or LF of `text` at or after `from`, or text.size().
std::size_t FindLineEnd(std::string_view text, std::size_t from);

// The CR and LF bytes among text[at, at + 64) (fewer where the text ends sooner) as a mask:
// bit i set for text[at + i].
std::uint64_t LineEndMask(std::string_view text, std::size_t at);

// The lines of a text in order. A line ends at LF, CR LF or CR, or at the text's end; a
// line end at the very end of the text opens no further line. Finds the line ends sixty-four
// bytes at a time, so walking a novel's million lines costs little more than reading it.
class LineScanner {
 public:
  LineScanner(std::string_view text, std::size_t from) : text_(text), pos_(from), block_(from) {}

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
    while (mask_ == 0) {
      if (block_ >= text_.size()) return text_.size();
      mask_ = LineEndMask(text_, block_);
      base_ = block_;
      block_ += 64;
    }
    const std::size_t at = base_ + static_cast<std::size_t>(__builtin_ctzll(mask_));
    mask_ &= mask_ - 1;
    return at;
  }

  std::string_view text_;
  std::size_t pos_;       // the next line's first byte
  std::size_t block_;     // the first byte not yet in a mask
  std::size_t base_ = 0;  // the offset of the mask's bit 0
  std::uint64_t mask_ = 0;
};

}  // namespace quorla
