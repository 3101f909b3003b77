// Generated novels. The benchmarks' synthetic novels are GBK novels like any other: detection
// must give them to the GBK family, so the command line reads them exactly as the window does.
// And the default rule is never worse than a rule we ship: on made-up novels of many styles,
// every heading of a numbered run that the standard or the loose rule finds, auto finds too or
// sets aside with its reason.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/heading_detector.h"
#include "core/novel.h"
#include "core/text_encoding.h"
#include "test_support.h"

namespace quorla {
namespace {

using namespace quorla::test;

TEST(GeneratedNovels, AreDetectedAsTheGbkFamily) {
#ifndef QUORLA_MAKE_NOVEL
  GTEST_SKIP() << "built without the benchmarks' novel generator";
#else
  ScratchDir dir;
  for (const char* seed : {"1", "2", "3"}) {
    for (const char* mib : {"1", "3"}) {
      SCOPED_TRACE(std::string("seed ") + seed + ", " + mib + " MiB");
      const std::string novel = dir.file(std::string("novel-") + seed + "-" + mib + ".txt");
      const std::string command =
          std::string(QUORLA_MAKE_NOVEL) + " '" + novel + "' " + mib + " " + seed + " >/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0);
      const DetectedEncoding detected = DetectEncoding(ReadFile(novel));
      EXPECT_TRUE(IsGbkFamily(detected.encoding)) << EncodingName(detected.encoding);
      EXPECT_EQ(detected.byteOrderMark, 0u);
    }
  }
#endif
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;  // [offset, end), sorted

Ranges Sorted(Ranges ranges) {
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

// The source ranges of auto's headings and set-aside lines.
Ranges AutoJudges(const SourceText& source) {
  const Detection d = DetectSourceHeadings(source);
  Ranges at;
  for (const HeadingMatch& h : d.headings) at.emplace_back(h.offset, h.end);
  for (const SetAsideLine& s : d.setAside) at.emplace_back(s.line.offset, s.line.end);
  return Sorted(std::move(at));
}

Ranges RuleFinds(const SourceText& source, HeadingRule rule) {
  Ranges at;
  for (const HeadingMatch& h : FindHeadings(source, {rule, {}})) at.emplace_back(h.offset, h.end);
  return Sorted(std::move(at));
}

// Whether one of `sorted` overlaps [begin, end). (A standard match may start at an earlier 第
// on its line.)
bool AnyIn(const Ranges& sorted, std::size_t begin, std::size_t end) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair{end, std::size_t{0}});
  while (it != sorted.begin()) {
    --it;
    if (it->second > begin) return true;
    if (it->first + 4096 < begin) break;  // headings are far shorter
  }
  return false;
}

TEST(GeneratedNovels, AutoFindsWhatTheStandardRuleFindsInTheBenchmarkNovels) {
#ifndef QUORLA_MAKE_NOVEL
  GTEST_SKIP() << "built without the benchmarks' novel generator";
#else
  ScratchDir dir;
  for (const char* seed : {"1", "2"}) {
    SCOPED_TRACE(std::string("seed ") + seed);
    const std::string novel = dir.file(std::string("novel-") + seed + ".txt");
    const std::string command =
        std::string(QUORLA_MAKE_NOVEL) + " '" + novel + "' 1 " + seed + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const SourceText source{std::make_shared<const std::string>(ReadFile(novel)), TextEncoding::Gbk,
                            0};
    const Ranges standard = RuleFinds(source, HeadingRule::Standard);
    ASSERT_GT(standard.size(), 100u);
    const Ranges judged = AutoJudges(source);
    std::size_t missing = 0;
    for (const auto& [offset, end] : standard) missing += !AnyIn(judged, offset, end);
    EXPECT_EQ(missing, 0u) << "of " << standard.size() << " headings of the standard rule";
  }
#endif
}

// ---- made-up novels of many styles ----

// splitmix64, as the benchmarks' generator: the same novel on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::size_t below(std::size_t n) {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>((z ^ (z >> 31)) % n);
  }

 private:
  std::uint64_t state_;
};

constexpr const char* kSentences[] = {
    "他把灯芯拨亮了一些，窗外的雨还没有停。",
    "她站在桥头等了很久，河面上只有几只归鸟。",
    "院子里的老槐树又落了一地叶子。",
    "远处传来几声犬吠，随后村子又安静下来。",
    "掌柜的算盘打得噼啪响。",
    "风从山口灌进来，吹得篝火东倒西歪。",
    "他第一次见到这样的大雪。",
    "屋里的炭盆早已熄灭，只剩一点余温。",
    "这本书的第三章他读了三遍。",
    "船家撑着篙，口中哼着小调。",
    "天色渐渐暗下来，山路上再也看不见行人。",
    "墙角的蟋蟀叫个不停。",
};
constexpr const char* kTraditionalSentences[] = {
    "他把燈芯撥亮了一些，窗外的雨還沒有停。", "她站在橋頭等了很久。",
    "院子裡的老槐樹又落了一地葉子。",         "遠處傳來幾聲犬吠。",
    "風從山口灌進來，吹得篝火東倒西歪。",     "天色漸漸暗下來。",
};
constexpr const char* kTitleWords[] = {"雪夜", "渡口", "山寺", "旧信", "春寒", "别离", "归途",
                                       "夜航", "孤灯", "长亭", "灯市", "雁回", "石桥", "晨雾"};
constexpr const char* kTraditionalTitleWords[] = {"雪夜", "渡口", "山寺", "舊信", "春寒",
                                                  "別離", "歸途", "夜航", "孤燈", "長亭"};

struct Style {
  const char* name;
  HeadingRule shipped;  // the rule that finds the run
  TextEncoding encoding;
  bool failsToday;
  bool traditional = false;
  bool joined = false;  // paragraphs joined into long lines; headings after the last sentence
  int first = 1, last = 120;
  int volumeEvery = 0;  // a volume line before every this many chapters, numbered anew in each
  // Chapter n's heading (its number within its volume), without indentation.
  std::function<std::string(int n, const std::string& title)> heading;
  std::string indent;
};

struct Generated {
  std::string utf8;
  struct Line {
    std::size_t begin, end;  // a heading's line in the UTF-8 text: its start, its line end
  };
  std::vector<Line> headings;
};

Generated Generate(const Style& style, std::uint64_t seed) {
  Rng rng(seed);
  const auto* sentences = style.traditional ? kTraditionalSentences : kSentences;
  const std::size_t sentenceCount =
      style.traditional ? std::size(kTraditionalSentences) : std::size(kSentences);
  const auto* words = style.traditional ? kTraditionalTitleWords : kTitleWords;
  const std::size_t wordCount =
      style.traditional ? std::size(kTraditionalTitleWords) : std::size(kTitleWords);
  auto paragraph = [&](int count) {
    std::string p;
    for (int i = 0; i < count; ++i) p += sentences[rng.below(sentenceCount)];
    return p;
  };
  Generated g;
  g.utf8 = style.traditional ? "《雪夜行》\n作者：無名\n\n" : "《雪夜行》\n作者：无名\n\n";
  g.utf8 += "　　" + paragraph(4) + "\n\n";
  for (int n = style.first; n <= style.last; ++n) {
    const int inVolume = style.volumeEvery ? (n - 1) % style.volumeEvery + 1 : n;
    if (style.volumeEvery && inVolume == 1)
      g.utf8 += "第" + WrittenInChinese((n - 1) / style.volumeEvery + 1) + "卷 " +
                words[rng.below(wordCount)] + "\n\n";
    const std::string title =
        std::string(words[rng.below(wordCount)]) + words[rng.below(wordCount)];
    const std::string heading = style.heading(inVolume, title);
    if (style.joined && n != style.first) {
      // The previous chapter's text and this heading on one line, the heading last.
      g.utf8.pop_back();
      g.headings.push_back({g.utf8.size(), g.utf8.size() + heading.size()});
      g.utf8 += heading + "\n";
      g.utf8 += paragraph(30 + static_cast<int>(rng.below(20))) + "\n";
      continue;
    }
    g.headings.push_back({g.utf8.size(), g.utf8.size() + style.indent.size() + heading.size()});
    g.utf8 += style.indent + heading + "\n";
    if (style.joined) {
      g.utf8 += paragraph(30 + static_cast<int>(rng.below(20))) + "\n";
      continue;
    }
    const std::size_t paragraphs = 3 + rng.below(5);
    for (std::size_t p = 0; p < paragraphs; ++p)
      g.utf8 += "　　" + paragraph(2 + static_cast<int>(rng.below(4))) + "\n";
    g.utf8 += "\n";
  }
  return g;
}

std::vector<Style> Styles() {
  auto chinese = [](const char* unit, const char* separator) {
    return [unit, separator](int n, const std::string& title) {
      return "第" + WrittenInChinese(n) + unit + separator + title;
    };
  };
  return {
      {"第N章 title in GBK", HeadingRule::Standard, TextEncoding::Gbk, false, false, false, 1, 150,
       0, chinese("章", " "), ""},
      {"indented 第12章 title in UTF-8", HeadingRule::Standard, TextEncoding::Utf8, false, false,
       false, 1, 120, 0,
       [](int n, const std::string& title) { return "第" + std::to_string(n) + "章 " + title; },
       "　　"},
      {"第N回　title in Big5", HeadingRule::Loose, TextEncoding::Big5, false, true, false, 1, 100,
       0, chinese("回", "　"), ""},
      {"第 N 章 title in UTF-16LE", HeadingRule::Loose, TextEncoding::Utf16Le, false, false, false,
       1, 100, 0,
       [](int n, const std::string& title) { return "第 " + std::to_string(n) + " 章 " + title; },
       ""},
      {"volumes numbered anew in GB18030", HeadingRule::Standard, TextEncoding::Gb18030, false,
       false, false, 1, 120, 30, chinese("章", " "), ""},
      {"第N节：title in UTF-8", HeadingRule::Loose, TextEncoding::Utf8, false, false, false, 1, 80,
       0, chinese("节", "："), "  "},
      {"headings after the last sentence of joined lines", HeadingRule::Standard, TextEncoding::Gbk,
       false, false, true, 1, 60, 0, chinese("章", " "), ""},
      {"一百十一 without 一十", HeadingRule::Standard, TextEncoding::Gbk, false, false, false, 95,
       140, 0,
       [](int n, const std::string& title) {
         return "第" + WrittenInChinese(n, true) + "章 " + title;
       },
       ""},
      {"a site note after some titles", HeadingRule::Standard, TextEncoding::Utf8, false, false,
       false, 1, 80, 0,
       [](int n, const std::string& title) {
         return "第" + WrittenInChinese(n) + "章 " + title +
                (n % 9 == 0 ? "　[本章字数：3120　最新更新时间：2014-03-05 08:00:00]" : "");
       },
       ""},
      {"some indented titles that begin with 第", HeadingRule::Standard, TextEncoding::Gbk, false,
       false, false, 1, 80, 0,
       [](int n, const std::string& title) {
         return "第" + WrittenInChinese(n) + "章 " + (n % 7 == 0 ? "第一夜：" + title : title);
       },
       "　　"},
      {"some titles over 40 characters", HeadingRule::Standard, TextEncoding::Utf8, false, false,
       false, 1, 80, 0,
       [](int n, const std::string& title) {
         return "第" + WrittenInChinese(n) + "章 " +
                (n % 11 == 0 ? "他在那个下着大雪的夜里独自一人走过了早已结冰的河面去找那个多年不见"
                               "的旧友和他的一家老小" +
                                   title
                             : title);
       },
       ""},
  };
}

// A style marked failsToday is one auto still loses to a shipped rule; once it does not, the
// mark must go. QUORLA_CASES_STRICT=1 in the environment checks the marked styles as the
// others, to show what auto still misses.
TEST(GeneratedNovels, AutoIsNeverWorseThanAShippedRule) {
  for (const Style& style : Styles()) {
    for (std::uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(style.name) + ", seed " + std::to_string(seed));
      const Generated g = Generate(style, seed);
      const char* name = IconvName(style.encoding);
      // The heading lines' ranges in the source.
      std::vector<Generated::Line> expected;
      auto at = [&](std::size_t offset) {
        return Convert(std::string_view(g.utf8).substr(0, offset), name, "UTF-8").size();
      };
      for (const Generated::Line& line : g.headings)
        expected.push_back({at(line.begin), at(line.end)});
      const SourceText source{std::make_shared<const std::string>(Convert(g.utf8, name, "UTF-8")),
                              style.encoding, 0};
      // The run the shipped rule finds: every heading line of the novel.
      const Ranges shipped = RuleFinds(source, style.shipped);
      std::size_t shippedMisses = 0;
      for (const Generated::Line& line : expected)
        shippedMisses += !AnyIn(shipped, line.begin, line.end);
      ASSERT_EQ(shippedMisses, 0u)
          << "the style is one the " << RuleName(style.shipped) << " rule finds";
      const Ranges judged = AutoJudges(source);
      std::size_t missing = 0;
      std::string first;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (AnyIn(judged, expected[i].begin, expected[i].end)) continue;
        if (missing++ == 0)
          first = g.utf8.substr(g.headings[i].begin, g.headings[i].end - g.headings[i].begin);
      }
      const std::string report =
          std::to_string(missing) + " of " + std::to_string(expected.size()) +
          " headings neither found nor set aside by auto; the first: " + first;
      if (style.failsToday && std::getenv("QUORLA_CASES_STRICT") == nullptr) {
        EXPECT_GT(missing, 0u) << "auto now keeps up here: clear this style's failsToday mark";
      } else {
        EXPECT_EQ(missing, 0u) << report;
      }
    }
  }
}

}  // namespace
}  // namespace quorla
