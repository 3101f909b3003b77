// Writes code_tables.cpp (see code_tables.h): the legacy encodings' decoding tables and the
// window's bytes of each BMP character, asked of the C library's iconv once per byte
// sequence and per code point. Run by the build:
//
//   make_code_tables OUTPUT.cpp
//
// Exits 1 when the C library lacks a converter (CP936, GB18030, BIG5) or the file cannot be
// written.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/code_page.h"
#include "core/code_tables.h"

namespace {

using namespace quorla::code_tables;

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      std::fprintf(stderr, "make_code_tables: the C library cannot convert from %s to %s\n", from,
                   to);
      std::exit(1);
    }
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // The one character that iconv makes of exactly `bytes`; kLeadByte when the bytes are a
  // valid start of a longer character; kNoChar otherwise.
  char32_t decode(const unsigned char* bytes, std::size_t length) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
    std::size_t inLeft = length;
    unsigned char out[8];
    char* dst = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    if (iconv(cd_, &in, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1))
      return errno == EINVAL ? kLeadByte : kNoChar;
    if (inLeft != 0 || sizeof out - outLeft != 4) return kNoChar;  // not one whole character
    return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 |
                                 static_cast<std::uint32_t>(out[3]) << 24);
  }

  // The bytes iconv writes for `codePoint`, packed big-endian into one number (1, 2 or 4
  // bytes); 0 when it cannot write it.
  std::uint32_t encode(char32_t codePoint) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    const unsigned char utf32[4] = {
        static_cast<unsigned char>(codePoint), static_cast<unsigned char>(codePoint >> 8),
        static_cast<unsigned char>(codePoint >> 16), static_cast<unsigned char>(codePoint >> 24)};
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(utf32));
    std::size_t inLeft = sizeof utf32;
    unsigned char out[8];
    char* dst = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    if (iconv(cd_, &in, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1)) return 0;
    const std::size_t length = sizeof out - outLeft;
    if (length != 1 && length != 2 && length != 4) return 0;
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < length; ++i) packed = packed << 8 | out[i];
    return packed;
  }

 private:
  iconv_t cd_;
};

struct Tables {
  std::vector<std::uint32_t> single = std::vector<std::uint32_t>(128, kNoChar);
  std::vector<std::uint32_t> pairs = std::vector<std::uint32_t>(128 * 256, kNoChar);
  std::vector<std::uint32_t> fourByte;
};

Tables BuildLegacyTables(const char* iconvName, bool fourByte) {
  Iconv cd("UTF-32LE", iconvName);
  const bool cp936 = std::strcmp(iconvName, "CP936") == 0;
  Tables t;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    const unsigned char one[1] = {static_cast<unsigned char>(lead)};
    t.single[lead - 0x80] = cd.decode(one, 1);
    if (t.single[lead - 0x80] != kLeadByte) continue;
    for (unsigned trail = 0; trail <= 0xFF; ++trail) {
      const unsigned char two[2] = {static_cast<unsigned char>(lead),
                                    static_cast<unsigned char>(trail)};
      char32_t c = cd.decode(two, 2);
      // Code page 936's user-defined areas, which the C library's CP936 leaves out.
      if (c == kNoChar && cp936) c = quorla::GbkUserDefinedChar(two[0], two[1]);
      t.pairs[(lead - 0x80) * 256 + trail] = c == kLeadByte ? kFourBytePrefix : c;
    }
  }
  if (fourByte) {
    t.fourByte.assign(kFourByteTableSize, kNoChar);
    for (unsigned b1 = 0x81; b1 <= 0x84; ++b1)
      for (unsigned b2 = 0x30; b2 <= 0x39; ++b2)
        for (unsigned b3 = 0x81; b3 <= 0xFE; ++b3)
          for (unsigned b4 = 0x30; b4 <= 0x39; ++b4) {
            const unsigned char four[4] = {
                static_cast<unsigned char>(b1), static_cast<unsigned char>(b2),
                static_cast<unsigned char>(b3), static_cast<unsigned char>(b4)};
            const char32_t c = cd.decode(four, 4);
            t.fourByte[FourByteIndex(b1, b2, b3, b4)] = c == kLeadByte ? kNoChar : c;
          }
  }
  return t;
}

std::vector<std::uint32_t> BuildGbkBytes() {
  Iconv toCp936("CP936", "UTF-32LE");
  Iconv toGb18030("GB18030", "UTF-32LE");
  std::vector<std::uint32_t> t(0x10000, 0);
  for (char32_t c = 0; c < 0x80; ++c) t[c] = c;
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    t[c] = toCp936.encode(c);
    if (t[c] == 0) t[c] = toGb18030.encode(c);
  }
  return t;
}

void WriteArray(std::FILE* out, const char* type, const std::string& name,
                const std::vector<std::uint32_t>& values) {
  std::fprintf(out, "const %s %s[%zu] = {", type, name.c_str(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    std::fprintf(out, "%s0x%X,", i % 12 == 0 ? "\n" : "", values[i]);
  std::fprintf(out, "\n};\n\n");
}

// Each pair's character in UTF-8 (see LegacyTable::utf8Pairs): the bytes packed from the
// lowest, and their count in the top byte; 0 where the pair is no character of its own or
// one beyond the Basic Multilingual Plane.
std::vector<std::uint32_t> Utf8Pairs(const Tables& t) {
  std::vector<std::uint32_t> utf8(t.pairs.size(), 0);
  for (std::size_t i = 0; i < t.pairs.size(); ++i) {
    const std::uint32_t c = t.pairs[i];
    if (c == kNoChar || c == kFourBytePrefix || c >= 0x10000) continue;
    if (c < 0x80) {
      utf8[i] = c | 1u << 24;
    } else if (c < 0x800) {
      utf8[i] = (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8 | 2u << 24;
    } else {
      utf8[i] =
          (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16 | 3u << 24;
    }
  }
  return utf8;
}

void WriteLegacy(std::FILE* out, const std::string& name, const Tables& t) {
  WriteArray(out, "char32_t", "k" + name + "Single", t.single);
  WriteArray(out, "char32_t", "k" + name + "Pairs", t.pairs);
  if (!t.fourByte.empty()) WriteArray(out, "char32_t", "k" + name + "FourByte", t.fourByte);
  WriteArray(out, "std::uint32_t", "k" + name + "Utf8Pairs", Utf8Pairs(t));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_code_tables OUTPUT.cpp\n");
    return 2;
  }
  const Tables gbk = BuildLegacyTables("CP936", false);
  const Tables gb18030 = BuildLegacyTables("GB18030", true);
  const Tables big5 = BuildLegacyTables("BIG5", false);
  const std::vector<std::uint32_t> gbkBytes = BuildGbkBytes();

  const std::string temporary = std::string(argv[1]) + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) {
    std::perror(temporary.c_str());
    return 1;
  }
  std::fprintf(out,
               "// Written by make_code_tables from the C library's iconv; do not edit.\n"
               "#include \"core/code_tables.h\"\n\n"
               "namespace quorla::code_tables {\n\nnamespace {\n\n");
  WriteLegacy(out, "Gbk", gbk);
  WriteLegacy(out, "Gb18030", gb18030);
  WriteLegacy(out, "Big5", big5);
  std::fprintf(out, "}  // namespace\n\n");
  std::fprintf(out,
               "const LegacyTable kGbk{kGbkSingle, kGbkPairs, nullptr, 0, kGbkUtf8Pairs};\n"
               "const LegacyTable kGb18030{kGb18030Single, kGb18030Pairs, kGb18030FourByte, "
               "kFourByteTableSize, kGb18030Utf8Pairs};\n"
               "const LegacyTable kBig5{kBig5Single, kBig5Pairs, nullptr, 0, kBig5Utf8Pairs};\n\n");
  WriteArray(out, "std::uint32_t", "kGbkBytes", gbkBytes);
  std::fprintf(out, "}  // namespace quorla::code_tables\n");
  if (std::fclose(out) != 0 || std::rename(temporary.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
