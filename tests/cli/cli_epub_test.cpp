// quorlatxt-cli epub: where books go, what the options put in them, reproducible bytes,
// failures; and every corpus novel, in every encoding, as a book that epubcheck passes clean
// with the plan's titles as its table of contents.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace {

using namespace quorla::clitest;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The named entry of the book at `path`, or "(missing)".
std::string Entry(const std::string& path, const std::string& name) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (z == nullptr) return "(no archive)";
  std::string data = "(missing)";
  zip_stat_t st;
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    data.assign(st.size, '\0');
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (f == nullptr || zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size))
      data = "(unreadable)";
    if (f != nullptr) zip_fclose(f);
  }
  zip_discard(z);
  return data;
}

// The titles of nav.xhtml's table of contents, in order.
std::vector<std::string> TocTitles(const std::string& book) {
  const std::string nav = Entry(book, "EPUB/nav.xhtml");
  std::vector<std::string> titles;
  const std::regex link("<a href=\"[^\"]*\">([^<]*)</a>");
  for (std::sregex_iterator i(nav.begin(), nav.end(), link), end; i != end; ++i) {
    std::string t = (*i)[1];
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                   {"&gt;", ">"},
                                   {"&quot;", "\""},
                                   {"&amp;", "&"}}) {
      for (std::size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + 1))
        t.replace(at, from.size(), to);
    }
    titles.push_back(t);
  }
  return titles;
}

// What the table of contents should list for a plan: each piece's title, after the title
// of the volume whose line the piece starts with.
std::vector<std::string> PlanTitles(const Json& plan) {
  std::vector<std::string> titles;
  for (const Json& piece : plan["entries"]) {
    if (piece.contains("volume") && piece["volume"].is_string() &&
        !piece["volume"].get<std::string>().empty() && piece.value("level", "") != "volume")
      titles.push_back(piece["volume"]);
    titles.push_back(piece["title"]);
  }
  return titles;
}

TEST(CliEpub, CorpusNovelsInEveryEncodingAreValidBooksWithThePlansTitles) {
  if (!fs::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  TempDir dir;
  std::vector<std::string> novels;
  for (const char* name :
       {"ahq-zhengzhuan.utf8.md", "ahq-zhengzhuan.gbk.md", "hongloumeng.utf8.txt",
        "hongloumeng.gbk.txt", "hulanhezhuan.utf8.txt", "hulanhezhuan.gbk.txt"}) {
    fs::copy_file(fs::path(QUORLA_CORPUS_DIR) / name, dir / name);
    novels.push_back(dir / name);
  }
  // The same texts in the encodings the corpus does not hold.
  const std::string ahq = ReadFile(QUORLA_CORPUS_DIR "/ahq-zhengzhuan.utf8.md");
  const std::string hulan = ReadFile(QUORLA_CORPUS_DIR "/hulanhezhuan.utf8.txt");
  WriteFile(dir / "ahq.gb18030.md", convert(ahq, "GB18030"));
  WriteFile(dir / "ahq.utf16le.md", "\xFF\xFE" + convert(ahq, "UTF-16LE"));
  WriteFile(dir / "hulan.utf16be.txt", "\xFE\xFF" + convert(hulan, "UTF-16BE"));
  for (const char* name : {"ahq.gb18030.md", "ahq.utf16le.md", "hulan.utf16be.txt"})
    novels.push_back(dir / name);

  std::vector<std::string> args = {"epub", "--rule", "auto", "--json",
                                   "-j",   "2",      "-C",   dir / "books"};
  args.insert(args.end(), novels.begin(), novels.end());
  const RunResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Json books = Json::parse(r.out);
  ASSERT_EQ(books.size(), novels.size());

  std::vector<std::string> paths;
  for (std::size_t i = 0; i < novels.size(); ++i) {
    SCOPED_TRACE(novels[i]);
    const std::string book = books[i]["book"];
    EXPECT_EQ(book, (dir / "books/") + fs::path(novels[i]).stem().string() + ".epub");
    const RunResult plan = runCli({"plan", "--rule", "auto", "--json", novels[i]});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    const Json planned = Json::parse(plan.out).at(0);
    const std::vector<std::string> titles = PlanTitles(planned);
    EXPECT_GT(titles.size(), 5u);
    EXPECT_EQ(TocTitles(book), titles);
    EXPECT_EQ(books[i]["documents"], planned["entries"].size());
    paths.push_back(book);
  }
  // epubcheck is slow: two books at a time.
  std::vector<std::optional<std::string>> findings(paths.size());
  std::atomic<std::size_t> next{0};
  auto check = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++)
      findings[i] = quorla::test::EpubCheckFindings(paths[i]);
  };
  std::thread other(check);
  check();
  other.join();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (findings[i]) {
      EXPECT_EQ(*findings[i], "") << paths[i];
    }
  }
}

const std::string kNovel =
    "《试作》作者：某甲\n第一章 开端\n\u3000\u3000正文。\n第二章 重逢\n正文。\n";

TEST(CliEpub, BooksGoBesideTheNovelIntoDirOrToTheNamedFile) {
  TempDir dir;
  fs::create_directory(dir / "shelf");
  WriteFile(dir / "shelf/甲.txt", toGbk(kNovel));
  WriteFile(dir / "乙.txt", kNovel);

  const RunResult beside = runCli({"epub", dir / "shelf/甲.txt", dir / "乙.txt"});
  ASSERT_EQ(beside.exitCode, 0) << beside.err;
  EXPECT_THAT(lines(beside.out), ElementsAre(dir / "shelf/甲.epub", dir / "乙.epub"));
  EXPECT_THAT(Entry(dir / "shelf/甲.epub", "EPUB/p0001.xhtml"), HasSubstr("<p>正文。</p>"));

  const RunResult into = runCli({"epub", "-C", dir / "new/books", dir / "乙.txt"});
  ASSERT_EQ(into.exitCode, 0) << into.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "new/books/乙.epub"));

  const RunResult named = runCli({"epub", "-o", dir / "named.epub", dir / "乙.txt"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.out, dir / "named.epub" + "\n");
  EXPECT_EQ(ReadFile(dir / "named.epub"), ReadFile(dir / "new/books/乙.epub"));

  // Wrong usage: nothing is written.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } kUsage[] = {
      {"-o with two novels",
       {"epub", "-o", dir / "x.epub", dir / "乙.txt", dir / "shelf/甲.txt"},
       "quorlatxt-cli: -o takes one FILE; -C DIR puts several books into one folder\n"},
      {"-o with -C",
       {"epub", "-o", dir / "x.epub", "-C", dir / "d", dir / "乙.txt"},
       "-C and -o cannot be used together"},
      {"standard input without -o", {"epub", "-"}, "the book of standard input needs -o FILE"},
      {"two books of one name",
       {"epub", "-C", dir / "d", dir / "乙.txt", dir / "shelf/乙.txt"},
       "would both be written as"},
  };
  for (const auto& c : kUsage) {
    SCOPED_TRACE(c.name);
    const RunResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(dir / "x.epub"));
    EXPECT_FALSE(fs::exists(dir / "d"));
  }
}

TEST(CliEpub, OptionsAndGuessesMakeTheMetadata) {
  TempDir dir;
  WriteFile(dir / "《试作》作者：某甲.txt", kNovel);
  const RunResult guessed = runCli({"epub", "--json", dir / "《试作》作者：某甲.txt"});
  ASSERT_EQ(guessed.exitCode, 0) << guessed.err;
  const Json j = Json::parse(guessed.out).at(0);
  EXPECT_EQ(j["title"], "试作");
  EXPECT_EQ(j["author"], "某甲");
  EXPECT_EQ(j["language"], "zh-CN");
  EXPECT_EQ(j["documents"], 3);
  EXPECT_TRUE(
      std::regex_match(j["identifier"].get<std::string>(), std::regex("urn:uuid:[0-9a-f-]{36}")));

  // Standard input has no name to guess from: the title is the book's name.
  RunOptions piped;
  piped.stdinPipe = "第一章 开端\n正文。\n";
  const RunResult fromInput = runCli({"epub", "--json", "-o", dir / "管道.epub", "-"}, piped);
  ASSERT_EQ(fromInput.exitCode, 0) << fromInput.err;
  EXPECT_EQ(Json::parse(fromInput.out).at(0)["title"], "管道");

  WriteFile(dir / "cover.png", ReadFile(QUORLA_SOURCE_DIR "/assets/quorlatxt.png"));
  const RunResult given =
      runCli({"epub", "--title", "别名", "--author", "某乙", "--cover", dir / "cover.png",
              "--vertical", "-o", dir / "given.epub", dir / "《试作》作者：某甲.txt"});
  ASSERT_EQ(given.exitCode, 0) << given.err;
  const std::string opf = Entry(dir / "given.epub", "EPUB/content.opf");
  EXPECT_THAT(opf, HasSubstr("<dc:title>别名</dc:title>"));
  EXPECT_THAT(opf, HasSubstr("<dc:creator>某乙</dc:creator>"));
  EXPECT_THAT(opf, HasSubstr("page-progression-direction=\"rtl\""));
  EXPECT_EQ(Entry(dir / "given.epub", "EPUB/cover.png"), ReadFile(dir / "cover.png"));
  EXPECT_THAT(Entry(dir / "given.epub", "EPUB/style.css"), HasSubstr("vertical-rl"));
}

TEST(CliEpub, SameNovelSameBytesFromItsTimeOrSourceDateEpoch) {
  TempDir dir;
  WriteFile(dir / "a.txt", kNovel);
  auto stamp = [&](long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.txt").c_str(), times, 0), 0);
  };
  auto book = [&](const std::string& out) {
    const RunResult r = runCli({"epub", "-o", dir / out, dir / "a.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(dir / out);
  };
  stamp(1700000000);
  const std::string first = book("1.epub");
  EXPECT_TRUE(book("2.epub") == first);
  EXPECT_THAT(Entry(dir / "1.epub", "EPUB/content.opf"), HasSubstr("2023-11-14T22:13:20Z"));
  stamp(1800000000);
  EXPECT_FALSE(book("3.epub") == first);

  setenv("SOURCE_DATE_EPOCH", "1600000000", 1);
  const std::string fixed = book("4.epub");
  stamp(1700000000);
  const std::string again = book("5.epub");
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_TRUE(fixed == again);
  EXPECT_THAT(Entry(dir / "4.epub", "EPUB/content.opf"), HasSubstr("2020-09-13T12:26:40Z"));
}

TEST(CliEpub, FailuresNameTheFileAndTheOthersGoOn) {
  TempDir dir;
  WriteFile(dir / "good.txt", kNovel);
  WriteFile(dir / "odd.txt", "第一章 开始\n控制\x01字符\n");
  WriteFile(dir / "cover.gif", "GIF89a");

  const RunResult r = runCli({"epub", "-j", "1", dir / "missing.txt", dir / "good.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err,
              HasSubstr("quorlatxt-cli: " + dir / "missing.txt" + ": No such file or directory\n"));
  EXPECT_TRUE(fs::is_regular_file(dir / "good.epub"));

  const RunResult cover = runCli({"epub", "--cover", dir / "cover.gif", dir / "good.txt"});
  EXPECT_EQ(cover.exitCode, 1);
  EXPECT_THAT(cover.err, HasSubstr("neither a JPEG nor a PNG"));

  // A character that XML cannot hold: written visibly, and counted in a warning.
  const RunResult odd = runCli({"epub", dir / "odd.txt"});
  EXPECT_EQ(odd.exitCode, 0) << odd.err;
  EXPECT_EQ(odd.err,
            "quorlatxt-cli: " + dir / "odd.txt" +
                ": warning: 1 character that XML cannot hold written as U+FFFD in the book\n");
  EXPECT_THAT(Entry(dir / "odd.epub", "EPUB/p0000.xhtml"), HasSubstr("控制\uFFFD字符"));
}

// The output of a shell command, run to its end.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Books are made by a module that only `epub` loads: the program itself starts without
// libzip. Installed, the program finds its module beside it as it does in the build tree.
TEST(CliEpub, TheBookModuleIsLoadedOnlyForBooksFromTheBuildTreeOrInstalled) {
  const std::string libraries = Output("LD_TRACE_LOADED_OBJECTS=1 '" QUORLA_CLI_PATH "'");
  ASSERT_THAT(libraries, HasSubstr("libc.so"));
  EXPECT_THAT(libraries, Not(HasSubstr("libzip")));

  TempDir dir;
  WriteFile(dir / "novel.txt", kNovel);
  const std::string install = std::string("'") + QUORLA_CMAKE_COMMAND + "' --install '" +
                              QUORLA_BINARY_DIR + "' --prefix '" + dir / "prefix" + "' 2>&1";
  ASSERT_EQ(std::system((install + " >/dev/null").c_str()), 0) << Output(install);
  const std::string installed = dir / "prefix/bin/quorlatxt-cli";
  const std::string run =
      "'" + installed + "' epub -o '" + dir / "book.epub" + "' '" + dir / "novel.txt" + "' 2>&1";
  EXPECT_EQ(Output(run), dir / "book.epub" + "\n");
  EXPECT_THAT(Entry(dir / "book.epub", "EPUB/p0001.xhtml"), HasSubstr("<p>正文。</p>"));

  // Without its module the program still lists headings, and `epub` says what is missing.
  fs::remove_all(dir / "prefix/lib");
  EXPECT_EQ(
      std::system(("'" + installed + "' headings '" + dir / "novel.txt" + "' >/dev/null").c_str()),
      0);
  const std::string missing = Output("'" + installed + "' epub -o '" + dir / "again.epub" + "' '" +
                                     dir / "novel.txt" + "' 2>&1");
  EXPECT_THAT(missing, HasSubstr("libquorlatxt-epub.so: cannot load the book writer"));
  EXPECT_FALSE(fs::exists(dir / "again.epub"));
}

}  // namespace
