// The manual page and the bash completion against the program itself: every option that a
// command's --help lists is documented and completed for that command, and nothing else is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;

const char* const kCommands[] = {"headings", "plan", "split", "verify", "epub", "convert"};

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

// Every field a --json element holds (with every rule, nested ones too) is described in the
// manual's JSON OUTPUT section and named in the command's --help, and every rule --json
// reports is among the values the manual gives for "rule".
TEST(CliDocs, EveryJsonFieldIsDocumented) {
  const std::string page = ReadFile(std::string(QUORLA_SOURCE_DIR) + "/cli/quorlatxt-cli.1");
  const std::size_t start = page.find(".SH JSON OUTPUT");
  ASSERT_NE(start, std::string::npos);
  const std::string section = page.substr(start, page.find(".SH ", start + 1) - start);
  // The words the section sets in bold (".B word", ".BR word , …").
  std::set<std::string> bold;
  for (const std::string& line : lines(section)) {
    if (line.rfind(".B", 0) != 0 && line.rfind(".RB", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(' ') + 1));
    for (std::string word; words >> word;) {
      std::erase_if(word, [](char c) { return c == '"' || c == ',' || c == '(' || c == ')'; });
      bold.insert(word);
    }
  }
  TempDir dir;
  // Volumes, chapters, a contents list (set aside) and a preface: every optional field.
  WriteFile(dir / "n.txt",
            "书名\n目录\n第一章 甲\n第二章 乙\n第三章 丙\n\n第一卷 上\n第一章 甲\n正文。\n"
            "第二章 乙\n正文。\n第三章 丙\n正文。\n第二卷 下\n第四章 丁\n正文。\n");
  for (const std::string command : {"headings", "plan"}) {
    std::set<std::string> fields;
    for (const std::string rule : {"auto", "standard", "loose"}) {
      SCOPED_TRACE(command + " --rule " + rule);
      const RunResult r = runCli({command, "--json", "--rule", rule, dir / "n.txt"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const nlohmann::json element = nlohmann::json::parse(r.out).at(0);
      EXPECT_TRUE(bold.count(element["rule"].get<std::string>()));
      for (const auto& [key, value] : element.items()) {
        fields.insert(key);
        if (!value.is_array()) continue;
        for (const nlohmann::json& entry : value)
          for (const auto& item : entry.items()) fields.insert(item.key());
      }
    }
    for (const char* expected : {"set_aside", "level", "heading_number", "form", "reason"})
      EXPECT_TRUE(fields.count(expected)) << expected << " was expected in " << command;
    const std::string help = runCli({command, "--help"}).out;
    for (const std::string& field : fields) {
      SCOPED_TRACE(command + ": " + field);
      EXPECT_TRUE(bold.count(field));
      EXPECT_THAT(help, ::testing::HasSubstr(field));
    }
  }
}

TEST(CliDocs, CompletionOffersEachCommandItsOwnOptions) {
  if (access(kBashCompletion.c_str(), R_OK) != 0) GTEST_SKIP() << "no bash-completion";
  EXPECT_EQ(complete({""}), (std::set<std::string>{"headings", "plan", "split", "verify", "epub",
                                                   "convert", "--help", "--version"}));
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(complete({command, "-"}), optionsOf(command));
  }
  EXPECT_EQ(complete({"plan", "--encoding", "utf"}),
            (std::set<std::string>{"utf-8", "utf-16le", "utf-16be"}));
  EXPECT_EQ(complete({"split", "--rule", ""}),
            (std::set<std::string>{"standard", "loose", "auto"}));
  EXPECT_EQ(complete({"epub", "--paragraphs", ""}),
            (std::set<std::string>{"auto", "line", "join"}));
  EXPECT_EQ(complete({"convert", "--convert", "s2"}),
            (std::set<std::string>{"s2t", "s2tw", "s2hk"}));
}

}  // namespace
