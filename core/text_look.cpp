/*
 * Decodes the first bytes of a source once, tallying control and invalid characters, then weighs
 * each tally against the total.
 */
#include "core/text_look.h"

#include <algorithm>
#include <cstddef>

namespace quorla {

namespace {

constexpr std::size_t kSample = 64 * 1024;

bool isTextControl(char32_t c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A || c == 0x1B;
}

}  // namespace

TextLook LookAtText(std::string_view bytes, TextEncoding encoding) {
  if (bytes.empty()) return TextLook::Empty;
  // The cut may split the last character, adding a few invalid counts at most.
  std::string_view sample = bytes.substr(0, std::min(bytes.size(), kSample));
  std::size_t characters = 0, controls = 0, invalid = 0;
  while (!sample.empty()) {
    const DecodedChar c = DecodeChar(encoding, sample);
    sample.remove_prefix(std::min<std::size_t>(c.length, sample.size()));
    ++characters;
    // Tested after decoding, because ASCII letters in UTF-16 contain zero bytes.
    if (c.codePoint == 0) return TextLook::Binary;
    if (c.codePoint < 0x20 && !isTextControl(c.codePoint)) ++controls;
    if (!c.valid) ++invalid;
  }
  if (characters == 0) return TextLook::Text;
  // With 100 characters, 10 controls pass and 11 do not; Binary wins over Undecodable when both
  // apply.
  if (controls * 10 > characters) return TextLook::Binary;
  if (invalid * 10 > characters) return TextLook::Undecodable;
  return TextLook::Text;
}

}  // namespace quorla
