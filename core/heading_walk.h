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

// Walks `source` with `rule`, passing each heading to `onHeading` in file order. The walk is
// done with a heading once it is passed on: `onHeading` may move from it.
// `beforeFirstSearch` (if set) runs once, after the matcher is ready and before any search.
WalkOutcome WalkHeadings(const SourceText& source, const HeadingRuleSpec& rule,
                         const std::function<void(HeadingMatch&)>& onHeading,
                         const std::function<void()>& beforeFirstSearch = {});

}  // namespace quorla
