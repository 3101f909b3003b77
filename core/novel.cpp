#include "core/novel.h"

#include <memory>

namespace quorla {

std::vector<HeadingMatch> FindHeadings(const SourceText& text, const HeadingRuleSpec& rule) {
  std::vector<HeadingMatch> headings;
  WalkHeadings(text, rule, [&](const HeadingMatch& h) { headings.push_back(h); });
  return headings;
}

Novel LoadNovel(const std::string& fileName, const NovelOptions& options,
                const std::function<void(const Novel& read)>& onRead) {
  return LoadNovel(OpenSourceFile(fileName, options.sharing), options, onRead);
}

Novel LoadNovel(FileStream source, const NovelOptions& options,
                const std::function<void(const Novel& read)>& onRead) {
  Novel novel{std::move(source), {}, std::nullopt, HeadingRule::Standard, {}, {}, {}};
  auto bytes = std::make_shared<const std::string>(ReadToEnd(novel.file));
  if (options.encoding) {
    novel.text = {bytes, *options.encoding, ByteOrderMarkLength(*options.encoding, *bytes)};
  } else {
    const DetectedEncoding detected = DetectEncoding(*bytes);
    novel.text = {bytes, detected.encoding, detected.byteOrderMark};
    novel.markOverruled = detected.markOverruled;
  }
  if (onRead) onRead(novel);

  switch (options.rule) {
    case RuleChoice::Standard:
    case RuleChoice::Loose: {
      novel.rule = options.rule == RuleChoice::Loose ? HeadingRule::Loose : HeadingRule::Standard;
      novel.headings = FindHeadings(novel.text, {novel.rule, {}});
      break;
    }
    case RuleChoice::Regex:
      novel.rule = HeadingRule::Regex;
      novel.headings = FindHeadings(novel.text, {HeadingRule::Regex, options.regex});
      break;
    case RuleChoice::Auto: {
      novel.rule = HeadingRule::Auto;
      Detection detection = DetectSourceHeadings(novel.text);
      novel.headings = std::move(detection.headings);
      novel.setAside = std::move(detection.setAside);
      break;
    }
  }

  PlanOptions plan;
  plan.form = TextFormOf(novel.rule);
  plan.encoding = novel.text.encoding;
  plan.byteOrderMark = novel.text.byteOrderMark;
  plan.pad = options.pad;
  novel.plan = PlanPieces(novel.headings, novel.text.bytes->size(), plan);
  return novel;
}

std::optional<RuleHint> HintForNoHeadings(const Novel& novel) {
  if (!novel.headings.empty()) return std::nullopt;
  for (HeadingRule other : {HeadingRule::Standard, HeadingRule::Loose}) {
    if (other == novel.rule) continue;
    std::size_t count = 0;
    WalkHeadings(novel.text, {other, {}}, [&](const HeadingMatch&) { ++count; });
    if (count > 0) return RuleHint{other, count};
  }
  return std::nullopt;
}

}  // namespace quorla
