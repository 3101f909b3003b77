// The book module's entry points (book_module.h): everything else in the module is hidden.
#include "cli/book_module.h"
#include "core/book_file.h"

extern "C" [[gnu::visibility("default")]] quorla::cli::WriteEpubFunction quorla_epub_writer() {
  return &quorla::WriteEpub;
}

extern "C" [[gnu::visibility("default")]] void quorla_remove_unfinished_books() noexcept {
  quorla::RemoveUnfinishedBooks();
}

extern "C" [[gnu::visibility("default")]] quorla::cli::MakeConverterFunction
quorla_script_converter() {
  return &quorla::cli::MakeScriptConverter;
}
