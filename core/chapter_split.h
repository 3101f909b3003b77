// The chapter splitter: cut a source file into one piece file per chapter.
//
// Piece k holds the bytes from its heading's first byte up to the next heading (the last
// up to the end of the file); bytes before the first heading form the piece "0前言.txt".
// Joined in number order the pieces give back the source byte for byte. Pieces go into the
// current folder, named by PieceFileName (GBK bytes) converted to UTF-8 for the file system.
//
// Failures stop the split at once (errors.h): EFOpenError for the source, EFCreateError for
// a piece (also when a piece's name is the source itself), EReadError, EWriteError,
// EOutOfMemory. Pieces already written stay; the source is never modified.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorla {

// "前言" as GBK bytes: the title of the text before the first heading.
extern const std::string PrefaceTitle;

// The decimal piece number, the title with every single-byte "\", "/", ":" and NUL turned
// into "_" (double-byte GBK characters are left whole), and ".txt". GBK bytes.
std::string PieceFileName(std::int32_t pieceNumber, const std::string& title);

// The file-system name of a piece: PieceFileName converted from GBK to UTF-8, each byte
// where no valid GBK character starts becoming U+FFFD.
std::string PieceFileSystemName(std::int32_t pieceNumber, const std::string& title);

// Splits `fileName` into the current folder. `onPieceWritten` (optional) receives each
// piece's file-system name once the piece is written and closed.
void SplitChapters(const std::string& fileName,
                   const std::function<void(const std::string& pieceName)>& onPieceWritten = {});

}  // namespace quorla
