// The command line's parts in-process: what it prints for a novel, how it words failures,
// where pieces go, and how it reads its arguments. Tables of cases; no process is started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "cli/invocation.h"
#include "cli/piece_folder.h"
#include "cli/report.h"
#include "cli/translate.h"
#include "core/errors.h"
#include "core/novel.h"
#include "test_support.h"

namespace {

using namespace quorla;
using namespace quorla::cli;

// The four values are passed as arguments, so no row depends on the environment the tests run in.
// The first of lcAll, lcMessages and lang that is neither null nor empty names the locale, and
// with none set it counts as plain C. For "", "C.UTF-8", "zh_CN.UTF-8" the second one decides, so
// the answer is true although lang names Chinese.
TEST(CliReport, TheLocaleIsLeftUnreadOnlyWhereItWouldTranslateNothing) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
    // The expected result: true where no message could come out translated. In the four fields
    // above, null stands for a variable that is not set.
    bool nothing;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, true},
      {nullptr, nullptr, "C", nullptr, true},
      {nullptr, nullptr, "POSIX", "zh_CN", true},  // gettext ignores LANGUAGE under plain C
      {nullptr, nullptr, "C.UTF-8", nullptr, true},
      {nullptr, nullptr, "C.utf8", "", true},
      {nullptr, nullptr, "C.UTF-8", "zh_CN", false},  // but not under C.UTF-8
      {nullptr, nullptr, "zh_CN.UTF-8", nullptr, false},
      {nullptr, nullptr, "en_US.UTF-8", nullptr, false},
      {nullptr, "zh_TW.UTF-8", "C.UTF-8", nullptr, false},  // the category's own variable
      {"", "C.UTF-8", "zh_CN.UTF-8", nullptr, true},        // an empty one is skipped
      {"zh_CN.UTF-8", "C", "C", nullptr, false},            // LC_ALL before both
      {"C.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", nullptr, true},
  };
  for (const Case& c : cases) {
    // An unset variable is shown as "-" and an empty one as nothing, so rows that differ just in
    // that can be told apart in a failure.
    SCOPED_TRACE(testing::Message()
                 << (c.lcAll ? c.lcAll : "-") << " / " << (c.lcMessages ? c.lcMessages : "-")
                 << " / " << (c.lang ? c.lang : "-") << " / " << (c.language ? c.language : "-"));
    EXPECT_EQ(TranslatesNothing(c.lcAll, c.lcMessages, c.lang, c.language), c.nothing);
  }
}

// The results are worked out while the table is built, so exceptions of different types and plain
// helper functions can share one loop that compares strings.
TEST(CliReport, FailuresGiveTheSystemsReasonOrTheirOwnText) {
  struct Case {
    const char* name;
    std::string reason;
    std::string expected;
  };
  // The sharing row takes its expected text from SysErrorMessage, so it checks that the code's
  // text is passed on, not how it is worded. Message with an empty subject still prints the
  // subject's place (": : why" after the program's name), unlike Message without one. SummaryLine
  // takes the total and the failures: 4 files with 1 failed give 3 done, and the pieces are
  // mentioned when a count is passed.
  const Case cases[] = {
      {"open", ReasonOf(EFOpenError("x.txt", ENOENT)), "No such file or directory"},
      {"in use", ReasonOf(EFCreateError("x.txt", kErrorSharingViolation)),
       SysErrorMessage(kErrorSharingViolation)},
      {"full disk", ReasonOf(EWriteError(ENOSPC)), "No space left on device"},
      {"write without a code", ReasonOf(EWriteError()), "Stream write error"},
      {"folder", ReasonOf(EStreamError("Cannot open folder", EACCES)), "Permission denied"},
      {"memory", ReasonOf(std::bad_alloc()), "Out of memory"},
      {"pattern", ReasonOf(EPerlRegExError("bad pattern")), "bad pattern"},
      {"FIFO at a piece's name", PieceCreateReason(EEXIST), "not a regular file"},
      {"folder at a piece's name", PieceCreateReason(EISDIR), "Is a directory"},
      {"message", Message("a b.txt", "why"), "quorlatxt-cli: a b.txt: why"},
      {"message without subject", Message("why"), "quorlatxt-cli: why"},
      {"message about an empty name", Message("", "why"), "quorlatxt-cli: : why"},
      {"summary", SummaryLine(4, 1, std::nullopt), "quorlatxt-cli: 3 files done, 1 failed"},
      {"split summary", SummaryLine(4, 1, 12),
       "quorlatxt-cli: 3 files done, 1 failed, 12 pieces written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reason, c.expected);
  }
}

// With `into`, that folder is used as it stands and the file's name plays no part, so even an
// empty name is accepted. Otherwise the folder is called after the file without its last extension
// ("novel.gbk.txt" gives "novel.gbk") and lies in `under`, or beside the source when that is not
// given.
TEST(CliReport, EachNovelsPiecesGoIntoItsOwnFolderUnlessOIsGiven) {
  using Dir = std::optional<std::string>;
  struct Case {
    const char* file;
    Dir under, into;
    std::optional<std::string> shown;  // nothing: the name gives no folder
    // The two parts that make up `shown`: base "out" and name "novel" show as "out/novel". A base
    // typed as "out/" keeps its slash and gets no second one. With -o the name is empty and the
    // base is the whole path.
    std::string base, name;
  };
  const Case cases[] = {
      {"novel.txt", {}, {}, "novel", "", "novel"},
      {"books/novel.gbk.txt", {}, {}, "books/novel.gbk", "books", "novel.gbk"},
      {"/abs/novel.txt", {}, {}, "/abs/novel", "/abs", "novel"},
      {"novel", {}, {}, "novel", "", "novel"},
      {"books/novel.txt", Dir("out"), {}, "out/novel", "out", "novel"},
      {"books/novel.txt", Dir("out/"), {}, "out/novel", "out/", "novel"},
      {"books/novel.txt", {}, Dir("flat"), "flat", "flat", ""},
      {"books/", {}, {}, std::nullopt, "", ""},
      {"..", Dir("out"), {}, std::nullopt, "", ""},
      {"", {}, Dir("flat"), "flat", "flat", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " -C " + c.under.value_or("-") + " -o " +
                 c.into.value_or("-"));
    const std::optional<PieceFolder> folder = PieceFolderFor(c.file, c.under, c.into);
    // This must be an ASSERT: the lines below dereference both optionals, and they may do so once
    // it is known that the two are filled or empty together.
    ASSERT_EQ(folder.has_value(), c.shown.has_value());
    if (!folder) continue;
    EXPECT_EQ(folder->shown, *c.shown);
    EXPECT_EQ(folder->base, c.base);
    EXPECT_EQ(folder->name, c.name);
    // The base is to be made when the user named it with -C or -o. Without either it is the folder
    // the source lies in.
    EXPECT_EQ(folder->makeBase, c.under || c.into);
  }
}

// A small GBK novel loaded as the command line loads it.
class CliReportOfANovel : public ::testing::Test {
 protected:
  CliReportOfANovel() {
    // The file is 36 bytes long. The preface and its line end take 6. Each heading is 11 bytes in
    // GBK (five characters of two bytes and a space), so the first chapter is 11 + 2 + 1 + 2 = 16
    // bytes and the second, which ends without a line break, is 11 + 2 + 1 = 14. The plan tests
    // below rest on these sizes, so a change here moves their numbers.
    test::WriteFile(dir_.file("n.txt"), test::kPreface + "\r\n" + test::Heading(test::kYi) +
                                            "\r\nx\r\n" + test::Heading(test::kEr) + "\r\ny");
  }
  // Default options leave encoding and rule open; the tests below expect them to come out as
  // gb18030 and standard.
  Novel load(const NovelOptions& options = {}) { return LoadNovel(dir_.file("n.txt"), options); }
  test::ScratchDir dir_;
};

TEST_F(CliReportOfANovel, ListsHeadingsAndPlanAsLinesAndJson) {
  const Novel novel = load();
  EXPECT_EQ(HeadingLines(novel, false, OutputKind::Pipe), "1\t第一章 开始\n2\t第二章 开始\n");
  // With the raw flag the titles come out in the file's own bytes, the same GBK strings the
  // constructor wrote, where the call above gives them in UTF-8.
  EXPECT_EQ(HeadingLines(novel, true, OutputKind::Pipe),
            "1\t" + test::Heading(test::kYi) + "\n2\t" + test::Heading(test::kEr) + "\n");
  // The columns are number, offset, length and file name. Offsets and lengths count bytes of the
  // source, not of its UTF-8 form: chapter 1 starts at 6 and is 16 long, so chapter 2 starts at
  // 22, and its 14 bytes reach the end at 36.
  EXPECT_EQ(PlanLines(novel, OutputKind::Pipe),
            "encoding: gb18030, rule: standard\n"
            "0\t0\t6\t0前言.txt\n"
            "1\t6\t16\t1第一章 开始.txt\n"
            "2\t22\t14\t2第二章 开始.txt\n");
  // The preface is no heading, so the entries begin with number 1, at offset 6.
  EXPECT_EQ(HeadingsJson("n.txt", novel).dump(),
            R"({"file":"n.txt","encoding":"gb18030","rule":"standard","entries":[)"
            R"({"number":1,"title":"第一章 开始","offset":6},)"
            R"({"number":2,"title":"第二章 开始","offset":22}]})");
  // The plan does list the preface, as entry 0, so index 1 is the first chapter.
  EXPECT_EQ(PlanJson("n.txt", novel)["entries"][1].dump(),
            R"({"number":1,"title":"第一章 开始","file_name":"1第一章 开始.txt","offset":6,)"
            R"("length":16})");
  // The run's array: "[" opens it at the first element, "," joins the others; a file
  // name that is not UTF-8 cannot break the document.
  EXPECT_EQ(JsonElement(ErrorJson("a.txt", "Is a directory"), true),
            "[{\"file\":\"a.txt\",\"error\":\"Is a directory\"}\n");
  // The byte FF cannot occur in UTF-8, so it is written as U+FFFD, the three bytes EF BF BD. The
  // flag is false here, for an element that is not the first, hence the leading comma.
  EXPECT_EQ(JsonElement(ErrorJson("b\xFF.txt", "why"), false),
            ",{\"file\":\"b\xEF\xBF\xBD.txt\",\"error\":\"why\"}\n");
}

// What the two numbers of a finding mean depends on its problem: for Different the first is the
// offset of the differing byte and the second is not printed, while for Truncated they are the
// bytes present and the bytes expected. The last field carries the reason for Unreadable.
TEST(CliReport, VerifyFindingsNameEachPieceByItsPath) {
  const std::vector<PieceFinding> findings = {
      {PieceProblem::Missing, "0前言.txt", 0, 0, ""},
      {PieceProblem::Different, "1a.txt", 9, 20, ""},
      {PieceProblem::Truncated, "2b.txt", 4, 13, ""},
      {PieceProblem::Unexpected, "9z.txt", 0, 0, ""},
      {PieceProblem::Unreadable, "3c.txt", 0, 0, "Permission denied"},
      {PieceProblem::Missing, "4d.txt", 0, 0, ""},
  };
  // Lines come in the order of the findings, not grouped by problem: the two missing pieces stay
  // first and last.
  EXPECT_EQ(FindingLines(findings, "out/novel"),
            "missing\tout/novel/0前言.txt\n"
            "different\tout/novel/1a.txt\tbyte 9\n"
            "truncated\tout/novel/2b.txt\t4 of 13 bytes\n"
            "unexpected\tout/novel/9z.txt\n"
            "unreadable\tout/novel/3c.txt\tPermission denied\n"
            "missing\tout/novel/4d.txt\n");
  // The summary counts by problem instead, so the two missing pieces that stand apart in the list
  // are added up to "2 missing".
  EXPECT_EQ(VerifyFailure(findings, "out/novel"),
            "the pieces in 'out/novel' do not give the file back (2 missing, 1 different, 1 "
            "truncated, 1 unexpected, 1 unreadable)");
  EXPECT_EQ(VerifiedLine("n.txt", 3, 35), "ok\tn.txt\t3 pieces, 35 bytes\n");
}

TEST(CliReport, AFileWithoutHeadingsSaysWhyAsFarAsItCanBeTold) {
  // Starts from a default NoHeadings and lets each row change what it is about. The rows lean on
  // those defaults: the encoding is gb18030 and the rule standard unless set, and an unchanged
  // value gives no note.
  auto with = [](auto change) {
    NoHeadings n;
    change(n);
    return n;
  };
  struct Case {
    const char* name;
    NoHeadings found;
    // Nothing here means that no note is to be printed, which is different from an empty one.
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"empty", with([](NoHeadings& n) { n.look = TextLook::Empty; }), "empty file"},
      {"binary", with([](NoHeadings& n) { n.look = TextLook::Binary; }),
       "does not look like text (binary data); nothing found"},
      {"undecodable, detected", with([](NoHeadings& n) { n.look = TextLook::Undecodable; }),
       "much of it is not valid gb18030; no headings found"},
      {"undecodable, named", with([](NoHeadings& n) {
         n.look = TextLook::Undecodable;
         n.encoding = TextEncoding::Utf8;
         // `encoding` is what the text was read as, `named` what the user asked for. Setting
         // `named` adds the question about --encoding; the row above leaves it unset and gets the
         // plain sentence.
         n.named = TextEncoding::Utf8;
       }),
       "much of it is not valid utf-8; no headings found (is --encoding utf-8 right?)"},
      // What detection is sure of goes before what decoding shows.
      {"undecodable as named, valid UTF-8", with([](NoHeadings& n) {
         n.look = TextLook::Undecodable;
         n.encoding = TextEncoding::Gbk;
         n.named = TextEncoding::Gbk;
         n.detected = DetectedEncoding{TextEncoding::Utf8, 0};
       }),
       "no headings; the text looks like utf-8, not gbk (try --encoding utf-8)"},
      {"named, but valid UTF-8", with([](NoHeadings& n) {
         // `look` keeps its default here, so the advice does not depend on the decoding having
         // gone wrong: detected UTF-8 against a different named encoding is enough.
         n.encoding = TextEncoding::Gbk;
         n.named = TextEncoding::Gbk;
         n.detected = DetectedEncoding{TextEncoding::Utf8, 0};
       }),
       "no headings; the text looks like utf-8, not gbk (try --encoding utf-8)"},
      // Detection's guess among the legacy encodings is no reason to doubt the user.
      {"named, detection only guesses", with([](NoHeadings& n) {
         n.encoding = TextEncoding::Big5;
         n.named = TextEncoding::Big5;
         n.detected = DetectedEncoding{TextEncoding::Gb18030, 0};
       }),
       std::nullopt},
      {"another rule finds some", with([](NoHeadings& n) {
         n.hint = RuleHint{HeadingRule::Loose, 7};
       }),
       "no headings with the standard rule; --rule loose finds 7"},
      {"a pattern finds none", with([](NoHeadings& n) {
         // A pattern has no rule name the user could have typed, so the note speaks of "the
         // --regex pattern" while the hint still names a rule to try.
         n.rule = HeadingRule::Regex;
         n.hint = RuleHint{HeadingRule::Standard, 2};
       }),
       "no headings with the --regex pattern; --rule standard finds 2"},
      {"nothing to say", NoHeadings{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NoHeadingsNote(c.found), c.note);
  }
}

// Takes its arguments by value because the program's name is put in front of them. argv points
// into these strings, so `args` must not change once the pointers are taken, and they are valid no
// longer than this call.
Invocation parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quorlatxt-cli");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseInvocation(static_cast<int>(argv.size()), argv.data());
}

// Gives the reason of the UsageError that a line causes. A line that parses gives "(accepted)", so
// a missing error shows up as a plain mismatch of texts. Other exceptions pass through and fail
// the test.
std::string usageErrorOf(const std::vector<std::string>& args) {
  try {
    parse(args);
  } catch (const UsageError& e) {
    return e.reason;
  }
  return "(accepted)";
}

TEST(CliReport, AMissedChapterNoteNamesWhatLooksMissed) {
  // Pieces of `lengths` bytes after a preface, titled 第一章 … in order of `numbers`.
  auto plan = [](const std::vector<int>& numbers, std::vector<std::size_t> lengths = {}) {
    // Index 0 is a filler so that a chapter's number is its own index. The table ends at 8, which
    // is the highest number a row may use.
    static const char* const kNumerals[] = {"", "一", "二", "三", "四", "五", "六", "七", "八"};
    std::vector<PlannedPiece> pieces(1);
    pieces[0].preface = true;
    pieces[0].length = 500;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      PlannedPiece p;
      // The piece's number is its position, while the chapter's number stands in the title alone.
      // With {1, 2, 3, 5, 6, 7} piece 4 is titled 第五章, and the skip from 3 to 5 can be seen just
      // by reading titles.
      p.number = static_cast<std::int32_t>(i + 1);
      p.title = std::string("第") + kNumerals[numbers[i]] + "章 雪夜";
      // Pieces beyond the given lengths get 5000 bytes, which keeps the median at 5000 in the
      // long-piece row: 45000 / 5000 is the 9x of its note.
      p.length = i < lengths.size() ? lengths[i] : 5000;
      pieces.push_back(p);
    }
    return pieces;
  };
  // In the first three rows textBytes is the sum of the pieces, such as 500 + 6 * 5000 = 30500. In
  // the last two it is far larger than the pieces, and the size in the note follows it: 3 << 20
  // bytes are 3.0 MiB, 700 * 1024 are 700 KiB.
  const struct {
    const char* name;
    std::vector<PlannedPiece> plan;
    std::size_t textBytes;
    std::optional<std::string> note;
  } cases[] = {
      {"a whole run", plan({1, 2, 3, 4, 5, 6}), 30500, std::nullopt},
      {"a gap", plan({1, 2, 3, 5, 6, 7}), 30500,
       "chapter numbers skip from 3 to 5 at piece 4 (第五章 雪夜); headings may be missed: see "
       "headings --json"},
      {"a long piece", plan({1, 2, 3, 4, 5, 6, 7, 8}, {5000, 5000, 45000}), 80500,
       "piece 3 (第三章 雪夜) is 9x the median length; headings may be missed: see headings "
       "--json"},
      {"one chapter", plan({1}), 3 << 20,
       "only 1 chapter in 3.0 MiB of text; headings may be missed: see headings --json"},
      {"three chapters", plan({1, 2, 3}), 700 * 1024,
       "only 3 chapters in 700 KiB of text; headings may be missed: see headings --json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MissedChaptersNote(c.plan, c.textBytes), c.note);
  }
}

// -C fills `folder` and -o fills `into`, and the one not given stays empty. PieceFolderFor tells
// the two cases apart by that.
TEST(CliInvocation, FoldersQuietAndTheirMisuse) {
  const Invocation c = parse({"split", "-q", "-C", "out", "a.txt", "b.txt"});
  EXPECT_EQ(c.folder, "out");
  EXPECT_FALSE(c.into);
  EXPECT_TRUE(c.quiet);
  const Invocation o = parse({"verify", "--quiet", "-o", "flat", "a.txt"});
  EXPECT_EQ(o.into, "flat");
  EXPECT_FALSE(o.folder);
  EXPECT_TRUE(o.quiet);

  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{"split", "-o", "d", "a.txt", "b.txt"},
       "-o takes one FILE; -C DIR puts several novels into folders of their own"},
      {{"split", "-o"}, "option -o needs a folder"},
      {{"headings", "-o", "d", "a.txt"}, "unknown option '-o' for headings"},
      {{"plan", "--regex", "", "a.txt"}, "--regex: the pattern is empty"},
  };
  for (const Case& wrong : cases) {
    // The trace reads the first two words, so a row needs at least two; {"split", "-o"} has just
    // that.
    SCOPED_TRACE(wrong.args[0] + " " + wrong.args[1]);
    EXPECT_EQ(usageErrorOf(wrong.args), wrong.reason);
  }
  EXPECT_EQ(usageErrorOf({"split", "-o", "d", "-C", "e", "a.txt"}),
            "-C and -o cannot be used together");
}

// A line of files alone is read without CLI11 (the common line, read at every start); it
// must mean what the same line with its defaults spelled out means through CLI11, and the
// words that only look like files must still reach CLI11.
TEST(CliInvocation, FilesAloneMeanTheDefaults) {
  // Parses both lines and compares them field by field, so a default that differs between the two
  // ways of reading is named by the check that fails.
  const auto same = [](const std::vector<std::string>& plain,
                       const std::vector<std::string>& spelled) {
    SCOPED_TRACE(plain[0]);
    const Invocation a = parse(plain);
    const Invocation b = parse(spelled);
    EXPECT_EQ(a.command, b.command);
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.novel.encoding, b.novel.encoding);
    EXPECT_EQ(a.novel.rule, b.novel.rule);
    EXPECT_EQ(a.novel.regex, b.novel.regex);
    EXPECT_EQ(a.novel.pad, b.novel.pad);
    // The tuples stand for one check per field. A field added to Invocation goes unchecked until
    // it is listed in one of these comparisons.
    EXPECT_EQ(std::tie(a.raw, a.json, a.quiet, a.verifyAfterSplit, a.vertical, a.force, a.jobs),
              std::tie(b.raw, b.json, b.quiet, b.verifyAfterSplit, b.vertical, b.force, b.jobs));
    EXPECT_EQ(std::tie(a.folder, a.into, a.cover, a.stylesheet, a.font, a.conversion),
              std::tie(b.folder, b.into, b.cover, b.stylesheet, b.font, b.conversion));
    EXPECT_EQ(std::tie(a.title, a.author, a.paragraphs), std::tie(b.title, b.author, b.paragraphs));
  };
  same({"headings", "a.txt", "b b.txt"}, {"headings", "--rule", "auto", "a.txt", "b b.txt"});
  // After "--" a word is a file even if it begins with a dash, so "-x.txt" must end up in `files`
  // both ways.
  same({"plan", "a.txt", "--", "-x.txt"}, {"plan", "--encoding", "auto", "a.txt", "--", "-x.txt"});
  same({"split", "a.txt"}, {"split", "--rule", "auto", "a.txt"});
  same({"verify", "a.txt"}, {"verify", "--encoding", "auto", "a.txt"});
  same({"epub", "a.txt"}, {"epub", "--paragraphs", "auto", "a.txt"});

  // What CLI11 says of a line without files or with words that are not plain files.
  EXPECT_EQ(usageErrorOf({"headings"}), "headings needs a FILE");
  EXPECT_EQ(usageErrorOf({"convert", "a.txt"}),
            "convert needs --convert NAME (s2t, t2s, s2tw, tw2s, s2hk, hk2s)");
  // A lone "-" is kept as a file name, in its place among the others; it stands for standard
  // input.
  EXPECT_EQ(parse({"headings", "a.txt", "-"}).files, (std::vector<std::string>{"a.txt", "-"}));
  // An option may also follow the files, so a line that begins with plain names cannot be taken
  // for files alone before its last word is seen.
  EXPECT_TRUE(parse({"headings", "a.txt", "-q"}).quiet);
  EXPECT_EQ(usageErrorOf({"headings", "a.txt", "--bogus"}),
            "unknown option '--bogus' for headings");
}

}  // namespace
