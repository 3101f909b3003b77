// Helpers of the command-line tests: run the built quorlatxt-cli as a process in a chosen
// setting (folder, limits, where its output goes) and look at what it printed and wrote.
// Scratch folders and whole-file I/O come from the shared test-support library.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorla::clitest {

namespace fs = std::filesystem;

using test::Convert;
using test::ReadFile;
using test::WriteFile;

// The shared scratch folder, with "/" for the path of a name in it.
class TempDir : public test::ScratchDir {
 public:
  std::string operator/(const std::string& name) const { return file(name); }
};

// Names of everything directly in `folder`, sorted.
std::vector<std::string> filesIn(const fs::path& folder);
std::vector<std::string> lines(const std::string& text);
// Joins the pieces of a split in number order (the number is the name's leading digits).
std::string joinPieces(const fs::path& folder, std::vector<std::string> names);

// `utf8` converted with iconv to `encoding` (an iconv name: "CP936", "UTF-16LE", ...).
inline std::string convert(const std::string& utf8, const char* encoding) {
  return Convert(utf8, encoding, "UTF-8");
}
// The fixtures are written as UTF-8 here and stored as GBK, the way novels come.
inline std::string toGbk(const std::string& utf8) { return convert(utf8, "CP936"); }

struct RunResult {
  int exitCode = -1;  // -1 when the process did not exit normally
  int signal = 0;     // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                           // empty: the test's own folder
  bool removeCwd = false;                    // remove `cwd` after entering it, before the run
  rlim_t fileSizeLimit = RLIM_INFINITY;      // RLIMIT_FSIZE of the child
  rlim_t descriptorLimit = RLIM_INFINITY;    // RLIMIT_NOFILE of the child
  rlim_t addressSpaceLimit = RLIM_INFINITY;  // RLIMIT_AS of the child
  // Asked every few milliseconds while the child runs; once true, the child gets
  // `interruptSignal`.
  std::function<bool()> interruptWhen;
  int interruptSignal = SIGINT;
  std::string stdoutPath;                // empty: captured
  bool stdoutClosedPipe = false;         // a pipe nobody reads: writes fail with EPIPE
  bool stderrTerminal = false;           // a pseudo-terminal, read back into `err`
  bool stdoutTerminal = false;           // stdout to that terminal too (with stderrTerminal)
  std::optional<std::string> stdinPipe;  // stdin a pipe that these bytes are written into
  // The locale the program runs in: LANG is set to it and every LC_* variable and LANGUAGE
  // are removed, so that the user's own setting never changes what a test sees. "C" gives
  // the English messages the tests compare against.
  std::string lang = "C";
  std::string language;  // LANGUAGE, gettext's list of languages to prefer; empty: unset
};

RunOptions inFolder(const fs::path& folder);

// The lines a terminal shows for `output`: "\r" returns to the line's start, ESC [ K erases
// to its end, "\r\n" ends a line; empty lines are left out.
std::vector<std::string> terminalLines(const std::string& output);

// Runs the built quorlatxt-cli with `args`; stdout and stderr go to files in a folder of
// their own so that they never show up among the pieces of a split.
RunResult runCli(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace quorla::clitest
