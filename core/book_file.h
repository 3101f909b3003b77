// Where a book is written while it is made: a temporary file, so that a book is either whole
// or not there at all.
//
// BookFileSource is a writable libzip source. For a book named by a path, libzip writes into
// a temporary file beside it with a short name of its own ("quorlatxt-XXXXXX.tmp", so a book
// name up to the system's limit still works), which is renamed over the book once whole and
// removed when the writing fails. For a book going to a descriptor (standard output), the
// temporary file has no name at all (it is made in the temporary folder and unlinked at
// once) and its bytes are copied to the descriptor once the book is whole, since libzip goes
// back to finish each entry's header.
//
// A temporary file that has a name is listed while it exists, so that RemoveUnfinishedBooks,
// which only makes async-signal-safe calls, can remove it from a handler of SIGINT or
// SIGTERM before the process ends by the signal.
//
// The source reports failures as libzip errors with the system's error code: ZIP_ER_TMPOPEN
// when the temporary file cannot be made, ZIP_ER_WRITE when writing it (or copying it to the
// descriptor) fails, ZIP_ER_RENAME when it cannot take the book's name.
#pragma once

#include <zip.h>

#include <string>

namespace quorla {

// A new source for the book `bookFile`, or for descriptor `descriptor` when it is 0 or more
// (`bookFile` then only names it). Nothing is created until libzip begins writing. Nullptr
// (with `error` set) when there is no memory for it.
zip_source_t* BookFileSource(const std::string& bookFile, int descriptor, zip_error_t* error);

// Removes every temporary book file that exists now. Async-signal-safe.
void RemoveUnfinishedBooks() noexcept;

}  // namespace quorla
