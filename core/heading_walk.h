// The heading walk: one forward pass over a source text that yields its chapter headings.
//
// Four rules find headings:
//   standard  the window's rule: HeadingPattern ("第", 1 to 50 GBK bytes, "章", ASCII
//             spaces, the rest of the line) on the text's GBK bytes, wherever on a line
//   loose     heading lines as real novels write them (LooseHeadingPattern) on decoded text
//   regex     the user's own PCRE2 pattern, in UTF-8, on decoded text
//   auto      the heading detector (heading_detector.h): every line's form and the book's
//             structure, on decoded text
// Every rule runs on the same characters whatever the source's encoding, and every heading
// comes out as a 0-based byte range of the source, so pieces are exact slices of the file.
//
// How each encoding is walked:
//   - GBK / GB18030 with the standard rule: the matcher searches the source bytes directly,
//     exactly as the window does (mid-character "第" and the 0x85 line end included).
//   - Any other encoding with the standard rule: only lines holding "章" + ASCII space can
//     hold a heading, so those lines alone are re-encoded to GBK bytes (GB18030 four-byte
//     forms for characters GBK lacks) and searched with the same matcher and pattern; the
//     50-byte bound therefore counts GBK bytes in every encoding. A match that the GBK bytes
//     place inside a character starts at that character in the source.
//   - loose and regex: on UTF-8, searched in place; any other encoding is decoded to UTF-8
//     once, with a sparse map from decoded to source offsets (decoded_text.h).
//   - auto: the detector's own walk of the source (DetectSourceHeadings), which decodes only
//     the lines that may be headings.
//
// The standard rule first looks for the bytes every heading holds. On GBK-family bytes and on
// UTF-8 that search may be done while the source is read (HeadingMarkers, fed block by block
// as each block arrives), so that the walk reads only the lines it found instead of the whole
// text again; the headings are the same either way.
//
// Each heading's title is decided here, once, in UTF-8: the standard rule's GBK bytes decoded
// as the window shows them (GB18030 four-byte forms understood for the other encodings), the
// other rules' matches as they stand in the decoded text.
//
// Failures: EPerlRegExError when a user pattern does not compile; EOutOfMemory when a
// decoded copy cannot be held. A search the matcher cannot complete (a heading line too long
// for its memory bounds, a user pattern that backtracks past its step limit) is no failure:
// it ends the walk, and the outcome says where, so a caller may report it or, as the window
// does, simply take the headings found before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/heading.h"

namespace quorla {

enum class HeadingRule { Standard, Loose, Regex, Auto };

struct HeadingRuleSpec {
  HeadingRule rule = HeadingRule::Standard;
  std::string regex;  // the pattern of HeadingRule::Regex, UTF-8
  // False: headings come without titles, for a caller that reads each heading's bytes from
  // the source itself (the window's list, which converts them at its own edge). The walk
  // then converts nothing.
  bool titles = true;
};

// "standard", "loose", "regex", "auto".
std::string_view RuleName(HeadingRule rule);

// How a walk ended: at the end of the text, or where the matcher gave up. Headings after
// that point may be missing; the ones found before it are sound.
struct WalkOutcome {
  bool gaveUp = false;
  std::size_t gaveUpAt = 0;  // source byte from which the search that gave up ran
};

// The most backtracking steps a user's pattern may take in one search before the matcher
// gives up: about a second of work, far beyond what any sensible heading pattern needs.
inline constexpr std::uint32_t kUserPatternStepLimit = 10'000'000;

// Where the standard rule's walk looks: every place the bytes that each of its headings holds
// ("章" and a space: kHeadingPatternLiteral in GBK-family bytes, kHeadingPatternLiteralUtf8 in
// UTF-8) stand, gathered while the text is read. Fed each block as it arrives (search, from a
// ReadObserver), it searches the block while it is still in the processor's cache; the walk
// then goes straight to those lines instead of searching the whole text again.
//
// Which of the two forms is gathered is settled on the first block, from its first 64 KiB: the
// UTF-8 one where they read as UTF-8 beyond ASCII, none where they hold a NUL byte (UTF-16 text
// does wherever it has an ASCII character), the GBK one otherwise. A text with more than a
// million markers keeps the first million (4 MiB). None of this can change what a walk finds:
// a walk takes the markers only where they are of its own form and cover its text, and
// searches for itself from where they stop.
class HeadingMarkers {
 public:
  // Searches the bytes added since the last call. `readSoFar` is the text from its first byte,
  // in one buffer that only grows at its end between calls.
  void search(std::string_view readSoFar);

  // True when the last search was over all of `text` (the same buffer, as long) for `marker`
  // (kHeadingPatternLiteral or kHeadingPatternLiteralUtf8). Only then does the walk take the
  // positions; anything else is walked as if there were none.
  bool cover(std::string_view text, std::string_view marker) const {
    return text.data() == seen_ && text.size() == seenSize_ && marker == marker_;
  }

  // The first offset i >= `from` where the marker's last two bytes stand, as FindBytePair
  // finds them (where positions were kept, only those whose whole marker stands there).
  // `next` is the caller's place in the kept positions: 0 at first, and `from` never goes
  // back between calls that share it.
  std::size_t find(std::string_view text, std::size_t from, std::size_t& next) const;

 private:
  static constexpr std::size_t kMostKept = std::size_t{1} << 20;
  std::string_view marker_;           // empty until the first block has settled it
  std::vector<std::uint32_t> pairs_;  // offsets of the marker's last two bytes, in order
  std::size_t complete_ = 0;          // every marker whose pair starts before this is kept
  bool full_ = false;                 // stopped keeping: complete_ is where that happened
  const char* seen_ = nullptr;
  std::size_t seenSize_ = 0;
};

// Walks `source` with `rule`, passing each heading to `onHeading` in file order. The walk is
// done with a heading once it is passed on: `onHeading` may move from it.
// `beforeFirstSearch` (if set) runs once, after the matcher is ready and before any search.
// `markers` (if set, and if they cover the text walked) are the places the standard rule looks
// on GBK-family bytes or UTF-8; the other walks do not use them.
WalkOutcome WalkHeadings(const SourceText& source, const HeadingRuleSpec& rule,
                         const std::function<void(HeadingMatch&)>& onHeading,
                         const std::function<void()>& beforeFirstSearch = {},
                         const HeadingMarkers* markers = nullptr);

}  // namespace quorla
