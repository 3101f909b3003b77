// The cover check: real pictures pass with their size; files that only start like a PNG or
// JPEG, cut short, sizeless or out of order are refused with the reason.
#include "core/book_cover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using quorla::CheckCoverPicture;
using quorla::CoverPicture;
using quorla::ImageType;
using ::testing::HasSubstr;

// Big-endian, as both formats store numbers: 600 is 0x258 and gives 00 00 02 58. The braces build
// the string from a list of chars, so zero bytes stay in it and it always has four.
std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
// Keeps the low 16 bits only, so a value above 65535 would wrap.
std::string Be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A PNG chunk; the CRC is not read by the check, so it is left zero.
std::string Chunk(const std::string& type, const std::string& data) {
  // The length counts the data alone, not the type or the CRC, so a chunk takes 12 bytes more than
  // its data.
  return Be32(static_cast<std::uint32_t>(data.size())) + type + data + std::string(4, '\0');
}
// 13 bytes of data: two sizes of four, depth, colour type, and three zero bytes. The string stands
// first in the sum, so the two chars are appended one by one, not added as numbers.
std::string Ihdr(std::uint32_t width, std::uint32_t height, char depth = 8, char colour = 6) {
  return Chunk("IHDR", Be32(width) + Be32(height) + depth + colour + std::string(3, '\0'));
}
const std::string kSignature = "\x89PNG\r\n\x1A\n";
// "xx" is no real compressed data, yet a made PNG is expected to pass: the tests ask for sound
// structure, not for pixels that decode.
std::string Png(const std::string& header) {
  return kSignature + header + Chunk("IDAT", "xx") + Chunk("IEND", "");
}

// A JPEG segment: marker, then the length (which counts itself) and the data.
std::string Segment(unsigned char marker, const std::string& data) {
  // The marker's two bytes are outside the length, so 14 bytes of data give a length of 16. Data
  // must stay within 65533 bytes to fit the field.
  return std::string("\xFF") + static_cast<char>(marker) +
         Be16(static_cast<std::uint32_t>(data.size() + 2)) + data;
}
// Height comes before width in a frame header. One component makes 9 bytes of data, a length of
// 11. The explicit 4 keeps the final zero byte, which a plain literal would lose.
std::string Sof(std::uint32_t width, std::uint32_t height, unsigned char marker = 0xC0) {
  return Segment(marker, std::string("\x08") + Be16(height) + Be16(width) +
                             std::string("\x01\x01\x11\x00", 4));
}
const std::string kSoi = "\xFF\xD8";
// The count is needed because the data holds zero bytes; without it the string would end after
// "JFIF".
const std::string kApp0 = Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
const std::string kSos = Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));

// In the progressive case three FF bytes replace the one that substr(1) removes, so two are fill
// and the last belongs to the marker. FF D0 follows with no length field, and the frame after it
// must still be found.
TEST(BookCover, RealPicturesPassWithTheirSize) {
  const struct {
    const char* name;
    std::string bytes;
    ImageType type;
    std::uint32_t width, height;
  } cases[] = {
      {"the program's icon", quorla::test::ReadFile(QUORLA_SOURCE_DIR "/assets/quorlatxt.png"),
       ImageType::Png, 32, 32},
      {"the logo", quorla::test::ReadFile(QUORLA_SOURCE_DIR "/assets/logo.jpg"), ImageType::Jpeg, 0,
       0},
      {"a made PNG", Png(Ihdr(600, 800)), ImageType::Png, 600, 800},
      {"a PNG of one grey pixel", Png(Ihdr(1, 1, 16, 0)), ImageType::Png, 1, 1},
      {"a made JPEG", kSoi + kApp0 + Sof(640, 480) + kSos + "\xFF\xD9", ImageType::Jpeg, 640, 480},
      {"a progressive JPEG with fill bytes and a restart marker",
       kSoi + "\xFF\xFF\xFF" + kApp0.substr(1) + "\xFF\xD0" + Sof(3, 2, 0xC2) + kSos,
       ImageType::Jpeg, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CoverPicture p = CheckCoverPicture(c.bytes);
    // A failure here ends the whole test, so later cases do not run; the message shows why the
    // picture was refused.
    ASSERT_EQ(p.type, c.type) << p.problem;
    EXPECT_EQ(p.problem, "");
    EXPECT_GT(p.width, 0u);
    EXPECT_GT(p.height, 0u);
    // A width of 0 in the table means the size is not pinned, as for the logo; it must still be
    // above zero.
    if (c.width != 0) {
      EXPECT_EQ(p.width, c.width);
      EXPECT_EQ(p.height, c.height);
    }
  }
}

// The cuts fall at chosen places: 20 bytes of PNG end right after the width, and 7 bytes of the
// frame segment end after the height, though its length promises 11. The wrong-length frame
// announces two components but carries the three bytes of one.
TEST(BookCover, WhatOnlyStartsLikeAPictureIsRefusedWithTheReason) {
  // IEND has no data and so takes 12 bytes; dropping the last 12 removes exactly that chunk and
  // leaves the rest whole.
  const std::string png = Png(Ihdr(600, 800));
  const std::string jpeg = kSoi + kApp0 + Sof(640, 480) + kSos;
  const struct {
    const char* name;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"empty", "", "empty"},
      {"a GIF", "GIF89a\x01\x00\x01\x00", "not a PNG or JPEG"},
      {"the PNG signature alone", kSignature, "cut short"},
      {"the PNG signature and junk", kSignature + std::string(40, 'x'), "cut short"},
      {"a PNG without IHDR first", kSignature + Chunk("IDAT", "xx") + Chunk("IEND", ""), "no IHDR"},
      {"a PNG of width 0", Png(Ihdr(0, 800)), "width or height"},
      {"a PNG of height 0", Png(Ihdr(600, 0)), "width or height"},
      {"a PNG too wide", Png(Ihdr(0x80000000u, 1)), "width or height"},
      {"a PNG of a bad bit depth", Png(Ihdr(6, 8, 3, 2)), "IHDR header is not valid"},
      {"a PNG of no colour type", Png(Ihdr(6, 8, 8, 5)), "IHDR header is not valid"},
      {"a PNG cut in its header", png.substr(0, 20), "cut short"},
      {"a PNG cut before IEND", png.substr(0, png.size() - 12), "cut short"},
      {"a PNG without data", kSignature + Ihdr(6, 8) + Chunk("IEND", ""), "no image data"},
      {"a PNG with a chunk longer than the file", kSignature + Ihdr(6, 8) + Be32(1000) + "IDATxx",
       "cut short"},
      {"the JPEG start alone", kSoi, "cut short"},
      {"the JPEG start and junk", kSoi + std::string(40, 'x'), "do not follow"},
      {"a JPEG scan without a frame", kSoi + kApp0 + kSos, "no frame header"},
      {"a JPEG that ends before its frame", kSoi + kApp0 + "\xFF\xD9", "no frame header"},
      {"a JPEG whose frame is cut", kSoi + kApp0 + Sof(640, 480).substr(0, 7), "cut short"},
      {"a JPEG of width 0", kSoi + Sof(0, 480) + kSos, "width or height is 0"},
      {"a JPEG of height 0", kSoi + Sof(640, 0) + kSos, "width or height is 0"},
      {"a JPEG frame of a wrong length",
       kSoi + Segment(0xC0, std::string("\x08\x00\x10\x00\x10\x02\x01\x11\x00", 9)) + kSos,
       "frame header (SOF) is not valid"},
      {"a JPEG segment of length 1", kSoi + "\xFF\xE0\x00\x01" + jpeg.substr(2), "cut short"},
      {"a JPEG without its scan", kSoi + kApp0 + Sof(640, 480), "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CoverPicture p = CheckCoverPicture(c.bytes);
    EXPECT_EQ(p.type, std::nullopt);
    // The table holds a fragment of the message, so the words around it may change.
    EXPECT_THAT(p.problem, HasSubstr(c.problem));
  }
}

}  // namespace
