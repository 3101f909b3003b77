// The book writer, loaded only when a book is made.
//
// Making a book takes libzip and the compression and crypto libraries under it. Linked into
// the program, they would be loaded (and their start-up paid) by every command, a listing of
// headings as much as a book. So the EPUB writer lives in a module of its own,
// libquorlatxt-epub.so, which `epub` opens on its first book. The module sits at a fixed
// place relative to the program's own folder: lib/quorlatxt/ beside bin/ once installed, the
// same relative place in the build tree.
//
// Failures: LoadEpubWriter raises Failure (report.h) naming the module and the loader's
// reason when the module cannot be loaded or lacks its entry point.
#pragma once

#include "core/epub_writer.h"

namespace quorla::cli {

using WriteEpubFunction = decltype(&WriteEpub);

// WriteEpub from the book module, which is loaded on the first call and stays loaded.
WriteEpubFunction LoadEpubWriter();

// Removes the temporary files of the books being written, when the module is loaded (before
// that, no book is being written). Async-signal-safe: for a handler of SIGINT or SIGTERM.
void RemoveUnfinishedBooks() noexcept;

}  // namespace quorla::cli

// The module's two exported symbols: its WriteEpub, and the removal of its unfinished books.
extern "C" quorla::cli::WriteEpubFunction quorla_epub_writer();
extern "C" void quorla_remove_unfinished_books() noexcept;
