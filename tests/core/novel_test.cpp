// A novel as the command line loads it: where a walk gave up, and the no-headings hint,
// which must never change the outcome nor cost more than a sample of the text.
#include "core/novel.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "test_support.h"

namespace quorla {
namespace {

using namespace quorla::test;

// A "第一回　开始" line and a line of body text: a loose heading, none for the standard rule.
// GBK.
const std::string kLooseLines =
    kDi + kYi + "\xBB\xD8" + kIdeoSpace + kTitle + "\n" + std::string(200, 'x') + "\n";

// Whole kLooseLines, at least `bytes` of them.
std::string LooseOnly(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + kLooseLines.size());
  while (text.size() < bytes) text += kLooseLines;
  return text;
}

TEST(HintForNoHeadings, NamesTheOtherRuleAndSamplesLongTexts) {
  ScratchDir dir;
  NovelOptions gbk;
  gbk.encoding = TextEncoding::Gbk;
  const struct {
    const char* name;
    std::size_t bytes;
    std::size_t sampled;
  } cases[] = {
      {"a short text is counted whole", 100000, 0},
      {"a long one in its first bytes", kHintSampleBytes + (1 << 20), kHintSampleBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = LooseOnly(c.bytes);
    WriteFile(dir.file("n.txt"), text);
    const Novel novel = LoadNovel(dir.file("n.txt"), gbk);
    ASSERT_TRUE(novel.headings.empty());
    const std::optional<RuleHint> hint = HintForNoHeadings(novel);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->rule, HeadingRule::Loose);
    EXPECT_EQ(hint->sampledBytes, c.sampled);
    const std::size_t searched = c.sampled ? c.sampled : text.size();
    // Every heading that starts in the searched bytes (the sample ends in a body line).
    EXPECT_EQ(hint->headings, (searched + kLooseLines.size() - 1) / kLooseLines.size());
  }
}

// The hint decodes text for the loose rule; where memory is short for the whole text, it
// must still leave the outcome alone (no failure), working within its sample.
TEST(HintForNoHeadings, ShortMemoryNeverTurnsIntoAFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  ScratchDir dir;
  WriteFile(dir.file("n.txt"), LooseOnly(96u << 20));
  EXPECT_EQ(RunInChild([&] {
              NovelOptions gbk;
              gbk.encoding = TextEncoding::Gbk;
              const Novel novel = LoadNovel(dir.file("n.txt"), gbk);
              // Room for a JIT stack and a decoded sample (about 110 MiB), not for a decoded
              // copy of the whole text (144 MiB and more).
              if (!LimitAddressSpace(128u << 20)) return std::string("(no limit set)");
              const std::optional<RuleHint> hint = HintForNoHeadings(novel);
              return std::string(hint ? "hint" : "no hint");
            }),
            "hint");
}

TEST(GaveUpMessage, NamesTheRuleAndTheByte) {
  ScratchDir dir;
  const std::string before = "Intro\nChapter 1\n";
  WriteFile(dir.file("n.txt"), before + std::string(30, 'a') + "!\nChapter 2\n");
  NovelOptions options;
  options.rule = RuleChoice::Regex;
  options.regex = "^(?:(a+)+$|Chapter \\d)";
  const Novel novel = LoadNovel(dir.file("n.txt"), options);
  EXPECT_TRUE(novel.walk.gaveUp);
  EXPECT_EQ(novel.walk.gaveUpAt, before.size() - 1);
  ASSERT_EQ(novel.headings.size(), 1u);
  EXPECT_EQ(novel.plan.back().offset + novel.plan.back().length, novel.text.bytes->size())
      << "the last piece runs to the end";
  EXPECT_EQ(GaveUpMessage(novel), "the --regex pattern gave up at byte " +
                                      std::to_string(before.size() - 1) +
                                      " (it needs too many backtracking steps or too much "
                                      "memory); headings after that byte are missing");

  options.regex = "^Chapter \\d";
  WriteFile(dir.file("m.txt"), ReadFile(dir.file("n.txt")));  // n.txt is held by `novel`
  const Novel whole = LoadNovel(dir.file("m.txt"), options);
  EXPECT_FALSE(whole.walk.gaveUp);
  EXPECT_EQ(whole.headings.size(), 2u);
  EXPECT_EQ(GaveUpMessage(whole), "");
}

}  // namespace
}  // namespace quorla
