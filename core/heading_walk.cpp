#include "core/heading_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/PerlRegEx.h"
#include "core/big_buffer.h"
#include "core/byte_search.h"
#include "core/code_page.h"
#include "core/errors.h"
#include "core/heading_detector.h"
#include "core/heading_rules.h"
#include "core/source_file.h"

namespace quorla {

namespace {

using Options = TPerlRegExOptions;
using O = TPerlRegExOption;

bool isAsciiLineEnd(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// UTF-8 forms of the two-byte characters of a legacy encoding, for decoding whole runs of
// text: [(lead - 0x80) * 256 + trail] holds the character's UTF-8 bytes in its low three
// bytes (first byte lowest) and their count in the top byte; 0 where the pair is not one
// two-byte character (a four-byte GB18030 prefix, an invalid pair), which is left to
// DecodeChar. Built once per encoding from DecodeChar itself, so both always agree.
const std::uint32_t* utf8PairTable(TextEncoding encoding) {
  auto build = [](TextEncoding e) {
    std::vector<std::uint32_t> table(128 * 256, 0);
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      for (unsigned trail = 0; trail <= 0xFF; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const DecodedChar c = DecodeChar(e, std::string_view(pair, 2));
        if (c.length != 2 || c.codePoint == 0xFFFD || Utf8Length(c.codePoint) > 3) continue;
        char bytes[4] = {};
        const auto length = static_cast<std::uint32_t>(PutUtf8(bytes, c.codePoint) - bytes);
        std::uint32_t packed = 0;
        for (std::uint32_t i = 0; i < length; ++i)
          packed |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
        table[(lead - 0x80) * 256 + trail] = packed | length << 24;
      }
    }
    return table;
  };
  switch (encoding) {
    case TextEncoding::Gbk: {
      static const std::vector<std::uint32_t> gbk = build(TextEncoding::Gbk);
      return gbk.data();
    }
    case TextEncoding::Gb18030: {
      static const std::vector<std::uint32_t> gb18030 = build(TextEncoding::Gb18030);
      return gb18030.data();
    }
    case TextEncoding::Big5: {
      static const std::vector<std::uint32_t> big5 = build(TextEncoding::Big5);
      return big5.data();
    }
    default:
      return nullptr;
  }
}

// The text in UTF-8 that the rules on decoded text search, and the way back from its byte
// offsets to the source's. A UTF-8 source is searched where it lies (a whole file with a
// byte-order mark is copied without it, so the matcher sees a string of its own). Anything
// else is decoded once, the whole text into a buffer of exactly its decoded size (counted
// first, so a copy too large is refused before it is made): ASCII runs eight bytes at a time,
// two-byte characters of the legacy
// encodings by one table read each, the rest by DecodeChar. About every kMarkBytes of
// decoded text, at a character boundary, a pair of offsets is kept; an offset in between is
// found by decoding forward from the pair before it.
//
// The view covers the whole text after the byte-order mark, or a range [from, to) of the
// source that starts and ends at character boundaries.
class Utf8View {
 public:
  explicit Utf8View(const SourceText& source)
      : Utf8View(source, source.byteOrderMark, source.bytes->size(), true) {}

  // The range [from, to) only, never copied for a UTF-8 source; other encodings are decoded
  // into `buffer`, which a caller keeps for the next range (its size is never cut back, so
  // it is neither allocated nor cleared again).
  Utf8View(const SourceText& source, std::size_t from, std::size_t to, std::string& buffer)
      : source_(source), from_(from), to_(to) {
    if (source.encoding == TextEncoding::Utf8) {
      view_ = std::string_view(*source.bytes).substr(from, to - from);
      return;
    }
    identity_ = false;
    try {
      // Chinese text grows by half from two-byte encodings to UTF-8; the buffer grows further
      // only for text that needs it.
      const std::size_t length = to - from;
      if (length < kMarkBytes && utf8PairTable(source.encoding) != nullptr) {
        // A line of a legacy encoding: no marks, and room for the most any byte can become (three
        // bytes of U+FFFD), so the loop checks nothing but the next character.
        if (buffer.size() < 3 * length + kSlack) buffer.resize(3 * length + kSlack);
        view_ = std::string_view(buffer.data(), decodeShort(buffer.data()));
        return;
      }
      const std::size_t expected = length + length / 2 + kSlack * 4;
      if (buffer.size() < expected) buffer.resize(expected);
      view_ = std::string_view(buffer.data(), decode(buffer));
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }

  // The decoded text, shared, for a matcher. Only for a view of the whole text.
  const std::shared_ptr<const std::string>& text() const { return text_; }
  std::string_view view() const { return view_; }

  // The source offset of the character that starts at decoded offset `at` (or contains it).
  std::size_t toSource(std::size_t at) const {
    if (identity_) return at + from_;
    if (at == 0) return from_;
    if (at >= view_.size()) return to_;
    const std::string& bytes = *source_.bytes;
    // The last mark at or before `at`; before the first mark, the start of the range.
    auto mark = std::upper_bound(marksUtf8_.begin(), marksUtf8_.end(), at);
    std::size_t u8 = 0;
    std::size_t pos = from_;
    if (mark != marksUtf8_.begin()) {
      const std::size_t index = static_cast<std::size_t>(mark - marksUtf8_.begin()) - 1;
      u8 = marksUtf8_[index];
      pos = marksSource_[index] + from_;
    }
    while (pos < to_) {
      const DecodedChar c =
          DecodeChar(source_.encoding, std::string_view(bytes).substr(pos, to_ - pos));
      const std::size_t next = u8 + Utf8Length(c.codePoint);
      if (next > at) break;
      u8 = next;
      pos += c.length;
    }
    return pos;
  }

 private:
  // Decoded bytes between two marks: about 512 Chinese characters. A mark costs 8 bytes, so
  // the marks of a whole decoded text stay under 1% of its size, while mapping an offset back
  // decodes at most some 511 characters (done twice per heading, a small part of the
  // search's own cost). A line the detector decodes on its own needs none.
  static constexpr std::size_t kMarkBytes = 1536;
  static constexpr std::size_t kSlack = 16;  // room for an ASCII block or one character

  Utf8View(const SourceText& source, std::size_t from, std::size_t to, bool)
      : source_(source), from_(from), to_(to) {
    const std::string& bytes = *source.bytes;
    if (source.encoding == TextEncoding::Utf8) {
      text_ = from == 0 ? source.bytes : copyOf(std::string_view(bytes).substr(from));
      view_ = *text_;
      return;
    }
    identity_ = false;
    // The decoded size is counted first: a copy that positions of 32 bits cannot cover is
    // refused before any of it is made, and the copy and its marks get exactly the memory
    // they need (and the few bytes of slack the block writes want), with no growing (which
    // holds the old and the new buffer at once).
    const Utf8Size size = DecodedUtf8Size(source.encoding, std::string_view(bytes).substr(from));
    if (size.bytes > kMaxTextSize) throw ETooLarge(size.bytes, true);
    auto decoded = std::make_shared<std::string>();
    try {
      const auto exact = static_cast<std::size_t>(size.bytes);
      decoded->reserve(exact + kSlack * 4);
      PrepareBuffer(decoded->data(), exact);
      decoded->resize(exact + kSlack * 4);
      const std::size_t marks = exact / kMarkBytes + 1;
      marksUtf8_.reserve(marks);
      marksSource_.reserve(marks);
      decoded->resize(decode(*decoded));
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    } catch (const std::length_error&) {
      throw EOutOfMemory();
    }
    text_ = std::move(decoded);
    view_ = *text_;
  }

  // Decodes the range into `decoded`, which holds room for it (it grows should it not);
  // returns the bytes written.
  std::size_t decode(std::string& decoded) {
    const std::string& bytes = *source_.bytes;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const TextEncoding encoding = source_.encoding;
    const bool asciiCompatible =
        encoding != TextEncoding::Utf16Le && encoding != TextEncoding::Utf16Be;
    const std::uint32_t* pairs = utf8PairTable(encoding);
    char* out = decoded.data();
    char* limit = decoded.data() + decoded.size() - kSlack;
    std::size_t nextMark = kMarkBytes;  // decoded offset of the next mark; none at the start
    std::size_t pos = from_;
    while (pos < to_) {
      if (out >= limit) {
        const std::size_t used = static_cast<std::size_t>(out - decoded.data());
        decoded.resize(decoded.size() + decoded.size() / 4 + kSlack * 4);
        out = decoded.data() + used;
        limit = decoded.data() + decoded.size() - kSlack;
      }
      if (const auto at = static_cast<std::size_t>(out - decoded.data()); at >= nextMark) {
        marksUtf8_.push_back(static_cast<std::uint32_t>(at));
        marksSource_.push_back(static_cast<std::uint32_t>(pos - from_));
        nextMark = at + kMarkBytes;
      }
      if (asciiCompatible) {
        std::uint64_t block;
        if (pos + 8 <= to_) {
          std::memcpy(&block, in + pos, 8);
          if ((block & 0x8080808080808080ULL) == 0) {
            std::memcpy(out, &block, 8);
            out += 8;
            pos += 8;
            continue;
          }
        }
        if (in[pos] < 0x80) {
          *out++ = static_cast<char>(in[pos++]);
          continue;
        }
        if (pairs != nullptr && putPair(pairs, in, pos, out)) continue;
      }
      const DecodedChar c = DecodeChar(encoding, std::string_view(bytes).substr(pos, to_ - pos));
      out = PutUtf8(out, c.codePoint);
      pos += c.length;
    }
    return static_cast<std::size_t>(out - decoded.data());
  }

  // Writes the two-byte character at `in[pos]` through the pair table and moves past it;
  // false where the table has no such pair (or the range ends after one byte).
  bool putPair(const std::uint32_t* pairs, const unsigned char* in, std::size_t& pos,
               char*& out) const {
    if (pos + 1 >= to_) return false;
    const std::uint32_t packed = pairs[(in[pos] - 0x80u) * 256 + in[pos + 1]];
    if (packed == 0) return false;
    std::memcpy(out, &packed, 4);  // the count byte lands past the character
    out += packed >> 24;
    pos += 2;
    return true;
  }

  // Decodes the short range into `out`, which has room for three bytes per source byte;
  // returns the bytes written.
  std::size_t decodeShort(char* out) const {
    const std::string& bytes = *source_.bytes;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t* pairs = utf8PairTable(source_.encoding);
    char* const begin = out;
    std::size_t pos = from_;
    while (pos < to_) {
      if (in[pos] < 0x80) {
        *out++ = static_cast<char>(in[pos++]);
        continue;
      }
      if (putPair(pairs, in, pos, out)) continue;
      const DecodedChar c =
          DecodeChar(source_.encoding, std::string_view(bytes).substr(pos, to_ - pos));
      out = PutUtf8(out, c.codePoint);
      pos += c.length;
    }
    return static_cast<std::size_t>(out - begin);
  }

  static std::shared_ptr<const std::string> copyOf(std::string_view bytes) {
    try {
      return std::make_shared<const std::string>(bytes);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }

  const SourceText& source_;
  const std::size_t from_;  // the source offset of decoded offset 0
  const std::size_t to_;
  std::shared_ptr<const std::string> text_;
  std::string_view view_;
  bool identity_ = true;
  std::vector<std::uint32_t> marksUtf8_;
  std::vector<std::uint32_t> marksSource_;  // relative to from_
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
                            const std::function<void(HeadingMatch&)>& onHeading,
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
                                const std::function<void(HeadingMatch&)>& onHeading,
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
                        const std::function<void(HeadingMatch&)>& onHeading,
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
    case HeadingRule::Auto:
      return "auto";
  }
  return "standard";
}

namespace {

bool isIndentation(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\u3000' || c == U'\u00A0' || c == U'\uFEFF';
}

// For each character of the Basic Multilingual Plane: false where it begins no heading and is
// no indentation, so that a line starting with it is text.
const std::vector<bool>& mayBeginChars() {
  static const std::vector<bool> table = [] {
    std::vector<bool> t(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c) t[c] = MayBeginHeading(c) || isIndentation(c);
    return t;
  }();
  return table;
}

// For each two-byte character of a legacy encoding: false where it decodes to a character
// that begins no heading (and is no indentation), so its line is text. Built once per
// encoding from DecodeChar.
const std::vector<bool>& mayBeginPairs(TextEncoding encoding) {
  auto build = [](TextEncoding e) {
    std::vector<bool> table(128 * 256, true);
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      for (unsigned trail = 0; trail <= 0xFF; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const DecodedChar c = DecodeChar(e, std::string_view(pair, 2));
        if (c.length != 2 || c.codePoint == 0xFFFD) continue;  // left to the full look
        // (GB18030 maps a few pairs beyond the Basic Multilingual Plane: no heading opens
        // with those.)
        table[(lead - 0x80) * 256 + trail] = c.codePoint < 0x10000 && mayBeginChars()[c.codePoint];
      }
    }
    return table;
  };
  switch (encoding) {
    case TextEncoding::Gbk: {
      static const std::vector<bool> gbk = build(TextEncoding::Gbk);
      return gbk;
    }
    case TextEncoding::Gb18030: {
      static const std::vector<bool> gb18030 = build(TextEncoding::Gb18030);
      return gb18030;
    }
    default: {
      static const std::vector<bool> big5 = build(TextEncoding::Big5);
      return big5;
    }
  }
}

// Most lines of a novel are prose, told from a heading by their first character. These
// sort each line on a look at its first bytes: blank, text, or one the detector must read.
enum class LineLook { Blank, Text, Read };

// A UTF-8 line [start, end): its indentation (ASCII spaces and tabs, U+3000, U+FEFF, U+00A0)
// passed over, then its first character looked up when it takes three bytes, as Chinese does.
LineLook lookAtUtf8Line(std::string_view text, std::size_t start, std::size_t end,
                        const std::vector<bool>& mayBegin) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t first = start;
  for (;;) {
    if (first < end && (p[first] == ' ' || p[first] == '\t')) {
      ++first;
    } else if (end - first >= 3 &&
               ((p[first] == 0xE3 && p[first + 1] == 0x80 && p[first + 2] == 0x80) ||
                (p[first] == 0xEF && p[first + 1] == 0xBB && p[first + 2] == 0xBF))) {
      first += 3;
    } else if (end - first >= 2 && p[first] == 0xC2 && p[first + 1] == 0xA0) {
      first += 2;
    } else {
      break;
    }
  }
  if (first == end) return LineLook::Blank;
  // The first two characters, where they are ASCII or take three bytes (as Chinese does);
  // anything else is left to the detector's full look.
  auto charAt = [&](std::size_t at, char32_t& c) -> std::size_t {
    if (p[at] < 0x80) {
      c = p[at];
      return 1;
    }
    if (end - at >= 3 && (p[at] & 0xF0) == 0xE0 && (p[at + 1] & 0xC0) == 0x80 &&
        (p[at + 2] & 0xC0) == 0x80) {
      c = (p[at] & 0x0Fu) << 12 | (p[at + 1] & 0x3Fu) << 6 | (p[at + 2] & 0x3Fu);
      // An invalid sequence reads as U+FFFD in the detector, which opens nothing either.
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
      return 3;
    }
    return 0;
  };
  char32_t c = 0;
  const std::size_t length = charAt(first, c);
  if (length == 0) return LineLook::Read;
  if (!mayBegin[c]) return LineLook::Text;
  char32_t next = U'\0';
  if (first + length < end && charAt(first + length, next) == 0) return LineLook::Read;
  return MayOpenHeading(c, next) ? LineLook::Read : LineLook::Text;
}

// A line [start, end) of a legacy two-byte encoding: the common indentations first (ASCII
// spaces, U+3000 as A1 A1 in GBK and GB18030), then the two-byte character after them looked
// up. Sets `first` to where the look stopped.
LineLook lookAtLegacyLine(std::string_view text, std::size_t start, std::size_t end,
                          TextEncoding encoding, const std::vector<bool>& mayBegin,
                          std::size_t& first) {
  const char* p = text.data();
  first = start;
  while (first < end && (p[first] == ' ' || p[first] == '\t' ||
                         (encoding != TextEncoding::Big5 && first + 1 < end && p[first] == '\xA1' &&
                          p[first + 1] == '\xA1'))) {
    first += p[first] == '\xA1' ? 2 : 1;
  }
  if (first == end) return LineLook::Blank;
  if (first + 1 < end && static_cast<unsigned char>(p[first]) >= 0x80 &&
      !mayBegin[(static_cast<unsigned char>(p[first]) - 0x80u) * 256 +
                static_cast<unsigned char>(p[first + 1])]) {
    return LineLook::Text;
  }
  return LineLook::Read;
}

}  // namespace

Detection DetectSourceHeadings(const SourceText& source, std::size_t pieceBytes) {
  const std::string& bytes = *source.bytes;
  const std::string_view text = bytes;
  const std::size_t begin = std::min(source.byteOrderMark, bytes.size());
  HeadingDetector detector;
  std::size_t start = 0, end = 0;
  if (source.encoding == TextEncoding::Utf8) {
    // Read where it lies: offsets in the line are the source's, from the line's start.
    const std::vector<bool>& mayBegin = mayBeginChars();
    LineScanner lines(text, begin);
    while (lines.next(start, end)) {
      switch (lookAtUtf8Line(text, start, end, mayBegin)) {
        case LineLook::Blank:
          detector.feedBlankLine();
          break;
        case LineLook::Text:
          detector.feedTextLine();
          break;
        case LineLook::Read:
          detector.feedLine(text.substr(start, end - start),
                            [start](std::size_t at) { return start + at; });
          break;
      }
    }
    return detector.finish();
  }
  std::string buffer;
  if (source.encoding == TextEncoding::Gbk || source.encoding == TextEncoding::Gb18030 ||
      source.encoding == TextEncoding::Big5) {
    // Line by line on the source bytes (CR and LF are never part of a longer character
    // here). Only a line that may be a heading is decoded: one whose first two characters
    // after the indentation may open one, and short enough (no encoding here takes more
    // than twice the bytes of UTF-8 for a character). The rest are text, as the detector
    // would find them.
    const TextEncoding encoding = source.encoding;
    const std::vector<bool>& mayBegin = mayBeginPairs(encoding);
    LineScanner lines(text, begin);
    while (lines.next(start, end)) {
      std::size_t first = start;
      const LineLook look = lookAtLegacyLine(text, start, end, encoding, mayBegin, first);
      if (look == LineLook::Blank) {
        detector.feedBlankLine();
        continue;
      }
      if (look == LineLook::Text) {
        detector.feedTextLine();
        continue;
      }
      // The rarer indentations, character by character.
      DecodedChar c{0, 0};
      while (first < end) {
        c = DecodeChar(encoding, text.substr(first, end - first));
        if (!isIndentation(c.codePoint)) break;
        first += c.length;
      }
      if (first == end) {
        detector.feedBlankLine();
      } else if (end - first > 2 * kLongestHeadingLine) {
        detector.feedTextLine();
      } else {
        const char32_t next =
            first + c.length < end
                ? DecodeChar(encoding, text.substr(first + c.length, end - first - c.length))
                      .codePoint
                : U'\0';
        if (!MayOpenHeading(c.codePoint, next)) {
          detector.feedTextLine();
        } else {
          const Utf8View view(source, start, end, buffer);
          detector.feedLine(view.view(), [&](std::size_t at) { return view.toSource(at); });
        }
      }
    }
    return detector.finish();
  }
  // UTF-16: decoded about `pieceBytes` at a time, each piece ending just past a line feed (a
  // line feed is never part of a longer character there).
  const char lineFeed[2] = {source.encoding == TextEncoding::Utf16Le ? '\n' : '\0',
                            source.encoding == TextEncoding::Utf16Le ? '\0' : '\n'};
  auto pieceEnd = [&](std::size_t from) {
    std::size_t at = from + std::max<std::size_t>(pieceBytes, 2);
    if (at >= bytes.size()) return bytes.size();
    at -= (at - source.byteOrderMark) % 2;
    for (; at + 1 < bytes.size(); at += 2)
      if (bytes[at] == lineFeed[0] && bytes[at + 1] == lineFeed[1]) return at + 2;
    return bytes.size();
  };
  for (std::size_t from = begin; from < bytes.size();) {
    const std::size_t to = pieceEnd(from);
    const Utf8View view(source, from, to, buffer);
    detector.feed(view.view(), [&](std::size_t at) { return view.toSource(at); });
    from = to;
  }
  return detector.finish();
}

WalkOutcome WalkHeadings(const SourceText& source, const HeadingRuleSpec& rule,
                         const std::function<void(HeadingMatch&)>& onHeading,
                         const std::function<void()>& beforeFirstSearch) {
  if (rule.rule == HeadingRule::Auto) {
    if (beforeFirstSearch) beforeFirstSearch();
    for (HeadingMatch& heading : DetectSourceHeadings(source).headings) onHeading(heading);
    return {};
  }
  if (rule.rule != HeadingRule::Standard)
    return walkDecoded(source, rule, onHeading, beforeFirstSearch);
  if (IsGbkFamily(source.encoding)) {
    return walkStandardGbk(source, rule.titles, onHeading, beforeFirstSearch);
  }
  return walkStandardDecoded(source, rule.titles, onHeading, beforeFirstSearch);
}

}  // namespace quorla
