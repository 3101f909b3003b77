// The chapter splitter: cut a source file into one piece file per chapter, the window's way.
//
// Piece k holds the bytes from its heading's first byte up to the next heading (the last
// up to the end of the file); bytes before the first heading form the piece "0前言.txt".
// Joined in number order the pieces give back the source byte for byte. Pieces go into the
// current folder, named by PieceFileSystemName: PieceFileName (GBK bytes) converted to UTF-8,
// a title too long for the file system's 255 bytes shortened to fit.
// A thin entry point over the core's three steps: walk (the standard rule on the file as
// WindowSourceText reads it: GBK, or UTF-8 for a valid UTF-8 file), PlanPieces, WritePieces
// into the current folder. A UTF-8 file's pieces are named alike, its titles in UTF-8; a
// heading right after its byte-order mark opens piece 0, which keeps the mark.
//
// Failures stop the split at once (errors.h): EFOpenError for the source, EFCreateError for
// a piece (also when a piece's name is the source itself), EReadError, EWriteError,
// EOutOfMemory. Pieces already written stay; the source is never modified.
#pragma once

#include <functional>
#include <string>

#include "core/piece_plan.h"

namespace quorla {

// Splits `fileName` into the current folder. `onPieceWritten` (optional) receives each
// piece's file-system name once the piece is written and closed.
void SplitChapters(const std::string& fileName,
                   const std::function<void(const std::string& pieceName)>& onPieceWritten = {});

}  // namespace quorla
