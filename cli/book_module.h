// The book writer and the script converter, loaded only when a book is made or a text
// converted.
//
// Making a book takes libzip and the compression and crypto libraries under it; converting
// takes OpenCC, libmarisa and the shared C++ run-time library. Linked into the program, they
// would be loaded (and their start-up paid) by every command, a listing of headings as much
// as a book. So the EPUB writer lives in a module of its own, libquorlatxt-epub.so, which
// `epub` opens on its first book, and the converter in libquorlatxt-convert.so, which
// `convert` opens. A book in the other script is converted by the book module's own copy of
// the converter. The modules sit at a fixed place relative to the program's own folder:
// lib/quorlatxt/ beside bin/ once installed, the same relative place in the build tree.
//
// Failures: the loaders raise Failure (report.h) naming the module and the loader's reason
// when the module cannot be loaded or lacks its entry point.
#pragma once

#include <memory>

#include "core/epub_writer.h"
#include "core/script_converter.h"

namespace quorla::cli {

using WriteEpubFunction = decltype(&WriteEpub);
// A converter made by a module and removed by that module's own code: the program never
// links the converter itself.
using ConverterPointer = std::unique_ptr<const ScriptConverter, void (*)(const ScriptConverter*)>;
using MakeConverterFunction = ConverterPointer (*)(ScriptConversion);
using ConvertedTextFunction = decltype(&ConvertedText);

// WriteEpub from the book module, which is loaded on the first call and stays loaded.
WriteEpubFunction LoadEpubWriter();
// The book module's converter, for a book in the other script.
MakeConverterFunction LoadBookConverter();

// What `convert` needs of the conversion module, which is loaded on the first call and stays
// loaded.
struct TextConversion {
  MakeConverterFunction makeConverter;
  ConvertedTextFunction convertedText;
};
TextConversion LoadTextConversion();

// Removes the temporary files of the books being written, when the module is loaded (before
// that, no book is being written). Async-signal-safe: for a handler of SIGINT or SIGTERM.
void RemoveUnfinishedBooks() noexcept;

// The converter a module hands out: made and removed by the module's code.
inline ConverterPointer MakeScriptConverter(ScriptConversion conversion) {
  return ConverterPointer(new ScriptConverter(conversion),
                          [](const ScriptConverter* converter) { delete converter; });
}

}  // namespace quorla::cli

// The book module's exported symbols: its WriteEpub, the removal of its unfinished books and
// its converter.
extern "C" quorla::cli::WriteEpubFunction quorla_epub_writer();
extern "C" void quorla_remove_unfinished_books() noexcept;
// Both modules': the converter, and (the conversion module's) a whole text converted.
extern "C" quorla::cli::MakeConverterFunction quorla_script_converter();
extern "C" quorla::cli::ConvertedTextFunction quorla_converted_text();
