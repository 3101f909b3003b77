/*
 * Turns the command line into an Invocation, or throws UsageError for a mistake and ShowText when
 * help or the version is asked for. ParseInvocation answers the program-wide words first, cuts off
 * what follows "--", and then takes one of two roads: a plain command with file names goes
 * straight to resolve, while other lines have CLI11 set up for the one named command. CLI11 writes
 * the option values into a Parsed, to which the options are bound by reference, so it may be moved
 * on only after parsing. parseWith rewords CLI11's exceptions. Both roads end in resolve, which
 * checks the options against each other and fills in the result.
 */
#include "cli/invocation.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "cli/translate.h"
#include "core/PerlRegEx.h"
#include "core/errors.h"

namespace quorla::cli {

namespace {

constexpr const char* kProgram = "quorlatxt-cli";
constexpr const char* kVersion = "quorlatxt-cli 1.0";

// Shared by the program's help and each command's help, so both end their options with the same
// translated sentence.
std::string exitStatus() {
  return Tr("Exit status: 0 done, 1 failed (the message is on standard error), 2 wrong usage.\n");
}

// The program's --help: the usage lines, then what it does, its commands, the options every
// command has and how files are laid out, in paragraphs each translated whole.
std::string programHelp() {
  std::string text =
      Tr("Usage: quorlatxt-cli headings [OPTIONS] FILE...\n"
         "       quorlatxt-cli plan [OPTIONS] FILE...\n"
         "       quorlatxt-cli split [OPTIONS] FILE...\n"
         "       quorlatxt-cli verify [OPTIONS] FILE...\n"
         "       quorlatxt-cli epub [OPTIONS] FILE...\n"
         "       quorlatxt-cli convert --convert NAME [OPTIONS] FILE...\n"
         "       quorlatxt-cli --help | --version\n");
  text += "\n";
  text +=
      Tr("Finds the chapter headings of Chinese novels and cuts each novel into one file per\n"
         "chapter, byte for byte: the pieces joined in number order give back the source "
         "exactly.\n");
  text += "\n";
  text +=
      Tr("Commands:\n"
         "  headings   print each heading: its number from 1, a TAB and its title (UTF-8)\n"
         "  plan       print the pieces a split would write (number, byte offset, byte length,\n"
         "             file name) after a line naming the encoding and rule; writes nothing\n"
         "  split      write one file per chapter and print each piece's path as it is written\n"
         "  verify     check that the pieces where split puts them give FILE back byte for byte\n"
         "  epub       write FILE as an EPUB book, one chapter per piece, with a table of "
         "contents\n"
         "  convert    write FILE converted between Simplified and Traditional Chinese (OpenCC),\n"
         "             as UTF-8, to <name>.NAME.txt\n");
  text += "\n";
  text +=
      Tr("Options of every command ('quorlatxt-cli COMMAND --help' lists them all):\n"
         "  --encoding NAME  auto (the default), gbk, gb18030, utf-8, utf-16le, utf-16be, big5\n"
         "  --rule NAME      auto (the default): every heading form novels write (第…章/回/卷,\n"
         "                   卷三, Chapter 12, 楔子, numbered chains), judged by the book's\n"
         "                   structure; contents lists and repeats set aside (headings --json\n"
         "                   says why); standard: the window's rule, \"第\", 1 to 50 bytes, "
         "\"章\",\n"
         "                   ASCII spaces; loose: one pattern (第一回 …, 第12章　…, 楔子)\n"
         "  --regex PATTERN  your own PCRE2 pattern (UTF-8); each match opens a piece\n"
         "  -j, --jobs N     files at a time (default: the number of CPUs; fewer when the\n"
         "                   open-file limit leaves no room for more)\n"
         "  -q, --quiet      only errors: no progress line, notes, piece names or \"ok\"\n");
  text += "\n";
  text +=
      Tr("With several FILEs, headings and plan start each file's lines with \"==> FILE <==\".\n"
         "split and verify put each novel's pieces in a folder named after it (its name "
         "without\n"
         "extension): beside FILE, or inside DIR with -C DIR; -o DIR uses DIR itself (one "
         "FILE).\n"
         "epub writes <name>.epub beside FILE, or inside DIR with -C DIR; -o FILE names the "
         "book;\n"
         "convert does the same with <name>.NAME.txt.\n"
         "--json gives one array, one element per FILE.\n");
  text += "\n";
  text += exitStatus();
  text += Tr("See the manual page quorlatxt-cli(1).\n");
  return text;
}

// Subcommand help: the usage line first, as in the overview, then what the command does and
// its options, each description wrapped beside its option.
class HelpFormatter : public CLI::Formatter {
 public:
  // The usage text and the mode CLI11 passes in are ignored; the page is built from the command's
  // name, description and options alone, and closes with exitStatus.
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string out =
        Format(Tr("Usage: quorlatxt-cli %s [OPTIONS] FILE...\n"), app->get_name().c_str()) + "\n" +
        shown(app->get_description()) + "\n" + Tr("Options:\n");
    for (const CLI::Option* option : app->get_options()) {
      // FILE already stands in the usage line, so positionals are left out of the option list.
      if (option->get_positional()) continue;
      // CLI11 joins an option's names with bare commas. A space is put after each one and the
      // search resumes behind it: in "-j,--jobs" the comma is at 2, the space goes in at 3, and
      // the next search starts at 4, giving "-j, --jobs".
      std::string names = option->get_name(false, true);
      for (std::size_t comma = names.find(','); comma != std::string::npos;
           comma = names.find(',', comma + 2))
        names.insert(comma + 1, " ");
      std::string left = "  " + names;
      // The type name without the validators' notes that CLI11 appends to it.
      const std::string type = option->get_type_name();
      // A flag expects no value and so shows no type name. For the others the text is cut at the
      // first colon, so an option with a membership check still shows plain MODE; without a colon,
      // find gives npos and substr keeps the whole name.
      if (!type.empty() && option->get_expected_max() > 0)
        left += " " + type.substr(0, type.find(':'));
      out += wrap(left, shown(option->get_description()));
    }
    return out + "\n" + exitStatus();
  }

 private:
  // A command's or option's description, given in English (TrLater), in the user's language.
  static std::string shown(const std::string& description) {
    // An empty description is returned as it is and does not go through Tr. The texts are
    // translated here, at display time, so a run that shows no help does not translate them.
    return description.empty() ? description : Tr(description.c_str());
  }

  // `text` beside `left`, wrapped at kWidth columns. A Han character or a full-width form
  // takes two columns, and a line may break between two of them as between words (never
  // before the punctuation that closes a phrase), so Chinese wraps as English does.
  static std::string wrap(std::string left, const std::string& text) {
    // Descriptions start at column 22 and lines aim to end by column 90, which leaves 68 columns
    // of text.
    constexpr std::size_t kColumn = 22, kWidth = 90;
    // At least two spaces must separate the names from the text. "  --encoding NAME" is 17 long,
    // and 17 + 2 fits in 22, so it is padded; a left part of 21 or more stands on its own line and
    // the text begins below it. Length is counted in bytes, which equals columns as long as option
    // names are ASCII.
    if (left.size() + 2 > kColumn) {
      left += "\n";
      left.append(kColumn, ' ');
    } else {
      left.resize(kColumn, ' ');
    }
    std::size_t width = kColumn;
    bool lineStart = true;
    for (const Unit& unit : units(text)) {
      // A break needs three things. The line must already hold something, or a word wider than the
      // whole column would leave an empty line before it; the unit must not be closing
      // punctuation, which may therefore run past the edge; and the unit with its space must not
      // fit. At width 88, a two-letter word after a space makes 88 + 1 + 2 = 91 and moves down.
      if (!lineStart && !unit.closing && width + unit.space + unit.width > kWidth) {
        left += "\n" + std::string(kColumn, ' ');
        width = kColumn;
        lineStart = true;
      }
      // The space before a unit is written only inside a line, so a wrapped line starts exactly at
      // the text column.
      if (!lineStart && unit.space) {
        left += ' ';
        ++width;
      }
      left += unit.text;
      width += unit.width;
      lineStart = false;
    }
    return left + "\n";
  }

  // What a line may break before: a word, or one wide character.
  struct Unit {
    std::string text;
    // Counted in screen columns, not in the bytes of text: a Han character is three bytes of UTF-8
    // but two columns.
    std::size_t width = 0;
    bool space = false;    // white space stood before it
    bool closing = false;  // punctuation that stays on the line of what it follows
  };

  // Splits UTF-8 text into the units wrap places. Line feeds and tabs count as spaces and a run of
  // them as one, so the line breaks written in a description disappear and it is reflowed. "第12章"
  // becomes three units of two columns each, "第", "12" and "章", and a line may break between them
  // although no space stands there.
  static std::vector<Unit> units(const std::string& text) {
    std::vector<Unit> out;
    bool space = false;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      if (lead == ' ' || lead == '\n' || lead == '\t') {
        // White space before the first unit is dropped, since nothing precedes it; trailing white
        // space is dropped too, because no unit follows to carry the mark.
        space = !out.empty();
        inWord = false;
        ++i;
        continue;
      }
      // The lead byte gives the length of the sequence: one below 0x80, four from 0xF0, three from
      // 0xE0, else two. The minimum with the remaining bytes keeps a sequence cut short at the end
      // of the text from moving i past the end.
      const std::size_t length = std::min<std::size_t>(lead < 0x80    ? 1
                                                       : lead >= 0xF0 ? 4
                                                       : lead >= 0xE0 ? 3
                                                                      : 2,
                                                       text.size() - i);
      const std::string character = text.substr(i, length);
      const char32_t code = decode(character);
      i += length;
      // Decides by code point whether a character takes two columns. "章" is U+7AE0, inside the
      // first range, so it is wide; "é" is U+00E9, in none of them, so it joins a word as one
      // column.
      const bool wide = (code >= 0x2E80 && code <= 0xA4CF) || (code >= 0xAC00 && code <= 0xD7A3) ||
                        (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFE30 && code <= 0xFE4F) ||
                        (code >= 0xFF00 && code <= 0xFF60) || (code >= 0xFFE0 && code <= 0xFFE6) ||
                        code >= 0x20000;
      if (wide) {
        static const std::u32string kClosing = U"，。、；：？！）」』》】";
        out.push_back({character, 2, space, kClosing.find(code) != std::u32string::npos});
        // A wide character is a whole unit, so the next narrow character has to open a new word
        // and not be added to this one.
        inWord = false;
      } else if (inWord) {
        // inWord is true only after a narrow unit was pushed and neither white space nor a wide
        // character has come since, so out is not empty and its last unit is the word being built.
        out.back().text += character;
        out.back().width += 1;
      } else {
        out.push_back({character, 1, space, false});
        inWord = true;
      }
      // The mark belongs to the unit just made; left set, it would put a space before the
      // following character as well.
      space = false;
    }
    return out;
  }

  // Gives the code point of one character as units cut it, one to four bytes long; it does not
  // check that the bytes are well formed. "章" is E7 AB A0: 7 << 12, 0x2B << 6 and 0x20 combine to
  // 0x7AE0.
  static char32_t decode(const std::string& c) {
    // The step through unsigned char matters: where plain char is signed, a byte from 0x80 up
    // would otherwise widen to a huge char32_t and spoil the shifts.
    const auto byte = [&](std::size_t n) {
      return static_cast<char32_t>(static_cast<unsigned char>(c[n]));
    };
    switch (c.size()) {
      case 1:
        return byte(0);
      case 2:
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
      case 3:
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
               (c.size() > 3 ? byte(3) & 0x3F : 0);
    }
  }
};

// The raw option values. One struct serves all commands, each binding only the members it has
// options for, and the rest keep these defaults. A line that skips CLI11 is resolved from the same
// defaults, so a changed default changes both roads.
struct Parsed {
  std::string encoding = "auto";
  // Stays empty unless --rule is given; resolve treats empty and "auto" alike.
  std::string rule;
  std::string regex;
  bool raw = false, json = false, quiet = false, pad = false, verify = false, vertical = false;
  bool force = false;
  std::string folder, into, title, author, cover, css, font;
  std::string paragraphs = "auto", conversion;
  // Zero means --jobs was not given. checkJobs refuses a typed 0, so the two cannot be confused.
  unsigned jobs = 0;
  std::vector<std::string> files;
};

// A CLI11 check: an empty result accepts the value, any other text is the error to show. "auto" is
// let through by name, as resolve does not hand it to ParseEncodingName but leaves the encoding
// unset.
std::string checkEncoding(const std::string& value) {
  if (value == "auto" || ParseEncodingName(value)) return {};
  return Format(Tr("unknown encoding '%s' (auto, gbk, gb18030, utf-8, utf-16le, utf-16be, big5)"),
                value.c_str());
}

std::string checkJobs(const std::string& value) {
  // The limit of six digits comes first, so stoul cannot overflow or meet a sign, space or letter,
  // any of which the digit test has ruled out. "12" passes; "0", "-1", "4x" and "1234567" get the
  // message.
  const bool digits = !value.empty() && value.size() <= 6 &&
                      value.find_first_not_of("0123456789") == std::string::npos;
  if (digits && std::stoul(value) >= 1) return {};
  return Format(Tr("'%s' is not a number of files at a time (1 or more)"), value.c_str());
}

std::string checkRule(const std::string& value) {
  // These words must match the ones resolve compares with: a name accepted here but not known
  // there would silently run as auto.
  if (value == "auto" || value == "standard" || value == "loose") return {};
  return Format(Tr("unknown rule '%s' (auto, standard, loose)"), value.c_str());
}

// The options of every command but convert, which has no rule or pattern and so defines its own
// smaller set. The Parsed given here must outlive the parse, because CLI11 keeps references to its
// members.
void addCommonOptions(CLI::App& command, Parsed& p) {
  command
      .add_option("--encoding", p.encoding,
                  TrLater("the source's encoding: auto (detect; the default), gbk, gb18030, utf-8, "
                          "utf-16le, utf-16be, big5"))
      ->type_name("NAME")
      ->check(checkEncoding);
  // Kept so that --regex can exclude it: a pattern takes the place of a named rule, and giving
  // both is reported by parseWith as a usage error.
  CLI::Option* rule =
      command
          .add_option(
              "--rule", p.rule,
              TrLater("which lines are headings: auto (the default; every form novels write, "
                      "judged by the book's structure), standard (the window's rule), loose "
                      "(one pattern for heading lines)"))
          ->type_name("NAME")
          ->check(checkRule);
  command
      .add_option(
          "--regex", p.regex,
          TrLater("your own PCRE2 pattern, UTF-8, matched on the decoded text; each match opens "
                  "a piece and is its title"))
      ->type_name("PATTERN")
      ->excludes(rule);
  command
      .add_option(
          "-j,--jobs", p.jobs,
          TrLater("files at a time (default: the number of CPUs; fewer when the open-file limit "
                  "leaves no room for more)"))
      ->type_name("N")
      ->check(checkJobs);
  command.add_flag(
      "-q,--quiet", p.quiet,
      TrLater("only errors: no progress line, no notes or hints, and for split and verify "
              "no piece names and no \"ok\""));
  // A vector takes any number of files. FILE is not marked required here, so a line without one
  // parses and resolve reports it in this program's words, after the names behind "--" have been
  // added.
  command.add_option("FILE", p.files, TrLater("the novels"))->type_name("FILE");
}

void addPad(CLI::App& command, Parsed& p) {
  // plan, split and verify share this because the padding changes the file names: pieces written
  // with --pad are looked for under the padded names only when verify gets --pad too.
  command.add_flag(
      "--pad", p.pad,
      TrLater("zero-pad piece numbers to the width of the largest, so that a plain name "
              "sort keeps the chapter order"));
}

// The folder options of split and verify, which differ in their help texts alone. epub and convert
// define their own pair, since their -o names a file.
void addFolders(CLI::App& command, Parsed& p, const char* under, const char* into) {
  CLI::Option* c = command.add_option("-C", p.folder, under)->type_name("DIR");
  command.add_option("-o", p.into, into)->type_name("DIR")->excludes(c);
}

// Tells an option typed by the user from one left at its default, even when the typed value is
// empty or equals the default. An option the command does not define counts as not given, so
// resolve can ask about --cover while handling split.
bool wasGiven(const CLI::App& command, const std::string& option) {
  for (const CLI::Option* o : command.get_options()) {
    if (o->check_name(option)) return o->count() > 0;
  }
  return false;
}

// An option of `command` whose value is missing, said with what the user knows it takes.
std::string missingValue(const std::string& option, const std::string& command) {
  const char* name = option.c_str();
  // This has to come before the general -o line below: for epub and convert -o takes a file, for
  // split and verify a folder.
  if (option == "-o" && (command == "epub" || command == "convert"))
    return Format(Tr("option %s needs a file"), name);
  if (option == "-C" || option == "-o") return Format(Tr("option %s needs a folder"), name);
  if (option == "--cover") return Format(Tr("option %s needs a picture"), name);
  if (option == "--css") return Format(Tr("option %s needs a stylesheet"), name);
  if (option == "--font") return Format(Tr("option %s needs a font file"), name);
  if (option == "--paragraphs") return Format(Tr("option %s needs auto, line or join"), name);
  if (option == "--convert")
    return Format(Tr("option %s needs a conversion (s2t, t2s, s2tw, tw2s, s2hk, hk2s)"), name);
  if (option == "--title" || option == "--author")
    return Format(Tr("option %s needs a text"), name);
  if (option == "--encoding") return Format(Tr("option %s needs an encoding"), name);
  if (option == "--rule") return Format(Tr("option %s needs a rule"), name);
  if (option == "--regex") return Format(Tr("option %s needs a pattern"), name);
  if (option == "-j" || option == "--jobs") return Format(Tr("option %s needs a number"), name);
  return Format(Tr("option %s needs a value"), name);
}

std::string cannotBeTogether(const std::string& one, const std::string& other) {
  return Format(Tr("%s and %s cannot be used together"), one.c_str(), other.c_str());
}

// A user pattern is compiled with exactly the options of the walk's UTF-8 rules, so the
// walk cannot fail on a pattern that passed here.
void checkPattern(const std::string& pattern) {
  // PCRE2 compiles an empty pattern, and the matcher would ask for one; an empty pattern is
  // most likely a shell variable that was not set.
  if (pattern.empty()) throw UsageError{Tr("--regex: the pattern is empty")};
  // This matcher serves the test alone; resolve keeps the pattern as text. Options and pattern are
  // both set before Compile, as both decide whether compiling succeeds.
  TPerlRegEx matcher;
  matcher.setOptions({TPerlRegExOption::preUtf8, TPerlRegExOption::preMultiLine});
  matcher.setRegEx(pattern);
  try {
    matcher.Compile();
  } catch (const EPerlRegExError& e) {
    // PCRE2's reason has no translation; the sentence around it has.
    throw UsageError{Format(Tr("--regex: %s"), e.reason().c_str())};
  }
}

// The list of commands that the rest relies on. defineCommand and resolve both end their chains in
// a plain else that means convert, so a new word added here needs its own branch in both, or it
// would run as convert.
bool isCommand(const std::string& word) {
  return word == "headings" || word == "plan" || word == "split" || word == "verify" ||
         word == "epub" || word == "convert";
}

// Accepts exactly the names ParseConversionName knows, so when resolve parses the same text again
// it gets a conversion.
std::string checkConversion(const std::string& value) {
  if (ParseConversionName(value)) return {};
  return "unknown conversion '" + value + "' (s2t, t2s, s2tw, tw2s, s2hk, hk2s)";
}

// Each command and its options, bound to `p`.
void defineHeadings(CLI::App& app, Parsed& p) {
  CLI::App* headings = app.add_subcommand(
      "headings",
      TrLater("Prints each heading of FILE as its number from 1, a TAB and its title in UTF-8.\n"));
  addCommonOptions(*headings, p);
  // --raw and --json are not declared exclusive to CLI11; resolve refuses the pair.
  headings->add_flag("--raw", p.raw,
                     TrLater("print the heading's bytes as they are in the source"));
  headings->add_flag(
      "--json", p.json,
      TrLater("a JSON array with one element per FILE: file, encoding, rule, entries "
              "(the headings: number, title, offset; with --rule auto also level, "
              "heading_number, form, run) and set_aside (with --rule auto: lines that are "
              "no heading, each with its reason), or file and error"));
}

void definePlan(CLI::App& app, Parsed& p) {
  CLI::App* plan = app.add_subcommand(
      "plan",
      TrLater(
          "Prints the pieces a split of FILE would write, one line each: number, byte offset,\n"
          "byte length and file name, separated by TABs, after a first line naming the encoding\n"
          "and rule used. Writes nothing.\n"));
  addCommonOptions(*plan, p);
  addPad(*plan, p);
  plan->add_flag(
      "--json", p.json,
      TrLater("a JSON array with one element per FILE: file, encoding, rule, entries (the "
              "pieces: number, title, file_name, offset, length, volume; with --rule auto "
              "also level, heading_number, form) and set_aside (with --rule auto: lines "
              "that are no heading, each with its reason), or file and error"));
}

void defineSplit(CLI::App& app, Parsed& p) {
  CLI::App* split = app.add_subcommand(
      "split",
      TrLater("Writes one file per chapter of FILE and prints each piece's path as it is written.\n"
              "The pieces go into a folder named after FILE (its name without extension), beside\n"
              "FILE, or inside DIR with -C DIR; -o DIR writes them straight into DIR. Same-named\n"
              "files are overwritten.\n"));
  addCommonOptions(*split, p);
  addPad(*split, p);
  addFolders(*split, p, TrLater("put each novel's folder inside DIR (made when missing)"),
             TrLater("write the pieces straight into DIR (made when missing); one FILE only"));
  // Stored in p.verify and handed on as verifyAfterSplit; it is separate from the verify command,
  // which resolve recognises by its name.
  split->add_flag("--verify", p.verify, TrLater("verify the pieces right after writing them"));
}

void defineVerify(CLI::App& app, Parsed& p) {
  CLI::App* verify = app.add_subcommand(
      "verify",
      TrLater(
          "Plans FILE as split would (same options) and checks the pieces where split puts them:\n"
          "every piece is there and holds exactly its bytes of FILE, and no other file looks like\n"
          "a piece. Prints one line per problem (missing, different at byte N, truncated,\n"
          "unexpected, unreadable), or \"ok\"; exits 0 only when the pieces give FILE back byte "
          "for\n"
          "byte.\n"));
  addCommonOptions(*verify, p);
  addPad(*verify, p);
  addFolders(*verify, p, TrLater("check the novel's folder inside DIR"),
             TrLater("check the pieces in DIR itself"));
}

void defineEpub(CLI::App& app, Parsed& p) {
  CLI::App* epub = app.add_subcommand(
      "epub",
      TrLater(
          "Writes FILE as an EPUB 3 book (read by EPUB 2 readers too): one document per piece of\n"
          "the plan, a table of contents nested by level, a cover, the title and author from the\n"
          "options or guessed from the file name and first lines. The book is <name>.epub beside\n"
          "FILE, or inside DIR with -C DIR; -o FILE names it (one FILE). Prints the book's path.\n"
          "Two runs give the same bytes: the time inside is SOURCE_DATE_EPOCH, else FILE's\n"
          "modification time.\n"));
  addCommonOptions(*epub, p);
  // Kept so that -o can exclude it, as addFolders does for split and verify; the two are written
  // out here because -o takes a FILE.
  CLI::Option* under =
      epub->add_option("-C", p.folder, TrLater("write the books inside DIR (made when missing)"))
          ->type_name("DIR");
  epub->add_option("-o", p.into,
                   TrLater("write the book as FILE; one novel only. -o - writes it to standard "
                           "output (not a terminal)"))
      ->type_name("FILE")
      ->excludes(under);
  epub->add_option("--title", p.title, TrLater("the book's title (default: from the file name)"))
      ->type_name("TEXT");
  epub->add_option("--author", p.author,
                   TrLater("the book's author (default: from the file name or an 作者： line)"))
      ->type_name("TEXT");
  epub->add_option("--cover", p.cover,
                   TrLater("a JPEG or PNG picture for the cover, a regular file of at most 32 MiB "
                           "(default: one drawn with the title and author)"))
      ->type_name("IMAGE");
  epub->add_flag(
      "--vertical", p.vertical,
      TrLater("vertical text, right to left, as Traditional Chinese books are often set"));
  // The membership check lets only these three words through, so the last branch in resolve, which
  // means auto, is not reached by a misspelt mode.
  epub->add_option(
          "--paragraphs", p.paragraphs,
          TrLater("how lines become paragraphs: auto (the default: the lines of a hard-wrapped "
                  "text joined, else one paragraph per line), line (one per line), join (join "
                  "as a wrapped text's)"))
      ->type_name("MODE")
      ->check(CLI::IsMember({"auto", "line", "join"}));
  // Optional here and required for convert, though both write to p.conversion. Left out, the
  // string stays empty and resolve sets no conversion.
  epub->add_option(
          "--convert", p.conversion,
          TrLater("convert the text, titles and guessed title and author with OpenCC: s2t, "
                  "t2s, s2tw, tw2s, s2hk, hk2s (Simplified to Traditional, Taiwan, Hong Kong "
                  "and back); the book's language follows"))
      ->type_name("NAME")
      ->check(checkConversion);
  epub->add_option("--css", p.css,
                   TrLater("a stylesheet (UTF-8, at most 1 MiB) added after the book's own"))
      ->type_name("FILE");
  epub->add_option(
          "--font", p.font,
          TrLater("an OpenType or TrueType font (at most 64 MiB) embedded as the text's face; "
                  "its license is yours to respect"))
      ->type_name("FILE");
  epub->add_flag("--force", p.force,
                 TrLater("make a book even of a file that does not look like text"));
  epub->add_flag(
      "--json", p.json,
      TrLater("a JSON array with one element per FILE: file, encoding, rule, book, title, "
              "author, language, identifier, documents, replaced characters; or file and "
              "error"));
}

// addCommonOptions is not used because it would also offer --rule and --regex; encoding, jobs,
// quiet and FILE are therefore repeated and should stay in step with it.
void defineConvert(CLI::App& app, Parsed& p) {
  CLI::App* convert = app.add_subcommand(
      "convert",
      TrLater(
          "Writes FILE converted between Simplified and Traditional Chinese with OpenCC's phrase\n"
          "dictionaries, in UTF-8 with the source's line ends, as <name>.NAME.txt beside FILE, or\n"
          "inside DIR with -C DIR; -o FILE names it (one FILE). Prints the new file's path.\n"));
  // Being required, its absence raises RequiredError, which parseWith explains. It is also why
  // ParseInvocation does not take the short road for convert.
  convert
      ->add_option("--convert", p.conversion,
                   TrLater("the conversion: s2t, t2s, s2tw, tw2s, s2hk, hk2s (Simplified to "
                           "Traditional, Taiwan, Hong Kong and back)"))
      ->type_name("NAME")
      ->required()
      ->check(checkConversion);
  convert
      ->add_option(
          "--encoding", p.encoding,
          TrLater("the source's encoding: auto (detect; the default), gbk, gb18030, utf-8, "
                  "utf-16le, utf-16be, big5"))
      ->type_name("NAME")
      ->check(checkEncoding);
  CLI::Option* convertUnder =
      convert->add_option("-C", p.folder, TrLater("write the files inside DIR (made when missing)"))
          ->type_name("DIR");
  convert->add_option("-o", p.into, TrLater("write the converted text as FILE; one novel only"))
      ->type_name("FILE")
      ->excludes(convertUnder);
  convert
      ->add_option("-j,--jobs", p.jobs,
                   TrLater("files at a time (default: the number of CPUs; fewer when the open-file "
                           "limit leaves no room for more)"))
      ->type_name("N")
      ->check(checkJobs);
  convert->add_flag("-q,--quiet", p.quiet, TrLater("only errors: no file names"));
  convert->add_option("FILE", p.files, TrLater("the novels"))->type_name("FILE");
}

// The program and the command `name` (one of isCommand's): only that command is defined,
// with its options and their help, since a run carries out one command and the others'
// definitions would be built for nothing at every start.
CLI::App* defineCommand(CLI::App& app, const std::string& name, Parsed& p) {
  app.name(kProgram);
  // The formatter and the help flag are set before the command is added, because CLI11 copies both
  // from the parent when it creates a subcommand. Set afterwards, the command's help would come
  // out in CLI11's own layout.
  app.formatter(std::make_shared<HelpFormatter>());
  // Exactly one command must be parsed, which is what lets ParseInvocation take the first parsed
  // subcommand without testing for one.
  app.require_subcommand(1);
  app.set_help_flag("-h,--help", TrLater("show this help"));
  if (name == "headings") {
    defineHeadings(app, p);
  } else if (name == "plan") {
    definePlan(app, p);
  } else if (name == "split") {
    defineSplit(app, p);
  } else if (name == "verify") {
    defineVerify(app, p);
  } else if (name == "epub") {
    defineEpub(app, p);
  } else {
    defineConvert(app, p);
  }
  // The pointer belongs to app and is valid only as long as app lives.
  return app.get_subcommand(name);
}

// Runs CLI11 over `args`, turning its errors into one-line usage errors in the user's terms.
void parseWith(CLI::App& app, const std::vector<std::string>& args, const std::string& first) {
  // CLI11 expects an argv, so the program name goes first. The entries point into the strings of
  // args, which must stay unchanged until parse returns.
  std::vector<const char*> cliArgs{kProgram};
  for (const std::string& a : args) cliArgs.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(cliArgs.size()), cliArgs.data());
  } catch (const CLI::ExtrasError&) {
    // Words nobody took may be held by the command or by the app, so the command's are looked at
    // first and the app's second. Only the first such word is named, and its leading dash decides
    // between an unknown option and an unexpected argument.
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    std::vector<std::string> extras = chosen.empty() ? app.remaining() : chosen[0]->remaining();
    if (extras.empty()) extras = app.remaining();
    const std::string extra = extras.empty() ? "?" : extras[0];
    if (!extra.empty() && extra[0] == '-') {
      throw UsageError{Format(Tr("unknown option '%s' for %s"), extra.c_str(), first.c_str())};
    }
    throw UsageError{Format(Tr("unexpected argument '%s'"), extra.c_str())};
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11's message starts with the option's name and a colon; the part before the colon picks
    // the sentence in missingValue.
    const std::string what = e.what();
    const std::string option = what.substr(0, what.find(':'));
    throw UsageError{missingValue(option, first)};
  } catch (const CLI::RequiredError&) {
    // The one required option: convert's conversion.
    throw UsageError{
        Format(Tr("%s needs --convert NAME (s2t, t2s, s2tw, tw2s, s2hk, hk2s)"), first.c_str())};
  } catch (const CLI::ExcludesError& e) {
    // CLI11 says "-C excludes -o"; said as --raw with --json is.
    const std::string what = e.what();
    // The separator is ten characters long. In "-C excludes -o" it is found at 2, so the names are
    // the first two characters and what starts at 12.
    const std::size_t at = what.find(" excludes ");
    // Without this test a message in another wording would be cut at npos + 10, which wraps round
    // to 9, and two meaningless halves would be shown.
    if (at == std::string::npos) throw UsageError{what};
    throw UsageError{cannotBeTogether(what.substr(0, at), what.substr(at + 10))};
  } catch (const CLI::ConversionError& e) {
    // A flag given a value ("--raw=yes"): CLI11 names the option before a colon.
    const std::string what = e.what();
    // Only a message that begins with an option name is reworded; other conversion errors are
    // passed on as CLI11 wrote them. A colon was found, so what is not empty and what[0] can be
    // read.
    if (const std::size_t colon = what.find(':'); colon != std::string::npos && what[0] == '-')
      throw UsageError{Format(Tr("option %s takes no value"), what.substr(0, colon).c_str())};
    throw UsageError{what};
  } catch (const CLI::ParseError& e) {
    // ParseError is the base class of the exceptions above, so its handler stands last; earlier it
    // would take them all. A value refused by one of the check functions also ends here, with the
    // text that function returned.
    throw UsageError{e.what()};
  }
}

// The invocation the parsed options ask for, once they are checked against each other.
// `chosen` is the command as CLI11 parsed it, or null when the line held no option at all.
Invocation resolve(const std::string& command, const CLI::App* chosen, Parsed p,
                   const std::vector<std::string>& afterDashes) {
  // On the short road chosen is null and every question is answered no, which is right because
  // that line held no option.
  const auto given = [chosen](const std::string& option) {
    return chosen != nullptr && wasGiven(*chosen, option);
  };
  Invocation inv;
  // The order of the tests does not matter, but the last branch takes any other name as convert,
  // relying on isCommand having been asked before.
  inv.command = command == "headings" ? Command::Headings
                : command == "plan"   ? Command::Plan
                : command == "split"  ? Command::Split
                : command == "verify" ? Command::Verify
                : command == "epub"   ? Command::Epub
                                      : Command::Convert;
  inv.files = std::move(p.files);
  // Names behind "--" come after the others, which keeps the order of the command line. This
  // precedes the checks below, so they count and search all files: "split -o out a.txt -- b.txt"
  // is seen as two files and refused.
  inv.files.insert(inv.files.end(), afterDashes.begin(), afterDashes.end());
  if (inv.files.empty()) throw UsageError{Format(Tr("%s needs a FILE"), command.c_str())};
  if (p.raw && p.json) throw UsageError{cannotBeTogether("--raw", "--json")};
  if (given("-o") && inv.files.size() > 1) {
    throw UsageError{inv.command == Command::Epub
                         ? Tr("-o takes one FILE; -C DIR puts several books into one folder")
                     : inv.command == Command::Convert
                         ? Tr("-o takes one FILE; -C DIR puts several texts into one folder")
                         : Tr("-o takes one FILE; -C DIR puts several novels into folders of "
                              "their own")};
  }
  // Standard input has no name to make a folder or a book's name from (-C would make one
  // named "-"): its pieces, its book and its converted text are named with -o.
  const bool readsInput =
      std::find(inv.files.begin(), inv.files.end(), kStandardInput) != inv.files.end();
  // headings and plan pass without -o, since they print their result and have no folder or file to
  // name.
  if (readsInput && !given("-o")) {
    if (inv.command == Command::Epub)
      throw UsageError{Tr("the book of standard input needs -o FILE")};
    if (inv.command == Command::Convert)
      throw UsageError{Tr("the text of standard input needs -o FILE")};
    if (inv.command == Command::Split || inv.command == Command::Verify)
      throw UsageError{Tr("the pieces of standard input need -o DIR")};
  }

  // "auto" leaves the encoding unset, which stands for detection. Any other name was accepted by
  // checkEncoding.
  if (p.encoding != "auto") inv.novel.encoding = ParseEncodingName(p.encoding);
  // Asks whether the option was given, not whether the text is empty, so an empty pattern reaches
  // checkPattern and is refused rather than quietly running with the auto rule.
  if (given("--regex")) {
    checkPattern(p.regex);
    inv.novel.rule = RuleChoice::Regex;
    inv.novel.regex = p.regex;
  } else if (p.rule == "loose") {
    inv.novel.rule = RuleChoice::Loose;
  } else if (p.rule == "standard") {
    inv.novel.rule = RuleChoice::Standard;
  } else {
    inv.novel.rule = RuleChoice::Auto;
  }
  inv.novel.pad = p.pad;
  inv.raw = p.raw;
  inv.json = p.json;
  inv.quiet = p.quiet;
  inv.verifyAfterSplit = p.verify;
  // These are filled in only when typed, so a later reader can tell no -C or -o at all from one
  // with an empty value. Title and author below are copied in any case and are empty when not
  // given.
  if (given("-C")) inv.folder = p.folder;
  if (given("-o")) inv.into = p.into;
  if (given("--cover")) inv.cover = p.cover;
  inv.title = p.title;
  inv.author = p.author;
  inv.vertical = p.vertical;
  inv.paragraphs = p.paragraphs == "line"   ? ParagraphMode::Line
                   : p.paragraphs == "join" ? ParagraphMode::Join
                                            : ParagraphMode::Auto;
  // Emptiness is enough of a test here, because a typed name has passed checkConversion.
  if (!p.conversion.empty()) inv.conversion = ParseConversionName(p.conversion);
  if (given("--css")) inv.stylesheet = p.css;
  if (given("--font")) inv.font = p.font;
  inv.force = p.force;
  inv.jobs = p.jobs;
  return inv;
}

}  // namespace

Invocation ParseInvocation(int argc, const char* const* argv) {
  // Skips the program name. The test covers an argc of 0, where argv + 1 would lie beyond the end
  // of the range.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) throw UsageError{Tr("missing command")};
  // A reference into args. It stays valid through the erase below, which removes elements from
  // index 1 on at the earliest and so leaves the first one where it is.
  const std::string& first = args[0];
  // Asked for in first place, these words show the program's own help; after a command, -h shows
  // that command's help further down.
  if (first == "-h" || first == "--help") throw ShowText{programHelp()};
  if (first == "--version") throw ShowText{std::string(kVersion) + "\n"};
  // Tested before isCommand so that a mistyped option is called an option. An empty first word
  // falls through and is reported as an unknown command.
  if (!first.empty() && first[0] == '-')
    throw UsageError{Format(Tr("unknown option '%s'"), first.c_str())};
  if (!isCommand(first)) throw UsageError{Format(Tr("unknown command '%s'"), first.c_str())};

  // Everything after "--" is a file, whatever it looks like. CLI11 hands what follows "--"
  // back to the parent once the file list has begun, so the split is made here.
  std::vector<std::string> afterDashes;
  // The tail is copied before it is erased. "split a.txt -- -b.txt" leaves "split a.txt" in args
  // and "-b.txt" in afterDashes; a second "--" is then a file name like any other. Starting at
  // begin() + 1 is allowed because args holds at least the command.
  if (auto dashes = std::find(args.begin() + 1, args.end(), "--"); dashes != args.end()) {
    afterDashes.assign(dashes + 1, args.end());
    args.erase(dashes, args.end());
  }

  Parsed p;
  // The common line, a command and its files and nothing else, means those files with every
  // option at its default, whatever CLI11 would be told: so no command is defined for it,
  // which is most of the parsing's time. A word that could be anything but a file (an
  // option, standard input, a command's name, CLI11's "++", an empty word) and convert,
  // which needs an option, go through CLI11.
  const auto plainFile = [](const std::string& word) {
    // Any word this turns down sends the whole line through CLI11, so a doubtful word costs time
    // but does not change the meaning.
    return !word.empty() && word[0] != '-' && word != "++" && !isCommand(word);
  };
  // For a command with nothing after it the range is empty and all_of is true, so "split" alone
  // comes this way and resolve reports the missing FILE. "split a.txt -q" fails on "-q" and goes
  // to CLI11.
  if (first != "convert" && std::all_of(args.begin() + 1, args.end(), plainFile)) {
    p.files.assign(args.begin() + 1, args.end());
    return resolve(first, nullptr, std::move(p), afterDashes);
  }
  CLI::App app;
  const CLI::App* command = defineCommand(app, first, p);
  // Help wins over everything else on the line: a user who asks for it gets it even with a
  // mistake elsewhere among the options.
  for (const std::string& a : args) {
    // The words behind "--" are already gone from args, so a file named "-h" there is not taken
    // for a request. The text comes from the command, which has the HelpFormatter and its own
    // options.
    if (a == "-h" || a == "--help") throw ShowText{command->help()};
  }
  parseWith(app, args, first);
  // A parse that returned has found its one required command, so at(0) does not throw.
  const CLI::App* chosen = app.get_subcommands().at(0);
  // p can be given away now, as CLI11 has finished writing to it. chosen still points into app,
  // which lives until this call returns, so resolve can ask it which options were typed.
  return resolve(chosen->get_name(), chosen, std::move(p), afterDashes);
}

}  // namespace quorla::cli
