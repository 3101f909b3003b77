#include "core/text_encoding.h"

#include <strings.h>
#include <uchardet.h>

#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

#include "core/code_tables.h"
#include "core/errors.h"

namespace quorla {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr DecodedChar kInvalidByte{kReplacement, 1, false};

using code_tables::FourByteIndex;
using code_tables::kFourBytePrefix;
using code_tables::kLeadByte;
using code_tables::kNoChar;
using code_tables::kSupplementaryStart;
using LegacyTables = code_tables::LegacyTable;

// ---- the legacy encodings: GBK (CP936), GB18030, Big5 ----

// The tables are constant data made from iconv when the program is built (code_tables.h),
// so DecodeChar cannot disagree with the converter that names pieces and shows titles, and
// no run pays for building them.
const LegacyTables& LegacyTablesOf(TextEncoding encoding) {
  return encoding == TextEncoding::Gbk       ? code_tables::kGbk
         : encoding == TextEncoding::Gb18030 ? code_tables::kGb18030
                                             : code_tables::kBig5;
}

DecodedChar DecodeFourByte(const LegacyTables& t, const unsigned char* p, std::size_t n) {
  // p[0] and p[1] are a four-byte prefix (the pair table says so).
  if (n < 4 || p[2] < 0x81 || p[2] > 0xFE || p[3] < 0x30 || p[3] > 0x39) return kInvalidByte;
  const std::uint32_t index = FourByteIndex(p[0], p[1], p[2], p[3]);
  if (index < t.fourByteSize) {
    const char32_t c = t.fourByte[index];
    return c == kNoChar ? kInvalidByte : DecodedChar{c, 4};
  }
  if (index >= kSupplementaryStart && index - kSupplementaryStart <= 0x10FFFF - 0x10000)
    return {static_cast<char32_t>(0x10000 + (index - kSupplementaryStart)), 4};
  return kInvalidByte;
}

// p[0] >= 0x80.
inline DecodedChar DecodeLegacy(const LegacyTables& t, const unsigned char* p, std::size_t n) {
  const char32_t first = t.single[p[0] - 0x80];
  if (first != kLeadByte) return first == kNoChar ? kInvalidByte : DecodedChar{first, 1};
  if (n < 2) return kInvalidByte;
  const char32_t pair = t.pairs[(p[0] - 0x80u) * 256 + p[1]];
  if (pair == kNoChar) return kInvalidByte;
  if (pair != kFourBytePrefix) return {pair, 2};
  return DecodeFourByte(t, p, n);
}

// ---- UTF-8 and UTF-16, by hand ----

// Length 0: the bytes end inside a character whose bytes so far are valid (a character cut
// at the end of a sample).
inline DecodedChar DecodeUtf8(const unsigned char* p, std::size_t n) {
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  // The shortest form only, and no surrogates: the bounds of the second byte rule out
  // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  std::uint16_t length;
  char32_t c;
  unsigned low = 0x80, high = 0xBF;
  if (b0 < 0xC2) {
    return kInvalidByte;
  } else if (b0 < 0xE0) {
    length = 2;
    c = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    length = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 < 0xF5) {
    length = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return kInvalidByte;
  }
  for (std::uint32_t i = 1; i < length; ++i) {
    if (i >= n) return {kReplacement, 0, false};
    const unsigned b = p[i];
    if (b < low || b > high) return kInvalidByte;
    low = 0x80;
    high = 0xBF;
    c = c << 6 | (b & 0x3F);
  }
  return {c, length};
}

template <bool kBigEndian>
inline char32_t Utf16Unit(const unsigned char* p) {
  return kBigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

template <bool kBigEndian>
inline DecodedChar DecodeUtf16(const unsigned char* p, std::size_t n) {
  if (n < 2) return kInvalidByte;
  const char32_t unit = Utf16Unit<kBigEndian>(p);
  if (unit < 0xD800 || unit > 0xDFFF) return {unit, 2};
  if (unit >= 0xDC00 || n < 4) return {kReplacement, 2, false};
  const char32_t low = Utf16Unit<kBigEndian>(p + 2);
  if (low < 0xDC00 || low > 0xDFFF) return {kReplacement, 2, false};
  return {0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), 4};
}

// ---- ASCII runs ----

// How many bytes from `p` on are ASCII. Eight bytes at a time, four words per step: novels
// are mostly long runs of either ASCII or non-ASCII, and detection scans up to the first
// non-ASCII byte of files that may be large.
std::size_t AsciiLength(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3]) & kHighBits) break;
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if (w & kHighBits) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// ---- detection ----

constexpr std::size_t kDetectionSample = std::size_t{1} << 20;
// What uchardet is given, from the first non-ASCII byte on: it tells Big5 from the GB
// encodings as surely on 64 KiB of a novel as on 1 MiB, and its time grows with the sample.
constexpr std::size_t kCharsetSample = std::size_t{64} << 10;

// UTF-8 with at least one character beyond ASCII, and nearly all of it valid: at most one
// byte that starts no character for every hundred characters beyond ASCII. A real UTF-8
// novel with a character damaged here and there stays UTF-8; text in a legacy encoding
// breaks UTF-8's rules at nearly every character. A character cut at the sample's end
// counts as valid: the sample's bound falls anywhere.
bool IsUtf8(std::string_view sample) {
  const auto* p = reinterpret_cast<const unsigned char*>(sample.data());
  const std::size_t n = sample.size();
  std::size_t valid = 0;
  std::size_t invalid = 0;
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      i += AsciiLength(p + i, n - i);
      continue;
    }
    const DecodedChar c = DecodeUtf8(p + i, n - i);
    if (c.length == 0) break;
    if (c.length == 1) {
      ++invalid;  // not ASCII, so no character starts here
      ++i;
      // Were every byte left to begin a valid two-byte character, the invalid ones would
      // still be too many: the answer is known, and legacy text is known after some 20 KiB
      // of a 1 MiB sample.
      if (invalid * 100 > valid + (n - i) / 2) return false;
      continue;
    }
    ++valid;
    i += c.length;
  }
  return valid > 0 && invalid * 100 <= valid;
}

// How many of the UTF-16 units of `sample` (read in the byte order `bigEndian` says) are
// the characters Chinese text is made of: ASCII letters, digits, punctuation and line ends,
// CJK punctuation and ideographs, full-width forms, and surrogate pairs; out of how many.
struct Utf16Evidence {
  std::size_t common = 0;
  std::size_t units = 0;
};
Utf16Evidence Utf16EvidenceOf(std::string_view sample, bool bigEndian) {
  const auto* p = reinterpret_cast<const unsigned char*>(sample.data());
  Utf16Evidence e;
  for (std::size_t i = 0; i + 1 < sample.size(); i += 2) {
    const auto u =
        static_cast<char32_t>(bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]));
    ++e.units;
    const bool common = u == '\t' || u == '\n' || u == '\r' || (u >= 0x20 && u < 0x7F) ||
                        (u >= 0x2000 && u <= 0x206F) || (u >= 0x3000 && u <= 0x303F) ||
                        (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF);
    if (common) {
      ++e.common;
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 3 < sample.size()) {
      const auto low = static_cast<char32_t>(bigEndian ? (p[i + 2] << 8 | p[i + 3])
                                                       : (p[i + 3] << 8 | p[i + 2]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        e.common += 2;
        ++e.units;
        i += 2;
      }
    }
  }
  return e;
}

// UTF-16 without a byte-order mark. Text in any other encoding this program reads holds no
// NUL byte, while UTF-16 holds one in every ASCII character (a line end at least); so only a
// sample with NUL bytes is considered, and it is UTF-16 in the byte order that reads as the
// characters of Chinese text (four in five at least), when the other order reads clearly
// worse.
std::optional<TextEncoding> Utf16WithoutMark(std::string_view sample) {
  if (std::memchr(sample.data(), 0, sample.size()) == nullptr) return std::nullopt;
  const Utf16Evidence le = Utf16EvidenceOf(sample, false);
  const Utf16Evidence be = Utf16EvidenceOf(sample, true);
  const bool littleWins = le.common >= be.common;
  const Utf16Evidence& best = littleWins ? le : be;
  const Utf16Evidence& other = littleWins ? be : le;
  if (best.common * 5 < best.units * 4) return std::nullopt;
  if ((best.common - other.common) * 10 < best.units) return std::nullopt;
  return littleWins ? TextEncoding::Utf16Le : TextEncoding::Utf16Be;
}

// Whether the bytes after a byte-order mark are in the encoding the mark names.
bool ReadsAsMarked(TextEncoding marked, std::string_view body) {
  const std::string_view sample = body.substr(0, kDetectionSample);
  if (marked == TextEncoding::Utf8) {
    const std::size_t ascii =
        AsciiLength(reinterpret_cast<const unsigned char*>(sample.data()), sample.size());
    return ascii == sample.size() || IsUtf8(sample.substr(ascii));
  }
  // UTF-16: every byte pair is some unit, so the test is what the units are. Text in a
  // legacy encoding read as UTF-16 gives mostly Hangul, private-use and surrogate units.
  const Utf16Evidence e = Utf16EvidenceOf(sample, marked == TextEncoding::Utf16Be);
  return e.common * 2 >= e.units;
}

bool DetectorSaysBig5(std::string_view sample) {
  std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(), &uchardet_delete);
  if (!detector) throw EOutOfMemory();
  if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) throw EOutOfMemory();
  uchardet_data_end(detector.get());
  const char* charset = uchardet_get_charset(detector.get());
  return charset != nullptr && strcasecmp(charset, "BIG5") == 0;
}

// ---- the window's bytes for a code point ----

void AppendPacked(std::string& out, std::uint32_t packed) {
  if (packed > 0xFFFFFF) {
    out += static_cast<char>(packed >> 24);
    out += static_cast<char>(packed >> 16);
  }
  if (packed > 0xFF) out += static_cast<char>(packed >> 8);
  out += static_cast<char>(packed);
}

// DecodeChar's less common cases, out of line so that its common ones (ASCII, a two-byte
// character, a three-byte UTF-8 character) run without a stack frame.
[[gnu::noinline]] DecodedChar DecodeCharSlowly(TextEncoding encoding, const unsigned char* p,
                                               std::size_t n) {
  switch (encoding) {
    case TextEncoding::Utf8: {
      const DecodedChar c = DecodeUtf8(p, n);
      return c.length == 0 ? kInvalidByte : c;
    }
    case TextEncoding::Utf16Le:
      return DecodeUtf16<false>(p, n);
    case TextEncoding::Utf16Be:
      return DecodeUtf16<true>(p, n);
    default:
      return DecodeLegacy(LegacyTablesOf(encoding), p, n);
  }
}

}  // namespace

std::string_view EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Gbk:
      return "gbk";
    case TextEncoding::Gb18030:
      return "gb18030";
    case TextEncoding::Utf8:
      return "utf-8";
    case TextEncoding::Utf16Le:
      return "utf-16le";
    case TextEncoding::Utf16Be:
      return "utf-16be";
    case TextEncoding::Big5:
      return "big5";
  }
  return "";
}

std::optional<TextEncoding> ParseEncodingName(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    TextEncoding encoding;
  } kNames[] = {
      {"gbk", TextEncoding::Gbk},         {"cp936", TextEncoding::Gbk},
      {"gb18030", TextEncoding::Gb18030}, {"utf-8", TextEncoding::Utf8},
      {"utf8", TextEncoding::Utf8},       {"utf-16le", TextEncoding::Utf16Le},
      {"utf16le", TextEncoding::Utf16Le}, {"utf-16be", TextEncoding::Utf16Be},
      {"utf16be", TextEncoding::Utf16Be}, {"big5", TextEncoding::Big5},
  };
  for (const auto& n : kNames) {
    if (n.name.size() == name.size() && strncasecmp(n.name.data(), name.data(), name.size()) == 0)
      return n.encoding;
  }
  return std::nullopt;
}

bool IsGbkFamily(TextEncoding encoding) {
  return encoding == TextEncoding::Gbk || encoding == TextEncoding::Gb18030;
}

std::size_t ByteOrderMarkLength(TextEncoding encoding, std::string_view bytes) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    case TextEncoding::Utf16Le:
      return bytes.starts_with("\xFF\xFE") ? 2 : 0;
    case TextEncoding::Utf16Be:
      return bytes.starts_with("\xFE\xFF") ? 2 : 0;
    default:
      return 0;
  }
}

bool IsUtf8Text(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  bool beyondAscii = false;
  std::size_t i = 0;
  while (i < n) {
    const unsigned b0 = p[i];
    if (b0 < 0x80) {
      // Eight ASCII bytes at a time where there are eight.
      std::uint64_t w = kHighBits;
      if (i + 8 <= n) std::memcpy(&w, p + i, sizeof w);
      i += (w & kHighBits) == 0 ? 8 : 1;
      continue;
    }
    beyondAscii = true;
    // Chinese text is mostly three-byte characters whose second byte has the plain bounds
    // (E1..EC, EE, EF): checked here, every other form by the decoder.
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED) {
      if (i + 3 > n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
      i += 3;
      continue;
    }
    const DecodedChar c = DecodeUtf8(p + i, n - i);
    if (c.length <= 1) return false;  // no character starts here, or the last one is cut short
    i += c.length;
  }
  return beyondAscii;
}

namespace {

// Of the characters that `sample` decodes to in `encoding`, how many are no valid character,
// and out of how many.
struct DecodeTally {
  std::size_t invalid = 0;
  std::size_t characters = 0;
};
DecodeTally TallyDecoding(TextEncoding encoding, std::string_view sample) {
  DecodeTally t;
  for (std::size_t i = 0; i < sample.size(); ++t.characters) {
    const DecodedChar c = DecodeChar(encoding, sample.substr(i));
    if (!c.valid) ++t.invalid;
    i += c.length;
  }
  return t;
}

bool fullOfInvalid(const DecodeTally& t) { return t.invalid * 10 > t.characters; }

}  // namespace

std::optional<TextEncoding> LikelyEncoding(std::string_view bytes, TextEncoding used) {
  const std::size_t ascii =
      AsciiLength(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // UTF-16 reads ASCII bytes as characters of their own too, so its sample starts at 0.
  const bool wide = used == TextEncoding::Utf16Le || used == TextEncoding::Utf16Be;
  constexpr std::size_t kSample = 64 * 1024;
  const DecodeTally asUsed = TallyDecoding(used, bytes.substr(wide ? 0 : ascii, kSample));
  if (!fullOfInvalid(asUsed)) return std::nullopt;
  // UTF-16 reads any bytes as units, so it is a candidate only on evidence of it: its
  // byte-order mark at the start, or NUL bytes (which its ASCII characters hold and no other
  // encoding here writes). The bytes of a mark anywhere else are no evidence.
  const bool mayBeWide = ByteOrderMarkLength(TextEncoding::Utf16Le, bytes) > 0 ||
                         ByteOrderMarkLength(TextEncoding::Utf16Be, bytes) > 0 ||
                         bytes.substr(0, kSample).find('\0') != std::string_view::npos;
  // What detection says first; then whichever encoding decodes the sample best.
  std::optional<TextEncoding> best;
  std::size_t bestInvalid = asUsed.invalid;
  auto consider = [&](TextEncoding e) {
    if (e == used) return;
    const bool eWide = e == TextEncoding::Utf16Le || e == TextEncoding::Utf16Be;
    if (eWide && !mayBeWide) return;
    const DecodeTally t = TallyDecoding(e, bytes.substr(eWide ? 0 : ascii, kSample));
    if (!fullOfInvalid(t) && t.invalid * 4 < bestInvalid) {
      best = e;
      bestInvalid = t.invalid;
    }
  };
  consider(DetectEncoding(bytes).encoding);
  if (best) return best;
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Gb18030, TextEncoding::Big5,
                         TextEncoding::Utf16Le, TextEncoding::Utf16Be})
    consider(e);
  return best;
}

Utf8Size DecodedUtf8Size(TextEncoding encoding, std::string_view bytes) {
  const bool asciiCompatible =
      encoding != TextEncoding::Utf16Le && encoding != TextEncoding::Utf16Be;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  Utf8Size size;
  for (std::size_t i = 0; i < n;) {
    if (asciiCompatible && p[i] < 0x80) {
      const std::size_t run = AsciiLength(p + i, n - i);
      size.bytes += run;
      size.characters += run;
      i += run;
      continue;
    }
    const DecodedChar c = DecodeChar(encoding, bytes.substr(i));
    size.bytes += Utf8Length(c.codePoint);
    ++size.characters;
    i += c.length;
  }
  return size;
}

// DetectEncoding for bytes without a byte-order mark.
static TextEncoding DetectWithoutMark(std::string_view bytes) {
  if (const auto utf16 = Utf16WithoutMark(bytes.substr(0, kDetectionSample))) return *utf16;
  const std::size_t ascii =
      AsciiLength(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (ascii == bytes.size()) return TextEncoding::Gb18030;  // the same bytes in all
  const std::string_view sample = bytes.substr(ascii, kDetectionSample);
  if (IsUtf8(sample)) return TextEncoding::Utf8;
  // GBK text is often a plausible Big5 byte stream, so Big5 only on the detector's word;
  // whatever else it says (GB18030, another legacy set, nothing), GB18030 reads GBK exactly.
  // Whole novels are decided well; on a few KiB of GBK text uchardet now and then says Big5,
  // which is what naming the encoding is for.
  if (DetectorSaysBig5(sample.substr(0, kCharsetSample))) return TextEncoding::Big5;
  return TextEncoding::Gb18030;
}

DetectedEncoding DetectEncoding(std::string_view bytes) {
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf16Le, TextEncoding::Utf16Be}) {
    const std::size_t bom = ByteOrderMarkLength(e, bytes);
    if (bom == 0) continue;
    if (ReadsAsMarked(e, bytes.substr(bom))) return {e, bom};
    // A mark in front of text in another encoding (a file converted without care, or a
    // mark added in front of legacy bytes): the text decides, and the mark is skipped.
    return {DetectWithoutMark(bytes.substr(bom)), bom, e};
  }
  return {DetectWithoutMark(bytes), 0};
}

std::optional<DetectedEncoding> DetectEncodingOfStart(std::string_view start) {
  // Whichever way DetectEncoding goes, it reads at most the mark, the ASCII run after it and
  // a sample after that run (and, for UTF-16, a sample from the mark on, no longer).
  std::size_t mark = 0;
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf16Le, TextEncoding::Utf16Be})
    mark = std::max(mark, ByteOrderMarkLength(e, start));
  if (start.size() < 4 + kDetectionSample) return std::nullopt;  // a whole mark at least
  const std::size_t ascii =
      AsciiLength(reinterpret_cast<const unsigned char*>(start.data()) + mark, start.size() - mark);
  // All ASCII so far: only the text's end tells pure ASCII from a late first character.
  if (mark + ascii == start.size() || start.size() < mark + ascii + kDetectionSample)
    return std::nullopt;
  return DetectEncoding(start);
}

DecodedChar DecodeChar(TextEncoding encoding, std::string_view bytes) {
  assert(!bytes.empty());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const unsigned b0 = p[0];
  if (encoding == TextEncoding::Utf8) {
    if (b0 < 0x80) return {b0, 1};
    if (n >= 3 && (b0 & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      const char32_t c = (b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return {c, 3};
    }
  } else if (encoding != TextEncoding::Utf16Le && encoding != TextEncoding::Utf16Be) {
    if (b0 < 0x80) return {b0, 1};
    // Only lead bytes have pairs in the table, so a character there is the answer.
    if (n >= 2) {
      const char32_t c = LegacyTablesOf(encoding).pairs[(b0 - 0x80) * 256 + p[1]];
      if (c != kNoChar && c != kFourBytePrefix) return {c, 2};
    }
  }
  return DecodeCharSlowly(encoding, p, n);
}

void DecodePairRow(TextEncoding encoding, unsigned lead, char32_t (&characters)[256]) {
  // DecodeChar's own first look: only lead bytes have pairs in the table, and whatever else
  // it holds (no character, a four-byte prefix) DecodeChar reads as no two-byte character.
  const char32_t* row = LegacyTablesOf(encoding).pairs + (lead - 0x80) * 256;
  for (unsigned trail = 0; trail < 256; ++trail)
    characters[trail] = row[trail] == kFourBytePrefix ? kNoChar : row[trail];
}

std::size_t Utf8Length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 3;  // written as U+FFFD
  return c < 0x10000 ? 3 : 4;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  char buffer[4];
  out.append(buffer, static_cast<std::size_t>(PutUtf8(buffer, c) - buffer));
}

std::string DecodeToUtf8(TextEncoding encoding, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n + n / 2 + 16);  // GBK's two bytes become three; most text fits at once
  switch (encoding) {
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
      for (std::size_t i = 0; i < n;) {
        const DecodedChar c = encoding == TextEncoding::Utf16Be ? DecodeUtf16<true>(p + i, n - i)
                                                                : DecodeUtf16<false>(p + i, n - i);
        AppendUtf8(out, c.codePoint);
        i += c.length;
      }
      break;
    case TextEncoding::Utf8:
      for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
          const std::size_t run = AsciiLength(p + i, n - i);
          out.append(bytes.data() + i, run);
          i += run;
          continue;
        }
        const DecodedChar c = DecodeUtf8(p + i, n - i);
        if (c.length <= 1) {  // not ASCII, so invalid (1) or cut short at the end (0)
          AppendUtf8(out, kReplacement);
          ++i;
          continue;
        }
        out.append(bytes.data() + i, c.length);  // valid UTF-8 stays as it is
        i += c.length;
      }
      break;
    default: {
      const LegacyTables& t = LegacyTablesOf(encoding);
      for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
          const std::size_t run = AsciiLength(p + i, n - i);
          out.append(bytes.data() + i, run);
          i += run;
          continue;
        }
        const DecodedChar c = DecodeLegacy(t, p + i, n - i);
        AppendUtf8(out, c.codePoint);
        i += c.length;
      }
      break;
    }
  }
  return out;
}

std::string GbkToUtf8(std::string_view gbk) { return DecodeToUtf8(TextEncoding::Gbk, gbk); }

void AppendGbkBytes(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  if (c < 0x10000) {
    const std::uint32_t packed = code_tables::kGbkBytes[c];
    AppendPacked(out, packed != 0 ? packed : code_tables::kGbkBytes[kReplacement]);
    return;
  }
  if (c > 0x10FFFF) {
    AppendPacked(out, code_tables::kGbkBytes[kReplacement]);
    return;
  }
  // The supplementary planes follow the four-byte numbering in order. (iconv writes six
  // ideographs of plane 2 with two bytes, FE51 and the like; their four-byte form is valid
  // GB18030 too and decodes to the same character.)
  std::uint32_t index = kSupplementaryStart + (c - 0x10000);
  char bytes[4];
  bytes[3] = static_cast<char>(0x30 + index % 10);
  index /= 10;
  bytes[2] = static_cast<char>(0x81 + index % 126);
  index /= 126;
  bytes[1] = static_cast<char>(0x30 + index % 10);
  bytes[0] = static_cast<char>(0x81 + index / 10);
  out.append(bytes, 4);
}

}  // namespace quorla
