// A novel read, understood and planned: the three steps of the core for one source file.
//
// LoadNovel holds the source (opened by name with the options' sharing, or given open; held
// until the Novel is destroyed), reads it to its end (source_file.h: a pipe or device too),
// settles its encoding (named, or detected), walks it with the chosen heading rule and plans
// its pieces. Nothing is written. The command line works on this; the window uses
// ScanChapterHeadings / SplitChapters, which are the same steps with the window's settings
// (GBK, standard rule, unpadded names, the current folder).
//
// Failures (errors.h): EFOpenError, EReadError, EOutOfMemory from reading; ETooLarge when the
// text, or the decoded copy a rule needs, has 2^31 bytes or more (found before the copy is
// made); EPerlRegExError when a user pattern does not compile. A walk that the matcher gave
// up is no failure: the Novel holds the headings found before it and says where (`walk`,
// GaveUpMessage).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/heading_detector.h"
#include "core/heading_walk.h"
#include "core/piece_plan.h"
#include "core/source_file.h"
#include "core/text_encoding.h"

namespace quorla {

// Which rule finds the headings: the window's standard rule, the loose pattern, the heading
// detector (auto: forms and structure, heading_detector.h), or the user's own pattern.
enum class RuleChoice { Standard, Loose, Auto, Regex };

struct NovelOptions {
  std::optional<TextEncoding> encoding;  // nullopt: detect
  RuleChoice rule = RuleChoice::Standard;
  std::string regex;  // the pattern for RuleChoice::Regex, UTF-8
  bool pad = false;   // zero-padded piece numbers
  // How much of the plan to make: none (`plan` stays empty); the pieces without their file
  // names, enough to review the plan (a listing of headings that notes missed chapters); or
  // the whole plan.
  enum class Plan { None, Unnamed, Whole };
  Plan plan = Plan::Whole;
  // Whom the source is shared with while it is held: denied for anything that writes pieces
  // of it, other readers for the commands that only read it.
  Sharing sharing = Sharing::Denied;
};

struct Novel {
  FileStream file;  // the source, held as NovelOptions::sharing says
  SourceText text;
  // Detection found text in another encoding than its byte-order mark names: that mark's.
  std::optional<TextEncoding> markOverruled;
  HeadingRule rule = HeadingRule::Standard;  // the rule that found `headings`
  std::vector<HeadingMatch> headings;
  WalkOutcome walk;  // of the walk that found `headings`: did the matcher give up, and where
  std::vector<SetAsideLine> setAside;  // auto: the candidates that are not headings, and why
  std::vector<PlannedPiece> plan;      // as much as NovelOptions::plan asks for
};

// `onRead` (optional) runs once the file is read and its encoding settled, before the walk,
// with `file` and `text` set: a caller may start work on the text meanwhile (its bytes are
// shared and never change).
Novel LoadNovel(const std::string& fileName, const NovelOptions& options,
                const std::function<void(const Novel& read)>& onRead = {});
// The same for a source already open (standard input, say); `options.sharing` is not used.
Novel LoadNovel(FileStream source, const NovelOptions& options,
                const std::function<void(const Novel& read)>& onRead = {});

// The headings of `text` under `rule`, in file order; `outcome` (optional) receives how the
// walk ended. `markers` (optional): the standard rule's markers, gathered as `text` was read.
std::vector<HeadingMatch> FindHeadings(const SourceText& text, const HeadingRuleSpec& rule,
                                       WalkOutcome* outcome = nullptr,
                                       const HeadingMarkers* markers = nullptr);

// When the walk of `novel` gave up: what to tell the user, naming the rule and the byte
// ("the standard rule gave up at byte 1234: ..."). Empty when the walk went to the end.
std::string GaveUpMessage(const Novel& novel);

// How much of a text a hint searches at most: its cost stays small whatever the file.
inline constexpr std::size_t kHintSampleBytes = 16u << 20;

// When `novel` has no heading: the built-in rule that would find some, and how many. Nothing
// when the novel has headings, or when the other built-in rule finds none either. Only the
// first kHintSampleBytes of a longer text are searched. Never raises: a hint that cannot be
// had (no memory for the decoded text, say) is simply no hint.
struct RuleHint {
  HeadingRule rule;
  std::size_t headings;
  std::size_t sampledBytes = 0;  // 0: the count is the whole text's; else its first bytes'
};
std::optional<RuleHint> HintForNoHeadings(const Novel& novel) noexcept;

}  // namespace quorla
