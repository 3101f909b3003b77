// The decoding tables of the legacy encodings (GBK as code page 936, GB18030, Big5) and the
// window's bytes of each character, as constant data.
//
// They are iconv's own answers: make_code_tables asks the C library's converters once per
// byte sequence (and per code point) while the program is built and writes them out as this
// unit's source, so that no run pays for asking again. The tests hold every entry to the C
// library's iconv at run time. Only text_encoding.cpp and (for the UTF-8 of each pair)
// decoded_text.cpp read them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorla::code_tables {

// Markers in the decoding tables. Neither is a code point, and no multi-byte sequence of
// these encodings decodes to U+0000, so 0 means "no character".
inline constexpr char32_t kNoChar = 0;
inline constexpr char32_t kLeadByte = 0xFFFFFFFF;        // a byte that starts a longer character
inline constexpr char32_t kFourBytePrefix = 0xFFFFFFFE;  // two bytes that start a four-byte one

// GB18030 four-byte characters are numbered by a linear index over b1 81-FE, b2 30-39,
// b3 81-FE, b4 30-39. The Basic Multilingual Plane lies in b1 81-84 (irregular, so it comes
// from a table); the supplementary planes run in order from index 189000 (b1 90).
inline constexpr std::uint32_t kFourByteTableSize = 4 * 10 * 126 * 10;
inline constexpr std::uint32_t kSupplementaryStart = 189000;

constexpr std::uint32_t FourByteIndex(unsigned b1, unsigned b2, unsigned b3, unsigned b4) {
  return (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
}

// One legacy encoding: enough to decode a character with at most three table reads.
struct LegacyTable {
  // Bytes 80-FF alone: their character, kLeadByte or kNoChar.
  const char32_t* single;  // [128]
  // [(lead - 0x80) * 256 + trail]: the character, kFourBytePrefix or kNoChar.
  const char32_t* pairs;  // [128 * 256]
  // GB18030 only: [FourByteIndex] for b1 81-84, the four-byte part of the BMP.
  const char32_t* fourByte;  // [kFourByteTableSize], or null
  std::size_t fourByteSize;
  // [(lead - 0x80) * 256 + trail]: the pair's character in UTF-8, its bytes packed from the
  // lowest and their count in the top byte; 0 where the pair is no character of its own, or
  // one of four UTF-8 bytes. What decoded_text.h's Utf8PairTable gives.
  const std::uint32_t* utf8Pairs;  // [128 * 256]
};

extern const LegacyTable kGbk;  // code page 936, with its user-defined areas
extern const LegacyTable kGb18030;
extern const LegacyTable kBig5;

// [code point] for the BMP: the bytes the window's pattern sees for the character, packed
// big-endian into one number (1, 2 or 4 bytes, the first of a multi-byte one >= 0x81): code
// page 936's where it has the character, else GB18030's; 0 where neither can write it.
extern const std::uint32_t kGbkBytes[0x10000];

}  // namespace quorla::code_tables
