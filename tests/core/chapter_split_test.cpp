// The splitter: which pieces a source gives, their names and bytes, and that a failure
// never costs the user data.
#include "core/chapter_split.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/chapter_scan.h"
#include "core/errors.h"
#include "core/heading_walk.h"
#include "core/piece_plan.h"
#include "core/source_file.h"
#include "core/text_encoding.h"
#include "test_support.h"

namespace quorla {
namespace {

using namespace quorla::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A piece as the test expects it: its file-system name and its bytes.
using Piece = std::pair<std::string, std::string>;

std::string Utf8(const std::string& gbk) { return GbkToUtf8(gbk); }

// Splits `content` (saved as `sourceName` in a folder of its own) into a fresh output folder
// and returns the pieces in the order they were written.
std::vector<Piece> SplitIntoFolder(const std::string& content) {
  ScratchDir in, out;
  WriteFile(in.file("novel.txt"), content);
  std::vector<std::string> written;
  {
    CurrentFolder here(out.path());
    SplitChapters(in.file("novel.txt"), [&](const std::string& name) { written.push_back(name); });
  }
  EXPECT_EQ(ReadFile(in.file("novel.txt")), content) << "the source must stay unchanged";
  std::vector<std::string> sorted = written;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(ListFiles(out.path()), sorted) << "exactly the reported pieces are in the folder";
  std::vector<Piece> pieces;
  std::string joined;
  for (const auto& name : written) {
    pieces.emplace_back(name, ReadFile(out.file(name)));
    joined += pieces.back().second;
  }
  EXPECT_EQ(joined, content) << "the pieces joined in order give back the source";
  return pieces;
}

TEST(PieceFileName, NumberTitleAndReplacements) {
  struct Case {
    const char* name;
    std::int32_t number;
    std::string title, expected;
  } cases[] = {
      {"preface", 0, kPreface, "0" + kPreface + ".txt"},
      {"numbers are not padded", 10, "x", "10x.txt"},
      {"backslash, slash, colon, NUL", 3, std::string("a\\b/c:d\0e", 9), "3a_b_c_d_e.txt"},
      {"GBK character with trail byte 0x5C is kept", 1, "\xD5\\\xB9\\", "1\xD5\\\xB9\\.txt"},
      {"lone lead byte at the end is a character of its own", 2, "a\xD5", "2a\xD5.txt"},
      {"lead byte before an ASCII backslash-less byte", 4, "\x81\x7F\\", "4\x81\x7F_.txt"},
      {"lead byte before a slash: the slash is no trail byte", 5, "\xB5/", "5\xB5_.txt"},
      {"other characters untouched", 6, "<>|?* \t\"", "6<>|?* \t\".txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PieceFileName(c.number, c.title), c.expected);
  }
  EXPECT_EQ(PrefaceTitle, kPreface);
}

TEST(PieceFileName, FileSystemNameIsUtf8WithReplacementForBadBytes) {
  EXPECT_EQ(PieceFileSystemName(0, PrefaceTitle), "0前言.txt");
  EXPECT_EQ(PieceFileSystemName(7, Heading(kYi)), "7第一章 开始.txt");
  EXPECT_EQ(PieceFileSystemName(1,
                                "a\xFF"
                                "b"),
            "1a\xEF\xBF\xBD"
            "b.txt");
}

TEST(SplitChapters, PiecesFollowTheHeadings) {
  const std::string h1 = Heading(kYi), h2 = Heading(kEr), h3 = Heading(kSan);
  const std::string pre = "preface\r\n";
  struct Case {
    const char* name;
    std::string content;
    std::vector<Piece> pieces;
  } cases[] = {
      {"empty file", "", {{"0前言.txt", ""}}},
      {"no heading", "no chapters here\r\n", {{"0前言.txt", "no chapters here\r\n"}}},
      {"only heading at byte 0", h1 + "\r\nbody", {{Utf8("0" + h1 + ".txt"), h1 + "\r\nbody"}}},
      {"heading at byte 0 and more",
       h1 + "\r\na\r\n" + h2 + "\r\nb",
       {{Utf8("0" + h1 + ".txt"), h1 + "\r\na\r\n"}, {Utf8("1" + h2 + ".txt"), h2 + "\r\nb"}}},
      {"preface then headings",
       pre + h1 + "\r\na\r\n" + h2 + "\r\nb\r\n",
       {{"0前言.txt", pre},
        {Utf8("1" + h1 + ".txt"), h1 + "\r\na\r\n"},
        {Utf8("2" + h2 + ".txt"), h2 + "\r\nb\r\n"}}},
      {"indentation ends the previous piece",
       pre + kIdeoSpace + h1 + "\r\na",
       {{"0前言.txt", pre + kIdeoSpace}, {Utf8("1" + h1 + ".txt"), h1 + "\r\na"}}},
      {"heading starting inside a double-byte character",
       "\xC4\xB5\xDA\xA1" + kZhang + " t\r\n",
       {{"0前言.txt", "\xC4"},
        {Utf8("1\xB5\xDA\xA1" + kZhang + " t.txt"), "\xB5\xDA\xA1" + kZhang + " t\r\n"}}},
      {"same heading twice",
       h1 + "\n" + h1 + "\n",
       {{Utf8("0" + h1 + ".txt"), h1 + "\n"}, {Utf8("1" + h1 + ".txt"), h1 + "\n"}}},
      {"slash and colon in a heading",
       "x" + kDi + kYi + kZhang + " a/b:c",
       {{"0前言.txt", "x"},
        {Utf8("1" + kDi + kYi + kZhang + " a_b_c.txt"), kDi + kYi + kZhang + " a/b:c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitIntoFolder(c.content), c.pieces);
  }
}

// A heading that fits a name in GBK but not in UTF-8 (the file system's 255 bytes): the
// title is shortened at a character boundary and the split goes on to its last piece.
TEST(SplitChapters, ATitleTooLongForANameIsShortened) {
  std::string title, utf8Title;
  for (int i = 0; i < 120; ++i) {
    title += kZhang;  // 章: two bytes in GBK, three in UTF-8
    utf8Title += "章";
  }
  const std::string h1 = kDi + kYi + kZhang + " " + title, h2 = Heading(kEr);
  std::string expected = "1第一章 " + utf8Title;
  while (expected.size() > 251) expected.resize(expected.size() - 3);
  const auto pieces = SplitIntoFolder("p\n" + h1 + "\nbody\n" + h2 + "\n");
  EXPECT_THAT(pieces,
              ElementsAre(Piece{"0前言.txt", "p\n"}, Piece{expected + ".txt", h1 + "\nbody\n"},
                          Piece{Utf8("2" + h2 + ".txt"), h2 + "\n"}));
}

TEST(SplitChapters, NumbersRunPastNineUnpadded) {
  std::string content = "p\n";
  for (int i = 0; i < 11; ++i)
    content += Heading(kYi, std::string(1, static_cast<char>('a' + i))) + "\n";
  auto pieces = SplitIntoFolder(content);
  ASSERT_EQ(pieces.size(), 12u);
  EXPECT_EQ(pieces[9].first, Utf8("9" + Heading(kYi, "i") + ".txt"));
  EXPECT_EQ(pieces[10].first, Utf8("10" + Heading(kYi, "j") + ".txt"));
}

TEST(SplitChapters, RealNovelsJoinBackAndKeepTheirHeadings) {
  for (const char* name : {"ahq-zhengzhuan.gbk.md", "hulanhezhuan.gbk.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(QUORLA_CORPUS_DIR) + "/" + name;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present";
    auto pieces = SplitIntoFolder(ReadFile(path));
    EXPECT_FALSE(pieces.empty());
  }
}

// A file that is valid UTF-8 throughout is cut by the same rule over its characters, into
// pieces named as a GBK file's are; anything else is cut on its bytes.
TEST(SplitChapters, AValidUtf8FileIsCutByTheSameRuleOverItsCharacters) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string content;
    std::vector<Piece> pieces;
  } cases[] = {
      {"preface and two headings",
       "序言\n第一章 开始\n甲\r\n　第二章 重逢\n乙",
       {{"0前言.txt", "序言\n"},
        {"1第一章 开始.txt", "第一章 开始\n甲\r\n　"},
        {"2第二章 重逢.txt", "第二章 重逢\n乙"}}},
      {"heading at byte 0", "第一章 开始\n甲", {{"0第一章 开始.txt", "第一章 开始\n甲"}}},
      {"byte-order mark, then a heading: piece 0 keeps the mark",
       bom + "第一章 开始\n甲",
       {{"0第一章 开始.txt", bom + "第一章 开始\n甲"}}},
      {"byte-order mark, then a preface",
       bom + "序\n第一章 开始",
       {{"0前言.txt", bom + "序\n"}, {"1第一章 开始.txt", "第一章 开始"}}},
      {"slash and colon in a title", "第一章 a/b:c", {{"0第一章 a_b_c.txt", "第一章 a/b:c"}}},
      {"a character GBK lacks stays in the title", "第一章 😀\n", {{"0第一章 😀.txt", "第一章 😀\n"}}},
      {"full-width space after 章 is no heading",
       "第一章　开始\n",
       {{"0前言.txt", "第一章　开始\n"}}},
      {"a stray byte at the end: cut on its bytes",
       "第一章 开始\n\xFF",
       {{"0前言.txt", "第一章 开始\n\xFF"}}},
      {"a last character cut short: cut on its bytes",
       "第一章 开始\n\xE5\xBC",
       {{"0前言.txt", "第一章 开始\n\xE5\xBC"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitIntoFolder(c.content), c.pieces);
  }
}

// Every real novel in both of its encodings: a GBK file is cut exactly as the walk over its
// bytes cuts it, and the UTF-8 form of the same novel gives the same headings and piece
// names, each piece the same characters.
TEST(SplitChapters, TheCorpusInUtf8IsCutAsItsGbkFormIs) {
  if (!std::filesystem::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  const std::string corpus = QUORLA_CORPUS_DIR;
  std::size_t withHeadings = 0;
  for (const char* work : {"ahq-zhengzhuan", "hongloumeng", "hulanhezhuan"}) {
    SCOPED_TRACE(work);
    std::string gbkFile, utf8File;
    for (const char* suffix : {".md", ".txt"}) {
      if (std::filesystem::exists(corpus + "/" + work + ".gbk" + suffix)) {
        gbkFile = corpus + "/" + work + ".gbk" + suffix;
        utf8File = corpus + "/" + work + ".utf8" + suffix;
      }
    }
    ASSERT_FALSE(gbkFile.empty());
    const std::string gbk = ReadFile(gbkFile), utf8 = ReadFile(utf8File);
    ASSERT_FALSE(IsUtf8Text(gbk));

    // The GBK file: the walk over its bytes, planned with the window's settings.
    std::vector<HeadingMatch> walked;
    WalkHeadings({std::make_shared<const std::string>(gbk), TextEncoding::Gbk, 0}, {},
                 [&](const HeadingMatch& h) { walked.push_back(h); });
    std::vector<std::string> walkedTexts, walkedTitles;
    for (const auto& h : walked) {
      walkedTexts.push_back(gbk.substr(h.offset, h.end - h.offset));
      walkedTitles.push_back(GbkToUtf8(walkedTexts.back()));
    }
    std::vector<ChapterHeading> gbkScan, utf8Scan;
    ScanChapterHeadings(gbkFile, {}, [&](const ChapterHeading& h) { gbkScan.push_back(h); });
    ScanChapterHeadings(utf8File, {}, [&](const ChapterHeading& h) { utf8Scan.push_back(h); });
    std::vector<std::string> gbkTexts, gbkTitles, utf8Texts, utf8Titles;
    for (const auto& h : gbkScan) {
      gbkTexts.push_back(h.text);
      gbkTitles.push_back(h.title);
    }
    for (const auto& h : utf8Scan) {
      utf8Texts.push_back(h.text);
      utf8Titles.push_back(h.title);
    }
    EXPECT_EQ(gbkTexts, walkedTexts);
    EXPECT_EQ(gbkTitles, walkedTitles);
    EXPECT_EQ(utf8Titles, gbkTitles);
    EXPECT_EQ(utf8Texts, gbkTexts);
    if (!gbkTexts.empty()) ++withHeadings;

    const std::vector<Piece> gbkPieces = SplitIntoFolder(gbk);
    const auto plan = PlanPieces(walked, gbk.size(), {});
    ASSERT_EQ(gbkPieces.size(), plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(gbkPieces[i].first, plan[i].fileName);
      EXPECT_EQ(gbkPieces[i].second, gbk.substr(plan[i].offset, plan[i].length));
    }
    const std::vector<Piece> utf8Pieces = SplitIntoFolder(utf8);
    ASSERT_EQ(utf8Pieces.size(), gbkPieces.size());
    for (std::size_t i = 0; i < utf8Pieces.size(); ++i) {
      EXPECT_EQ(utf8Pieces[i].first, gbkPieces[i].first);
      EXPECT_EQ(Convert(utf8Pieces[i].second, "CP936", "UTF-8"), gbkPieces[i].second)
          << "piece " << i;
    }
  }
  EXPECT_GT(withHeadings, 0u) << "no novel of the corpus has a heading the walk finds";
}

TEST(SplitChapters, SplittingAgainOverwritesSameNamedPiecesOnly) {
  ScratchDir in, out;
  CurrentFolder here(out.path());
  WriteFile(out.file("0前言.txt"), "an older, longer preface piece");
  WriteFile(out.file("keep.txt"), "unrelated");
  WriteFile(in.file("n.txt"), "new\n" + Heading(kYi));
  SplitChapters(in.file("n.txt"));
  EXPECT_EQ(ReadFile(out.file("0前言.txt")), "new\n");
  EXPECT_EQ(ReadFile(out.file("keep.txt")), "unrelated");
}

TEST(SplitChapters, NoFileChosenWritesNothing) {
  ScratchDir out;
  CurrentFolder here(out.path());
  EXPECT_EQ(MessageOfCall<EFOpenError>([] { SplitChapters(""); }),
            "Cannot open file \"\". " + SysErrorMessage(ENOENT));
  EXPECT_THAT(ListFiles(out.path()), IsEmpty());
}

// A source named like its own first piece, reached by its name, a hard link or a symbolic
// link: the piece must not be created over it. The same file is refused as held; a symbolic
// link is refused as such, before its target is looked at.
TEST(SplitChapters, APieceNeverOverwritesTheSource) {
  const std::string content = "preface bytes\r\n" + Heading(kYi) + "\r\nbody";
  const std::string held =
      "The process cannot access the file because it is being used by another process";
  const std::pair<const char*, std::string> cases[] = {
      {"same name", held}, {"hard link", held}, {"symbolic link", SysErrorMessage(ELOOP)}};
  for (const auto& [how, reason] : cases) {
    SCOPED_TRACE(how);
    ScratchDir dir, elsewhere;
    CurrentFolder here(dir.path());
    std::string source = dir.file("0前言.txt");
    if (std::string(how) != "same name") {
      source = elsewhere.file("novel.txt");
      WriteFile(source, content);
      if (std::string(how) == "hard link")
        std::filesystem::create_hard_link(source, dir.file("0前言.txt"));
      else
        std::filesystem::create_symlink(source, dir.file("0前言.txt"));
    } else {
      WriteFile(source, content);
    }
    EXPECT_EQ(MessageOfCall<EFCreateError>([&] { SplitChapters(source); }),
              "Cannot create file \"" + dir.file("0前言.txt") + "\". " + reason);
    EXPECT_EQ(ReadFile(source), content);
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"0前言.txt"});
  }
}

// Symbolic links named like pieces, as a shared folder or an unpacked archive may hold them:
// the split stops at the first with the create message and writes nothing through it.
TEST(SplitChapters, APieceNamedLikeASymbolicLinkStopsTheSplit) {
  ScratchDir work, outside;
  CurrentFolder here(work.path());
  WriteFile(work.file("src.txt"), "p\n" + Heading(kYi) + "\n" + Heading(kEr) + "\n");
  WriteFile(outside.file("victim.txt"), "precious data\n");
  const std::string first = Utf8("1" + Heading(kYi) + ".txt");
  const std::string second = Utf8("2" + Heading(kEr) + ".txt");
  std::filesystem::create_symlink(outside.file("victim.txt"), work.file(first));
  std::filesystem::create_symlink(outside.file("newfile.txt"), work.file(second));
  EXPECT_EQ(MessageOfCall<EFCreateError>([&] { SplitChapters("src.txt"); }),
            "Cannot create file \"" + work.file(first) + "\". " + SysErrorMessage(ELOOP));
  EXPECT_EQ(ReadFile(outside.file("victim.txt")), "precious data\n");
  EXPECT_EQ(ListFiles(outside.path()), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(ReadFile(work.file("0前言.txt")), "p\n") << "the piece before stays";
  EXPECT_TRUE(std::filesystem::is_symlink(work.file(first)));

  // With the first link gone, the split goes on to the dangling one and stops there.
  std::filesystem::remove(work.file(first));
  EXPECT_EQ(MessageOfCall<EFCreateError>([&] { SplitChapters("src.txt"); }),
            "Cannot create file \"" + work.file(second) + "\". " + SysErrorMessage(ELOOP));
  EXPECT_EQ(ListFiles(outside.path()), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(ReadFile(work.file(first)), Heading(kYi) + "\n");
}

TEST(SplitChapters, APieceHeldByAnotherProgramIsNotTouched) {
  ScratchDir in, out;
  CurrentFolder here(out.path());
  WriteFile(in.file("n.txt"), "p\n" + Heading(kYi) + "\n" + Heading(kEr));
  const std::string heldName = Utf8("1" + Heading(kYi) + ".txt");
  WriteFile(out.file(heldName), "held content");
  int fd = ::open(out.file(heldName).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_THAT(MessageOfCall<EFCreateError>([&] { SplitChapters(in.file("n.txt")); }),
              ::testing::StartsWith("Cannot create file \"" + out.file(heldName) + "\". "));
  ::close(fd);
  EXPECT_EQ(ReadFile(out.file(heldName)), "held content");
  EXPECT_EQ(ReadFile(out.file("0前言.txt")), "p\n") << "the piece before stays";
}

TEST(SplitChapters, SourceIsFreeOnceTheSplitReturns) {
  ScratchDir in, out;
  CurrentFolder here(out.path());
  WriteFile(in.file("n.txt"), Heading(kYi));
  SplitChapters(in.file("n.txt"));
  EXPECT_NO_THROW(OpenSourceFile(in.file("n.txt")));
}

// A file-size limit stops the third piece part-way: "Stream write error", the earlier pieces
// complete, the failing piece holding what was written.
TEST(SplitChapters, WriteFailureKeepsWhatWasWritten) {
  ScratchDir in, out;
  CurrentFolder here(out.path());
  const std::string body(3000, 'b');
  WriteFile(in.file("n.txt"),
            "p\n" + Heading(kYi) + "\n" + body + "\n" + Heading(kEr) + "\n" + body + body);

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string message = MessageOfCall<EWriteError>([&] { SplitChapters(in.file("n.txt")); });
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(message, "Stream write error");
  EXPECT_EQ(ReadFile(out.file("0前言.txt")), "p\n");
  EXPECT_EQ(ReadFile(out.file(Utf8("1" + Heading(kYi) + ".txt"))).size(),
            Heading(kYi).size() + body.size() + 2);
  EXPECT_EQ(ReadFile(out.file(Utf8("2" + Heading(kEr) + ".txt"))).size(), 4096u);
}

// An unwritable output folder gives the create message. Root may write anywhere, so the split
// runs in a child process that has dropped to an unprivileged user when the test is root.
TEST(SplitChapters, UnwritableFolderGivesTheCreateMessage) {
  ScratchDir in, out;
  WriteFile(in.file("n.txt"), Heading(kYi));
  std::filesystem::permissions(in.path(), std::filesystem::perms::all);
  std::filesystem::permissions(in.file("n.txt"), std::filesystem::perms::all);
  std::filesystem::permissions(
      out.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
  if (getuid() != 0)
    std::filesystem::permissions(out.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
  const std::string message = RunInChild([&] {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      return std::string("(cannot drop to an unprivileged user)");
    if (chdir(out.path().c_str()) != 0) return std::string("(cannot change folder)");
    SplitChapters(in.file("n.txt"));
    return std::string("(nothing raised)");
  });
  EXPECT_EQ(message, "Cannot create file \"" + out.file(Utf8("0" + Heading(kYi) + ".txt")) +
                         "\". " + SysErrorMessage(EACCES));
  EXPECT_THAT(ListFiles(out.path()), IsEmpty());
}

}  // namespace
}  // namespace quorla
