// The language quorlatxt-cli speaks: under LANG=zh_CN.UTF-8 every message of a failing run
// is Simplified Chinese, under zh_TW.UTF-8 Traditional Chinese in Taiwan's words, and under C
// (or a locale the system lacks) English; what is meant for programs (JSON's fields and
// reason codes) is the same in every language. The Chinese locales come from
// scripts/setup.sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;
using Json = nlohmann::json;

const char* const kSimplified = "zh_CN.UTF-8";
const char* const kTraditional = "zh_TW.UTF-8";

// Characters written one way in Simplified and another in Traditional Chinese, among those
// the messages use; each list is the other's counterpart.
const std::vector<std::string> kSimplifiedOnly = {
    "个", "们", "这", "没", "无", "为", "对", "时", "发", "读", "写", "开", "关", "标",
    "题", "编", "码", "规", "则", "书", "录", "图", "选", "项", "数", "处", "过", "还",
    "显", "输", "错", "误", "请", "试", "执", "获", "内", "节", "复", "检", "认", "读"};
const std::vector<std::string> kTraditionalOnly = {
    "個", "們", "這", "沒", "無", "為", "對", "時", "發", "讀", "寫", "開", "關", "標", "題",
    "編", "碼", "規", "則", "書", "錄", "圖", "選", "項", "數", "處", "過", "還", "顯", "輸",
    "錯", "誤", "請", "試", "執", "獲", "資", "訊", "記", "憶", "體", "節", "複", "檢", "檔"};

bool hasHan(const std::string& text) {
  // U+4E00..U+9FFF in UTF-8: E4 B8 80 .. E9 BF BF.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xE4 && lead <= 0xE9) return true;
  }
  return false;
}

// What is left of a message line for its language to show in: the program's name, the
// names the test chose, options, and the names of encodings, rules and formats taken out.
std::string wording(std::string line, const std::vector<std::string>& names) {
  const std::string program = "quorlatxt-cli";
  for (std::size_t at; (at = line.find(program)) != std::string::npos;)
    line.erase(at, program.size());
  for (const std::string& name : names) {
    for (std::size_t at; (at = line.find(name)) != std::string::npos;) line.erase(at, name.size());
  }
  static const std::regex kept(
      "--?[A-Za-z][A-Za-z0-9-]*|\\b(gbk|gb18030|utf-8|utf-16le|utf-16be|big5|UTF-8|standard|"
      "loose|auto|headings|plan|split|verify|epub|MiB|GiB|XML|U\\+FFFD|DIR|FILE|NAME|EPUB|PCRE2|"
      "JPEG|PNG|BOM)\\b");
  return std::regex_replace(line, kept, "");
}

// Checks that every line of `err` is in the language of `lang`: Chinese with no English
// word left, in the right script.
void expectLanguage(const std::string& err, const std::string& lang,
                    const std::vector<std::string>& names) {
  ASSERT_FALSE(err.empty());
  static const std::regex englishWord("[A-Za-z]{2,}");
  for (const std::string& line : lines(err)) {
    SCOPED_TRACE(line);
    const std::string words = wording(line, names);
    EXPECT_TRUE(hasHan(words));
    std::smatch found;
    EXPECT_FALSE(std::regex_search(words, found, englishWord)) << "English: " << found.str();
    const auto& foreign = lang == kSimplified ? kTraditionalOnly : kSimplifiedOnly;
    for (const std::string& c : foreign) EXPECT_EQ(words.find(c), std::string::npos) << c;
    // Taiwan's words: 檔案 for a file, 資料夾 for a folder.
    if (lang == kTraditional) {
      EXPECT_EQ(words.find("文件"), std::string::npos);
    }
  }
}

// The Chinese locales exist (scripts/setup.sh generates them); without them every Chinese
// test below would only see English.
void requireLocale(const char* name) {
  locale_t locale = ::newlocale(LC_ALL_MASK, name, nullptr);
  ASSERT_NE(locale, nullptr) << name << " is missing: run scripts/setup.sh";
  ::freelocale(locale);
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> all = lines(text);
  std::sort(all.begin(), all.end());
  return all;
}

struct Fixture {
  TempDir dir;
  Fixture() {
    WriteFile(dir / "novel.txt", toGbk("序\n第1章 开始\n正文。\n第2章 继续\n正文。\n"));
    WriteFile(dir / "empty.txt", "");
    WriteFile(dir / "plain.txt", toGbk("没有标题的文字，第一次。\n第1章　也不是\n"));
    WriteFile(dir / "data.bin", std::string("\x7F"
                                            "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                                            16) +
                                    std::string(4000, '\0'));
    WriteFile(dir / "a-file", "x");
    fs::create_directories(dir.path() / "out" / "1第1章 开始.txt");
  }
};

struct FailingRun {
  const char* name;
  std::vector<std::string> args;
};

// Runs whose messages come from every part of the program: the arguments, the run's checks,
// a job's failures and notes, verify's findings and the closing summary.
const std::vector<FailingRun> kFailingRuns = {
    {"missing file", {"headings", "missing.txt"}},
    {"notes and summary", {"plan", "empty.txt", "plain.txt", "data.bin", "missing.txt"}},
    {"rule hint", {"headings", "--rule", "standard", "plain.txt", "missing.txt"}},
    {"named twice", {"split", "novel.txt", "novel.txt"}},
    {"folder over a file", {"split", "-o", "a-file/pieces", "novel.txt"}},
    {"verify without pieces", {"verify", "-C", "nowhere", "novel.txt"}},
    {"piece over a folder", {"split", "-o", "out", "novel.txt"}},
    {"cover that is no picture", {"epub", "--cover", "a-file", "-o", "book.epub", "novel.txt"}},
    {"unknown option", {"headings", "--bogus", "novel.txt"}},
    {"unknown command", {"chapters", "novel.txt"}},
    {"missing value", {"split", "novel.txt", "-C"}},
    {"bad encoding", {"headings", "--encoding", "latin9", "novel.txt"}},
};

const std::vector<std::string> kNames = {
    "missing.txt", "empty.txt",     "plain.txt", "data.bin", "novel.txt", "a-file",
    "pieces",      "nowhere/novel", "chapters",  "latin9",   "bogus",     "out/1第1章 开始.txt"};

TEST(CliLanguage, FailingRunsSpeakTheLocalesChinese) {
  for (const char* lang : {kSimplified, kTraditional}) {
    requireLocale(lang);
    for (const FailingRun& run : kFailingRuns) {
      SCOPED_TRACE(std::string(lang) + ": " + run.name);
      Fixture f;
      RunOptions options = inFolder(f.dir.path());
      options.lang = lang;
      const RunResult r = runCli(run.args, options);
      EXPECT_NE(r.exitCode, 0);
      expectLanguage(r.err, lang, kNames);
    }
  }
}

// C.UTF-8 translates nothing, and the program then leaves the locale unread; a LANGUAGE
// list still asks gettext for Chinese under it, for a message and for a volume's mark.
TEST(CliLanguage, LanguageListSpeaksChineseUnderCUtf8) {
  requireLocale("C.UTF-8");
  Fixture f;
  WriteFile(f.dir / "volumes.txt", "第一卷 起\n第一章 开始\n正文\n");
  RunOptions options = inFolder(f.dir.path());
  options.lang = "C.UTF-8";
  const RunResult english = runCli({"headings", "missing.txt"}, options);
  EXPECT_THAT(english.err, testing::HasSubstr("No such file or directory"));
  EXPECT_THAT(runCli({"headings", "volumes.txt"}, options).out, testing::HasSubstr("[volume] "));

  options.language = kSimplified;
  const RunResult chinese = runCli({"headings", "missing.txt"}, options);
  EXPECT_NE(chinese.exitCode, 0);
  expectLanguage(chinese.err, kSimplified, kNames);
  EXPECT_THAT(runCli({"headings", "volumes.txt"}, options).out, testing::HasSubstr("[卷] "));
}

TEST(CliLanguage, VerifyFindingsAndTheirSummarySpeakChinese) {
  for (const char* lang : {kSimplified, kTraditional}) {
    requireLocale(lang);
    SCOPED_TRACE(lang);
    Fixture f;
    RunOptions options = inFolder(f.dir.path());
    ASSERT_EQ(runCli({"split", "novel.txt"}, options).exitCode, 0);
    fs::remove(f.dir.path() / "novel" / "1第1章 开始.txt");
    WriteFile(f.dir / "novel/2第2章 继续.txt", "changed");
    options.lang = lang;
    const RunResult r = runCli({"verify", "novel.txt", "empty.txt"}, options);
    EXPECT_EQ(r.exitCode, 1);
    expectLanguage(r.err, lang, {"novel.txt", "empty.txt", "novel", "empty"});
  }
}

TEST(CliLanguage, HelpSpeaksChinese) {
  for (const char* lang : {kSimplified, kTraditional}) {
    requireLocale(lang);
    for (const char* command : {"--help", "headings", "plan", "split", "verify", "epub"}) {
      SCOPED_TRACE(std::string(lang) + ": " + command);
      RunOptions options;
      options.lang = lang;
      const RunResult r =
          runCli(command == std::string("--help") ? std::vector<std::string>{"--help"}
                                                  : std::vector<std::string>{command, "--help"},
                 options);
      EXPECT_EQ(r.exitCode, 0);
      // Each line of prose has Chinese in it; the usage lines and option names are the
      // program's own words.
      std::size_t chinese = 0;
      for (const std::string& line : lines(r.out)) chinese += hasHan(line) ? 1 : 0;
      EXPECT_GE(chinese, 8u);
      const auto& foreign = lang == kSimplified ? kTraditionalOnly : kSimplifiedOnly;
      for (const std::string& c : foreign) EXPECT_EQ(r.out.find(c), std::string::npos) << c;
    }
  }
}

// Notes of runs that succeed: chapters that look missed, a novel that looks like one chapter.
TEST(CliLanguage, NotesSpeakChinese) {
  TempDir dir;
  std::string gap;  // chapter 4 is missing
  for (const char* heading :
       {"第一章 雪夜", "第二章 渡口", "第三章 山寺", "第五章 归途", "第六章 别离", "第七章 山门"})
    gap += toGbk(std::string(heading) + "\r\n　　他把灯芯拨亮了一些，窗外的雨还没有停。\r\n");
  WriteFile(dir / "gap.txt", gap);
  std::string one = toGbk("第一章 开端\r\n");
  while (one.size() < 300 * 1024) one += toGbk("　　他把灯芯拨亮了一些，窗外的雨还没有停。\r\n");
  WriteFile(dir / "one.txt", one);
  for (const char* lang : {kSimplified, kTraditional}) {
    requireLocale(lang);
    SCOPED_TRACE(lang);
    RunOptions options = inFolder(dir.path());
    options.lang = lang;
    const RunResult r = runCli({"headings", "-j", "1", "gap.txt", "one.txt"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(lines(r.err).size(), 2u) << r.err;
    expectLanguage(r.err, lang, {"gap.txt", "one.txt", "第五章 归途", "KiB"});
  }
}

// The progress line drawn on a terminal: each state of it is in the locale's language.
TEST(CliLanguage, ProgressLineSpeaksChinese) {
  for (const char* lang : {kSimplified, kTraditional}) {
    requireLocale(lang);
    SCOPED_TRACE(lang);
    Fixture f;
    RunOptions options = inFolder(f.dir.path());
    options.stderrTerminal = true;
    options.lang = lang;
    const RunResult r = runCli({"headings", "novel.txt", "plain.txt"}, options);
    EXPECT_EQ(r.exitCode, 0);
    // "\rSTATUS\033[K" for each drawing.
    std::string drawn;
    for (std::size_t at = r.err.find('\r'); at != std::string::npos;
         at = r.err.find('\r', at + 1)) {
      const std::size_t end = r.err.find("\033[K", at);
      if (end > at + 1 && end != std::string::npos)
        drawn += r.err.substr(at + 1, end - at - 1) + "\n";
    }
    expectLanguage(drawn, lang, {});
  }
}

// C, C.UTF-8 and a locale the system does not have all give the English the other tests
// compare against, byte for byte alike.
TEST(CliLanguage, OtherLocalesStayEnglish) {
  for (const FailingRun& run : kFailingRuns) {
    SCOPED_TRACE(run.name);
    std::vector<RunResult> results;
    for (const char* lang : {"C", "C.UTF-8", "xx_YY.UTF-8"}) {
      Fixture f;
      RunOptions options = inFolder(f.dir.path());
      options.lang = lang;
      results.push_back(runCli(run.args, options));
      for (const std::string& line : lines(results.back().err))
        EXPECT_FALSE(hasHan(wording(line, kNames))) << lang << ": " << line;
    }
    // Several files' messages come in the order their jobs end.
    EXPECT_EQ(sortedLines(results[1].err), sortedLines(results[0].err));
    EXPECT_EQ(sortedLines(results[2].err), sortedLines(results[0].err));
    EXPECT_EQ(results[1].exitCode, results[0].exitCode);
  }
  RunOptions c;
  const RunResult help = runCli({"split", "--help"}, c);
  EXPECT_THAT(help.out, ::testing::StartsWith("Usage: quorlatxt-cli split [OPTIONS] FILE...\n"));
  EXPECT_FALSE(hasHan(help.out));
}

// JSON is for programs: its fields, the rule and encoding names and the reasons of
// set-aside lines read the same under every locale.
TEST(CliLanguage, JsonStaysTheSameInEveryLanguage) {
  TempDir dir;
  WriteFile(dir / "contents.txt",
            "目录\n第一章 起\n第二章 承\n第三章 转\n\n正文之前。\n第一章 起\n正文一。\n"
            "第二章 承\n正文二。\n第三章 转\n正文三。\n");
  RunOptions options = inFolder(dir.path());
  const RunResult english = runCli({"headings", "--json", "contents.txt"}, options);
  ASSERT_EQ(english.exitCode, 0) << english.err;
  ASSERT_NE(english.out.find("contents list"), std::string::npos) << english.out;
  for (const char* lang : {kSimplified, kTraditional}) {
    options.lang = lang;
    const RunResult chinese = runCli({"headings", "--json", "contents.txt"}, options);
    EXPECT_EQ(chinese.exitCode, 0);
    EXPECT_EQ(Json::parse(chinese.out), Json::parse(english.out)) << lang;
  }
}

}  // namespace
