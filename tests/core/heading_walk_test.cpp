// The heading walk in every encoding: a text that GBK can hold gives the same plan whatever
// encoding it is stored in, and the pieces of every corpus file join back to it.
#include "core/heading_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <unordered_map>

#include "core/PerlRegEx.h"
#include "core/chapter_scan.h"
#include "core/heading_detector.h"
#include "core/heading_rules.h"
#include "core/novel.h"
#include "core/piece_plan.h"
#include "core/piece_writer.h"
#include "test_support.h"

namespace quorla {
namespace {

using namespace quorla::test;

// How a test stores a text: the iconv name, our encoding, and the byte-order mark it adds.
struct Storage {
  const char* name;
  const char* iconvName;
  TextEncoding encoding;
  std::string byteOrderMark;
};

const Storage kStorages[] = {
    {"gbk", "CP936", TextEncoding::Gbk, ""},
    {"gb18030", "GB18030", TextEncoding::Gb18030, ""},
    {"utf-8", "UTF-8", TextEncoding::Utf8, ""},
    {"utf-8 with bom", "UTF-8", TextEncoding::Utf8, "\xEF\xBB\xBF"},
    {"utf-16le", "UTF-16LE", TextEncoding::Utf16Le, "\xFF\xFE"},
    {"utf-16be", "UTF-16BE", TextEncoding::Utf16Be, "\xFE\xFF"},
};

// One character's bytes in `iconvName`, through the C library (independent of the core).
std::string EncodeChar(char32_t c, const char* iconvName) {
  const char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                      static_cast<char>((c >> 16) & 0xFF), static_cast<char>(c >> 24)};
  const test::Converted out = test::Iconv(std::string_view(in, 4), iconvName, "UTF-32LE");
  EXPECT_EQ(out.error, 0) << "U+" << std::hex << static_cast<std::uint32_t>(c) << " in "
                          << iconvName;
  return out.bytes;
}

// A text stored one way, with the byte offset where each character starts.
struct Stored {
  std::string bytes;
  std::vector<std::size_t> charStart;  // one per character, plus the end
};

Stored Store(const std::u32string& text, const Storage& storage) {
  static std::map<std::string, std::unordered_map<char32_t, std::string>> caches;
  auto& cache = caches[storage.iconvName];
  Stored stored{storage.byteOrderMark, {}};
  stored.charStart.reserve(text.size() + 1);
  for (char32_t c : text) {
    stored.charStart.push_back(stored.bytes.size());
    auto it = cache.find(c);
    if (it == cache.end()) it = cache.emplace(c, EncodeChar(c, storage.iconvName)).first;
    stored.bytes += it->second;
  }
  stored.charStart.push_back(stored.bytes.size());
  return stored;
}

// The character that holds byte `offset` (a byte-order mark counts as before character 0).
std::size_t CharIndex(const Stored& stored, std::size_t offset) {
  auto it = std::upper_bound(stored.charStart.begin(), stored.charStart.end(), offset);
  return it == stored.charStart.begin()
             ? 0
             : static_cast<std::size_t>(it - stored.charStart.begin()) - 1;
}

struct CharPlan {
  std::vector<std::size_t> startChar;
  std::vector<std::string> titles, names;
};

CharPlan PlanOf(const Stored& stored, const Storage& storage, const HeadingRuleSpec& rule) {
  SourceText source{std::make_shared<const std::string>(stored.bytes), storage.encoding,
                    storage.byteOrderMark.size()};
  const auto plan = PlanSource(source, rule.rule, FindHeadings(source, rule));
  CharPlan result;
  std::size_t expectedOffset = 0;
  for (const auto& piece : plan) {
    EXPECT_EQ(piece.offset, expectedOffset) << "pieces are contiguous";
    expectedOffset = piece.offset + piece.length;
    result.startChar.push_back(CharIndex(stored, piece.offset));
    result.titles.push_back(piece.title);
    result.names.push_back(piece.fileName);
  }
  EXPECT_EQ(expectedOffset, stored.bytes.size()) << "pieces cover the source";
  return result;
}

const HeadingRuleSpec kRules[] = {
    {HeadingRule::Standard, {}},
    {HeadingRule::Loose, {}},
    {HeadingRule::Regex, "\u7B2C.{1,3}\u56DE"},  // 第, 1 to 3 characters, 回
    {HeadingRule::Auto, {}},
};

void ExpectSamePlanInEveryEncoding(const std::u32string& text) {
  std::vector<Stored> stored;
  for (const auto& storage : kStorages) stored.push_back(Store(text, storage));
  for (const auto& rule : kRules) {
    SCOPED_TRACE(std::string("rule ") + std::string(RuleName(rule.rule)));
    const CharPlan reference = PlanOf(stored[0], kStorages[0], rule);
    for (std::size_t i = 0; i < std::size(kStorages); ++i) {
      const Storage& storage = kStorages[i];
      SCOPED_TRACE(storage.name);
      const CharPlan plan = PlanOf(stored[i], storage, rule);
      EXPECT_EQ(plan.startChar, reference.startChar);
      EXPECT_EQ(plan.titles, reference.titles);
      EXPECT_EQ(plan.names, reference.names);
    }
  }
}

// Texts built from the characters that matter to the rules: the heading words, spaces of
// both widths, line ends, and GBK characters whose bytes hold B5 / DA (a "第" across two
// characters), D5 / C2 (a "章" across two) and 85 (a line end inside a character).
std::u32string RandomText(std::mt19937& random) {
  static const std::u32string alphabet[] = {U"第",
                                            U"章",
                                            U"回",
                                            U"节",
                                            U"一",
                                            U"二",
                                            U"十",
                                            U"百",
                                            U" ",
                                            U"  ",
                                            U"\u3000",
                                            U"\n",
                                            U"\r\n",
                                            U"a",
                                            U"\t",
                                            U"业",
                                            U"冥",
                                            U"凑",
                                            U"乱",
                                            U"亝",
                                            U"匑",
                                            U"、",
                                            U"：",
                                            U"楔子",
                                            U"第一章 ",
                                            U"第二回　",
                                            U"第十回 题",
                                            U"\n第三章 开始\n",
                                            U"\n  第五节：风\n",
                                            U"\r",
                                            U"\n（三）",
                                            U"\n正文 ",
                                            U"\n上部\n",
                                            U"\n12",
                                            U"\n后记",
                                            U"卷"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> length(0, 120);
  std::u32string text;
  for (int i = length(random); i > 0; --i) {
    if (random() % 40 == 0) text.append(30, U'\u4E00');  // past the 50-byte bound
    text += alphabet[pick(random)];
  }
  return text;
}

TEST(HeadingWalk, SamePlanInEveryEncodingForGeneratedTexts) {
  std::mt19937 random(20261216);
  for (int round = 0; round < 300; ++round) {
    const std::u32string text = RandomText(random);
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectSamePlanInEveryEncoding(text);
    if (HasFatalFailure() || testing::Test::HasFailure()) break;  // one clear report is enough
  }
}

TEST(HeadingWalk, OddGbkBytesGiveTheSamePlanEverywhere) {
  const struct {
    const char* name;
    std::u32string text;
  } cases[] = {
      {"a heading at the first character", U"第一章 开始\n正文"},
      {"a heading on the last line without a line end", U"前文\n第二章 终"},
      {"a match that begins inside a character (业 ends in B5, 冥 starts with DA)",
       U"x业冥一章 题\n"},
      {"a line end byte 85 inside 亝 ends the heading line", U"第一章 标亝题\n后文"},
      {"85 between 第 and 章 stops that match", U"第亝章 题\n第二章 好\n"},
      {"51 GBK bytes between 第 and 章 is too far", U"第" + std::u32string(26, U'一') + U"章 远\n"},
      {"50 GBK bytes is within reach", U"第" + std::u32string(25, U'一') + U"章 近\n"},
      {"a full-width space after 章 is no standard heading", U"第一章\u3000题\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSamePlanInEveryEncoding(c.text);
  }
}

// The walk searches only the lines that hold "章 " bytes; one search after another over the
// whole text, as the matcher alone does it, must find exactly the same headings. So must the
// walk that takes those lines from markers gathered as the text was read, wherever the blocks
// were cut (inside "章 ", inside CR LF, one byte at a time). Random byte texts made of the
// bytes that matter (the heading's bytes, every line end, NUL, spaces).
TEST(HeadingWalk, LineByLineSearchFindsWhatWholeTextSearchFinds) {
  const std::string pieces[] = {"\xB5\xDA",
                                "\xD5\xC2",
                                " ",
                                "  ",
                                "\n",
                                "\r\n",
                                "\x0B",
                                "\x0C",
                                "\x85",
                                std::string(1, '\0'),
                                "\xB5",
                                "\xD5",
                                "\xC2 ",
                                "\xD2\xBB",
                                "a",
                                "\xA1\xA1",
                                std::string(30, 'x')};
  std::mt19937 random(7);
  int fromMarkers = 0;  // rounds whose walk took the markers
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = static_cast<int>(random() % 80); i > 0; --i)
      text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE("round " + std::to_string(round));
    auto shared = std::make_shared<const std::string>(text);
    std::vector<std::pair<std::size_t, std::string>> whole, walked;
    TPerlRegEx matcher;
    matcher.setText(shared);
    matcher.setRegEx(HeadingPattern);
    while (matcher.FindNext()) whole.emplace_back(matcher.MatchStart() - 1, matcher.MatchString());
    WalkHeadings({shared, TextEncoding::Gbk, 0}, {}, [&](const HeadingMatch& h) {
      walked.emplace_back(h.offset, text.substr(h.offset, h.end - h.offset));
    });
    ASSERT_EQ(walked, whole);

    HeadingMarkers markers;
    const std::size_t most = 1 + random() % 8;  // blocks of 1 to 8 bytes
    for (std::size_t read = 0; read < shared->size();) {
      read = std::min(shared->size(), read + 1 + random() % most);
      markers.search(std::string_view(*shared).substr(0, read));
    }
    fromMarkers += markers.cover(*shared, kHeadingPatternLiteral);
    walked.clear();
    WalkHeadings(
        {shared, TextEncoding::Gbk, 0}, {},
        [&](const HeadingMatch& h) {
          walked.emplace_back(h.offset, text.substr(h.offset, h.end - h.offset));
        },
        {}, &markers);
    ASSERT_EQ(walked, whole) << "markers found in blocks of up to " << most << " bytes";
  }
  EXPECT_GT(fromMarkers, 2000) << "most texts are walked from their markers";
}

// A long UTF-8 text is searched for loose headings in two halves at once (where a second
// processor may be used), cut at a line start near its middle: the headings are exactly those
// one search of the whole text finds, in order, whatever line end, indentation or heading
// stands at the cut.
TEST(HeadingWalk, LooseSearchInTwoHalvesFindsWhatOneSearchFinds) {
  const std::string pieces[] = {
      "第十二章 归来", "第3回", "序章", "番外一 　旧事", "第二回合", "\n",          "\r\n", "\r",
      "\x0B",          "　　",  " ",    "正文",          "。",       "第一卷第三章"};
  std::mt19937 random(11);
  const std::string filler = std::string(100, 'x') + "\r\n";
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Some 4 MiB of prose lines, then a stretch of random pieces around the middle (its start
    // moved a little each round), then prose again.
    std::string text;
    const std::size_t before = (std::size_t{2} << 20) - 12000 + random() % 8000;
    while (text.size() < before) text += filler;
    for (int i = 0; i < 4000; ++i) text += pieces[random() % std::size(pieces)];
    while (text.size() < (std::size_t{4} << 20) + 4096) text += filler;
    auto shared = std::make_shared<const std::string>(text);

    std::vector<std::pair<std::size_t, std::string>> whole, walked;
    TPerlRegEx matcher;
    matcher.setOptions({TPerlRegExOption::preUtf8, TPerlRegExOption::preMultiLine});
    matcher.setText(shared);
    matcher.setRegEx(LooseHeadingPattern);
    while (matcher.FindNext()) {
      const std::string match = matcher.MatchString();
      whole.emplace_back(static_cast<std::size_t>(matcher.MatchStart()) - 1 + match.size(), match);
    }
    WalkHeadings({shared, TextEncoding::Utf8, 0}, {HeadingRule::Loose, {}},
                 [&](const HeadingMatch& h) { walked.emplace_back(h.end, h.title); });
    ASSERT_GT(whole.size(), 100u);
    ASSERT_EQ(walked, whole);
  }
}

std::vector<std::pair<std::size_t, std::size_t>> StandardHeadings(
    const std::shared_ptr<const std::string>& text, const HeadingMarkers* markers) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  WalkHeadings(
      {text, TextEncoding::Gbk, 0}, {},
      [&](const HeadingMatch& h) { found.emplace_back(h.offset, h.end); }, {}, markers);
  return found;
}

// Markers are only taken for the very text they were gathered over: read to its end, in the
// same buffer. A text with more markers than are kept is walked from the last one kept on by
// the walk's own search, and still gives every heading.
TEST(HeadingMarkers, AreTakenOnlyForTheirOwnTextAndNeverLoseAHeading) {
  const std::string heading = "\xB5\xDA\xD2\xBB\xD5\xC2 x\r\n";  // 第一章 x
  const auto text = std::make_shared<const std::string>("\xD5\xC2 \n" + heading + heading);
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {{4, 12}, {14, 22}};
  ASSERT_EQ(StandardHeadings(text, nullptr), expected);

  HeadingMarkers partly;  // stopped before the second heading
  partly.search(std::string_view(*text).substr(0, 16));
  EXPECT_EQ(StandardHeadings(text, &partly), expected);
  HeadingMarkers elsewhere;  // the same bytes in another buffer, where no heading is
  const std::string copy = *text;
  elsewhere.search(copy);
  EXPECT_EQ(StandardHeadings(text, &elsewhere), expected);
  HeadingMarkers empty;
  EXPECT_EQ(StandardHeadings(text, &empty), expected);

  // "章 " a million times and more (past what is kept), then headings.
  std::string crowded;
  for (int i = 0; i < (1 << 20) + 5; ++i) crowded += "\xD5\xC2 ";
  crowded += "\n" + heading + "y\n" + heading;
  const auto many = std::make_shared<const std::string>(std::move(crowded));
  HeadingMarkers kept;
  for (std::size_t read = 0; read < many->size();) {
    read = std::min(many->size(), read + (1u << 21) + 3);
    kept.search(std::string_view(*many).substr(0, read));
  }
  const auto walked = StandardHeadings(many, &kept);
  EXPECT_EQ(walked, StandardHeadings(many, nullptr));
  EXPECT_EQ(walked.size(), 2u);
}

// The form of marker gathered follows the text's start: UTF-8 text gets the UTF-8 one, and the
// walk of UTF-8 takes it; GBK-family text the GBK one; UTF-16 text none. Whichever it is, and
// wherever the blocks were cut, every walk finds what it finds without markers: the real
// novels in both encodings, read in blocks of 64 KiB + 1, and small texts in blocks of 1 to
// 7 bytes (each with headings, which the UTF-16 walk does not see on its bytes).
TEST(HeadingMarkers, FollowTheTextsEncodingAndChangeNoWalk) {
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding encoding;
    std::string_view marker;  // the form the walk takes; empty: none
    std::size_t block;
  };
  std::vector<Case> cases = {
      {"UTF-8", "序\r\n第一章 开始\r\n正文章 \n第二章 重逢\r\n\xE7\xAB\xA0 ", TextEncoding::Utf8,
       kHeadingPatternLiteralUtf8, 0},
      {"GBK", "\xD0\xF2\n\xB5\xDA\xD2\xBB\xD5\xC2 x\r\n\xD5\xC2 ", TextEncoding::Gbk,
       kHeadingPatternLiteral, 0},
      // In one block: the form is settled on the first block, and a few bytes show no NUL.
      {"UTF-16",
       test::Convert("第一章 开始\n", "UTF-16LE", "UTF-8"),
       TextEncoding::Utf16Le,
       {},
       std::string::npos},
  };
  for (const char* file : {"hongloumeng.utf8.txt", "hongloumeng.gbk.txt", "hulanhezhuan.gbk.txt"}) {
    const std::string path = std::string(QUORLA_CORPUS_DIR) + "/" + file;
    if (!std::filesystem::exists(path)) continue;
    const bool utf8 = std::string_view(file).find("utf8") != std::string_view::npos;
    // The novels' own headings are not of the standard rule's form: one goes in after every
    // hundredth line.
    const std::string heading = utf8 ? "第一章 开始\n" : Heading(kYi) + "\r\n";
    std::string bytes;
    std::size_t lines = 0;
    for (const char ch : ReadFile(path)) {
      bytes += ch;
      if (ch == '\n' && ++lines % 100 == 0) bytes += heading;
    }
    cases.push_back({file, bytes, utf8 ? TextEncoding::Utf8 : TextEncoding::Gbk,
                     utf8 ? kHeadingPatternLiteralUtf8 : kHeadingPatternLiteral,
                     (std::size_t{64} << 10) + 1});
  }
  std::mt19937 random(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = std::make_shared<const std::string>(c.bytes);
    HeadingMarkers markers;
    for (std::size_t read = 0; read < text->size();) {
      read += std::min(text->size() - read, c.block ? c.block : 1 + random() % 7);
      markers.search(std::string_view(*text).substr(0, read));
    }
    for (std::string_view marker : {kHeadingPatternLiteral, kHeadingPatternLiteralUtf8})
      EXPECT_EQ(markers.cover(*text, marker), marker == c.marker);
    const SourceText source{text, c.encoding, 0};
    std::vector<std::pair<std::size_t, std::string>> plain, marked;
    WalkHeadings(source, {}, [&](const HeadingMatch& h) { plain.emplace_back(h.offset, h.title); });
    WalkHeadings(
        source, {}, [&](const HeadingMatch& h) { marked.emplace_back(h.offset, h.title); }, {},
        &markers);
    EXPECT_EQ(marked, plain);
    if (c.block != std::string::npos) {
      EXPECT_FALSE(plain.empty());
    }
  }
}

std::u32string ReadUtf32(const std::string& utf8) {
  std::u32string text;
  const std::string out = test::Convert(utf8, "UTF-32LE", "UTF-8");
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
    text += static_cast<char32_t>(static_cast<unsigned char>(out[i]) |
                                  static_cast<unsigned char>(out[i + 1]) << 8 |
                                  static_cast<unsigned char>(out[i + 2]) << 16);
  }
  return text;
}

TEST(HeadingWalk, CorpusGivesTheSamePlanAndJoinsBackInEveryEncoding) {
  if (!std::filesystem::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  const char* files[] = {"ahq-zhengzhuan.utf8.md", "hongloumeng.utf8.txt", "hulanhezhuan.utf8.txt"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::u32string text = ReadUtf32(ReadFile(std::string(QUORLA_CORPUS_DIR) + "/" + file));
    ASSERT_FALSE(text.empty());
    ExpectSamePlanInEveryEncoding(text);
    for (const auto& storage : kStorages) {
      SCOPED_TRACE(storage.name);
      const Stored stored = Store(text, storage);
      SourceText source{std::make_shared<const std::string>(stored.bytes), storage.encoding,
                        storage.byteOrderMark.size()};
      for (HeadingRule rule : {HeadingRule::Standard, HeadingRule::Loose, HeadingRule::Auto}) {
        const auto plan = PlanSource(source, rule, FindHeadings(source, {rule, {}}));
        ScratchDir out;
        WritePieces(plan, stored.bytes, TargetFolder::Open(out.path().string()), {});
        std::string joined;
        for (const auto& piece : plan) joined += ReadFile(out.file(piece.fileName));
        EXPECT_TRUE(joined == stored.bytes) << "pieces join back to the source";
      }
    }
  }
}

// The detector decodes a source a few MiB of lines at a time; where the pieces are cut must
// not change what it finds, in any encoding.
std::vector<std::tuple<std::size_t, std::size_t, std::string, int>> DetectionOf(
    const SourceText& source, std::size_t pieceBytes) {
  const Detection d = DetectSourceHeadings(source, pieceBytes);
  std::vector<std::tuple<std::size_t, std::size_t, std::string, int>> lines;
  for (const auto& h : d.headings) lines.emplace_back(h.offset, h.end, h.title, -1);
  for (const auto& s : d.setAside)
    lines.emplace_back(s.line.offset, s.line.end, s.line.title, static_cast<int>(s.reason));
  return lines;
}

TEST(HeadingWalk, DetectorFindsTheSameWhereverItsPiecesAreCut) {
  std::vector<std::u32string> texts;
  std::mt19937 random(99);
  for (int round = 0; round < 60; ++round) texts.push_back(RandomText(random));
  if (std::filesystem::is_directory(QUORLA_CORPUS_DIR))
    texts.push_back(
        ReadUtf32(ReadFile(std::string(QUORLA_CORPUS_DIR) + "/ahq-zhengzhuan.utf8.md")));
  for (std::size_t t = 0; t < texts.size(); ++t) {
    SCOPED_TRACE("text " + std::to_string(t));
    for (const auto& storage : kStorages) {
      SCOPED_TRACE(storage.name);
      const Stored stored = Store(texts[t], storage);
      const SourceText source{std::make_shared<const std::string>(stored.bytes), storage.encoding,
                              storage.byteOrderMark.size()};
      const auto whole = DetectionOf(source, stored.bytes.size() + 1);
      for (std::size_t pieceBytes : {1, 5, 64}) EXPECT_EQ(DetectionOf(source, pieceBytes), whole);
    }
  }
}

}  // namespace
}  // namespace quorla
