#include "core/novel.h"

#include <memory>

#include "core/big_buffer.h"
#include "core/detection_during_read.h"

namespace quorla {

std::vector<HeadingMatch> FindHeadings(const SourceText& text, const HeadingRuleSpec& rule,
                                       WalkOutcome* outcome, const HeadingMarkers* markers) {
  std::vector<HeadingMatch> headings;
  // Room for a heading every 4 KiB from the start, in huge pages where that is large: a
  // novel's headings then mostly go in without the vector moving, and pages of it that no
  // heading fills are never touched.
  ReserveInHugePages(headings, text.bytes->size() / 4096 + 16);
  const WalkOutcome walk = WalkHeadings(
      text, rule, [&](HeadingMatch& h) { headings.push_back(std::move(h)); }, {}, markers);
  if (outcome) *outcome = walk;
  return headings;
}

Novel LoadNovel(const std::string& fileName, const NovelOptions& options,
                const std::function<void(const Novel& read)>& onRead) {
  return LoadNovel(OpenSourceFile(fileName, options.sharing), options, onRead);
}

Novel LoadNovel(FileStream source, const NovelOptions& options,
                const std::function<void(const Novel& read)>& onRead) {
  Novel novel{std::move(source), {}, std::nullopt, HeadingRule::Standard, {}, {}, {}, {}};
  // The text's buffer comes first: what looks at blocks during the read may hand them to
  // another thread, which must be stopped (by the observers' going) before the buffer goes.
  auto bytes = std::make_shared<std::string>();
  // The walk of the rule starts as the text is read, block by block: the standard rule's
  // first search, unless the encoding is named and is not one whose bytes that walk can
  // take it from; the heading detector's whole walk, on a thread of its own where it pays.
  HeadingMarkers markers;
  std::optional<DetectionDuringRead> detection;
  ReadObserver onBlock;
  if (options.rule == RuleChoice::Standard &&
      (!options.encoding || IsGbkFamily(*options.encoding) ||
       *options.encoding == TextEncoding::Utf8))
    onBlock = [&](std::string_view readSoFar) { markers.search(readSoFar); };
  if (options.rule == RuleChoice::Auto) {
    detection.emplace(options.encoding,
                      novel.file.isRegular() ? static_cast<std::size_t>(novel.file.size()) : 0);
    onBlock = [&](std::string_view readSoFar) { detection->onBlock(readSoFar); };
  }
  ReadToEnd(novel.file, *bytes, onBlock);
  if (options.encoding) {
    novel.text = {bytes, *options.encoding, ByteOrderMarkLength(*options.encoding, *bytes)};
  } else {
    const DetectedEncoding detected =
        detection && detection->settled() ? *detection->settled() : DetectEncoding(*bytes);
    novel.text = {bytes, detected.encoding, detected.byteOrderMark};
    novel.markOverruled = detected.markOverruled;
  }
  if (onRead) onRead(novel);

  switch (options.rule) {
    case RuleChoice::Standard:
    case RuleChoice::Loose: {
      novel.rule = options.rule == RuleChoice::Loose ? HeadingRule::Loose : HeadingRule::Standard;
      novel.headings = FindHeadings(novel.text, {novel.rule, {}}, &novel.walk, &markers);
      break;
    }
    case RuleChoice::Regex:
      novel.rule = HeadingRule::Regex;
      novel.headings = FindHeadings(novel.text, {HeadingRule::Regex, options.regex}, &novel.walk);
      break;
    case RuleChoice::Auto: {
      novel.rule = HeadingRule::Auto;
      Detection found = detection->finish(novel.text);
      novel.headings = std::move(found.headings);
      novel.setAside = std::move(found.setAside);
      break;
    }
  }

  if (options.plan != NovelOptions::Plan::None)
    novel.plan = PlanSource(novel.text, novel.rule, novel.headings, options.pad,
                            options.plan == NovelOptions::Plan::Whole);
  return novel;
}

std::string GaveUpMessage(const Novel& novel) {
  if (!novel.walk.gaveUp) return {};
  const std::string rule = novel.rule == HeadingRule::Regex
                               ? "the --regex pattern"
                               : "the " + std::string(RuleName(novel.rule)) + " rule";
  const std::string why = novel.rule == HeadingRule::Regex
                              ? "it needs too many backtracking steps or too much memory"
                              : "a line too long for the matcher";
  return rule + " gave up at byte " + std::to_string(novel.walk.gaveUpAt) + " (" + why +
         "); headings after that byte are missing";
}

std::optional<RuleHint> HintForNoHeadings(const Novel& novel) noexcept {
  if (!novel.headings.empty()) return std::nullopt;
  try {
    // A long text is sampled: its first kHintSampleBytes, copied, so that neither the time
    // nor the memory of a decoded copy grows with the file. A character cut in two at the
    // end costs at most one heading of the count.
    SourceText sample = novel.text;
    std::size_t sampled = 0;
    if (sample.bytes->size() > kHintSampleBytes) {
      sample.bytes = std::make_shared<const std::string>(sample.bytes->substr(0, kHintSampleBytes));
      sampled = kHintSampleBytes;
    }
    for (HeadingRule other : {HeadingRule::Standard, HeadingRule::Loose}) {
      if (other == novel.rule) continue;
      std::size_t count = 0;
      WalkHeadings(sample, {other, {}, false}, [&](const HeadingMatch&) { ++count; });
      if (count > 0) return RuleHint{other, count, sampled};
    }
  } catch (...) {
    // A hint is only ever a courtesy: whatever stops it leaves the outcome as it was.
  }
  return std::nullopt;
}

}  // namespace quorla
