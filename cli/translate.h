// The user's language for what quorlatxt-cli says: messages, notes, warnings, the progress
// line and --help go through gettext, with English in the code and the Chinese catalogs
// (zh_CN Simplified, zh_TW Traditional) in po/. The locale chooses, as for every program on
// the system: LANG=zh_CN.UTF-8 gives Simplified Chinese, C and other locales English.
//
// What is meant for programs stays English whatever the locale: JSON (its field names and
// reason codes), the first column of verify's lines, encoding and rule names.
//
// A message built from parts is one format string with placeholders (printf's, %1$s and
// the like for another word order), and counts choose their form with TrN, so that every
// language says the whole sentence its own way. Nothing here fails: a missing catalog
// leaves the English text.
#pragma once

#include <string>

namespace quorla::cli {

// The catalogs' name: quorlatxt-cli.mo under LOCALEDIR/LANG/LC_MESSAGES.
inline constexpr const char* kTextDomain = "quorlatxt-cli";

// The language and character set from the environment (setlocale's LC_MESSAGES and
// LC_CTYPE, each from LC_ALL, the category's own variable or LANG), with the catalogs found
// in share/locale beside the program's own folder when there is one (the build tree and a
// relocated install), else in the folder the program was built to be installed with.
//
// main() calls UseLanguageOfEnvironment first; the locale and the catalogs are then read
// at the first message (Tr, TrN, SystemReason) or by SetUpLanguage, whichever comes first,
// and not at all where they would translate nothing. A run that says nothing, such as a
// listing of one novel's headings, reads none of them: half a millisecond of files and
// mappings, a tenth of what such a run costs. A process that does not call it (a test of
// the parts) speaks English.
void UseLanguageOfEnvironment();

// True when the locale's files would change nothing the program prints: the messages'
// locale, chosen as setlocale chooses it (LC_ALL, else LC_MESSAGES, else LANG; unset or
// empty variables skipped), is C, POSIX or C.UTF-8, and no LANGUAGE list asks for another
// language (gettext reads LANGUAGE under every locale but plain C and POSIX). gettext then
// gives the English text as it stands, and strerror its English words, in ASCII whatever
// the character set. C.UTF-8 is the locale of many containers and build machines, and its
// files lie outside the system's archive.
bool TranslatesNothing(const char* lcAll, const char* lcMessages, const char* lang,
                       const char* language);

// Reads the environment's language now, if it is wanted and not read yet. A run calls it
// before it starts any thread that may print or word an error, since setlocale must not
// run beside other threads; a run on one thread leaves it to its first message.
void SetUpLanguage();

// The decimal point from the environment (LC_NUMERIC), for the one line that prints
// fractions, the progress line: read when the line is first drawn, before its drawer thread
// starts (setlocale must not run beside other threads), with the language. Nothing unless
// UseLanguageOfEnvironment ran.
void SetUpNumbers();

// `msgid` in the user's language.
const char* Tr(const char* msgid) __attribute__((format_arg(1)));
// `msgid` marked for the catalogs and left in English, for text shown only now and then (an
// option's help): where it is shown, Tr gives it in the user's language, so defining the
// options looks up no message.
constexpr const char* TrLater(const char* msgid) { return msgid; }
// The form of `one`/`many` for the count `n` in the user's language.
const char* TrN(const char* one, const char* many, unsigned long n)
    __attribute__((format_arg(1), format_arg(2)));

// printf into a string; with Tr, the compiler checks the arguments against the English text
// and msgfmt checks each translation against it.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quorla::cli
