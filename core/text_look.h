// A first look at a source's bytes: is there text at all, and does it read in the encoding
// it is taken to be in? For notes to a user who got nothing out of a file; it decides nothing
// about headings or pieces.
#pragma once

#include <string_view>

#include "core/text_encoding.h"

namespace quorla {

enum class TextLook {
  Empty,        // no bytes at all
  Binary,       // NUL bytes or many control characters: not text in any encoding
  Undecodable,  // much of it is not valid in `encoding`
  Text,
};

// Looks at a bounded sample from the start of `bytes` (the same cost on any size), decoded as
// `encoding`. Binary: a NUL character, or more than one control character (other than tab,
// line ends, form feed, escape and the old end-of-file mark) in ten. Undecodable: more than
// one character in ten is no valid character of `encoding`.
TextLook LookAtText(std::string_view bytes, TextEncoding encoding);

}  // namespace quorla
