// Finding a pair of adjacent bytes fast: the first step of the heading walk, which searches
// with the matcher only the lines that hold the bytes every heading must hold.
//
// Never fails.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorla {

// The first offset i >= `from` with text[i] == first and text[i + 1] == second, or
// std::string_view::npos. Sixteen or thirty-two bytes at a time (SSE2, or AVX2 where the
// processor has it).
std::size_t FindBytePair(std::string_view text, std::size_t from, char first, char second);

}  // namespace quorla
