// Real novels as they are distributed (UTF-8) and in GBK: --rule auto finds their chapters,
// and their pieces give each one back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;
using Json = nlohmann::json;

struct CorpusNovel {
  const char* file;
  std::size_t headings;
  const char* rule;  // the rule auto settles on
};

// 红楼梦: 120 chapters "第一回  …" (no 章: loose only). 阿Q正传: 9 "## 第一章 序" headings
// and the 9 contents lines linking to them, all matched by the standard rule. 呼兰河传: 34
// "第一章　（一）" sections, 13 bare, indented "第五章" lines and the closing 尾声 (loose only).
const CorpusNovel kCorpus[] = {
    {"hongloumeng.utf8.txt", 120, "auto"}, {"hongloumeng.gbk.txt", 120, "auto"},
    {"ahq-zhengzhuan.utf8.md", 9, "auto"}, {"ahq-zhengzhuan.gbk.md", 9, "auto"},
    {"hulanhezhuan.utf8.txt", 48, "auto"}, {"hulanhezhuan.gbk.txt", 48, "auto"},
};

// Copies of the corpus in a folder of the test's own: a source is held with sharing denied
// while a command reads it, and other tests may read the same files at the same time.
class Corpus {
 public:
  Corpus() {
    for (const CorpusNovel& n : kCorpus)
      fs::copy_file(fs::path(QUORLA_CORPUS_DIR) / n.file, dir_.path() / n.file);
  }
  std::string operator()(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
};

TEST(CliCorpus, AutoRuleFindsTheChapters) {
  if (!fs::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  const Corpus corpus;
  for (const CorpusNovel& n : kCorpus) {
    SCOPED_TRACE(n.file);
    const RunResult r = runCli({"headings", "--rule", "auto", "--json", corpus(n.file)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = Json::parse(r.out).at(0);
    EXPECT_EQ(j["rule"], n.rule);
    EXPECT_EQ(j["entries"].size(), n.headings);
  }
  // The window's rule finds nothing in 红楼梦, and a hint names the count.
  const RunResult standard =
      runCli({"headings", "--rule", "standard", corpus("hongloumeng.utf8.txt")});
  EXPECT_EQ(standard.exitCode, 0);
  EXPECT_EQ(standard.out, "");
  EXPECT_EQ(standard.err, "quorlatxt-cli: " + corpus("hongloumeng.utf8.txt") +
                              ": no headings with the standard rule; --rule loose finds 120\n");
  // The detector is the default; 阿Q正传's contents list is set aside, each line with why.
  const RunResult ahq = runCli({"headings", "--json", corpus("ahq-zhengzhuan.utf8.md")});
  ASSERT_EQ(ahq.exitCode, 0) << ahq.err;
  const Json doc = Json::parse(ahq.out)[0];
  EXPECT_EQ(doc["rule"], "auto");
  ASSERT_EQ(doc["entries"].size(), 9u);
  EXPECT_EQ(doc["entries"][0]["level"], "chapter");
  EXPECT_EQ(doc["entries"][0]["heading_number"], 1);
  EXPECT_EQ(doc["entries"][0]["form"], "第N章");
  ASSERT_EQ(doc["set_aside"].size(), 9u);
  EXPECT_EQ(doc["set_aside"][0]["reason"], "contents list");
}

TEST(CliCorpus, PiecesGiveEveryNovelBack) {
  if (!fs::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  const Corpus corpus;
  TempDir out;
  std::vector<std::string> args = {"split", "--rule", "auto", "-C", out.path().string()};
  for (const CorpusNovel& n : kCorpus) args.push_back(corpus(n.file));
  const RunResult split = runCli(args);
  ASSERT_EQ(split.exitCode, 0) << split.err;

  for (const CorpusNovel& n : kCorpus) {
    SCOPED_TRACE(n.file);
    const fs::path folder = out.path() / fs::path(n.file).stem();
    const std::vector<std::string> pieces = filesIn(folder);
    // Every heading opens a piece; a preface piece comes first when text precedes them.
    EXPECT_GE(pieces.size(), n.headings);
    EXPECT_LE(pieces.size(), n.headings + 1);
    EXPECT_TRUE(joinPieces(folder, pieces) == ReadFile(corpus(n.file)));
  }

  args[0] = "verify";
  const RunResult verify = runCli(args);
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  EXPECT_EQ(lines(verify.out).size(), std::size(kCorpus));
}

}  // namespace
