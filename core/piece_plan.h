// The piece plan: which files a split writes, decided from the headings alone. Pure: no disk.
//
// Every heading opens a piece that runs to the next heading (the last one to the end of the
// source); the bytes before the first heading form a preface piece titled "前言". A volume
// heading opens no piece of its own: its line and the text after it go with the chapter that
// follows, whose piece records the volume's title. Only a volume that no chapter follows
// before the next volume or the end of the text opens a piece itself. A heading
// at the very start of the text (after a byte-order mark, if any) opens the first piece
// itself, numbered 0, and there is no preface. Pieces are numbered from 0 in file order and
// named by the number, the title with "\", "/", ":" and NUL turned into "_", and ".txt".
// Joined in number order, the pieces' byte ranges cover the source exactly once.
//
// Never fails (apart from std::bad_alloc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/heading_walk.h"
#include "core/text_encoding.h"

namespace quorla {

// "前言" as GBK bytes: the title of the text before the first heading.
extern const std::string PrefaceTitle;

// The decimal piece number, the title with every single-byte "\", "/", ":" and NUL turned
// into "_" (double-byte GBK characters are left whole), and ".txt". GBK bytes.
std::string PieceFileName(std::int32_t pieceNumber, const std::string& title);

// The file-system name of a piece with a GBK title: PieceFileName converted from GBK to
// UTF-8, each byte where no valid GBK character starts becoming U+FFFD.
std::string PieceFileSystemName(std::int32_t pieceNumber, const std::string& title);

struct PlannedPiece {
  std::int32_t number = 0;
  std::string title;                           // UTF-8
  HeadingLevel level = HeadingLevel::Chapter;  // of the heading that opens it
  bool preface = false;                        // the text before the first heading, titled "前言"
  std::string volume;  // UTF-8 title of the volume whose heading this piece starts with
  std::optional<std::int64_t> headingNumber;  // the opening heading's number, where it has one
  std::string form;        // the form the opening heading was recognised in (auto); empty otherwise
  std::size_t offset = 0;  // first source byte of the piece
  std::size_t length = 0;  // its bytes
  std::string fileName;    // the file-system name (UTF-8), no folder part
};

struct PlanOptions {
  HeadingTextForm form = HeadingTextForm::Gbk;  // the form of the headings' texts
  TextEncoding encoding = TextEncoding::Gbk;    // the source's, for decoding GBK forms
  std::size_t byteOrderMark = 0;                // a heading right after it counts as at 0
  bool pad = false;  // zero-pad numbers to the width of the largest, so names sort in order
};

std::vector<PlannedPiece> PlanPieces(const std::vector<HeadingMatch>& headings,
                                     std::size_t sourceSize, const PlanOptions& options);

}  // namespace quorla
