// Simplified and Traditional Chinese: the conversions between the two scripts (s2t, t2s, and
// the Taiwan and Hong Kong forms) and their names, so that a reader on one side of the strait
// reads a novel of the other side in the script they know. The converter itself, over
// OpenCC, is script_converter.h: a library of its own, so that only what converts loads
// OpenCC.
//
// Failures: none.
#pragma once

#include <optional>
#include <string_view>

namespace quorla {

enum class ScriptConversion { S2T, T2S, S2TW, TW2S, S2HK, HK2S };

// "s2t", "t2s", "s2tw", "tw2s", "s2hk", "hk2s".
std::string_view ConversionName(ScriptConversion conversion);
// The inverse, case-insensitive; nullopt for anything else.
std::optional<ScriptConversion> ParseConversionName(std::string_view name);
// The language tag of converted text: zh-Hant, zh-TW, zh-HK for Traditional; zh-CN else.
std::string_view ConvertedLanguage(ScriptConversion conversion);

}  // namespace quorla
