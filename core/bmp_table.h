// A constant table over the Basic Multilingual Plane for a few sparse sets of characters,
// made while the program is compiled: the characters a table marks lie in a few dozen of the
// plane's 256 blocks of 256, so only those blocks are stored and every other block shares
// one empty block. A look is two array reads, and nothing is built when the program starts.
//
// A table is made from a function that marks its characters, called with the table:
//   constexpr auto kTable = MakeBmpTable<std::uint8_t>([](auto& t) { t.at(U'第') |= 1; });
// Characters beyond the plane read as T{}. Failures: none (a table of more than 255 blocks
// does not compile).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorla {

template <class T, std::size_t Blocks>
class BmpTable {
 public:
  constexpr T operator[](char32_t c) const {
    return c < 0x10000 ? blocks_[blockOf_[c >> 8]][c & 0xFF] : T{};
  }
  // The entry of `c`, to be set while the table is made.
  constexpr T& at(char32_t c) {
    std::uint8_t& block = blockOf_[(c >> 8) & 0xFF];
    if (block == 0) block = static_cast<std::uint8_t>(used_++);
    return blocks_[block][c & 0xFF];
  }

 private:
  static_assert(Blocks < 256);
  std::array<std::uint8_t, 256> blockOf_{};  // 0: the empty block
  std::array<std::array<T, 256>, Blocks + 1> blocks_{};
  std::size_t used_ = 1;
};

// How many blocks a marking function touches: it is called once with this in place of the
// table.
template <class T>
class BmpBlockCount {
 public:
  constexpr T& at(char32_t c) {
    used_[(c >> 8) & 0xFF] = true;
    sink_ = T{};
    return sink_;
  }
  constexpr std::size_t count() const {
    std::size_t n = 0;
    for (bool used : used_) n += used;
    return n;
  }

 private:
  std::array<bool, 256> used_{};
  T sink_{};
};

template <class T, class Marks>
constexpr std::size_t CountBmpBlocks(Marks marks) {
  BmpBlockCount<T> count;
  marks(count);
  return count.count();
}

// `marks` is a function without captures, called as marks(table); T's entries start as T{}.
template <class T, class Marks>
constexpr auto MakeBmpTable(Marks marks) {
  BmpTable<T, CountBmpBlocks<T>(Marks{})> table;
  marks(table);
  return table;
}

}  // namespace quorla
