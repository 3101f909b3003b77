#include "core/decoded_text.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/big_buffer.h"
#include "core/code_tables.h"
#include "core/errors.h"

namespace quorla {

namespace {

// Decoded bytes between two marks: about 512 Chinese characters. A mark costs 8 bytes, so
// the marks of a whole decoded text stay under 1% of its size, while mapping an offset back
// decodes at most some 511 characters (done twice per heading, a small part of the search's
// own cost). A range of a few lines, as the detector decodes them, needs none.
constexpr std::size_t kMarkBytes = 1536;
constexpr std::size_t kSlack = 16;  // room for an ASCII block or one character

std::shared_ptr<const std::string> copyOf(std::string_view bytes) {
  try {
    return std::make_shared<const std::string>(bytes);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

// Writes the two-byte character at `in[pos]` through the pair table and moves past it; false
// where the table has no such pair (or the range ends after one byte).
inline bool putPair(const std::uint32_t* pairs, const unsigned char* in, std::size_t to,
                    std::size_t& pos, char*& out) {
  if (pos + 1 >= to) return false;
  const std::uint32_t packed = pairs[(in[pos] - 0x80u) * 256 + in[pos + 1]];
  if (packed == 0) return false;
  std::memcpy(out, &packed, 4);  // the count byte lands past the character
  out += packed >> 24;
  pos += 2;
  return true;
}

}  // namespace

void DecodeUtf8Chars(std::string_view text, std::u32string& out) {
  out.resize(text.size());  // never more characters than bytes
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t pos = 0, count = 0;
  while (pos < n) {
    const DecodedChar c = ReadUtf8Char(p + pos, n - pos);
    out[count++] = c.codePoint;
    pos += c.length;
  }
  out.resize(count);
}

const std::uint32_t* Utf8PairTable(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Gbk:
      return code_tables::kGbk.utf8Pairs;
    case TextEncoding::Gb18030:
      return code_tables::kGb18030.utf8Pairs;
    case TextEncoding::Big5:
      return code_tables::kBig5.utf8Pairs;
    default:
      return nullptr;
  }
}

DecodedText::DecodedText(const SourceText& source)
    : bytes_(*source.bytes),
      encoding_(source.encoding),
      from_(source.byteOrderMark),
      to_(source.bytes->size()) {
  const std::string& bytes = *source.bytes;
  if (source.encoding == TextEncoding::Utf8) {
    text_ = from_ == 0 ? source.bytes : copyOf(std::string_view(bytes).substr(from_));
    view_ = *text_;
    return;
  }
  identity_ = false;
  // The decoded size is counted first: a copy that positions of 32 bits cannot cover is
  // refused before any of it is made, and the copy and its marks get exactly the memory they
  // need (and the few bytes of slack the block writes want), with no growing (which holds
  // the old and the new buffer at once).
  const Utf8Size size = DecodedUtf8Size(source.encoding, std::string_view(bytes).substr(from_));
  if (size.bytes > kMaxTextSize) throw ETooLarge(size.bytes, true);
  auto decoded = std::make_shared<std::string>();
  try {
    const auto exact = static_cast<std::size_t>(size.bytes);
    decoded->reserve(exact + kSlack * 4);
    PrepareBuffer(decoded->data(), exact);
    decoded->resize(exact + kSlack * 4);
    const std::size_t marks = exact / kMarkBytes + 1;
    marksUtf8_.reserve(marks);
    marksSource_.reserve(marks);
    decoded->resize(
        decode<true>(decoded->data(), decoded->data() + decoded->size() - kSlack, decoded.get()));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
  text_ = std::move(decoded);
  view_ = *text_;
}

DecodedText::DecodedText(std::string_view bytes, TextEncoding encoding, std::size_t from,
                         std::size_t to, std::string& buffer)
    : bytes_(bytes), encoding_(encoding), from_(from), to_(to) {
  if (encoding == TextEncoding::Utf8) {
    view_ = bytes.substr(from, to - from);
    return;
  }
  identity_ = false;
  try {
    const std::size_t length = to - from;
    if (length < kMarkBytes && Utf8PairTable(encoding) != nullptr) {
      // A line of a legacy encoding: no marks, and room for the most any byte can become
      // (three bytes of U+FFFD), so the loop checks nothing but the next character.
      if (buffer.size() < 3 * length + kSlack) buffer.resize(3 * length + kSlack);
      view_ = std::string_view(buffer.data(), decode<false>(buffer.data(), nullptr, nullptr));
      return;
    }
    // Chinese text grows by half from two-byte encodings to UTF-8; the buffer grows further
    // only for text that needs it.
    const std::size_t expected = length + length / 2 + kSlack * 4;
    if (buffer.size() < expected) buffer.resize(expected);
    view_ = std::string_view(
        buffer.data(),
        decode<true>(buffer.data(), buffer.data() + buffer.size() - kSlack, &buffer));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

// Decodes the range to `out`; returns the bytes written. With kMarks (a range of any length)
// it keeps a mark about every kMarkBytes and grows `*grow` when `out` reaches `limit`;
// without (a short range of a legacy encoding), `out` has room for three bytes per source
// byte and nothing is checked but the next character.
template <bool kMarks>
std::size_t DecodedText::decode(char* out, char* limit, std::string* grow) {
  const std::string_view bytes = bytes_;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const TextEncoding encoding = encoding_;
  // Only the legacy encodings have a pair table, and they are the ASCII-compatible ones
  // decoded here (UTF-8 is never decoded).
  const std::uint32_t* pairs = Utf8PairTable(encoding);
  char* begin = out;
  std::size_t nextMark = kMarkBytes;  // decoded offset of the next mark; none at the start
  std::size_t pos = from_;
  while (pos < to_) {
    if constexpr (kMarks) {
      if (out >= limit) {
        const auto used = static_cast<std::size_t>(out - begin);
        grow->resize(grow->size() + grow->size() / 4 + kSlack * 4);
        begin = grow->data();
        out = begin + used;
        limit = grow->data() + grow->size() - kSlack;
      }
      if (const auto at = static_cast<std::size_t>(out - begin); at >= nextMark) {
        marksUtf8_.push_back(static_cast<std::uint32_t>(at));
        marksSource_.push_back(static_cast<std::uint32_t>(pos - from_));
        nextMark = at + kMarkBytes;
      }
    }
    if (pairs != nullptr) {
      if constexpr (kMarks) {
        std::uint64_t block;
        if (pos + 8 <= to_) {
          std::memcpy(&block, in + pos, 8);
          if ((block & 0x8080808080808080ULL) == 0) {
            std::memcpy(out, &block, 8);
            out += 8;
            pos += 8;
            continue;
          }
        }
      }
      if (in[pos] < 0x80) {
        *out++ = static_cast<char>(in[pos++]);
        continue;
      }
      if (putPair(pairs, in, to_, pos, out)) continue;
    }
    const DecodedChar c = DecodeChar(encoding, bytes.substr(pos, to_ - pos));
    out = PutUtf8(out, c.codePoint);
    pos += c.length;
  }
  return static_cast<std::size_t>(out - begin);
}

std::size_t DecodedText::mappedToSource(std::size_t at) const {
  if (at == 0) return from_;
  if (at >= view_.size()) return to_;
  const std::string_view bytes = bytes_;
  // The last mark at or before `at`; before the first mark, the start of the range.
  auto mark = std::upper_bound(marksUtf8_.begin(), marksUtf8_.end(), at);
  std::size_t u8 = 0;
  std::size_t pos = from_;
  if (mark != marksUtf8_.begin()) {
    const std::size_t index = static_cast<std::size_t>(mark - marksUtf8_.begin()) - 1;
    u8 = marksUtf8_[index];
    pos = marksSource_[index] + from_;
  }
  while (pos < to_) {
    const DecodedChar c = DecodeChar(encoding_, bytes.substr(pos, to_ - pos));
    const std::size_t next = u8 + Utf8Length(c.codePoint);
    if (next > at) break;
    u8 = next;
    pos += c.length;
  }
  return pos;
}

std::string GbkFormToUtf8(TextEncoding encoding, std::string_view bytes) {
  if (encoding == TextEncoding::Gbk) return GbkToUtf8(bytes);
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 4);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    DecodedChar c = DecodeChar(TextEncoding::Gbk, bytes.substr(pos));
    if (!c.valid) c = DecodeChar(TextEncoding::Gb18030, bytes.substr(pos));
    AppendUtf8(out, c.codePoint);
    pos += c.length;
  }
  return out;
}

}  // namespace quorla
