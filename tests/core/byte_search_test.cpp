#include "core/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quorla {
namespace {

using Lines = std::vector<std::pair<std::size_t, std::size_t>>;

// Every test below runs once per search level this processor has: the plain loop, SSE2 and
// AVX2 each find the same bytes, whichever the program would pick here.
class ByteSearch : public testing::TestWithParam<SearchLevel> {
 protected:
  void SetUp() override {
    if (GetParam() > BestSearchLevel()) GTEST_SKIP() << "the processor lacks this level";
    before_ = SetSearchLevel(GetParam());
  }
  void TearDown() override { SetSearchLevel(before_); }

 private:
  SearchLevel before_ = BestSearchLevel();
};

// The level comes from the C library's record of the processor; libgcc asks the processor
// itself. Both must agree, or a feature was named wrongly and the program runs slower (or
// faults) for it.
TEST(ByteSearchLevel, TheCLibraryAndTheProcessorAgree) {
#if defined(__x86_64__)
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("popcnt");
  EXPECT_EQ(BestSearchLevel(), avx2 ? SearchLevel::Avx2 : SearchLevel::Sse2);
#else
  EXPECT_EQ(BestSearchLevel(), SearchLevel::Scalar);
#endif
}

INSTANTIATE_TEST_SUITE_P(EachLevel, ByteSearch,
                         testing::Values(SearchLevel::Scalar, SearchLevel::Sse2, SearchLevel::Avx2),
                         [](const testing::TestParamInfo<SearchLevel>& level) {
                           switch (level.param) {
                             case SearchLevel::Scalar:
                               return "Scalar";
                             case SearchLevel::Sse2:
                               return "Sse2";
                             case SearchLevel::Avx2:
                               return "Avx2";
                           }
                           return "Unknown";
                         });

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

TEST_P(ByteSearch, LineScannerSplitsAtLfCrLfAndCr) {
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
TEST_P(ByteSearch, LineScannerAgreesWithAPlainSplitAcrossBlocksAndBatches) {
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

// Each line with the marks in it, as the scanner gives them (every mark asked for).
using MarkedLines =
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>>>;

MarkedLines ScanMarkedLines(std::string_view text, std::size_t from, LineMark mark) {
  MarkedLines lines;
  LineScanner scanner(text, from, mark);
  std::size_t start = 0, end = 0;
  while (scanner.next(start, end)) {
    std::vector<std::size_t> marks;
    scanner.anyMark([&](std::size_t at) {
      marks.push_back(at);
      return false;
    });
    lines.push_back({{start, end}, marks});
  }
  return lines;
}

// The same a byte at a time: a mark is its bytes (lead, if any, then the pair) in the line.
MarkedLines ReferenceMarkedLines(std::string_view text, std::size_t from, LineMark mark) {
  const std::string bytes = mark.lead == 0 ? std::string{mark.first, mark.second}
                                           : std::string{mark.lead, mark.first, mark.second};
  MarkedLines lines;
  for (const auto& [start, end] : ReferenceLines(text, from)) {
    std::vector<std::size_t> marks;
    for (std::size_t at = text.find(bytes, start); at != std::string_view::npos && at < end;
         at = text.find(bytes, at + 1))
      marks.push_back(at);
    lines.push_back({{start, end}, marks});
  }
  return lines;
}

// Marks and line ends at every position against the 64-byte blocks and the few hundred line
// ends the scanner finds at a time: marks split over a block's edge or a search's, CR LF over
// a search's edge, long lines, and UTF-8's three-byte 第 beside its look-alikes (a lone AC AC
// pair, E7 AC AC AC).
TEST_P(ByteSearch, LineScannerFindsTheMarksOfEachLine) {
  const LineMark gbk{'\xB5', '\xDA', 0};
  const LineMark utf8{'\xAC', '\xAC', '\xE7'};
  std::mt19937 random(5);
  const std::string pieces[] = {"\n",
                                "\r\n",
                                "\r",
                                "a",
                                "\xB5\xDA",
                                "\xB5",
                                "\xE7\xAC\xAC",
                                "\xAC\xAC",
                                "\xE7\xAC\xAC\xAC",
                                std::string(70, 'x'),
                                std::string(5000, 'y'),
                                std::string(100, '\n')};
  for (int round = 0; round < 200; ++round) {
    std::string text(random() % 64, 'p');
    const int count = static_cast<int>(random() % 120);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    const std::size_t from = text.empty() ? 0 : random() % (text.size() / 4 + 1);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(text.size()) + " bytes");
    ASSERT_EQ(ScanMarkedLines(text, from, gbk), ReferenceMarkedLines(text, from, gbk));
    ASSERT_EQ(ScanMarkedLines(text, from, utf8), ReferenceMarkedLines(text, from, utf8));
  }
  // Where one search stops (when blocks full of line ends fill its room) and the next
  // begins: CR LF, and a pair, split over it.
  for (const std::size_t ends : {255, 511, 1023}) {
    for (const std::string edge : {"\r\n", "\xB5\xDA"}) {
      const std::string text =
          std::string(ends, '\n') + edge + std::string(100, 'z') + "\n\xB5\xDA";
      EXPECT_EQ(ScanMarkedLines(text, 0, gbk), ReferenceMarkedLines(text, 0, gbk));
    }
  }
}

// A line holding far more marks than the scanner holds at once (its marks are found again as
// they are asked for), between lines with a few; and a caller that stops at the first.
TEST_P(ByteSearch, LineScannerGivesEveryMarkOfAVeryLongLine) {
  const LineMark gbk{'\xB5', '\xDA', 0};
  std::string text = "\xB5\xDA one\n";
  for (int i = 0; i < 300'000; ++i) text += i % 3 == 0 ? "\xB5\xDA" : "x";
  text += "\nthree \xB5\xDA\xB5\xDA\n";
  EXPECT_EQ(ScanMarkedLines(text, 0, gbk), ReferenceMarkedLines(text, 0, gbk));

  LineScanner scanner(text, 0, gbk);
  std::size_t start = 0, end = 0;
  int asked = 0;
  while (scanner.next(start, end)) {
    EXPECT_TRUE(scanner.anyMark([&](std::size_t) { return ++asked, true; }));
  }
  EXPECT_EQ(asked, 3);  // one mark asked for in each line
}

// A byte at a time, the plain way.
std::size_t ReferencePair(std::string_view text, std::size_t from, char first, char second) {
  for (std::size_t i = from; i + 1 < text.size(); ++i)
    if (text[i] == first && text[i + 1] == second) return i;
  return std::string_view::npos;
}

TEST_P(ByteSearch, FindBytePairAtTheEdges) {
  const struct {
    const char* name;
    std::string text;
    std::size_t from;
    std::size_t found;
  } cases[] = {
      {"empty", "", 0, std::string_view::npos},
      {"from past the end", "\xB5\xDA", 3, std::string_view::npos},
      {"the pair is the whole text", "\xB5\xDA", 0, 0},
      {"a first byte as the last byte", std::string(40, 'x') + "\xB5", 0, std::string_view::npos},
      {"the pair as the last two bytes of a long text", std::string(63, 'x') + "\xB5\xDA", 0, 63},
      {"the pair across a 16-byte block's edge",
       std::string(15, 'x') + "\xB5\xDA" + std::string(40, 'y'), 0, 15},
      {"the pair across a 32-byte block's edge",
       std::string(31, 'x') + "\xB5\xDA" + std::string(40, 'y'), 0, 31},
      {"second byte before the first", "\xDA\xB5" + std::string(40, 'y'), 0,
       std::string_view::npos},
      {"from skips an earlier pair", "\xB5\xDA" + std::string(40, 'y') + "\xB5\xDA", 1, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindBytePair(c.text, c.from, '\xB5', '\xDA'), c.found);
  }
}

// Pairs, halves of pairs and look-alike bytes at every position against the blocks, found
// from every kind of starting point.
TEST_P(ByteSearch, FindBytePairAgreesWithAPlainSearch) {
  std::mt19937 random(11);
  const std::string pieces[] = {"\xB5\xDA", "\xB5", "\xDA", "\xB5\xB5", "a", std::string(33, 'z')};
  for (int round = 0; round < 500; ++round) {
    std::string text(random() % 40, 'p');
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE("round " + std::to_string(round));
    for (std::size_t from = 0; from <= text.size(); from += 1 + random() % 7) {
      ASSERT_EQ(FindBytePair(text, from, '\xB5', '\xDA'), ReferencePair(text, from, '\xB5', '\xDA'))
          << "from " << from;
    }
  }
}

}  // namespace
}  // namespace quorla
