// Code-page conversion at the edges: GBK (code page 936) bytes to UTF-8 for display and for
// file names. Text from files is never converted inside the core.
//
// GBK here is code page 936 as Windows has it: the C library's CP936 converter, plus the
// user-defined areas that it leaves out and code page 936 maps to private use (see
// GbkUserDefinedChar). Never fails on content: each byte where no valid GBK character starts
// becomes U+FFFD and the conversion goes on with the next byte. Raises EQuorlaError only if the C
// library has no CP936 converter at all.
#pragma once

#include <string>
#include <string_view>

namespace quorla {

std::string GbkToUtf8(std::string_view gbk);

// The private-use code point of a GBK user-defined character, in code page 936's order: AAA1
// to AFFE -> U+E000 to U+E233, F8A1 to FEFE -> U+E234 to U+E4C5 (94 trail bytes A1-FE each
// row), A140 to A7A0 -> U+E4C6 to U+E765 (96 trail bytes 40-7E, 80-A0 each row). 0 for any
// other pair.
char32_t GbkUserDefinedChar(unsigned char lead, unsigned char trail);

}  // namespace quorla
