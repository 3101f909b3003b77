// quorlatxt-cli: the chapter core from the command line, for scripts and servers.
//
//   quorlatxt-cli headings [--raw] FILE   one line per heading: number, TAB, text, LF
//   quorlatxt-cli split [-C DIR] FILE     one piece file per chapter, one line per piece
//
// Exit status 0 on success, 1 on a failure of the core (its message alone on stderr, after
// whatever was printed up to that point), 2 on wrong usage (usage on stderr).
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/chapter_scan.h"
#include "core/chapter_split.h"
#include "core/code_page.h"
#include "core/errors.h"

namespace {

constexpr const char* kUsage =
    "Usage: quorlatxt-cli headings [--raw] FILE\n"
    "       quorlatxt-cli split [-C DIR] FILE\n"
    "       quorlatxt-cli --help\n"
    "\n"
    "Finds the chapter headings of a GBK (code page 936) novel and cuts it into one file\n"
    "per chapter.\n"
    "\n"
    "  headings     print each heading as its number from 1, a TAB and its text,\n"
    "               converted from GBK to UTF-8 (invalid bytes become U+FFFD)\n"
    "    --raw      print the heading bytes unchanged\n"
    "  split        write the pieces into the current folder and print the name of\n"
    "               each piece as it is written; same-named files are overwritten\n"
    "    -C DIR     write the pieces into DIR instead (FILE is resolved first)\n"
    "  -h, --help   show this help\n"
    "\n"
    "Exit status: 0 done, 1 failed (the message is on standard error), 2 wrong usage.\n";

struct UsageError {
  std::string reason;
};

// Writes to stdout; a short write (a full disk, a closed pipe) stops the command with the
// core's write message rather than losing lines silently.
void writeOut(std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    throw quorla::EWriteError();
  }
}

void flushOut() {
  if (std::fflush(stdout) != 0) throw quorla::EWriteError();
}

int runHeadings(bool raw, const std::string& fileName) {
  std::int64_t number = 0;
  std::string line;
  quorla::ScanChapterHeadings(fileName, {}, [&](const std::string& heading) {
    line = std::to_string(++number);
    line += '\t';
    line += raw ? heading : quorla::GbkToUtf8(heading);
    line += '\n';
    writeOut(line);
  });
  flushOut();
  return 0;
}

int runSplit(const std::string* folder, const std::string& fileName) {
  // The source name is resolved against the folder the user typed it in, not DIR.
  const std::string source = folder ? quorla::ExpandFileName(fileName) : fileName;
  if (folder && ::chdir(folder->c_str()) != 0) {
    const int error = errno;
    throw quorla::EQuorlaError("Cannot change to folder \"" + quorla::ExpandFileName(*folder) +
                               "\". " + quorla::SysErrorMessage(error));
  }
  quorla::SplitChapters(source, [](const std::string& pieceName) {
    writeOut(pieceName);
    writeOut("\n");
  });
  flushOut();
  return 0;
}

int run(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--") break;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      flushOut();
      return 0;
    }
  }
  if (args.empty()) throw UsageError{"missing command"};

  const std::string& command = args[0];
  if (command != "headings" && command != "split") {
    throw UsageError{"unknown command '" + command + "'"};
  }
  bool raw = false;
  bool haveFolder = false;
  std::string folder;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      operands.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (command == "headings" && a == "--raw") {
      raw = true;
    } else if (command == "split" && a == "-C") {
      if (i + 1 == args.size()) throw UsageError{"option -C needs a folder"};
      haveFolder = true;
      folder = args[++i];
    } else {
      throw UsageError{"unknown option '" + a + "' for " + command};
    }
  }
  if (operands.empty()) throw UsageError{command + " needs a FILE"};
  if (operands.size() > 1) throw UsageError{command + " takes one FILE"};

  if (command == "headings") return runHeadings(raw, operands[0]);
  return runSplit(haveFolder ? &folder : nullptr, operands[0]);
}

}  // namespace

int main(int argc, char** argv) {
  // With a file-size limit in force, a write past it must fail with EFBIG (and so report
  // "Stream write error") instead of the signal killing the process mid-split.
  std::signal(SIGXFSZ, SIG_IGN);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return run(args);
  } catch (const UsageError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorlatxt-cli: %s\n%s", e.reason.c_str(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    // What was printed before the failure goes out first, so the lines stay in order.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", quorla::MessageOf(e).c_str());
    return 1;
  }
}
