#include "core/heading_detector.h"

#include <algorithm>
#include <map>

#include "core/big_buffer.h"
#include "core/byte_search.h"
#include "core/decoded_text.h"

namespace quorla {

namespace {

// The most chapter numbers a run of headings may skip and still be one run: real copies
// lose a few chapters, or an author skips a number.
constexpr std::int64_t kLargestGap = 3;

}  // namespace

std::string_view SetAsideReasonName(SetAsideReason reason) {
  switch (reason) {
    case SetAsideReason::ContentsList:
      return "contents list";
    case SetAsideReason::Repeat:
      return "repeat";
    case SetAsideReason::BrokenChain:
      return "broken chain";
    case SetAsideReason::ShortChain:
      return "short chain";
    case SetAsideReason::NumberedList:
      return "numbered list";
    case SetAsideReason::OutsideNumbering:
      return "outside numbering";
  }
  return "contents list";
}

namespace {

bool mayStartCandidate(std::string_view line) {
  if (line.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const DecodedChar first = ReadUtf8Char(p, line.size());
  const char32_t next = first.length < line.size()
                            ? ReadUtf8Char(p + first.length, line.size() - first.length).codePoint
                            : U'\0';
  return MayOpenHeading(first.codePoint, next);
}

}  // namespace

void HeadingDetector::addLine(std::string_view text, std::size_t start, std::size_t end,
                              const ToSource& toSource) {
  const std::size_t lineIndex = lines_++;
  const std::size_t first = SkipIndentation(text, start, end);
  if (end - first > kLongestHeadingLine) {  // prose, but a heading may stand inside it
    addHeadingsInLine(text, first, end, lineIndex, toSource);
    return;
  }
  const std::size_t last = TrimIndentation(text, first, end);
  if (first == last) return;  // a blank line
  std::optional<LineCandidate> candidate;
  std::u32string_view title;
  if (last - first <= kLongestCandidate) {
    const std::string_view line = text.substr(first, last - first);
    if (mayStartCandidate(line)) {
      candidate = ReadLineForm(text.substr(start, last - start), chars_, title);
    } else if (MayHoldLabelledHeading(line)) {
      // A label before the heading (铜镜记2－秋风辞 第一回　落叶满阶) reads as a heading only
      // where the numbering agrees: 他们说 第三章 写得最好 is a sentence.
      candidate = ReadLineForm(text.substr(start, last - start), chars_, title);
      if (candidate) candidate->family = CandidateFamily::Doubtful;
    }
  }
  if (!candidate) {
    addText(last - first <= kShortTextLine);
    return;
  }
  addRecord(*candidate, title, toSource(start), toSource(last), lineIndex);
}

// Every 第 of a long line is looked at; those that open a heading (HeadingInLine) and read
// as one become candidates for the numbering to decide, and the text around them counts as
// text before and after them.
void HeadingDetector::addHeadingsInLine(std::string_view text, std::size_t first, std::size_t end,
                                        std::size_t lineIndex, const ToSource& toSource) {
  const std::string_view line = text.substr(0, end);
  std::size_t textFrom = first;  // the line's text not yet counted
  for (std::size_t at = FindBytePair(line, first, '\xE7', '\xAC'); at != std::string_view::npos;
       at = FindBytePair(line, at + 1, '\xE7', '\xAC')) {
    if (at < textFrom || at + 2 >= line.size() || line[at + 2] != '\xAC') continue;
    const std::optional<HeadingSpan> span = HeadingInLine(line, first, at);
    if (!span) continue;
    std::u32string_view title;
    std::optional<LineCandidate> candidate =
        ReadLineForm(line.substr(at, span->end - at), chars_, title);
    if (!candidate || candidate->link) continue;
    candidate->family = CandidateFamily::Doubtful;
    if (span->begin > textFrom) addText(false);
    addRecord(*candidate, title, toSource(span->begin), toSource(span->end), lineIndex);
    textFrom = span->end;
  }
  if (SkipIndentation(line, textFrom, end) < end) addText(false);
}

void HeadingDetector::addRecord(const LineCandidate& c, std::u32string_view title,
                                std::size_t offset, std::size_t end, std::size_t lineIndex) {
  if (records_.size() == records_.capacity()) reserveRecords();
  const std::string* form = &*forms_.insert(c.form).first;
  const std::size_t at = texts_.size();
  AppendTitle(texts_, title);
  const std::size_t keyAt = texts_.size();
  AppendTitleKey(texts_, title);
  records_.push_back({offset, end, lineIndex, textSinceCandidate_, at,
                      static_cast<std::uint16_t>(keyAt - at),
                      static_cast<std::uint16_t>(texts_.size() - keyAt), c.family, c.level, c.link,
                      c.partLevel, shortTextOnly_, c.number, form});
  textSinceCandidate_ = 0;
  shortTextOnly_ = false;
}

// Room for a long novel's candidates at once, in huge pages where the system has them:
// memory is reserved, not used, until candidates fill it, and a few large pages cost far
// less than thousands of small ones. But the first write into a huge page clears all 2 MiB
// of it, more than a short text's whole run costs; so a text first gets room for a few
// hundred candidates in ordinary pages, and the large room once it fills them.
void HeadingDetector::reserveRecords() {
  constexpr std::size_t kFirstRecords = 512;
  constexpr std::size_t kRecords = std::size_t{1} << 16;
  const std::size_t records = records_.capacity() < kFirstRecords ? kFirstRecords : kRecords;
  if (records <= records_.capacity()) return;  // past the large room: the vector grows
  records_.reserve(records);
  texts_.reserve(std::max(texts_.capacity(), records * 64));
}

void HeadingDetector::append(HeadingDetector&& later) {
  // The text since this one's last candidate runs on into `later` up to its first candidate
  // (or to its end): one short line in all, and right after a candidate, is what counts.
  const bool afterCandidate = !records_.empty();
  auto shortOnly = [&](std::size_t laterText, bool laterShortOnly) {
    if (textSinceCandidate_ == 0) return afterCandidate && laterShortOnly;
    return laterText == 0 && shortTextOnly_;
  };
  if (later.records_.empty()) {
    shortTextOnly_ = shortOnly(later.textSinceCandidate_, later.shortTextOnly_);
    textSinceCandidate_ += later.textSinceCandidate_;
  } else {
    Record& first = later.records_.front();
    first.shortTextBefore = shortOnly(first.textBefore, first.shortTextBefore);
    first.textBefore += textSinceCandidate_;
    textSinceCandidate_ = later.textSinceCandidate_;
    shortTextOnly_ = later.shortTextOnly_;
  }
  records_.reserve(records_.size() + later.records_.size());
  for (Record r : later.records_) {
    r.line += lines_;
    r.text += texts_.size();
    r.form = &*forms_.insert(*r.form).first;
    records_.push_back(r);
  }
  texts_ += later.texts_;
  lines_ += later.lines_;
  later = HeadingDetector();
}

void HeadingDetector::feed(std::string_view text, const ToSource& toSource) {
  LineScanner lines(text, 0);
  std::size_t start = 0, end = 0;
  while (lines.next(start, end)) addLine(text, start, end, toSource);
}

// The structure is judged in passes over the candidates, in this order: each pass sees only
// the candidates that the passes before it kept, and a candidate keeps the first reason it is
// set aside for.
Detection HeadingDetector::finish() {
  judged_.assign(records_.size(), Judged{});
  setAsideLinks();
  judgeRepeatsAndLists(linesOf(Family::Headings));
  judgeDoubtful();
  const std::size_t explicitChapters = countExplicitChapters();
  judgeRepeatsAndLists(linesOf(Family::Bare));
  const bool bareChapters = judgeBareChains(explicitChapters);
  return report(explicitChapters > 0 || bareChapters);
}

void HeadingDetector::setAside(std::size_t i, SetAsideReason reason) {
  if (!judged_[i].kept) return;
  judged_[i].kept = false;
  judged_[i].reason = reason;
}

// A heading written as a link points at the chapter: it is an entry of a contents list.
void HeadingDetector::setAsideLinks() {
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (records_[i].link) setAside(i, SetAsideReason::ContentsList);
}

// Bare numbered lines and the other candidates are judged apart: a list of numbered lines
// between headings is no run of headings, and a heading between numbered lines no repeat of
// one. The lines of the other family count as text between those of one.
HeadingDetector::FamilyLines HeadingDetector::linesOf(Family family) const {
  FamilyLines lines;
  // Room for every candidate at once: a long novel's list then never moves while it grows,
  // and each move would write the list again into fresh pages.
  lines.members.reserve(records_.size());
  lines.textBefore.reserve(records_.size());
  std::size_t text = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    text += records_[i].textBefore;
    if (isBare(i) != (family == Family::Bare)) {
      ++text;
      continue;
    }
    if (!judged_[i].kept) continue;
    lines.members.push_back(i);
    lines.textBefore.push_back(text);
    text = 0;
  }
  return lines;
}

void HeadingDetector::judgeRepeatsAndLists(const FamilyLines& lines) {
  judgeContentsLists(judgeRepeats(lines));
}

// The same heading again with nothing but blank lines (or a site's short watermark line)
// between: the same title within a few lines, or within a dozen the same number in the same form
// with the copy's title holding the first's (第七章 then 　　第柒章, 第八章 【北上】 then
// 第八章北上). A bare heading below a titled one of its number is a part of its own (第五章（一）
// then 第五章). Returns the lines that are no repeat.
HeadingDetector::FamilyLines HeadingDetector::judgeRepeats(const FamilyLines& lines) {
  FamilyLines unique;
  unique.members.reserve(lines.members.size());
  unique.textBefore.reserve(lines.members.size());
  auto plainForm = [](std::string_view form) {
    if (form.ends_with("+title")) form.remove_suffix(6);
    return form;
  };
  for (std::size_t k = 0; k < lines.members.size(); ++k) {
    const std::size_t i = lines.members[k];
    // One short line between two copies of a heading is a site's watermark stamped there.
    const bool watermark =
        lines.textBefore[k] == 1 && records_[i].textBefore == 1 && records_[i].shortTextBefore;
    if (!unique.members.empty() && (lines.textBefore[k] == 0 || watermark)) {
      Record& prev = records_[unique.members.back()];
      const Record& r = records_[i];
      const std::size_t apart = r.line - prev.line;
      const std::string_view key = keyIn(r), prevKey = keyIn(prev);
      const bool sameTitle = apart <= 4 && key == prevKey;
      const bool copy = !watermark && apart <= 13 && r.number && prev.number &&
                        *r.number == *prev.number && plainForm(*r.form) == plainForm(*prev.form) &&
                        key.starts_with(prevKey);
      if (sameTitle || copy) {
        // The heading keeps its place and takes the fuller title of the two (第九章 of a
        // line stamped with a web address, then 第九章 夜雨).
        if (key.size() > prevKey.size()) {
          prev.text = r.text;
          prev.titleSize = r.titleSize;
          prev.keySize = r.keySize;
        }
        setAside(i, SetAsideReason::Repeat);
        continue;
      }
    }
    unique.members.push_back(i);
    unique.textBefore.push_back(lines.textBefore[k]);
  }
  return unique;
}

// Runs with no text between: three or more of one form are a contents list. Where the run
// starts over (its first line written again, or an entry numbered as the first again, or a
// volume before it), the book itself begins, and the rest of the run is kept.
void HeadingDetector::judgeContentsLists(const FamilyLines& lines) {
  const std::vector<std::size_t>& unique = lines.members;
  std::size_t k = 0;
  while (k < unique.size()) {
    std::size_t end = k + 1;
    while (end < unique.size() && lines.textBefore[end] == 0) ++end;
    if (end - k < 3) {  // too short to be a list
      k = end;
      continue;
    }
    std::map<std::string_view, std::size_t> forms;
    for (std::size_t j = k; j < end; ++j) ++forms[*records_[unique[j]].form];
    std::string_view dominant;
    std::size_t most = 0;
    for (const auto& [form, count] : forms)
      if (count > most) dominant = form, most = count;
    if (most >= 3) {
      // A volume line that opens the run, alone of its form there, heads its own list of
      // chapters: it stays.
      std::size_t listStart = k;
      const Record& opening = records_[unique[k]];
      if (opening.level == HeadingLevel::Volume && *opening.form != dominant &&
          forms[*opening.form] == 1)
        ++listStart;
      std::size_t firstEntry = listStart;
      while (*records_[unique[firstEntry]].form != dominant) ++firstEntry;
      const Record& first = records_[unique[firstEntry]];
      // Where the book itself begins: where the run's first line is written again (the list's
      // 卷一 and then the text's), else where the list's form is numbered as its first entry
      // again. A list of a book in volumes numbers each volume's chapters anew, so only its
      // first line marks the book's start.
      std::size_t restart = end;
      for (std::size_t j = k + 1; j < end; ++j) {
        const Record& c = records_[unique[j]];
        if (c.form == opening.form && keyIn(c) == keyIn(opening)) {
          restart = j;
          break;
        }
      }
      for (std::size_t j = firstEntry + 1; restart == end && j < end; ++j) {
        const Record& c = records_[unique[j]];
        if (*c.form == dominant && (keyIn(c) == keyIn(first) ||
                                    (c.number && first.number && *c.number <= *first.number))) {
          restart = j;
          break;
        }
      }
      // Volume lines just before the restart open the book, not the list.
      std::size_t listEnd = restart;
      while (restart < end && listEnd > firstEntry + 1 &&
             *records_[unique[listEnd - 1]].form != dominant &&
             records_[unique[listEnd - 1]].level == HeadingLevel::Volume)
        --listEnd;
      for (std::size_t j = listStart; j < listEnd; ++j)
        setAside(unique[j], SetAsideReason::ContentsList);
    }
    k = end;
  }
}

// Doubtful lines (a title glued where a word may stand, a heading inside a long line or after
// a label) are headings only where they continue the numbering of the headings of their form
// around them: the one before numbered a little less, or the one after a little more (a few
// numbers may be left out), and neither against it.
void HeadingDetector::judgeDoubtful() {
  // The numbered 第 headings of each form (a glued title's form counts as its plain one), in
  // file order.
  std::map<std::string_view, std::vector<std::size_t>> byForm;
  bool anyDoubtful = false;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const Record& r = records_[i];
    if (!judged_[i].kept || !r.number) continue;
    if (r.family != CandidateFamily::Explicit && r.family != CandidateFamily::Doubtful) continue;
    anyDoubtful |= r.family == CandidateFamily::Doubtful;
    std::string_view form = *r.form;
    if (form.ends_with("+title")) form.remove_suffix(6);
    byForm[form].push_back(i);
  }
  if (!anyDoubtful) return;
  for (const auto& [form, members] : byForm) {
    for (std::size_t k = 0; k < members.size(); ++k) {
      const Record& r = records_[members[k]];
      if (r.family != CandidateFamily::Doubtful) continue;
      const std::int64_t n = *r.number;
      const bool first = k == 0, last = k + 1 == members.size();
      auto follows = [](std::int64_t earlier, std::int64_t later) {
        return later > earlier && later - earlier <= kLargestGap + 1;
      };
      const bool after = !first && follows(*records_[members[k - 1]].number, n);
      const bool before = !last && follows(n, *records_[members[k + 1]].number);
      // At the book's first or last heading of the form only one neighbour can speak.
      const bool continues = (after || before) && (after || (first && n == 1)) && (before || last);
      if (!continues) {
        judged_[members[k]].kept = false;
        judged_[members[k]].reason = SetAsideReason::OutsideNumbering;
      }
    }
  }
}

// The kept chapters written with 第 (or another explicit form), parts aside: how much of the
// book its explicit forms find, against which bare numbered lines are weighed.
std::size_t HeadingDetector::countExplicitChapters() const {
  std::size_t count = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const Record& c = records_[i];
    if (judged_[i].kept &&
        (c.family == CandidateFamily::Explicit || c.family == CandidateFamily::Doubtful) &&
        c.level == HeadingLevel::Chapter && !c.partLevel)
      ++count;
  }
  return count;
}

// The longest chain of bare numbered lines of one form: numbers going up by one (a few
// numbers may be missing), starting over at 1 only after a volume; the form whose chain is
// longest wins. Empty where fewer than ten bare lines are kept.
std::vector<std::size_t> HeadingDetector::longestBareChain() const {
  const std::size_t n = records_.size();
  std::vector<std::size_t> chain;
  std::size_t bareLines = 0;
  for (std::size_t i = 0; i < n; ++i) bareLines += isBare(i) && judged_[i].kept;
  if (bareLines < 10) return chain;
  std::map<std::string, std::vector<std::size_t>> byForm;
  for (std::size_t i = 0; i < n; ++i)
    if (isBare(i) && judged_[i].kept) byForm[*records_[i].form].push_back(i);
  std::vector<std::size_t> volumes;  // record indices of kept volume headings
  for (std::size_t i = 0; i < n; ++i)
    if (judged_[i].kept && !isBare(i) && records_[i].level == HeadingLevel::Volume)
      volumes.push_back(i);
  for (const auto& [form, members] : byForm) {
    std::vector<std::size_t> length(members.size(), 1);
    std::vector<std::ptrdiff_t> previous(members.size(), -1);
    std::map<std::int64_t, std::size_t> bestWith;  // number -> member with the longest chain
    std::ptrdiff_t best = -1;                      // the longest chain's end so far
    std::ptrdiff_t bestBeforeVolume = -1;
    std::size_t volume = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
      const std::size_t i = members[m];
      bool volumeBetween = false;
      while (volume < volumes.size() && volumes[volume] < i) {
        ++volume;
        volumeBetween = true;
      }
      if (volumeBetween) bestBeforeVolume = best;
      const std::int64_t number = *records_[i].number;
      // The number before, or one a few before it: chapters left out (an author's slip, a
      // few chapters missing from a copy) do not cut a book in two, and the run is picked
      // up again after them.
      for (std::int64_t back = 1; back <= kLargestGap + 1; ++back) {
        auto it = bestWith.find(number - back);
        if (it == bestWith.end() || length[it->second] + 1 <= length[m]) continue;
        length[m] = length[it->second] + 1;
        previous[m] = static_cast<std::ptrdiff_t>(it->second);
      }
      if (number <= 1 && bestBeforeVolume >= 0 &&
          length[static_cast<std::size_t>(bestBeforeVolume)] + 1 > length[m]) {
        length[m] = length[static_cast<std::size_t>(bestBeforeVolume)] + 1;
        previous[m] = bestBeforeVolume;
      }
      auto [it, inserted] = bestWith.emplace(number, m);
      if (!inserted && length[m] > length[it->second]) it->second = m;
      if (best < 0 || length[m] > length[static_cast<std::size_t>(best)])
        best = static_cast<std::ptrdiff_t>(m);
    }
    if (best >= 0 && length[static_cast<std::size_t>(best)] > chain.size()) {
      chain.clear();
      for (std::ptrdiff_t m = best; m >= 0; m = previous[static_cast<std::size_t>(m)])
        chain.push_back(members[static_cast<std::size_t>(m)]);
      std::reverse(chain.begin(), chain.end());
    }
  }
  return chain;
}

// Bare numbered lines are chapters only as one long chain, and only where the 第 forms find
// next to nothing: the lines outside the chain are set aside as broken, and where no chain
// counts, every bare line is a list's (whatever run it stood in). Returns whether the chain
// makes the book's chapters.
bool HeadingDetector::judgeBareChains(std::size_t explicitChapters) {
  const std::vector<std::size_t> chain = longestBareChain();
  const std::size_t n = records_.size();
  const bool chainCounts =
      chain.size() >= 10 && (explicitChapters < 3 || explicitChapters * 10 < chain.size());
  if (chainCounts) {
    std::vector<bool> inChain(n, false);
    for (std::size_t i : chain) inChain[i] = true;
    for (std::size_t i = 0; i < n; ++i)
      if (isBare(i) && !inChain[i]) setAside(i, SetAsideReason::BrokenChain);
    return true;
  }
  const SetAsideReason reason =
      explicitChapters >= 3 ? SetAsideReason::NumberedList : SetAsideReason::ShortChain;
  for (std::size_t i = 0; i < n; ++i) {
    if (!isBare(i)) continue;
    judged_[i].kept = false;
    judged_[i].reason = reason;
  }
  return false;
}

// Every candidate as a heading or a set-aside line, in file order; the detector is left
// empty for another text. Parts (部 集 篇) are volumes where the book has chapters, else its
// chapters.
Detection HeadingDetector::report(bool hasChapters) {
  const std::size_t n = records_.size();
  Detection detection;
  const auto kept = static_cast<std::size_t>(
      std::count_if(judged_.begin(), judged_.end(), [](const Judged& j) { return j.kept; }));
  ReserveInHugePages(detection.headings, kept);
  ReserveInHugePages(detection.setAside, n - kept);
  // The numbered run each heading belongs to: headings of one form (a glued title's form
  // counts as its plain one) whose numbers go up, with at most a few left out between; a
  // number that does not go on from the form's last starts a new run. Runs are counted in
  // the order they start, from 1.
  std::map<std::string_view, std::pair<std::int64_t, std::size_t>> lastOfForm;  // number, run
  std::size_t runs = 0;
  auto runOf = [&](const Record& r) -> std::optional<std::size_t> {
    if (!r.number || r.family == CandidateFamily::Section) return std::nullopt;
    std::string_view form = *r.form;
    if (form.ends_with("+title")) form.remove_suffix(6);
    auto [it, added] = lastOfForm.try_emplace(form, *r.number, 0);
    auto& [last, run] = it->second;
    if (added || *r.number <= last || *r.number - last > kLargestGap + 1) run = ++runs;
    last = *r.number;
    return run;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Record& r = records_[i];
    HeadingMatch h;
    h.offset = r.offset;
    h.end = r.end;
    h.title = titleIn(r);
    h.level = r.partLevel ? (hasChapters ? HeadingLevel::Volume : HeadingLevel::Chapter) : r.level;
    h.number = r.number;
    h.form = *r.form;
    if (judged_[i].kept) {
      h.run = runOf(r);
      detection.headings.push_back(std::move(h));
    } else {
      detection.setAside.push_back({std::move(h), judged_[i].reason});
    }
  }
  records_.clear();
  texts_.clear();
  forms_.clear();
  judged_.clear();
  lines_ = 0;
  textSinceCandidate_ = 0;
  shortTextOnly_ = false;
  afterAnother_ = false;
  return detection;
}

Detection DetectHeadings(std::string_view text) {
  HeadingDetector detector;
  detector.feed(text, [](std::size_t at) { return at; });
  return detector.finish();
}

}  // namespace quorla
