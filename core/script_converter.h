// One OpenCC converter between Simplified and Traditional Chinese (script_conversion.h names
// the conversions), with OpenCC's phrase dictionaries. A library of its own (script_converter)
// with OpenCC under it: only the book writer and the command line's modules link it, so a
// command that converts nothing never loads OpenCC, libmarisa and the C++ run-time library
// they are built on.
//
// Failures (errors.h): EQuorlaError when OpenCC's configuration or dictionaries for the
// conversion are missing or damaged, or OpenCC reports a conversion error.
#pragma once

#include <string>
#include <string_view>

#include "core/heading.h"
#include "core/script_conversion.h"

namespace quorla {

// One OpenCC converter, its dictionaries loaded once. Converting is const and may run on
// several threads at once (OpenCC's converter keeps no state between calls).
class ScriptConverter {
 public:
  explicit ScriptConverter(ScriptConversion conversion);
  ~ScriptConverter();
  ScriptConverter(const ScriptConverter&) = delete;
  ScriptConverter& operator=(const ScriptConverter&) = delete;

  // `utf8` converted. Line ends and every character OpenCC has no entry for come out as they
  // went in; a NUL character too (OpenCC would stop at it).
  std::string convert(std::string_view utf8) const;

 private:
  void* handle_;
};

// The whole of `text` (after its byte-order mark) decoded to UTF-8 and converted: a novel's
// text in the other script, its line ends as they were.
std::string ConvertedText(const SourceText& text, const ScriptConverter& converter);

}  // namespace quorla
