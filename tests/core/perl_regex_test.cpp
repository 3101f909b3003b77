// The heading matcher: which headings HeadingPattern finds, at which positions, and how the
// matcher's state moves between searches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/PerlRegEx.h"
#include "core/errors.h"
#include "core/heading_rules.h"
#include "test_support.h"

namespace quorla {
namespace {

using namespace quorla::test;
using ::testing::ElementsAre;
using ::testing::Pair;

using Hits = std::vector<std::pair<int, std::string>>;

// Walks the text with a fresh matcher, so no state passes from one case to the next. Starts count
// from 1, in bytes. The loop also ends when the engine gives up, so a short list alone does not
// tell a limit from the end of the headings.
Hits Walk(const std::string& text, bool jit = true) {
  TPerlRegEx matcher;
  matcher.setJitEnabled(jit);
  matcher.setText(text);
  matcher.setRegEx(HeadingPattern);
  Hits hits;
  while (matcher.FindNext()) hits.emplace_back(matcher.MatchStart(), matcher.MatchString());
  EXPECT_EQ(matcher.MatchString(), "") << "no match string after the walk ended";
  return hits;
}

TEST(HeadingPattern, IsTheTwentyOneGbkBytes) {
  // In bytes: 第, one to fifty bytes that do not end a line, 章, at least one plain space, then the
  // rest of the line. The repeats are greedy, so a match may run over an earlier 章 to a later one
  // that has its space.
  EXPECT_EQ(HeadingPattern, "\xB5\xDA(.){1,50}\xD5\xC2( )+(.)*");
  EXPECT_EQ(HeadingPattern.size(), 21u);
}

// `expected` holds the start of each match, counted from 1, with its whole text.
struct WalkCase {
  const char* name;
  std::string text;
  Hits expected;
};

// Eleven bytes: two each for 第, 一 and 章, one for the space and four for the title. The literal
// positions below depend on it: after h1 and a single line-end byte, the next heading starts at
// 13.
const std::string h1 = Heading(kYi);  // 第一章 开始
const std::string h2 = Heading(kEr);
// The longest gap the pattern allows between 第 and 章; one more byte must break the match.
const std::string fifty(50, 'x');

// Positions are sums of the bytes before a match. In "headings on several lines" that is 11 + 2 +
// 4 + 2 = 19, so h2 starts at 20. The search goes by bytes, not characters, which is why a match
// can start at the second byte of a double-byte character.
std::vector<WalkCase> WalkCases() {
  return {
      {"empty text", "", {}},
      {"no heading", "plain text\r\nmore " + kDi + kYi + "\r\n", {}},
      {"heading at the first byte", h1 + "\r\nbody", {{1, h1}}},
      {"last line without line end", "ab\n" + h1, {{4, h1}}},
      {"headings on several lines",
       h1 + "\r\nbody\r\n" + h2 + "\nend",
       {{1, h1}, {static_cast<int>(h1.size()) + 9, h2}}},
      {"fifty bytes between 第 and 章",
       kDi + fifty + kZhang + " t",
       {{1, kDi + fifty + kZhang + " t"}}},
      {"fifty-one bytes between 第 and 章", kDi + fifty + "x" + kZhang + " t", {}},
      {"LF between 第 and 章", kDi + "\n" + kZhang + " t", {}},
      {"VT between 第 and 章", kDi + "\v" + kZhang + " t", {}},
      {"FF between 第 and 章", kDi + "\f" + kZhang + " t", {}},
      {"CR between 第 and 章", kDi + "\r" + kZhang + " t", {}},
      {"0x85 between 第 and 章", kDi + "\x85" + kZhang + " t", {}},
      {"later 第 on the same line after a too-long gap",
       kDi + fifty + "x" + h1,
       {{static_cast<int>(fifty.size()) + 4, h1}}},
      {"章 then tab", kDi + kYi + kZhang + "\tt", {}},
      {"章 then full-width space", kDi + kYi + kZhang + kIdeoSpace + "t", {}},
      {"章 then the title directly", kDi + kYi + kZhang + kTitle, {}},
      {"章 at the line end", kDi + kYi + kZhang + "\r\n t", {}},
      {"a later 章 followed by a space",
       kDi + kYi + kZhang + "\t" + kEr + kZhang + " t",
       {{1, kDi + kYi + kZhang + "\t" + kEr + kZhang + " t"}}},
      {"卷 then 章 on one line",
       kDi + kYi + kJuan + " " + h1 + "\r\n",
       {{1, kDi + kYi + kJuan + " " + h1}}},
      {"two headings on one line", h1 + " " + h2 + "\n", {{1, h1 + " " + h2}}},
      {"trailing spaces kept",
       kDi + kSan + kZhang + "   \r\nx",
       {{1, kDi + kSan + kZhang + "   "}}},
      {"0x85 ends the heading line", h1 + "a\x85" + "b", {{1, h1 + "a"}}},
      {"NUL is an ordinary byte",
       h1 + std::string("a\0b", 3) + "\n",
       {{1, h1 + std::string("a\0b", 3)}}},
      {"NUL before the heading", std::string("\0\0", 2) + h1, {{3, h1}}},
      {"match starting inside a double-byte character",
       "\xC4\xB5\xDA\xA1" + kZhang + " " + h1 + "\r\n",
       {{2, "\xB5\xDA\xA1" + kZhang + " " + h1}}},
      {"long title", h1 + std::string(10000, 'y') + "\n", {{1, h1 + std::string(10000, 'y')}}},
      {"every line-end byte separates headings",
       h1 + "\n" + h1 + "\v" + h1 + "\f" + h1 + "\r" + h1 + "\x85" + h1,
       {{1, h1}, {13, h1}, {25, h1}, {37, h1}, {49, h1}, {61, h1}}},
  };
}

TEST(HeadingMatcher, WalkFindsExactlyTheHeadings) {
  for (const auto& c : WalkCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.text), c.expected);
  }
}

TEST(HeadingMatcher, InterpreterAgreesWithTheCases) {
  for (const auto& c : WalkCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.text, /*jit=*/false), c.expected);
  }
}

// Random texts over the bytes that matter to the pattern: both engines must agree on every
// start and every end.
TEST(HeadingMatcher, JitAndInterpreterFindTheSameMatches) {
  // The space is listed twice, so it comes up twice as often as any other token and more gaps end
  // in a heading. The single bytes \xB5 and \xDA can meet to form 第 or leave half a character, and
  // two runs of thirty z overstep the fifty-byte gap.
  const std::vector<std::string> tokens = {
      kDi,    kZhang, " ",    " ",        "\t",
      "\r\n", "\n",   "\x85", kIdeoSpace, "\xB5",
      "\xDA", kYi,    kTitle, "ab",       std::string(1, '\0'),
      "\v",   "\f",   "\r",   "\xC4",     std::string(30, 'z')};
  // A fixed seed, so a failing round comes up again on the next run with the same library.
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> length(0, 200);
  int withHeadings = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += tokens[pick(random)];
    Hits jit = Walk(text, true);
    ASSERT_EQ(jit, Walk(text, false)) << "round " << round;
    withHeadings += jit.empty() ? 0 : 1;
  }
  // Two empty lists agree as well, so the comparison above would prove little if hardly any text
  // held a heading.
  EXPECT_GT(withHeadings, 100) << "the random texts must exercise real matches";
}

TEST(HeadingMatcher, SearchPositionFollowsTheMatchEnd) {
  TPerlRegEx matcher;
  matcher.setText(h1 + "\r\n" + h2);
  matcher.setRegEx(HeadingPattern);
  // Positions count from 1, so a fresh text is searched from its first byte.
  EXPECT_EQ(matcher.SearchPosition(), 1);
  ASSERT_TRUE(matcher.FindNext());
  EXPECT_EQ(matcher.MatchStart(), 1);
  EXPECT_EQ(matcher.MatchString(), h1);
  EXPECT_EQ(matcher.SearchPosition(), 12);  // the CR after the 11-byte heading
  ASSERT_TRUE(matcher.FindNext());
  EXPECT_EQ(matcher.MatchStart(), 14);
  // 14 + 11 = 25, while the text has 11 + 2 + 11 = 24 bytes. The next search must cope with a
  // start beyond the last byte.
  EXPECT_EQ(matcher.SearchPosition(), 25);  // just past the end of the text
  EXPECT_FALSE(matcher.FindNext());
  // A failed search leaves a negative count; zero means that no search has run since the text or
  // the pattern was set.
  EXPECT_LT(matcher.MatchCount(), 0);
  EXPECT_EQ(matcher.MatchString(), "");
  // A walk that has ended stays ended: searching again does not start over from the first byte.
  EXPECT_FALSE(matcher.FindNext());
}

TEST(HeadingMatcher, SettingTextRestartsTheWalk) {
  TPerlRegEx matcher;
  matcher.setRegEx(HeadingPattern);
  matcher.setText("x" + h1);
  ASSERT_TRUE(matcher.FindNext());
  EXPECT_TRUE(matcher.Compiled());
  // The new text must clear the position and the match of the old one, or the walk would start in
  // the middle and MatchString would refer to bytes that are gone.
  matcher.setText(h2);
  EXPECT_EQ(matcher.SearchPosition(), 1);
  EXPECT_EQ(matcher.MatchCount(), 0);
  EXPECT_EQ(matcher.MatchString(), "");
  EXPECT_TRUE(matcher.Compiled()) << "a new text keeps the compiled pattern";
  ASSERT_TRUE(matcher.FindNext());
  EXPECT_EQ(matcher.MatchString(), h2);
}

TEST(HeadingMatcher, SettingTheSamePatternKeepsTheCompiledCode) {
  TPerlRegEx matcher;
  matcher.setText(h1 + "\n" + h2);
  matcher.setRegEx(HeadingPattern);
  ASSERT_TRUE(matcher.FindNext());
  // An equal pattern in another string object: the comparison goes by content, and the current
  // match survives as well as the code.
  matcher.setRegEx(std::string(HeadingPattern));
  EXPECT_TRUE(matcher.Compiled());
  EXPECT_GT(matcher.MatchCount(), 0);
  EXPECT_EQ(matcher.MatchString(), h1);

  // A different pattern drops the code but keeps the text and the search position.
  matcher.setRegEx(kDi);
  EXPECT_FALSE(matcher.Compiled());
  EXPECT_EQ(matcher.MatchCount(), 0);
  EXPECT_EQ(matcher.SearchPosition(), 12);
  ASSERT_TRUE(matcher.FindNext());
  // The search went on from 12, the line feed, and not from the start, where the 第 of h1 would
  // have matched at 1.
  EXPECT_EQ(matcher.MatchStart(), 13);
}

// Compiling waits for the first search, so both errors come out of FindNext and not out of
// setRegEx.
TEST(HeadingMatcher, CompileFailuresCarryTheirMessages) {
  TPerlRegEx matcher;
  matcher.setText("abc");
  try {
    matcher.FindNext();
    ADD_FAILURE() << "an empty RegEx must raise";
  } catch (const EPerlRegExError& e) {
    EXPECT_STREQ(e.what(),
                 "TPerlRegEx.Compile() - Please specify a regular expression in RegEx first");
  }
  matcher.setRegEx("a(b");
  try {
    matcher.FindNext();
    ADD_FAILURE() << "an invalid RegEx must raise";
  } catch (const EPerlRegExError& e) {
    // The offset is where the pattern ended with the group still open: "a(b" is three bytes long.
    EXPECT_STREQ(e.what(),
                 "TPerlRegEx.Compile() - Error in regex at offset 3: missing closing parenthesis");
  }
  EXPECT_FALSE(matcher.Compiled());
}

// The pattern is compiled before the search, so a bad pattern shows up even when the text is
// empty.
TEST(HeadingMatcher, EmptyTextStillCompiles) {
  TPerlRegEx matcher;
  matcher.setText("");
  matcher.setRegEx(HeadingPattern);
  EXPECT_FALSE(matcher.FindNext());
  EXPECT_TRUE(matcher.Compiled());
}

TEST(HeadingMatcher, OptionsMapOntoCompileFlags) {
  using O = TPerlRegExOption;
  // The first row is the baseline without options. In the UTF-8 rows, \d also matches the
  // full-width digit nine, the three bytes EF BC 99, and the two bad bytes before it are skipped.
  struct Case {
    const char* name;
    TPerlRegExOptions options;
    std::string pattern, text;
    std::string expected;  // the first match, "" for none
  } cases[] = {
      {"none", {}, "abc", "ABC", ""},
      {"caseless", {O::preCaseLess}, "abc", "ABC", "ABC"},
      {"multiline", {O::preMultiLine}, "^b", "a\nb", "b"},
      {"dot matches line ends", {O::preSingleLine}, "a.b", "a\nb", "a\nb"},
      {"extended", {O::preExtended}, "a b", "ab", "ab"},
      {"anchored", {O::preAnchored}, "b", "ab", ""},
      {"ungreedy", {O::preUnGreedy}, "a+", "aaa", "a"},
      {"no auto capture", {O::preNoAutoCapture}, "(a)(?<n>b)", "ab", "ab"},
      {"utf-8: a dot is one character",
       {O::preUtf8},
       "\u7B2C.\u7AE0",
       "x\u7B2C\u4E00\u7AE0",
       "\u7B2C\u4E00\u7AE0"},
      {"utf-8: bytes that are not UTF-8 never match",
       {O::preUtf8},
       "a.b",
       "a\xFF"
       "b",
       ""},
      {"utf-8: and do not stop the search",
       {O::preUtf8},
       "\\d+",
       "\xFF\xFE\xEF\xBC\x99",
       "\xEF\xBC\x99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPerlRegEx matcher;
    matcher.setOptions(c.options);
    matcher.setText(c.text);
    matcher.setRegEx(c.pattern);
    // An empty `expected` stands for no match, so a pattern that matches the empty string cannot
    // be put in this table.
    EXPECT_EQ(matcher.FindNext(), !c.expected.empty());
    EXPECT_EQ(matcher.MatchString(), c.expected);
  }
  // Without auto capture only the named group counts: whole match + 1.
  TPerlRegEx matcher;
  matcher.setOptions({O::preNoAutoCapture});
  matcher.setText("ab");
  matcher.setRegEx("(a)(?<n>b)");
  ASSERT_TRUE(matcher.FindNext());
  // With auto capture on, (a) would count too and make it 3.
  EXPECT_EQ(matcher.MatchCount(), 2);
  // Changing the options drops the compiled code.
  matcher.setOptions({});
  EXPECT_FALSE(matcher.Compiled());
}

TEST(HeadingMatcher, OnMatchIsRaisedForEachMatch) {
  TPerlRegEx matcher;
  std::vector<int> starts;
  // The handler runs inside FindNext, when the match is already set, so it can read the start from
  // the sender.
  matcher.OnMatch = [&](TPerlRegEx& sender) {
    EXPECT_EQ(&sender, &matcher);
    starts.push_back(sender.MatchStart());
  };
  matcher.setText(h1 + "\n" + h2);
  matcher.setRegEx(HeadingPattern);
  // The body stays empty because the handler collects the starts.
  while (matcher.FindNext()) {
  }
  EXPECT_THAT(starts, ElementsAre(1, 13));
}

// Lines far longer than any real heading: found whole while the engine's bounds allow, and a
// line beyond them ends the walk quietly, keeping the headings found before it.
TEST(HeadingMatcher, OneMebibyteHeadingLineIsFoundWhole) {
  const std::string line = h1 + std::string(1 << 20, 'y');
  auto hits = Walk(line + "\n" + h2);
  // Must stop the test on failure, since the lines below index both hits.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].second.size(), line.size());
  EXPECT_EQ(hits[1].second, h2);
}

TEST(HeadingMatcher, OverlongHeadingLineEndsTheWalkWithoutCrashing) {
  // Each engine gets a line beyond its bound: 64 MiB for the JIT's stack, 1 MiB for the
  // interpreter's heap. The heading before it stays; nothing after it is reached.
  for (bool jit : {true, false}) {
    SCOPED_TRACE(jit ? "JIT" : "interpreter");
    const std::size_t length = jit ? 64u << 20 : 1u << 20;
    const std::string text = h2 + "\n" + h1 + std::string(length, 'y') + "\n" + h2;
    // The walk stops at the overlong line, which starts at 13. The last h2 would match by itself,
    // but FindNext returns false and does not jump over the line that broke the limit.
    EXPECT_THAT(Walk(text, jit), ElementsAre(Pair(1, h2)));
  }
}

TEST(HeadingMatcher, GaveUpTellsALimitFromNoMatch) {
  // A search past its step limit gives up; one that simply finds nothing does not.
  TPerlRegEx matcher;
  // Nested repeats with no digit to finish on: a run of n letters can be split in 2^(n-1) ways,
  // far more than 1000 for forty letters but only 4 for three.
  matcher.setRegEx("(a+)+\\d");
  matcher.setStepLimit(1000);
  matcher.setText(std::string(40, 'a'));
  EXPECT_FALSE(matcher.FindNext());
  EXPECT_TRUE(matcher.GaveUp());
  matcher.setText(std::string("aaa"));
  // Setting a text clears the flag before any search. The step limit stays in force, and the short
  // text ends within it as a plain failure to match.
  EXPECT_FALSE(matcher.GaveUp());
  EXPECT_FALSE(matcher.FindNext());
  EXPECT_FALSE(matcher.GaveUp());
}

}  // namespace
}  // namespace quorla
