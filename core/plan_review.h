// A look at a finished plan for signs that its rule missed chapter headings: a numbered run
// that skips numbers, a piece many times longer than the others, or a long novel that came
// out as one or a few pieces. The command line turns the sign into one note, so a user who
// would get a worse book than the text holds is told so, and where to look.
//
// Pure: it reads the plan only. Never fails (std::bad_alloc aside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/piece_plan.h"

namespace quorla {

struct MissedChapters {
  enum class Sign {
    FewPieces,  // a long text in fewer pieces than a novel of its size has chapters
    Gap,        // a run of numbered chapters skips numbers
    LongPiece,  // one piece many times the median length
  };
  Sign sign = Sign::Gap;
  std::int32_t piece = 0;   // Gap: the piece after the gap; LongPiece: the long piece
  std::int64_t before = 0;  // Gap: the numbers either side of it
  std::int64_t after = 0;
  std::size_t times = 0;      // LongPiece: its length in whole medians
  std::size_t chapters = 0;   // FewPieces: the pieces that are chapters
  std::size_t textBytes = 0;  // FewPieces: the text's size
};

// Pieces of a plan with fewer chapters than this have no meaningful median; a long text in so
// few pieces is a sign of its own.
inline constexpr std::size_t kFewestChaptersForMedian = 5;
// A piece this many medians long, and at least kLongPieceBytes, holds chapters of its own.
inline constexpr std::size_t kLongPieceMedians = 8;
inline constexpr std::size_t kLongPieceBytes = 32 * 1024;
// A text this long in fewer than kFewestChaptersForMedian chapters is a novel whose headings
// were not found.
inline constexpr std::size_t kLongTextBytes = 128 * 1024;
// A number that rises by more than one and at most this much skips chapters; a larger jump is
// another numbering (a new part counted on, a year), not a few chapters lost.
inline constexpr std::int64_t kLargestGap = 10;

// The number a chapter piece carries: its heading's, or the 第…章 (回, 节) number its title
// opens with.
std::optional<std::int64_t> ChapterNumber(const PlannedPiece& piece);

// The strongest sign in `plan` (of a text of `textBytes`) that chapters were missed: few
// pieces before a gap, a gap before a long piece; the first of each kind. nullopt when the
// plan looks whole. A plan with no heading at all is not looked at (its own note says why).
std::optional<MissedChapters> ReviewPlan(const std::vector<PlannedPiece>& plan,
                                         std::size_t textBytes);

}  // namespace quorla
