// Code page 936 as Windows has it is the C library's CP936 converter plus the user-defined
// areas that converter leaves out and code page 936 maps to private use. The legacy
// encodings' tables (code_tables.h) are asked of the C library while the program is built and
// take those areas from here; GbkToUtf8 (text_encoding.h) decodes through those tables.
#pragma once

namespace quorla {

// The private-use code point of a GBK user-defined character, in code page 936's order: AAA1
// to AFFE -> U+E000 to U+E233, F8A1 to FEFE -> U+E234 to U+E4C5 (94 trail bytes A1-FE each
// row), A140 to A7A0 -> U+E4C6 to U+E765 (96 trail bytes 40-7E, 80-A0 each row). 0 for any
// other pair.
char32_t GbkUserDefinedChar(unsigned char lead, unsigned char trail);

}  // namespace quorla
