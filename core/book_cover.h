// A cover picture checked before any book is made with it.
//
// A book's reader shows the cover from its header alone, so a file that only starts like a
// picture (the first bytes of a PNG or JPEG and nothing sound after them) would make a book
// that readers and checkers reject as corrupted. CheckCoverPicture reads the header the way a
// decoder does: a PNG needs its signature, an IHDR chunk first with a nonzero width and height
// and a valid bit depth and colour type, then chunks that follow one another up to IEND with
// an IDAT among them; a JPEG needs its start marker and segments that follow one another up
// to the first scan, a frame header (SOF) with a nonzero width and height among them. What it
// finds, or what is wrong in plain words, comes back; it never raises (but std::bad_alloc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/epub_writer.h"

namespace quorla {

// The largest cover picture read: a cover is shown at the size of a page, and a picture of a
// few MiB is already far sharper than any reader's screen.
inline constexpr std::size_t kMaxCoverSize = 32 * 1024 * 1024;

struct CoverPicture {
  std::optional<ImageType> type;  // nothing when the bytes are no picture a book can show
  std::uint32_t width = 0;        // in pixels
  std::uint32_t height = 0;
  std::string problem;  // why there is no picture, when there is none
};

CoverPicture CheckCoverPicture(std::string_view bytes);

}  // namespace quorla
