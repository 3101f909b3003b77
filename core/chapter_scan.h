// The chapter preview scan: read a source file whole and report its chapter headings.
//
// A heading is one match of HeadingPattern: "第", 1 to 50 bytes, "章", one or more ASCII
// spaces and the rest of that line (line ends 0A 0B 0C 0D 85). The scan reports heading
// texts in file order. It is the window's entry point over the heading walk (heading_walk.h)
// with the standard rule on GBK bytes; the splitter uses the same walk.
//
// Failures (exceptions from errors.h): EFOpenError when the file cannot be opened (missing,
// a folder, access denied, already held), EReadError when it yields fewer bytes than its
// size, EOutOfMemory when it does not fit in memory or has 2^31 bytes or more. The search
// itself never fails: a search the matcher cannot complete ends the walk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/file_stream.h"

namespace quorla {

// "第(.){1,50}章( )+(.)*" as its 21 GBK bytes.
extern const std::string HeadingPattern;

// Opens an existing file read-only with sharing denied (see FileStream).
FileStream OpenSourceFile(const std::string& fileName);

// The whole content of `source` from its first byte: exactly its current size, in one
// buffer of that size.
std::string ReadWholeFile(FileStream& source);

// Opens `fileName`, reads it whole, runs `BeforeFirstSearch` once, and passes each heading
// text to `OnHeading` as soon as it is found. The file is held, with sharing denied, until
// the scan returns (BeforeFirstSearch included) and closed on every path.
void ScanChapterHeadings(const std::string& fileName,
                         const std::function<void()>& BeforeFirstSearch,
                         const std::function<void(const std::string& heading)>& OnHeading);

}  // namespace quorla
