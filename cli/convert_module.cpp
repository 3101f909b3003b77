// The conversion module's entry points (book_module.h): everything else in the module is
// hidden.
#include "cli/book_module.h"

extern "C" [[gnu::visibility("default")]] quorla::cli::MakeConverterFunction
quorla_script_converter() {
  return &quorla::cli::MakeScriptConverter;
}

extern "C" [[gnu::visibility("default")]] quorla::cli::ConvertedTextFunction
quorla_converted_text() {
  return &quorla::ConvertedText;
}
