#include "cli/translate.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quorla::cli {

namespace {

std::string& chosenFolder() {
  static std::string folder = QUORLA_LOCALEDIR;
  return folder;
}

// share/locale next to the folder holding the program: <prefix>/bin/quorlatxt-cli finds
// <prefix>/share/locale, and the build tree's <build>/cli/quorlatxt-cli finds the catalogs
// the build made in <build>/share/locale.
std::string besideProgram() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path folder = program.parent_path().parent_path() / "share" / "locale";
  return std::filesystem::is_directory(folder, error) ? folder.string() : std::string();
}

}  // namespace

void SetUpLanguage() {
  std::setlocale(LC_ALL, "");
  if (std::string beside = besideProgram(); !beside.empty()) chosenFolder() = std::move(beside);
  ::bindtextdomain(kTextDomain, chosenFolder().c_str());
  ::textdomain(kTextDomain);
}

std::string CatalogFolder() { return chosenFolder(); }

const char* Tr(const char* msgid) { return ::dgettext(kTextDomain, msgid); }

const char* TrN(const char* one, const char* many, unsigned long n) {
  return ::dngettext(kTextDomain, one, many, n);
}

std::string Format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(size));
  }
  va_end(again);
  return text;
}

}  // namespace quorla::cli
