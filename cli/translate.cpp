#include "cli/translate.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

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
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof path) return {};
  std::string folder(path, static_cast<std::size_t>(n));
  for (int up = 0; up < 2; ++up) {  // <prefix>/bin/quorlatxt-cli -> <prefix>
    const std::size_t slash = folder.rfind('/');
    folder.resize(slash == std::string::npos ? 0 : slash);
  }
  folder += "/share/locale";
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? folder : std::string();
}

bool languageWanted = false;
std::once_flag languageRead;

}  // namespace

bool TranslatesNothing(const char* lcAll, const char* lcMessages, const char* lang,
                       const char* language) {
  std::string_view locale;
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  if (locale.empty() || locale == "C" || locale == "POSIX") return true;
  if (locale != "C.UTF-8" && locale != "C.utf8") return false;
  return language == nullptr || *language == '\0';
}

void UseLanguageOfEnvironment() {
  languageWanted = !TranslatesNothing(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                      std::getenv("LANG"), std::getenv("LANGUAGE"));
}

void SetUpLanguage() {
  if (!languageWanted) return;
  std::call_once(languageRead, [] {
    // Only the categories the program reads: the language of its messages (gettext's and
    // strerror's) and their character set; the decimal point of the progress line comes
    // with the line (SetUpNumbers). It prints no date, amount or sorted list through the
    // locale, so the others stay "C", and a run does not load their data (a file each for a
    // locale outside the system's archive, such as C.UTF-8).
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    if (std::string beside = besideProgram(); !beside.empty()) chosenFolder() = std::move(beside);
    ::bindtextdomain(kTextDomain, chosenFolder().c_str());
    ::textdomain(kTextDomain);
  });
}

void SetUpNumbers() {
  if (!languageWanted) return;
  SetUpLanguage();
  std::setlocale(LC_NUMERIC, "");
}

const char* Tr(const char* msgid) {
  SetUpLanguage();
  return ::dgettext(kTextDomain, msgid);
}

const char* TrN(const char* one, const char* many, unsigned long n) {
  SetUpLanguage();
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
