// Code-page conversion at the edges: GBK (code page 936) bytes to UTF-8 for display and for
// file names. Text from files is never converted inside the core.
//
// Never fails on content: each byte where no valid GBK character starts becomes U+FFFD and
// the conversion goes on with the next byte. Raises EQuorlaError only if the C library has no
// CP936 converter at all.
#pragma once

#include <string>
#include <string_view>

namespace quorla {

std::string GbkToUtf8(std::string_view gbk);

}  // namespace quorla
