// quorlatxt-cli epub: where books go, what the options put in them, reproducible bytes,
// failures; and every corpus novel, in every encoding, as a book that epubcheck passes clean
// with the plan's titles as its table of contents.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <csignal>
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
#include "core/text_encoding.h"

namespace {

using namespace quorla::clitest;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The named entry of the book at `path`, or "(missing)".
std::string Entry(const std::string& path, const std::string& name) {
  int error = 0;
  // ZIP_CHECKCONS adds libzip's stricter consistency checks, so a damaged archive ends here as
  // "(no archive)" and its contents are never compared.
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (z == nullptr) return "(no archive)";
  // Failures come back as text in parentheses instead of ending the test, so a failing expectation
  // prints what went wrong in place of the entry.
  std::string data = "(missing)";
  zip_stat_t st;
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    // The size from zip_stat is the uncompressed one, the same measure zip_fread returns, so a
    // single read must fill the string exactly. A shorter read turns the result into
    // "(unreadable)".
    data.assign(st.size, '\0');
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (f == nullptr || zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size))
      data = "(unreadable)";
    // The short circuit above also lets a null handle through to this point, and only an opened
    // entry may be closed.
    if (f != nullptr) zip_fclose(f);
  }
  // The archive was only read, so it is discarded, which frees the handle without writing anything
  // back.
  zip_discard(z);
  return data;
}

// The titles of nav.xhtml's table of contents, in order.
std::vector<std::string> TocTitles(const std::string& book) {
  const std::string nav = Entry(book, "EPUB/nav.xhtml");
  std::vector<std::string> titles;
  // The one capture is the link's text. It stops at the first "<", so a link with markup inside it
  // does not match and would be absent from the result.
  const std::regex link("<a href=\"[^\"]*\">([^<]*)</a>");
  for (std::sregex_iterator i(nav.begin(), nav.end(), link), end; i != end; ++i) {
    std::string t = (*i)[1];
    // Titles are compared as plain text, so the entities are undone, with &amp; last: "&amp;lt;"
    // becomes "&lt;" and stays so. Were &amp; first, the same text would end up as "<".
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                   {"&gt;", ">"},
                                   {"&quot;", "\""},
                                   {"&amp;", "&"}}) {
      // The search goes on one past the character just put in, so a new "&" is not read again:
      // "&amp;amp;" becomes "&amp;", not "&".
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
    // The presence check comes first because operator[] on a const object must not be given an
    // absent key. A piece that is itself a volume adds only its own title. A chapter "第一章" that
    // carries the volume "第一卷" adds "第一卷" and then "第一章".
    if (piece.contains("volume") && piece["volume"].is_string() &&
        !piece["volume"].get<std::string>().empty() && piece.value("level", "") != "volume")
      titles.push_back(piece["volume"]);
    titles.push_back(piece["title"]);
  }
  return titles;
}

// One run with two jobs makes nine books, six from corpus files and three from re-encoded copies.
// Each is then held against a separate plan run of the same novel, and at the end epubcheck reads
// them all.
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
  // The three re-encoded copies get names of their own, because a book is named after its novel
  // and all nine land in one folder.
  WriteFile(dir / "ahq.gb18030.md", convert(ahq, "GB18030"));
  // The byte order mark is put in front by hand: FF FE for little-endian here, FE FF for
  // big-endian below.
  WriteFile(dir / "ahq.utf16le.md", "\xFF\xFE" + convert(ahq, "UTF-16LE"));
  WriteFile(dir / "hulan.utf16be.txt", "\xFE\xFF" + convert(hulan, "UTF-16BE"));
  for (const char* name : {"ahq.gb18030.md", "ahq.utf16le.md", "hulan.utf16be.txt"})
    novels.push_back(dir / name);

  std::vector<std::string> args = {"epub", "--rule", "auto", "--json",
                                   "-j",   "2",      "-C",   dir / "books"};
  args.insert(args.end(), novels.begin(), novels.end());
  const RunResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // No book may bring even a warning, such as one about unreadable characters, in any of the
  // encodings.
  EXPECT_EQ(r.err, "");
  const Json books = Json::parse(r.out);
  // This must hold before the loop below, which uses one index for both lists.
  ASSERT_EQ(books.size(), novels.size());

  std::vector<std::string> paths;
  // Books are matched to novels by position, so this also requires the JSON to keep the order of
  // the command line although two jobs run.
  for (std::size_t i = 0; i < novels.size(); ++i) {
    SCOPED_TRACE(novels[i]);
    const std::string book = books[i]["book"];
    // stem() drops only the last extension: "ahq.gb18030.md" gives "ahq.gb18030.epub". That keeps
    // the GBK and UTF-8 books of one novel apart.
    EXPECT_EQ(book, (dir / "books/") + fs::path(novels[i]).stem().string() + ".epub");
    const RunResult plan = runCli({"plan", "--rule", "auto", "--json", novels[i]});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    const Json planned = Json::parse(plan.out).at(0);
    const std::vector<std::string> titles = PlanTitles(planned);
    // Without a lower bound, two empty lists would compare equal below and the test would pass
    // with nothing in the table of contents.
    EXPECT_GT(titles.size(), 5u);
    EXPECT_EQ(TocTitles(book), titles);
    // Documents are counted against the pieces, not the titles, since a volume's title adds a line
    // to the contents without adding a piece.
    EXPECT_EQ(books[i]["documents"], planned["entries"].size());
    paths.push_back(book);
  }
  // epubcheck is slow: two books at a time.
  std::vector<std::optional<std::string>> findings(paths.size());
  // The next book to check, shared by both threads.
  std::atomic<std::size_t> next{0};
  auto check = [&] {
    // The atomic next++ hands each index to one thread, and whichever is free takes the next book.
    // Each result goes to its own element of a vector that no longer changes size, so no lock is
    // needed.
    for (std::size_t i = next++; i < paths.size(); i = next++)
      findings[i] = quorla::test::EpubCheckFindings(paths[i]);
  };
  std::thread other(check);
  // The test's own thread is the second worker.
  check();
  // The join has to come before findings is read: it ends the other thread and makes its writes
  // visible here.
  other.join();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // An empty optional is no verdict, and such a book is passed over. Only an actual report has
    // to be empty.
    if (findings[i]) {
      EXPECT_EQ(*findings[i], "") << paths[i];
    }
  }
}

// It makes three pieces: the title line before the first heading is number 0 and the chapters are
// 1 and 2. The ideographic indent in the first chapter must not show up inside its <p>.
const std::string kNovel =
    "《试作》作者：某甲\n第一章 开端\n\u3000\u3000正文。\n第二章 重逢\n正文。\n";

// The same small novel is sent to each of the three destinations, and then combinations that leave
// the destination unclear are refused.
TEST(CliEpub, BooksGoBesideTheNovelIntoDirOrToTheNamedFile) {
  TempDir dir;
  fs::create_directory(dir / "shelf");
  // One novel is GBK and the other UTF-8, and no --encoding is given, so one run has to recognise
  // both.
  WriteFile(dir / "shelf/甲.txt", toGbk(kNovel));
  WriteFile(dir / "乙.txt", kNovel);

  const RunResult beside = runCli({"epub", dir / "shelf/甲.txt", dir / "乙.txt"});
  ASSERT_EQ(beside.exitCode, 0) << beside.err;
  // The books are printed in the order in which the novels were named.
  EXPECT_THAT(lines(beside.out), ElementsAre(dir / "shelf/甲.epub", dir / "乙.epub"));
  EXPECT_THAT(Entry(dir / "shelf/甲.epub", "EPUB/p0001.xhtml"), HasSubstr("<p>正文。</p>"));

  // Neither "new" nor "books" exists yet, so the command has to create the whole path.
  const RunResult into = runCli({"epub", "-C", dir / "new/books", dir / "乙.txt"});
  ASSERT_EQ(into.exitCode, 0) << into.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "new/books/乙.epub"));

  const RunResult named = runCli({"epub", "-o", dir / "named.epub", dir / "乙.txt"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.out, dir / "named.epub" + "\n");
  // The book's own name and folder leave no trace in it: two runs to different places give equal
  // bytes.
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
  // shelf/乙.txt is never created, so in the last case the clash has to be found from the names
  // alone, before a missing file could be reported.
  for (const auto& c : kUsage) {
    SCOPED_TRACE(c.name);
    const RunResult r = runCli(c.args);
    // Status 2 stands for wrong usage throughout these tests, while 1 is for a file that failed.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(dir / "x.epub"));
    EXPECT_FALSE(fs::exists(dir / "d"));
  }
}

// Title and author are first guessed from a novel that carries them, then from standard input that
// has none, and last overridden by options.
TEST(CliEpub, OptionsAndGuessesMakeTheMetadata) {
  TempDir dir;
  // The file's name and its first line say the same here, so the result does not depend on which
  // of them the guess uses.
  WriteFile(dir / "《试作》作者：某甲.txt", kNovel);
  const RunResult guessed = runCli({"epub", "--json", dir / "《试作》作者：某甲.txt"});
  ASSERT_EQ(guessed.exitCode, 0) << guessed.err;
  const Json j = Json::parse(guessed.out).at(0);
  EXPECT_EQ(j["title"], "试作");
  EXPECT_EQ(j["author"], "某甲");
  EXPECT_EQ(j["language"], "zh-CN");
  // The title line before the first heading counts as a document too, beside the two chapters.
  EXPECT_EQ(j["documents"], 3);
  EXPECT_TRUE(
      std::regex_match(j["identifier"].get<std::string>(), std::regex("urn:uuid:[0-9a-f-]{36}")));

  // Standard input has no name to guess from: the title is the book's name.
  RunOptions piped;
  // This text has no title line either, which leaves only the name given to -o: "管道.epub" makes
  // the title "管道".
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
  // --vertical has to show in two places: the page direction in the package file and the writing
  // mode in the stylesheet below.
  EXPECT_THAT(opf, HasSubstr("page-progression-direction=\"rtl\""));
  // The picture is stored byte for byte, not encoded again.
  EXPECT_EQ(Entry(dir / "given.epub", "EPUB/cover.png"), ReadFile(dir / "cover.png"));
  EXPECT_THAT(Entry(dir / "given.epub", "EPUB/style.css"), HasSubstr("vertical-rl"));
}

// The date in a book comes from the novel's modification time unless SOURCE_DATE_EPOCH is set.
// Both sources are pinned by their printed date and by comparing whole files.
TEST(CliEpub, SameNovelSameBytesFromItsTimeOrSourceDateEpoch) {
  TempDir dir;
  WriteFile(dir / "a.txt", kNovel);
  // Sets access and modification time to a whole second. The ASSERT inside needs a function
  // returning void and leaves only this lambda when it fails.
  auto stamp = [&](long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.txt").c_str(), times, 0), 0);
  };
  // This lambda returns the book's bytes, so it can use only EXPECT: a fatal assertion would need
  // a void return type.
  auto book = [&](const std::string& out) {
    const RunResult r = runCli({"epub", "-o", dir / out, dir / "a.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(dir / out);
  };
  stamp(1700000000);
  const std::string first = book("1.epub");
  // The bytes are compared inside EXPECT_TRUE so that a failure does not print two whole archives.
  EXPECT_TRUE(book("2.epub") == first);
  EXPECT_THAT(Entry(dir / "1.epub", "EPUB/content.opf"), HasSubstr("2023-11-14T22:13:20Z"));
  // The counterpart: with only the novel's time changed the bytes must differ, which shows that
  // the time really goes into the book.
  stamp(1800000000);
  EXPECT_FALSE(book("3.epub") == first);

  // The variable is set in the test's own process, and the command run from it has to see it.
  setenv("SOURCE_DATE_EPOCH", "1600000000", 1);
  const std::string fixed = book("4.epub");
  // The novel's time moves between the two books, from 1800000000 to 1700000000, so equal bytes
  // mean that the variable wins over the file.
  stamp(1700000000);
  const std::string again = book("5.epub");
  // Cleared before the expectations, so that nothing run later in this process inherits the fixed
  // date.
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_TRUE(fixed == again);
  EXPECT_THAT(Entry(dir / "4.epub", "EPUB/content.opf"), HasSubstr("2020-09-13T12:26:40Z"));
}

TEST(CliEpub, FailuresNameTheFileAndTheOthersGoOn) {
  TempDir dir;
  WriteFile(dir / "good.txt", kNovel);
  WriteFile(dir / "odd.txt", "第一章 开始\n控制\x01字符\n");
  WriteFile(dir / "cover.gif", "GIF89a");

  // With one job and the missing file first, the good book can exist only if the run goes on after
  // a failure.
  const RunResult r = runCli({"epub", "-j", "1", dir / "missing.txt", dir / "good.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err,
              HasSubstr("quorlatxt-cli: " + dir / "missing.txt" + ": No such file or directory\n"));
  EXPECT_TRUE(fs::is_regular_file(dir / "good.epub"));

  // A cover that is no picture is wrong usage, said before any novel (see below).
  const RunResult cover = runCli({"epub", "--cover", dir / "cover.gif", dir / "good.txt"});
  EXPECT_EQ(cover.exitCode, 2);
  EXPECT_THAT(cover.err, HasSubstr("not a PNG or JPEG picture"));

  // A character that XML cannot hold: written visibly, and counted in a warning.
  const RunResult odd = runCli({"epub", dir / "odd.txt"});
  // A replaced character is a warning, so the status stays 0.
  EXPECT_EQ(odd.exitCode, 0) << odd.err;
  EXPECT_EQ(odd.err, "quorlatxt-cli: " + dir / "odd.txt" +
                         ": warning: 1 character could not be read and shows as \uFFFD in the "
                         "book\n");
  // Pieces are numbered from 0 in the order of the text, not by chapter. This novel starts with
  // its heading, so chapter one is p0000, while in kNovel it is p0001.
  EXPECT_THAT(Entry(dir / "odd.epub", "EPUB/p0000.xhtml"), HasSubstr("控制\uFFFD字符"));
}

// The cover is read once, before any novel, as a regular file under its size limit, and
// checked as a decoder would; anything wrong with it is one usage message naming --cover.
TEST(CliEpub, ACoverIsCheckedOnceBeforeAnyNovel) {
  TempDir dir;
  WriteFile(dir / "a.txt", kNovel);
  WriteFile(dir / "b.txt", kNovel);
  WriteFile(dir / "empty.png", "");
  // The eight signature bytes are right and filler follows, so a check of the first bytes alone
  // would accept it.
  WriteFile(dir / "starts.png", std::string("\x89PNG\r\n\x1A\n") + std::string(200, 'x'));
  // A start marker and an APP0 marker are followed by "xx", which reads as a segment length of
  // 0x7878, or 30840 bytes. The file has about 200, so it ends inside the segment.
  WriteFile(dir / "starts.jpg", std::string("\xFF\xD8\xFF\xE0") + std::string(200, 'x'));
  // The explicit length 6 is needed because the bytes contain a zero, where the string would
  // otherwise end. The scan marker FF DA comes with no frame header before it, so the picture's
  // size is nowhere given.
  WriteFile(dir / "sizeless.jpg",
            std::string("\xFF\xD8\xFF\xDA\x00\x02", 6) + std::string(20, 'x'));
  {
    // A sparse file over the limit that starts like a PNG: refused by its size, unread.
    WriteFile(dir / "huge.png", std::string("\x89PNG\r\n\x1A\n"));
    // 33 << 20 is 33 MiB, one above the limit.
    ASSERT_EQ(::truncate((dir / "huge.png").c_str(), off_t{33} << 20), 0);
  }
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The command
  // must recognise the file type without getting stuck.
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  const struct {
    std::string cover;
    std::string reason;
  } cases[] = {
      {dir / "missing.png", "No such file or directory"},
      {dir.path().string(), "is a folder"},
      {"/dev/zero", "not a regular file"},
      {dir / "fifo.png", "not a regular file"},
      {dir / "empty.png", "the file is empty"},
      {dir / "huge.png", "larger than 32 MiB"},
      {dir / "starts.png", "the PNG picture is cut short"},
      {dir / "starts.jpg", "the JPEG picture is cut short"},
      {dir / "sizeless.jpg", "the JPEG picture has no frame header (SOF) with its size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cover);
    // Both job counts must give the same single message, even though two novels are waiting for
    // the cover.
    for (const std::string jobs : {"1", "2"}) {
      const RunResult r =
          runCli({"epub", "-j", jobs, "--cover", c.cover, dir / "a.txt", dir / "b.txt"});
      EXPECT_EQ(r.exitCode, 2);
      // Comparing the whole of standard error, not a part of it, is what proves that the message
      // is not repeated for the second novel.
      EXPECT_EQ(r.err, "quorlatxt-cli: --cover '" + c.cover + "': " + c.reason +
                           "\nTry 'quorlatxt-cli --help' for more information.\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(dir / "a.epub"));
      EXPECT_FALSE(fs::exists(dir / "b.epub"));
    }
  }
  // Real pictures go in as they are.
  for (const std::string picture : {"quorlatxt.png", "logo.jpg"}) {
    SCOPED_TRACE(picture);
    const RunResult r = runCli({"epub", "--cover", QUORLA_SOURCE_DIR "/assets/" + picture, "-o",
                                dir / "c.epub", dir / "a.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The entry takes its extension from the picture, "cover.png" or "cover.jpg"; substr(1) drops
    // the dot that extension() includes.
    EXPECT_EQ(
        Entry(dir / "c.epub", "EPUB/cover." + fs::path(picture).extension().string().substr(1)),
        ReadFile(QUORLA_SOURCE_DIR "/assets/" + picture));
  }
}

// Ctrl-C or SIGTERM while a book is written: its temporary file is removed, no book is left
// half made, and the process ends by the signal.
TEST(CliEpub, AnInterruptedBookLeavesNothingBehind) {
  // The novel is made big enough that writing its book takes a while, and the signal is sent as
  // soon as a second file appears beside it.
  TempDir dir;
  std::string text = "intro\n";
  const std::string body(1500, 'x');
  // 20000 chapters of 1500 bytes make about 30 MB of text. A small novel could be finished before
  // the signal arrives.
  for (int i = 1; i <= 20000; ++i) text += "第" + std::to_string(i) + "章 t\n" + body + "\n";
  WriteFile(dir / "big.txt", text);
  // Both rounds use one folder. The second relies on the first having left only the novel, since a
  // leftover file would set off its signal too early.
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    RunOptions options = inFolder(dir.path());
    // Once anything but the novel is in the folder, the book is being written.
    options.interruptWhen = [&] { return filesIn(dir.path()).size() > 1; };
    options.interruptSignal = signal;
    const RunResult r = runCli({"epub", "big.txt"}, options);
    EXPECT_EQ(r.signal, signal) << r.err;
    // This rules out the temporary file and a finished or partial big.epub alike.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"big.txt"});
  }
}

// Standard input has no name for a book or a folder of pieces: -o names them. epub -o -
// writes the book to standard output when that is a file or a pipe.
TEST(CliEpub, StandardInputAndOutputInTheLayout) {
  TempDir dir;
  WriteFile(dir / "n.txt", kNovel);
  // The relative names in the arguments below are meant inside this folder, which lets the
  // listings show every stray file.
  RunOptions piped = inFolder(dir.path());
  piped.stdinPipe = kNovel;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"split", "-"}, "the pieces of standard input need -o DIR"},
      {{"split", "-C", "out", "-"}, "the pieces of standard input need -o DIR"},
      {{"verify", "-C", "out", "-"}, "the pieces of standard input need -o DIR"},
      {{"split", "n.txt", "-"}, "the pieces of standard input need -o DIR"},
      {{"epub", "-C", "out", "-"}, "the book of standard input needs -o FILE"},
      {{"epub", "--json", "-o", "-", "n.txt"}, "--json and -o - cannot be used together"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = runCli(c.args, piped);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "quorlatxt-cli: " + c.message +
                         "\nTry 'quorlatxt-cli --help' for more information.\n");
    // A refused command must not even have created the folder "out" that some of the cases name.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"n.txt"});
  }

  // The same book as -o FILE gives, on standard output and nowhere else.
  ASSERT_EQ(runCli({"epub", "-o", dir / "named.epub", dir / "n.txt"}).exitCode, 0);
  RunOptions toFile = inFolder(dir.path());
  toFile.stdoutPath = dir / "out.bin";
  const RunResult named = runCli({"epub", "-o", "-", "n.txt"}, toFile);
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.err, "");
  // Equal to the book written by -o FILE, so nothing else, such as the printed name, is mixed into
  // the output.
  EXPECT_TRUE(ReadFile(dir / "out.bin") == ReadFile(dir / "named.epub"));
  // A book of standard input to standard output: a whole book, its author from its text.
  RunOptions both = piped;
  // The copy keeps the folder and the piped novel and adds only a place for the output.
  both.stdoutPath = dir / "piped.bin";
  const RunResult fromInput = runCli({"epub", "-o", "-", "-"}, both);
  EXPECT_EQ(fromInput.exitCode, 0) << fromInput.err;
  EXPECT_THAT(Entry(dir / "piped.bin", "EPUB/content.opf"),
              HasSubstr("<dc:creator>某甲</dc:creator>"));
  // The full listing shows that "-" was not taken as a file name and that no temporary file stayed
  // behind.
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"n.txt", "named.epub", "out.bin", "piped.bin"}));

  // Never onto a terminal.
  RunOptions terminal = inFolder(dir.path());
  // Both streams are terminals here, and the refusal is wrong usage like the combinations above.
  terminal.stderrTerminal = true;
  terminal.stdoutTerminal = true;
  const RunResult onTerminal = runCli({"epub", "-o", "-", "n.txt"}, terminal);
  EXPECT_EQ(onTerminal.exitCode, 2);
  EXPECT_THAT(onTerminal.err, HasSubstr("-o -: standard output is a terminal"));
}

// A book's name may be as long as the system allows; a name held by a folder, a device, a
// FIFO or a link is refused before any work, in plain words.
TEST(CliEpub, BookNamesUpToTheLimitAndNamesThatAreNoFile) {
  TempDir dir;
  // 250 letters and ".epub" make 255 bytes, the usual longest file name on Linux. A temporary name
  // built by adding to the book's name would be too long.
  const std::string stem(250, 'a');
  WriteFile(dir / (stem + ".txt"), kNovel);
  WriteFile(dir / "n.txt", kNovel);
  const RunResult beside = runCli({"epub", dir / (stem + ".txt")});
  EXPECT_EQ(beside.exitCode, 0) << beside.err;
  EXPECT_TRUE(fs::is_regular_file(dir / (stem + ".epub")));
  // A name given to -o is used as it stands, with no extension added; this one has no room for
  // any.
  const std::string longest(255, 'b');
  const RunResult named = runCli({"epub", "-o", dir / longest, dir / "n.txt"});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_TRUE(fs::is_regular_file(dir / longest));

  fs::create_directory(dir / "shelf");
  ASSERT_EQ(::mkfifo((dir / "fifo.epub").c_str(), 0600), 0);
  WriteFile(dir / "old.epub", "old");
  // The link leads to a regular file, so looking at the target alone would find nothing to refuse.
  fs::create_symlink(dir / "old.epub", dir / "link.epub");
  const struct {
    std::string book;
    std::string reason;
  } cases[] = {
      {dir / "shelf", "is a folder; -C '" + dir / "shelf" + "' writes the books into it"},
      {"/dev/null", "is not a regular file"},
      {dir / "fifo.epub", "is not a regular file"},
      {dir / "link.epub", "is a symbolic link; not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.book);
    const RunResult r = runCli({"epub", "-o", c.book, dir / "n.txt"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "quorlatxt-cli: '" + c.book + "' " + c.reason +
                         "\nTry 'quorlatxt-cli --help' for more information.\n");
  }
  // /dev/stdout is refused whatever standard output is: a pipe is no regular file, and a file
  // is reached through a link that is never replaced.
  RunOptions toPipe;
  toPipe.stdoutClosedPipe = true;
  const RunResult toStdoutPipe = runCli({"epub", "-o", "/dev/stdout", dir / "n.txt"}, toPipe);
  EXPECT_EQ(toStdoutPipe.exitCode, 2);
  EXPECT_THAT(toStdoutPipe.err, HasSubstr("'/dev/stdout' is not a regular file\n"));
  const RunResult toStdout = runCli({"epub", "-o", "/dev/stdout", dir / "n.txt"});
  EXPECT_EQ(toStdout.exitCode, 2);
  EXPECT_THAT(toStdout.err, HasSubstr("'/dev/stdout' is a symbolic link; not followed\n"));
  EXPECT_EQ(toStdout.out, "");
  // The link's target keeps its old contents, and the folder named as a book stays empty.
  EXPECT_EQ(ReadFile(dir / "old.epub"), "old");
  EXPECT_TRUE(fs::is_empty(dir / "shelf"));

  // A book that would be written over another novel of the run (a hard link to it).
  ASSERT_EQ(::link((dir / "n.txt").c_str(), (dir / "m.epub").c_str()), 0);
  // The book of m.txt would be m.epub, which is the same file as n.txt under another name.
  // Comparing paths cannot show this; the files themselves have to be compared.
  WriteFile(dir / "m.txt", kNovel);
  for (const std::string jobs : {"1", "2"}) {
    const RunResult over = runCli({"epub", "-j", jobs, dir / "m.txt", dir / "n.txt"});
    EXPECT_EQ(over.exitCode, 2);
    EXPECT_THAT(over.err,
                HasSubstr("'" + dir / "m.epub" + "' is the novel '" + dir / "n.txt" +
                          "', which the book of '" + dir / "m.txt" + "' would overwrite"));
    // The novel is read back after each round, because a write through the hard link would have
    // changed it.
    EXPECT_EQ(ReadFile(dir / "n.txt"), kNovel);
  }
}

// What --title gives is held as one line: a control character is U+FFFD in the book, in
// --json, and counted in the warning; a line end never reaches the metadata or the cover.
TEST(CliEpub, ATitleWithControlsIsHeldAsTheBookHoldsIt) {
  TempDir dir;
  WriteFile(dir / "n.txt", kNovel);
  const RunResult r =
      runCli({"epub", "--json", "--title", "上\n下\x01", "-o", dir / "t.epub", dir / "n.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out).at(0)["title"], "上\uFFFD下\uFFFD");
  // The line end and the \x01 each count as one replaced character, though neither comes from the
  // novel's text.
  EXPECT_EQ(Json::parse(r.out).at(0)["replaced_characters"], 2);
  EXPECT_EQ(r.err,
            "quorlatxt-cli: " + dir / "n.txt" +
                ": warning: 2 characters could not be read and show as \uFFFD in the book\n");
  EXPECT_THAT(Entry(dir / "t.epub", "EPUB/content.opf"),
              HasSubstr("<dc:title>上\uFFFD下\uFFFD</dc:title>"));
  // No --cover is given here, so the book has a drawn cover with the title in it, one more place
  // where a raw line end could slip through.
  EXPECT_THAT(Entry(dir / "t.epub", "EPUB/cover.svg"), HasSubstr(">上\uFFFD下\uFFFD</text>"));
  EXPECT_THAT(Entry(dir / "t.epub", "EPUB/toc.ncx"), ::testing::Not(HasSubstr("上\n")));
}

// A name with a line end is printed escaped, one line per name, as split prints pieces.
TEST(CliEpub, NamesWithLineEndsArePrintedEscaped) {
  TempDir dir;
  WriteFile(dir / "a\nb.txt", kNovel);
  WriteFile(dir / "c.txt", kNovel);
  RunOptions here = inFolder(dir.path());
  const RunResult book = runCli({"epub", "a\nb.txt"}, here);
  EXPECT_EQ(book.exitCode, 0) << book.err;
  // What is printed is a backslash and an "n", two characters, while the file on disk, checked
  // next, has the real line end in its name.
  EXPECT_EQ(book.out, "a\\nb.epub\n");
  EXPECT_TRUE(fs::is_regular_file(dir / "a\nb.epub"));

  ASSERT_EQ(runCli({"split", "a\nb.txt"}, here).exitCode, 0);
  // verify compares the novel with the pieces that the split just before has written, so that
  // split must have succeeded.
  const RunResult verify = runCli({"verify", "a\nb.txt"}, here);
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_THAT(verify.out, ::testing::StartsWith("ok\ta\\nb.txt\t"));
  // A piece's file name starts with its number, 0 being the text before the first heading.
  // Removing piece 1 gives verify something to report.
  fs::remove(dir / "a\nb/1第一章 开端.txt");
  const RunResult damaged = runCli({"verify", "a\nb.txt"}, here);
  EXPECT_EQ(damaged.exitCode, 1);
  // The missing piece is listed on standard output and the message about the novel goes to
  // standard error; both escape the name.
  EXPECT_EQ(damaged.out, "missing\ta\\nb/1第一章 开端.txt\n");
  EXPECT_THAT(damaged.err, ::testing::StartsWith("quorlatxt-cli: a\\nb.txt: "));

  // Two files are given so that headings prints a "==> name <==" line for each, the only place
  // where it shows the name here.
  const RunResult headings = runCli({"headings", "a\nb.txt", "c.txt"}, here);
  EXPECT_EQ(headings.exitCode, 0) << headings.err;
  EXPECT_THAT(headings.out, ::testing::StartsWith("==> a\\nb.txt <==\n"));
  EXPECT_THAT(headings.out, HasSubstr("\n==> c.txt <==\n"));
}

// The output of a shell command, run to its end.
std::string Output(const std::string& command) {
  // popen passes on standard output only, so callers that want error messages too add 2>&1 to the
  // command.
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Books are made by a module that only `epub` loads, and texts converted by one that only
// `convert` loads: the program itself starts without libzip and without OpenCC. Installed,
// the program finds its modules beside it as it does in the build tree.
TEST(CliEpub, TheModulesAreLoadedOnlyForBooksAndConversionsFromTheBuildTreeOrInstalled) {
  // With LD_TRACE_LOADED_OBJECTS set, the dynamic loader lists the shared libraries and exits
  // without running the program, as ldd does.
  const std::string libraries = Output("LD_TRACE_LOADED_OBJECTS=1 '" QUORLA_CLI_PATH "'");
  // This must hold first: an empty listing would satisfy each of the "not loaded" checks below
  // without proving anything.
  ASSERT_THAT(libraries, HasSubstr("libc.so"));
  EXPECT_THAT(libraries, Not(HasSubstr("libzip")));
  EXPECT_THAT(libraries, Not(HasSubstr("libopencc")));
  EXPECT_THAT(libraries, Not(HasSubstr("libmarisa")));
  // Built to start fast, it carries these in itself.
  if (QUORLA_CLI_STATIC_LIBRARIES) {
    for (const char* library : {"libstdc++", "libpcre2", "libuchardet"})
      EXPECT_THAT(libraries, Not(HasSubstr(library)));
  }

  TempDir dir;
  WriteFile(dir / "novel.txt", kNovel);
  const std::string install = std::string("'") + QUORLA_CMAKE_COMMAND + "' --install '" +
                              QUORLA_BINARY_DIR + "' --prefix '" + dir / "prefix" + "' 2>&1";
  // The output of a good install is dropped. The message after << is evaluated only on failure,
  // when it runs the install again to show what it says.
  ASSERT_EQ(std::system((install + " >/dev/null").c_str()), 0) << Output(install);
  const std::string installed = dir / "prefix/bin/quorlatxt-cli";
  const std::string run =
      "'" + installed + "' epub -o '" + dir / "book.epub" + "' '" + dir / "novel.txt" + "' 2>&1";
  // Standard error is joined in, so an exact match also means that the installed program gave no
  // warning.
  EXPECT_EQ(Output(run), dir / "book.epub" + "\n");
  EXPECT_THAT(Entry(dir / "book.epub", "EPUB/p0001.xhtml"), HasSubstr("<p>正文。</p>"));
  // A book in the other script: the book module converts with its own converter.
  const std::string traditional = "'" + installed + "' epub --convert s2t -o '" +
                                  dir / "traditional.epub" + "' '" + dir / "novel.txt" + "' 2>&1";
  EXPECT_EQ(Output(traditional), dir / "traditional.epub" + "\n");
  EXPECT_THAT(Entry(dir / "traditional.epub", "EPUB/p0001.xhtml"), HasSubstr("<p>正文。</p>"));
  // 开 changes to 開 while 正文 is the same in both scripts, which is why the line before expects the
  // paragraph unchanged.
  EXPECT_THAT(Entry(dir / "traditional.epub", "EPUB/p0001.xhtml"), HasSubstr("開端"));
  const std::string convert = "'" + installed + "' convert --convert s2t -o '" +
                              dir / "converted.txt" + "' '" + dir / "novel.txt" + "' 2>&1";
  EXPECT_EQ(Output(convert), dir / "converted.txt" + "\n");
  EXPECT_EQ(ReadFile(dir / "converted.txt"),
            "《試作》作者：某甲\n第一章 開端\n\u3000\u3000正文。\n第二章 重逢\n正文。\n");

  // Without its modules the program still lists headings, and `epub` and `convert` say what
  // is missing.
  fs::remove_all(dir / "prefix/lib");
  // Only the status matters here: headings has to work with the modules gone.
  EXPECT_EQ(
      std::system(("'" + installed + "' headings '" + dir / "novel.txt" + "' >/dev/null").c_str()),
      0);
  // The book gets a new name, so that its absence below cannot be confused with the one made
  // earlier.
  const std::string missing = Output("'" + installed + "' epub -o '" + dir / "again.epub" + "' '" +
                                     dir / "novel.txt" + "' 2>&1");
  EXPECT_THAT(missing, HasSubstr("libquorlatxt-epub.so: cannot load the book writer"));
  EXPECT_FALSE(fs::exists(dir / "again.epub"));
  const std::string noConverter = Output("'" + installed + "' convert --convert s2t -o '" +
                                         dir / "again.txt" + "' '" + dir / "novel.txt" + "' 2>&1");
  EXPECT_THAT(noConverter, HasSubstr("libquorlatxt-convert.so: cannot load the script converter"));
  EXPECT_FALSE(fs::exists(dir / "again.txt"));
}

// epubcheck's findings on `book`, where it is installed: none expected.
void ExpectClean(const std::string& book) {
  if (const std::optional<std::string> findings = quorla::test::EpubCheckFindings(book)) {
    EXPECT_EQ(*findings, "") << book;
  }
}

// Input that is not a proper novel: some of it fails with status 1, the rest is still processed
// with a note and status 0. The exact text of standard error is pinned in each case.
TEST(CliEpub, WhatIsNotANovelIsToldPlainly) {
  TempDir dir;
  fs::create_directory(dir / "novels");
  std::string binary(4096, '\0');
  // 7 and 256 share no factor, so i * 7 % 256 runs through all 256 byte values, zero included, in
  // each stretch of 256 bytes. The result is binary by any measure, yet the same in every run.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 256);
  WriteFile(dir / "data.bin", binary);
  WriteFile(dir / "story.txt", "一段没有标题的文字。\n第二行。\n");
  std::string prose;
  // The ordinary lines keep the two bad bytes in bad.txt a tiny share of the text, so it is a
  // novel with damage and not binary data.
  for (int i = 0; i < 20; ++i) prose += "他们从东边走过来，说了很多话。\n";
  // FF and FE occur nowhere in valid UTF-8, and each counts as one unreadable character, hence the
  // 2 in the expected warning.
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
  // Checked before the forced run below, which creates this very file.
  EXPECT_FALSE(fs::exists(dir / "data.epub"));
  // --force makes the book all the same.
  const RunResult forced = runCli({"epub", "--force", "-q", dir / "data.bin"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "data.epub"));
}

// Two demanding books of one long novel: first the options for script, layout, style and font
// together, then the joining of wrapped lines, judged against a book made without wrapping.
TEST(CliEpub, ConvertedStyledVerticalAndWrappedBooksPassEpubcheck) {
  if (!fs::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  TempDir dir;
  fs::copy_file(QUORLA_CORPUS_DIR "/hongloumeng.gbk.txt", dir / "红楼梦.gbk.txt");
  WriteFile(dir / "mine.css", "p { text-indent: 2em; color: #222; }\n");
  const char* dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  std::vector<std::string> args = {"epub",           "--convert",           "s2tw",   "--vertical",
                                   "--css",          dir / "mine.css",      "--json", "-o",
                                   dir / "all.epub", dir / "红楼梦.gbk.txt"};
  // The font is optional: where it is not installed, the book is made without one and the other
  // checks still hold.
  if (fs::exists(dejaVu)) {
    // Both inserts go to the same place, so the path goes in first and "--font" is then pushed in
    // front of it.
    args.insert(args.begin() + 1, dejaVu);
    args.insert(args.begin() + 1, "--font");
  }
  const RunResult r = runCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json j = Json::parse(r.out).at(0);
  EXPECT_EQ(j["title"], "紅樓夢");  // from the first line 《红楼梦》曹雪芹, converted
  EXPECT_EQ(j["author"], "曹雪芹");
  // The language follows the target of the conversion: s2tw gives zh-TW, where an unconverted book
  // has zh-CN.
  EXPECT_EQ(j["language"], "zh-TW");
  EXPECT_THAT(Entry(dir / "all.epub", "EPUB/p0001.xhtml"), HasSubstr("href=\"user.css\""));
  ExpectClean(dir / "all.epub");

  // A hard-wrapped form of the same novel: its paragraphs come back whole.
  const RunResult byLine =
      runCli({"epub", "--paragraphs", "line", "-o", dir / "plain.epub", dir / "红楼梦.gbk.txt"});
  ASSERT_EQ(byLine.exitCode, 0) << byLine.err;
  // The wrapped text is built from the UTF-8 file and the plain book from the GBK one, so the
  // comparison below also spans two encodings.
  std::string wrapped;
  for (const std::string& line : lines(ReadFile(QUORLA_CORPUS_DIR "/hongloumeng.utf8.txt"))) {
    std::u32string text;
    // The text is decoded first because lines are cut by characters. Cutting by bytes could split
    // one of the three-byte characters.
    for (std::size_t i = 0; i < line.size();) {
      const auto c =
          quorla::DecodeChar(quorla::TextEncoding::Utf8, std::string_view(line).substr(i));
      // Spaces and tabs are dropped only while nothing else has been kept, so those inside a line
      // survive.
      if (!(text.empty() && (c.codePoint == U' ' || c.codePoint == U'\t'))) text += c.codePoint;
      i += c.length;
    }
    if (text.empty()) continue;
    // Only the first line of a paragraph gets this indent. It is the mark by which a new paragraph
    // can be told from a continued line.
    text = U"\u3000\u3000" + text;
    // The 32 characters include the indent: a paragraph of 70 becomes 72 with it and is cut into
    // lines of 32, 32 and 8.
    for (std::size_t at = 0; at < text.size(); at += 32) {
      for (char32_t c : text.substr(at, 32)) quorla::AppendUtf8(wrapped, c);
      wrapped += "\n";
    }
  }
  WriteFile(dir / "wrapped.txt", wrapped);
  // No --paragraphs option is given, so the command has to notice by itself that the lines are
  // wrapped.
  const RunResult joined = runCli({"epub", "-o", dir / "joined.epub", dir / "wrapped.txt"});
  ASSERT_EQ(joined.exitCode, 0) << joined.err;
  // The same paragraphs as the book of the unwrapped novel, chapter by chapter.
  for (const char* chapter : {"EPUB/p0001.xhtml", "EPUB/p0002.xhtml", "EPUB/p0050.xhtml"})
    EXPECT_EQ(Entry(dir / "joined.epub", chapter), Entry(dir / "plain.epub", chapter)) << chapter;
  ExpectClean(dir / "joined.epub");
}

// Each case adds one bad file to an otherwise good command, and one message naming that file must
// be the only result.
TEST(CliEpub, CssAndFontFilesAreChecked) {
  TempDir dir;
  WriteFile(dir / "a.txt", kNovel);
  // The byte C0 cannot occur in UTF-8, so this one byte spoils an otherwise harmless stylesheet.
  WriteFile(dir / "bad.css", "p { }\xC0\n");
  WriteFile(dir / "fake.otf", "GIF89a not a font");
  // One byte over 1 MiB, 1048577 in all, so that the limit is tested right at its edge.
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
    // Status 1, as for a novel that cannot be read, whereas a bad --cover ends with 2.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "quorlatxt-cli: " + c.err + "\n");
    EXPECT_FALSE(fs::exists(dir / "a.epub"));
  }
}

// The converted text is held against fixed words, against the opencc tool where there is one, and
// against its own way back.
TEST(CliConvert, TheTextIsOpenccsAndLandsBesideTheNovel) {
  TempDir dir;
  const std::string text = "头发发展\r\n计算机软件，鼠标。\r\n后来他们都来了。\r\n";
  // The source is GBK with CRLF line ends. The result is expected in UTF-8 with the line ends
  // kept.
  WriteFile(dir / "简体.gbk.txt", toGbk(text));
  const RunResult r = runCli({"convert", "--convert", "s2t", dir / "简体.gbk.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The encoding part of the name gives way to the conversion: "简体.gbk.txt" becomes "简体.s2t.txt".
  EXPECT_EQ(r.out, dir / "简体.s2t.txt" + "\n");
  const std::string converted = ReadFile(dir / "简体.s2t.txt");
  // The tool may not be installed. The fixed text after this block is checked either way.
  if (std::system("command -v opencc >/dev/null 2>&1") == 0) {
    WriteFile(dir / "in.txt", text);
    ASSERT_EQ(
        std::system(("opencc -c s2t.json -i '" + dir / "in.txt" + "' -o '" + dir / "tool.txt" + "'")
                        .c_str()),
        0);
    EXPECT_EQ(converted, ReadFile(dir / "tool.txt"));
  }
  // 发 stands for two traditional characters, 髮 in 頭髮 and 發 in 發展, so the conversion has to go by
  // words and not by single characters.
  EXPECT_EQ(converted, "頭髮發展\r\n計算機軟件，鼠標。\r\n後來他們都來了。\r\n");

  const RunResult back =
      runCli({"convert", "--convert", "t2s", "-o", dir / "back.txt", dir / "简体.s2t.txt"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  // The way back gives the original characters and line ends, in UTF-8 and not in the GBK of the
  // first source.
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
  // This is a failure of the one file, with status 1, and not wrong usage like the two cases
  // before it.
  EXPECT_EQ(self.exitCode, 1);
  EXPECT_THAT(self.err, HasSubstr("it is the source file itself"));
  // The source must still hold its GBK bytes, so it was neither emptied nor replaced before the
  // refusal.
  EXPECT_EQ(ReadFile(dir / "简体.gbk.txt"), toGbk(text));
}

}  // namespace
