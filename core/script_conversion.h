// Simplified and Traditional Chinese: text converted from one script to the other with
// OpenCC's phrase dictionaries (s2t, t2s, and the Taiwan and Hong Kong forms), so that a
// reader on one side of the strait reads a novel of the other side in the script they know.
//
// Failures (errors.h): EQuorlaError when OpenCC's configuration or dictionaries for the
// conversion are missing or damaged, or OpenCC reports a conversion error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/heading_walk.h"

namespace quorla {

enum class ScriptConversion { S2T, T2S, S2TW, TW2S, S2HK, HK2S };

// "s2t", "t2s", "s2tw", "tw2s", "s2hk", "hk2s".
std::string_view ConversionName(ScriptConversion conversion);
// The inverse, case-insensitive; nullopt for anything else.
std::optional<ScriptConversion> ParseConversionName(std::string_view name);
// The language tag of converted text: zh-Hant, zh-TW, zh-HK for Traditional; zh-CN else.
std::string_view ConvertedLanguage(ScriptConversion conversion);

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
