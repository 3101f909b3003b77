// Decoding: a range of a source seen as UTF-8, with the way back to source offsets.
//
// A source stays bytes in its own encoding; the rules that read characters (the loose rule, a
// user's pattern, the heading detector, the standard rule outside the GBK family) read them
// here, decoded once, and map what they find back to exact source offsets. This unit is the
// one place that turns source bytes into characters for them, and the one place that says
// what indentation is:
//   - DecodedText: a whole text or a range of lines as UTF-8 and the map back to the source;
//   - ReadUtf8Char / DecodeUtf8Chars: UTF-8 as characters, the common three-byte form inline;
//   - IsIndentation and its byte forms: the spaces a heading line may be indented with;
//   - GbkFormToUtf8: the title of a match on GBK-form bytes.
// Every decoder here gives the characters DecodeChar gives (a byte that starts no character
// is U+FFFD, and DecodedChar::valid tells it from a U+FFFD written in the text).
//
// Failures: ETooLarge when a whole text decodes to more than positions of 32 bits cover;
// EOutOfMemory when a decoded copy cannot be held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/heading.h"
#include "core/text_encoding.h"

namespace quorla {

// Indentation, and the spaces that pad a heading line or stand inside it: ASCII space and
// tab, the full-width space U+3000, the no-break space that text saved from web pages keeps,
// and U+FEFF (a byte-order mark left in the middle of a text by joining files).
constexpr bool IsIndentation(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\u3000' || c == U'\u00A0' || c == U'\uFEFF';
}

// The number of UTF-8 bytes of the indentation character at `p[at]` (before `end`), 0 where
// none starts there.
inline std::size_t IndentationAt(const unsigned char* p, std::size_t at, std::size_t end) {
  if (at >= end) return 0;
  if (p[at] == ' ' || p[at] == '\t') return 1;
  if (end - at >= 3 && ((p[at] == 0xE3 && p[at + 1] == 0x80 && p[at + 2] == 0x80) ||
                        (p[at] == 0xEF && p[at + 1] == 0xBB && p[at + 2] == 0xBF)))
    return 3;
  if (end - at >= 2 && p[at] == 0xC2 && p[at + 1] == 0xA0) return 2;
  return 0;
}

// The number of UTF-8 bytes of the indentation character that ends just before `p[end]`
// (after `from`), 0 where none does.
inline std::size_t IndentationBefore(const unsigned char* p, std::size_t from, std::size_t end) {
  if (end <= from) return 0;
  if (p[end - 1] == ' ' || p[end - 1] == '\t') return 1;
  if (end - from >= 3 && ((p[end - 3] == 0xE3 && p[end - 2] == 0x80 && p[end - 1] == 0x80) ||
                          (p[end - 3] == 0xEF && p[end - 2] == 0xBB && p[end - 1] == 0xBF)))
    return 3;
  if (end - from >= 2 && p[end - 2] == 0xC2 && p[end - 1] == 0xA0) return 2;
  return 0;
}

// `[from, end)` of UTF-8 text with its leading (SkipIndentation) or trailing
// (TrimIndentation) indentation passed over: the new start, or the new end.
inline std::size_t SkipIndentation(std::string_view utf8, std::size_t from, std::size_t end) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  while (const std::size_t n = IndentationAt(p, from, end)) from += n;
  return from;
}
inline std::size_t TrimIndentation(std::string_view utf8, std::size_t from, std::size_t end) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  while (const std::size_t n = IndentationBefore(p, from, end)) end -= n;
  return end;
}

// The UTF-8 character at `p` (`n` > 0 bytes left): ASCII and the three-byte characters of
// Chinese text read here, inline, the rest by DecodeChar.
inline DecodedChar ReadUtf8Char(const unsigned char* p, std::size_t n) {
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  if (n >= 3 && (b0 & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    const char32_t c = (b0 & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return {c, 3};
  }
  return DecodeChar(TextEncoding::Utf8, std::string_view(reinterpret_cast<const char*>(p), n));
}

// The characters of UTF-8 `text` into `out`, whose room a caller keeps from line to line.
void DecodeUtf8Chars(std::string_view text, std::u32string& out);

// The UTF-8 forms of the two-byte characters of a legacy encoding (GBK, GB18030, Big5), for
// decoding whole runs of text: [(lead - 0x80) * 256 + trail] holds the character's UTF-8
// bytes in its low three bytes (first byte lowest) and their count in the top byte; 0 where
// the pair is not one two-byte character of at most three UTF-8 bytes (a four-byte GB18030
// prefix, an invalid pair), which is left to DecodeChar. Constant data written with the
// code tables while the program is built (code_tables.h), from the same pairs DecodeChar
// reads; a test holds every entry to DecodeChar. nullptr for the other encodings.
const std::uint32_t* Utf8PairTable(TextEncoding encoding);

// The text in UTF-8 that the rules on decoded text search, and the way back from its byte
// offsets to the source's. A UTF-8 source is searched where it lies (a whole file with a
// byte-order mark is copied without it, so a matcher sees a string of its own). Anything
// else is decoded once: ASCII runs eight bytes at a time, two-byte characters of the legacy
// encodings by one table read each, the rest by DecodeChar. About every 1.5 KiB of decoded
// text, at a character boundary, a pair of offsets is kept; an offset in between is found by
// decoding forward from the pair before it.
//
// The view covers the whole text after the byte-order mark, or a range [from, to) of the
// source that starts and ends at character boundaries. It refers to the source's bytes,
// which must outlive it.
class DecodedText {
 public:
  // The whole text, decoded into a buffer of exactly its decoded size (counted first, so a
  // copy too large is refused before it is made).
  explicit DecodedText(const SourceText& source);

  // The range [from, to) only, never copied for a UTF-8 source; other encodings are decoded
  // into `buffer`, which a caller keeps for the next range (its size is never cut back, so
  // it is neither allocated nor cleared again).
  DecodedText(const SourceText& source, std::size_t from, std::size_t to, std::string& buffer)
      : DecodedText(*source.bytes, source.encoding, from, to, buffer) {}
  // The same on bytes still being read (a range of what has arrived so far).
  DecodedText(std::string_view bytes, TextEncoding encoding, std::size_t from, std::size_t to,
              std::string& buffer);

  // The decoded text, shared, for a matcher. Only for a view of the whole text.
  const std::shared_ptr<const std::string>& text() const { return text_; }
  std::string_view view() const { return view_; }

  // The source offset of the character that starts at decoded offset `at` (or contains it).
  std::size_t toSource(std::size_t at) const {
    if (identity_) return at + from_;
    return mappedToSource(at);
  }

 private:
  std::size_t mappedToSource(std::size_t at) const;
  template <bool kMarks>
  std::size_t decode(char* out, char* limit, std::string* grow);

  const std::string_view bytes_;
  const TextEncoding encoding_;
  const std::size_t from_;  // the source offset of decoded offset 0
  const std::size_t to_;
  std::shared_ptr<const std::string> text_;
  std::string_view view_;
  bool identity_ = true;
  std::vector<std::uint32_t> marksUtf8_;
  std::vector<std::uint32_t> marksSource_;  // relative to from_
};

// The title of a standard heading from its GBK-form bytes. A GBK source's are decoded as
// the window shows them. Those of any other source are GBK characters or GB18030 four-byte
// forms (the source's own, or re-encoded from its characters); a byte that starts neither
// becomes U+FFFD.
std::string GbkFormToUtf8(TextEncoding encoding, std::string_view bytes);

// The lines of a source's first `maxBytes` (after its byte-order mark) as characters, handed
// in order to `onLine(line, ended)`, which returns whether to go on. CR, LF and CR LF end a
// line in every encoding (read as characters, so UTF-16's two-byte line ends too); `ended`
// is false for the last line, which no line end closes (it may be empty).
template <class OnLine>
void ForEachLeadingLine(const SourceText& text, std::size_t maxBytes, OnLine onLine) {
  std::u32string line;
  const std::string_view bytes(*text.bytes);
  const std::size_t end = std::min(bytes.size(), text.byteOrderMark + maxBytes);
  bool afterReturn = false;
  for (std::size_t i = text.byteOrderMark; i < end;) {
    const DecodedChar c = DecodeChar(text.encoding, bytes.substr(i));
    i += c.length;
    const bool crlf = afterReturn && c.codePoint == U'\n';
    afterReturn = c.codePoint == U'\r';
    if (crlf) continue;
    if (c.codePoint == U'\n' || c.codePoint == U'\r') {
      if (!onLine(std::u32string_view(line), true)) return;
      line.clear();
      continue;
    }
    line += c.codePoint;
  }
  onLine(std::u32string_view(line), false);
}

}  // namespace quorla
