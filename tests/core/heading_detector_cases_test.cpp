// The heading detector on whole made-up novels, one table row per weakness real files show:
// headings inside long lines, contents lists of books in volumes, titles that begin with 第,
// numbers without 一十 or 零, bare numbered titles, glued titles, repeated titles, decorated
// heading lines, and levels. Each novel also carries the lines that only look like headings
// (its near misses), which must stay text.
//
// A row marked `failsToday` is a weakness the detector still has: the test then expects the
// detection to differ from the row's expectation, and fails (asking for the mark to go) once
// the detector gets it right. Near misses are checked in every row, marked or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/heading_detector.h"
#include "core/heading_walk.h"
#include "core/piece_plan.h"
#include "core/text_encoding.h"
#include "test_support.h"

namespace quorla {
namespace {

using namespace quorla::test;

// Made-up sentences for the prose between headings. None begins like a heading.
constexpr std::string_view kSimplified[] = {
    "他把灯芯拨亮了一些，窗外的雨还没有停。",     "她站在桥头等了很久，河面上只有几只归鸟。",
    "院子里的老槐树又落了一地叶子，谁也没去扫。", "远处传来几声犬吠，随后村子又安静下来。",
    "掌柜的算盘打得噼啪响，嘴里却一句话也不说。", "风从山口灌进来，吹得篝火东倒西歪。",
    "屋里的炭盆早已熄灭，只剩一点余温。",         "他想起小时候在外婆家过年的情形，心里一阵发酸。",
    "她把信折好放进怀里，转身推开了门。",         "街上卖糖人的老汉收了摊，挑着担子往城外去了。",
    "天色渐渐暗下来，山路上再也看不见行人。",     "船家撑着篙，口中哼着一支听不清词的小调。",
    "他们在客栈里等了三天，消息始终没有来。",     "墙角的蟋蟀叫个不停，仿佛要把整个秋天都唱完。",
    "她低头看着自己的手，半晌没有出声。",         "马车在泥泞的官道上颠簸，车帘被风掀起一角。",
};
// A pool of ten sentences against sixteen in the simplified one. Both sizes share no factor with
// the step of 7 in `Book::sentences`, so each pool is walked through in full before a sentence
// comes round again; keep that true when adding or removing entries.
constexpr std::string_view kTraditional[] = {
    "他把燈芯撥亮了一些，窗外的雨還沒有停。",     "她站在橋頭等了很久，河面上只有幾隻歸鳥。",
    "院子裡的老槐樹又落了一地葉子，誰也沒去掃。", "遠處傳來幾聲犬吠，隨後村子又安靜下來。",
    "風從山口灌進來，吹得篝火東倒西歪。",         "屋裡的炭盆早已熄滅，只剩一點餘溫。",
    "她把信摺好放進懷裡，轉身推開了門。",         "天色漸漸暗下來，山路上再也看不見行人。",
    "船家撐著篙，口中哼著一支聽不清詞的小調。",   "他們在客棧裡等了三天，消息始終沒有來。",
};

// One heading the novel must yield. Book appends these in text order, and Mismatch pairs them with
// the detector's headings by index, so the order counts as much as the content.
struct Expected {
  std::size_t offset;  // where the heading's piece must start
  std::string title;   // the title; alternatives split by '|'; white space is not compared
};

// Half-open span of UTF-8 byte offsets into the novel's text: `begin` belongs to it, `end` does
// not.
struct Range {
  std::size_t begin, end;
};

// A novel written line by line, with what the detector should make of it.
class Book {
 public:
  // The flag picks the sentence pool and also decides whether ExpectSameInEveryEncoding tries
  // Big5, so a novel in traditional characters has to set it even if it holds no prose.
  explicit Book(bool traditional = false) : traditional_(traditional) {}

  // A heading line as written; its piece starts at the line's start. `title`: the expected
  // title, by default the line without its indentation.
  Book& heading(std::string_view line, std::string_view title = {}) {
    // With nothing before the line, the recorded offset is the line's first byte, indentation
    // included. StartMatches later lets the detector start after that indentation.
    return headingAfter("", line, title);
  }
  // `before`, then a heading on the same line (its piece starts where `line` does), then
  // `after` and the line end.
  Book& headingAfter(std::string_view before, std::string_view line, std::string_view title = {},
                     std::string_view after = {}) {
    // The offset is taken after `before` is appended and before `line` is, so it needs no
    // arithmetic in the rows. The views may point at temporaries such as a `longRun()` result:
    // their bytes are copied into `text_` before the call returns.
    text_ += before;
    // Falling back to the whole line is enough for indented headings, because TitleMatches drops
    // white space from both sides. A line with decorations or a note that must not be in the title
    // needs an explicit `title`.
    expected_.push_back({text_.size(), std::string(title.empty() ? line : title)});
    text_ += line;
    text_ += after;
    text_ += '\n';
    return *this;
  }
  // A heading line and a few paragraphs of its chapter.
  Book& chapter(std::string_view line, std::string_view title = {}, int paragraphs = 3) {
    heading(line, title);
    return prose(paragraphs);
  }
  // Paragraphs of prose, one to a line, indented.
  Book& prose(int paragraphs = 3) {
    // The indentation is two ideographic spaces, six bytes in UTF-8, the same as that of the
    // indented headings in the tables, so indentation alone does not tell a heading from prose.
    for (int p = 0; p < paragraphs; ++p) text_ += "　　" + sentences(3) + "\n";
    return *this;
  }
  // Sentences run together as in texts whose paragraphs were joined: no line end.
  std::string longRun(int count = 40) { return sentences(count); }
  // Adds text with no expectation attached. A heading found here is still noticed, since it shifts
  // or lengthens the list that Mismatch compares, but it is not reported as a near miss.
  Book& line(std::string_view line) {
    text_ += line;
    text_ += '\n';
    return *this;
  }
  // A line no heading may start in or cover: a near miss.
  Book& nearMiss(std::string_view line) { return nearMissAfter("", line, ""); }
  Book& nearMissAfter(std::string_view before, std::string_view line, std::string_view after) {
    text_ += before;
    // The range covers `line` alone. `before` and `after` stay outside it, so a real heading may
    // stand elsewhere on the same joined line without tripping the check.
    nearMisses_.push_back({text_.size(), text_.size() + line.size()});
    text_ += line;
    text_ += after;
    text_ += '\n';
    return *this;
  }
  Book& blank(int lines = 1) {
    text_.append(static_cast<std::size_t>(lines), '\n');
    return *this;
  }

  const std::string& text() const { return text_; }
  const std::vector<Expected>& expected() const { return expected_; }
  const std::vector<Range>& nearMisses() const { return nearMisses_; }
  bool traditional() const { return traditional_; }

 private:
  // Walks the pool from where the last call stopped: a simplified book starts with entries 7, 14,
  // 5, 12 (21 and 28 wrapped at 16). `next_` belongs to the Book, so rebuilding a case starts the
  // walk afresh and does not depend on the cases run before it.
  std::string sentences(int count) {
    std::string out;
    const std::size_t n = traditional_ ? std::size(kTraditional) : std::size(kSimplified);
    for (int i = 0; i < count; ++i) {
      // Steps by a number prime to the pool's size, so that neighbouring chapters differ.
      next_ = (next_ + 7) % n;
      out += traditional_ ? kTraditional[next_] : kSimplified[next_];
    }
    return out;
  }

  bool traditional_;
  std::size_t next_ = 0;
  std::string text_;
  std::vector<Expected> expected_;
  std::vector<Range> nearMisses_;
};

// Drops spaces, tabs and the three-byte ideographic space, and copies the rest byte by byte.
// Comparing three bytes at any position is sound because a UTF-8 character's encoding cannot begin
// in the middle of another one; near the end `substr` simply returns fewer bytes and the
// comparison fails.
std::string WithoutSpaces(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ' || s[i] == '\t') {
      ++i;
    } else if (s.substr(i, 3) == "　") {
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// True if the title equals any of the alternatives once white space is gone. With "正文 3|3", a
// detected "3" fails against "正文3" and matches on the second turn. Since '|' always splits, an
// expected title cannot itself contain that character.
bool TitleMatches(std::string_view got, std::string_view alternatives) {
  // `want` holds the detected title here, stripped once and then compared with each alternative.
  const std::string want = WithoutSpaces(got);
  std::size_t from = 0;
  for (;;) {
    const std::size_t bar = alternatives.find('|', from);
    // For the last alternative `bar` is npos, and `bar - from` is then still far larger than the
    // text left, so `substr` takes everything up to the end.
    if (WithoutSpaces(alternatives.substr(from, bar - from)) == want) return true;
    if (bar == std::string_view::npos) return false;
    from = bar + 1;
  }
}

// Between the expected start and the piece's start only decorations and white space may
// stand: a detector may start a piece at its line's start or where its heading's text does.
bool StartMatches(std::string_view text, std::size_t got, std::size_t want) {
  // A piece starting too early is refused outright. This is what exposes a heading taken from a
  // contents list: its title is the same as the real one's, but its offset lies before it.
  if (got < want) return false;
  const std::string_view between = text.substr(want, got - want);
  for (std::size_t i = 0; i < between.size();) {
    bool skipped = false;
    // For "###第二章" starts at +0 and at +3 both pass, as do +0 and +6 for a line indented by two
    // ideographic spaces. The line end is left out on purpose of the list's meaning: a start on a
    // later line, such as a second copy of the heading, does not pass.
    for (std::string_view skip : {" ", "\t", "　", "#", "=", "*", "【", "☆", "★"}) {
      if (between.substr(i, skip.size()) == skip) {
        i += skip.size();
        skipped = true;
        break;
      }
    }
    if (!skipped) return false;
  }
  return true;
}

// Text for failure messages: each heading with its offset, form and the rest of its line. The cut
// at 90 is in bytes, about 30 Chinese characters, and may fall inside a character. On a last line
// without a line end, `find` gives npos and `min` turns that into the text's size.
std::string Listing(std::string_view text, const std::vector<HeadingMatch>& headings) {
  std::ostringstream out;
  for (const HeadingMatch& h : headings)
    out << "  @" << h.offset << " " << h.title << " [" << h.form << "] line: "
        << text.substr(h.offset,
                       std::min<std::size_t>(text.find('\n', h.offset), text.size()) - h.offset)
               .substr(0, 90)
        << "\n";
  return out.str();
}

// Empty when the headings are the expected ones; else the first difference.
std::string Mismatch(const Book& book, const std::vector<HeadingMatch>& headings) {
  // Runs to the longer of the two lists so that a surplus on either side is reported. Pairing is
  // by index, so one heading missed in the middle shows up as a wrong title at that place, with
  // the next heading's title in the message. Levels, numbers and forms are not compared here.
  const auto& want = book.expected();
  for (std::size_t i = 0; i < std::max(want.size(), headings.size()); ++i) {
    if (i >= headings.size()) return "missing heading " + want[i].title;
    if (i >= want.size()) return "extra heading " + headings[i].title;
    if (!TitleMatches(headings[i].title, want[i].title))
      return "heading " + std::to_string(i) + ": " + headings[i].title + ", expected " +
             want[i].title;
    if (!StartMatches(book.text(), headings[i].offset, want[i].offset))
      return "heading " + std::to_string(i) + " (" + headings[i].title + ") starts at " +
             std::to_string(headings[i].offset) + ", expected " + std::to_string(want[i].offset);
  }
  return "";
}

// A known weakness stays a failure until the detector is changed; then the mark must go.
// QUORLA_CASES_STRICT=1 in the environment checks the marked cases as the others, to show
// what each still gets wrong.
void ExpectOrKnownFailure(const std::string& mismatch, bool failsToday, const std::string& detail) {
  // Read once per process. Only the variable's presence counts: an empty value or "0" also
  // switches strict checking on.
  static const bool strict = std::getenv("QUORLA_CASES_STRICT") != nullptr;
  // A marked case passes as long as there is any mismatch at all, not a particular one, so a
  // different failure in the same case goes unnoticed unless strict checking is on.
  if (failsToday && !strict) {
    EXPECT_NE(mismatch, "") << "this case now passes: clear its failsToday mark\n" << detail;
  } else {
    EXPECT_EQ(mismatch, "") << detail;
  }
}

// Two half-open spans overlap when each begins before the other ends. For a near miss at [100,
// 130), a heading at [90, 110) or [120, 140) is reported, while one at [130, 150) only touches it
// and is accepted.
void ExpectNoNearMissTaken(const Book& book, const Detection& d) {
  for (const Range& miss : book.nearMisses()) {
    for (const HeadingMatch& h : d.headings) {
      EXPECT_FALSE(h.offset < miss.end && h.end > miss.begin)
          << "near miss taken for a heading: " << h.title << " in "
          << book.text().substr(miss.begin, miss.end - miss.begin);
    }
  }
}

// A table row. `build` makes the novel when the row is run, after the function that returned the
// table has ended, so a lambda must not hold references to that function's locals.
struct Case {
  const char* name;
  bool failsToday;
  std::function<Book()> build;
};

// ---- 1. headings inside long lines ----

std::vector<Case> LongLineCases() {
  return {
      {"### heading at the end of a joined line", false,
       [] {
         Book b;
         b.heading("第一章  夜雨（1）").line(b.longRun());
         for (int n = 2; n <= 8; ++n) {
           const std::string h =
               "第" + WrittenInChinese(n) + "章  夜雨（" + std::to_string(n) + "）";
           // The marks are part of the written line but not of the expected title, so the detector
           // has to strip them; its piece may start at the first # or right after the last.
           b.headingAfter(b.longRun(), "###" + h, h);
           b.line(b.longRun());
         }
         // The sentence names a chapter in the middle, with a space after the unit just as in the
         // real headings. The range starts at 他, so a heading found from 第十二章 on is caught as
         // well.
         b.nearMissAfter(b.longRun(), "他翻到第十二章 夜雨那一节，读了起来", b.longRun());
         return b;
       }},
      {"spaced heading straight after a sentence", false,
       [] {
         Book b;
         b.heading("第 一 章").line(b.longRun());
         for (int n = 2; n <= 8; ++n) {
           // Nothing parts the heading from the full stop before it. The default title keeps the
           // inner spaces, "第 二 章", but they do not count in the comparison, so "第二章" is accepted
           // too.
           b.headingAfter(b.longRun() + "她说，再见了。", "第 " + WrittenInChinese(n) + " 章");
           b.line(b.longRun());
         }
         // Here the number is followed by 的, so the words run on as a sentence although a full
         // stop comes right after them.
         b.nearMissAfter(b.longRun(), "那是第三章的事了", "。" + b.longRun());
         return b;
       }},
      {"heading and its chapter on one joined line", false,
       [] {
         Book b;
         b.chapter("第一章 归途");
         static const char* const kTitles[] = {"夜渡", "渔火", "山门", "旧信", "春寒", "别离"};
         for (int n = 2; n <= 7; ++n) {
           const std::string h = "第" + WrittenInChinese(n) + "章 " + kTitles[n - 2];
           b.headingAfter(b.longRun() + "他再也没回来。", h, h, "　　" + b.longRun());
         }
         b.nearMissAfter(b.longRun(), "他翻到第十二章 夜雨那一节，读了起来", "。");
         return b;
       }},
      {"chapters named inside sentences of joined lines stay text", false,
       [] {
         Book b;
         for (int n = 1; n <= 6; ++n) {
           b.heading("第" + WrittenInChinese(n) + "章 雪夜" + std::to_string(n)).line(b.longRun());
           // The near misses wait until chapter 5, so the numbers they name (3, 4 and 2) have
           // already gone by. Each one follows a full stop, the same place where real headings
           // stand in the rows above.
           if (n == 5) {
             b.nearMissAfter(b.longRun() + "他说完了。", "第三章 写得最好",
                             "，大家都这么说。" + b.longRun());
             b.nearMissAfter(b.longRun() + "钟声又响了。", "第四回合",
                             "，他留了神。" + b.longRun());
             b.nearMissAfter(b.longRun() + "她笑了。", "第二章写得好", "，他说。" + b.longRun());
           }
         }
         return b;
       }},
      {"Traditional: ### heading at the end of a joined line", false,
       [] {
         Book b(true);
         b.heading("第一章　夜雨").line(b.longRun());
         static const char* const kTitles[] = {"歸途", "渡口", "舊信", "春寒", "別離"};
         for (int n = 2; n <= 6; ++n) {
           // The same shape as the first row, with an ideographic space between unit and title in
           // place of two plain ones.
           const std::string h = "第" + WrittenInChinese(n) + "章　" + kTitles[n - 2];
           b.headingAfter(b.longRun(), "###" + h, h);
           b.line(b.longRun());
         }
         return b;
       }},
  };
}

// ---- 2. contents lists of books in volumes ----

std::vector<Case> ContentsListCases() {
  return {
      {"contents list numbered anew in each volume", false,
       [] {
         Book b;
         b.line("《铜镜记》").line("作者：某某").blank();
         b.line("目录");
         const char* const volumes[] = {"卷一：春水", "卷二：秋风", "卷三：冬雪"};
         const char* const titles[] = {"雪夜访友", "渡口相逢", "山寺听钟"};
         // List entries are added with `line`, without an expectation. Numbers run 1 2 3, 1 2 3, 1
         // 2 3 in the list and again in the body, so a fall back to 1 does not by itself mean that
         // the list is over.
         for (const char* v : volumes) {
           b.line(v);
           for (int n = 1; n <= 3; ++n)
             b.line("第" + WrittenInChinese(n) + "回　" + titles[n - 1] + std::to_string(n));
         }
         b.blank();
         for (const char* v : volumes) {
           // The paragraph under each volume heading is what the list lacks. The row expects 12
           // headings in all: three volumes with three chapters each.
           b.heading(v).prose(1);
           for (int n = 1; n <= 3; ++n)
             b.chapter("第" + WrittenInChinese(n) + "回　" + titles[n - 1] + std::to_string(n));
         }
         return b;
       }},
      {"contents list with two entries to a line", false,
       [] {
         Book b;
         b.line("目录");
         // An ideographic space parts number from title as well as one entry from the next, so the
         // second entry can be told only by its own 第…回. None of the list may become a heading;
         // the six chapters below carry the same titles.
         b.line("第一回　甲乙丙丁　第二回　戊己庚辛");
         b.line("第三回　壬癸子丑　第四回　寅卯辰巳");
         b.line("第五回　午未申酉　第六回　戌亥天地");
         b.blank();
         const char* const titles[] = {"甲乙丙丁", "戊己庚辛", "壬癸子丑",
                                       "寅卯辰巳", "午未申酉", "戌亥天地"};
         for (int n = 1; n <= 6; ++n)
           b.chapter("第" + WrittenInChinese(n) + "回　" + titles[n - 1]);
         return b;
       }},
      {"contents list in volumes with two entries to a line", false,
       [] {
         Book b;
         b.line("目录");
         const char* const volumes[] = {"卷一　春水", "卷二　秋风"};
         for (const char* v : volumes) {
           // Joins the two difficulties above: paired entries, and numbers that start again in
           // each volume. Expected are two volumes and eight chapters, all from the body.
           b.line(v);
           b.line("第一回　甲乙丙丁　第二回　戊己庚辛");
           b.line("第三回　壬癸子丑　第四回　寅卯辰巳");
         }
         b.blank();
         const char* const titles[] = {"甲乙丙丁", "戊己庚辛", "壬癸子丑", "寅卯辰巳"};
         for (const char* v : volumes) {
           b.heading(v).prose(1);
           for (int n = 1; n <= 4; ++n)
             b.chapter("第" + WrittenInChinese(n) + "回　" + titles[n - 1]);
         }
         return b;
       }},
      {"Traditional: contents list numbered anew in each volume", false,
       [] {
         Book b(true);
         b.line("目錄");
         const char* const volumes[] = {"卷一　春水", "卷二　秋風"};
         const char* const titles[] = {"雪夜訪友", "渡口相逢", "山寺聽鐘", "歸鄉"};
         for (const char* v : volumes) {
           b.line(v);
           // The list's lines are identical to the body's heading lines, so only their offsets
           // show which of the two the detector took.
           for (int n = 1; n <= 4; ++n) b.line("第" + WrittenInChinese(n) + "回　" + titles[n - 1]);
         }
         b.blank();
         for (const char* v : volumes) {
           b.heading(v).prose(1);
           for (int n = 1; n <= 4; ++n)
             b.chapter("第" + WrittenInChinese(n) + "回　" + titles[n - 1]);
         }
         return b;
       }},
      {"a list followed at once by the real first chapter", false,
       [] {
         Book b;
         b.line("目录");
         const char* const titles[] = {"雪夜访友", "渡口相逢", "山寺听钟", "归乡", "别离"};
         // No blank line ends this list: the entry for 5 is followed directly by the real heading
         // for 1. A detector that lets the list run one line too far loses the first chapter,
         // which Mismatch reports at index 0.
         for (int n = 1; n <= 5; ++n) b.line("第" + WrittenInChinese(n) + "回　" + titles[n - 1]);
         for (int n = 1; n <= 5; ++n)
           b.chapter("第" + WrittenInChinese(n) + "回　" + titles[n - 1]);
         return b;
       }},
  };
}

// ---- 3. titles that begin with 第 ----

std::vector<Case> TitleWithDiCases() {
  return {
      {"indented titles beginning with 第", false,
       [] {
         Book b;
         b.chapter("　　第二十一章 风起");
         b.chapter("　　第二十二章 第一次出海");
         b.chapter("　　第二十三章 暗礁");
         b.chapter("　　第二十四章 第一夜：大雾");
         // Shares the indentation, the space and a title beginning with 第一夜 with the real chapter
         // 24 above, but its number drops to 8 and it ends as a sentence. Chapter 25 must still be
         // found after it.
         b.nearMiss("　　第八章 第一夜的事，他后来再没提过。");
         b.prose(2);
         b.chapter("　　第二十五章 归港");
         return b;
       }},
      {"unindented plain 回 titles beginning with 第", false,
       [] {
         Book b;
         b.chapter("第一回 雪夜");
         // Two ordinals stand on one line: 第二回 numbers the chapter, 第一 belongs to the title.
         // Taking the second for the number would break the run 1 to 5; the same goes for 第三个客人 in
         // chapter 4.
         b.chapter("第二回 第一场雪");
         b.chapter("第三回 渡口");
         b.chapter("第四回 第三个客人");
         b.chapter("第五回 归途");
         return b;
       }},
      {"unindented titles beginning with 第 and holding punctuation", false,
       [] {
         Book b;
         b.chapter("第八章 雪夜");
         b.chapter("第九章 第一夜：大雾");
         b.chapter("第十章 渡口");
         // The comma makes the title look like prose. What speaks for a heading is its place in
         // the run: 11 between 10 and 12.
         b.chapter("第十一章 第二封信，没有回音");
         b.chapter("第十二章 归途");
         return b;
       }},
      {"Traditional titles beginning with 第", false,
       [] {
         Book b(true);
         b.chapter("第七章 出海");
         b.chapter("第八章 第一場雪");
         b.chapter("第九章 第一夜：大霧");
         b.chapter("第十章 歸港");
         return b;
       }},
  };
}

// ---- 4. numbers without 一十 or 零 ----

std::vector<Case> NumberCases() {
  return {
      {"第一百十一章 and its neighbours", false,
       [] {
         Book b;
         b.chapter("第一百零八章 北上");
         b.chapter("第一百零九章 渡河");
         // 一百十 is 110 without the 一 before 十. If it were not read as a number, the run would jump
         // from 109 to a later chapter.
         b.chapter("第一百十章 夜营");
         b.chapter("第一百十一章 伏兵");
         b.chapter("第一百十二章 突围");
         // 十十 and 一百十百 are made of numeral characters but are no numbers; the ReadNumber test
         // further down expects no value for either.
         b.nearMiss("第十十章 乱写的一行");
         b.prose(1);
         b.nearMiss("第一百十百章 又一行");
         b.prose(1);
         return b;
       }},
      {"第一百十回 in a book of 回", false,
       [] {
         Book b;
         b.chapter("第一百零九回　出关");
         b.chapter("第一百十回　归途");
         b.chapter("第一百十一回　重逢");
         b.chapter("第一百十二回　远行");
         return b;
       }},
      {"第二百十五章 in a run", false,
       [] {
         Book b;
         // Gives 二百十三 to 二百十七, 213 to 217. The book opens in the middle of a count, and its titles
         // end in numerals too ("风雪十三").
         for (const char* n : {"十三", "十四", "十五", "十六", "十七"})
           b.chapter(std::string("第二百") + n + "章 风雪" + n);
         return b;
       }},
  };
}

// ---- 5. bare numbered titles ----

// A bare numbered book: `format(n)` gives chapter n's heading line; `missing` are numbers
// the book skips.
Book BareBook(const std::function<std::string(int)>& format, int last,
              const std::vector<int>& missing = {}) {
  Book b;
  b.line("《雪夜行》").blank();
  for (int n = 1; n <= last; ++n) {
    // A skipped number leaves out the heading and its text alike, so the chapters on both sides of
    // the gap are direct neighbours.
    if (std::find(missing.begin(), missing.end(), n) != missing.end()) continue;
    b.chapter(format(n));
  }
  return b;
}

std::vector<Case> BareCases() {
  static const char* const kTitles[] = {"晨雾", "渡口", "石桥", "山寺", "夜航", "旧信", "春寒",
                                        "别离", "归鸟", "长亭", "孤灯", "灯市", "雁回"};
  // Thirteen titles taken in turn: chapter 1 gets 渡口, chapter 13 wraps to 晨雾 and chapter 14 gets
  // 渡口 again, so equal titles occur under different numbers. The lambda is captured by value below
  // because the rows are built after this function has returned; `kTitles` is static for the same
  // reason.
  auto title = [](int n) { return std::string(kTitles[n % std::size(kTitles)]); };
  return {
      {"N.title with titles beginning with numerals", false,
       [title] {
         return BareBook(
             [title](int n) {
               // The title's first character is itself a numeral, so the number must end at the
               // dot: chapter 7 with the title 三岔口. The same holds for 两 in chapter 12 and 千 in
               // chapter 17.
               if (n == 7) return std::string("7.三岔口");
               if (n == 12) return std::string("12.两个人");
               if (n == 17) return std::string("17.千山暮雪");
               return std::to_string(n) + "." + title(n);
             },
             24);
       }},
      {"N.title with a title holding 、", false,
       [title] {
         return BareBook(
             [title](int n) {
               // 、 may also part a number from its title in a list line; here it belongs to the
               // title, and the dot has already ended the number.
               if (n == 10) return std::string("10.雨、雪、风");
               return std::to_string(n) + "." + title(n);
             },
             20);
       }},
      {"Chinese numerals and titles beginning with 千 or 三", false,
       [title] {
         return BareBook(
             [title](int n) {
               // The ideographic space alone keeps 4 apart from 四千, 4000, and 9 from 九三. Dropping
               // white space before reading the number would lose these chapters.
               if (n == 4) return std::string("四　千山暮雪");
               if (n == 9) return std::string("九　三生石");
               return WrittenInChinese(n) + "　" + title(n);
             },
             14);
       }},
      {"digits and a glued title", false,
       [title] {
         // Lines such as "1渡口记": digits run straight into the title, so only the change from digit
         // to character ends the number. The near misses below have that same shape, but 3 and
         // 2017 do not follow chapter 14.
         Book b = BareBook([title](int n) { return std::to_string(n) + title(n) + "记"; }, 14);
         b.nearMiss("3个人");
         b.prose(1);
         b.nearMiss("2017年冬");
         b.prose(1);
         return b;
       }},
      {"digits, a space and a title", false,
       [title] {
         return BareBook([title](int n) { return std::to_string(n) + " " + title(n) + "记"; }, 14);
       }},
      {"a run that is picked up again after a break", false,
       [title] {
         // The count goes from 16 straight to 20 and on to 40, so 37 headings are expected. Ending
         // the run at the gap would lose the last 21.
         return BareBook([title](int n) { return std::to_string(n) + "." + title(n); }, 40,
                         {17, 18, 19});
       }},
      {"near misses in a bare numbered book", false,
       [title] {
         Book b = BareBook([title](int n) { return std::to_string(n) + "." + title(n); }, 12);
         // Each of these begins with a digit and a separator like the real headings "1.渡口" above
         // them, but goes on as a decimal, a sub-number or a list inside a sentence, and its
         // number falls back below 12.
         b.nearMiss("3.5");
         b.prose(1);
         b.nearMiss("1.2 节");
         b.prose(1);
         b.nearMiss("1、他先到了，2、她后到");
         b.prose(1);
         return b;
       }},
  };
}

// ---- 6. glued titles ----

std::vector<Case> GluedCases() {
  return {
      {"an indented glued title between separated ones", false,
       [] {
         Book b;
         b.chapter("　　第五章 山门");
         b.chapter("　　第六章 夜渡");
         // The one title without a space after the unit. Its neighbours 6 and 8 are separated, so
         // the form changes within the run although the numbers go on.
         b.chapter("　　第七章雪夜归人");
         b.chapter("　　第八章 旧信");
         b.chapter("　　第九章 春寒");
         return b;
       }},
      {"Traditional indented glued titles throughout", false,
       [] {
         Book b(true);
         const char* const titles[] = {"春雨江南訪故人", "秋風渡口送歸客", "夜半鐘聲到客船",
                                       "山寺桃花始盛開", "孤帆遠影碧空盡", "長亭外古道邊",
                                       "一曲新詞酒一杯", "小園香徑獨徘徊"};
         for (int n = 1; n <= 8; ++n)
           b.chapter("　　第" + WrittenInChinese(n) + "回" + titles[n - 1]);
         return b;
       }},
      {"Traditional unindented glued titles throughout", false,
       [] {
         Book b(true);
         const char* const titles[] = {"春雨江南訪故人", "秋風渡口送歸客", "夜半鐘聲到客船",
                                       "山寺桃花始盛開", "孤帆遠影碧空盡", "長亭外古道邊"};
         for (int n = 1; n <= 6; ++n) b.chapter("第" + WrittenInChinese(n) + "回" + titles[n - 1]);
         return b;
       }},
      {"glued titles that make a word with the unit", false,
       [] {
         Book b;
         b.chapter("第七回 雪夜");
         b.chapter("第八回 渡口");
         // Unit and title run together into the ordinary word 回身, and into 回归 in chapter 11. The
         // near misses of the next row look alike but are real words in sentences, so a plain word
         // check cannot settle both rows.
         b.chapter("第九回身世之谜");
         b.chapter("第十回 山寺");
         b.chapter("第十一回归乡之路");
         b.chapter("第十二回 别离");
         return b;
       }},
      {"near misses of glued titles", false,
       [] {
         Book b;
         b.chapter("第一回 雪夜");
         b.chapter("第二回 渡口");
         b.chapter("第三回 山寺");
         b.heading("第四回 比武").prose(1);
         // 第四回合 is "the fourth round", not chapter 4 with a title 合上…. It comes one paragraph
         // after the real chapter 4 and repeats its number.
         b.nearMiss("第四回合上他留了神");
         b.prose(1);
         b.heading("第五回 重逢").prose(1);
         // 第一回 means "the first time" here. The line is indented like prose and goes back to 1
         // after chapter 5.
         b.nearMiss("　　第一回见面他就红了脸");
         b.prose(1);
         b.chapter("第六回 归途");
         return b;
       }},
  };
}

// ---- 7. repeated titles ----

std::vector<Case> RepeatCases() {
  return {
      {"a copy in another form many blank lines below", false,
       [] {
         Book b;
         b.chapter("第一百零七章 【南下】", "第一百零七章 【南下】|第一百零七章 南下");
         // The plain copy below ten blank lines must not become a heading of its own: it would
         // take the index where 第一百零九章 is expected. Either spelling of the title is accepted, but
         // the piece must start at the first copy, as StartMatches does not skip line ends.
         b.heading("第一百零八章 【北上遇故人】",
                   "第一百零八章 【北上遇故人】|第一百零八章 北上遇故人")
             .blank(10)
             .line("第一百零八章北上遇故人")
             .prose();
         b.chapter("第一百零九章 【归途】", "第一百零九章 【归途】|第一百零九章 归途");
         return b;
       }},
      {"a bare copy in financial numerals below blank lines", false,
       [] {
         Book b;
         b.chapter("第六章 渡口");
         // 柒 is the financial form of 七, so the two lines agree in number, not in spelling. One
         // heading is expected, titled and placed as the first copy.
         b.heading("第七章").blank(8).line("　　第柒章").prose();
         b.chapter("第八章 山寺");
         return b;
       }},
      {"a web address glued to the first copy", false,
       [] {
         Book b;
         b.chapter("第八章 渡口");
         // The first copy has an address in place of a title. The detector may keep it or take 夜雨
         // from the second copy; the start stays at the first either way.
         b.heading("第九章www.example.com", "第九章www.example.com|第九章 夜雨")
             .blank(9)
             .line("第九章 夜雨")
             .prose();
         b.chapter("第十章 山寺");
         return b;
       }},
      {"a watermark line between the copies", false,
       [] {
         Book b;
         b.chapter("第九章 渡口");
         b.heading("第十章 夜航")
             .line("本书由某某文学网整理，请支持正版")
             .line("第十章 夜航")
             .prose();
         b.chapter("第十一章 山寺");
         return b;
       }},
      {"an adjacent copy indented differently", false,
       [] {
         Book b;
         b.chapter("第十章 渡口");
         b.heading("第十一章 灯火").line("　　第十一章 灯火").prose();
         b.chapter("第十二章 山寺");
         return b;
       }},
      {"near misses: different chapters, or the same title after text", false,
       [] {
         Book b;
         // The counterpart to the rows above: a bare heading with eight blank lines below it, but
         // the next line has another number, so both are headings. The two copies of 第五章 归来 also
         // both count, because prose stands between them. Five headings are expected.
         b.heading("第三章").blank(8);
         b.chapter("第四章");
         b.chapter("第五章 归来");
         b.chapter("第五章 归来");
         b.chapter("第六章 远行");
         return b;
       }},
  };
}

// ---- 8. decorations on the heading line ----

std::vector<Case> DecorationCases() {
  return {
      {"a site note after the title", false,
       [] {
         Book b;
         for (int n = 1; n <= 4; ++n)
           b.chapter("第" + WrittenInChinese(n) + "章  雨夜" + std::to_string(n) +
                         "　[本章字数：5120　最新更新时间：2013-05-02 12:00:00]",
                     "第" + WrittenInChinese(n) + "章  雨夜" + std::to_string(n));
         return b;
       }},
      {"a book-and-volume label before the heading", false,
       [] {
         Book b;
         // The expected start is the beginning of the line, label included. StartMatches skips no
         // such words, so a piece starting at 第一回 would fail, while the title must leave the label
         // out. The near miss below also has words and a space before 第三章, but not the label the
         // others share.
         b.chapter("铜镜记2－秋风辞 第一回　落叶满阶", "第一回　落叶满阶");
         b.chapter("铜镜记2－秋风辞 第二回　雁过寒塘", "第二回　雁过寒塘");
         b.chapter("铜镜记2－秋风辞 第三回　夜泊枫桥", "第三回　夜泊枫桥");
         b.nearMiss("他们说 第三章 写得最好");
         b.prose(1);
         return b;
       }},
      {"section words with a space inside", false,
       [] {
         Book b;
         b.chapter("楔　子");
         b.chapter("第一章 雪夜");
         b.chapter("第二章 渡口");
         // Starts with the same characters as the real closing section two lines down; the text
         // running on after 声 makes it prose.
         b.nearMiss("尾　声渐渐远了");
         b.prose(1);
         b.chapter("尾　声");
         return b;
       }},
      {"正文 and a title with no number in a book of 正文 N", false,
       [] {
         Book b;
         for (int n = 1; n <= 12; ++n)
           b.chapter("正文 " + std::to_string(n),
                     "正文 " + std::to_string(n) + "|" + std::to_string(n));
         b.nearMiss("正文中提到的那个人，后来再没出现过。");
         b.prose(1);
         // Neither appendix line has a number after 正文, so the count of 1 to 12 does not vouch for
         // them. Their （1） and （2） differ, which keeps the second from passing as a copy of the
         // first.
         b.chapter("正文 附录：关于本书的对话（1）",
                   "正文 附录：关于本书的对话（1）|附录：关于本书的对话（1）");
         b.chapter("正文 附录：关于本书的对话（2）",
                   "正文 附录：关于本书的对话（2）|附录：关于本书的对话（2）");
         return b;
       }},
      {"indented sub-parts glued to the unit", false,
       [] {
         Book b;
         b.chapter("　　第二章 渡口");
         // Three headings share chapter number 3, and the digit after the unit is what tells them
         // apart. Treating an equal number as a repeated title would wrongly fold them into one.
         b.chapter("　　第三章1", "第三章1");
         b.chapter("　　第三章2", "第三章2");
         b.chapter("　　第三章3", "第三章3");
         b.chapter("　　第四章 山寺");
         return b;
       }},
      {"sub-parts glued to the unit", false,
       [] {
         Book b;
         b.chapter("第二章 渡口");
         b.chapter("第三章1");
         b.chapter("第三章2");
         b.chapter("第四章 山寺");
         return b;
       }},
  };
}

// ---- 9. levels and small forms ----

std::vector<Case> SmallFormCases() {
  return {
      {"a title glued after a full-width bracket, in a chain", false,
       [] {
         Book b;
         static const char* const kTitles[] = {"雪夜", "渡口", "石桥", "山寺", "夜航", "旧信"};
         for (int n = 1; n <= 12; ++n)
           b.chapter("（" + WrittenInChinese(n) + "）" + kTitles[n % 6] + std::to_string(n));
         b.nearMiss("（注）见上文");
         b.prose(1);
         return b;
       }},
      {"a title separated from a full-width bracket, in a chain", false,
       [] {
         Book b;
         static const char* const kTitles[] = {"雪夜", "渡口", "石桥", "山寺", "夜航", "旧信"};
         for (int n = 1; n <= 12; ++n)
           b.chapter("（" + WrittenInChinese(n) + "） " + kTitles[n % 6] + std::to_string(n));
         b.nearMiss("（注）见上文");
         b.prose(1);
         return b;
       }},
      {"a separated title over 40 characters in a run", false,
       [] {
         Book b;
         b.chapter("第一章 雪夜");
         b.chapter("第二章 渡口");
         // The title alone has 43 characters. If it were given up for its length, the run would go
         // from 2 to 4 and Mismatch would report chapter 4 at index 2.
         b.chapter(
             "第三章 "
             "他在那个下着大雪的夜里独自一人走过了早已结冰的河面去找那个多年不见的旧友和他的一家老"
             "小");
         b.chapter("第四章 山寺");
         return b;
       }},
  };
}

// Checks are EXPECTs, so one failing row does not hide the rest, and the near misses are checked
// even where the headings already differ. The trace is what names the row in the output.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Book book = c.build();
    const Detection d = DetectHeadings(book.text());
    ExpectOrKnownFailure(Mismatch(book, d.headings), c.failsToday,
                         Listing(book.text(), d.headings));
    ExpectNoNearMissTaken(book, d);
  }
}

// The rows of a table are not tests of their own: gtest's filter can select a whole table such as
// this one, but not a single row.
TEST(HeadingDetectorCases, HeadingsInsideLongLines) { RunCases(LongLineCases()); }
TEST(HeadingDetectorCases, ContentsListsOfBooksInVolumes) { RunCases(ContentsListCases()); }
TEST(HeadingDetectorCases, TitlesThatBeginWithDi) { RunCases(TitleWithDiCases()); }
TEST(HeadingDetectorCases, NumbersWithoutYiShiOrLing) { RunCases(NumberCases()); }
TEST(HeadingDetectorCases, BareNumberedTitles) { RunCases(BareCases()); }
TEST(HeadingDetectorCases, GluedTitles) { RunCases(GluedCases()); }
TEST(HeadingDetectorCases, RepeatedTitles) { RunCases(RepeatCases()); }
TEST(HeadingDetectorCases, DecoratedHeadingLines) { RunCases(DecorationCases()); }
TEST(HeadingDetectorCases, SmallForms) { RunCases(SmallFormCases()); }

TEST(HeadingDetectorCases, NumbersWithABareTenAfterHundredsOrThousands) {
  const struct {
    std::u32string_view digits;
    // No value means that the characters must be refused as a number. Two empty optionals compare
    // equal, so refused input needs no separate branch below.
    std::optional<std::int64_t> value;
    bool failsToday;
  } cases[] = {
      {U"一百十一", 111, false},          {U"一百十", 110, false},
      {U"二百十五", 215, false},          {U"三千十二", 3012, false},
      {U"一百一十一", 111, false},        {U"十十", std::nullopt, false},
      {U"一百十百", std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The digits are UTF-32 for ReadNumber; the trace needs them as UTF-8.
    for (char32_t ch : c.digits) AppendUtf8(shown, ch);
    SCOPED_TRACE(shown + ", expected " + (c.value ? std::to_string(*c.value) : "none"));
    const auto got = ReadNumber(c.digits);
    ExpectOrKnownFailure(got == c.value ? "" : "read differently", c.failsToday,
                         got ? std::to_string(*got) : "none");
  }
}

// 第N节 under 第N章 are sections of their chapter: headings, one level below the chapters.
TEST(HeadingDetectorCases, SectionsUnderChaptersAreALevelBelow) {
  Book b;
  b.chapter("第一章 甲").chapter("第一节 乙").chapter("第二节 丙");
  b.chapter("第二章 丁").chapter("第一节 戊").chapter("第二节 己");
  const Detection d = DetectHeadings(b.text());
  // The six titles and starts must be right before levels mean anything, so this part stands
  // outside the known failure and stops the test at once.
  ASSERT_EQ(Mismatch(b, d.headings), "") << Listing(b.text(), d.headings);
  std::string mismatch;
  for (const HeadingMatch& h : d.headings) {
    // Works because 节 occurs in no chapter title of this novel; keep it so when changing the
    // names.
    const bool section = h.title.find("节") != std::string::npos;
    if (section && (h.level == HeadingLevel::Chapter || h.level == HeadingLevel::Volume))
      mismatch = h.title + " stands at the chapters' level or above";
    if (!section && h.level != HeadingLevel::Chapter) mismatch = h.title + " is no chapter";
  }
  // The mark is `true`: the test passes while some level is off, and asks for the mark to go once
  // every section lies below its chapter and every chapter has the chapter level.
  ExpectOrKnownFailure(mismatch, true, Listing(b.text(), d.headings));
}

// 第一部 / 第一卷 / 第一章: the part holds the volume; no piece is its heading line alone.
TEST(HeadingDetectorCases, APartOverAVolumeMakesNoPieceOfOneLine) {
  Book b;
  // The part's line is followed directly by the volume's and that by the chapter's, with no prose
  // between. Cutting a piece at each heading would thus leave pieces made of a single line.
  b.heading("第一部 大").heading("第一卷 卷").chapter("第一章 章").chapter("第二章 甲");
  b.heading("第二卷 卷二").chapter("第三章 乙");
  b.heading("第二部 小").heading("第三卷 卷三").chapter("第四章 丙");
  const Detection d = DetectHeadings(b.text());
  ASSERT_EQ(Mismatch(b, d.headings), "") << Listing(b.text(), d.headings);
  const auto plan = PlanPieces(d.headings, b.text().size(), {HeadingRule::Auto});
  std::string mismatch;
  for (const PlannedPiece& piece : plan) {
    const std::string_view bytes = std::string_view(b.text()).substr(piece.offset, piece.length);
    const std::size_t lineEnd = bytes.find('\n');
    // Looks for anything but line ends from the first line end on. "第一部 大" and its line end give
    // npos, so the piece is one line; with the volume's line after it, the search stops at 第.
    // Blank lines do not count as content, and a piece without any line end gives npos as well.
    if (bytes.find_first_not_of('\n', lineEnd) == std::string_view::npos)
      mismatch = "piece " + std::to_string(piece.number) + " (" + piece.title + ") is one line";
  }
  ExpectOrKnownFailure(mismatch, true, Listing(b.text(), d.headings));
}

// A candidate line is either a heading or set aside with its reason: never dropped unseen.
TEST(HeadingDetectorCases, EveryHeadingLikeLineIsAHeadingOrSetAside) {
  const std::string longTitle =
      "第三章 "
      "他在那个下着大雪的夜里独自一人走过了早已结冰的河面去找那个多年不见的旧友和他的一家老小";
  Book b;
  b.chapter("第一章 雪夜").chapter("第二章 渡口");
  // Added with `line`, as this test accepts either outcome; `chapter` would demand a heading.
  b.line(longTitle).prose();
  b.chapter("第四章 山寺");
  const Detection d = DetectHeadings(b.text());
  const std::size_t at = b.text().find(longTitle);
  // Offsets must be equal here, without the leeway of StartMatches; the line has no indentation or
  // marks to skip.
  const bool heading = std::any_of(d.headings.begin(), d.headings.end(),
                                   [&](const HeadingMatch& h) { return h.offset == at; });
  const bool setAside = std::any_of(d.setAside.begin(), d.setAside.end(),
                                    [&](const SetAsideLine& s) { return s.line.offset == at; });
  ExpectOrKnownFailure(heading || setAside ? "" : "neither a heading nor set aside", false,
                       Listing(b.text(), d.headings));
}

// ---- every encoding ----

// The detection of a novel in another encoding is the detection of its UTF-8 text, with each
// offset where that encoding puts the same character.
void ExpectSameInEveryEncoding(const Book& book) {
  const Detection utf8 = DetectHeadings(book.text());
  // Big5 is added for traditional novels alone, since it has no codes for many simplified
  // characters. UTF-8 stays in the list to hold DetectSourceHeadings against DetectHeadings on the
  // same bytes.
  std::vector<TextEncoding> encodings = {TextEncoding::Gbk, TextEncoding::Gb18030,
                                         TextEncoding::Utf8, TextEncoding::Utf16Le,
                                         TextEncoding::Utf16Be};
  if (book.traditional()) encodings.push_back(TextEncoding::Big5);
  for (TextEncoding encoding : encodings) {
    SCOPED_TRACE(std::string(EncodingName(encoding)));
    const char* name = IconvName(encoding);
    // Maps a UTF-8 offset by converting the text before it and measuring the result: after 第一章 the
    // offset 9 becomes 6 in GBK and in UTF-16. This needs offsets on character boundaries, and
    // works because none of these encodings carries state from one character to the next.
    auto at = [&](std::size_t offset) {
      return Convert(std::string_view(book.text()).substr(0, offset), name, "UTF-8").size();
    };
    const auto bytes = std::make_shared<const std::string>(Convert(book.text(), name, "UTF-8"));
    const Detection d = DetectSourceHeadings({bytes, encoding, 0});
    // The loop below indexes both lists, so unequal sizes have to end the function here. That also
    // skips the remaining encodings of this novel, but not the next case.
    ASSERT_EQ(d.headings.size(), utf8.headings.size()) << Listing(book.text(), utf8.headings);
    for (std::size_t i = 0; i < d.headings.size(); ++i) {
      const HeadingMatch& want = utf8.headings[i];
      const HeadingMatch& got = d.headings[i];
      // Titles are compared byte for byte, white space included, which is stricter than
      // TitleMatches: they must come out as the same UTF-8 whatever the source encoding.
      EXPECT_EQ(got.title, want.title);
      EXPECT_EQ(got.offset, at(want.offset)) << want.title;
      EXPECT_EQ(got.end, at(want.end)) << want.title;
      EXPECT_EQ(got.number, want.number) << want.title;
      EXPECT_EQ(got.level, want.level) << want.title;
      EXPECT_EQ(got.form, want.form) << want.title;
    }
    ASSERT_EQ(d.setAside.size(), utf8.setAside.size());
    for (std::size_t i = 0; i < d.setAside.size(); ++i) {
      EXPECT_EQ(d.setAside[i].line.offset, at(utf8.setAside[i].line.offset));
      EXPECT_EQ(d.setAside[i].reason, utf8.setAside[i].reason);
    }
  }
}

TEST(HeadingDetectorCases, EveryEncodingFindsWhatUtf8Finds) {
  // The comparison is with the UTF-8 detection, not with a row's expected headings, so
  // `failsToday` marks and near misses play no part here.
  const std::vector<std::vector<Case>> groups = {LongLineCases(),    ContentsListCases(),
                                                 TitleWithDiCases(), GluedCases(),
                                                 RepeatCases(),      BareCases()};
  for (const auto& group : groups) {
    for (const Case& c : group) {
      SCOPED_TRACE(c.name);
      ExpectSameInEveryEncoding(c.build());
    }
  }
}

}  // namespace
}  // namespace quorla
