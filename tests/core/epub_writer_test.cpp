// The book writer: the archive's layout, the text read back from the documents, the nested
// table of contents, metadata guesses, reproducibility, failures; epubcheck where installed.
#include "core/epub_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>

#include "core/epub_documents.h"
#include "core/errors.h"
#include "core/novel.h"
#include "core/text_encoding.h"
#include "tests/support/test_support.h"

namespace quorla {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The value is even, which matters because zip entry times have a resolution of two seconds: an
// odd second could not read back equal to the mtime that the reproducibility test expects.
constexpr std::int64_t kTime = 1700000000;  // 2023-11-14 22:13:20 UTC

// `utf8` in the iconv encoding `to`.
std::string Encode(const std::string& utf8, const char* to) {
  // EXPECT is used instead of ASSERT here because the function returns a value, and gtest's ASSERT
  // macros only work in functions returning void.
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
  // Four output bytes for each input byte, plus 16, leave room for every target used here, so one
  // iconv call converts the whole text and no loop on a full buffer is needed. ASCII to UTF-16,
  // for example, needs two bytes for one.
  std::string out(utf8.size() * 4 + 16, '\0');
  // iconv takes a pointer to non-const input for historical reasons but does not write through it,
  // so the cast leaves the caller's string unchanged.
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  // A character the target encoding lacks makes iconv return -1 and fails the test, so text given
  // to this helper must be representable in `to`. That is why the GBK and Big5 cases use text
  // written for those sets.
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<std::size_t>(-1)) << to;
  iconv_close(cd);
  // outLeft is the part of the buffer iconv did not use. For 序 in GBK the buffer has 3 * 4 + 16 =
  // 28 bytes, two are written, outLeft is 26 and the string shrinks to 2.
  out.resize(out.size() - outLeft);
  return out;
}

// One archive member as read back: the uncompressed bytes, the compression method as libzip's
// ZIP_CM_ value, and the stored time as libzip turns it into a time_t.
struct Entry {
  std::string name;
  std::string data;
  zip_uint16_t method = 0;
  time_t mtime = 0;
};

// Reads the archive back with libzip, not with the code under test. Entries are taken by index, so
// the vector keeps the archive's order, which the layout test depends on. ZIP_CHECKCONS makes the
// open itself fail when the central directory and the local headers disagree.
std::vector<Entry> ReadBook(const std::string& path) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(z, nullptr) << "zip error " << error;
  // The EXPECT above only records the failure, so the null handle must be kept from the libzip
  // calls below. The caller gets an empty list and each later Find reports its missing entry.
  if (z == nullptr) return {};
  std::vector<Entry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // st.size is the uncompressed size, so the string is already as long as the content and
    // zip_fread can fill it in place; a short read shows up as a count that differs.
    Entry e{st.name, std::string(st.size, '\0'), st.comp_method, st.mtime};
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, e.data.data(), st.size), static_cast<zip_int64_t>(st.size)) << st.name;
    zip_fclose(f);
    entries.push_back(std::move(e));
  }
  // zip_discard frees the handle without trying to write anything back, which suits an archive
  // that was only opened for reading.
  zip_discard(z);
  return entries;
}

// Returns a reference into `entries`, so the vector must outlive it. A result bound to a name
// needs a vector that is kept, as in Written; Find on a temporary ReadBook is fine only within the
// same full expression.
const Entry& Find(const std::vector<Entry>& entries, const std::string& name) {
  for (const Entry& e : entries)
    if (e.name == name) return e;
  ADD_FAILURE() << "no " << name;
  // A missing name still has to yield a reference, so a static empty entry is returned. The test
  // is already marked as failed and goes on comparing against empty data instead of crashing.
  static const Entry none;
  return none;
}

std::string Unescape(std::string s) {
  // The order matters: &amp; comes last, so that the escaped text "&amp;lt;" turns into "&lt;" and
  // stops there. Were it first, the fresh "&lt;" would be unescaped once more into "<".
  static const std::pair<std::string, std::string> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [from, to] : kEntities) {
    // The search resumes one past the replacement, so an ampersand just produced is not read again
    // as the start of an entity: "&amp;amp;" becomes "&amp;" and stays so.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
      s.replace(at, from.size(), to);
  }
  return s;
}

// One readable unit of a document: `tag` is the element's name (p, h1, h2, h3) or the made-up name
// "subtitle", and `text` is free of markup and entities.
struct Block {
  std::string tag;
  std::string text;
};

// `xhtml` inline markup (the upright digits of vertical text) removed, entities unescaped.
std::string PlainText(const std::string& xhtml) {
  static const std::regex kTag("<[^>]*>");
  // Tags go first and entities second. The preface in kNovel holds a literal <标记>, written as
  // &lt;标记&gt;; unescaping first would turn it into something that looks like a tag and the
  // removal would then eat it.
  return Unescape(std::regex_replace(xhtml, kTag, ""));
}

// The headings and paragraphs of one XHTML document's body, in order, as plain text; a
// volume's subtitle inside its heading as a block of its own, tagged "subtitle".
std::vector<Block> Blocks(const std::string& xhtml) {
  std::vector<Block> blocks;
  std::size_t at = xhtml.find("<body>");
  EXPECT_NE(at, std::string::npos);
  // Walks from one "<" to the next after <body>. Elements that are not headings or paragraphs are
  // skipped by name only, so a p inside a wrapping element is still found.
  while ((at = xhtml.find('<', at + 1)) != std::string::npos) {
    // The name ends at a space or at the closing bracket, so <h2 id="h"> and <h2> both give "h2",
    // while a closing tag gives "/h2" and matches none of the wanted names.
    const std::size_t nameEnd = xhtml.find_first_of(" >", at);
    const std::string tag = xhtml.substr(at + 1, nameEnd - at - 1);
    if (tag != "p" && tag != "h1" && tag != "h2" && tag != "h3") continue;
    const std::size_t open = xhtml.find('>', at) + 1;
    const std::size_t close = xhtml.find("</" + tag + ">", open);
    const std::string inside = xhtml.substr(open, close - open);
    const std::size_t subtitle = inside.find("<span class=\"subtitle\">");
    // Without a subtitle the position is npos and substr takes the whole inside. With one, the
    // heading's block gets only what stands before the span and the rest becomes a block of its
    // own.
    blocks.push_back({tag, PlainText(inside.substr(0, subtitle))});
    if (subtitle != std::string::npos)
      blocks.push_back({"subtitle", PlainText(inside.substr(subtitle))});
    // Continuing from the closing tag keeps spans inside this block from being looked at again;
    // the next search begins just after that tag's bracket.
    at = close;
  }
  return blocks;
}

// The documents of a book in spine order; with `textOnly`, only the text's own (the pieces),
// without the cover, title and contents pages.
std::vector<std::string> SpineDocuments(const std::vector<Entry>& entries, bool textOnly = true) {
  // The reading order is resolved as a reader would do it: the manifest maps each id to an href,
  // then the spine's itemrefs are followed in order. The order of the archive's entries plays no
  // part.
  const std::string& opf = Find(entries, "EPUB/content.opf").data;
  std::map<std::string, std::string> hrefs;
  // The pattern expects id directly followed by href, so a change to the attribute order in the
  // manifest would leave the map empty and every lookup below would fail.
  const std::regex item("<item id=\"([^\"]+)\" href=\"([^\"]+)\"");
  for (std::sregex_iterator i(opf.begin(), opf.end(), item), end; i != end; ++i)
    hrefs[(*i)[1]] = (*i)[2];
  std::vector<std::string> docs;
  const std::regex itemref("<itemref idref=\"([^\"]+)\"");
  for (std::sregex_iterator i(opf.begin(), opf.end(), itemref), end; i != end; ++i) {
    const std::string& href = hrefs[(*i)[1]];
    // Text documents are told apart by their names alone, p0000.xhtml and so on, against
    // cover.xhtml, title.xhtml and nav.xhtml. Another support page whose name begins with p would
    // be counted as text here.
    if (!textOnly || href.starts_with("p")) docs.push_back(Find(entries, "EPUB/" + href).data);
  }
  return docs;
}

// Every paragraph and heading of the book's text documents.
std::vector<std::string> BookLines(const std::vector<Entry>& entries) {
  // Subtitles come out of Blocks as separate items, so a volume line and the line below it count
  // as two lines, just as they are in the source. That keeps the result comparable with
  // ExpectedLines.
  std::vector<std::string> lines;
  for (const std::string& doc : SpineDocuments(entries))
    for (const Block& b : Blocks(doc)) lines.push_back(b.text);
  return lines;
}

bool Unfit(char32_t c) {
  // Covers C0 controls except tab, DEL with the C1 range, the U+FDD0 block of noncharacters, and
  // the last two code points of each plane. The mask handles all planes at once: 0x1FFFF & 0xFFFE
  // is 0xFFFE, just as for U+FFFE itself.
  return (c < 0x20 && c != U'\t') || (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) ||
         (c & 0xFFFE) == 0xFFFE;
}

// What the book should read: the source's lines, decoded, without their leading spaces,
// tabs and U+3000, the empty ones left out, unfit characters as U+FFFD.
std::vector<std::string> ExpectedLines(const SourceText& text) {
  // The byte-order mark is cut off before decoding; otherwise U+FEFF would begin the first line
  // and no longer match the book.
  const std::string utf8 =
      DecodeToUtf8(text.encoding, std::string_view(*text.bytes).substr(text.byteOrderMark));
  std::vector<std::string> lines;
  std::u32string line;
  auto flush = [&] {
    // Only the start of a line is stripped. Spaces inside and at the end must survive, as in the
    // kNovel line that ends with two spaces.
    std::size_t b = 0;
    while (b < line.size() && (line[b] == U' ' || line[b] == U'\t' || line[b] == 0x3000)) ++b;
    // A line of nothing but blanks leaves b at the end and is dropped, so empty lines and lines of
    // indentation alone never become expected paragraphs.
    if (b < line.size()) {
      std::string out;
      for (std::size_t i = b; i < line.size(); ++i)
        AppendUtf8(out, Unfit(line[i]) ? 0xFFFD : line[i]);
      lines.push_back(out);
    }
    line.clear();
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, std::string_view(utf8).substr(i));
    i += c.length;
    // i already stands behind the CR, so this looks at the next byte and swallows an LF that
    // belongs to it. A lone CR still ends the line, and at the very end compare is given a
    // position equal to the size, which is allowed and finds nothing.
    if (c.codePoint == U'\r' && utf8.compare(i, 1, "\n") == 0) ++i;
    if (c.codePoint == U'\n' || c.codePoint == U'\r') {
      flush();
    } else {
      line += c.codePoint;
    }
  }
  // Brings in a last line that has no line end. If the text did end with one, the buffer is empty
  // and this adds nothing.
  flush();
  return lines;
}

// The first line where the book's text departs from the source's, so that a long novel's
// failure shows the place and not the whole text.
void ExpectSameLines(const std::vector<std::string>& book, const std::vector<std::string>& source) {
  // The counts are compared only when the common part agrees; after a first difference the return
  // skips that check, since one lost line shifts all that follow and the count would only repeat
  // the news.
  const std::size_t n = std::min(book.size(), source.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (book[i] != source[i]) {
      ADD_FAILURE() << "line " << i << ": book \"" << book[i] << "\", source \"" << source[i]
                    << "\"";
      return;
    }
  }
  EXPECT_EQ(book.size(), source.size()) << "lines";
}

// The table of contents of nav.xhtml as "depth title" lines, depth from the <ol> nesting.
std::vector<std::string> NavTree(const std::string& nav) {
  std::vector<std::string> out;
  // Depth starts at -1 so that the outermost list raises it to 0. For a volume with one chapter
  // the list opens (0), the volume is noted, the inner list opens (1), the chapter is noted, and
  // two closings bring it back to -1.
  int depth = -1;
  // Only links whose first attribute is href are taken, and only with plain text inside. The
  // landmark links carry epub:type first and therefore stay out of the result.
  const std::regex token("<ol>|</ol>|<a href=\"[^\"]*\">([^<]*)</a>");
  for (std::sregex_iterator i(nav.begin(), nav.end(), token), end; i != end; ++i) {
    const std::string t = (*i)[0];
    if (t == "<ol>") {
      ++depth;
    } else if (t == "</ol>") {
      --depth;
    } else {
      out.push_back(std::to_string(depth) + " " + Unescape((*i)[1]));
    }
  }
  return out;
}

// The same from toc.ncx, from the navPoint nesting.
std::vector<std::string> NcxTree(const std::string& ncx) {
  std::vector<std::string> out;
  int depth = -1;
  // A text element counts only when </navLabel> follows at once, which keeps the book's title and
  // author, also held in text elements, out of the tree. Each navPoint opens before its own label,
  // so the depth is already raised when the label is read.
  const std::regex token("<navPoint |</navPoint>|<text>([^<]*)</text></navLabel>");
  for (std::sregex_iterator i(ncx.begin(), ncx.end(), token), end; i != end; ++i) {
    const std::string t = (*i)[0];
    if (t == "<navPoint ") {
      ++depth;
    } else if (t == "</navPoint>") {
      --depth;
    } else {
      out.push_back(std::to_string(depth) + " " + Unescape((*i)[1]));
    }
  }
  return out;
}

// Expects epubcheck to find no error and no warning in `book`, where it is installed.
void ExpectEpubCheckClean(const std::string& book) {
  // No value means the tool is absent and the check is passed over silently; an empty string means
  // it ran and found nothing. Only the second says anything about the book.
  if (const std::optional<std::string> findings = test::EpubCheckFindings(book)) {
    EXPECT_EQ(*findings, "") << book;
  }
}

// Options for reading a source: with nullopt the encoding is left for the loader to find out,
// which the tests with several encodings rely on; a named one is used as given.
NovelOptions Reading(std::optional<TextEncoding> encoding, RuleChoice rule) {
  NovelOptions options;
  options.encoding = encoding;
  options.rule = rule;
  return options;
}

// Keeps the loaded novel beside the written archive, so a test can hold the book against the text,
// plan and headings it was made from.
struct Written {
  Novel novel;
  EpubReport report;
  std::vector<Entry> entries;
};

// `bytes` saved as `name` in `dir`, read with `options`, and written as `name`.epub.
Written MakeBook(const ScratchDir& dir, const std::string& name, const std::string& bytes,
                 EpubOptions options = {}, NovelOptions novelOptions = {}) {
  // Source and book names follow from `name` alone, so calling this twice with one name in one
  // folder replaces both files. Loops do that on purpose; a check that no book exists needs a name
  // not used before.
  const std::string source = dir.file(name);
  WriteFile(source, bytes);
  Written w{LoadNovel(source, novelOptions), {}, {}};
  // Zero is taken as "not set" and replaced, so books made here do not depend on the clock. A test
  // that wants time 0 itself has to call WriteEpub directly, as the one on reproducible bytes
  // does.
  if (options.time == 0) options.time = kTime;
  const std::string book = dir.file(name + ".epub");
  w.report = WriteEpub(book, w.novel.text, w.novel.plan, w.novel.headings, source,
                       w.novel.file.identity(), options);
  w.entries = ReadBook(book);
  return w;
}

// Packs the awkward cases into one text: a byte-order mark, CR LF, lone LF and lone CR line ends,
// characters XML must escape, indentation by spaces, tab and U+3000, blank lines, and spaces in
// and after a line. It has three preface lines and three chapters, hence four text documents.
const std::string kNovel =
    "\xEF\xBB\xBF"
    "《试作》\r\n作者：某甲\r\n\r\n  前言的一行 & <标记> \"引号\"\r\n"
    "第一章 开端\r\n\u3000\u3000他说：“走吧。”\r\n\t \u3000混合缩进\r\n\r\n\r\n"
    "行中  两个空格，行尾空格  \r\n"
    "第二章 重逢\n只有换行\n\n第三章 终章\r最后一行用回车\r";

// The EPUB container format asks for the mimetype entry to come first, uncompressed and without an
// extra field, so that a program can recognise the file from fixed offsets. The entry list checks
// the order, the raw bytes check the header itself.
TEST(EpubWriterTest, ArchiveLayoutMimetypeFirstStoredWithoutExtraFields) {
  ScratchDir dir;
  const Written w = MakeBook(dir, "novel.txt", kNovel);
  std::vector<std::string> names;
  for (const Entry& e : w.entries) names.push_back(e.name);
  EXPECT_THAT(
      names, ElementsAre("mimetype", "META-INF/container.xml", "EPUB/content.opf", "EPUB/nav.xhtml",
                         "EPUB/toc.ncx", "EPUB/style.css", "EPUB/cover.svg", "EPUB/cover.xhtml",
                         "EPUB/title.xhtml", "EPUB/p0000.xhtml", "EPUB/p0001.xhtml",
                         "EPUB/p0002.xhtml", "EPUB/p0003.xhtml"));
  EXPECT_EQ(w.entries[0].data, "application/epub+zip");
  EXPECT_EQ(w.entries[0].method, ZIP_CM_STORE);
  for (std::size_t i = 1; i < w.entries.size(); ++i) EXPECT_EQ(w.entries[i].method, ZIP_CM_DEFLATE);
  // The first local header: stored, no extra field, the name and then the bytes at 38.
  const std::string raw = ReadFile(dir.file("novel.txt.epub"));
  EXPECT_EQ(raw.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(raw[8], 0);                                        // method: stored
  // Two little-endian 16-bit fields sit at offset 26: the length of the name and that of the extra
  // field. With 30 bytes of fixed header and 8 of name, the content starts at 38.
  EXPECT_EQ(raw.substr(26, 4), std::string("\x08\0\0\0", 4));  // name length 8, extra 0
  EXPECT_EQ(raw.substr(30, 28), "mimetypeapplication/epub+zip");
  EXPECT_THAT(Find(w.entries, "META-INF/container.xml").data,
              HasSubstr("full-path=\"EPUB/content.opf\""));
  // Counts the text documents only, p0000 to p0003, not the cover, title and contents pages that
  // are also in the archive.
  EXPECT_EQ(w.report.documents, 4u);
}

TEST(EpubWriterTest, TextReadsBackAsTheSourceLinesWithoutIndentation) {
  ScratchDir dir;
  const Written w = MakeBook(dir, "novel.txt", kNovel);
  const std::vector<std::string> lines = BookLines(w.entries);
  EXPECT_THAT(lines,
              ElementsAre("《试作》", "作者：某甲", "前言的一行 & <标记> \"引号\"", "第一章 开端",
                          "他说：“走吧。”", "混合缩进", "行中  两个空格，行尾空格  ", "第二章 重逢",
                          "只有换行", "第三章 终章", "最后一行用回车"));
  // The literal list above and this comparison check each other: if ExpectedLines misread the
  // source, it would disagree here before the corpus tests come to depend on it.
  ExpectSameLines(lines, ExpectedLines(w.novel.text));
  // Headings as the documents' headings, everything else as paragraphs; the preface has no
  // heading of its own (its text is all there is).
  const std::vector<std::string> docs = SpineDocuments(w.entries);
  // ASSERT stops the test here, because the lines below index into docs and would read past the
  // end of a shorter list.
  ASSERT_EQ(docs.size(), 4u);
  EXPECT_EQ(Blocks(docs[0])[0].tag, "p");
  EXPECT_EQ(Blocks(docs[1])[0].tag, "h2");
  EXPECT_EQ(Blocks(docs[1])[1].tag, "p");
  EXPECT_THAT(docs[1], HasSubstr("<title>第一章 开端</title>"));
  // The byte-order mark is not text and is not counted, and the tab before the mixed indentation
  // is a character XML allows.
  EXPECT_EQ(w.report.replacedCharacters, 0u);
}

TEST(EpubWriterTest, AChapterInsideAJoinedLineStartsItsDocumentAtItsHeading) {
  // Paragraphs joined into long lines: each heading stands after the last sentence of the
  // chapter before, and its own text follows it on the same line.
  std::string prose;
  // Twelve repeats of a 17-character sentence make 204 characters, so the lines are far longer
  // than ordinary headings and the headings can only be found inside them.
  for (int i = 0; i < 12; ++i) prose += "风从山口灌进来，吹得篝火东倒西歪。";
  const char* const titles[] = {"归途", "夜渡", "渔火", "山门"};
  std::string text = "第一章 归途\n　　" + prose;
  // No line end is added in this loop: chapters two to four all go onto the line that began with
  // chapter one's prose. The whole source is two lines, the first heading and everything else.
  for (int n = 1; n < 4; ++n)
    text += std::string("他再也没回来。第") +
            (n == 1   ? "二"
             : n == 2 ? "三"
                      : "四") +
            "章 " + titles[n] + "　　" + prose;
  text += "\n";
  ScratchDir dir;
  const Written w = MakeBook(dir, "joined.txt", text, {}, Reading(std::nullopt, RuleChoice::Auto));
  const std::vector<std::string> docs = SpineDocuments(w.entries);
  ASSERT_EQ(docs.size(), 4u);
  for (std::size_t d = 0; d < docs.size(); ++d) {
    const std::vector<Block> blocks = Blocks(docs[d]);
    // Exactly one heading and one paragraph: the text after the heading must not stick to it, and
    // the sentence before the next heading must stay with this chapter instead of opening the next
    // document.
    ASSERT_EQ(blocks.size(), 2u) << docs[d];
    EXPECT_EQ(blocks[0].tag, "h2");
    EXPECT_EQ(blocks[0].text, std::string(d == 0   ? "第一章"
                                          : d == 1 ? "第二章"
                                          : d == 2 ? "第三章"
                                                   : "第四章") +
                                  " " + titles[d]);
    // The chapter's text, ending with the sentence before the next heading.
    EXPECT_EQ(blocks[1].text, d + 1 < docs.size() ? prose + "他再也没回来。" : prose);
  }
}

TEST(EpubWriterTest, EveryEncodingReadsBackTheSameText) {
  // 见第二章 乙 has its heading in the middle of the line, which the Standard rule accepts. The table
  // of contents then shows 第二章 乙, while the document keeps the whole line as its heading.
  const std::string text = "序\n第一章 甲\n\u3000\u3000正文一\r\n见第二章 乙\n  正文二 & 三 < 四\n";
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"utf-8", text},
      {"utf-8 with BOM", "\xEF\xBB\xBF" + text},
      {"gbk", Encode(text, "GBK")},
      {"gb18030", Encode(text, "GB18030")},
      {"utf-16le with BOM", "\xFF\xFE" + Encode(text, "UTF-16LE")},
      {"utf-16be with BOM", "\xFE\xFF" + Encode(text, "UTF-16BE")},
  };
  ScratchDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Written w =
        MakeBook(dir, "novel.txt", c.bytes, {}, Reading(std::nullopt, RuleChoice::Standard));
    EXPECT_THAT(BookLines(w.entries),
                ElementsAre("序", "第一章 甲", "正文一", "见第二章 乙", "正文二 & 三 < 四"));
    // A heading in the middle of its line takes the whole line: no line is cut in two.
    EXPECT_THAT(Find(w.entries, "EPUB/p0002.xhtml").data,
                HasSubstr("<h2 id=\"h\">见第二章 乙</h2>"));
    // The preface entry appears here although its document has no heading: 前言 is the plan's name
    // for the piece and is not text of the source, so BookLines does not show it.
    EXPECT_THAT(NavTree(Find(w.entries, "EPUB/nav.xhtml").data),
                ElementsAre("0 前言", "0 第一章 甲", "0 第二章 乙"));
  }
}

TEST(EpubWriterTest, CharactersXmlCannotHoldBecomeReplacementsAndAreCounted) {
  ScratchDir dir;
  // NUL, a vertical tab, ESC, DEL, a C1 control, U+FFFE and U+FDD0 are unfit; a tab inside
  // the line is kept; an invalid UTF-8 byte is counted apart, as undecodable.
  const std::string bytes = "第一章 开始\n" + std::string("a\0b", 3) +
                            "\vc\x1B"
                            "d\x7F"
                            "e\u0085f\uFFFEg\uFDD0h\ti\uFFFDj\nbad\xFFz\n";
  // The encoding is named, so the stray 0xFF is met as a bad byte in UTF-8 and cannot make
  // detection choose something else for the whole text.
  const Written w =
      MakeBook(dir, "novel.txt", bytes, {}, Reading(TextEncoding::Utf8, RuleChoice::Loose));
  EXPECT_THAT(
      BookLines(w.entries),
      ElementsAre("第一章 开始", "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf\uFFFDg\uFFFDh\ti\uFFFDj",
                  "bad\uFFFDz"));
  // NUL, the vertical tab, ESC, DEL, U+0085, U+FFFE and U+FDD0 make seven. The U+FFFD the source
  // already holds between i and j passes through uncounted, and so does the tab.
  EXPECT_EQ(w.report.replacedCharacters, 7u);
  EXPECT_EQ(w.report.undecodableSequences, 1u);
  ExpectEpubCheckClean(dir.file("novel.txt.epub"));
}

// A plan made by hand from headings with levels: what a detector of volumes hands over.
struct HandPlan {
  std::string text;
  std::vector<HeadingMatch> headings;
};

// Covers the shapes a volume can take: with text before its first chapter, with a chapter directly
// below its line, and with no chapter at all. A section and a chapter without text are in it too.
HandPlan VolumeNovel() {
  HandPlan h;
  auto add = [&](const std::string& line, HeadingLevel level) {
    // The offsets are taken before the line is appended, so the heading starts at the current size
    // and ends before the line end. The first volume starts at byte 13, after four characters of
    // three bytes and a line end, and its 16 bytes end at 29.
    h.headings.push_back({h.text.size(), h.text.size() + line.size(), line, level, {}, {}, {}});
    h.text += line + "\n";
  };
  h.text = "楔子的话\n";
  add("第一卷 风起", HeadingLevel::Volume);
  h.text += "  卷首语\n";
  add("第一章 初见", HeadingLevel::Chapter);
  h.text += "正文\n";
  add("第一节 晨", HeadingLevel::Section);
  h.text += "节文\n";
  add("第二章 再见", HeadingLevel::Chapter);
  add("第二卷 云涌", HeadingLevel::Volume);
  add("第三章 别离", HeadingLevel::Chapter);
  h.text += "尾声\n";
  add("第三卷 空卷", HeadingLevel::Volume);
  h.text += "无章之卷\n";
  return h;
}

TEST(EpubWriterTest, VolumesHoldTheirChaptersInBothTablesOfContents) {
  ScratchDir dir;
  const HandPlan h = VolumeNovel();
  const std::string source = dir.file("novel.txt");
  WriteFile(source, h.text);
  const auto bytes = std::make_shared<const std::string>(h.text);
  const SourceText text{bytes, TextEncoding::Utf8, 0};
  PlanOptions po;
  po.rule = HeadingRule::Loose;
  const std::vector<PlannedPiece> plan = PlanPieces(h.headings, h.text.size(), po);
  EpubOptions options;
  options.time = kTime;
  const std::string book = dir.file("novel.epub");
  WriteEpub(book, text, plan, h.headings, source, {}, options);
  const std::vector<Entry> entries = ReadBook(book);

  // Eight entries, but only six documents, since a volume shares the document of the chapter that
  // follows it. The section stands at depth 1 beside the chapters: volumes are the only entries
  // that hold others.
  const std::vector<std::string> tree = {"0 前言",        "0 第一卷 风起", "1 第一章 初见",
                                         "1 第一节 晨",   "1 第二章 再见", "0 第二卷 云涌",
                                         "1 第三章 别离", "0 第三卷 空卷"};
  EXPECT_THAT(NavTree(Find(entries, "EPUB/nav.xhtml").data), ElementsAreArray(tree));
  EXPECT_THAT(NcxTree(Find(entries, "EPUB/toc.ncx").data), ElementsAreArray(tree));
  EXPECT_THAT(Find(entries, "EPUB/toc.ncx").data, HasSubstr("name=\"dtb:depth\" content=\"2\""));

  // The volume's line heads the document of the chapter that follows it, as the volume's
  // heading; the chapter's line is the chapter's heading, and the entries point at each.
  const std::vector<std::string> docs = SpineDocuments(entries);
  std::vector<std::string> shape;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::string s;
    for (const Block& b : Blocks(docs[i])) s += b.tag + ":" + b.text + " ";
    shape.push_back(s);
  }
  // A volume's short line after it is its subtitle; a section is set as large as a chapter.
  EXPECT_THAT(
      shape,
      ElementsAre("p:楔子的话 ", "h1:第一卷 风起 subtitle:卷首语 h2:第一章 初见 p:正文 ",
                  "h2:第一节 晨 p:节文 ", "h2:第二章 再见 ",
                  "h1:第二卷 云涌 h2:第三章 别离 p:尾声 ", "h1:第三卷 空卷 subtitle:无章之卷 "));
  const std::string& nav = Find(entries, "EPUB/nav.xhtml").data;
  // The volume opens its document, so its link needs no fragment. The chapter further down in the
  // same file is reached through the anchor h; without it both entries would lead to the same
  // place.
  EXPECT_THAT(nav, HasSubstr("<a href=\"p0001.xhtml\">第一卷 风起</a>"));
  EXPECT_THAT(nav, HasSubstr("<a href=\"p0001.xhtml#h\">第一章 初见</a>"));
  EXPECT_THAT(docs[1], HasSubstr("<h2 id=\"h\">第一章 初见</h2>"));
  ExpectSameLines(BookLines(entries), ExpectedLines(text));
  ExpectEpubCheckClean(book);
}

TEST(EpubWriterTest, TwoRunsGiveTheSameBytesWhateverTheTimeZone) {
  ScratchDir dir;
  const std::string source = dir.file("novel.txt");
  WriteFile(source, kNovel);
  const Novel novel = LoadNovel(source, {});
  auto write = [&](const std::string& name, std::int64_t time, const char* zone) {
    // Zip entries hold a local time with no zone, so a writer that used the process's zone would
    // give other bytes under Asia/Shanghai. tzset must follow setenv for the C library to take up
    // the change.
    setenv("TZ", zone, 1);
    tzset();
    EpubOptions options;
    options.time = time;
    WriteEpub(dir.file(name), novel.text, novel.plan, novel.headings, source, novel.file.identity(),
              options);
    return ReadFile(dir.file(name));
  };
  const std::string first = write("a.epub", kTime, "UTC");
  EXPECT_EQ(write("b.epub", kTime, "UTC"), first);
  EXPECT_EQ(write("c.epub", kTime, "Asia/Shanghai"), first);
  // The counterpart to the equal results above: a time one day later must change the bytes, which
  // shows that the given time really reaches the file.
  EXPECT_NE(write("d.epub", kTime + 86400, "UTC"), first);
  // The zone goes back to UTC before the archives are read, because libzip interprets entry times
  // in the local zone and the mtime comparison would otherwise be hours off.
  setenv("TZ", "UTC", 1);
  tzset();
  // The time is the entries' time and the book's modification date.
  for (const Entry& e : ReadBook(dir.file("a.epub"))) EXPECT_EQ(e.mtime, kTime) << e.name;
  EXPECT_THAT(Find(ReadBook(dir.file("a.epub")), "EPUB/content.opf").data,
              HasSubstr("<meta property=\"dcterms:modified\">2023-11-14T22:13:20Z</meta>"));
  // Before 1980 the archive holds 1980-01-01, the earliest time it can.
  write("e.epub", 0, "UTC");
  EXPECT_EQ(ReadBook(dir.file("e.epub"))[0].mtime, 315532800);
}

TEST(EpubWriterTest, MetadataFromOptionsFileNameAndText) {
  // Wraps a plain string as UTF-8 source text, so the guesses can be tested without files: the
  // paths in the table are only parsed for their names.
  const auto text = [](const std::string& s) {
    return SourceText{std::make_shared<const std::string>(s), TextEncoding::Utf8, 0};
  };
  // The table fixes which source wins. Book marks in the file name come before a 书名 line, which
  // comes before a bare file name. A space splits 凡人修仙传 忘语 into title and author, but Harry Potter
  // stays whole, because its text names a different author and so the second word is no author's
  // name.
  const struct {
    const char* name;
    const char* file;
    std::string text;
    const char* title;
    const char* author;
  } kCases[] = {
      {"book marks and author", "dir/《斗破苍穹》作者：天蚕土豆.txt", "", "斗破苍穹", "天蚕土豆"},
      {"book marks, ASCII colon", "《雪中》（校对版）作者:烽火.txt", "", "雪中", "烽火"},
      {"book marks alone, author in text", "《雪中》.txt", "简介\n  作者：烽火戏诸侯　著\n", "雪中",
       "烽火戏诸侯"},
      {"title and author", "/a/b/凡人修仙传 忘语.txt", "", "凡人修仙传", "忘语"},
      {"title and author agreeing with the text", "凡人修仙传 忘语.txt", "作者：忘语\n",
       "凡人修仙传", "忘语"},
      {"a space inside the title", "Harry Potter.txt", "作者:J.K.Rowling\n", "Harry Potter",
       "J.K.Rowling"},
      {"title alone", "红楼梦.txt", "", "红楼梦", ""},
      {"title alone, author in text", "红楼梦.utf8.txt", "第一回\n作者：曹雪芹\n", "红楼梦",
       "曹雪芹"},
      {"encoding tags dropped", "明朝那些事儿.gbk.txt", "", "明朝那些事儿", ""},
      {"several tags, any case", "书.UTF-8.bom.txt", "", "书", ""},
      {"a tag without an extension", "明朝那些事儿.gb18030", "", "明朝那些事儿", ""},
      {"a tag after an underscore", "三体_utf16.txt", "", "三体", ""},
      {"a dot that is no tag stays", "Mr.Big.txt", "", "Mr.Big", ""},
      {"first line 《书名》作者", "download.txt", "《红楼梦》曹雪芹\n第一回\n", "红楼梦", "曹雪芹"},
      {"first line with 作者：", "1.txt", "  《红楼梦》 作者：曹雪芹 著\n", "红楼梦", "曹雪芹"},
      {"first line 《书名》 alone", "1.txt", "《红楼梦》\n第一回\n", "红楼梦", ""},
      {"a sentence after 《》 names no one", "1.txt", "《红楼梦》是一部长篇小说，写了很多人。\n",
       "1", ""},
      {"《》 below the first line is no title", "1.txt", "序\n《红楼梦》曹雪芹\n", "1", ""},
      {"书名 and 作者 lines", "x.txt", "书名：《斗破苍穹》\n作者：天蚕土豆\n", "斗破苍穹",
       "天蚕土豆"},
      {"the name's 《》 wins over 书名", "《雪中》.txt", "书名：别的\n", "雪中", ""},
      {"bracketed tags trimmed from an author", "斗破苍穹.txt", "作者：天蚕土豆【1-8部+番外】\n",
       "斗破苍穹", "天蚕土豆"},
      {"tags on both sides", "书.txt", "作者：[精校]某某（完结）\n", "书", "某某"},
      {"a name of tags alone keeps its text", "书.txt", "作者：【佚名】\n", "书", "佚名"},
      {"the name's author trimmed too", "凡人修仙传 忘语【完本】.txt", "", "凡人修仙传", "忘语"},
      {"an author line too far down", "书.txt", std::string(50, '\n') + "作者：某\n", "书", ""},
      {"作者 without a colon is not a name", "书.txt", "作者是谁\n", "书", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const BookInfo info = GuessBookInfo(c.file, text(c.text));
    EXPECT_EQ(info.title, c.title);
    EXPECT_EQ(info.author, c.author);
  }

  ScratchDir dir;
  EpubOptions options;
  // Both the name and its author mark would give other values here, so the test shows that given
  // information overrides any guess. The ampersand shows that it is escaped in the package
  // document and on the cover.
  options.info = {"给定 & 书名", "给定作者"};
  const Written w = MakeBook(dir, "《别的》作者：别人.txt", "正文\n", options);
  const std::string& opf = Find(w.entries, "EPUB/content.opf").data;
  EXPECT_THAT(opf, HasSubstr("<dc:title>给定 &amp; 书名</dc:title>"));
  EXPECT_THAT(opf, HasSubstr("<dc:creator>给定作者</dc:creator>"));
  EXPECT_THAT(Find(w.entries, "EPUB/cover.svg").data, HasSubstr("给定 &amp; 书名"));
  EXPECT_THAT(Find(w.entries, "EPUB/cover.svg").data, HasSubstr("给定作者"));
  // Nobody named: no creator at all.
  const Written anonymous = MakeBook(dir, "无名.txt", "正文\n");
  EXPECT_THAT(Find(anonymous.entries, "EPUB/content.opf").data, Not(HasSubstr("dc:creator")));
}

// A title and author are one line each as the book holds them: controls (line ends among
// them) and bytes that are not UTF-8 become U+FFFD, in the report as in the book, counted.
TEST(EpubWriterTest, TitleAndAuthorAreHeldAsOneLineEach) {
  ScratchDir dir;
  EpubOptions options;
  // Unlike in the text of the book, a tab is replaced here too. The title has three such
  // characters (line feed, tab, 0x01) and the author two (0xFF and the CR), which gives the five
  // counted below.
  options.info = {"上\n下\t\x01", "某\xFF人\r"};
  const Written w = MakeBook(dir, "n.txt", "正文\n", options);
  EXPECT_EQ(w.report.info.title, "上\uFFFD下\uFFFD\uFFFD");
  EXPECT_EQ(w.report.info.author, "某\uFFFD人\uFFFD");
  EXPECT_EQ(w.report.replacedCharacters, 5u);
  const std::string& opf = Find(w.entries, "EPUB/content.opf").data;
  EXPECT_THAT(opf, HasSubstr("<dc:title>上\uFFFD下\uFFFD\uFFFD</dc:title>"));
  EXPECT_THAT(opf, HasSubstr("<dc:creator>某\uFFFD人\uFFFD</dc:creator>"));
  EXPECT_THAT(Find(w.entries, "EPUB/cover.svg").data, HasSubstr(">上\uFFFD下\uFFFD\uFFFD</text>"));
  // A file name with a line end gives its guessed title the same way.
  const Written named = MakeBook(dir, "甲\n乙.txt", "正文\n");
  EXPECT_EQ(named.report.info.title, "甲\uFFFD乙");
}

TEST(EpubWriterTest, LanguageFromTheScriptOfTheText) {
  const auto lang = [](const std::string& s, TextEncoding e) {
    return std::string(BookLanguage({std::make_shared<const std::string>(s), e, 0}));
  };
  // The same sentence in both scripts, so that the language can only be told from the form of the
  // characters and not from what is said.
  const std::string traditional = "第一章 重逢\n他們說這個時候還沒有來，為什麼？我們從東邊過來。\n";
  const std::string simplified = "第一章 重逢\n他们说这个时候还没有来，为什么？我们从东边过来。\n";
  EXPECT_EQ(lang(traditional, TextEncoding::Utf8), "zh-TW");
  EXPECT_EQ(lang(simplified, TextEncoding::Utf8), "zh-CN");
  EXPECT_EQ(lang(Encode(traditional, "BIG5"), TextEncoding::Big5), "zh-TW");
  EXPECT_EQ(lang(Encode(simplified, "GBK"), TextEncoding::Gbk), "zh-CN");
  // A Simplified text that quotes a few Traditional characters stays Simplified, and text
  // of neither kind (no counted characters) is taken as Simplified.
  EXPECT_EQ(lang(simplified + "匾上写着“東來閣”。\n", TextEncoding::Utf8), "zh-CN");
  EXPECT_EQ(lang("Chapter 1\nHello.\n", TextEncoding::Utf8), "zh-CN");

  ScratchDir dir;
  // Big5 is named instead of detected, since this part is about the language reaching the package
  // document and each page, not about finding the encoding.
  const Written w = MakeBook(dir, "novel.txt", Encode(traditional, "BIG5"), {},
                             Reading(TextEncoding::Big5, RuleChoice::Standard));
  EXPECT_THAT(Find(w.entries, "EPUB/content.opf").data,
              HasSubstr("<dc:language>zh-TW</dc:language>"));
  EXPECT_THAT(Find(w.entries, "EPUB/p0000.xhtml").data, HasSubstr("xml:lang=\"zh-TW\""));
  EXPECT_THAT(BookLines(w.entries),
              ElementsAre("第一章 重逢", "他們說這個時候還沒有來，為什麼？我們從東邊過來。"));
}

TEST(EpubWriterTest, IdentifierComesFromTheBytes) {
  const std::string a = std::string(1000, 'a') + "第一章";
  std::string b = a;
  // A single byte changed in the middle of a long run must give another identifier, so it cannot
  // rest on the length or on the beginning alone.
  b[500] = 'b';
  EXPECT_EQ(BookIdentifier(a), BookIdentifier(a));
  EXPECT_NE(BookIdentifier(a), BookIdentifier(b));
  // NUL bytes count as well: one added at the end, or one as the only byte against none, changes
  // the result. Padding the input with zeros without also using its length would make such pairs
  // equal.
  EXPECT_NE(BookIdentifier(a), BookIdentifier(a + std::string(1, '\0')));
  EXPECT_NE(BookIdentifier(""), BookIdentifier(std::string(1, '\0')));
  // Checks the form of a UUID as well as its digits: the third group begins with the version, 8,
  // and the fourth with one of 8, 9, a or b, which marks the standard variant.
  EXPECT_TRUE(std::regex_match(BookIdentifier(a), std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-8"
                                                             "[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                                             "[0-9a-f]{12}")))
      << BookIdentifier(a);
  ScratchDir dir;
  const Written w = MakeBook(dir, "novel.txt", kNovel);
  // kNovel is passed with its byte-order mark, so the identifier covers the file's raw bytes and
  // not the decoded text. The package document and toc.ncx must carry the same one, or readers see
  // them as belonging to different books.
  EXPECT_THAT(Find(w.entries, "EPUB/content.opf").data,
              HasSubstr("<dc:identifier id=\"book-id\">" + BookIdentifier(kNovel)));
  EXPECT_THAT(Find(w.entries, "EPUB/toc.ncx").data,
              HasSubstr("content=\"" + BookIdentifier(kNovel) + "\""));
}

TEST(EpubWriterTest, CoverImageVerticalLayoutAndTheirChecks) {
  const std::string jpeg = ReadFile(QUORLA_ASSETS_DIR "/logo.jpg");
  const std::string png = ReadFile(QUORLA_ASSETS_DIR "/quorlatxt.png");
  ScratchDir dir;
  EpubOptions options;
  options.coverImage = jpeg;
  options.vertical = true;
  const Written w = MakeBook(dir, "novel.txt", kNovel, options);
  const Entry& cover = Find(w.entries, "EPUB/cover.jpg");
  EXPECT_EQ(cover.data, jpeg);
  // An image is already compressed, so it is stored as it is, in contrast to the text entries,
  // which are deflated.
  EXPECT_EQ(cover.method, ZIP_CM_STORE);
  const std::string& opf = Find(w.entries, "EPUB/content.opf").data;
  EXPECT_THAT(opf,
              HasSubstr("href=\"cover.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\""));
  EXPECT_THAT(opf, HasSubstr("<spine toc=\"ncx\" page-progression-direction=\"rtl\">"));
  EXPECT_THAT(Find(w.entries, "EPUB/style.css").data, HasSubstr("writing-mode: vertical-rl"));
  ExpectEpubCheckClean(dir.file("novel.txt.epub"));

  EXPECT_EQ(SniffImage(jpeg), ImageType::Jpeg);
  EXPECT_EQ(SniffImage(png), ImageType::Png);
  EXPECT_EQ(SniffImage("GIF89a"), std::nullopt);
  options.coverImage = png;
  options.vertical = false;
  const Written withPng = MakeBook(dir, "png.txt", kNovel, options);
  EXPECT_EQ(Find(withPng.entries, "EPUB/cover.png").data, png);
  EXPECT_THAT(Find(withPng.entries, "EPUB/content.opf").data, HasSubstr("<spine toc=\"ncx\">"));
  // Begins like a GIF, which SniffImage does not recognise. The name other.txt is new in this
  // folder, so the check for the missing book below cannot be misled by one written earlier.
  options.coverImage = "GIF89a...";
  EXPECT_EQ(test::MessageOfCall<EQuorlaError>([&] { MakeBook(dir, "other.txt", kNovel, options); }),
            "The cover is neither a JPEG nor a PNG image");
  EXPECT_FALSE(std::filesystem::exists(dir.file("other.txt.epub")));
}

TEST(EpubWriterTest, FailuresLeaveNoFileBehind) {
  ScratchDir dir;
  const std::string source = dir.file("novel.txt");
  WriteFile(source, kNovel);
  // Loaded before any folder loses its write permission, so each failure below comes from writing
  // the book and not from reading the source.
  const Novel novel = LoadNovel(source, {});
  EpubOptions options;
  options.time = kTime;
  // The source itself, under its own name or another: refused, and left as it was.
  EXPECT_THAT(test::MessageOfCall<EFCreateError>([&] {
                // The book's path is the source's own. The file's identity is handed over along
                // with the path, so the two can be compared as files, not just by name.
                WriteEpub(source, novel.text, novel.plan, novel.headings, source,
                          novel.file.identity(), options);
              }),
              HasSubstr("Cannot create file"));
  EXPECT_EQ(ReadFile(source), kNovel);
  // A folder that cannot be written: the message names the book; nothing is left.
  std::filesystem::create_directory(dir.file("ro"));
  chmod(dir.file("ro").c_str(), 0555);
  // Root may write whatever the mode bits say, so as root the attempt is made in a child process
  // under another user id; the test process itself keeps its rights for the tests that follow.
  if (geteuid() == 0) {
    const std::string message = test::RunInChild([&] {
      if (setuid(65534) != 0) return std::string("setuid failed");
      try {
        WriteEpub(dir.file("ro/book.epub"), novel.text, novel.plan, novel.headings, source,
                  novel.file.identity(), options);
      } catch (const EQuorlaError& e) {
        return std::string(e.what());
      }
      // This text and the one for a failed setuid both lack the book's path, so the check below
      // fails on them and shows which of the two happened.
      return std::string("(nothing raised)");
    });
    EXPECT_THAT(message, HasSubstr("ro/book.epub"));
  } else {
    EXPECT_THAT(test::MessageOfCall<EFCreateError>([&] {
                  WriteEpub(dir.file("ro/book.epub"), novel.text, novel.plan, novel.headings,
                            source, novel.file.identity(), options);
                }),
                HasSubstr("ro/book.epub"));
  }
  // Empty means that no temporary or half-written file is left either, not only that book.epub is
  // missing.
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("ro")));
  chmod(dir.file("ro").c_str(), 0755);
}

TEST(EpubWriterTest, TheAuthorLineIsReadInEveryEncoding) {
  const std::string text = "《试作》\r\n简介\r\n作者：某甲【完结】\r\n\r\n第一章 开端\r\n正文\r\n";
  // `mark` is the length of the byte-order mark in front of the text: two bytes for marked UTF-16,
  // none for the others. The last case has UTF-16 without a mark, where the encoding is known only
  // because it is passed in.
  const struct {
    const char* name;
    TextEncoding encoding;
    std::string bytes;
    std::size_t mark;
  } kCases[] = {
      {"utf-8", TextEncoding::Utf8, text, 0},
      {"gbk", TextEncoding::Gbk, Encode(text, "GBK"), 0},
      {"gb18030", TextEncoding::Gb18030, Encode(text, "GB18030"), 0},
      {"utf-16le", TextEncoding::Utf16Le, "\xFF\xFE" + Encode(text, "UTF-16LE"), 2},
      {"utf-16be", TextEncoding::Utf16Be, "\xFE\xFF" + Encode(text, "UTF-16BE"), 2},
      {"utf-16le without a mark", TextEncoding::Utf16Le, Encode(text, "UTF-16LE"), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const SourceText source{std::make_shared<const std::string>(c.bytes), c.encoding, c.mark};
    const BookInfo info = GuessBookInfo("novel.txt", source);
    // 《试作》 in the first line beats the file name, which would have given "novel", and the tag 【完结】
    // is trimmed from the author.
    EXPECT_EQ(info.title, "试作");
    EXPECT_EQ(info.author, "某甲");
  }
}

// The plainest layout: horizontal, without a user stylesheet or font and with the drawn cover.
// Tests switch on single options from here, so a new default set here would change what their
// negative checks mean.
BookLayout Layout() {
  BookLayout book;
  book.info = {"书 & 名", "作者"};
  book.language = "zh-CN";
  book.identifier = "urn:uuid:00000000-0000-8000-8000-000000000000";
  book.time = kTime;
  book.coverImage = "cover.svg";
  book.documents = {"p0000.xhtml", "p0001.xhtml"};
  return book;
}

TEST(EpubDocumentsTest, PackageDocumentReadingOrderGuideAndOptionalParts) {
  BookLayout book = Layout();
  std::string opf = PackageDocument(book);
  // The cover, the title page and the contents page come first in the reading order.
  const std::regex itemref("<itemref idref=\"([^\"]+)\"/>");
  // The text documents get the ids d0, d1 and so on from their place in `documents`, whatever
  // their file names are.
  std::vector<std::string> spine;
  for (std::sregex_iterator i(opf.begin(), opf.end(), itemref), end; i != end; ++i)
    spine.push_back((*i)[1]);
  EXPECT_THAT(spine, ElementsAre("cover", "title-page", "nav", "d0", "d1"));
  EXPECT_THAT(opf, HasSubstr("<reference type=\"toc\" title=\"目录\" href=\"nav.xhtml\"/>"));
  EXPECT_THAT(opf, HasSubstr("<reference type=\"text\" title=\"正文\" href=\"p0000.xhtml\"/>"));
  EXPECT_THAT(opf, HasSubstr("<dc:title>书 &amp; 名</dc:title>"));
  EXPECT_THAT(opf, HasSubstr("<spine toc=\"ncx\">"));
  EXPECT_THAT(opf, Not(HasSubstr("user.css")));
  EXPECT_THAT(opf, Not(HasSubstr("font")));

  // The same layout with each optional part turned on and the author removed: what the first half
  // found missing must now appear, and the creator must go.
  book.vertical = true;
  book.userStyle = true;
  book.font = "fonts/font.ttf";
  book.coverImage = "cover.png";
  book.info.author.clear();
  opf = PackageDocument(book);
  EXPECT_THAT(opf, HasSubstr("page-progression-direction=\"rtl\""));
  EXPECT_THAT(opf, HasSubstr("href=\"user.css\" media-type=\"text/css\""));
  EXPECT_THAT(opf, HasSubstr("href=\"fonts/font.ttf\" media-type=\"font/ttf\""));
  EXPECT_THAT(opf,
              HasSubstr("href=\"cover.png\" media-type=\"image/png\" properties=\"cover-image\""));
  EXPECT_THAT(opf, Not(HasSubstr("dc:creator")));
  // Each text document links the user's stylesheet after the book's own.
  const std::string head = XhtmlHead(book, "t");
  // Of two equally specific CSS rules the later one wins, so the user's stylesheet has to be
  // linked second to be able to change the book's own.
  EXPECT_LT(head.find("href=\"style.css\""), head.find("href=\"user.css\""));
}

TEST(EpubDocumentsTest, StylesheetFontStackVerticalRulesAndEmbeddedFont) {
  BookLayout book = Layout();
  std::string css = Stylesheet(book);
  // A Chinese serif face first for each script, the generic family last.
  EXPECT_THAT(css, HasSubstr("body { font-family: \"Source Han Serif SC\""));
  EXPECT_THAT(css, HasSubstr("body:lang(zh-TW) { font-family: \"Source Han Serif TC\""));
  EXPECT_THAT(css, HasSubstr("body:lang(zh-HK)"));
  EXPECT_THAT(css, HasSubstr("serif; }"));
  EXPECT_THAT(css, Not(HasSubstr("writing-mode")));
  book.vertical = true;
  book.font = "fonts/font.otf";
  css = Stylesheet(book);
  EXPECT_THAT(css, HasSubstr("writing-mode: vertical-rl"));
  EXPECT_THAT(css, HasSubstr("text-combine-upright: digits 2"));
  EXPECT_THAT(css, HasSubstr("span.tcy { text-combine-upright: all"));
  EXPECT_THAT(
      css,
      HasSubstr(
          "@font-face { font-family: \"QuorlaTxt Embedded\"; src: url(\"fonts/font.otf\"); }"));
  // The embedded face goes in front of the font stack and does not replace it, so characters it
  // lacks can still fall back to the serif faces behind it.
  EXPECT_THAT(css,
              HasSubstr("body { font-family: \"QuorlaTxt Embedded\", \"Source Han Serif SC\""));
}

TEST(EpubDocumentsTest, ContentsPageAndNcxNestTheEntries) {
  const BookLayout book = Layout();
  // The first entry asks for depth 1 with nothing above it. It must come out at depth 0 in both
  // tables, since a nested list needs a parent entry to hang on.
  const std::vector<TocEntry> toc = {
      {"前言", "p0000.xhtml", 1}, {"第一卷", "p0001.xhtml", 0}, {"第一章", "p0001.xhtml#h", 1}};
  const std::string nav = NavigationDocument(book, toc);
  EXPECT_THAT(nav, HasSubstr("<nav epub:type=\"toc\" id=\"toc\">\n<h1>目录</h1>"));
  // The text is cut at the landmarks so that only the contents list is read; the landmark list
  // uses the same <ol> markup.
  EXPECT_THAT(NavTree(nav.substr(0, nav.find("landmarks"))),
              ElementsAre("0 前言", "0 第一卷", "1 第一章"));
  EXPECT_THAT(nav, HasSubstr("<a epub:type=\"bodymatter\" href=\"p0000.xhtml\">"));
  EXPECT_THAT(NcxTree(NcxDocument(book, toc)), ElementsAre("0 前言", "0 第一卷", "1 第一章"));
  EXPECT_THAT(NcxDocument(book, toc), HasSubstr("<docAuthor><text>作者</text></docAuthor>"));
  // No headings: the one entry leads to the title page.
  EXPECT_THAT(NcxTree(NcxDocument(book, {})), ElementsAre("0 书 & 名"));
  EXPECT_THAT(NavigationDocument(book, {}), HasSubstr("<a href=\"title.xhtml\">书 &amp; 名</a>"));
}

// The lines of the drawn cover's title, in order.
std::vector<std::string> CoverTitleLines(const std::string& svg) {
  std::vector<std::string> lines;
  const std::regex text(
      "font-size=\"(\\d+)\" text-anchor=\"middle\" font-family=\"serif\" "
      "fill=\"#3a2a1a\">([^<]*)</text>");
  // Text of size 32 is not taken for a title line. A title drawn at that size would vanish from
  // the result, so this test and the cover's sizes have to change together.
  for (std::sregex_iterator i(svg.begin(), svg.end(), text), end; i != end; ++i)
    if ((*i)[1] != "32") lines.push_back(Unescape((*i)[2]));
  return lines;
}

// Chinese may break between any two characters, here 8 and 4 of 12. Latin text breaks at spaces or
// after a hyphen, as in "Three-". Only a word too long for a line is cut inside: the 45 letters of
// the last case fall into 21, 21 and 3.
TEST(EpubDocumentsTest, CoverTitleBreaksLatinTextBetweenWords) {
  const struct {
    const char* title;
    std::vector<std::string> lines;
  } kCases[] = {
      {"红楼梦", {"红楼梦"}},
      {"明朝那些事儿全集典藏版本", {"明朝那些事儿全集", "典藏版本"}},
      {"Harry Potter and the Philosopher's Stone",
       {"Harry Potter", "and the", "Philosopher's", "Stone"}},
      {"三体 The Three-Body Problem", {"三体 The Three-", "Body Problem"}},
      {"Pneumonoultramicroscopicsilicovolcanoconiosis",
       {"Pneumonoultramicrosco", "picsilicovolcanoconio", "sis"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    const std::vector<std::string> lines = CoverTitleLines(SvgCover({c.title, "某"}));
    EXPECT_EQ(lines, c.lines);
    // No line starts or ends with a space, and the words come back in order.
    std::string joined;
    for (const std::string& l : lines) {
      EXPECT_FALSE(l.starts_with(' ') || l.ends_with(' ')) << l;
      joined += l;
    }
    std::string title = c.title;
    // The space at a break is dropped from the lines, so spaces are removed from both sides before
    // comparing. What remains shows that no letter is lost, doubled or moved.
    std::erase(title, ' ');
    std::erase(joined, ' ');
    EXPECT_EQ(joined, title);
  }
}

// `paragraphs` (one a line) cut into lines of at most `width` characters, each paragraph's
// first line opened by `indent`; blank lines dropped: a hard-wrapped text.
std::string Wrapped(const std::string& paragraphs, std::size_t width, const std::string& indent) {
  // Works on code points, not bytes, so a cut never falls inside a character and the width is
  // counted as a reader would count it.
  std::string out;
  std::u32string line;
  auto flush = [&] {
    std::size_t b = 0;
    while (b < line.size() && (line[b] == U' ' || line[b] == 0x3000 || line[b] == U'\t')) ++b;
    // The paragraph's own indentation is removed first; otherwise it would be added to `indent`
    // and the wrapped lines would not all begin alike.
    line.erase(0, b);
    if (!line.empty()) {
      std::u32string all;
      for (std::size_t i = 0; i < indent.size();) {
        const DecodedChar c = DecodeChar(TextEncoding::Utf8, std::string_view(indent).substr(i));
        all += c.codePoint;
        i += c.length;
      }
      all += line;
      // The width includes the indentation. A paragraph of 70 characters with two full-width
      // spaces makes 72, and at width 30 that is lines of 30, 30 and 12; the last substr stops at
      // the end by itself.
      for (std::size_t at = 0; at < all.size(); at += width) {
        for (char32_t c : all.substr(at, width)) AppendUtf8(out, c);
        out += '\n';
      }
    }
    line.clear();
  };
  for (std::size_t i = 0; i < paragraphs.size();) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, std::string_view(paragraphs).substr(i));
    i += c.length;
    if (c.codePoint == U'\n') {
      flush();
    } else if (c.codePoint != U'\r') {
      line += c.codePoint;
    }
  }
  flush();
  return out;
}

// `s` without white space: what must stay of a text whatever its lines.
std::string Squeezed(const std::string& s) {
  // Wrapping and joining may add or drop white space at line ends, so "a b" and "a", "b" on two
  // lines must both come out as "ab". Any other character lost or repeated still shows.
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, std::string_view(s).substr(i));
    i += c.length;
    if (c.codePoint != U' ' && c.codePoint != U'\t' && c.codePoint != U'\n' &&
        c.codePoint != U'\r' && c.codePoint != 0x3000)
      AppendUtf8(out, c.codePoint);
  }
  return out;
}

TEST(EpubWriterTest, HardWrappedLinesAreJoinedIntoTheSourcesParagraphs) {
  if (!std::filesystem::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  ScratchDir dir;
  for (const char* name : {"hongloumeng.utf8.txt", "hulanhezhuan.utf8.txt"}) {
    SCOPED_TRACE(name);
    const std::string novel = ReadFile(std::string(QUORLA_CORPUS_DIR) + "/" + name);
    const SourceText original{std::make_shared<const std::string>(novel), TextEncoding::Utf8, 0};
    const std::vector<std::string> paragraphs = ExpectedLines(original);
    std::string all;
    for (const std::string& p : paragraphs) all += p;
    const struct {
      const char* name;
      std::size_t width;
      const char* indent;
      const char* encoding;
    } kWraps[] = {{"indented, GBK", 30, "\u3000\u3000", "GBK"},
                  {"indented, UTF-16", 28, "    ", "UTF-16LE"},
                  {"not indented", 35, "", nullptr}};
    for (const auto& wrap : kWraps) {
      SCOPED_TRACE(wrap.name);
      const std::string wrapped = Wrapped(novel, wrap.width, wrap.indent);
      // nullptr is asked for first because a std::string must not be built from it. It leaves the
      // text in UTF-8, GBK gets no mark, and the remaining case is UTF-16LE with the mark FF FE in
      // front.
      const std::string bytes = wrap.encoding == nullptr ? wrapped
                                : std::string(wrap.encoding) == "GBK"
                                    ? Encode(wrapped, "GBK")
                                    : "\xFF\xFE" + Encode(wrapped, wrap.encoding);
      const Written w =
          MakeBook(dir, "wrapped.txt", bytes, {}, Reading(std::nullopt, RuleChoice::Auto));
      EXPECT_TRUE(w.report.joinedLines);
      const std::vector<std::string> lines = BookLines(w.entries);
      std::string book;
      for (const std::string& l : lines) book += l;
      // The text, white space aside, is the source's exactly.
      EXPECT_EQ(Squeezed(book), Squeezed(all));
      // Where paragraphs are indented, each is one paragraph again; without indentation a
      // paragraph whose last line fills the width is joined to the next (some 6 in 100 at
      // 35 characters), and none is cut.
      if (*wrap.indent != '\0') {
        ExpectSameLines(lines, paragraphs);
      } else {
        // Joining two paragraphs lowers the count and cutting one raises it. The upper bound
        // therefore guards against cuts, and the lower allows one in ten to be lost to joins: of
        // 1000 paragraphs at least 900 must remain.
        EXPECT_LE(lines.size(), paragraphs.size());
        EXPECT_GE(lines.size() * 100, paragraphs.size() * 90);
      }
    }
    // Each wrap writes over the same wrapped.txt.epub, so this checks the last of them, the text
    // without indentation.
    ExpectEpubCheckClean(dir.file("wrapped.txt.epub"));
    // Line by line when asked: every line of the wrapped text a paragraph.
    const std::string wrapped = Wrapped(novel, 30, "\u3000\u3000");
    EpubOptions byLine;
    byLine.paragraphs = ParagraphMode::Line;
    const Written w = MakeBook(dir, "lines.txt", wrapped, byLine);
    EXPECT_FALSE(w.report.joinedLines);
    // Compared with the wrapped text's own lines, not with the novel's paragraphs, since in this
    // mode nothing may be joined.
    ExpectSameLines(BookLines(w.entries), ExpectedLines(w.novel.text));
  }
  // A text with a paragraph per line is left so under auto.
  const Written plain = MakeBook(dir, "novel.txt", kNovel);
  EXPECT_FALSE(plain.report.joinedLines);
}

TEST(EpubWriterTest, VerticalTextSetsShortNumbersUprightAndLatinFullWidth) {
  ScratchDir dir;
  EpubOptions options;
  options.vertical = true;
  // One line with each case. Numbers of one or two digits, 12 and 3, are set upright in a span,
  // while the four digits of 2023 stay plain. OK and the ASCII colon, exclamation mark and
  // question mark become full-width, while Hello keeps its letters.
  const Written w = MakeBook(dir, "novel.txt", "第12章 相见\n他说:OK，共3个人!2023年 Hello 世界?\n",
                             options, Reading(TextEncoding::Utf8, RuleChoice::Loose));
  const std::string& doc = Find(w.entries, "EPUB/p0000.xhtml").data;
  EXPECT_THAT(doc, HasSubstr("<h2 id=\"h\">第<span class=\"tcy\">12</span>章 相见</h2>"));
  EXPECT_THAT(
      doc, HasSubstr("<p>他说：ＯＫ，共<span class=\"tcy\">3</span>个人！2023年 Hello 世界？</p>"));
  ExpectEpubCheckClean(dir.file("novel.txt.epub"));
  // Horizontal text keeps every character as it is.
  const Written h = MakeBook(dir, "flat.txt", "第12章 相见\n他说:OK，共3个人!\n", {},
                             Reading(TextEncoding::Utf8, RuleChoice::Loose));
  EXPECT_THAT(Find(h.entries, "EPUB/p0000.xhtml").data, HasSubstr("<p>他说:OK，共3个人!</p>"));
}

// What the opencc tool makes of `utf8` with `config`; nullopt when it is not installed.
std::optional<std::string> OpenccTool(const ScratchDir& dir, const std::string& utf8,
                                      const std::string& config) {
  // The shell's own lookup decides whether the tool is there. Without it the caller skips the
  // comparison, but its other checks still run.
  if (std::system("command -v opencc >/dev/null 2>&1") != 0) return std::nullopt;
  WriteFile(dir.file("opencc.in"), utf8);
  const std::string command = "opencc -c " + config + ".json -i '" + dir.file("opencc.in") +
                              "' -o '" + dir.file("opencc.out") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile(dir.file("opencc.out"));
}

TEST(EpubWriterTest, ConversionGivesTheOpenccToolsTextAndTheLanguageFollows) {
  ScratchDir dir;
  const std::string text =
      "《头发》作者：某乙\n第一章 发展\n他们的头发在计算机前面发展出来了。\n"
      "第二章 后来\n后来，鼠标和软件都出了问题。\n";
  // T2S needs Traditional input, so its source is the first text converted by S2T; the other three
  // start from the Simplified one.
  const struct {
    ScriptConversion conversion;
    const char* language;
    std::string source;
  } kCases[] = {
      {ScriptConversion::S2T, "zh-Hant", text},
      {ScriptConversion::S2TW, "zh-TW", text},
      {ScriptConversion::S2HK, "zh-HK", text},
      {ScriptConversion::T2S, "zh-CN", ScriptConverter(ScriptConversion::S2T).convert(text)},
  };
  for (const auto& c : kCases) {
    const std::string name(ConversionName(c.conversion));
    SCOPED_TRACE(name);
    // The options hold only a pointer to the converter, so it must stay alive until MakeBook has
    // returned.
    const ScriptConverter converter(c.conversion);
    EpubOptions options;
    options.converter = &converter;
    options.conversion = c.conversion;
    const Written w = MakeBook(dir, "novel.txt", c.source, options,
                               Reading(TextEncoding::Utf8, RuleChoice::Loose));
    EXPECT_EQ(w.report.language, c.language);
    const std::string& opf = Find(w.entries, "EPUB/content.opf").data;
    EXPECT_THAT(opf, HasSubstr("<dc:language>" + std::string(c.language) + "</dc:language>"));
    const std::vector<std::string> lines = BookLines(w.entries);
    std::string book;
    // Every source line ends with one LF and none is empty or indented, so adding a line end to
    // each book line rebuilds the full converted text, which can be compared with the tool's
    // output directly.
    for (const std::string& l : lines) book += l + "\n";
    if (const std::optional<std::string> tool = OpenccTool(dir, c.source, name)) {
      EXPECT_EQ(book, *tool);
      // Titles and the guessed title and author are converted too.
      const std::vector<std::string> toolLines = [&] {
        std::vector<std::string> v;
        std::size_t at = 0;
        for (std::size_t end; (end = tool->find('\n', at)) != std::string::npos; at = end + 1)
          v.push_back(tool->substr(at, end - at));
        return v;
      }();
      EXPECT_THAT(NavTree(Find(w.entries, "EPUB/nav.xhtml").data),
                  ElementsAre("0 前言", "0 " + toolLines[1], "0 " + toolLines[3]));
    }
    // The guess comes from the first line of the source, which is 头发 in Simplified and 頭髮 in the
    // T2S case; the expected title is that word after the same conversion.
    EXPECT_EQ(w.report.info.title, converter.convert(c.source == text ? "头发" : "頭髮"));
    ExpectEpubCheckClean(dir.file("novel.txt.epub"));
  }
  EXPECT_EQ(ParseConversionName("S2TW"), ScriptConversion::S2TW);
  EXPECT_EQ(ParseConversionName("s2x"), std::nullopt);
}

TEST(EpubWriterTest, UserStylesheetAndFontAreEmbeddedAndChecked) {
  ScratchDir dir;
  EpubOptions options;
  options.stylesheet = "p { text-indent: 0; color: #333; }\n";
  const char* dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const bool realFont = std::filesystem::exists(dejaVu);
  // Where the font is not installed, a few bytes that pass the writer's type check take its place.
  // They are no usable font, so epubcheck runs only with the real one. The length is given because
  // the string holds NUL bytes.
  options.font = realFont ? ReadFile(dejaVu) : std::string("\0\1\0\0\0\x0B\0\0\0\0\0\0", 12);
  const Written w = MakeBook(dir, "novel.txt", kNovel, options);
  EXPECT_EQ(Find(w.entries, "EPUB/user.css").data, options.stylesheet);
  EXPECT_EQ(Find(w.entries, "EPUB/fonts/font.ttf").data, options.font);
  EXPECT_THAT(Find(w.entries, "EPUB/p0001.xhtml").data, HasSubstr("href=\"user.css\""));
  EXPECT_THAT(Find(w.entries, "EPUB/style.css").data, HasSubstr("url(\"fonts/font.ttf\")"));
  if (realFont) ExpectEpubCheckClean(dir.file("novel.txt.epub"));

  EXPECT_EQ(SniffFont("OTTO" + std::string(8, '\x01')), FontType::OpenType);
  EXPECT_EQ(SniffFont("true" + std::string(8, '\x01')), FontType::TrueType);
  EXPECT_EQ(SniffFont("ttcf" + std::string(8, '\x01')), std::nullopt);  // a collection
  // The tag alone is not enough; the same four letters with eight more bytes are accepted above.
  EXPECT_EQ(SniffFont("OTTO"), std::nullopt);
  EXPECT_TRUE(
      IsStylesheetText("\xEF\xBB\xBF"
                       "body { font-family: \"宋体\"; }"));
  EXPECT_FALSE(IsStylesheetText("body { }\xFF"));
  EXPECT_FALSE(IsStylesheetText(std::string("a\0b", 3)));

  options.font = "GIF89a...";
  EXPECT_EQ(test::MessageOfCall<EQuorlaError>([&] { MakeBook(dir, "bad.txt", kNovel, options); }),
            "The font is neither an OpenType nor a TrueType font");
  // The rejected font is taken out again, so the next message can only come from the stylesheet.
  options.font.clear();
  options.stylesheet = "p {}\xC0";
  EXPECT_EQ(test::MessageOfCall<EQuorlaError>([&] { MakeBook(dir, "bad.txt", kNovel, options); }),
            "The stylesheet is not UTF-8 text");
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad.txt.epub")));
}

// Every novel of the shared corpus, in its own encodings and in UTF-16: the text reads back
// and the table of contents is the plan's titles. (The command line's tests run epubcheck
// on the corpus books.)
TEST(EpubWriterTest, CorpusNovelsMakeValidBooks) {
  if (!std::filesystem::is_directory(QUORLA_CORPUS_DIR)) GTEST_SKIP() << "corpus not present";
  ScratchDir dir;
  const struct {
    const char* file;
    RuleChoice rule;
    // Encode reads its input as UTF-8, so this may be set only for the corpus files that are in
    // UTF-8.
    const char* utf16;  // also checked as this UTF-16 form, when set
  } kCases[] = {
      {"ahq-zhengzhuan.utf8.md", RuleChoice::Standard, nullptr},
      {"ahq-zhengzhuan.gbk.md", RuleChoice::Standard, nullptr},
      {"hongloumeng.utf8.txt", RuleChoice::Loose, "UTF-16LE"},
      {"hongloumeng.gbk.txt", RuleChoice::Loose, nullptr},
      {"hulanhezhuan.utf8.txt", RuleChoice::Loose, "UTF-16BE"},
      {"hulanhezhuan.gbk.txt", RuleChoice::Auto, nullptr},
  };
  struct Book {
    std::string name;
    std::string bytes;
    RuleChoice rule;
  };
  std::vector<Book> books;
  for (const auto& c : kCases) {
    const std::string bytes = ReadFile(std::string(QUORLA_CORPUS_DIR) + "/" + c.file);
    books.push_back({c.file, bytes, c.rule});
    if (c.utf16 != nullptr) {
      // The mark must match the byte order Encode was asked for, because the books are read with
      // no encoding named and it tells the loader which UTF-16 this is.
      const std::string bom = std::string(c.utf16) == "UTF-16LE" ? "\xFF\xFE" : "\xFE\xFF";
      books.push_back({std::string(c.file) + "." + c.utf16, bom + Encode(bytes, c.utf16), c.rule});
    }
  }
  for (const Book& b : books) {
    SCOPED_TRACE(b.name);
    const Written w = MakeBook(dir, b.name, b.bytes, {}, Reading(std::nullopt, b.rule));
    ExpectSameLines(BookLines(w.entries), ExpectedLines(w.novel.text));
    std::vector<std::string> titles;
    // Each title is expected at depth 0, so a corpus novel whose plan held volumes would fail
    // here. The plan's titles include the one for a preface.
    for (const PlannedPiece& p : w.novel.plan) titles.push_back("0 " + p.title);
    // Without this, a novel in which hardly any heading was found would pass, since a short plan
    // and a short table of contents also agree.
    EXPECT_GT(titles.size(), 5u);
    EXPECT_THAT(NavTree(Find(w.entries, "EPUB/nav.xhtml").data), ElementsAreArray(titles));
    EXPECT_THAT(NcxTree(Find(w.entries, "EPUB/toc.ncx").data), ElementsAreArray(titles));
    EXPECT_EQ(w.report.language, "zh-CN");
  }
}

}  // namespace
}  // namespace quorla
