#include "core/heading_walk.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "core/PerlRegEx.h"
#include "core/byte_search.h"
#include "core/decoded_text.h"
#include "core/heading_detector.h"
#include "core/heading_rules.h"
#include "core/processors.h"

namespace quorla {

namespace {

using Options = TPerlRegExOptions;
using O = TPerlRegExOption;

bool isAsciiLineEnd(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isGbkLineEnd(char c) { return isAsciiLineEnd(c) || c == '\x85'; }

// Calls `onLine(start, end)` once for each line of `text` that holds `marker` (at least two
// bytes), in order; `onLine` returns false to stop. The marker's last two bytes are found
// first (at the places `markers` found while the text was read, where they cover this text,
// else by FindBytePair, the SIMD pair search); the rest is compared after.
template <typename IsLineEnd, typename OnLine>
void forEachLineHolding(std::string_view text, std::string_view marker, IsLineEnd isLineEnd,
                        const HeadingMarkers* markers, OnLine onLine) {
  const std::size_t head = marker.size() - 2;
  if (markers && !markers->cover(text, marker)) markers = nullptr;
  std::size_t nextKept = 0;
  const auto findPair = [&](std::size_t from) {
    if (markers) return markers->find(text, from, nextKept);
    return FindBytePair(text, from, marker[head], marker[head + 1]);
  };
  std::size_t lineFloor = 0;  // the lines before this are done
  std::size_t from = head;    // where the next pair may be
  for (;;) {
    const std::size_t pair = findPair(from);
    if (pair == std::string_view::npos) return;
    from = pair + 1;
    if (text.compare(pair - head, head, marker.substr(0, head)) != 0) continue;
    std::size_t lineStart = pair - head;
    while (lineStart > lineFloor && !isLineEnd(text[lineStart - 1])) --lineStart;
    std::size_t lineEnd = pair + 2;
    while (lineEnd < text.size() && !isLineEnd(text[lineEnd])) ++lineEnd;
    if (!onLine(lineStart, lineEnd)) return;
    lineFloor = lineEnd;
    from = lineEnd + 1 + head;
  }
}

// The standard rule's pattern is compiled for PCRE2's JIT only for a text of this size or
// more. Compiling it and reserving the JIT's stack cost a fresh process a dozen new pages and
// most of a millisecond; the interpreter searches the few heading lines of a smaller text in
// less, and finds exactly the same matches.
constexpr std::size_t kJitFrom = 64 * 1024;

// The standard rule straight on GBK-family bytes: the window's own walk. Every match holds
// the bytes of "章" and a space (D5 C2 20) on its line, and the walk reports at most one
// match per line, the first on it. So only the lines holding those bytes are searched, each
// from its start and as if the text ended at its line end; "(.)*" stops there anyway. This
// finds exactly what one search after another over the whole text finds, without stopping at
// each of the many "第" and "的" (B5 ..) bytes that cannot start a heading.
WalkOutcome walkStandardGbk(const SourceText& source, bool titles,
                            const std::function<void(HeadingMatch&)>& onHeading,
                            const std::function<void()>& beforeFirstSearch,
                            const HeadingMarkers* markers) {
  TPerlRegEx matcher;
  matcher.setJitEnabled(source.bytes->size() >= kJitFrom);
  matcher.setText(source.bytes);
  matcher.setRegEx(HeadingPattern);
  if (beforeFirstSearch) beforeFirstSearch();
  WalkOutcome outcome;
  HeadingMatch heading;
  const std::string_view text = *source.bytes;
  forEachLineHolding(text, kHeadingPatternLiteral, isGbkLineEnd, markers,
                     [&](std::size_t lineStart, std::size_t lineEnd) {
                       matcher.setSearchRange(static_cast<std::int64_t>(lineStart) + 1, lineEnd);
                       if (!matcher.FindNext()) {
                         if (!matcher.GaveUp()) return true;
                         outcome = {true, lineStart};
                         return false;
                       }
                       const std::string match = matcher.MatchString();
                       if (titles) heading.title = GbkFormToUtf8(source.encoding, match);
                       heading.offset = static_cast<std::size_t>(matcher.MatchStart()) - 1;
                       heading.end = heading.offset + match.size();
                       onHeading(heading);
                       return true;
                     });
  return outcome;
}

// One line of decoded text re-encoded to the GBK bytes the heading pattern reads, with the
// start of every character in both forms so a match can be mapped back.
struct GbkLine {
  std::string bytes;
  std::vector<std::uint32_t> gbkStart;   // per character, offset in `bytes`
  std::vector<std::uint32_t> utf8Start;  // per character, offset in the decoded text
  // The decoded offset of the character that holds GBK byte `at` (its end for `at` past the
  // last character).
  std::size_t toUtf8(std::size_t at, std::size_t lineEnd) const {
    if (at >= bytes.size()) return lineEnd;
    auto it = std::upper_bound(gbkStart.begin(), gbkStart.end(), at);
    return utf8Start[static_cast<std::size_t>(it - gbkStart.begin()) - 1];
  }
};

void encodeLine(std::string_view utf8, std::size_t from, std::size_t to, GbkLine& line) {
  line.bytes.clear();
  line.gbkStart.clear();
  line.utf8Start.clear();
  std::size_t pos = from;
  while (pos < to) {
    const DecodedChar c =
        ReadUtf8Char(reinterpret_cast<const unsigned char*>(utf8.data()) + pos, to - pos);
    line.gbkStart.push_back(static_cast<std::uint32_t>(line.bytes.size()));
    line.utf8Start.push_back(static_cast<std::uint32_t>(pos));
    AppendGbkBytes(line.bytes, c.codePoint);
    pos += c.length;
  }
}

// The standard rule on any other encoding. A heading's GBK bytes hold "章" (D5 C2) followed
// by a space, and in text encoded from characters those two bytes can only be the character
// 章 itself (a GBK trail byte is never 0x20, so C2 here is 章's own trail byte). So only the
// lines of the decoded text that hold "章 " are re-encoded and searched; line boundaries are
// the ASCII line ends, which are line ends in GBK too.
WalkOutcome walkStandardDecoded(const SourceText& source, bool titles,
                                const std::function<void(HeadingMatch&)>& onHeading,
                                const std::function<void()>& beforeFirstSearch,
                                const HeadingMarkers* markers) {
  const DecodedText view(source);
  const std::string_view text = *view.text();
  TPerlRegEx matcher;
  matcher.setJitEnabled(source.bytes->size() >= kJitFrom);
  matcher.setRegEx(HeadingPattern);
  if (beforeFirstSearch) beforeFirstSearch();

  GbkLine line;
  WalkOutcome outcome;
  HeadingMatch heading;
  forEachLineHolding(text, kHeadingPatternLiteralUtf8, isAsciiLineEnd, markers,
                     [&](std::size_t lineStart, std::size_t lineEnd) {
                       encodeLine(text, lineStart, lineEnd, line);
                       matcher.setText(line.bytes);
                       while (matcher.FindNext()) {
                         const auto start = static_cast<std::size_t>(matcher.MatchStart()) - 1;
                         const std::string bytes = matcher.MatchString();
                         if (titles) heading.title = GbkFormToUtf8(source.encoding, bytes);
                         heading.offset = view.toSource(line.toUtf8(start, lineEnd));
                         heading.end = view.toSource(line.toUtf8(start + bytes.size(), lineEnd));
                         onHeading(heading);
                       }
                       if (!matcher.GaveUp()) return true;
                       outcome = {true, view.toSource(lineStart)};
                       return false;
                     });
  return outcome;
}

// The loose rule's text of this size or more is searched in two halves at once where the
// process may use a second processor: a thread's start and a second compiled pattern cost
// about as much as searching a few hundred KiB.
constexpr std::size_t kTwoHalvesFrom = std::size_t{4} << 20;

// The loose rule and the user's pattern, both on UTF-8 text.
// A user's pattern searches under a step limit, so one that backtracks without end gives up
// instead of running for minutes.
//
// A loose heading lies within its line (its pattern holds no line end and looks at nothing
// past its line's end), so a long text is searched in two halves at once, cut at a line
// start: "^" holds at the cut, the first half ends with the line end before it, and the
// second half's headings are kept and passed on after the first's, in file order. A user's
// pattern may reach across lines and is searched in one piece.
WalkOutcome walkDecoded(const SourceText& source, const HeadingRuleSpec& rule,
                        const std::function<void(HeadingMatch&)>& onHeading,
                        const std::function<void()>& beforeFirstSearch) {
  const bool loose = rule.rule == HeadingRule::Loose;
  auto prepare = [&](TPerlRegEx& matcher) {
    matcher.setOptions({O::preUtf8, O::preMultiLine});
    matcher.setRegEx(loose ? LooseHeadingPattern : rule.regex);
    if (!loose) matcher.setStepLimit(kUserPatternStepLimit);
    matcher.Compile();  // a user's pattern that does not compile fails before any decoding
  };
  TPerlRegEx matcher;
  prepare(matcher);
  const DecodedText view(source);
  const std::string& text = *view.text();
  matcher.setText(view.text());
  if (beforeFirstSearch) beforeFirstSearch();
  // The match the matcher has just found, as a heading.
  auto heading = [&](const TPerlRegEx& found, HeadingMatch& h) {
    const auto start = static_cast<std::size_t>(found.MatchStart()) - 1;
    const std::string match = found.MatchString();
    if (rule.titles) h.title = DecodeToUtf8(TextEncoding::Utf8, match);
    // A loose heading's piece takes its whole line, indentation included.
    const std::size_t pieceStart = loose ? TrimIndentation(text, 0, start) : start;
    h.offset = view.toSource(pieceStart);
    h.end = view.toSource(start + match.size());
  };

  std::vector<HeadingMatch> secondHalf;
  std::exception_ptr secondFailure;
  std::jthread second;  // joined before anything it uses goes, whatever happens here
  if (loose && text.size() >= kTwoHalvesFrom && MayUseSecondProcessor()) {
    const std::size_t cut = LineStartIn(text, text.size() / 2, text.size());
    if (cut < text.size()) {
      matcher.setSearchRange(1, cut);
      second = std::jthread([&, cut] {
        try {
          TPerlRegEx other;
          prepare(other);
          other.setText(view.text());
          other.setSearchRange(static_cast<std::int64_t>(cut) + 1, text.size());
          HeadingMatch h;
          while (other.FindNext()) {
            heading(other, h);
            secondHalf.push_back(std::move(h));
          }
        } catch (...) {
          secondFailure = std::current_exception();
        }
      });
    }
  }
  HeadingMatch h;
  while (matcher.FindNext()) {
    heading(matcher, h);
    onHeading(h);
  }
  if (second.joinable()) {
    second.join();
    if (secondFailure) std::rethrow_exception(secondFailure);
    for (HeadingMatch& later : secondHalf) onHeading(later);
  }
  if (!matcher.GaveUp()) return {};
  return {true, view.toSource(static_cast<std::size_t>(matcher.SearchPosition()) - 1)};
}

// Whether the start of a text shows which of the standard rule's markers it can hold: its
// first 64 KiB up to their last line end (so that no character is cut) read as UTF-8 beyond
// ASCII; a NUL byte: none (UTF-16); otherwise the GBK-family one.
std::string_view markerFor(std::string_view start) {
  const std::string_view sample = start.substr(0, std::size_t{64} << 10);
  if (sample.find('\0') != std::string_view::npos) return {};
  const std::size_t lastEnd = sample.rfind('\n');
  if (lastEnd != std::string_view::npos && IsUtf8Text(sample.substr(0, lastEnd + 1)))
    return kHeadingPatternLiteralUtf8;
  return kHeadingPatternLiteral;
}

}  // namespace

void HeadingMarkers::search(std::string_view readSoFar) {
  const bool first = seen_ == nullptr;
  seen_ = readSoFar.data();
  seenSize_ = readSoFar.size();
  if (first) {
    marker_ = markerFor(readSoFar);
    full_ = marker_.empty();
  }
  if (full_) return;
  const std::size_t head = marker_.size() - 2;
  if (readSoFar.size() <= head + 1) return;
  std::size_t from = std::max(complete_, head);
  for (;;) {
    const std::size_t pair = FindBytePair(readSoFar, from, marker_[head], marker_[head + 1]);
    if (pair == std::string_view::npos) break;
    if (readSoFar.compare(pair - head, head, marker_.substr(0, head)) == 0) {
      if (pairs_.size() == kMostKept) {
        full_ = true;
        complete_ = pair;
        return;
      }
      pairs_.push_back(static_cast<std::uint32_t>(pair));
    }
    from = pair + 1;
  }
  // A pair that starts at the last byte read is seen once the next block is there.
  complete_ = readSoFar.size() - 1;
}

std::size_t HeadingMarkers::find(std::string_view text, std::size_t from, std::size_t& next) const {
  while (next < pairs_.size() && pairs_[next] < from) ++next;
  if (next < pairs_.size()) {
    // The walk reads each marker's line, far from the last one in a dense novel read long
    // before: the line of a marker a few on is asked for now, so that it is in the cache by
    // the time the walk gets there rather than each line waiting for memory.
    constexpr std::size_t kAhead = 16;
    if (next + kAhead < pairs_.size()) __builtin_prefetch(text.data() + pairs_[next + kAhead]);
    return pairs_[next];
  }
  const std::size_t head = marker_.size() - 2;
  return FindBytePair(text, std::max(from, complete_), marker_[head], marker_[head + 1]);
}

std::string_view RuleName(HeadingRule rule) {
  switch (rule) {
    case HeadingRule::Standard:
      return "standard";
    case HeadingRule::Loose:
      return "loose";
    case HeadingRule::Regex:
      return "regex";
    case HeadingRule::Auto:
      return "auto";
  }
  return "standard";
}

WalkOutcome WalkHeadings(const SourceText& source, const HeadingRuleSpec& rule,
                         const std::function<void(HeadingMatch&)>& onHeading,
                         const std::function<void()>& beforeFirstSearch,
                         const HeadingMarkers* markers) {
  if (rule.rule == HeadingRule::Auto) {
    if (beforeFirstSearch) beforeFirstSearch();
    for (HeadingMatch& heading : DetectSourceHeadings(source).headings) onHeading(heading);
    return {};
  }
  if (rule.rule != HeadingRule::Standard)
    return walkDecoded(source, rule, onHeading, beforeFirstSearch);
  if (IsGbkFamily(source.encoding)) {
    return walkStandardGbk(source, rule.titles, onHeading, beforeFirstSearch, markers);
  }
  return walkStandardDecoded(source, rule.titles, onHeading, beforeFirstSearch, markers);
}

}  // namespace quorla