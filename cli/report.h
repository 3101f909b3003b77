// What quorlatxt-cli prints, as pure functions of what the core found: the lines and JSON
// documents of each command, the messages on standard error, and the reason a failure gives.
// Nothing here touches a file or the console, so every text can be checked in-process.
//
// Messages read "quorlatxt-cli: NAME: reason", NAME being what the failure is about as the
// user typed it (a FILE, a folder made from -C/-o and the novel's name, or a piece's path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/epub_writer.h"
#include "core/heading_walk.h"
#include "core/novel.h"
#include "core/piece_plan.h"
#include "core/piece_verify.h"
#include "core/plan_review.h"
#include "core/shown_text.h"
#include "core/text_encoding.h"
#include "core/text_look.h"

namespace quorla::cli {

using Json = nlohmann::ordered_json;

inline constexpr const char* kProgram = "quorlatxt-cli";

// A failure of one FILE's job that is about `subject` (the FILE, a folder or a piece).
struct Failure : std::exception {
  Failure(std::string about, std::string why) : subject(std::move(about)), reason(std::move(why)) {}
  const char* what() const noexcept override { return reason.c_str(); }
  std::string subject;
  std::string reason;
};

// "quorlatxt-cli: SUBJECT: REASON" (an empty name shows as such), and "quorlatxt-cli: REASON"
// for what concerns no one file.
std::string Message(std::string_view subject, std::string_view reason);
std::string Message(std::string_view reason);

// The reason a core failure gives: the system's words for its error code when it has one
// ("No such file or directory"), otherwise its own text ("Out of memory").
std::string ReasonOf(const std::exception& e);
// The system's words for `errorCode`, for a piece: EEXIST from creating a piece only ever
// means that something other than a regular file holds the name.
std::string PieceCreateReason(int errorCode);

// The path of `name` inside a folder shown as `folder`, as a user would type it.
std::string PathIn(const std::string& folder, const std::string& name);

// headings: "N<TAB>title" per heading; --raw gives the heading's bytes from the source.
std::string HeadingLines(const Novel& novel, bool raw, OutputKind output);
// plan: the "encoding: …, rule: …" line, then "N<TAB>offset<TAB>length<TAB>file name".
std::string PlanLines(const Novel& novel, OutputKind output);

// The JSON element of one FILE: {"file", "encoding", "rule", "entries": [...]}.
Json HeadingsJson(const std::string& file, const Novel& novel);
Json PlanJson(const std::string& file, const Novel& novel);
// epub: {"file", "encoding", "rule", "book", "title", "author", "language", "identifier",
// "documents", "replaced_characters"}.
Json EpubJson(const std::string& file, const Novel& novel, const std::string& book,
              const EpubReport& report);
// The warning for characters of the text that the book shows as U+FFFD, or nothing.
std::optional<std::string> ReplacedNote(const EpubReport& report, TextEncoding encoding);
// The element of a FILE that failed: {"file", "error"}.
Json ErrorJson(const std::string& file, const std::string& reason);
// One element as it goes into the run's array: "[" before the first, "," before the others;
// a name that is not UTF-8 has its bad bytes replaced.
std::string JsonElement(const Json& element, bool first);

// verify: one line per finding, "PROBLEM<TAB>path[<TAB>detail]"; the pieces shown in `folder`.
std::string FindingLines(const std::vector<PieceFinding>& findings, const std::string& folder);
// "ok<TAB>FILE<TAB>N pieces, B bytes".
std::string VerifiedLine(const std::string& file, std::size_t pieces, std::uint64_t bytes);
// The reason of a failed verify: "the pieces in 'F' do not give the file back (1 missing, …)".
std::string VerifyFailure(const std::vector<PieceFinding>& findings, const std::string& folder);

// The one-line note for a FILE where the rule found no heading, or nothing when there is
// nothing to say. `look` is what the text looks like in `encoding`; `named` the encoding
// the user gave (nullopt: detected); `detected` what detection says of the bytes; `hint` the
// built-in rule that would find headings.
struct NoHeadings {
  TextLook look = TextLook::Text;
  TextEncoding encoding = TextEncoding::Gb18030;
  std::optional<TextEncoding> named;
  std::optional<DetectedEncoding> detected;
  std::optional<TextEncoding> likely;  // the encoding that reads undecodable text best
  HeadingRule rule = HeadingRule::Standard;
  std::optional<RuleHint> hint;
  std::vector<SetAsideLine> setAside;  // the detector's candidates, none a heading (auto)
};
std::optional<std::string> NoHeadingsNote(const NoHeadings& found);

// The one note for a plan that looks as if headings were missed ("piece 14 (第十四章 雪夜) is
// 9x the median length; headings may be missed: see headings --json"), or nothing when it
// looks whole.
std::optional<std::string> MissedChaptersNote(const std::vector<PlannedPiece>& plan,
                                              std::size_t textBytes);

// The closing line of a run of several files where some failed.
std::string SummaryLine(std::size_t files, std::size_t failed,
                        std::optional<std::size_t> piecesWritten);

}  // namespace quorla::cli
