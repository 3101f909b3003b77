// The chapter preview scan, the window's entry point: read a source file whole and report
// its chapter headings.
//
// A heading is one match of HeadingPattern (heading_rules.h): "第", 1 to 50 bytes, "章", one
// or more ASCII spaces and the rest of that line. The scan reads the file as ReadSource does
// (source_file.h: sharing denied, exactly its size) and walks it with the standard rule
// (heading_walk.h), reporting headings in file order; the splitter uses the same read and
// walk.
//
// The window reads a file as GBK bytes, unless the whole file is valid UTF-8 and holds a
// character beyond ASCII (WindowSourceText). Valid UTF-8 can never hold the GBK bytes of
// "章" and a space (D5 C2 20: D5 must be followed by a byte of 80..BF), so the GBK walk would
// find no heading in such a file; it is walked with the same rule over its characters
// instead. Every other file, pure ASCII included, is walked on its bytes.
//
// Failures (exceptions from errors.h): EFOpenError when the file cannot be opened (missing,
// a folder, access denied, already held), EReadError when it yields fewer bytes than its
// size, EOutOfMemory when it does not fit in memory or has 2^31 bytes or more. The search
// itself never fails: a search the matcher cannot complete ends the walk.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/heading_walk.h"

namespace quorla {

// How the window reads a whole file: UTF-8 (with its byte-order mark, if any) when the whole
// file is valid UTF-8 with at least one character beyond ASCII, GBK otherwise.
SourceText WindowSourceText(std::shared_ptr<const std::string> bytes);

// A heading as the window lists it.
struct ChapterHeading {
  // The text the matcher matched: GBK bytes of the file; for a UTF-8 file, its characters
  // in GBK bytes (GB18030 four-byte forms for characters GBK lacks).
  std::string text;
  std::string title;  // the same text in UTF-8, as the list shows it
};

// Opens `fileName`, reads it whole, runs `BeforeFirstSearch` once, and passes each heading
// to `OnHeading` as soon as it is found. The file is held, with sharing denied, until the
// scan returns (BeforeFirstSearch included) and closed on every path.
void ScanChapterHeadings(const std::string& fileName,
                         const std::function<void()>& BeforeFirstSearch,
                         const std::function<void(const ChapterHeading& heading)>& OnHeading);

// The same scan, passing each heading's text alone.
void ScanChapterHeadings(const std::string& fileName,
                         const std::function<void()>& BeforeFirstSearch,
                         const std::function<void(const std::string& heading)>& OnHeading);

}  // namespace quorla
