/*
 * Decides from the raw bytes whether a file is a usable PNG or JPEG cover and reads its pixel
 * size, without decoding any image data. The leading bytes select one of two walkers, each of
 * which steps from one length-prefixed piece to the next and tests that a piece fits in the
 * remaining bytes before reading inside it. The first broken rule ends the walk with a message and
 * no type. Nothing is kept between calls.
 */
#include "core/book_cover.h"

namespace quorla {

namespace {

// The caller must have checked that four bytes exist at `at`. Reading through unsigned char keeps
// bytes of 0x80 and above from being sign-extended: 00 00 01 00 gives 256.
std::uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint32_t BigEndian16(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

// Starts from a fresh CoverPicture, so a failure found late in a walk carries no type and no size
// already read.
CoverPicture NoPicture(std::string problem) {
  CoverPicture picture;
  picture.problem = std::move(problem);
  return picture;
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

// A PNG: the signature, then chunks (length, type, data, CRC), IHDR first and IEND last.
CoverPicture CheckPng(std::string_view bytes) {
  constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;  // PNG's own bound
  std::size_t at = kPngSignature.size();
  bool header = false, data = false;
  CoverPicture picture;
  picture.type = ImageType::Png;
  for (;;) {
    // 12 is a chunk's fixed cost: 4 bytes of length, 4 of type, 4 of CRC. `at` never passes the
    // end, so the subtraction cannot wrap.
    if (bytes.size() - at < 12) return NoPicture("the PNG picture is cut short");
    const std::uint32_t length = BigEndian32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    // The length is compared with what is left rather than added to `at`, so a huge value cannot
    // overflow the sum.
    if (length > kMaxDimension || bytes.size() - at - 12 < length)
      return NoPicture("the PNG picture is cut short");
    const std::size_t body = at + 8;
    if (!header) {
      // The exact length of 13 is what makes the reads up to body + 12 below stay inside the
      // chunk.
      if (type != "IHDR" || length != 13) return NoPicture("the PNG picture has no IHDR header");
      picture.width = BigEndian32(bytes, body);
      picture.height = BigEndian32(bytes, body + 4);
      const auto depth = static_cast<unsigned char>(bytes[body + 8]);
      const auto colour = static_cast<unsigned char>(bytes[body + 9]);
      const bool depthFits =
          colour == 0   ? depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
          : colour == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
          : colour == 2 || colour == 4 || colour == 6 ? depth == 8 || depth == 16
                                                      : false;
      if (picture.width == 0 || picture.height == 0 || picture.width > kMaxDimension ||
          picture.height > kMaxDimension)
        return NoPicture("the PNG picture's width or height is 0 or out of range");
      // Compression and filter method must be 0, and interlace 0 or 1.
      if (!depthFits || bytes[body + 10] != 0 || bytes[body + 11] != 0 ||
          static_cast<unsigned char>(bytes[body + 12]) > 1)
        return NoPicture("the PNG picture's IHDR header is not valid");
      header = true;
    } else if (type == "IHDR") {
      return NoPicture("the PNG picture has a second IHDR header");
    } else if (type == "IDAT") {
      data = true;
    } else if (type == "IEND") {
      if (!data) return NoPicture("the PNG picture has no image data (IDAT)");
      return picture;
    }
    // Steps over the data and the CRC, whose value is not compared. IHDR at 8 has its body at 16,
    // so the next chunk starts at 16 + 13 + 4 = 33.
    at = body + length + 4;
  }
}

// A JPEG: the start-of-image marker, then marker segments up to the first scan (SOS), a frame
// header (SOF0 to SOF15 but for DHT, JPG and DAC) among them. Standalone markers carry no
// length; a marker may be preceded by fill bytes 0xFF.
CoverPicture CheckJpeg(std::string_view bytes) {
  // Past the two start-of-image bytes that the caller has matched.
  std::size_t at = 2;
  CoverPicture picture;
  picture.type = ImageType::Jpeg;
  bool frame = false;
  for (;;) {
    if (at >= bytes.size()) return NoPicture("the JPEG picture is cut short");
    if (static_cast<unsigned char>(bytes[at]) != 0xFF)
      return NoPicture("the JPEG picture's segments do not follow one another");
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) ++at;
    if (at >= bytes.size()) return NoPicture("the JPEG picture is cut short");
    const auto marker = static_cast<unsigned char>(bytes[at++]);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0x00 || marker == 0xD8 || marker == 0xD9)
      return NoPicture("the JPEG picture has no frame header (SOF) with its size");
    if (bytes.size() - at < 2) return NoPicture("the JPEG picture is cut short");
    const std::uint32_t length = BigEndian16(bytes, at);
    // The length counts its own two bytes, so less than 2 is impossible, and adding it to `at`
    // lands on the next marker.
    if (length < 2 || bytes.size() - at < length) return NoPicture("the JPEG picture is cut short");
    // The walk ends at the first scan, so the compressed data after it is not examined.
    if (marker == 0xDA) {
      if (!frame) return NoPicture("the JPEG picture has no frame header (SOF) with its size");
      return picture;
    }
    const bool isFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    // Only the first frame header gives the size; a later one is skipped like other segments.
    if (isFrame && !frame) {
      const std::uint32_t components = length >= 8 ? static_cast<unsigned char>(bytes[at + 7]) : 0;
      // Eight fixed bytes, then three per component: a three-component picture needs a length of
      // 17.
      if (length < 8 || components == 0 || length != 8 + 3 * components)
        return NoPicture("the JPEG picture's frame header (SOF) is not valid");
      picture.height = BigEndian16(bytes, at + 3);
      picture.width = BigEndian16(bytes, at + 5);
      if (picture.width == 0 || picture.height == 0)
        return NoPicture("the JPEG picture's width or height is 0");
      frame = true;
    }
    at += length;
  }
}

}  // namespace

CoverPicture CheckCoverPicture(std::string_view bytes) {
  if (bytes.empty()) return NoPicture("the file is empty");
  if (bytes.starts_with(kPngSignature)) return CheckPng(bytes);
  if (bytes.starts_with("\xFF\xD8")) return CheckJpeg(bytes);
  return NoPicture("not a PNG or JPEG picture");
}

}  // namespace quorla
