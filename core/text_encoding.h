// Text encodings of novels: detection, and decoding one character at a time.
//
// The chapter core keeps a source file as bytes in its own encoding; this unit tells which
// encoding that is and decodes characters from it, so that headings found in decoded text
// can be mapped back to exact byte offsets of the source. Supported: GBK (code page 936),
// GB18030, UTF-8, UTF-16LE, UTF-16BE, Big5.
//
// Never fails on content: a byte (UTF-16: a code unit) where no valid character starts
// decodes as U+FFFD and the walk goes on after it. Raises EOutOfMemory when the detector
// cannot get memory.
//
// The legacy encodings are decoded through tables made from the C library's own iconv
// converters when the program is built (code_tables.h), so that every part of the program
// (piece names, titles, decoding) agrees on what a byte sequence means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorla {

enum class TextEncoding { Gbk, Gb18030, Utf8, Utf16Le, Utf16Be, Big5 };

// "gbk", "gb18030", "utf-8", "utf-16le", "utf-16be", "big5".
std::string_view EncodingName(TextEncoding encoding);
// The inverse, case-insensitive; also takes "cp936", "utf8", "utf16le", "utf16be". nullopt
// for anything else.
std::optional<TextEncoding> ParseEncodingName(std::string_view name);
// GBK and GB18030: the window's own byte family (the heading pattern's bytes).
bool IsGbkFamily(TextEncoding encoding);

// The length of the byte-order mark that `bytes` starts with for `encoding` (3 for UTF-8
// EF BB BF, 2 for UTF-16 FF FE / FE FF, 0 otherwise or when absent).
std::size_t ByteOrderMarkLength(TextEncoding encoding, std::string_view bytes);

// True when the whole of `bytes` is valid UTF-8 (shortest forms, no surrogates, no character
// cut short at the end; a byte-order mark is a valid character) and holds at least one
// character beyond ASCII. Reads every byte of a valid text; stops at the first invalid one.
bool IsUtf8Text(std::string_view bytes);

struct DetectedEncoding {
  TextEncoding encoding;
  std::size_t byteOrderMark;  // bytes of BOM at the start (0 when none)
  // The encoding a byte-order mark named when the text after it turned out to be in another
  // (`encoding`); the mark is skipped all the same. nullopt when the mark was right or absent.
  std::optional<TextEncoding> markOverruled = std::nullopt;
};

// Guesses the encoding of a whole file's bytes:
//  1. a byte-order mark (UTF-8, UTF-16LE, UTF-16BE), when the text after it is in that
//     encoding (UTF-8: as in 3; UTF-16: at least half its units are characters of Chinese
//     text); when it is not, the rest of these steps decide on the text after the mark, and
//     `markOverruled` says so;
//  2. else text with NUL bytes whose units, in one byte order, are nearly all characters of
//     Chinese text (ASCII, CJK punctuation and ideographs, full-width forms) is UTF-16 in
//     that order;
//  3. else UTF-8 with non-ASCII characters and at most one invalid byte per hundred of them
//     is UTF-8;
//  4. else uchardet decides among the Chinese legacy encodings: Big5 only when uchardet
//     says Big5; GB18030 / GBK / anything else -> Gb18030;
//  5. pure ASCII (and the empty file) -> Gb18030 (identical bytes).
// Only bounded samples are examined (about 1 MiB from the start, and from the first
// non-ASCII byte onwards, of which uchardet sees the first 64 KiB), so detection costs the
// same on a 2 GiB file as on a 2 MiB one.
DetectedEncoding DetectEncoding(std::string_view bytes);

// DetectEncoding's answer for the text that `start` begins, as soon as `start` holds every
// byte that answer rests on (a byte-order mark, the ASCII run after it and the sample after
// that); nullopt while the bytes still to come could change it. For deciding while a file is
// read.
std::optional<DetectedEncoding> DetectEncodingOfStart(std::string_view start);

// When `bytes`, decoded as `used`, are full of bytes that start no character (more than one
// character in ten of a sample is U+FFFD): an encoding they decode much better in, the one
// detection picks when it does, else the best of the others. nullopt when they decode well
// as `used`, or when no encoding does much better (not text, then).
std::optional<TextEncoding> LikelyEncoding(std::string_view bytes, TextEncoding used);

struct DecodedChar {
  char32_t codePoint;    // U+FFFD where the bytes start no valid character
  std::uint16_t length;  // bytes consumed, >= 1 (UTF-16: >= 2, except a lone odd last byte)
  // False where the bytes start no valid character (codePoint then is U+FFFD); a U+FFFD
  // written in the text itself is a valid character like any other. (With a 16-bit length
  // the whole fits in 8 bytes, one register, as the hot decoding loops want it.)
  bool valid = true;
};

// Decodes the character that starts at `bytes[0]` (`bytes` non-empty). Invalid -> U+FFFD with
// length 1 (UTF-16: 2; a lone last byte: 1) and `valid` false. Exactly the characters the C
// library's iconv gives for valid input (GBK as code page 936, including 0x80 -> U+20AC).
DecodedChar DecodeChar(TextEncoding encoding, std::string_view bytes);

// The 256 two-byte sequences `lead`, 00 to FF of a legacy encoding (GBK, GB18030, Big5;
// `lead` 80 to FF) as DecodeChar reads each pair by itself: the code point where the two
// bytes are one character, else 0 (no character, a character of one byte, or the start of
// a four-byte one). A whole row at the cost of a copy, for tables built per lead byte.
void DecodePairRow(TextEncoding encoding, unsigned lead, char32_t (&characters)[256]);

// Appends the UTF-8 form of `codePoint` (surrogates and values above U+10FFFF -> U+FFFD).
void AppendUtf8(std::string& out, char32_t codePoint);
// The same bytes written at `out`, which must have room for four; returns the end. For
// loops that fill a buffer sized beforehand (inline: they call it for every character).
inline char* PutUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
    return out;
  }
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | c >> 6);
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | c >> 12);
    *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | c >> 18);
    *out++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  }
  *out++ = static_cast<char>(0x80 | (c & 0x3F));
  return out;
}
// How many bytes PutUtf8 writes for `codePoint`.
std::size_t Utf8Length(char32_t codePoint);

// The whole of `bytes` decoded to UTF-8, character by character as DecodeChar does (so
// U+FFFD per invalid byte). A byte-order mark is decoded like any character (U+FEFF); the
// caller skips it.
std::string DecodeToUtf8(TextEncoding encoding, std::string_view bytes);

// GBK (code page 936, as the window reads it) to UTF-8 for display and for file names:
// DecodeToUtf8 of TextEncoding::Gbk, whose table is the C library's CP936 with code page
// 936's user-defined areas (code_page.h). Never fails on content: each byte where no valid
// GBK character starts becomes U+FFFD and the conversion goes on with the next byte.
std::string GbkToUtf8(std::string_view gbk);

// The size of DecodeToUtf8's result and the number of characters in it, found without
// building it: one pass of DecodeChar, nothing allocated. For sizing a decoded copy, and
// refusing one too large, before any of it is made.
struct Utf8Size {
  std::uint64_t bytes = 0;
  std::uint64_t characters = 0;
};
Utf8Size DecodedUtf8Size(TextEncoding encoding, std::string_view bytes);

// Appends the bytes the window's heading pattern would see for `codePoint`: its GBK (code
// page 936) bytes where GBK has the character, else its GB18030 four-byte form; the few
// BMP characters that GB18030 writes only with two bytes (private-use code points, some
// radicals and ideographic description marks) come out in those two bytes. So a text that
// GBK can hold comes out exactly as its GBK file. A code point that neither can hold
// (surrogates, values above U+10FFFF, a few private-use ones) comes out as U+FFFD does.
void AppendGbkBytes(std::string& out, char32_t codePoint);

}  // namespace quorla
