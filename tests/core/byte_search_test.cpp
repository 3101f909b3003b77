#include "core/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quorla {
namespace {

using Lines = std::vector<std::pair<std::size_t, std::size_t>>;

Lines ScanLines(std::string_view text, std::size_t from = 0) {
  Lines lines;
  LineScanner scanner(text, from);
  std::size_t start = 0, end = 0;
  while (scanner.next(start, end)) lines.emplace_back(start, end);
  return lines;
}

// A byte at a time, the plain way.
Lines ReferenceLines(std::string_view text, std::size_t from = 0) {
  Lines lines;
  std::size_t pos = from;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    lines.emplace_back(pos, end);
    pos = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

TEST(LineScanner, SplitsAtLfCrLfAndCr) {
  const struct {
    const char* name;
    std::string text;
    Lines lines;
  } cases[] = {
      {"empty", "", {}},
      {"one line without an end", "ab", {{0, 2}}},
      {"an end at the very end opens no line", "ab\n", {{0, 2}}},
      {"CR LF is one line end", "a\r\nb", {{0, 1}, {3, 4}}},
      {"a lone CR ends a line", "a\rb", {{0, 1}, {2, 3}}},
      {"LF CR is two line ends", "a\n\rb", {{0, 1}, {2, 2}, {3, 4}}},
      {"blank lines", "\n\n", {{0, 0}, {1, 1}}},
      {"CR CR LF", "\r\r\n", {{0, 0}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScanLines(c.text), c.lines);
  }
  EXPECT_EQ(ScanLines("ab\ncd", 3), (Lines{{3, 5}}));
}

// Line ends at every position of the 64-byte blocks and across the scanner's batches of a
// few hundred: runs of line ends, CR LF split over a block's edge, lines longer than a block.
TEST(LineScanner, AgreesWithAPlainSplitAcrossBlocksAndBatches) {
  std::mt19937 random(7);
  const std::string pieces[] = {"\n",
                                "\r\n",
                                "\r",
                                "a",
                                "\xB5\xDA",
                                std::string(70, 'x'),
                                std::string(300, '\n'),
                                std::string(130, '\r')};
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 64, 'p');  // shifts everything against the blocks
    const int count = static_cast<int>(random() % 200);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    const std::size_t from = text.empty() ? 0 : random() % (text.size() + 1);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(ScanLines(text, from), ReferenceLines(text, from));
  }
}

}  // namespace
}  // namespace quorla
