/*
 * One constant table ties each conversion to its name and the language tag of its output, and the
 * lookups are linear searches of it, by value or by name.
 */
#include "core/script_conversion.h"

#include <string>

namespace quorla {

namespace {

struct Named {
  ScriptConversion conversion;
  std::string_view name;
  std::string_view language;
};

constexpr Named kConversions[] = {
    {ScriptConversion::S2T, "s2t", "zh-Hant"}, {ScriptConversion::T2S, "t2s", "zh-CN"},
    {ScriptConversion::S2TW, "s2tw", "zh-TW"}, {ScriptConversion::TW2S, "tw2s", "zh-CN"},
    {ScriptConversion::S2HK, "s2hk", "zh-HK"}, {ScriptConversion::HK2S, "hk2s", "zh-CN"},
};

const Named& Of(ScriptConversion conversion) {
  for (const Named& n : kConversions)
    if (n.conversion == conversion) return n;
  // Reached only by a value outside the enumeration, since each enumerator has its row; it then
  // reads as s2t.
  return kConversions[0];
}

}  // namespace

std::string_view ConversionName(ScriptConversion conversion) { return Of(conversion).name; }

std::optional<ScriptConversion> ParseConversionName(std::string_view name) {
  std::string lower(name);
  // Folds ASCII letters only, whatever the locale, so "S2TW" finds "s2tw".
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const Named& n : kConversions)
    if (n.name == lower) return n.conversion;
  return std::nullopt;
}

std::string_view ConvertedLanguage(ScriptConversion conversion) { return Of(conversion).language; }

}  // namespace quorla
