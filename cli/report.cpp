#include "cli/report.h"

#include <cerrno>
#include <filesystem>
#include <map>

#include "core/errors.h"

namespace quorla::cli {

std::string Message(std::string_view subject, std::string_view reason) {
  std::string text = std::string(kProgram) + ": ";
  text += subject;
  text += ": ";
  text += reason;
  return text;
}

std::string Message(std::string_view reason) {
  return std::string(kProgram) + ": " + std::string(reason);
}

std::string ReasonOf(const std::exception& e) {
  // The size limits say which one was hit, and a piece over its own source says so: the
  // window shows "Out of memory" and the sharing message for these.
  if (const auto* large = dynamic_cast<const ETooLarge*>(&e)) {
    const std::string size = std::to_string(large->size());
    return "too large: the text, or its decoded form, must stay under 2 GiB (" +
           (large->decoded() ? "decoded to UTF-8 it has " + size
                             : "the text has at least " + size) +
           " bytes)";
  }
  if (const auto* pattern = dynamic_cast<const EPerlRegExError*>(&e)) return pattern->reason();
  if (const auto* stream = dynamic_cast<const EStreamError*>(&e);
      stream != nullptr && stream->errorCode() != 0) {
    return SysErrorMessage(stream->errorCode());
  }
  return MessageOf(e);
}

std::string PieceCreateReason(int errorCode) {
  // An existing regular file at a piece's name is written over; EEXIST is left only for a
  // FIFO, socket or device standing there.
  return errorCode == EEXIST ? "not a regular file" : SysErrorMessage(errorCode);
}

std::string PathIn(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

std::string HeadingLines(const Novel& novel, bool raw, OutputKind output) {
  std::string text;
  std::size_t number = 0;
  for (const HeadingMatch& h : novel.headings) {
    text += std::to_string(++number);
    text += '\t';
    // A volume is a level above its chapters: marked, so the two read apart.
    if (!raw && h.level == HeadingLevel::Volume) text += "[volume] ";
    // --raw: the heading as it stands in the source, in the source's encoding.
    text += raw ? novel.text.bytes->substr(h.offset, h.end - h.offset) : ShownText(h.title, output);
    text += '\n';
  }
  return text;
}

std::string PlanLines(const Novel& novel, OutputKind output) {
  std::string text = "encoding: " + std::string(EncodingName(novel.text.encoding));
  if (novel.text.byteOrderMark > 0) text += " (byte-order mark)";
  text += ", rule: " + std::string(RuleName(novel.rule)) + "\n";
  for (const PlannedPiece& piece : novel.plan) {
    text += std::to_string(piece.number) + '\t' + std::to_string(piece.offset) + '\t' +
            std::to_string(piece.length) + '\t' + ShownText(piece.fileName, output) + '\n';
  }
  return text;
}

namespace {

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
  entry["heading_number"] = number ? Json(*number) : Json(nullptr);
  entry["form"] = form;
}

// The detector's candidates that are not headings, each with the reason (auto only).
void addSetAside(Json& document, const Novel& novel) {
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
  document["replaced_characters"] = report.replacedCharacters + report.undecodableSequences;
  return document;
}

std::optional<std::string> ReplacedNote(const EpubReport& report, TextEncoding encoding) {
  auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string what;
  if (report.replacedCharacters > 0)
    what = count(report.replacedCharacters, "character that XML cannot hold",
                 "characters that XML cannot hold");
  if (report.undecodableSequences > 0)
    what += (what.empty() ? "" : " and ") +
            count(report.undecodableSequences, "byte sequence", "byte sequences") + " of no " +
            std::string(EncodingName(encoding)) + " character";
  if (what.empty()) return std::nullopt;
  return "warning: " + what + " written as U+FFFD in the book";
}

Json ErrorJson(const std::string& file, const std::string& reason) {
  Json element;
  element["file"] = file;
  element["error"] = reason;
  return element;
}

std::string JsonElement(const Json& element, bool first) {
  // Titles are UTF-8 already (undecodable bytes became U+FFFD), but a file name is whatever
  // bytes the file system holds: replace what is not UTF-8 rather than fail the document.
  std::string text = first ? "[" : ",";
  text += element.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  return text;
}

std::string FindingLines(const std::vector<PieceFinding>& findings, const std::string& folder) {
  std::string text;
  for (const PieceFinding& f : findings) {
    text += std::string(ProblemName(f.problem)) + '\t' + PathIn(folder, f.fileName);
    switch (f.problem) {
      case PieceProblem::Different:
        text += "\tbyte " + std::to_string(f.offset);
        break;
      case PieceProblem::Truncated:
        text += '\t' + std::to_string(f.offset) + " of " + std::to_string(f.length) + " bytes";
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

std::string VerifiedLine(const std::string& file, std::size_t pieces, std::uint64_t bytes) {
  return "ok\t" + file + '\t' + std::to_string(pieces) + " pieces, " + std::to_string(bytes) +
         " bytes\n";
}

std::string VerifyFailure(const std::vector<PieceFinding>& findings, const std::string& folder) {
  std::size_t counts[5] = {};
  for (const PieceFinding& f : findings) ++counts[static_cast<int>(f.problem)];
  std::string detail;
  for (PieceProblem p : {PieceProblem::Missing, PieceProblem::Different, PieceProblem::Truncated,
                         PieceProblem::Unexpected, PieceProblem::Unreadable}) {
    const std::size_t n = counts[static_cast<int>(p)];
    if (n == 0) continue;
    detail += (detail.empty() ? "" : ", ") + std::to_string(n) + " " + std::string(ProblemName(p));
  }
  return "the pieces in '" + folder + "' do not give the file back (" + detail + ")";
}

std::optional<std::string> NoHeadingsNote(const NoHeadings& found) {
  const std::string encoding(EncodingName(found.encoding));
  // A named encoding that detection contradicts with certainty: a byte-order mark, or
  // valid UTF-8 with characters beyond ASCII.
  if (found.look != TextLook::Empty && found.look != TextLook::Binary && found.named &&
      found.detected && found.detected->encoding != *found.named &&
      (found.detected->byteOrderMark > 0 || found.detected->encoding == TextEncoding::Utf8)) {
    const std::string other(EncodingName(found.detected->encoding));
    return "no headings; the text looks like " + other + ", not " + encoding + " (try --encoding " +
           other + ")";
  }
  switch (found.look) {
    case TextLook::Empty:
      return "empty file";
    case TextLook::Binary:
      return "does not look like text (binary data); nothing found";
    case TextLook::Undecodable:
      if (found.likely) {
        const std::string likely(EncodingName(*found.likely));
        return "much of the text is not valid " + encoding + "; it looks like " + likely +
               ": try --encoding " + likely;
      }
      return "much of it is not valid " + encoding + "; no headings found" +
             (found.named ? " (is --encoding " + encoding + " right?)" : "");
    case TextLook::Text:
      break;
  }
  const std::string rule = found.rule == HeadingRule::Regex
                               ? "the --regex pattern"
                               : "the " + std::string(RuleName(found.rule)) + " rule";
  // What the detector saw: its candidates, all set aside, counted by reason.
  std::string seen;
  if (!found.setAside.empty()) {
    std::map<std::string_view, std::size_t> reasons;
    for (const SetAsideLine& s : found.setAside) ++reasons[SetAsideReasonName(s.reason)];
    seen = std::to_string(found.setAside.size()) + " heading-like lines set aside (";
    bool first = true;
    for (const auto& [reason, count] : reasons) {
      seen += (first ? "" : ", ") + std::to_string(count) + " " + std::string(reason);
      first = false;
    }
    seen += ")";
  }
  if (found.hint) {
    return "no headings with " + rule + (seen.empty() ? "" : "; " + seen) + "; --rule " +
           std::string(RuleName(found.hint->rule)) + " finds " +
           std::to_string(found.hint->headings);
  }
  if (!seen.empty()) return "no headings with " + rule + "; " + seen;
  return std::nullopt;
}

namespace {

// "800 KiB", "2.3 MiB".
std::string sizeText(std::size_t bytes) {
  if (bytes < 1024 * 1024) return std::to_string(bytes / 1024) + " KiB";
  const std::size_t tenths = bytes * 10 / (1024 * 1024);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

// "piece 14 (第十四章 雪夜)": the number its file has, and its title as a terminal may show it.
std::string pieceText(const std::vector<PlannedPiece>& plan, std::int32_t number) {
  const auto at = static_cast<std::size_t>(number);
  const std::string title = at < plan.size() ? plan[at].title : "";
  return "piece " + std::to_string(number) + " (" + ShownText(title, OutputKind::Terminal) + ")";
}

}  // namespace

std::optional<std::string> MissedChaptersNote(const std::vector<PlannedPiece>& plan,
                                              std::size_t textBytes) {
  const std::optional<MissedChapters> sign = ReviewPlan(plan, textBytes);
  if (!sign) return std::nullopt;
  std::string what;
  switch (sign->sign) {
    case MissedChapters::Sign::FewPieces:
      what = "only " + std::to_string(sign->chapters) +
             (sign->chapters == 1 ? " chapter" : " chapters") + " in " + sizeText(sign->textBytes) +
             " of text";
      break;
    case MissedChapters::Sign::Gap:
      what = "chapter numbers skip from " + std::to_string(sign->before) + " to " +
             std::to_string(sign->after) + " at " + pieceText(plan, sign->piece);
      break;
    case MissedChapters::Sign::LongPiece:
      what = pieceText(plan, sign->piece) + " is " + std::to_string(sign->times) +
             "x the median length";
      break;
  }
  return what + "; headings may be missed: see headings --json";
}

std::string SummaryLine(std::size_t files, std::size_t failed,
                        std::optional<std::size_t> piecesWritten) {
  std::string text =
      std::to_string(files - failed) + " files done, " + std::to_string(failed) + " failed";
  if (piecesWritten) text += ", " + std::to_string(*piecesWritten) + " pieces written";
  return Message(text);
}

}  // namespace quorla::cli
