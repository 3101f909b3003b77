// Piece verification: do the files of a folder give a source back, byte for byte?
//
// Checks a plan, and the text it was made from, against a folder: every planned piece must be
// a regular file there holding exactly its slice of the text, and no other file may look like
// a piece (a name that starts with a decimal digit and ends in ".txt"), because anyone who
// joins the folder's pieces by number would take it in. The source itself is never counted
// as such a file. Reads only; nothing is written, nothing is followed through a symbolic link.
//
// A piece that is missing, different, short or unreadable is a finding, not a failure.
// Failures (errors.h): EQuorlaError "Cannot open folder "%s". %s" when the folder cannot be
// listed; EOutOfMemory when no read buffer can be had.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_stream.h"
#include "core/piece_plan.h"
#include "core/piece_writer.h"

namespace quorla {

enum class PieceProblem {
  Missing,     // no file of the planned name
  Different,   // a byte differs, or the file goes on past its slice
  Truncated,   // the file holds only the start of its slice
  Unexpected,  // a piece-like file that the plan does not name
  Unreadable,  // something else than a readable regular file at the planned name
};

// "missing", "different", "truncated", "unexpected", "unreadable".
std::string_view ProblemName(PieceProblem problem);

struct PieceFinding {
  PieceProblem problem = PieceProblem::Missing;
  std::string fileName;    // as in the folder, no folder part
  std::size_t offset = 0;  // Different: the first differing byte of the piece;
                           // Truncated: the bytes the file holds
  std::size_t length = 0;  // Different, Truncated: the planned length
  std::string reason;      // Unreadable: why
};

// A name that whoever joins the pieces of a folder by number would take for a piece.
bool IsPieceLikeName(std::string_view name);

// Checks every piece of `plan` (cut from `text`) in `folder`, then lists the unexpected
// piece-like files; `source` is the source file's identity, left out of that list.
// Findings come in number order of the plan, then the unexpected files sorted by their
// leading number and name. `onPieceChecked` (optional) receives each planned piece once
// checked. An empty result means the pieces give `text` back byte for byte.
std::vector<PieceFinding> VerifyPieces(
    const std::vector<PlannedPiece>& plan, std::string_view text, const TargetFolder& folder,
    const FileIdentity& source,
    const std::function<void(const PlannedPiece&)>& onPieceChecked = {});

}  // namespace quorla
