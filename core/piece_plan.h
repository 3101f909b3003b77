// The piece plan: which files a split writes, decided from the headings alone. Pure: no disk.
//
// Every heading opens a piece that runs to the next heading (the last one to the end of the
// source); the bytes before the first heading form a preface piece titled "前言". A volume
// heading opens no piece of its own: its line and the text after it go with the chapter that
// follows, whose piece records the volume's title. Only a volume that no chapter follows
// before the next volume or the end of the text opens a piece itself. A heading
// at the very start of the text (after a byte-order mark, if any) opens the first piece
// itself, numbered 0, and there is no preface. Pieces are numbered from 0 in file order.
// Joined in number order, the pieces' byte ranges cover the source exactly once.
//
// A piece's file name is its number, its title and ".txt", in UTF-8:
//   - the standard rule on a GBK source: the window's names, PieceFileSystemName of the
//     heading's own GBK bytes ("\", "/", ":" and NUL become "_");
//   - the standard rule on any other source: the title with "\", "/", ":" and NUL turned
//     into "_", which gives the same names for a text that GBK can hold;
//   - the other rules: those four and the control characters U+0001 to U+001F and U+007F
//     too, since a user's pattern may match across lines.
// A name longer than a file system allows (255 bytes) has its title shortened, at a character
// boundary, to fit; the number and ".txt" always stay.
//
// Never fails (apart from std::bad_alloc), except RequireDistinctNames.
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

// The longest file name, in bytes, that the file systems in use take (NAME_MAX).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The decimal piece number (zero-padded to `width` digits; the window never pads), the title
// with every single-byte "\", "/", ":" and NUL turned into "_" (double-byte GBK characters
// are left whole), and ".txt". GBK bytes.
std::string PieceFileName(std::int32_t pieceNumber, const std::string& title,
                          std::size_t width = 0);

// The file-system name of a piece with a GBK title: PieceFileName converted from GBK to
// UTF-8, each byte where no valid GBK character starts becoming U+FFFD, and shortened by
// FitFileName.
std::string PieceFileSystemName(std::int32_t pieceNumber, const std::string& title,
                                std::size_t width = 0);

// A UTF-8 name "<number><title>.txt" that fits kMaxFileNameBytes: unchanged when it does,
// otherwise with the end of its title cut off at a character boundary.
std::string FitFileName(std::string name);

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
  HeadingRule rule = HeadingRule::Standard;  // the rule that found the headings
  // The source's bytes when it is GBK and `rule` is the standard rule: names are then made
  // from each heading's own bytes in it, exactly as the window makes them.
  const std::string* gbkSource = nullptr;
  std::size_t byteOrderMark = 0;  // a heading right after it counts as at 0
  bool pad = false;  // zero-pad numbers to the width of the largest, so names sort in order
  // false: no file names (fileName stays empty), for a plan that is only looked at, never
  // written: the names are a third of a plan's fresh memory for a novel of many thousand
  // chapters.
  bool names = true;
};

std::vector<PlannedPiece> PlanPieces(const std::vector<HeadingMatch>& headings,
                                     std::size_t sourceSize, const PlanOptions& options);

// The plan of `source` whose headings `rule` found: PlanPieces with the options that follow
// from the source and the rule.
std::vector<PlannedPiece> PlanSource(const SourceText& source, HeadingRule rule,
                                     const std::vector<HeadingMatch>& headings, bool pad = false,
                                     bool names = true);

// Two pieces of one plan that would get the same file name, so that the later would
// overwrite the earlier. Only a title that starts with digits can do that ("1" + "1x" and
// "11" + "x"); padded numbers never can.
struct NameClash {
  std::int32_t first = 0;
  std::int32_t second = 0;
  std::string fileName;
};

// The first clash in number order of the later piece, if any. Names are compared byte for
// byte, as the file system does.
std::optional<NameClash> FindNameClash(const std::vector<PlannedPiece>& plan);

// Raises EQuorlaError ("pieces 1 and 11 would both be named "111x.txt"; zero-padded numbers
// keep them apart") when the plan's names are not all distinct: writing such a plan would
// lose a piece, and verifying it could pass over one.
void RequireDistinctNames(const std::vector<PlannedPiece>& plan);

}  // namespace quorla
