/*
 * Turns results and exceptions into the words a run prints: one-line messages, tab-separated
 * listings and JSON elements. The functions return their text or Json and write nothing
 * themselves. Exceptions go through ReasonOf, which hands error codes to SystemReason, while
 * WriteFailureReason puts the step that failed in front. In the line listings, titles and file
 * names pass through ShownText unless raw headings are asked for; the JSON builders store them
 * unchanged and leave bad UTF-8 to JsonElement. A function that returns an optional string gives
 * nullopt when it has nothing to report.
 */
#include "cli/report.h"

#include <cerrno>
#include <filesystem>
#include <map>

#include "cli/translate.h"
#include "core/errors.h"

namespace quorla::cli {

// Only the subject goes through ShownText; the reason is appended as it stands, so a caller that
// puts a file name or a title into the reason must make it presentable first. No line end is
// added.
std::string Message(std::string_view subject, std::string_view reason) {
  std::string text = std::string(kProgram) + ": ";
  text += ShownText(subject, OutputKind::Pipe);
  text += ": ";
  text += reason;
  return text;
}

std::string Message(std::string_view reason) {
  return std::string(kProgram) + ": " + std::string(reason);
}

std::string SystemReason(int errorCode) {
  // The C library words its own codes in the user's language; the sharing conflict is ours.
  if (errorCode == kErrorSharingViolation)
    return Tr("The process cannot access the file because it is being used by another process");
  // This has to come before the lookup, because the C library picks its wording by the language in
  // force at the time of the call.
  SetUpLanguage();
  return SysErrorMessage(errorCode);
}

// The order of the tests matters: the types with wording of their own come first, then stream
// errors by code, then memory, and MessageOf takes whatever is left. A new exception type that
// derives from one tested here needs its test above that one.
std::string ReasonOf(const std::exception& e) {
  // The size limits say which one was hit, and a piece over its own source says so: the
  // window shows "Out of memory" and the sharing message for these.
  if (const auto* large = dynamic_cast<const ETooLarge*>(&e)) {
    // The same field carries two meanings: with decoded() it is the size of the UTF-8 form,
    // otherwise a lower bound for the text, hence "at least" in the second message. The cast
    // matches %llu.
    const auto size = static_cast<unsigned long long>(large->size());
    return large->decoded() ? Format(Tr("too large: the text, or its decoded form, must stay "
                                        "under 2 GiB (decoded to UTF-8 it has %llu bytes)"),
                                     size)
                            : Format(Tr("too large: the text, or its decoded form, must stay "
                                        "under 2 GiB (the text has at least %llu bytes)"),
                                     size);
  }
  // The matcher's own reason comes from PCRE2, which has no catalogs: it stays English.
  if (const auto* pattern = dynamic_cast<const EPerlRegExError*>(&e)) return pattern->reason();
  if (const auto* stream = dynamic_cast<const EStreamError*>(&e)) {
    // A code of 0 means the system gave no reason, and asking for its text would describe a
    // success. The kind of stream error then supplies the words; a stream error that is neither a
    // read nor a write error falls through to the tests below.
    if (stream->errorCode() != 0) return SystemReason(stream->errorCode());
    if (dynamic_cast<const EReadError*>(&e) != nullptr) return Tr("Stream read error");
    if (dynamic_cast<const EWriteError*>(&e) != nullptr) return Tr("Stream write error");
  }
  if (dynamic_cast<const EOutOfMemory*>(&e) != nullptr ||
      dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
    return Tr("Out of memory");
  return MessageOf(e);
}

// Gives two codes a meaning that holds only for creating a piece, and passes the others on to
// SystemReason. Codes from opening or reading a file should not come through here, as EEXIST and
// ELOOP would be worded wrongly for them.
std::string PieceCreateReason(int errorCode) {
  // An existing regular file at a piece's name is written over; EEXIST is left only for a
  // FIFO, socket or device standing there.
  if (errorCode == EEXIST) return Tr("not a regular file");
  if (errorCode == ELOOP) return Tr("is a symbolic link; not followed");
  return SystemReason(errorCode);
}

std::string NameClashReason(const NameClash& clash) {
  return Format(Tr("pieces %d and %d would both be named \"%s\"; zero-padded numbers keep them "
                   "apart"),
                static_cast<int>(clash.first), static_cast<int>(clash.second),
                clash.fileName.c_str());
}

// Words the position where the walk stopped but does not check that it stopped at all: the caller
// must know that gaveUpAt is meaningful. The regex rule has its own text because there the user's
// pattern is the likely cause, while for the other rules it is the length of a line.
std::string GaveUpReason(const Novel& novel) {
  const auto at = static_cast<unsigned long long>(novel.walk.gaveUpAt);
  if (novel.rule == HeadingRule::Regex)
    return Format(Tr("the --regex pattern gave up at byte %llu (it needs too many backtracking "
                     "steps or too much memory); headings after that byte are missing"),
                  at);
  return Format(Tr("the %s rule gave up at byte %llu (a line too long for the matcher); headings "
                   "after that byte are missing"),
                std::string(RuleName(novel.rule)).c_str(), at);
}

// Separates failures of the output from all others. Nullopt means that the exception is neither
// about creating nor about writing a piece, so the caller has to word it some other way, for
// instance with ReasonOf. Create errors take PieceCreateReason, since only there do EEXIST and
// ELOOP have their special meaning.
std::optional<std::string> WriteFailureReason(const std::exception& e) {
  if (dynamic_cast<const EPieceIsSource*>(&e) != nullptr)
    return Tr("cannot create: it is the source file itself, which must not be overwritten");
  if (const auto* create = dynamic_cast<const EFCreateError*>(&e))
    return Format(Tr("cannot create: %s"), PieceCreateReason(create->errorCode()).c_str());
  if (dynamic_cast<const EWriteError*>(&e) != nullptr)
    return Format(Tr("cannot write: %s"), ReasonOf(e).c_str());
  return std::nullopt;
}

// The path operator adds a separator only where one is needed: "out" and "out/" both give "out/a"
// for the name "a", and an empty folder gives "a" alone. An absolute name would replace the folder
// altogether.
std::string PathIn(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// Builds one line per heading: a running number from 1, a tab, the title. Volumes and chapters
// share the one count, which matches the "number" that HeadingsJson gives the same heading. With
// raw set, `output` has no effect, as the bytes are copied from the source without ShownText;
// offset is the first byte and end the one after the last, so offset 10 and end 25 copy 15 bytes.
std::string HeadingLines(const Novel& novel, bool raw, OutputKind output) {
  std::string text;
  std::size_t number = 0;
  for (const HeadingMatch& h : novel.headings) {
    text += std::to_string(++number);
    text += '\t';
    // A volume is a level above its chapters: marked, so the two read apart.
    if (!raw && h.level == HeadingLevel::Volume) text += Tr("[volume] ");
    // --raw: the heading as it stands in the source, in the source's encoding.
    text += raw ? novel.text.bytes->substr(h.offset, h.end - h.offset) : ShownText(h.title, output);
    text += '\n';
  }
  return text;
}

// The first line names the encoding and the rule; each further line is one piece as number,
// offset, length and file name, parted by tabs. The file name comes last and passes through
// ShownText, while the numbers stay plain digits for scripts to read.
std::string PlanLines(const Novel& novel, OutputKind output) {
  const std::string encoding(EncodingName(novel.text.encoding));
  const std::string rule(RuleName(novel.rule));
  std::string text =
      novel.text.byteOrderMark > 0
          ? Format(Tr("encoding: %s (byte-order mark), rule: %s"), encoding.c_str(), rule.c_str())
          : Format(Tr("encoding: %s, rule: %s"), encoding.c_str(), rule.c_str());
  text += '\n';
  for (const PlannedPiece& piece : novel.plan) {
    text += std::to_string(piece.number) + '\t' + std::to_string(piece.offset) + '\t' +
            std::to_string(piece.length) + '\t' + ShownText(piece.fileName, output) + '\n';
  }
  return text;
}

namespace {

// The file name goes in as raw bytes, even if they are not UTF-8. Serialising a document built on
// this must therefore go through JsonElement, because a plain dump() throws on such bytes.
Json documentHead(const std::string& file, const Novel& novel) {
  Json document;
  document["file"] = file;
  document["encoding"] = EncodingName(novel.text.encoding);
  document["rule"] = RuleName(novel.rule);
  return document;
}

// What the detector read a heading as: its level, the number it carries (null for none)
// and the form it was recognised in.
void addReading(Json& entry, HeadingRule rule, HeadingLevel level,
                const std::optional<std::int64_t>& number, const std::string& form) {
  if (rule != HeadingRule::Auto) return;  // the rule-based walks know only chapters
  entry["level"] = LevelName(level);
  // The key is present with null when the heading carries no number, so that a reader can tell "no
  // number" from a rule that does not look for one, where the key is absent.
  entry["heading_number"] = number ? Json(*number) : Json(nullptr);
  entry["form"] = form;
}

// The detector's candidates that are not headings, each with the reason (auto only).
void addSetAside(Json& document, const Novel& novel) {
  // Under the auto rule the key is written even when nothing was set aside, as an empty array;
  // under the other rules it is left out.
  if (novel.rule != HeadingRule::Auto) return;
  Json lines = Json::array();
  for (const SetAsideLine& s : novel.setAside) {
    Json entry = {{"title", s.line.title}, {"offset", s.line.offset}};
    addReading(entry, novel.rule, s.line.level, s.line.number, s.line.form);
    entry["reason"] = SetAsideReasonName(s.reason);
    lines.push_back(std::move(entry));
  }
  document["set_aside"] = std::move(lines);
}

}  // namespace

Json HeadingsJson(const std::string& file, const Novel& novel) {
  Json document = documentHead(file, novel);
  Json entries = Json::array();
  std::size_t number = 0;
  for (const HeadingMatch& h : novel.headings) {
    Json entry = {{"number", ++number}, {"title", h.title}, {"offset", h.offset}};
    addReading(entry, novel.rule, h.level, h.number, h.form);
    // Like heading_number, the run is null when the heading belongs to none, and the key is absent
    // outside the auto rule.
    if (novel.rule == HeadingRule::Auto) entry["run"] = h.run ? Json(*h.run) : Json(nullptr);
    entries.push_back(std::move(entry));
  }
  document["entries"] = std::move(entries);
  addSetAside(document, novel);
  return document;
}

Json PlanJson(const std::string& file, const Novel& novel) {
  Json document = documentHead(file, novel);
  Json entries = Json::array();
  for (const PlannedPiece& piece : novel.plan) {
    Json entry = {{"number", piece.number},
                  {"title", piece.title},
                  {"file_name", piece.fileName},
                  {"offset", piece.offset},
                  {"length", piece.length}};
    // A preface piece gets neither the reading nor a volume, and a volume is written only when
    // there is one. Readers of the document must treat all of these keys as optional.
    if (!piece.preface) {
      addReading(entry, novel.rule, piece.level, piece.headingNumber, piece.form);
      if (!piece.volume.empty()) entry["volume"] = piece.volume;
    }
    entries.push_back(std::move(entry));
  }
  document["entries"] = std::move(entries);
  addSetAside(document, novel);
  return document;
}

Json EpubJson(const std::string& file, const Novel& novel, const std::string& book,
              const EpubReport& report) {
  Json document = documentHead(file, novel);
  document["book"] = book;
  document["title"] = report.info.title;
  document["author"] = report.info.author;
  document["language"] = report.language;
  document["identifier"] = report.identifier;
  document["documents"] = report.documents;
  // Both kinds of loss are added up, the same sum that ReplacedNote reports, so the JSON and the
  // warning agree on the number.
  document["replaced_characters"] = report.replacedCharacters + report.undecodableSequences;
  return document;
}

std::optional<std::string> ReplacedNote(const EpubReport& report, TextEncoding encoding) {
  // The encoding is blamed only when every loss is a sequence that could not be decoded. With 3
  // such sequences and nothing else the note names the encoding; with 3 and 1 replaced character
  // it says 4 and names none, since another encoding would not explain them all.
  const std::size_t unread = report.replacedCharacters + report.undecodableSequences;
  if (unread == 0) return std::nullopt;
  // Bytes that are no character of the encoding: perhaps the wrong one.
  if (report.undecodableSequences > 0 && report.replacedCharacters == 0)
    return Format(
        TrN("warning: %zu character could not be read as %s and shows as � in the book",
            "warning: %zu characters could not be read as %s and show as � in the book", unread),
        unread, std::string(EncodingName(encoding)).c_str());
  return Format(TrN("warning: %zu character could not be read and shows as � in the book",
                    "warning: %zu characters could not be read and show as � in the book", unread),
                unread);
}

// Stands in the output array in place of a file's document: "error" is there and the encoding,
// rule and entries are not, which is how a reader tells the two apart.
Json ErrorJson(const std::string& file, const std::string& reason) {
  Json element;
  element["file"] = file;
  element["error"] = reason;
  return element;
}

// Writes one element of an array that is output piece by piece. The first call must pass `first`
// as true, the later ones false, giving "[{...}" and then ",{...}" on lines of their own. The
// closing "]" is not written here and is left to the caller.
std::string JsonElement(const Json& element, bool first) {
  // Titles are UTF-8 already (undecodable bytes became U+FFFD), but a file name is whatever
  // bytes the file system holds: replace what is not UTF-8 rather than fail the document.
  std::string text = first ? "[" : ",";
  text += element.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  return text;
}

std::string FindingLines(const std::vector<PieceFinding>& findings, const std::string& folder,
                         OutputKind output) {
  std::string text;
  for (const PieceFinding& f : findings) {
    text +=
        std::string(ProblemName(f.problem)) + '\t' + ShownText(PathIn(folder, f.fileName), output);
    // The offset is read by kind: for a different piece it is a position, for a truncated one the
    // number of bytes that are there. Offset 100 and length 250 give "100 of 250 bytes", with the
    // plural chosen by the length. Missing and unexpected pieces need no detail, so their lines
    // end after the path.
    switch (f.problem) {
      case PieceProblem::Different:
        text += '\t' + Format(Tr("byte %llu"), static_cast<unsigned long long>(f.offset));
        break;
      case PieceProblem::Truncated:
        text += '\t' + Format(TrN("%llu of %llu byte", "%llu of %llu bytes", f.length),
                              static_cast<unsigned long long>(f.offset),
                              static_cast<unsigned long long>(f.length));
        break;
      case PieceProblem::Unreadable:
        text += '\t' + f.reason;
        break;
      case PieceProblem::Missing:
      case PieceProblem::Unexpected:
        break;
    }
    text += '\n';
  }
  return text;
}

// Pieces and bytes are formatted separately and then joined, because one message can choose its
// plural by one number only. Three pieces of 1024 bytes in all give "3 pieces, 1024 bytes" after
// the file name.
std::string VerifiedLine(const std::string& file, std::size_t pieces, std::uint64_t bytes,
                         OutputKind output) {
  // TRANSLATORS: the detail of verify's "ok" line; "ok" and the file stay as they are.
  return "ok\t" + ShownText(file, output) + '\t' +
         Format(
             Tr("%s, %s"), Format(TrN("%zu piece", "%zu pieces", pieces), pieces).c_str(),
             Format(TrN("%llu byte", "%llu bytes", bytes), static_cast<unsigned long long>(bytes))
                 .c_str()) +
         '\n';
}

namespace {

// "N missing" and the like: how verify counts one kind of problem.
const char* problemCount(PieceProblem problem, std::size_t n) {
  // The result is a format, not finished text: n only selects the plural form here, and the caller
  // has to pass it again to Format to fill in %zu.
  switch (problem) {
    case PieceProblem::Missing:
      return TrN("%zu missing", "%zu missing", n);
    case PieceProblem::Different:
      return TrN("%zu different", "%zu different", n);
    case PieceProblem::Truncated:
      return TrN("%zu truncated", "%zu truncated", n);
    case PieceProblem::Unexpected:
      return TrN("%zu unexpected", "%zu unexpected", n);
    case PieceProblem::Unreadable:
      return TrN("%zu unreadable", "%zu unreadable", n);
  }
  // Reached only by a value that matches no case above; the caller still gets a format that takes
  // one %zu.
  return TrN("%zu missing", "%zu missing", n);
}

// "N contents list" and the like: how many of the detector's candidates were set aside
// for one reason.
const char* setAsideCount(SetAsideReason reason, std::size_t n) {
  // As with problemCount, the caller must run the result through Format with the same n.
  switch (reason) {
    case SetAsideReason::ContentsList:
      return TrN("%zu contents list", "%zu contents list", n);
    case SetAsideReason::Repeat:
      return TrN("%zu repeat", "%zu repeat", n);
    case SetAsideReason::BrokenChain:
      return TrN("%zu broken chain", "%zu broken chain", n);
    case SetAsideReason::ShortChain:
      return TrN("%zu short chain", "%zu short chain", n);
    case SetAsideReason::NumberedList:
      return TrN("%zu numbered list", "%zu numbered list", n);
    case SetAsideReason::OutsideNumbering:
      return TrN("%zu outside numbering", "%zu outside numbering", n);
  }
  return TrN("%zu contents list", "%zu contents list", n);
}

}  // namespace

// Sums up the findings for one folder in a single message. It is meant for a list with at least
// one finding: an empty one would leave the brackets empty.
std::string VerifyFailure(const std::vector<PieceFinding>& findings, const std::string& folder) {
  std::size_t counts[5] = {};
  // The enumerator's value is the index, so the values of PieceProblem must stay within 0 to 4. A
  // new kind needs a larger array here and a place in the list below, or it would not be counted
  // or shown.
  for (const PieceFinding& f : findings) ++counts[static_cast<int>(f.problem)];
  std::string detail;
  for (PieceProblem p : {PieceProblem::Missing, PieceProblem::Different, PieceProblem::Truncated,
                         PieceProblem::Unexpected, PieceProblem::Unreadable}) {
    const std::size_t n = counts[static_cast<int>(p)];
    // Kinds that did not occur are skipped, and the order is that of the list, not of the
    // findings: a truncated piece followed by two missing ones gives "2 missing, 1 truncated".
    if (n == 0) continue;
    // TRANSLATORS: what separates the items of a list in a message.
    if (!detail.empty()) detail += Tr(", ");
    detail += Format(problemCount(p, n), n);
  }
  return Format(Tr("the pieces in '%s' do not give the file back (%s)"), folder.c_str(),
                detail.c_str());
}

// Picks the most useful explanation for a text without headings, and the first that applies wins:
// a contradicted encoding, then an empty, binary or badly decoded text, and only then the rule
// that was used. The early answers leave out the outcome, the set-aside lines and the hint,
// because these mean little when the text itself was not read properly.
std::optional<std::string> NoHeadingsNote(const NoHeadings& found) {
  const std::string encoding(EncodingName(found.encoding));
  // A named encoding that detection contradicts with certainty: a byte-order mark, or
  // valid UTF-8 with characters beyond ASCII.
  if (found.look != TextLook::Empty && found.look != TextLook::Binary && found.named &&
      found.detected && found.detected->encoding != *found.named &&
      (found.detected->byteOrderMark > 0 || found.detected->encoding == TextEncoding::Utf8)) {
    const std::string other(EncodingName(found.detected->encoding));
    return Format(Tr("no headings; the text looks like %s, not %s (try --encoding %s)"),
                  other.c_str(), encoding.c_str(), other.c_str());
  }
  switch (found.look) {
    case TextLook::Empty:
      return Tr("empty file");
    case TextLook::Binary:
      return Tr("does not look like text (binary data); nothing found");
    case TextLook::Undecodable:
      if (found.likely) {
        const std::string likely(EncodingName(*found.likely));
        return Format(Tr("much of the text is not valid %s; it looks like %s: try --encoding %s"),
                      encoding.c_str(), likely.c_str(), likely.c_str());
      }
      // Without a likely encoding to suggest, the user's own --encoding is questioned if one was
      // given; otherwise the note only states the fact.
      return found.named
                 ? Format(Tr("much of it is not valid %s; no headings found (is --encoding %s "
                             "right?)"),
                          encoding.c_str(), encoding.c_str())
                 : Format(Tr("much of it is not valid %s; no headings found"), encoding.c_str());
    case TextLook::Text:
      break;
  }
  const std::string rule =
      found.rule == HeadingRule::Regex
          ? std::string(Tr("the --regex pattern"))
          : Format(Tr("the %s rule"), std::string(RuleName(found.rule)).c_str());
  // The separator is part of the string, so the returns below can append it without a test: it is
  // either empty or starts with "; ".
  const std::string outcome = found.outcome.empty() ? "" : Tr("; ") + found.outcome;
  // What the detector saw: its candidates, all set aside, counted by reason.
  std::string seen;
  if (!found.setAside.empty()) {
    // Keyed by the reason's name, so the counts appear in the order of the names, whatever the
    // order of the lines in the text.
    std::map<std::string_view, std::pair<SetAsideReason, std::size_t>> reasons;
    for (const SetAsideLine& s : found.setAside) {
      // The first use of a name creates its entry with a count of 0. Two contents-list lines and
      // one repeat end as counts of 2 and 1, and the message says 3 lines were set aside. The
      // reason is kept beside the count because setAsideCount needs it, not its name.
      auto& [reason, count] = reasons[SetAsideReasonName(s.reason)];
      reason = s.reason;
      ++count;
    }
    std::string counts;
    for (const auto& [name, counted] : reasons) {
      if (!counts.empty()) counts += Tr(", ");
      counts += Format(setAsideCount(counted.first, counted.second), counted.second);
    }
    const std::size_t n = found.setAside.size();
    seen = Format(
        TrN("%zu heading-like line set aside (%s)", "%zu heading-like lines set aside (%s)", n), n,
        counts.c_str());
  }
  // Another rule that does find headings is the best advice, so it is given even when lines were
  // set aside, after their counts. Both English forms are the same, but TrN still gets the number
  // for languages where they differ.
  if (found.hint) {
    const std::string other(RuleName(found.hint->rule));
    const auto headings = static_cast<unsigned long>(found.hint->headings);
    if (seen.empty())
      return Format(TrN("no headings with %s; --rule %s finds %lu",
                        "no headings with %s; --rule %s finds %lu", headings),
                    rule.c_str(), other.c_str(), headings) +
             outcome;
    return Format(TrN("no headings with %s; %s; --rule %s finds %lu",
                      "no headings with %s; %s; --rule %s finds %lu", headings),
                  rule.c_str(), seen.c_str(), other.c_str(), headings) +
           outcome;
  }
  if (!seen.empty())
    return Format(Tr("no headings with %s; %s"), rule.c_str(), seen.c_str()) + outcome;
  // Nothing more to say, but a split or a book made of the whole text says so.
  if (!outcome.empty()) return Format(Tr("no headings with %s"), rule.c_str()) + outcome;
  // No hint, no candidates and no outcome: the caller gets nothing to print, although no headings
  // were found.
  return std::nullopt;
}

namespace {

// "800 KiB", "2.3 MiB".
std::string sizeText(std::size_t bytes) {
  // Both units are cut off, not rounded: 1023 bytes show as "0 KiB", and 2,500,000 bytes make 23
  // tenths, shown as "2.3 MiB". Whole-number arithmetic also keeps the decimal point the same in
  // every locale.
  if (bytes < 1024 * 1024) return std::to_string(bytes / 1024) + " KiB";
  const std::size_t tenths = bytes * 10 / (1024 * 1024);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

// The title of piece `number` as a terminal may show it.
std::string pieceTitle(const std::vector<PlannedPiece>& plan, std::int32_t number) {
  // The number is used directly as the index into the plan. A negative one becomes a huge value in
  // the cast, so it fails the same test as one past the end, and both give an empty title.
  const auto at = static_cast<std::size_t>(number);
  return ShownText(at < plan.size() ? plan[at].title : "", OutputKind::Terminal);
}

}  // namespace

std::optional<std::string> MissedChaptersNote(const std::vector<PlannedPiece>& plan,
                                              std::size_t textBytes) {
  // ReviewPlan alone decides whether the plan looks suspicious; the code below only words the one
  // sign it returns. Each sign uses its own fields: the chapters and text size, the numbers on
  // both sides of a gap, or the factor over the median.
  const std::optional<MissedChapters> sign = ReviewPlan(plan, textBytes);
  if (!sign) return std::nullopt;
  switch (sign->sign) {
    case MissedChapters::Sign::FewPieces:
      return Format(TrN("only %zu chapter in %s of text; headings may be missed: see headings "
                        "--json",
                        "only %zu chapters in %s of text; headings may be missed: see headings "
                        "--json",
                        sign->chapters),
                    sign->chapters, sizeText(sign->textBytes).c_str());
    case MissedChapters::Sign::Gap:
      return Format(Tr("chapter numbers skip from %lld to %lld at piece %d (%s); headings may be "
                       "missed: see headings --json"),
                    static_cast<long long>(sign->before), static_cast<long long>(sign->after),
                    static_cast<int>(sign->piece), pieceTitle(plan, sign->piece).c_str());
    // In the format, %zu is followed by a literal "x": a factor of 12 reads "12x the median
    // length". Translations must keep the conversion itself intact.
    case MissedChapters::Sign::LongPiece:
      return Format(Tr("piece %d (%s) is %zux the median length; headings may be missed: see "
                       "headings --json"),
                    static_cast<int>(sign->piece), pieceTitle(plan, sign->piece).c_str(),
                    sign->times);
  }
  return std::nullopt;
}

// Ends a run with one line from Message, for example "4 files done, 1 failed, 40 pieces written"
// for 5 files. `failed` must not exceed `files`, as the unsigned difference would wrap to a huge
// number.
std::string SummaryLine(std::size_t files, std::size_t failed,
                        std::optional<std::size_t> piecesWritten) {
  const std::size_t done = files - failed;
  // This tests whether a count was given, not its value: a run that wrote 0 pieces still says so,
  // while nullopt leaves that part out.
  if (piecesWritten) {
    // TRANSLATORS: the files done, the files failed, the pieces written.
    return Message(Format(
        Tr("%s, %s, %s"), Format(TrN("%zu file done", "%zu files done", done), done).c_str(),
        Format(TrN("%zu failed", "%zu failed", failed), failed).c_str(),
        Format(TrN("%zu piece written", "%zu pieces written", *piecesWritten), *piecesWritten)
            .c_str()));
  }
  return Message(Format(Tr("%s, %s"),
                        Format(TrN("%zu file done", "%zu files done", done), done).c_str(),
                        Format(TrN("%zu failed", "%zu failed", failed), failed).c_str()));
}

}  // namespace quorla::cli
