// Text encodings: decoding agrees with the C library's iconv on every character of the
// legacy encodings and on real and random texts, bad bytes become U+FFFD one by one and
// never stop decoding, and detection keeps every GBK novel in the GBK family.
#include "core/text_encoding.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/code_page.h"
#include "core/decoded_text.h"
#include "test_support.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using test::IconvName;
using test::ReadFile;

constexpr TextEncoding kAllEncodings[] = {TextEncoding::Gbk,     TextEncoding::Gb18030,
                                          TextEncoding::Utf8,    TextEncoding::Utf16Le,
                                          TextEncoding::Utf16Be, TextEncoding::Big5};
constexpr TextEncoding kLegacyEncodings[] = {TextEncoding::Gbk, TextEncoding::Gb18030,
                                             TextEncoding::Big5};

bool IsUtf16(TextEncoding encoding) {
  return encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    out += buffer;
  }
  return out;
}

// What iconv makes of the character at the start of `bytes`: its code point and length,
// or (as DecodeChar promises for that case) U+FFFD over one byte, a UTF-16 unit or a lone
// last byte when no character starts there.
class FirstCharOracle {
 public:
  explicit FirstCharOracle(TextEncoding encoding) : encoding_(encoding) {}
  DecodedChar operator()(std::string_view bytes) const {
    // Room for one character: iconv stops after it.
    const test::Converted c = test::Iconv(bytes, "UTF-32LE", IconvName(encoding_), 4);
    if (c.bytes.size() == 4) {
      const auto* u = reinterpret_cast<const unsigned char*>(c.bytes.data());
      return {static_cast<char32_t>(u[0] | u[1] << 8 | u[2] << 16 | u[3] << 24),
              static_cast<std::uint16_t>(c.used)};
    }
    return {0xFFFD, static_cast<std::uint16_t>(IsUtf16(encoding_) && bytes.size() >= 2 ? 2 : 1),
            false};
  }

 private:
  TextEncoding encoding_;
};

// `bytes` to UTF-8 through iconv, each place where no character starts replaced by U+FFFD
// over one byte (UTF-16: one unit), as the window's GbkToUtf8 does for GBK. Decoded to
// UTF-32 first: glibc's UTF-8 to UTF-8 passes sequences beyond U+10FFFF through unchecked,
// its UTF-8 to UTF-32 does not.
std::string IconvToUtf8(TextEncoding encoding, std::string_view bytes) {
  std::string utf32;
  while (!bytes.empty()) {
    const test::Converted part = test::Iconv(bytes, "UTF-32LE", IconvName(encoding));
    utf32 += part.bytes;
    bytes.remove_prefix(part.used);
    if (part.error == 0) break;
    // GBK's user-defined areas, which code page 936 has and the C library's CP936 lacks.
    const char32_t userDefined = encoding == TextEncoding::Gbk && bytes.size() >= 2
                                     ? GbkUserDefinedChar(static_cast<unsigned char>(bytes[0]),
                                                          static_cast<unsigned char>(bytes[1]))
                                     : 0;
    if (userDefined != 0) {
      const char unit[4] = {static_cast<char>(userDefined & 0xFF),
                            static_cast<char>(userDefined >> 8), 0, 0};
      utf32.append(unit, 4);
      bytes.remove_prefix(2);
      continue;
    }
    utf32 += std::string("\xFD\xFF\x00\x00", 4);
    bytes.remove_prefix(std::min<std::size_t>(IsUtf16(encoding) ? 2 : 1, bytes.size()));
  }
  const test::Converted utf8 = test::Iconv(utf32, "UTF-8", "UTF-32LE");
  EXPECT_EQ(utf8.error, 0);
  return utf8.bytes;
}

// The length of the UTF-8 character that valid UTF-8 starts with `lead`.
std::size_t Utf8Length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Valid UTF-8 text in `encoding` through iconv, character by character; characters the
// encoding lacks are left out, and `kept` (if given) receives the UTF-8 of the others.
std::string Encode(TextEncoding encoding, std::string_view utf8, std::string* kept = nullptr) {
  std::string out;
  while (!utf8.empty()) {
    const std::string_view c = utf8.substr(0, Utf8Length(utf8[0]));
    const test::Converted part = test::Iconv(c, IconvName(encoding), "UTF-8", 16);
    if (part.error == 0) {
      out += part.bytes;
      if (kept) kept->append(c);
    }
    utf8.remove_prefix(c.size());
  }
  return out;
}

// Equal byte strings, or where they first differ (whole novels are too long to print).
testing::AssertionResult SameBytes(std::string_view got, std::string_view want) {
  if (got == want) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = at < 8 ? 0 : at - 8;
  return testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at byte " << at
         << ": [" << Hex(got.substr(from, 24)) << "] vs [" << Hex(want.substr(from, 24)) << "]";
}

// Counts results that differ from the reference and keeps the first few.
class Mismatches {
 public:
  void check(std::string_view bytes, DecodedChar got, DecodedChar want) {
    if (got.codePoint == want.codePoint && got.length == want.length && got.valid == want.valid)
      return;
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "-> U+%04X/%u%s, expected U+%04X/%u%s",
                  static_cast<unsigned>(got.codePoint), unsigned{got.length},
                  got.valid ? "" : " (invalid)", static_cast<unsigned>(want.codePoint),
                  unsigned{want.length}, want.valid ? "" : " (invalid)");
    add("[" + Hex(bytes) + "] " + buffer);
  }
  void checkBytes(char32_t c, std::string_view got, std::string_view want) {
    if (got == want) return;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    add(std::string(buffer) + " -> [" + Hex(got) + "], expected [" + Hex(want) + "]");
  }
  std::size_t count() const { return count_; }
  const std::string& examples() const { return examples_; }

 private:
  void add(const std::string& example) {
    if (++count_ <= 8) examples_ += example + "; ";
  }
  std::size_t count_ = 0;
  std::string examples_;
};

// The corpus: each work as GBK (*.gbk.*) and as distributed (*.utf8.*).
struct CorpusWork {
  std::string name, gbk, utf8;
};

std::vector<CorpusWork> Corpus() {
  std::vector<CorpusWork> works;
  const fs::path dir = QUORLA_CORPUS_DIR;
  if (!fs::is_directory(dir)) return works;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::size_t at = name.find(".gbk.");
    if (at == std::string::npos) continue;
    const std::string utf8Name = name.substr(0, at) + ".utf8." + name.substr(at + 5);
    works.push_back({name, ReadFile(entry.path().string()), ReadFile((dir / utf8Name).string())});
  }
  return works;
}

const fs::path kSampleNovel = fs::path(QUORLA_SOURCE_DIR) / "samples" / "sample-novel.gbk.txt";

// ---- names and byte-order marks ----

TEST(EncodingNames, NamesParseBackAndAliasesAreAccepted) {
  for (TextEncoding e : kAllEncodings) {
    SCOPED_TRACE(EncodingName(e));
    EXPECT_EQ(ParseEncodingName(EncodingName(e)), e);
  }
  struct Case {
    const char* name;
    std::optional<TextEncoding> encoding;
  } cases[] = {
      {"GBK", TextEncoding::Gbk},
      {"Cp936", TextEncoding::Gbk},
      {"GB18030", TextEncoding::Gb18030},
      {"UTF-8", TextEncoding::Utf8},
      {"utf8", TextEncoding::Utf8},
      {"UTF16LE", TextEncoding::Utf16Le},
      {"utf16be", TextEncoding::Utf16Be},
      {"BIG5", TextEncoding::Big5},
      {"", std::nullopt},
      {"utf-16", std::nullopt},
      {"big5-hkscs", std::nullopt},
      {"gbk ", std::nullopt},
      {"gb2312", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseEncodingName(c.name), c.encoding);
  }
  EXPECT_EQ(ParseEncodingName(std::string_view("utf-8\0", 6)), std::nullopt);
  for (TextEncoding e : kAllEncodings) {
    SCOPED_TRACE(EncodingName(e));
    EXPECT_EQ(IsGbkFamily(e), e == TextEncoding::Gbk || e == TextEncoding::Gb18030);
  }
}

TEST(ByteOrderMarkLength, OnlyTheMarkOfTheGivenEncoding) {
  struct Case {
    const char* name;
    TextEncoding encoding;
    std::string bytes;
    std::size_t length;
  } cases[] = {
      {"UTF-8 mark", TextEncoding::Utf8, std::string("\xEF\xBB\xBF") + "a", 3},
      {"UTF-8 mark alone", TextEncoding::Utf8, "\xEF\xBB\xBF", 3},
      {"UTF-8 mark cut short", TextEncoding::Utf8, "\xEF\xBB", 0},
      {"UTF-8 without mark", TextEncoding::Utf8, "a\xEF\xBB\xBF", 0},
      {"UTF-16LE mark", TextEncoding::Utf16Le, std::string("\xFF\xFE") + "a", 2},
      {"UTF-16LE given the BE mark", TextEncoding::Utf16Le, "\xFE\xFF", 0},
      {"UTF-16BE mark", TextEncoding::Utf16Be, "\xFE\xFF", 2},
      {"UTF-16BE given the LE mark", TextEncoding::Utf16Be, "\xFF\xFE", 0},
      {"GBK never has one", TextEncoding::Gbk, "\xEF\xBB\xBF", 0},
      {"GB18030 never has one", TextEncoding::Gb18030, "\xFF\xFE", 0},
      {"Big5 never has one", TextEncoding::Big5, "\xFE\xFF", 0},
      {"empty", TextEncoding::Utf8, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ByteOrderMarkLength(c.encoding, c.bytes), c.length);
  }
}

// ---- whole-text UTF-8 validity ----

// The reference: DecodeChar (held to iconv below) character by character, every character
// beyond ASCII decoded from more than one byte.
bool DecodesAsUtf8Throughout(std::string_view bytes) {
  bool beyondAscii = false;
  while (!bytes.empty()) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, bytes);
    if (static_cast<unsigned char>(bytes[0]) >= 0x80) {
      if (c.length < 2) return false;
      beyondAscii = true;
    }
    bytes.remove_prefix(c.length);
  }
  return beyondAscii;
}

TEST(IsUtf8Text, NamedCases) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", false},
      {"pure ASCII", "Chapter 1\n", false},
      {"Chinese", "第一章 开始\n", true},
      {"byte-order mark alone", "\xEF\xBB\xBF", true},
      {"four-byte character", "x😀", true},
      {"GBK", "\xB5\xDA\xD2\xBB\xD5\xC2 ", false},
      {"last character cut short", "第\xE4\xB8", false},
      {"overlong slash", "a\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lone continuation after eight ASCII bytes", "abcdefgh\x80", false},
      {"stray byte after a long valid text", std::string(1 << 16, 'a') + "第" + "\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsUtf8Text(c.bytes), c.valid);
    EXPECT_EQ(DecodesAsUtf8Throughout(c.bytes), c.valid);
  }
}

// Every one- and two-byte input and every three-byte one with a lead byte from E0 to F4, each
// at every offset of an ASCII run (the eight-byte steps) and followed by a valid character.
TEST(IsUtf8Text, AgreesWithTheDecoderOnEveryShortInput) {
  const unsigned seconds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::vector<std::string> inputs;
  for (unsigned a = 0; a < 256; ++a) {
    inputs.push_back(std::string(1, static_cast<char>(a)));
    for (unsigned b = 0; b < 256; ++b) {
      inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  for (unsigned a = 0xE0; a <= 0xF4; ++a) {
    for (unsigned b : seconds) {
      for (unsigned c : seconds) {
        inputs.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        inputs.push_back(
            {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), '\x80'});
      }
    }
  }
  int failures = 0;
  for (const std::string& input : inputs) {
    for (std::size_t offset : {0, 3, 8, 9}) {
      for (const char* after : {"", "章"}) {
        const std::string text = std::string(offset, 'a') + input + after;
        if (IsUtf8Text(text) != DecodesAsUtf8Throughout(text)) {
          ADD_FAILURE() << Hex(text);
          if (++failures > 5) return;
        }
      }
    }
  }
}

// ---- decoding against iconv ----

// The tables are built on first use; threads that race to that first use all get the same
// answers. (ctest runs each test in a process of its own, so this one builds the tables.)
TEST(DecodeChar, ThreadsRacingToTheFirstUseAgree) {
  const std::string text = "第一章 開始，大家好。€";
  std::vector<std::string> encoded, expected;
  for (TextEncoding e : kLegacyEncodings) {
    encoded.push_back(Encode(e, text));
    expected.push_back(IconvToUtf8(e, encoded.back()));
  }
  constexpr std::size_t kThreads = 8;
  std::vector<std::vector<std::string>> decoded(kThreads, std::vector<std::string>(3));
  std::vector<std::string> gbkBytes(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t i = (k + t) % 3;  // each thread starts at another encoding
        for (std::string_view rest = encoded[i]; !rest.empty();) {
          const DecodedChar c = DecodeChar(kLegacyEncodings[i], rest);
          AppendUtf8(decoded[t][i], c.codePoint);
          rest.remove_prefix(c.length);
        }
      }
      for (char32_t c : std::u32string_view(U"第€")) AppendGbkBytes(gbkBytes[t], c);
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(decoded[t], expected);
    EXPECT_EQ(gbkBytes[t], "\xB5\xDA\x80");
  }
  EXPECT_EQ(expected[0], text);
}

TEST(DecodeChar, KnownCharactersOfEachEncoding) {
  struct Case {
    const char* name;
    TextEncoding encoding;
    std::string bytes;
    char32_t codePoint;
    std::uint32_t length;
  } cases[] = {
      {"GBK 第", TextEncoding::Gbk, "\xB5\xDA", U'第', 2},
      {"GBK trail byte 0x5C", TextEncoding::Gbk, "\xD5\\", U'誠', 2},
      {"GBK 0x80 is the euro sign", TextEncoding::Gbk, "\x80", U'€', 1},
      {"GBK 0xFF", TextEncoding::Gbk, "\xFF\xA1", 0xFFFD, 1},
      {"GB18030 第", TextEncoding::Gb18030, "\xB5\xDA", U'第', 2},
      {"GB18030 0x80 is no character", TextEncoding::Gb18030, "\x80", 0xFFFD, 1},
      {"GB18030 euro sign", TextEncoding::Gb18030, "\xA2\xE3", U'€', 2},
      {"GB18030 first four-byte code", TextEncoding::Gb18030, "\x81\x30\x81\x30", 0x80, 4},
      {"GB18030 U+FFFD", TextEncoding::Gb18030, "\x84\x31\xA4\x37", 0xFFFD, 4},
      {"GB18030 U+10000", TextEncoding::Gb18030, "\x90\x30\x81\x30", 0x10000, 4},
      {"GB18030 U+10FFFF", TextEncoding::Gb18030, "\xE3\x32\x9A\x35", 0x10FFFF, 4},
      {"GB18030 past U+10FFFF", TextEncoding::Gb18030, "\xE3\x32\x9A\x36", 0xFFFD, 1},
      {"GB18030 four-byte code cut short", TextEncoding::Gb18030, "\x81\x30\x81", 0xFFFD, 1},
      {"Big5 第", TextEncoding::Big5, "\xB2\xC4", U'第', 2},
      {"Big5 開", TextEncoding::Big5, "\xB6\x7D", U'開', 2},
      {"Big5 lead byte alone", TextEncoding::Big5, "\xB2", 0xFFFD, 1},
      {"UTF-8 第", TextEncoding::Utf8, "\xE7\xAC\xAC", U'第', 3},
      {"UTF-8 byte-order mark", TextEncoding::Utf8, "\xEF\xBB\xBF", 0xFEFF, 3},
      {"UTF-16LE 第", TextEncoding::Utf16Le, "\x2C\x7B", U'第', 2},
      {"UTF-16BE 第", TextEncoding::Utf16Be, "\x7B\x2C", U'第', 2},
      {"UTF-16LE pair", TextEncoding::Utf16Le, std::string("\x40\xD8\x00\xDC", 4), 0x20000, 4},
      {"UTF-16BE pair", TextEncoding::Utf16Be, std::string("\xD8\x40\xDC\x00", 4), 0x20000, 4},
      {"ASCII NUL", TextEncoding::Gbk, std::string(1, '\0'), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedChar got = DecodeChar(c.encoding, c.bytes);
    EXPECT_EQ(got.codePoint, c.codePoint);
    EXPECT_EQ(got.length, c.length);
  }
}

// Every byte and every byte pair: single-byte characters, every two-byte code, lead bytes
// with a bad trail byte (ASCII or not), GB18030's four-byte prefixes cut short.
TEST(DecodeChar, LegacyEncodingsAgreeWithIconvOnEveryOneAndTwoByteInput) {
  for (TextEncoding e : kLegacyEncodings) {
    SCOPED_TRACE(EncodingName(e));
    FirstCharOracle iconvFirst(e);
    Mismatches m;
    std::size_t twoByteChars = 0;
    for (unsigned first = 0; first <= 0xFF; ++first) {
      const std::string one(1, static_cast<char>(first));
      m.check(one, DecodeChar(e, one), iconvFirst(one));
      for (unsigned second = 0; second <= 0xFF; ++second) {
        const std::string two = one + static_cast<char>(second);
        DecodedChar want = iconvFirst(two);
        // GBK's user-defined areas, which code page 936 has and the C library's CP936 lacks.
        const char32_t userDefined = GbkUserDefinedChar(static_cast<unsigned char>(first),
                                                        static_cast<unsigned char>(second));
        if (e == TextEncoding::Gbk && userDefined != 0) want = {userDefined, 2};
        m.check(two, DecodeChar(e, two), want);
        if (want.length == 2) ++twoByteChars;
      }
    }
    EXPECT_EQ(m.count(), 0u) << m.examples();
    // Each of them has some 14,000 to 24,000 two-byte characters.
    EXPECT_GT(twoByteChars, 13000u);
  }
}

// The UTF-8 pair tables written with the code tables, against DecodeChar on every pair: the
// pair's character in UTF-8 where DecodeChar reads two bytes as one character of the Basic
// Multilingual Plane, else 0 (left to DecodeChar).
TEST(Utf8PairTable, EveryPairIsDecodeCharsCharacterInUtf8) {
  for (TextEncoding e : kLegacyEncodings) {
    SCOPED_TRACE(EncodingName(e));
    const std::uint32_t* table = Utf8PairTable(e);
    ASSERT_NE(table, nullptr);
    std::size_t characters = 0, mismatches = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      for (unsigned trail = 0; trail <= 0xFF; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const DecodedChar c = DecodeChar(e, std::string_view(pair, 2));
        std::uint32_t want = 0;
        if (c.length == 2 && c.valid && c.codePoint < 0x10000) {
          std::string utf8;
          AppendUtf8(utf8, c.codePoint);
          for (std::size_t i = 0; i < utf8.size(); ++i)
            want |= static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i])) << (8 * i);
          want |= static_cast<std::uint32_t>(utf8.size()) << 24;
          ++characters;
        }
        const std::uint32_t got = table[(lead - 0x80) * 256 + trail];
        if (got != want && ++mismatches <= 5)
          ADD_FAILURE() << std::hex << lead << " " << trail << ": " << got << " != " << want;
      }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(characters, 13000u);
  }
  EXPECT_EQ(Utf8PairTable(TextEncoding::Utf8), nullptr);
}

TEST(DecodePairRow, EveryPairIsDecodeCharsTwoByteCharacterOrNone) {
  for (TextEncoding e : kLegacyEncodings) {
    SCOPED_TRACE(EncodingName(e));
    std::size_t characters = 0, mismatches = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      char32_t row[256];
      DecodePairRow(e, lead, row);
      for (unsigned trail = 0; trail <= 0xFF; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const DecodedChar c = DecodeChar(e, std::string_view(pair, 2));
        const char32_t want = c.length == 2 && c.valid ? c.codePoint : 0;
        characters += want != 0 ? 1 : 0;
        if (row[trail] != want && ++mismatches <= 5)
          ADD_FAILURE() << std::hex << lead << " " << trail << ": "
                        << static_cast<std::uint32_t>(row[trail])
                        << " != " << static_cast<std::uint32_t>(want);
      }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(characters, 13000u);
  }
}

// All of GB18030's four-byte space: the BMP part (b1 81-84) that comes from the table, the
// supplementary planes (b1 90-E3) that follow the linear numbering and the unassigned rest;
// and every four-byte prefix followed by each possible third byte and by bad fourth bytes.
TEST(DecodeChar, Gb18030AgreesWithIconvOnEveryFourByteCode) {
  FirstCharOracle iconvFirst(TextEncoding::Gb18030);
  Mismatches m;
  std::size_t bmp = 0, supplementary = 0;
  std::vector<unsigned> digits, fourthBytes = {0x00, 0x2F, 0x3A, 0x80, 0xFF};
  for (unsigned d = 0x30; d <= 0x39; ++d) digits.push_back(d);
  fourthBytes.insert(fourthBytes.end(), digits.begin(), digits.end());
  std::string four(4, '\0');
  for (unsigned b1 = 0x81; b1 <= 0xFE; ++b1)
    for (unsigned b2 = 0x30; b2 <= 0x39; ++b2)
      for (unsigned b3 = 0x00; b3 <= 0xFF; ++b3)
        for (unsigned b4 : (b3 >= 0x81 && b3 <= 0xFE ? fourthBytes : digits)) {
          four[0] = static_cast<char>(b1);
          four[1] = static_cast<char>(b2);
          four[2] = static_cast<char>(b3);
          four[3] = static_cast<char>(b4);
          const DecodedChar want = iconvFirst(four);
          m.check(four, DecodeChar(TextEncoding::Gb18030, four), want);
          if (want.length == 4) ++(want.codePoint < 0x10000 ? bmp : supplementary);
        }
  EXPECT_EQ(m.count(), 0u) << m.examples();
  EXPECT_GT(bmp, 39000u);
  EXPECT_EQ(supplementary, 0x100000u);
}

// Every one- and two-byte input, every three-byte input with a three-byte lead (overlong
// forms, surrogates, bad continuation bytes, cut-short characters), and four-byte inputs
// made of the boundary values of each position.
TEST(DecodeChar, Utf8AgreesWithIconvOnShortInputs) {
  FirstCharOracle iconvFirst(TextEncoding::Utf8);
  Mismatches m;
  std::string bytes;
  for (unsigned b0 = 0; b0 <= 0xFF; ++b0) {
    bytes.assign(1, static_cast<char>(b0));
    m.check(bytes, DecodeChar(TextEncoding::Utf8, bytes), iconvFirst(bytes));
    for (unsigned b1 = 0; b1 <= 0xFF; ++b1) {
      bytes.assign({static_cast<char>(b0), static_cast<char>(b1)});
      m.check(bytes, DecodeChar(TextEncoding::Utf8, bytes), iconvFirst(bytes));
      if (b0 < 0xE0 || b0 > 0xEF) continue;
      for (unsigned b2 = 0; b2 <= 0xFF; ++b2) {
        bytes.assign({static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2)});
        m.check(bytes, DecodeChar(TextEncoding::Utf8, bytes), iconvFirst(bytes));
      }
    }
  }
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                 0x9F, 0xA0, 0xBF, 0xC0, 0xE0, 0xFF};
  for (unsigned b0 = 0xF0; b0 <= 0xFF; ++b0)
    for (unsigned char b1 : edges)
      for (unsigned char b2 : edges)
        for (unsigned char b3 : edges) {
          bytes.assign({static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                        static_cast<char>(b3)});
          m.check(bytes, DecodeChar(TextEncoding::Utf8, bytes), iconvFirst(bytes));
        }
  EXPECT_EQ(m.count(), 0u) << m.examples();
}

// Every code unit alone, every surrogate before a choice of units, and units cut to one
// byte.
TEST(DecodeChar, Utf16AgreesWithIconvUnitByUnit) {
  for (TextEncoding e : {TextEncoding::Utf16Le, TextEncoding::Utf16Be}) {
    SCOPED_TRACE(EncodingName(e));
    const bool big = e == TextEncoding::Utf16Be;
    auto unit = [big](char32_t u) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      return big ? std::string{hi, lo} : std::string{lo, hi};
    };
    FirstCharOracle iconvFirst(e);
    Mismatches m;
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
      const std::string one = unit(u);
      m.check(one, DecodeChar(e, one), iconvFirst(one));
      m.check(one.substr(0, 1), DecodeChar(e, one.substr(0, 1)), iconvFirst(one.substr(0, 1)));
      const std::string withA = one + unit(u'A');
      m.check(withA, DecodeChar(e, withA), iconvFirst(withA));
    }
    for (char32_t first = 0xD800; first <= 0xDFFF; ++first) {
      for (char32_t next :
           {0xDC00u, 0xDC01u, 0xDE37u, 0xDFFFu, 0xD800u, 0xDBFFu, 0xE000u, 0x0041u, 0xFEFFu}) {
        const std::string pair = unit(first) + unit(next);
        m.check(pair, DecodeChar(e, pair), iconvFirst(pair));
      }
      const std::string cut = unit(first) + unit(0xDC00).substr(0, 1);
      m.check(cut, DecodeChar(e, cut), iconvFirst(cut));
    }
    EXPECT_EQ(m.count(), 0u) << m.examples();
  }
}

TEST(AppendUtf8, EveryScalarValueAsIconvWritesItAndDecodesBack) {
  Mismatches m;
  std::string got, want;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c == 0xD800) c = 0xE000;
    got.clear();
    AppendUtf8(got, c);
    const char utf32[4] = {static_cast<char>(c), static_cast<char>(c >> 8),
                           static_cast<char>(c >> 16), 0};
    want = test::Iconv(std::string_view(utf32, 4), "UTF-8", "UTF-32LE", 8).bytes;
    m.checkBytes(c, got, want);
    m.check(got, DecodeChar(TextEncoding::Utf8, got), {c, static_cast<std::uint16_t>(got.size())});
  }
  EXPECT_EQ(m.count(), 0u) << m.examples();
  for (char32_t c : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string out = "x";
    AppendUtf8(out, c);
    EXPECT_EQ(out, "x\xEF\xBF\xBD");
  }
}

// ---- whole texts ----

TEST(DecodeToUtf8, CorpusDecodesExactlyAsIconvInEveryEncoding) {
  const auto corpus = Corpus();
  if (!fs::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  ASSERT_FALSE(corpus.empty());
  for (const auto& work : corpus) {
    SCOPED_TRACE(work.name);
    const std::string fromGbk = DecodeToUtf8(TextEncoding::Gbk, work.gbk);
    EXPECT_TRUE(SameBytes(fromGbk, IconvToUtf8(TextEncoding::Gbk, work.gbk)));
    EXPECT_TRUE(SameBytes(fromGbk, work.utf8));
    EXPECT_TRUE(SameBytes(DecodeToUtf8(TextEncoding::Gb18030, work.gbk), work.utf8));
    EXPECT_TRUE(SameBytes(DecodeToUtf8(TextEncoding::Utf8, work.utf8), work.utf8));
    for (TextEncoding e : {TextEncoding::Utf16Le, TextEncoding::Utf16Be}) {
      SCOPED_TRACE(EncodingName(e));
      EXPECT_TRUE(SameBytes(DecodeToUtf8(e, Encode(e, work.utf8)), work.utf8));
    }
  }
}

// Random characters from many scripts and planes, each text in every encoding that can hold
// its characters (iconv writes them; what an encoding lacks is left out): DecodeToUtf8 and
// a walk with DecodeChar both give back exactly the characters written.
TEST(DecodeToUtf8, RandomTextsDecodeToTheCharactersIconvWrote) {
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x20, 0x7E},       {0x0A, 0x0D},       {0x80, 0x2FF},      {0x370, 0x4FF},
      {0x2000, 0x206F},   {0x2E80, 0x2FFF},   {0x3000, 0x33FF},   {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xE000, 0xE8FF},   {0xF900, 0xFAFF},   {0xFE30, 0xFFFF},
      {0x10000, 0x1FFFF}, {0x20000, 0x2A6DF}, {0xF0000, 0x10FFFF}};
  std::mt19937 rng(20240611);
  for (int round = 0; round < 60; ++round) {
    std::string utf8;
    const std::size_t length = rng() % 400;
    for (std::size_t i = 0; i < length; ++i) {
      const auto& [low, high] = ranges[rng() % std::size(ranges)];
      const auto c = static_cast<char32_t>(low + rng() % (high - low + 1));
      if (c < 0xD800 || c > 0xDFFF) AppendUtf8(utf8, c);
    }
    for (TextEncoding e : kAllEncodings) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << EncodingName(e));
      std::string kept;
      const std::string bytes = Encode(e, utf8, &kept);
      EXPECT_TRUE(SameBytes(DecodeToUtf8(e, bytes), kept));
      std::string walked;
      for (std::string_view rest = bytes; !rest.empty();) {
        const DecodedChar c = DecodeChar(e, rest);
        AppendUtf8(walked, c.codePoint);
        rest.remove_prefix(c.length);
      }
      EXPECT_TRUE(SameBytes(walked, kept));
    }
  }
}

TEST(DecodeToUtf8, EachBadByteBecomesOneReplacementAndDecodingGoesOn) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    TextEncoding encoding;
    std::string bytes, utf8;
  } cases[] = {
      {"GBK 0xFF between letters", TextEncoding::Gbk, std::string("a\xFF") + "b", "a" + r + "b"},
      {"GBK lead byte at the end", TextEncoding::Gbk, "a\xB5", "a" + r},
      {"GBK lead byte before a line end", TextEncoding::Gbk, "\xB5\n\xB5\xDA", r + "\n第"},
      {"GBK lead byte before a bad trail", TextEncoding::Gbk, std::string("\x81\x7F") + "a",
       r + "\x7F" + "a"},
      {"GB18030 0x80", TextEncoding::Gb18030, "\x80\xB5\xDA", r + "第"},
      {"GB18030 four-byte code cut short", TextEncoding::Gb18030, "\x81\x30\x81", r + "0" + r},
      {"GB18030 unassigned four-byte code", TextEncoding::Gb18030, "\x84\x31\xA5\x30",
       r + "1" + r + "0"},
      {"GB18030 four-byte code with a bad third byte", TextEncoding::Gb18030, "\x81\x30\x20\x30",
       r + "0 0"},
      {"Big5 lead byte GBK has, Big5 has not", TextEncoding::Big5, "\x81\x40", r + "@"},
      {"Big5 lead byte at the end", TextEncoding::Big5, "\xA4\x40\xA4", "一" + r},
      {"UTF-8 overlong NUL", TextEncoding::Utf8, "\xC0\x80", r + r},
      {"UTF-8 overlong three bytes", TextEncoding::Utf8, "\xE0\x9F\xBF", r + r + r},
      {"UTF-8 surrogate", TextEncoding::Utf8, std::string("\xED\xA0\x80") + "a", r + r + r + "a"},
      {"UTF-8 past U+10FFFF", TextEncoding::Utf8, "\xF4\x90\x80\x80", r + r + r + r},
      {"UTF-8 cut short before ASCII", TextEncoding::Utf8, std::string("\xE7\xAC") + "a",
       r + r + "a"},
      {"UTF-8 cut short at the end", TextEncoding::Utf8, "a\xF0\x9F\x98", "a" + r + r + r},
      {"UTF-8 lone continuation byte", TextEncoding::Utf8, "\x80\xE7\xAC\xAC", r + "第"},
      {"UTF-16LE lone high surrogate", TextEncoding::Utf16Le, std::string("\x00\xD8\x61\x00", 4),
       r + "a"},
      {"UTF-16LE lone low surrogate", TextEncoding::Utf16Le, std::string("\x00\xDC\x2C\x7B", 4),
       r + "第"},
      {"UTF-16LE high surrogate at the end", TextEncoding::Utf16Le, std::string("a\x00\x3D\xD8", 4),
       "a" + r},
      {"UTF-16LE odd last byte", TextEncoding::Utf16Le, std::string("\x61\x00\x62", 3), "a" + r},
      {"UTF-16BE two high surrogates", TextEncoding::Utf16Be,
       std::string("\xD8\x3D\xD8\x3D\xDE\x00", 6), r + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeToUtf8(c.encoding, c.bytes), c.utf8);
    EXPECT_EQ(IconvToUtf8(c.encoding, c.bytes), c.utf8);
  }
}

// ASCII runs are skipped in whole words: a character after a run of any length, at any
// place in a word, is still found.
TEST(DecodeToUtf8, CharactersAfterAsciiRunsOfEveryLength) {
  for (TextEncoding e : kAllEncodings) {
    SCOPED_TRACE(EncodingName(e));
    const std::string di = Encode(e, "第"), a = Encode(e, "a");
    for (std::size_t run = 0; run < 80; ++run) {
      SCOPED_TRACE(run);
      std::string bytes;
      for (std::size_t i = 0; i < run; ++i) bytes += a;
      bytes += di + a;
      EXPECT_EQ(DecodeToUtf8(e, bytes), std::string(run, 'a') + "第a");
    }
  }
  for (std::size_t run = 0; run < 80; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(DetectEncoding(std::string(run, 'a') + "第a").encoding, TextEncoding::Utf8);
  }
}

// Random bytes weighted towards the values where the encodings' rules change: whatever
// comes, every encoding decodes exactly as iconv does with one U+FFFD per bad byte (UTF-16:
// per bad unit), and a walk with DecodeChar agrees. (The window's GbkToUtf8 is the GBK case.)
TEST(DecodeToUtf8, RandomBytesDecodeAsIconvWithOneReplacementPerBadUnit) {
  const unsigned char edges[] = {0x00, 0x0A, 0x20, 0x30, 0x35, 0x39, 0x3F, 0x40, 0x41, 0x7E,
                                 0x7F, 0x80, 0x81, 0x84, 0x8F, 0x90, 0x9F, 0xA0, 0xA1, 0xA4,
                                 0xB5, 0xBF, 0xC0, 0xC2, 0xD8, 0xDA, 0xDC, 0xDF, 0xE0, 0xE3,
                                 0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF9, 0xFA, 0xFE, 0xFF};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(rng() % 40, '\0');
    for (char& b : bytes)
      b = static_cast<char>(rng() % 3 == 0 ? rng() % 256 : edges[rng() % std::size(edges)]);
    for (TextEncoding e : kAllEncodings) {
      const std::string expected = IconvToUtf8(e, bytes);
      const std::string got = DecodeToUtf8(e, bytes);
      std::string walked;
      for (std::string_view rest = bytes; !rest.empty();) {
        const DecodedChar c = DecodeChar(e, rest);
        ASSERT_GE(c.length, 1u);
        ASSERT_LE(c.length, rest.size());
        AppendUtf8(walked, c.codePoint);
        rest.remove_prefix(c.length);
      }
      if (got != expected || walked != expected) {
        ADD_FAILURE() << EncodingName(e) << " [" << Hex(bytes) << "]: DecodeToUtf8 [" << Hex(got)
                      << "], walk [" << Hex(walked) << "], iconv [" << Hex(expected) << "]";
        return;
      }
    }
  }
}

// ---- the window's bytes ----

// Every code point: GBK's bytes where CP936 has the character, else GB18030's (from iconv in
// the BMP, the four-byte numbering beyond it), else those of U+FFFD; and each decodes back.
TEST(AppendGbkBytes, GbkWhereGbkHasTheCharacterElseGb18030) {
  FirstCharOracle gb18030First(TextEncoding::Gb18030);
  const std::string replacement = "\x84\x31\xA4\x37";  // U+FFFD in GB18030
  Mismatches m;
  std::size_t inGbk = 0, bmpInGb18030Only = 0;
  std::string got, want;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    got.clear();
    AppendGbkBytes(got, c);
    if (c >= 0xD800 && c <= 0xDFFF) {
      m.checkBytes(c, got, replacement);
      continue;
    }
    const char utf32[4] = {static_cast<char>(c), static_cast<char>(c >> 8),
                           static_cast<char>(c >> 16), 0};
    const test::Converted gbk = test::Iconv(std::string_view(utf32, 4), "CP936", "UTF-32LE", 8);
    want = gbk.bytes;
    // iconv writes nothing at all for the tag characters U+E0000-E007F; the window's bytes
    // keep them, as every character, in a form that decodes back.
    if (gbk.error == 0 && !want.empty()) {
      ++inGbk;
      m.checkBytes(c, got, want);
      m.check(got, DecodeChar(TextEncoding::Gbk, got), {c, static_cast<std::uint16_t>(got.size())});
    } else if (c < 0x10000) {
      const test::Converted gb18030 =
          test::Iconv(std::string_view(utf32, 4), "GB18030", "UTF-32LE", 8);
      want = gb18030.bytes;
      if (gb18030.error != 0) {
        m.checkBytes(c, got, replacement);
        continue;
      }
      ++bmpInGb18030Only;
      m.checkBytes(c, got, want);
      m.check(got, DecodeChar(TextEncoding::Gb18030, got),
              {c, static_cast<std::uint16_t>(got.size())});
    } else {
      m.check(got, gb18030First(got), {c, 4});
      m.check(got, DecodeChar(TextEncoding::Gb18030, got), {c, 4});
    }
  }
  EXPECT_EQ(m.count(), 0u) << m.examples();
  EXPECT_GT(inGbk, 21000u);
  EXPECT_GT(bmpInGb18030Only, 30000u);
  for (char32_t c : {0x110000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    got = "x";
    AppendGbkBytes(got, c);
    EXPECT_EQ(got, "x" + replacement);
  }
}

// A text GBK can hold comes out exactly as its GBK file.
TEST(AppendGbkBytes, DecodedCorpusComesOutAsItsGbkFile) {
  const auto corpus = Corpus();
  if (!fs::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  ASSERT_FALSE(corpus.empty());
  for (const auto& work : corpus) {
    SCOPED_TRACE(work.name);
    std::string gbk;
    for (std::string_view rest = work.utf8; !rest.empty();) {
      const DecodedChar c = DecodeChar(TextEncoding::Utf8, rest);
      AppendGbkBytes(gbk, c.codePoint);
      rest.remove_prefix(c.length);
    }
    EXPECT_TRUE(SameBytes(gbk, work.gbk));
  }
}

// ---- detection ----

// A novel in GBK built from corpus lines the way novels are laid out: title, preface,
// chapters "第<n>章 <title>" with indented paragraphs, CRLF line ends.
std::string MakeGbkNovel(const std::vector<std::string>& lines, unsigned seed, int chapters) {
  std::mt19937 rng(seed);
  auto line = [&] { return lines[rng() % lines.size()]; };
  auto title = [&] {  // a few characters of a line, without its punctuation
    std::string t;
    const std::string source = line();
    for (std::string_view rest = source; !rest.empty() && t.size() < 18;) {
      const std::string_view c = rest.substr(0, Utf8Length(rest[0]));
      if (c >= "\xE4\xB8\x80" && c < "\xEA\x80\x80") t.append(c);  // U+4E00 to U+9FFF
      rest.remove_prefix(c.size());
    }
    return t;
  };
  const char* numerals[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
  std::string utf8 = "《" + title() + "》\r\n\r\n" + line() + "\r\n";
  for (int c = 1; c <= chapters; ++c) {
    utf8 += "第" + (c % 3 == 0 ? std::to_string(c) : std::string(numerals[c % 10])) + "章 " +
            title() + "\r\n";
    for (int p = 0; p < 20; ++p) utf8 += "　　" + line() + "\r\n";
  }
  return Encode(TextEncoding::Gbk, utf8);
}

std::vector<std::string> CorpusLines(const std::vector<CorpusWork>& corpus) {
  std::vector<std::string> lines;
  for (const auto& work : corpus) {
    std::size_t start = 0;
    while (start < work.utf8.size()) {
      std::size_t end = work.utf8.find('\n', start);
      if (end == std::string::npos) end = work.utf8.size();
      std::string l = work.utf8.substr(start, end - start);
      while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
      if (l.size() > 30) lines.push_back(l);
      start = end + 1;
    }
  }
  return lines;
}

TEST(DetectEncoding, GbkNovelsStayInTheGbkFamily) {
  const auto corpus = Corpus();
  if (!fs::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  ASSERT_FALSE(corpus.empty());
  std::vector<std::pair<std::string, std::string>> novels;
  for (const auto& work : corpus) novels.emplace_back(work.name, work.gbk);
  novels.emplace_back("bundled sample", ReadFile(kSampleNovel.string()));
  const auto lines = CorpusLines(corpus);
  for (unsigned seed = 1; seed <= 4; ++seed)
    for (int chapters : {3, 30, 300}) {
      novels.emplace_back(
          "generated, seed " + std::to_string(seed) + ", " + std::to_string(chapters) + " chapters",
          MakeGbkNovel(lines, seed, chapters));
    }
  for (const auto& [name, bytes] : novels) {
    SCOPED_TRACE(testing::Message() << name << ", " << bytes.size() << " bytes");
    const DetectedEncoding d = DetectEncoding(bytes);
    EXPECT_TRUE(IsGbkFamily(d.encoding)) << EncodingName(d.encoding);
    EXPECT_EQ(d.byteOrderMark, 0u);
  }
}

TEST(DetectEncoding, UnicodeFilesByMarkOrByValidUtf8) {
  const auto corpus = Corpus();
  if (!fs::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  ASSERT_FALSE(corpus.empty());
  for (const auto& work : corpus) {
    SCOPED_TRACE(work.name);
    const std::string excerpt = work.utf8.substr(0, 20000);
    struct Case {
      const char* name;
      std::string bytes;
      TextEncoding encoding;
      std::size_t mark;
    } cases[] = {
        {"UTF-8", work.utf8, TextEncoding::Utf8, 0},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + work.utf8, TextEncoding::Utf8, 3},
        {"UTF-16LE with mark", "\xFF\xFE" + Encode(TextEncoding::Utf16Le, excerpt),
         TextEncoding::Utf16Le, 2},
        {"UTF-16BE with mark", "\xFE\xFF" + Encode(TextEncoding::Utf16Be, excerpt),
         TextEncoding::Utf16Be, 2},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const DetectedEncoding d = DetectEncoding(c.bytes);
      EXPECT_EQ(d.encoding, c.encoding) << EncodingName(d.encoding);
      EXPECT_EQ(d.byteOrderMark, c.mark);
    }
  }
}

// Text in Big5: corpus excerpts of a few KiB, with the characters Big5 lacks (most
// simplified forms) left out.
TEST(DetectEncoding, Big5TextIsBig5) {
  const auto corpus = Corpus();
  if (!fs::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  ASSERT_FALSE(corpus.empty());
  for (const auto& work : corpus) {
    SCOPED_TRACE(work.name);
    std::string_view middle = std::string_view(work.utf8).substr(work.utf8.size() / 2);
    while (!middle.empty() && (static_cast<unsigned char>(middle[0]) & 0xC0) == 0x80)
      middle.remove_prefix(1);  // start at a character
    const std::string big5 = Encode(TextEncoding::Big5, middle.substr(0, 6000));
    ASSERT_GT(big5.size(), 3000u);
    const DetectedEncoding d = DetectEncoding(big5);
    EXPECT_EQ(d.encoding, TextEncoding::Big5) << EncodingName(d.encoding);
    EXPECT_EQ(d.byteOrderMark, 0u);
  }
}

TEST(DetectEncoding, MarksSampleBoundsAndAscii) {
  const std::size_t sample = std::size_t{1} << 20;
  std::string chinese;  // 3-byte UTF-8 characters, more than a sample of them
  while (chinese.size() < sample + 4096) chinese += "第一章　天下大勢，分久必合。";
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    std::size_t mark;
  } cases[] = {
      {"empty", "", TextEncoding::Gb18030, 0},
      {"pure ASCII", "Chapter 1\r\nIt was a dark night.\r\n", TextEncoding::Gb18030, 0},
      {"pure ASCII longer than a sample", std::string(3 * sample, 'a'), TextEncoding::Gb18030, 0},
      // A mark before text in another encoding: the text decides, the mark is skipped.
      {"UTF-8 mark before GBK bytes", "\xEF\xBB\xBF\xB5\xDA", TextEncoding::Gb18030, 3},
      {"UTF-16LE mark before GBK bytes", "\xFF\xFE\xB5\xDA\xD2\xBB\xD5\xC2", TextEncoding::Gb18030,
       2},
      {"UTF-16LE mark before UTF-16LE", "\xFF\xFE\x2C\x7B\x00\x4E", TextEncoding::Utf16Le, 2},
      {"UTF-8 mark before pure ASCII",
       "\xEF\xBB\xBF"
       "abc",
       TextEncoding::Utf8, 3},
      {"UTF-16BE mark alone", "\xFE\xFF", TextEncoding::Utf16Be, 2},
      {"UTF-8 after more than a sample of ASCII", std::string(3 * sample, 'a') + "第一章",
       TextEncoding::Utf8, 0},
      // The sample ends one and two bytes into a character.
      {"sample cut inside a character", "ab" + chinese, TextEncoding::Utf8, 0},
      {"sample cut later inside a character", "\xC3\xA9" + chinese, TextEncoding::Utf8, 0},
      {"file cut inside its last character", chinese.substr(0, 1000), TextEncoding::Utf8, 0},
      {"bad UTF-8 only beyond the sample", chinese + "\xFF", TextEncoding::Utf8, 0},
      // One damaged character among a thousand is still UTF-8; damage all over is not.
      {"one bad byte inside the sample", chinese.substr(0, 3000) + "\xFF" + chinese.substr(0, 3000),
       TextEncoding::Utf8, 0},
      {"a character cut short inside the sample",
       chinese.substr(0, 3000) + "\xE7\xAC" + chinese.substr(0, 3000), TextEncoding::Utf8, 0},
      {"bad UTF-8 all over the sample",
       [&] {
         std::string t;
         for (int i = 0; i < 200; ++i) t += chinese.substr(0, 30) + "\xFF";
         return t;
       }(),
       TextEncoding::Gb18030, 0},
      // Bad bytes first are weighed against the whole sample, not against what came before
      // them: one per hundred characters is still UTF-8, one more is not.
      {"bad bytes up front, one per hundred characters",
       std::string(1000, '\xB5') +
           [] {
             std::string t;
             for (int i = 0; i < 100000; ++i) t += "中";
             return t;
           }(),
       TextEncoding::Utf8, 0},
      {"bad bytes up front, one too many",
       std::string(1001, '\xB5') +
           [] {
             std::string t;
             for (int i = 0; i < 100000; ++i) t += "中";
             return t;
           }(),
       TextEncoding::Gb18030, 0},
      // UTF-16 without a mark: the NUL bytes of its ASCII, and which order reads as text.
      {"UTF-16LE without a mark", std::string("\x2C\x7B\x00\x4E\xE0\x7A\x20\x00\x0A\x00", 10),
       TextEncoding::Utf16Le, 0},
      {"UTF-16BE without a mark", std::string("\x7B\x2C\x4E\x00\x7A\xE0\x00\x20\x00\x0A", 10),
       TextEncoding::Utf16Be, 0},
      {"NUL bytes in GBK-like binary", std::string("\xB5\xDA\x00\x00\xFF\x00\x91\x00\x00", 9),
       TextEncoding::Gb18030, 0},
      {"nothing but a cut character", "abc\xE7\xAC", TextEncoding::Gb18030, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectedEncoding d = DetectEncoding(c.bytes);
    EXPECT_EQ(d.encoding, c.encoding) << EncodingName(d.encoding);
    EXPECT_EQ(d.byteOrderMark, c.mark);
  }
}

// Deciding while a file is read: an answer from the start of a text is the one the whole text
// gets, and it comes once the mark, the ASCII run and a sample after it have been read.
TEST(DetectEncodingOfStart, AnswersAsTheWholeTextOnceItsStartDecides) {
  const std::size_t sample = std::size_t{1} << 20;
  std::string chinese;
  while (chinese.size() < 2 * sample) chinese += "第一章　天下大勢，分久必合。";
  std::string damaged;  // good UTF-8 for a while, then too many bad bytes within the sample
  for (int i = 0; i < 5000; ++i) damaged += "\xFF中";
  const std::string gbk = Encode(TextEncoding::Gb18030, chinese);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8", chinese},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + chinese},
      {"GBK after a long ASCII run", std::string(sample + sample / 2, 'a') + gbk},
      {"a UTF-8 mark before GBK", "\xEF\xBB\xBF" + gbk},
      {"UTF-16LE with its mark", "\xFF\xFE" + Encode(TextEncoding::Utf16Le, chinese)},
      {"bad UTF-8 late in the sample", chinese.substr(0, 600u << 10) + damaged + chinese},
      {"bad UTF-8 late in the sample after ASCII",
       std::string(sample / 2, 'a') + chinese.substr(0, 600u << 10) + damaged + chinese},
      {"pure ASCII", std::string(3 * sample, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectedEncoding whole = DetectEncoding(c.bytes);
    std::optional<std::size_t> firstAnswer;
    for (std::size_t n = 0;; n = std::min(n + (64u << 10) + 1, c.bytes.size())) {
      const auto early = DetectEncodingOfStart(std::string_view(c.bytes).substr(0, n));
      if (early) {
        if (!firstAnswer) firstAnswer = n;
        EXPECT_EQ(early->encoding, whole.encoding) << n;
        EXPECT_EQ(early->byteOrderMark, whole.byteOrderMark) << n;
        EXPECT_EQ(early->markOverruled, whole.markOverruled) << n;
      }
      if (n == c.bytes.size()) break;
    }
    // Only a text that is ASCII to its end waits for the end; the rest are decided early.
    if (std::string_view(c.name) == "pure ASCII")
      EXPECT_FALSE(firstAnswer);
    else
      EXPECT_LT(firstAnswer.value_or(c.bytes.size()), c.bytes.size());
  }
}

// The decoded size is counted without decoding, and must be exactly what decoding gives: the
// walk sizes its decoded copy by it.
TEST(DecodedUtf8Size, IsTheSizeOfTheDecodedText) {
  const std::string text = "第一章 天下大势\r\n话说天下大势，分久必合。ABC 𠀀 €\n";
  for (TextEncoding e : kAllEncodings) {
    SCOPED_TRACE(EncodingName(e));
    for (const std::string& bytes : {std::string(), Encode(e, text), Encode(e, text) + "\xFF\x81",
                                     "\x80\xFE" + Encode(e, text), std::string("a\xE7\xAB", 3)}) {
      const std::string decoded = DecodeToUtf8(e, bytes);
      std::size_t characters = 0;
      for (unsigned char c : decoded) characters += (c & 0xC0) != 0x80;
      const Utf8Size size = DecodedUtf8Size(e, bytes);
      EXPECT_EQ(size.bytes, decoded.size()) << Hex(bytes);
      EXPECT_EQ(size.characters, characters) << Hex(bytes);
    }
  }
}

TEST(LikelyEncoding, NamesTheEncodingTextThatDoesNotDecodeIsIn) {
  std::string utf8;
  for (int i = 0; i < 200; ++i) utf8 += "第一章 天下大势，分久必合，合久必分。\n";
  const std::string gbk = Encode(TextEncoding::Gbk, utf8);
  // UTF-8 read as Big5 and GBK read as UTF-8 break at nearly every character.
  EXPECT_EQ(LikelyEncoding(utf8, TextEncoding::Big5), TextEncoding::Utf8);
  EXPECT_EQ(LikelyEncoding(gbk, TextEncoding::Utf8), TextEncoding::Gb18030);
  // Text that decodes as it is taken, and bytes that are no text in any encoding.
  EXPECT_EQ(LikelyEncoding(utf8, TextEncoding::Utf8), std::nullopt);
  EXPECT_EQ(LikelyEncoding(gbk, TextEncoding::Gb18030), std::nullopt);
  EXPECT_EQ(LikelyEncoding("plain ASCII\n", TextEncoding::Gbk), std::nullopt);
}

TEST(LikelyEncoding, AMarksBytesInsideTheTextAreNoEvidenceOfUtf16) {
  // A short UTF-8 novel with a stray FF FE in a title: taken as GB18030 (it is not valid
  // UTF-8), it decodes badly, yet nothing in it is UTF-16.
  const std::string stray = "第一章 标题\xFF\xFE完\n正文。\n";
  const std::optional<TextEncoding> likely = LikelyEncoding(stray, TextEncoding::Gb18030);
  EXPECT_NE(likely, TextEncoding::Utf16Le);
  EXPECT_NE(likely, TextEncoding::Utf16Be);
  // UTF-16 text taken as UTF-8 is still recognised: by the NUL bytes of its line ends, or
  // by its mark at the start.
  std::string words;
  for (int i = 0; i < 20; ++i) words += "这里说话问题门长";
  const std::string lines = Encode(TextEncoding::Utf16Le, words + "\n" + words + "\n");
  EXPECT_EQ(LikelyEncoding(lines, TextEncoding::Utf8), TextEncoding::Utf16Le);
  const std::string marked = "\xFF\xFE" + Encode(TextEncoding::Utf16Le, words);
  ASSERT_EQ(marked.find('\0'), std::string::npos);
  EXPECT_EQ(LikelyEncoding(marked, TextEncoding::Utf8), TextEncoding::Utf16Le);
}

}  // namespace
}  // namespace quorla
