#include "core/heading_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/PerlRegEx.h"
#include "core/byte_search.h"
#include "core/code_page.h"
#include "core/errors.h"
#include "core/heading_rules.h"
#include "core/source_file.h"

namespace quorla {

namespace {

using Options = TPerlRegExOptions;
using O = TPerlRegExOption;

bool isAsciiLineEnd(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The text in UTF-8 that the loose and regex rules search, and the way back from its byte
// offsets to the source's. A UTF-8 source without a byte-order mark is searched where it
// lies. Anything else is decoded once, into a buffer of exactly its decoded size (counted
// first, so a copy too large is refused before it is made); every kStride-th character keeps
// its pair of offsets, and an offset in between is found by decoding forward from there.
class Utf8View {
 public:
  explicit Utf8View(const SourceText& source)
      : source_(source),
        isAsciiCompatible_(source.encoding != TextEncoding::Utf16Le &&
                           source.encoding != TextEncoding::Utf16Be) {
    const std::string& bytes = *source.bytes;
    const std::size_t bom = source.byteOrderMark;
    if (source.encoding == TextEncoding::Utf8) {
      text_ = bom == 0 ? source.bytes : copyOf(std::string_view(bytes).substr(bom));
      identityBase_ = bom;
      return;
    }
    identity_ = false;
    // The decoded size is counted first: a copy that positions of 32 bits cannot cover is
    // refused before any of it is made, and the copy and its marks get exactly the memory
    // they need, with no growing (which holds the old and the new buffer at once).
    const std::string_view body = std::string_view(bytes).substr(bom);
    const Utf8Size size = DecodedUtf8Size(source.encoding, body);
    if (size.bytes > kMaxTextSize) throw ETooLarge(size.bytes, true);
    auto decoded = std::make_shared<std::string>();
    try {
      decoded->reserve(static_cast<std::size_t>(size.bytes));
      AdviseHugePages(decoded->data(), static_cast<std::size_t>(size.bytes));
      decoded->resize(static_cast<std::size_t>(size.bytes));
      const std::size_t marks = static_cast<std::size_t>(size.characters / kStride + 1);
      marksUtf8_.reserve(marks);
      marksSource_.reserve(marks);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    } catch (const std::length_error&) {
      throw EOutOfMemory();
    }
    char* out = decoded->data();
    std::size_t pos = bom;
    while (pos < bytes.size()) {
      marksUtf8_.push_back(static_cast<std::uint32_t>(out - decoded->data()));
      marksSource_.push_back(static_cast<std::uint32_t>(pos));
      for (std::size_t k = 0; k < kStride && pos < bytes.size(); ++k) {
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        if (byte < 0x80 && isAsciiCompatible_) {
          *out++ = static_cast<char>(byte);
          ++pos;
          continue;
        }
        const DecodedChar c = DecodeChar(source.encoding, std::string_view(bytes).substr(pos));
        out = PutUtf8(out, c.codePoint);
        pos += c.length;
      }
    }
    text_ = std::move(decoded);
  }

  const std::shared_ptr<const std::string>& text() const { return text_; }

  // The source offset of the character that starts at decoded offset `at` (or contains it).
  std::size_t toSource(std::size_t at) const {
    if (identity_) return at + identityBase_;
    const std::string& bytes = *source_.bytes;
    auto mark = std::upper_bound(marksUtf8_.begin(), marksUtf8_.end(), at);
    if (mark == marksUtf8_.begin()) return source_.byteOrderMark;
    const std::size_t index = static_cast<std::size_t>(mark - marksUtf8_.begin()) - 1;
    std::size_t u8 = marksUtf8_[index];
    std::size_t pos = marksSource_[index];
    while (pos < bytes.size()) {
      const DecodedChar c = DecodeChar(source_.encoding, std::string_view(bytes).substr(pos));
      const std::size_t next = u8 + Utf8Length(c.codePoint);
      if (next > at) break;
      u8 = next;
      pos += c.length;
    }
    return pos;
  }

 private:
  // Characters between two marks. A mark costs 8 bytes, so 512 keeps the marks of a text of
  // two-byte characters under 1% of its size, while mapping an offset back decodes at most
  // 511 characters (done twice per heading, a small part of the search's own cost).
  static constexpr std::size_t kStride = 512;

  static std::shared_ptr<const std::string> copyOf(std::string_view bytes) {
    try {
      return std::make_shared<const std::string>(bytes);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }

  const SourceText& source_;
  const bool isAsciiCompatible_;  // a byte below 0x80 is always a character of its own
  std::shared_ptr<const std::string> text_;
  bool identity_ = true;
  std::size_t identityBase_ = 0;
  std::vector<std::uint32_t> marksUtf8_;
  std::vector<std::uint32_t> marksSource_;
};

bool isGbkLineEnd(char c) { return isAsciiLineEnd(c) || c == '\x85'; }

// Calls `onLine(start, end)` once for each line of `text` that holds `marker` (at least two
// bytes), in order; `onLine` returns false to stop. The marker's last two bytes are found with
// the SIMD pair search, the rest compared after.
template <typename IsLineEnd, typename OnLine>
void forEachLineHolding(std::string_view text, std::string_view marker, IsLineEnd isLineEnd,
                        OnLine onLine) {
  const std::size_t head = marker.size() - 2;
  std::size_t lineFloor = 0;  // the lines before this are done
  std::size_t from = head;    // where the next pair may be
  for (;;) {
    const std::size_t pair = FindBytePair(text, from, marker[head], marker[head + 1]);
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

// The title of a standard heading from its GBK-form bytes. A GBK source's are decoded as
// the window shows them. Those of any other source are GBK characters or GB18030 four-byte
// forms (the source's own, or re-encoded from its characters); a byte that starts neither
// becomes U+FFFD.
std::string gbkFormToUtf8(TextEncoding encoding, std::string_view bytes) {
  if (encoding == TextEncoding::Gbk) return GbkToUtf8(bytes);
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 4);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    DecodedChar c = DecodeChar(TextEncoding::Gbk, bytes.substr(pos));
    if (c.codePoint == 0xFFFD) c = DecodeChar(TextEncoding::Gb18030, bytes.substr(pos));
    AppendUtf8(out, c.codePoint);
    pos += c.length;
  }
  return out;
}

// True when the last search ended not for want of a match but because the matcher gave up
// (a line too long for its memory bounds, a user pattern past its step limit). That ends the
// walk, as it ends a search of the whole text: no heading after it is reported.
bool searchGaveUp(const TPerlRegEx& matcher) { return matcher.MatchCount() < -1; }

// The standard rule straight on GBK-family bytes: the window's own walk. Every match holds
// the bytes of "章" and a space (D5 C2 20) on its line, and the walk reports at most one
// match per line, the first on it. So only the lines holding those bytes are searched, each
// from its start and as if the text ended at its line end; "(.)*" stops there anyway. This
// finds exactly what one search after another over the whole text finds, without stopping at
// each of the many "第" and "的" (B5 ..) bytes that cannot start a heading.
WalkOutcome walkStandardGbk(const SourceText& source, bool titles,
                            const std::function<void(const HeadingMatch&)>& onHeading,
                            const std::function<void()>& beforeFirstSearch) {
  TPerlRegEx matcher;
  matcher.setText(source.bytes);
  matcher.setRegEx(HeadingPattern);
  if (beforeFirstSearch) beforeFirstSearch();
  WalkOutcome outcome;
  HeadingMatch heading;
  forEachLineHolding(*source.bytes, "\xD5\xC2 ", isGbkLineEnd,
                     [&](std::size_t lineStart, std::size_t lineEnd) {
                       matcher.setSearchRange(static_cast<std::int64_t>(lineStart) + 1, lineEnd);
                       if (!matcher.FindNext()) {
                         if (!searchGaveUp(matcher)) return true;
                         outcome = {true, lineStart};
                         return false;
                       }
                       const std::string text = matcher.MatchString();
                       if (titles) heading.title = gbkFormToUtf8(source.encoding, text);
                       heading.offset = static_cast<std::size_t>(matcher.MatchStart()) - 1;
                       heading.end = heading.offset + text.size();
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
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, utf8.substr(pos, to - pos));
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
                                const std::function<void(const HeadingMatch&)>& onHeading,
                                const std::function<void()>& beforeFirstSearch) {
  const Utf8View view(source);
  const std::string_view text = *view.text();
  TPerlRegEx matcher;
  matcher.setRegEx(HeadingPattern);
  if (beforeFirstSearch) beforeFirstSearch();

  GbkLine line;
  WalkOutcome outcome;
  HeadingMatch heading;
  forEachLineHolding(text, "\xE7\xAB\xA0 ", isAsciiLineEnd,  // 章 + ASCII space in UTF-8
                     [&](std::size_t lineStart, std::size_t lineEnd) {
                       encodeLine(text, lineStart, lineEnd, line);
                       matcher.setText(line.bytes);
                       while (matcher.FindNext()) {
                         const auto start = static_cast<std::size_t>(matcher.MatchStart()) - 1;
                         const std::string bytes = matcher.MatchString();
                         if (titles) heading.title = gbkFormToUtf8(source.encoding, bytes);
                         heading.offset = view.toSource(line.toUtf8(start, lineEnd));
                         heading.end = view.toSource(line.toUtf8(start + bytes.size(), lineEnd));
                         onHeading(heading);
                       }
                       if (!searchGaveUp(matcher)) return true;
                       outcome = {true, view.toSource(lineStart)};
                       return false;
                     });
  return outcome;
}

// The loose rule and the user's pattern, both on UTF-8 text.
// A user's pattern searches under a step limit, so one that backtracks without end gives up
// instead of running for minutes.
WalkOutcome walkDecoded(const SourceText& source, const HeadingRuleSpec& rule,
                        const std::function<void(const HeadingMatch&)>& onHeading,
                        const std::function<void()>& beforeFirstSearch) {
  TPerlRegEx matcher;
  matcher.setOptions({O::preUtf8, O::preMultiLine});
  const bool loose = rule.rule == HeadingRule::Loose;
  matcher.setRegEx(loose ? LooseHeadingPattern : rule.regex);
  if (!loose) matcher.setStepLimit(kUserPatternStepLimit);
  matcher.Compile();  // a user's pattern that does not compile fails before any decoding
  const Utf8View view(source);
  const std::string& text = *view.text();
  matcher.setText(view.text());
  if (beforeFirstSearch) beforeFirstSearch();
  HeadingMatch heading;
  while (matcher.FindNext()) {
    const auto start = static_cast<std::size_t>(matcher.MatchStart()) - 1;
    const std::string match = matcher.MatchString();
    if (rule.titles) heading.title = DecodeToUtf8(TextEncoding::Utf8, match);
    std::size_t pieceStart = start;
    if (loose) {
      // A loose heading's piece takes its whole line, indentation included.
      for (;;) {
        if (pieceStart >= 1 && (text[pieceStart - 1] == ' ' || text[pieceStart - 1] == '\t')) {
          --pieceStart;
        } else if (pieceStart >= 3 && text.compare(pieceStart - 3, 3, "\xE3\x80\x80") == 0) {
          pieceStart -= 3;
        } else {
          break;
        }
      }
    }
    heading.offset = view.toSource(pieceStart);
    heading.end = view.toSource(start + match.size());
    onHeading(heading);
  }
  if (!searchGaveUp(matcher)) return {};
  return {true, view.toSource(static_cast<std::size_t>(matcher.SearchPosition()) - 1)};
}

}  // namespace

std::string_view LevelName(HeadingLevel level) {
  switch (level) {
    case HeadingLevel::Volume:
      return "volume";
    case HeadingLevel::Section:
      return "section";
    case HeadingLevel::Chapter:
      break;
  }
  return "chapter";
}

std::string_view RuleName(HeadingRule rule) {
  switch (rule) {
    case HeadingRule::Standard:
      return "standard";
    case HeadingRule::Loose:
      return "loose";
    case HeadingRule::Regex:
      return "regex";
  }
  return "standard";
}

WalkOutcome WalkHeadings(const SourceText& source, const HeadingRuleSpec& rule,
                         const std::function<void(const HeadingMatch&)>& onHeading,
                         const std::function<void()>& beforeFirstSearch) {
  if (rule.rule != HeadingRule::Standard)
    return walkDecoded(source, rule, onHeading, beforeFirstSearch);
  if (IsGbkFamily(source.encoding)) {
    return walkStandardGbk(source, rule.titles, onHeading, beforeFirstSearch);
  }
  return walkStandardDecoded(source, rule.titles, onHeading, beforeFirstSearch);
}

}  // namespace quorla
