// The manual page and the bash completion against the program itself: every option that a
// command's --help lists is documented and completed for that command, and nothing else is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;

const char* const kCommands[] = {"headings", "plan", "split", "verify", "epub"};

// The option names of a command, read from its --help ("  -j, --jobs N   ...").
std::set<std::string> optionsOf(const std::string& command) {
  const RunResult r = runCli({command, "--help"});
  EXPECT_EQ(r.exitCode, 0);
  std::set<std::string> names;
  for (const std::string& line : lines(r.out)) {
    if (line.rfind("  -", 0) != 0) continue;
    std::istringstream words(line);
    for (std::string word; words >> word && word[0] == '-';) {
      if (word.back() == ',') word.pop_back();
      names.insert(word);
      if (line.find(word + ",") == std::string::npos) break;
    }
  }
  return names;
}

// Runs a bash script; its standard output.
std::string bash(const std::string& script) {
  const TempDir dir;
  const std::string file = dir / "script.sh";
  WriteFile(file, script);
  std::string out;
  if (FILE* p = ::popen(("bash " + file + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

const std::string kCompletionScript = std::string(QUORLA_SOURCE_DIR) + "/cli/quorlatxt-cli.bash";
const std::string kBashCompletion = "/usr/share/bash-completion/bash_completion";

// What the completion offers for the words of a command line, the last one being completed.
std::set<std::string> complete(const std::vector<std::string>& words) {
  std::string array;
  for (const std::string& w : words) array += " '" + w + "'";
  const std::string out =
      bash("source " + kBashCompletion + "\nsource " + kCompletionScript +
           "\nCOMP_WORDS=(quorlatxt-cli" + array + ")\nCOMP_CWORD=" + std::to_string(words.size()) +
           "\nCOMP_LINE=\"${COMP_WORDS[*]}\"\nCOMP_POINT=${#COMP_LINE}\n"
           "_quorlatxt_cli quorlatxt-cli\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
  const std::vector<std::string> got = lines(out);
  return {got.begin(), got.end()};
}

// The English page and its Simplified and Traditional Chinese translations.
const char* const kManualPages[] = {"cli/quorlatxt-cli.1", "cli/man/quorlatxt-cli.zh_CN.1",
                                    "cli/man/quorlatxt-cli.zh_TW.1"};

TEST(CliDocs, ManualPageNamesEveryOptionOfEveryCommand) {
  for (const char* name : kManualPages) {
    SCOPED_TRACE(name);
    const std::string path = std::string(QUORLA_SOURCE_DIR) + "/" + name;
    const std::string page = ReadFile(path);
    ASSERT_FALSE(page.empty());
    for (const char* command : kCommands) {
      SCOPED_TRACE(command);
      const std::set<std::string> options = optionsOf(command);
      EXPECT_GE(options.size(), 7u);
      EXPECT_THAT(page, ::testing::HasSubstr(".B quorlatxt-cli " + std::string(command) + "\n"));
      for (std::string option : options) {
        // roff spells a minus sign "\-".
        for (std::size_t at = option.find('-'); at != std::string::npos;
             at = option.find('-', at + 2))
          option.insert(at, "\\");
        EXPECT_THAT(page, ::testing::HasSubstr(option));
      }
    }
    // groff cannot break a line inside Chinese text (only after its punctuation), so the
    // translations are let off that one warning.
    const bool english = std::string(name) == kManualPages[0];
    if (access("/usr/bin/groff", X_OK) == 0) {
      EXPECT_EQ(bash("LC_ALL=C.UTF-8 groff -man -ww " + std::string(english ? "" : "-Wbreak ") +
                     "-z -K utf8 -Tutf8 " + path),
                "");
    }
  }
}

TEST(CliDocs, CompletionOffersEachCommandItsOwnOptions) {
  if (access(kBashCompletion.c_str(), R_OK) != 0) GTEST_SKIP() << "no bash-completion";
  EXPECT_EQ(complete({""}), (std::set<std::string>{"headings", "plan", "split", "verify", "epub",
                                                   "--help", "--version"}));
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(complete({command, "-"}), optionsOf(command));
  }
  EXPECT_EQ(complete({"plan", "--encoding", "utf"}),
            (std::set<std::string>{"utf-8", "utf-16le", "utf-16be"}));
  EXPECT_EQ(complete({"split", "--rule", ""}),
            (std::set<std::string>{"standard", "loose", "auto"}));
}

}  // namespace
