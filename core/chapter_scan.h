// The chapter preview scan, the window's entry point: read a source file whole and report
// its chapter headings.
//
// A heading is one match of HeadingPattern (heading_rules.h): "第", 1 to 50 bytes, "章", one
// or more ASCII spaces and the rest of that line. The scan reads the file as ReadSource does
// (source_file.h: sharing denied, exactly its size) and walks it with the standard rule on
// GBK bytes (heading_walk.h), reporting heading texts in file order; the splitter uses the
// same read and walk.
//
// Failures (exceptions from errors.h): EFOpenError when the file cannot be opened (missing,
// a folder, access denied, already held), EReadError when it yields fewer bytes than its
// size, EOutOfMemory when it does not fit in memory or has 2^31 bytes or more. The search
// itself never fails: a search the matcher cannot complete ends the walk.
#pragma once

#include <functional>
#include <string>

namespace quorla {

// Opens `fileName`, reads it whole, runs `BeforeFirstSearch` once, and passes each heading
// text to `OnHeading` as soon as it is found. The file is held, with sharing denied, until
// the scan returns (BeforeFirstSearch included) and closed on every path.
void ScanChapterHeadings(const std::string& fileName,
                         const std::function<void()>& BeforeFirstSearch,
                         const std::function<void(const std::string& heading)>& OnHeading);

}  // namespace quorla
