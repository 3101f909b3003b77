// quorlatxt-cli epub: where books go, what the options put in them, reproducible bytes,
// failures; and every corpus novel, in every encoding, as a book that epubcheck passes clean
// with the plan's titles as its table of contents.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "core/text_encoding.h"

namespace {

using namespace quorla::clitest;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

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
  EXPECT_EQ(odd.err, "quorlatxt-cli: " + dir / "odd.txt" +
                         ": warning: 1 character could not be read and shows as \uFFFD in the "
                         "book\n");
  EXPECT_THAT(Entry(dir / "odd.epub", "EPUB/p0000.xhtml"), HasSubstr("控制\uFFFD字符"));
}

// epubcheck's findings on `book`, where it is installed: none expected.
void ExpectClean(const std::string& book) {
  if (const std::optional<std::string> findings = quorla::test::EpubCheckFindings(book)) {
    EXPECT_EQ(*findings, "") << book;
  }
}

TEST(CliEpub, WhatIsNotANovelIsToldPlainly) {
  TempDir dir;
  fs::create_directory(dir / "novels");
  std::string binary(4096, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 256);
  WriteFile(dir / "data.bin", binary);
  WriteFile(dir / "story.txt", "一段没有标题的文字。\n第二行。\n");
  std::string prose;
  for (int i = 0; i < 20; ++i) prose += "他们从东边走过来，说了很多话。\n";
  WriteFile(dir / "bad.txt", "第一章 开始\n" + prose + "坏\xFF\xFE字\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } kCases[] = {
      {"a folder to split",
       {"split", dir / "novels"},
       1,
       "quorlatxt-cli: " + dir / "novels" + ": Is a directory\n"},
      {"a folder to make a book of",
       {"epub", dir / "novels"},
       1,
       "quorlatxt-cli: " + dir / "novels" + ": Is a directory\n"},
      {"binary data",
       {"epub", dir / "data.bin"},
       1,
       "quorlatxt-cli: " + dir / "data.bin" +
           ": does not look like text (binary data); no book made (--force makes one)\n"},
      {"no headings, split",
       {"split", "-C", dir / "out", dir / "story.txt"},
       0,
       "quorlatxt-cli: " + dir / "story.txt" +
           ": no headings with the auto rule; the whole text is one piece\n"},
      {"no headings, book",
       {"epub", "-C", dir / "out", dir / "story.txt"},
       0,
       "quorlatxt-cli: " + dir / "story.txt" +
           ": no headings with the auto rule; the whole text is one chapter of the book\n"},
      {"bytes of no character",
       {"epub", "--encoding", "utf-8", "-C", dir / "out", dir / "bad.txt"},
       0,
       "quorlatxt-cli: " + dir / "bad.txt" +
           ": warning: 2 characters could not be read as utf-8 and show as \uFFFD in the "
           "book\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runCli(c.args);
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(dir / "data.epub"));
  // --force makes the book all the same.
  const RunResult forced = runCli({"epub", "--force", "-q", dir / "data.bin"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "data.epub"));
}

TEST(CliEpub, ConvertedStyledVerticalAndWrappedBooksPassEpubcheck) {
  if (!fs::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  TempDir dir;
  fs::copy_file(QUORLA_CORPUS_DIR "/hongloumeng.gbk.txt", dir / "红楼梦.gbk.txt");
  WriteFile(dir / "mine.css", "p { text-indent: 2em; color: #222; }\n");
  const char* dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  std::vector<std::string> args = {"epub",           "--convert",           "s2tw",   "--vertical",
                                   "--css",          dir / "mine.css",      "--json", "-o",
                                   dir / "all.epub", dir / "红楼梦.gbk.txt"};
  if (fs::exists(dejaVu)) {
    args.insert(args.begin() + 1, dejaVu);
    args.insert(args.begin() + 1, "--font");
  }
  const RunResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json j = Json::parse(r.out).at(0);
  EXPECT_EQ(j["title"], "紅樓夢");  // from the first line 《红楼梦》曹雪芹, converted
  EXPECT_EQ(j["author"], "曹雪芹");
  EXPECT_EQ(j["language"], "zh-TW");
  EXPECT_THAT(Entry(dir / "all.epub", "EPUB/p0001.xhtml"), HasSubstr("href=\"user.css\""));
  ExpectClean(dir / "all.epub");

  // A hard-wrapped form of the same novel: its paragraphs come back whole.
  const RunResult byLine =
      runCli({"epub", "--paragraphs", "line", "-o", dir / "plain.epub", dir / "红楼梦.gbk.txt"});
  ASSERT_EQ(byLine.exitCode, 0) << byLine.err;
  std::string wrapped;
  for (const std::string& line : lines(ReadFile(QUORLA_CORPUS_DIR "/hongloumeng.utf8.txt"))) {
    std::u32string text;
    for (std::size_t i = 0; i < line.size();) {
      const auto c =
          quorla::DecodeChar(quorla::TextEncoding::Utf8, std::string_view(line).substr(i));
      if (!(text.empty() && (c.codePoint == U' ' || c.codePoint == U'\t'))) text += c.codePoint;
      i += c.length;
    }
    if (text.empty()) continue;
    text = U"\u3000\u3000" + text;
    for (std::size_t at = 0; at < text.size(); at += 32) {
      for (char32_t c : text.substr(at, 32)) quorla::AppendUtf8(wrapped, c);
      wrapped += "\n";
    }
  }
  WriteFile(dir / "wrapped.txt", wrapped);
  const RunResult joined = runCli({"epub", "-o", dir / "joined.epub", dir / "wrapped.txt"});
  ASSERT_EQ(joined.exitCode, 0) << joined.err;
  // The same paragraphs as the book of the unwrapped novel, chapter by chapter.
  for (const char* chapter : {"EPUB/p0001.xhtml", "EPUB/p0002.xhtml", "EPUB/p0050.xhtml"})
    EXPECT_EQ(Entry(dir / "joined.epub", chapter), Entry(dir / "plain.epub", chapter)) << chapter;
  ExpectClean(dir / "joined.epub");
}

TEST(CliEpub, CssAndFontFilesAreChecked) {
  TempDir dir;
  WriteFile(dir / "a.txt", kNovel);
  WriteFile(dir / "bad.css", "p { }\xC0\n");
  WriteFile(dir / "fake.otf", "GIF89a not a font");
  WriteFile(dir / "big.css", std::string((1 << 20) + 1, ' '));
  fs::create_directory(dir / "fonts");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {"missing",
       {"--css", dir / "none.css"},
       dir / "none.css" + ": cannot open: No such file or directory"},
      {"not UTF-8",
       {"--css", dir / "bad.css"},
       dir / "bad.css" + ": not a stylesheet (UTF-8 text)"},
      {"too large",
       {"--css", dir / "big.css"},
       dir / "big.css" + ": larger than a book takes (1 MiB)"},
      {"not a font",
       {"--font", dir / "fake.otf"},
       dir / "fake.otf" + ": neither an OpenType nor a TrueType font"},
      {"a folder", {"--font", dir / "fonts"}, dir / "fonts" + ": Is a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"epub"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir / "a.txt");
    const RunResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quorlatxt-cli: " + c.err + "\n");
    EXPECT_FALSE(fs::exists(dir / "a.epub"));
  }
}

TEST(CliConvert, TheTextIsOpenccsAndLandsBesideTheNovel) {
  TempDir dir;
  const std::string text = "头发发展\r\n计算机软件，鼠标。\r\n后来他们都来了。\r\n";
  WriteFile(dir / "简体.gbk.txt", toGbk(text));
  const RunResult r = runCli({"convert", "--convert", "s2t", dir / "简体.gbk.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, dir / "简体.s2t.txt" + "\n");
  const std::string converted = ReadFile(dir / "简体.s2t.txt");
  if (std::system("command -v opencc >/dev/null 2>&1") == 0) {
    WriteFile(dir / "in.txt", text);
    ASSERT_EQ(
        std::system(("opencc -c s2t.json -i '" + dir / "in.txt" + "' -o '" + dir / "tool.txt" + "'")
                        .c_str()),
        0);
    EXPECT_EQ(converted, ReadFile(dir / "tool.txt"));
  }
  EXPECT_EQ(converted, "頭髮發展\r\n計算機軟件，鼠標。\r\n後來他們都來了。\r\n");

  const RunResult back =
      runCli({"convert", "--convert", "t2s", "-o", dir / "back.txt", dir / "简体.s2t.txt"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(ReadFile(dir / "back.txt"), text);

  const RunResult usage = runCli({"convert", dir / "简体.gbk.txt"});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_THAT(usage.err, HasSubstr("convert needs --convert NAME"));
  const RunResult unknown = runCli({"convert", "--convert", "x2y", dir / "简体.gbk.txt"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_THAT(unknown.err, HasSubstr("unknown conversion 'x2y'"));
  // Never over the novel itself.
  const RunResult self =
      runCli({"convert", "--convert", "s2t", "-o", dir / "简体.gbk.txt", dir / "简体.gbk.txt"});
  EXPECT_EQ(self.exitCode, 1);
  EXPECT_THAT(self.err, HasSubstr("it is the source file itself"));
  EXPECT_EQ(ReadFile(dir / "简体.gbk.txt"), toGbk(text));
}

}  // namespace
