// Piece verification against a real folder: each kind of damage a folder of pieces can
// suffer is found, named and placed; an intact folder gives no finding.
#include "core/piece_verify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "core/file_stream.h"
#include "test_support.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using namespace quorla::test;

// Builds a planned piece from the four fields set here and leaves the title, volume and level at
// their defaults, so the expectations below rest on number, place, length and file name alone.
PlannedPiece Piece(std::int32_t number, std::size_t offset, std::size_t length, std::string name) {
  PlannedPiece p;
  p.number = number;
  p.offset = offset;
  p.length = length;
  p.fileName = std::move(name);
  return p;
}

// Three pieces, the middle one larger than the checker's 1 MiB chunk so that a difference
// in its second chunk shows whether offsets carry across chunks.
struct Fixture {
  std::string text;
  std::vector<PlannedPiece> plan;
  Fixture() {
    // The middle piece is 1 + 1048576 + 4096 = 1052673 bytes long, so it ends 4097 bytes into a
    // second 1 MiB chunk.
    const std::string middle = "1" + std::string((1 << 20) + 4096, 'm');
    text = "preface\n" + middle + "2 last piece\n";
    // Offsets and lengths must tile the text without a hole: "preface\n" is 8 bytes and "2 last
    // piece\n" is 13. Changing either string means changing its number here as well.
    plan = {Piece(0, 0, 8, "0前言.txt"), Piece(1, 8, middle.size(), "1第一章 大.txt"),
            Piece(2, 8 + middle.size(), 13, "2第二章 末.txt")};
  }
  // Writes each piece as its exact slice of the text, which is the intact state that the damage
  // steps start from. The folder must already exist.
  void writeAll(const fs::path& folder) const {
    for (const PlannedPiece& p : plan)
      WriteFile((folder / p.fileName).string(), text.substr(p.offset, p.length));
  }
};

// A finding reduced to the members the tests compare. Offset and reason have defaults because most
// kinds of damage leave one or both of them unset.
struct Seen {
  PieceProblem problem;
  std::string name;
  std::size_t offset = 0;
  std::string reason;
  // Comparing whole vectors of these also checks the number of findings and their order, not just
  // that each one is present.
  bool operator==(const Seen&) const = default;
};

// GoogleTest prints values through this operator when a comparison fails; it has to stay in the
// namespace of Seen to be found.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << ProblemName(s.problem) << " " << s.name << " @" << s.offset << " " << s.reason;
}

// Runs the verification by plan and copies its findings in the order given. The default source
// identity stands for no source file to leave out.
std::vector<Seen> Check(const Fixture& f, const fs::path& folder, FileIdentity source = {}) {
  const TargetFolder target = TargetFolder::Open(folder.string());
  std::vector<Seen> seen;
  for (const PieceFinding& finding : VerifyPieces(f.plan, f.text, target, source)) {
    seen.push_back({finding.problem, finding.fileName, finding.offset, finding.reason});
  }
  return seen;
}

// Runs the reading that needs no plan: the listed files are laid out over the text by their
// numbers. The result is empty when they do not fit.
std::optional<std::vector<TiledPiece>> Tile(const fs::path& folder, std::string_view text,
                                            FileIdentity source = {}) {
  const TargetFolder target = TargetFolder::Open(folder.string());
  return TilePieces(target, ListPieces(target), text, source);
}

TEST(VerifyPieces, FindsEachKindOfDamage) {
  const Fixture f;
  const std::string one = f.plan[1].fileName, two = f.plan[2].fileName;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::vector<Seen> expected;
  } cases[] = {
      {"intact", [](const fs::path&) {}, {}},
      {"a changed byte in the second chunk",
       [&](const fs::path& d) {
         std::string piece = ReadFile((d / one).string());
         // Index 1048586 is the eleventh byte of the second chunk. The finding must give that
         // offset counted from the start of the piece, not 10 from the chunk and not 1048594 from
         // the text.
         piece[(1 << 20) + 10] = 'X';
         WriteFile((d / one).string(), piece);
       },
       {{PieceProblem::Different, one, (1 << 20) + 10, ""}}},
      {"a missing piece",
       [&](const fs::path& d) { fs::remove(d / two); },
       {{PieceProblem::Missing, two, 0, ""}}},
      {"a truncated piece",
       [&](const fs::path& d) { fs::resize_file(d / one, 5000); },
       {{PieceProblem::Truncated, one, 5000, ""}}},
      {"a short piece that also differs is different",
       [&](const fs::path& d) { WriteFile((d / two).string(), "2 lost"); },
       {{PieceProblem::Different, two, 3, ""}}},
      {"bytes after the slice",
       [&](const fs::path& d) {
         // The last slice runs to the end of the text, so the file holds its 13 correct bytes and
         // then "more". The first byte past the slice, offset 13, counts as the difference.
         WriteFile((d / two).string(), f.text.substr(f.plan[2].offset) + "more");
       },
       {{PieceProblem::Different, two, 13, ""}}},
      {"extra piece-like files, numbers sorted as numbers; others ignored",
       [&](const fs::path& d) {
         // As strings "10" sorts before "9", so the expected order of 9 and then 10 shows that the
         // numbers are compared by value.
         WriteFile((d / "10第十章.txt").string(), "x");
         WriteFile((d / "9.txt").string(), "x");
         WriteFile((d / "notes.txt").string(), "x");
         WriteFile((d / "3第三章.md").string(), "x");
         // A folder is not reported as an unexpected piece even when its name has the form of one.
         // At a planned name, as in the next case, it is a finding.
         fs::create_directory(d / "4.txt");
       },
       {{PieceProblem::Unexpected, "9.txt", 0, ""},
        {PieceProblem::Unexpected, "10第十章.txt", 0, ""}}},
      {"a link and a folder at piece names",
       [&](const fs::path& d) {
         fs::remove(d / one);
         fs::create_symlink(d / "elsewhere.txt", d / one);
         // The link leads to exactly the right bytes, so the finding comes from its being a link
         // and not from its contents. The target's name starts with no digit and so adds no
         // unexpected piece.
         WriteFile((d / "elsewhere.txt").string(),
                   f.text.substr(f.plan[1].offset, f.plan[1].length));
         fs::remove(d / two);
         fs::create_directory(d / two);
       },
       {{PieceProblem::Unreadable, one, 0, "a symbolic link"},
        {PieceProblem::Unreadable, two, 0, "not a regular file"}}},
      {"several problems in plan order",
       [&](const fs::path& d) {
         fs::remove(d / f.plan[0].fileName);
         fs::resize_file(d / two, 0);
         // Unexpected files come after all findings on planned pieces: this one is listed last
         // although its number is 0.
         WriteFile((d / "0前言 copy.txt").string(), "x");
       },
       {{PieceProblem::Missing, f.plan[0].fileName, 0, ""},
        {PieceProblem::Truncated, two, 0, ""},
        {PieceProblem::Unexpected, "0前言 copy.txt", 0, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    f.writeAll(dir.path());
    c.damage(dir.path());
    EXPECT_EQ(Check(f, dir.path()), c.expected);
    // The plan-free reading agrees: it gives the plan exactly when nothing was found.
    const auto tiling = Tile(dir.path(), f.text);
    // No tiling at all and a tiling that differs from the plan both count as disagreement here.
    EXPECT_EQ(tiling && TilingIsPlan(*tiling, f.plan), c.expected.empty());
  }
}

TEST(TilePieces, LaysTheFilesOutByNumberWithoutAPlan) {
  const Fixture f;
  ScratchDir dir;
  f.writeAll(dir.path());
  // The number stays 1, so the file keeps its place in the order and only its name departs from
  // the plan.
  const std::string renamed = "1第一章 改.txt";
  fs::rename(dir.path() / f.plan[1].fileName, dir.path() / renamed);
  // Still the whole text, in order: a tiling, but not the plan's.
  const auto tiling = Tile(dir.path(), f.text);
  ASSERT_TRUE(tiling);
  ASSERT_EQ(tiling->size(), 3u);
  EXPECT_EQ((*tiling)[1].fileName, renamed);
  EXPECT_EQ((*tiling)[1].offset, f.plan[1].offset);
  EXPECT_EQ((*tiling)[2].length, f.plan[2].length);
  EXPECT_FALSE(TilingIsPlan(*tiling, f.plan));
  // Verification goes by full name, so one rename gives two findings: the planned name is missing
  // and the new one is unexpected.
  EXPECT_EQ(Check(f, dir.path()),
            (std::vector<Seen>{{PieceProblem::Missing, f.plan[1].fileName, 0, ""},
                               {PieceProblem::Unexpected, renamed, 0, ""}}));

  // Two files with one number cannot be laid out.
  fs::rename(dir.path() / renamed, dir.path() / f.plan[1].fileName);
  // The copy is empty and would add no bytes to the text, yet the repeated number 1 alone rules
  // out a tiling.
  WriteFile(dir.file("1 copy.txt"), "");
  EXPECT_FALSE(Tile(dir.path(), f.text));
}

TEST(VerifyPieces, ManyThreadsFindWhatOneFinds) {
  // 700 pieces: enough for several runs of pieces per thread.
  std::string text;
  std::vector<PlannedPiece> plan;
  for (int i = 0; i < 700; ++i) {
    // The run of dots makes lengths vary from piece to piece, so a piece checked against a
    // neighbour's slice would not pass by chance.
    const std::string body = "piece " + std::to_string(i) + std::string(i % 50, '.') + "\n";
    // The offset is the text's size before the body is appended, so this line must come before the
    // append.
    plan.push_back(Piece(i, text.size(), body.size(), std::to_string(i) + ".txt"));
    text += body;
  }
  ScratchDir dir;
  for (const PlannedPiece& p : plan)
    WriteFile((dir.path() / p.fileName).string(), text.substr(p.offset, p.length));
  const TargetFolder folder = TargetFolder::Open(dir.path().string());
  for (unsigned threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(VerifyPieces(plan, text, folder, {}, {}, threads).empty());
    const auto tiling = TilePieces(folder, ListPieces(folder), text, {}, threads);
    EXPECT_TRUE(tiling && TilingIsPlan(*tiling, plan));
  }
  fs::remove(dir.path() / "3.txt");
  // Piece 350 has no dots (350 % 50 is 0) and reads "piece 350\n". The new text has a space where
  // the line feed was, so they first differ at offset 9.
  WriteFile(dir.file("350.txt"), "piece 350 changed");
  fs::resize_file(dir.path() / "699.txt", 3);
  // Atomic so that the count stays right if several threads run the callback at once.
  std::atomic<int> checked{0};
  std::vector<std::vector<Seen>> seen;
  for (unsigned threads : {1u, 2u, 5u}) {
    std::vector<Seen> one;
    for (const PieceFinding& finding : VerifyPieces(
             plan, text, folder, {}, [&](const PlannedPiece&) { ++checked; }, threads))
      one.push_back({finding.problem, finding.fileName, finding.offset, finding.reason});
    seen.push_back(one);
    EXPECT_FALSE(TilePieces(folder, ListPieces(folder), text, {}, threads));
  }
  // Each of the three runs reports all 700 pieces, the missing and damaged ones included.
  EXPECT_EQ(checked, 3 * 700);
  EXPECT_EQ(seen[0], (std::vector<Seen>{{PieceProblem::Missing, "3.txt", 0, ""},
                                        {PieceProblem::Different, "350.txt", 9, ""},
                                        {PieceProblem::Truncated, "699.txt", 3, ""}}));
  // The findings and their order must not depend on how the pieces were shared out among threads.
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);
}

TEST(VerifyPieces, TheSourceInTheFolderIsNoUnexpectedPiece) {
  const Fixture f;
  ScratchDir dir;
  f.writeAll(dir.path());
  // A source whose own name looks like a piece, split into its own folder.
  WriteFile(dir.file("7 novel.txt"), f.text);
  // The source is recognised by the identity of the open file, not by its name, which looks like a
  // piece numbered 7.
  const FileStream source = FileStream::OpenForReading(dir.file("7 novel.txt"));
  EXPECT_EQ(Check(f, dir.path(), source.identity()), std::vector<Seen>{});
  const auto tiling = Tile(dir.path(), f.text, source.identity());
  EXPECT_TRUE(tiling && TilingIsPlan(*tiling, f.plan));
  // Without that identity the same file is reported, which shows that the identity is what kept it
  // out above.
  EXPECT_EQ(Check(f, dir.path()),
            (std::vector<Seen>{{PieceProblem::Unexpected, "7 novel.txt", 0, ""}}));
}

TEST(VerifyPieces, ReportsEachCheckedPieceAndReadsOnly) {
  const Fixture f;
  ScratchDir dir;
  f.writeAll(dir.path());
  const auto before = fs::last_write_time(dir.path() / f.plan[1].fileName);
  const TargetFolder target = TargetFolder::Open(dir.path().string());
  std::vector<std::int32_t> checked;
  // The callback appends to a plain vector without a lock, so this test counts on being called for
  // one piece at a time and in plan order.
  EXPECT_TRUE(VerifyPieces(f.plan, f.text, target, {}, [&](const PlannedPiece& p) {
                checked.push_back(p.number);
              }).empty());
  EXPECT_EQ(checked, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(fs::last_write_time(dir.path() / f.plan[1].fileName), before);
  EXPECT_EQ(ListFiles(dir.path()).size(), 3u);
}

TEST(IsPieceLikeName, DigitsFirstTxtLast) {
  // Only the leading digit and the exact ending matter: nothing, a space or any title may stand
  // between them.
  for (const char* yes : {"0前言.txt", "12.txt", "007第七章 x.txt", "1 .txt"}) {
    EXPECT_TRUE(IsPieceLikeName(yes)) << yes;
  }
  // A missing digit, a sign before it, an ending in capitals and anything after the ending each
  // rule a name out.
  for (const char* no : {".txt", "a1.txt", "1.TXT", "1.txt.bak", "1", "", "-1.txt"}) {
    EXPECT_FALSE(IsPieceLikeName(no)) << no;
  }
}

}  // namespace
}  // namespace quorla
