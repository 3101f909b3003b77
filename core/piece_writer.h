// The piece writer: the one place of the chapter core that creates files.
//
// It takes a plan, the source text the plan was made from, a target folder opened once, and
// the source file's identity. Each piece is created relative to the folder's descriptor (so
// a folder renamed or replaced mid-split cannot redirect it), written in one go and closed
// before the next one is created, in number order. A piece is only ever created as, or
// written over, a regular file; never the source itself, never through a symbolic link.
// The folder is held while the pieces are written (TargetFolder::HoldForWriting): a second
// split into the same folder waits until the first has finished, then replaces its
// same-named pieces whole.
//
// Failures stop the writing at once (errors.h): EQuorlaError before anything is written when
// two pieces of the plan have one name (RequireDistinctNames); EFCreateError when a piece cannot be
// created (its name expanded to a full path), EWriteError when a write fails. Pieces already
// written stay; a piece cut short by a failed write keeps what was written; nothing is deleted.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_stream.h"
#include "core/piece_plan.h"
#include "core/target_folder.h"

namespace quorla {

// Writes every piece of `plan` into `folder`, cutting it from `text`. `onPieceWritten`
// (optional) receives each piece once it is written and closed.
void WritePieces(const std::vector<PlannedPiece>& plan, std::string_view text,
                 const TargetFolder& folder, const FileIdentity& source,
                 const std::function<void(const PlannedPiece&)>& onPieceWritten = {});

}  // namespace quorla
