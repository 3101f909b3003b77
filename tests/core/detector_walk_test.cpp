// The detector's walk of a source block by block, and beside the read on a thread of its own:
// the headings and the lines set aside are exactly those of one walk of the whole source,
// wherever the blocks end (inside a character, between CR and LF, inside a long line).
#include "core/detector_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/detection_during_read.h"
#include "core/errors.h"
#include "core/source_file.h"
#include "test_support.h"

namespace quorla {
namespace {

using test::Convert;
using test::WrittenInChinese;

// Every field a caller sees, in one string per line, so a difference shows which.
std::vector<std::string> Lines(const Detection& d) {
  std::vector<std::string> lines;
  auto add = [&](const HeadingMatch& h, std::string_view what) {
    lines.push_back(std::string(what) + " " + std::to_string(h.offset) + "-" +
                    std::to_string(h.end) + " " + h.title + " " + h.form + " " +
                    std::to_string(h.number.value_or(-1)) + " " +
                    std::to_string(h.run.value_or(0)) + " " + std::string(LevelName(h.level)));
  };
  for (const HeadingMatch& h : d.headings) add(h, "heading");
  for (const SetAsideLine& s : d.setAside) add(s.line, SetAsideReasonName(s.reason));
  return lines;
}

// A short novel with what the walk treats apart: a contents list, CR LF, lone CR and LF line
// ends, a heading after a label and inside a long line of joined paragraphs, near misses,
// bare numbered lines, headings written again (with a site's stamp between) and a last line
// with no line end. Characters Big5 has too.
std::string SmallNovel() {
  std::string text = "目錄\r\n第一章 風起\r\n第二章 雲湧\r\n第三章 雨落\r\n\r\n";
  const char* ends[] = {"\r\n", "\n", "\r"};
  for (int n = 1; n <= 12; ++n) {
    const std::string end = ends[n % 3];
    text += "　　第" + WrittenInChinese(n) + "章 標題" + std::to_string(n) + end;
    text += "　　他翻到第十二章 夜雨那一節，第四回合開始了。" + end;
    if (n == 6) {
      // A long line of joined paragraphs with the next chapter inside it.
      text += std::string(40, 'x') + "。" + std::string(300, 'y') + "。第" + WrittenInChinese(++n) +
              "章 夜雨 " + std::string(200, 'z') + end;
    }
    text += "1. 不是章節" + end + "　　" + std::string(500, 'p') + "。" + end + end;
  }
  // An unnumbered heading again four lines below is one heading, five lines below two: a
  // block that ends between CR and LF must not count a line more.
  text += "尾聲\r\n\r\n\r\n\r\n尾聲\r\n";
  // One short line between two copies of a heading is a site's stamp, two lines are text.
  text += "第十三章 雨夜\r\n本書首發網站\r\n第十三章 雨夜\r\n　　正文。\r\n";
  text += "第十四章 風停\r\n本書首發網站\r\n第二行\r\n第十四章 風停\r\n";
  return text + "　　（全文完）";
}

struct Encoded {
  TextEncoding encoding;
  std::string bytes;
};

std::vector<Encoded> InEveryEncoding(const std::string& utf8) {
  return {{TextEncoding::Utf8, utf8},
          {TextEncoding::Utf8, "\xEF\xBB\xBF" + utf8},
          {TextEncoding::Gbk, Convert(utf8, "GBK", "UTF-8")},
          {TextEncoding::Big5, Convert(utf8, "BIG5", "UTF-8")},
          {TextEncoding::Utf16Le, Convert(utf8, "UTF-16LE", "UTF-8")}};
}

Detection WalkedWhole(const Encoded& e) {
  return DetectSourceHeadings({std::make_shared<const std::string>(e.bytes), e.encoding,
                               ByteOrderMarkLength(e.encoding, e.bytes)});
}

TEST(DetectorWalk, FindsInBlocksWhatItFindsInTheWhole) {
  for (const Encoded& e : InEveryEncoding(SmallNovel())) {
    SCOPED_TRACE(std::string(EncodingName(e.encoding)) + ", " + std::to_string(e.bytes.size()));
    const std::vector<std::string> whole = Lines(WalkedWhole(e));
    ASSERT_GT(whole.size(), 12u);
    for (std::size_t step : {1, 2, 3, 7, 64, 1000}) {
      SCOPED_TRACE(step);
      DetectorWalk walk(e.encoding, ByteOrderMarkLength(e.encoding, e.bytes));
      for (std::size_t n = step; n < e.bytes.size(); n += step)
        walk.walk(std::string_view(e.bytes).substr(0, n), false);
      walk.walk(e.bytes, true);
      EXPECT_EQ(Lines(walk.finish()), whole);
    }
  }
}

// Two walks at once, the text cut at a line start: joined, they find what one walk finds.
TEST(DetectorWalk, TwoPartsJoinedFindWhatOneWalkFinds) {
  for (const Encoded& e : InEveryEncoding(SmallNovel())) {
    if (e.encoding == TextEncoding::Utf16Le) continue;  // walked in one part only
    SCOPED_TRACE(std::string(EncodingName(e.encoding)) + ", " + std::to_string(e.bytes.size()));
    const std::vector<std::string> whole = Lines(WalkedWhole(e));
    const std::string_view bytes = e.bytes;
    const std::size_t mark = ByteOrderMarkLength(e.encoding, e.bytes);
    for (std::size_t cut = mark; cut < bytes.size(); ++cut) {
      const bool lineStart =
          cut == mark || bytes[cut - 1] == '\n' || (bytes[cut - 1] == '\r' && bytes[cut] != '\n');
      if (!lineStart) continue;
      DetectorWalk first(e.encoding, mark);
      first.walk(bytes.substr(0, cut), true);
      DetectorWalk second(e.encoding, DetectorWalk::AfterAnother{cut});
      second.walk(bytes, true);
      first.append(std::move(second));
      EXPECT_EQ(Lines(first.finish()), whole) << "cut at " << cut;
    }
  }
}

// Long enough for the walk to go on a thread of its own (on a machine of one processor it
// stays on the caller's, with the same outcome): 900 chapters of 7 KiB in GBK.
std::string LongGbkNovel() {
  std::string utf8;
  const std::string prose = "　　" + std::string(2600, 'a') + "那天他们说了很多话。\r\n";
  for (int n = 1; n <= 900; ++n) {
    utf8 += "第" + std::to_string(n) + "章 第" + WrittenInChinese(n % 1000) + "个故事\r\n";
    for (int i = 0; i < 3; ++i) utf8 += prose;
  }
  return Convert(utf8, "GBK", "UTF-8");
}

TEST(DetectionDuringRead, FindsBesideTheReadWhatOneWalkFinds) {
  const std::string bytes = LongGbkNovel();
  ASSERT_GT(bytes.size(), 6u << 20);
  const std::vector<std::string> whole = Lines(WalkedWhole({TextEncoding::Gbk, bytes}));
  ASSERT_EQ(std::count_if(whole.begin(), whole.end(),
                          [](const std::string& l) { return l.starts_with("heading"); }),
            900);
  const DetectedEncoding detected = DetectEncoding(bytes);
  const struct {
    const char* name;
    std::optional<TextEncoding> named;
    std::size_t block;
    std::size_t expectedSize = 0;
  } cases[] = {
      {"named, blocks of 1 MiB", TextEncoding::Gbk, (1u << 20) + 3},
      {"detected, blocks of 1 MiB", std::nullopt, (1u << 20) + 3},
      // The read ends long before the thread has walked what it was given: the rest is
      // shared between it and the reading thread.
      {"named, the rest at once after 4 MiB", TextEncoding::Gbk, (4u << 20) + 1},
      // The reading thread walks most of the first half itself, the thread starts with the
      // whole text and finish() follows at once: what was walked is not walked again by the
      // part finish() takes (its headings would come twice).
      {"named, the thread started by the last block", TextEncoding::Gbk, (39u << 20) / 10},
      // The size known before the read: the thread walks from the first block on.
      {"named, the size known", TextEncoding::Gbk, (1u << 20) + 3, bytes.size()},
      {"detected, the size known", std::nullopt, (1u << 20) + 3, bytes.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TextEncoding> named = c.named;
    const TextEncoding encoding = named ? *named : detected.encoding;
    const std::vector<std::string> expected = Lines(WalkedWhole({encoding, bytes}));
    // The bytes sit where a read would leave them: one buffer, filled in blocks.
    auto text = std::make_shared<std::string>(bytes);
    DetectionDuringRead detection(named, c.expectedSize);
    for (std::size_t n = c.block; n < text->size(); n += c.block)
      detection.onBlock(std::string_view(*text).substr(0, n));
    detection.onBlock(*text);
    ASSERT_TRUE(detection.settled().has_value());
    EXPECT_EQ(detection.settled()->encoding, encoding);
    EXPECT_EQ(Lines(detection.finish({text, encoding, 0})), expected);
  }
}

// A read that fails while the walk runs beside it: the failure comes out as it would without
// the walk, and the walk's thread is stopped before the buffer it reads goes (the sanitizer
// build would see a read of freed memory).
TEST(DetectionDuringRead, StopsWhenTheReadFails) {
  test::ScratchDir dir;
  const std::string path = dir.file("novel.txt");
  test::WriteFile(path, LongGbkNovel());
  FileStream source = OpenSourceFile(path);
  int blocks = 0;
  const std::string outcome = test::MessageOfCall<std::runtime_error>([&] {
    std::string text;
    DetectionDuringRead detection(TextEncoding::Gbk);
    ReadToEnd(source, text, [&](std::string_view readSoFar) {
      detection.onBlock(readSoFar);
      if (++blocks == 3) std::filesystem::resize_file(path, 5u << 20);
    });
  });
  EXPECT_EQ(outcome, "Stream read error");
  EXPECT_EQ(blocks, 3);
}

}  // namespace
}  // namespace quorla
