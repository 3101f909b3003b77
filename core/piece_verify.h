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
// listed, and before anything is read when two pieces of the plan have one name
// (RequireDistinctNames); EOutOfMemory when no read buffer can be had.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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
// leading number and name. An empty result means the pieces give `text` back byte for byte.
// Up to `threads` threads check pieces at once (a plan of many pieces is mostly opening
// files); `onPieceChecked` (optional) receives each planned piece once checked, from any of
// them, possibly at the same time.
std::vector<PieceFinding> VerifyPieces(
    const std::vector<PlannedPiece>& plan, std::string_view text, const TargetFolder& folder,
    const FileIdentity& source, const std::function<void(const PlannedPiece&)>& onPieceChecked = {},
    unsigned threads = 1);

// A folder that a split wrote and nobody touched since holds exactly the plan's pieces, and
// in the order of their numbers they lay the text out end to end. ListPieces and TilePieces
// check that much without a plan, so that the pieces can be read while the source is still
// being read and walked: ListPieces needs neither text nor plan, TilePieces needs the text.

// A piece-like file of a folder (folders left out), with what fstatat says of it.
struct ListedPiece {
  std::string fileName;
  unsigned long long number = 0;  // the name's leading number (saturated)
  bool regular = false;           // a regular file, not a link or anything else
  std::size_t size = 0;
  FileIdentity identity;
};

// The piece-like files of `folder`, sorted by leading number and name. Raises EQuorlaError
// ("Cannot open folder ...") when the folder cannot be read.
std::vector<ListedPiece> ListPieces(const TargetFolder& folder);

struct TiledPiece {
  std::string fileName;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Lays the files of `listed` (the source left out) end to end in their order and compares
// them with `text`, on up to `threads` threads. When they give `text` back exactly, the
// result names each with its offset and length; at the first doubt (two files with one
// number, anything but a regular file, a byte that differs, a length that does not add up)
// it is empty, and VerifyPieces tells what is wrong. Never raises for the files' content.
std::optional<std::vector<TiledPiece>> TilePieces(const TargetFolder& folder,
                                                  const std::vector<ListedPiece>& listed,
                                                  std::string_view text, const FileIdentity& source,
                                                  unsigned threads = 1);

// True when `tiling` is the plan itself: the same names, offsets and lengths, in order. Then
// the pieces give the plan's text back byte for byte, and no other piece-like file is there.
bool TilingIsPlan(const std::vector<TiledPiece>& tiling, const std::vector<PlannedPiece>& plan);

}  // namespace quorla
