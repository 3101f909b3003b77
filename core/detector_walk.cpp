// The heading detector's walk of a source (detector_walk.h; DetectSourceHeadings walks a
// whole one at once): the source's lines in file order, each sorted on a look at its first
// bytes as blank, text, or a line the detector must read. Most lines of prose are told from
// a heading by their first character, so only the few that may open a heading are decoded
// (through decoded_text.h) and read; the rest are counted. A heading may also stand inside
// a line (after a label, or after a sentence's end in a long line of joined paragraphs), so
// every 第 of the text is found in the same vector pass as the line ends, and its line is
// read too where a heading may stand there. The sort never refuses a line the detector would
// take: it asks the detector's own MayOpenHeading and the forms' own tests for a 第, and its
// indentation is decoded_text.h's.
#include "core/detector_walk.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/byte_search.h"
#include "core/decoded_text.h"

namespace quorla {

namespace {

// For each character: false where it begins no heading and is no indentation, so that a line
// starting with it is text. Two constant looks, nothing built.
struct MayBeginChars {
  bool operator[](char32_t c) const { return MayBeginHeading(c) || IsIndentation(c); }
};

MayBeginChars mayBeginChars() { return {}; }

}  // namespace

// For each two-byte character of a legacy encoding, what the walk asks of it, without decoding
// it again: whether a line starting with it may be a heading (false where it begins no
// heading and is no indentation, so its line is text), whether it is indentation, and its
// length in UTF-8. A row of 256 pairs is decoded the first time a line starts with its lead
// byte: a short text decodes a few rows, not the 32,768 pairs of the encoding. Filled as
// lines meet new rows, so only the walks of one thread share one.
class PairLooks {
 public:
  static constexpr std::uint8_t kMayBegin = 1;
  static constexpr std::uint8_t kCharacter = 2;  // a character of its own (as DecodeChar reads it)
  static constexpr std::uint8_t kIndentation = 4;
  static constexpr unsigned kUtf8LengthShift = 3;

  explicit PairLooks(TextEncoding encoding) : encoding_(encoding) {}
  // `pair`: (lead - 0x80) * 256 + trail.
  std::uint8_t operator[](std::size_t pair) const {
    const std::size_t row = pair / 256;
    if (!filled_[row]) fill(row);
    return looks_[pair];
  }

 private:
  void fill(std::size_t row) const {
    char32_t characters[256];
    DecodePairRow(encoding_, static_cast<unsigned>(0x80 + row), characters);
    for (unsigned trail = 0; trail <= 0xFF; ++trail) {
      const char32_t c = characters[trail];
      std::uint8_t look = 0;
      if (c == 0) {
        // No character of its own: left to the full look.
        look = kMayBegin;
      } else {
        // GB18030 maps a few pairs beyond the Basic Multilingual Plane: no heading opens
        // with those.
        const std::size_t utf8 = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        look = static_cast<std::uint8_t>(kCharacter | utf8 << kUtf8LengthShift);
        if (IsIndentation(c)) look |= kIndentation;
        if (c < 0x10000 && mayBeginChars()[c]) look |= kMayBegin;
      }
      looks_[row * 256 + trail] = look;
    }
    filled_[row] = true;
  }

  TextEncoding encoding_;
  mutable std::bitset<128> filled_;
  mutable std::array<std::uint8_t, 128 * 256> looks_;
};

namespace {

// 第 in each encoding: UTF-8 E7 AC AC (its last two bytes searched, then the byte before),
// GBK and GB18030 B5 DA, Big5 B2 C4.
constexpr LineMark kUtf8Mark{'\xAC', '\xAC', '\xE7'};
constexpr LineMark kGbkMark{'\xB5', '\xDA', 0};
constexpr LineMark kBig5Mark{'\xB2', '\xC4', 0};

// Whether the two-byte 第 at `at` of a legacy line [start, end) may open a heading inside
// its line: it stands first or after white space, a ### mark or a sentence's end (the
// character before it decoded from its two bytes), and a number and a unit follow it. A yes
// only sends the line to be read whole; a no is certain, since the detector asks the same.
bool mayStandInLine(std::string_view text, std::size_t start, std::size_t at, std::size_t end,
                    TextEncoding encoding) {
  bool placed = at == start;
  if (!placed) {
    const char before = text[at - 1];
    // A digit may end a four-byte GB18030 character (an indentation the detector passes
    // over): the line is read whole rather than guessed about.
    placed = before == ' ' || before == '\t' || before == '#' || before == '!' || before == '?' ||
             before == '.' || (before >= '0' && before <= '9');
  }
  // The full-width spaces and sentence ends are written with lead bytes A1 to A3 in GBK,
  // GB18030 and Big5 alike: most 第 follow a character of the text, told apart by one look.
  const auto lead = at - start >= 2 ? static_cast<unsigned char>(text[at - 2]) : 0;
  if (!placed && lead >= 0xA1 && lead <= 0xA3) {
    const DecodedChar c = DecodeChar(encoding, text.substr(at - 2, 2));
    placed =
        c.length == 2 && (IsIndentation(c.codePoint) || EndsSentenceBeforeHeading(c.codePoint));
  }
  // Then a number and a unit must follow (第二天, 第一次 are prose).
  return placed && NumberAndUnitFollow([&, pos = at + 2]() mutable {
           if (pos >= end) return U'\0';
           const DecodedChar c = DecodeChar(encoding, text.substr(pos, end - pos));
           pos += c.length;
           return c.codePoint;
         });
}

// Whether a UTF-8 text line holds at most kShortTextLine bytes, indentation aside, as the
// detector measures a line it reads.
bool isShortUtf8Text(std::string_view text, std::size_t start, std::size_t end) {
  const std::size_t first = SkipIndentation(text, start, end);
  return TrimIndentation(text, first, end) - first <= kShortTextLine;
}

// The same of a legacy line from its first character after the indentation: its characters
// looked up (or decoded, the rarer ones) one by one, only as far as the measure needs.
bool isShortLegacyText(std::string_view text, std::size_t first, std::size_t end,
                       TextEncoding encoding, const PairLooks& looks) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t utf8 = 0;
  for (std::size_t at = first; at < end;) {
    const unsigned b = p[at];
    if (b < 0x80) {  // every legacy encoding here reads it as ASCII
      ++utf8;
      ++at;
      if (!IsIndentation(b) && utf8 > kShortTextLine) return false;
      continue;
    }
    if (at + 1 < end) {
      const std::uint8_t look = looks[(b - 0x80) * 256 + p[at + 1]];
      if (look & PairLooks::kCharacter) {
        utf8 += look >> PairLooks::kUtf8LengthShift;
        at += 2;
        if (!(look & PairLooks::kIndentation) && utf8 > kShortTextLine) return false;
        continue;
      }
    }
    const DecodedChar c = DecodeChar(encoding, text.substr(at, end - at));
    at += c.length;
    const char32_t cp = c.codePoint;
    utf8 += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (!IsIndentation(cp) && utf8 > kShortTextLine) return false;
  }
  return true;
}

enum class LineLook { Blank, Text, Read };

// A UTF-8 line [start, end): its indentation passed over, then its first two characters
// looked up.
LineLook lookAtUtf8Line(std::string_view text, std::size_t start, std::size_t end,
                        const MayBeginChars& mayBegin) {
  const std::size_t first = SkipIndentation(text, start, end);
  if (first == end) return LineLook::Blank;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const DecodedChar c = ReadUtf8Char(p + first, end - first);
  // Beyond the Basic Multilingual Plane, and bytes that do not decode: no heading opens so.
  if (c.codePoint >= 0x10000 || !mayBegin[c.codePoint]) return LineLook::Text;
  const std::size_t second = first + c.length;
  const char32_t next = second < end ? ReadUtf8Char(p + second, end - second).codePoint : U'\0';
  return MayOpenHeading(c.codePoint, next) ? LineLook::Read : LineLook::Text;
}

// A line [start, end) of a legacy two-byte encoding: the common indentations first (ASCII
// spaces, U+3000 as A1 A1 in GBK and GB18030), then the two-byte character after them looked
// up. Sets `first` to where the look stopped; the rarer indentations are the caller's.
LineLook lookAtLegacyLine(std::string_view text, std::size_t start, std::size_t end,
                          TextEncoding encoding, const PairLooks& looks, std::size_t& first) {
  const char* p = text.data();
  first = start;
  // The usual indentation of a paragraph, two full-width spaces, in one look.
  if (encoding != TextEncoding::Big5 && end - first >= 4 &&
      std::memcmp(p + first, "\xA1\xA1\xA1\xA1", 4) == 0)
    first += 4;
  while (first < end && (p[first] == ' ' || p[first] == '\t' ||
                         (encoding != TextEncoding::Big5 && first + 1 < end && p[first] == '\xA1' &&
                          p[first + 1] == '\xA1'))) {
    first += p[first] == '\xA1' ? 2 : 1;
  }
  if (first == end) return LineLook::Blank;
  if (first + 1 < end && static_cast<unsigned char>(p[first]) >= 0x80 &&
      !(looks[(static_cast<unsigned char>(p[first]) - 0x80u) * 256 +
              static_cast<unsigned char>(p[first + 1])] &
        PairLooks::kMayBegin)) {
    return LineLook::Text;
  }
  return LineLook::Read;
}

// UTF-16: decoded about `pieceBytes` at a time, each piece ending just past a line feed (a
// line feed is never part of a longer character there).
void walkUtf16(std::string_view bytes, TextEncoding encoding, std::size_t byteOrderMark,
               HeadingDetector& detector, std::size_t pieceBytes) {
  const bool little = encoding == TextEncoding::Utf16Le;
  const char lineFeed[2] = {little ? '\n' : '\0', little ? '\0' : '\n'};
  auto pieceEnd = [&](std::size_t from) {
    std::size_t at = from + std::max<std::size_t>(pieceBytes, 2);
    if (at >= bytes.size()) return bytes.size();
    at -= (at - byteOrderMark) % 2;
    for (; at + 1 < bytes.size(); at += 2)
      if (bytes[at] == lineFeed[0] && bytes[at + 1] == lineFeed[1]) return at + 2;
    return bytes.size();
  };
  std::string buffer;
  for (std::size_t from = std::min(byteOrderMark, bytes.size()); from < bytes.size();) {
    const std::size_t to = pieceEnd(from);
    const DecodedText piece(bytes, encoding, from, to, buffer);
    detector.feed(piece.view(), [&](std::size_t at) { return piece.toSource(at); });
    from = to;
  }
}

}  // namespace

DetectorWalk::DetectorWalk(TextEncoding encoding, std::size_t byteOrderMark, std::size_t pieceBytes)
    : encoding_(encoding),
      byteOrderMark_(byteOrderMark),
      pieceBytes_(pieceBytes),
      walked_(byteOrderMark),
      lookedAt_(byteOrderMark) {
  if (IsGbkFamily(encoding) || encoding == TextEncoding::Big5)
    pairLooks_ = std::make_shared<PairLooks>(encoding);
}

DetectorWalk::DetectorWalk(TextEncoding encoding, AfterAnother part)
    : DetectorWalk(encoding, part.lineStart) {
  detector_.readsAfterAnother();
  if (part.onSameThread != nullptr && part.onSameThread->encoding_ == encoding)
    pairLooks_ = part.onSameThread->pairLooks_;
}

DetectorWalk::~DetectorWalk() = default;

void DetectorWalk::append(DetectorWalk&& later) { detector_.append(std::move(later.detector_)); }

// Past the last line end in [walked_, bytes.size()): a CR that is the last byte read is no
// line end yet (its LF may come next). Each byte is looked at once over all the calls, so a
// line of many blocks costs no more than one pass over it.
std::size_t DetectorWalk::wholeLinesEnd(std::string_view bytes) {
  std::size_t end = bytes.size();
  if (end > walked_ && bytes[end - 1] == '\r') --end;
  const std::size_t stop = std::max(walked_, lookedAt_);
  for (std::size_t at = end; at > stop; --at) {
    if (bytes[at - 1] == '\n' || bytes[at - 1] == '\r') {
      lookedAt_ = end;
      return at;
    }
  }
  lookedAt_ = end;
  return walked_;
}

void DetectorWalk::walk(std::string_view bytes, bool whole) {
  if (encoding_ == TextEncoding::Utf16Le || encoding_ == TextEncoding::Utf16Be) {
    // Two-byte line ends: walked once the whole text is there.
    if (whole && walked_ < bytes.size()) {
      walkUtf16(bytes, encoding_, byteOrderMark_, detector_, pieceBytes_);
      walked_ = bytes.size();
    }
    return;
  }
  const std::size_t to = whole ? bytes.size() : wholeLinesEnd(bytes);
  if (to <= walked_) return;
  if (encoding_ == TextEncoding::Utf8)
    walkUtf8(bytes.substr(0, to));
  else
    walkLegacy(bytes.substr(0, to));
  walked_ = to;
}

Detection DetectorWalk::finish() { return detector_.finish(); }

void DetectorWalk::walkUtf8(std::string_view text) {
  // Read where it lies: offsets in the line are the source's, from the line's start.
  const MayBeginChars mayBegin = mayBeginChars();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  LineScanner lines(text, walked_, kUtf8Mark);
  std::size_t start = 0, end = 0;
  while (lines.next(start, end)) {
    // A line holding a 第 after white space (a label before a heading), or a long line
    // holding one anywhere (a heading may stand inside it), with a number and a unit after
    // it, is read whole.
    const bool longLine = end - start > kLongestHeadingLine;
    if (lines.anyMark([&](std::size_t at) {
          return (longLine || IndentationBefore(p, start, at) > 0) &&
                 NumberAndUnitFollow([&, pos = at + 3]() mutable {
                   if (pos >= end) return U'\0';
                   const DecodedChar c = ReadUtf8Char(p + pos, end - pos);
                   pos += c.length;
                   return c.codePoint;
                 });
        })) {
      detector_.feedLine(text.substr(start, end - start),
                         [start](std::size_t at) { return start + at; });
      continue;
    }
    switch (lookAtUtf8Line(text, start, end, mayBegin)) {
      case LineLook::Blank:
        detector_.feedBlankLine();
        break;
      case LineLook::Text:
        detector_.feedTextLine(detector_.awaitsTextAfterCandidate() &&
                               isShortUtf8Text(text, start, end));
        break;
      case LineLook::Read:
        detector_.feedLine(text.substr(start, end - start),
                           [start](std::size_t at) { return start + at; });
        break;
    }
  }
}

// Line by line on the source bytes (CR and LF are never part of a longer character in GBK,
// GB18030 or Big5). Only a line that may be a heading is decoded: one whose first two
// characters after the indentation may open one, and short enough (no encoding here takes
// more than twice the bytes of UTF-8 for a character). The rest are text, as the detector
// would find them.
void DetectorWalk::walkLegacy(std::string_view text) {
  const TextEncoding encoding = encoding_;
  const PairLooks& looks = *pairLooks_;
  LineScanner lines(text, walked_, encoding == TextEncoding::Big5 ? kBig5Mark : kGbkMark);
  auto feedDecoded = [&](std::size_t start, std::size_t end) {
    const DecodedText line(text, encoding, start, end, buffer_);
    detector_.feedLine(line.view(), [&](std::size_t at) { return line.toSource(at); });
  };
  std::size_t start = 0, end = 0;
  while (lines.next(start, end)) {
    // A line with a 第 where a heading may stand inside it (after a sentence's end, white
    // space or a ### mark) is read whole, as the detector reads a decoded text.
    if (lines.anyMark(
            [&](std::size_t at) { return mayStandInLine(text, start, at, end, encoding); })) {
      feedDecoded(start, end);
      continue;
    }
    std::size_t first = start;
    const LineLook look = lookAtLegacyLine(text, start, end, encoding, looks, first);
    if (look == LineLook::Blank) {
      detector_.feedBlankLine();
      continue;
    }
    // `first`: a text line's first character after its indentation.
    auto feedText = [&] {
      detector_.feedTextLine(detector_.awaitsTextAfterCandidate() &&
                             isShortLegacyText(text, first, end, encoding, looks));
    };
    if (look == LineLook::Text) {
      feedText();
      continue;
    }
    DecodedChar c{0, 0};
    while (first < end) {
      c = DecodeChar(encoding, text.substr(first, end - first));
      if (!IsIndentation(c.codePoint)) break;
      first += c.length;
    }
    if (first == end) {
      detector_.feedBlankLine();
    } else if (end - first > 2 * kLongestHeadingLine) {
      feedText();
    } else {
      const char32_t next =
          first + c.length < end
              ? DecodeChar(encoding, text.substr(first + c.length, end - first - c.length))
                    .codePoint
              : U'\0';
      if (!MayOpenHeading(c.codePoint, next))
        feedText();
      else
        feedDecoded(start, end);
    }
  }
}

Detection DetectSourceHeadings(const SourceText& source, std::size_t pieceBytes) {
  DetectorWalk walk(source.encoding, std::min(source.byteOrderMark, source.bytes->size()),
                    pieceBytes);
  walk.walk(*source.bytes, true);
  return walk.finish();
}

}  // namespace quorla
