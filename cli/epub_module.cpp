// The book module's entry point (book_module.h): everything else in the module is hidden.
#include "cli/book_module.h"

extern "C" [[gnu::visibility("default")]] quorla::cli::WriteEpubFunction quorla_epub_writer() {
  return &quorla::WriteEpub;
}
