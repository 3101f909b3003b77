/*
 * Builds the text parts of an EPUB 3 book in memory: the package document, both tables of
 * contents, the cover and title pages and the stylesheet, each returned as one UTF-8 string.
 * TocEntries turns the planned pieces and their file names into a flat list with depths, and
 * NavigationDocument and NcxDocument each rebuild the nesting from that same list. The builders
 * read one BookLayout, so file names, the identifier and the language agree between the documents.
 * Titles and authors are escaped once, by XmlText, on their way in; strings named titleXml are
 * already escaped and must not go through it again. The last functions draw an SVG cover from the
 * title and check a user's font and stylesheet.
 */
#include "core/epub_documents.h"

#include <algorithm>
#include <ctime>

#include "core/epub_writer.h"
#include "core/text_encoding.h"

namespace quorla {

// True for control characters other than tab, line feed and carriage return, for surrogates, for
// noncharacters, and for values past U+10FFFF. It is stricter than XML 1.0 itself, which still
// admits U+007F to U+009F and the noncharacters at U+FDD0.
bool IsXmlUnfit(char32_t c) {
  if (c < 0x20) return c != U'\t' && c != U'\n' && c != U'\r';
  if (c < 0x7F) return false;
  if (c <= 0x9F) return true;
  if (c >= 0xD800 && c <= 0xDFFF) return true;
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;
  // The mask drops the lowest bit and the plane number, so one test catches the last two code
  // points of each plane: U+FFFE and U+FFFF, U+1FFFE and U+1FFFF, and so on.
  if ((c & 0xFFFE) == 0xFFFE) return true;
  return c > 0x10FFFF;
}

// Returns true only when `c` was unfit and U+FFFD was written in its place, so a caller can count
// or report replacements; the four escaped characters return false. The double quote is escaped
// too, which lets the result stand inside an attribute as well as in text.
bool AppendXmlChar(std::string& out, char32_t c) {
  switch (c) {
    case U'&':
      out += "&amp;";
      return false;
    case U'<':
      out += "&lt;";
      return false;
    case U'>':
      out += "&gt;";
      return false;
    case U'"':
      out += "&quot;";
      return false;
    default:
      break;
  }
  const bool unfit = IsXmlUnfit(c);
  AppendUtf8(out, unfit ? 0xFFFD : c);
  return unfit;
}

// Escapes a whole string. The replacement result of AppendXmlChar is ignored here, so unfit
// characters turn into U+FFFD silently. The reserved size is only a first guess, since an
// ampersand alone grows from one byte to five.
std::string XmlText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, utf8.substr(i));
    AppendXmlChar(out, c.codePoint);
    i += c.length;
  }
  return out;
}

// Goes by the ending alone, in lower case exactly as written here; a name with another ending gets
// the general binary type.
std::string_view MediaType(std::string_view fileName) {
  if (fileName.ends_with(".xhtml")) return "application/xhtml+xml";
  if (fileName.ends_with(".css")) return "text/css";
  if (fileName.ends_with(".svg")) return "image/svg+xml";
  if (fileName.ends_with(".jpg")) return "image/jpeg";
  if (fileName.ends_with(".png")) return "image/png";
  if (fileName.ends_with(".otf")) return "font/otf";
  if (fileName.ends_with(".ttf")) return "font/ttf";
  if (fileName.ends_with(".ncx")) return "application/x-dtbncx+xml";
  return "application/octet-stream";
}

// Zero-padded so that names sort in reading order: index 7 of 120 gives p0007.xhtml, and of 12345
// gives p00007.xhtml. The width follows `count`, so each call for one book must pass the same
// count.
std::string DocumentName(std::size_t index, std::size_t count) {
  std::string digits = std::to_string(index);
  const std::size_t width = std::max<std::size_t>(4, std::to_string(count).size());
  // The min keeps the unsigned subtraction from wrapping when the index has more digits than the
  // width; such an index is written without padding.
  return "p" + std::string(width - std::min(width, digits.size()), '0') + digits + ".xhtml";
}

namespace {

// Only volumes stand at the outer level. ChildrenEnd compares these numbers, so a chapter falls
// inside the nearest volume before it without either one naming the other.
int Depth(HeadingLevel level) {
  switch (level) {
    case HeadingLevel::Volume:
      return 0;
    case HeadingLevel::Chapter:
    case HeadingLevel::Section:
      // Sections (序章, 尾声, 番外) stand beside the chapters, not inside one.
      return 1;
  }
  return 1;
}

// How many entries after `i` nest inside it (the run of deeper entries that follows it).
std::size_t ChildrenEnd(const std::vector<TocEntry>& toc, std::size_t i) {
  // The result is an index, one past the last nested entry, not a count. With depths 0, 1, 1, 0
  // and i = 0 it is 3; a result of i + 1 means that nothing nests in the entry.
  std::size_t j = i + 1;
  while (j < toc.size() && toc[j].depth > toc[i].depth) ++j;
  return j;
}

// Writes the entries [begin, end) as one list and calls itself for the run nested in each. Only
// relative depth matters: chapters before the first volume have depth 1 but still stand in the
// outermost list. The range must not be empty, as a list without items is not valid in a
// navigation document.
void AppendNavList(std::string& out, const std::vector<TocEntry>& toc, std::size_t begin,
                   std::size_t end, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  out += pad + "<ol>\n";
  for (std::size_t i = begin; i < end;) {
    const std::size_t last = ChildrenEnd(toc, i);
    out += pad + "  <li><a href=\"" + toc[i].href + "\">" + toc[i].titleXml + "</a>";
    // The inner list goes inside the li of its parent, before that item is closed; a leaf skips it
    // and stays on one line.
    if (last > i + 1) {
      out += "\n";
      AppendNavList(out, toc, i + 1, last, indent + 4);
      out += pad + "  ";
    }
    out += "</li>\n";
    // Jumps over the nested run, which the call above has already written; stepping by one would
    // list those entries twice.
    i = last;
  }
  out += pad + "</ol>\n";
}

// The same walk as AppendNavList, for the older NCX format. An empty range writes nothing, so the
// recursive call needs no test for children.
void AppendNavPoints(std::string& out, const std::vector<TocEntry>& toc, std::size_t begin,
                     std::size_t end, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (std::size_t i = begin; i < end;) {
    const std::size_t last = ChildrenEnd(toc, i);
    // Numbered by place in the flat list, not within the parent, so the ids stay unique and
    // playOrder keeps rising through all the levels of the recursion.
    const std::string order = std::to_string(i + 1);
    out += pad + "<navPoint id=\"n" + order + "\" playOrder=\"" + order + "\">\n";
    out += pad + "  <navLabel><text>" + toc[i].titleXml + "</text></navLabel>\n";
    out += pad + "  <content src=\"" + toc[i].href + "\"/>\n";
    AppendNavPoints(out, toc, i + 1, last, indent + 2);
    out += pad + "</navPoint>\n";
    i = last;
  }
}

// Formats seconds since the epoch in UTC, as the closing Z promises: 0 gives 1970-01-01T00:00:00Z.
// The buffer has room to spare for the 20 characters of a four-digit year.
std::string IsoTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// Serif faces for Simplified and Traditional Chinese, so that digits, Latin letters and Han
// characters come from one face; the generic family last.
constexpr std::string_view kSimplifiedFaces =
    "\"Source Han Serif SC\", \"Noto Serif CJK SC\", \"Songti SC\", \"STSong\", \"SimSun\", "
    "\"AR PL UMing CN\", serif";
constexpr std::string_view kTraditionalFaces =
    "\"Source Han Serif TC\", \"Noto Serif CJK TC\", \"Songti TC\", \"PMingLiU\", \"MingLiU\", "
    "\"AR PL UMing TW\", serif";
// The Traditional faces follow the Hong Kong ones, so a reader without a Hong Kong face still
// shows Traditional glyph shapes.
constexpr std::string_view kHongKongFaces =
    "\"Source Han Serif HC\", \"Noto Serif CJK HK\", \"Source Han Serif TC\", "
    "\"Noto Serif CJK TC\", \"Songti TC\", \"MingLiU_HKSCS\", \"AR PL UMing HK\", serif";

// The CSS quotes are part of the value, so the name can be put as it is both into the font-face
// rule and at the head of a font-family list.
constexpr std::string_view kEmbeddedFace = "\"QuorlaTxt Embedded\"";

constexpr std::string_view kStyle =
    "body { margin: 0 4%; line-height: 1.8; text-align: justify; }\n"
    "p { text-indent: 2em; margin: 0 0 0.5em 0; }\n"
    "h1, h2, h3 { text-align: center; font-weight: bold; line-height: 1.4; }\n"
    "h1 { font-size: 1.6em; margin: 2em 0 1.2em 0; }\n"
    "h2 { font-size: 1.3em; margin: 1.5em 0 1em 0; }\n"
    "h3 { font-size: 1.1em; margin: 1.2em 0 0.8em 0; }\n"
    "h1 .subtitle { display: block; font-size: 0.75em; margin-top: 0.4em; }\n"
    "div.cover { margin: 0; padding: 0; text-align: center; height: 100%; }\n"
    "div.cover img { max-width: 100%; height: 100%; }\n"
    "div.title-page { text-align: center; margin-top: 30%; }\n"
    "div.title-page h1 { font-size: 2em; margin: 0 0 1.5em 0; }\n"
    "div.title-page p { text-indent: 0; font-size: 1.2em; }\n"
    "nav#toc ol { list-style-type: none; margin: 0; padding: 0 0 0 1.5em; }\n"
    "nav#toc > ol { padding: 0; }\n"
    "nav#toc li { margin: 0.3em 0; }\n"
    "nav#toc a { text-decoration: none; }\n";

// Appended after kStyle, so that its rules win where the selectors are equally specific. Lines run
// downwards and follow each other from right to left here, so spacing between blocks moves to the
// sides: the paragraph's 0.5em bottom margin becomes a left margin, and the title page's 30% from
// the top becomes 30% from the right.
constexpr std::string_view kVerticalStyle =
    "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; "
    "-webkit-writing-mode: vertical-rl; text-combine-upright: digits 2; }\n"
    "body { margin: 4% 0; }\n"
    "p { margin: 0 0 0 0.5em; }\n"
    "h1 { margin: 0 1.2em 0 2em; }\n"
    "h2 { margin: 0 1em 0 1.5em; }\n"
    "h3 { margin: 0 0.8em 0 1.2em; }\n"
    "h1 .subtitle { margin: 0 0 0 0.4em; }\n"
    "div.title-page { margin: 0 30% 0 0; }\n"
    "div.title-page h1 { margin: 0 0 0 1.5em; }\n"
    "nav#toc ol { padding: 1.5em 0 0 0; }\n"
    "nav#toc li { margin: 0 0.3em; }\n"
    // Numbers of one or two digits set upright in one character's space (tate-chu-yoko).
    "span.tcy { text-combine-upright: all; -webkit-text-combine: horizontal; "
    "-epub-text-combine: horizontal; }\n";

// The value is written as given, so it must already be fit for an attribute: a name made by the
// program, or text that has been through XmlText. The leading space lets calls be chained straight
// after a tag name.
std::string Attribute(std::string_view name, std::string_view value) {
  std::string out = " ";
  out += name;
  out += "=\"";
  out += value;
  out += '"';
  return out;
}

}  // namespace

// `names` runs parallel to `plan`: names[i] is the document of plan[i], so it needs at least as
// many elements. The entries come out in reading order, which ChildrenEnd relies on to find the
// nesting.
std::vector<TocEntry> TocEntries(const std::vector<PlannedPiece>& plan,
                                 const std::vector<std::string>& names) {
  std::vector<TocEntry> toc;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedPiece& p = plan[i];
    // Tested first, so a preface gets a single entry at chapter depth whatever its level or volume
    // says.
    if (p.preface) {
      toc.push_back({XmlText(p.title), names[i], 1});
    } else if (p.level != HeadingLevel::Volume && !p.volume.empty()) {
      // A piece that carries a volume's name opens that volume and gives two entries for one
      // document. In p0003.xhtml the volume links to the top of the page at depth 0 and the
      // chapter to p0003.xhtml#h at depth 1, so the document must give its chapter heading the id
      // h.
      toc.push_back({XmlText(p.volume), names[i], 0});
      toc.push_back({XmlText(p.title), names[i] + "#h", Depth(p.level)});
    } else {
      toc.push_back({XmlText(p.title), names[i], Depth(p.level)});
    }
  }
  return toc;
}

// Writes everything up to the end of the head and leaves the html element open; the caller adds
// the body and closes both. The stylesheet links are relative, so the pages must lie in the same
// folder as style.css.
std::string XhtmlHead(const BookLayout& book, std::string_view titleXml) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\"" +
      Attribute("lang", book.language) + Attribute("xml:lang", book.language) +
      ">\n<head>\n<title>";
  out += titleXml;
  out += "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n";
  // Linked after style.css so that the user's rules win over equally specific ones of the book.
  if (book.userStyle) out += "<link rel=\"stylesheet\" type=\"text/css\" href=\"user.css\"/>\n";
  out += "</head>\n";
  return out;
}

// The identifier, language and file names are inserted unescaped, so they must already be fit for
// XML; only the title and author pass through XmlText. Each file named by the layout is listed in
// the manifest once, and the spine then refers to it by id.
std::string PackageDocument(const BookLayout& book) {
  const std::string titleXml = XmlText(book.info.title);
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"book-id\"" +
      Attribute("xml:lang", book.language) +
      ">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "    <dc:identifier id=\"book-id\">" +
      book.identifier + "</dc:identifier>\n    <dc:title>" + titleXml + "</dc:title>\n";
  if (!book.info.author.empty())
    opf += "    <dc:creator>" + XmlText(book.info.author) + "</dc:creator>\n";
  opf += "    <dc:language>" + book.language +
         "</dc:language>\n    <meta property=\"dcterms:modified\">" + IsoTime(book.time) +
         "</meta>\n"
         "    <meta name=\"cover\" content=\"cover-image\"/>\n"
         "  </metadata>\n  <manifest>\n"
         "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
         "properties=\"nav\"/>\n"
         "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
         "    <item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n";
  if (book.userStyle)
    opf += "    <item id=\"user-style\" href=\"user.css\" media-type=\"text/css\"/>\n";
  if (!book.font.empty()) {
    opf += "    <item id=\"font\"" + Attribute("href", book.font) +
           Attribute("media-type", MediaType(book.font)) + "/>\n";
  }
  opf += "    <item id=\"cover-image\"" + Attribute("href", book.coverImage) +
         Attribute("media-type", MediaType(book.coverImage)) +
         " properties=\"cover-image\"/>\n"
         "    <item id=\"cover\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
         "    <item id=\"title-page\" href=\"title.xhtml\" "
         "media-type=\"application/xhtml+xml\"/>\n";
  // The ids d0, d1 and so on come from the place in `documents`, and the spine loop below builds
  // them in the same way. The two must change together, or the spine would point at items that do
  // not exist.
  for (std::size_t i = 0; i < book.documents.size(); ++i)
    opf += "    <item id=\"d" + std::to_string(i) + "\"" + Attribute("href", book.documents[i]) +
           " media-type=\"application/xhtml+xml\"/>\n";
  // The toc attribute names the manifest id of toc.ncx, by which EPUB 2 readers find their table
  // of contents; EPUB 3 readers go by the nav property instead.
  opf += "  </manifest>\n  <spine toc=\"ncx\"";
  // Vertical lines advance from right to left, so the pages must turn that way too.
  if (book.vertical) opf += " page-progression-direction=\"rtl\"";
  opf +=
      ">\n    <itemref idref=\"cover\"/>\n    <itemref idref=\"title-page\"/>\n"
      "    <itemref idref=\"nav\"/>\n";
  for (std::size_t i = 0; i < book.documents.size(); ++i)
    opf += "    <itemref idref=\"d" + std::to_string(i) + "\"/>\n";
  opf +=
      "  </spine>\n  <guide>\n"
      "    <reference type=\"cover\" title=\"封面\" href=\"cover.xhtml\"/>\n"
      "    <reference type=\"title-page\" title=\"书名页\" href=\"title.xhtml\"/>\n"
      "    <reference type=\"toc\" title=\"目录\" href=\"nav.xhtml\"/>\n";
  // A book without text documents has no first page to point at; the test also guards the access
  // to documents[0].
  if (!book.documents.empty()) {
    opf += "    <reference type=\"text\" title=\"正文\"" + Attribute("href", book.documents[0]) +
           "/>\n";
  }
  opf += "  </guide>\n</package>\n";
  return opf;
}

std::string NavigationDocument(const BookLayout& book, const std::vector<TocEntry>& toc) {
  std::string nav = XhtmlHead(book, "目录");
  nav += "<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>目录</h1>\n";
  // The list needs at least one item to be valid, so a book without headings links its own title
  // to the title page. NcxDocument falls back in the same way.
  if (toc.empty()) {
    nav += "<ol>\n  <li><a href=\"title.xhtml\">" + XmlText(book.info.title) + "</a></li>\n</ol>\n";
  } else {
    AppendNavList(nav, toc, 0, toc.size(), 0);
  }
  nav +=
      "</nav>\n<nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"hidden\">\n<ol>\n"
      "  <li><a epub:type=\"cover\" href=\"cover.xhtml\">封面</a></li>\n"
      "  <li><a epub:type=\"titlepage\" href=\"title.xhtml\">书名页</a></li>\n"
      "  <li><a epub:type=\"toc\" href=\"nav.xhtml\">目录</a></li>\n";
  if (!book.documents.empty())
    nav += "  <li><a epub:type=\"bodymatter\"" + Attribute("href", book.documents[0]) +
           ">正文</a></li>\n";
  nav += "</ol>\n</nav>\n</body>\n</html>\n";
  return nav;
}

// The older table of contents, built from the same entries as the navigation document. Its dtb:uid
// has to equal the package's dc:identifier, which is why both are taken from book.identifier.
std::string NcxDocument(const BookLayout& book, const std::vector<TocEntry>& toc) {
  const std::string titleXml = XmlText(book.info.title);
  int depth = 1;
  for (const TocEntry& e : toc) depth = std::max(depth, e.depth + 1);
  std::string ncx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"" +
      Attribute("xml:lang", book.language) +
      ">\n  <head>\n"
      "    <meta name=\"dtb:uid\"" +
      Attribute("content", book.identifier) +
      "/>\n"
      "    <meta name=\"dtb:depth\"" +
      Attribute("content", std::to_string(depth)) +
      "/>\n"
      "    <meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
      "    <meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
      "  </head>\n  <docTitle><text>" +
      titleXml + "</text></docTitle>\n";
  if (!book.info.author.empty())
    ncx += "  <docAuthor><text>" + XmlText(book.info.author) + "</text></docAuthor>\n";
  ncx += "  <navMap>\n";
  if (toc.empty()) {
    ncx += "    <navPoint id=\"n1\" playOrder=\"1\">\n      <navLabel><text>" + titleXml +
           "</text></navLabel>\n      <content src=\"title.xhtml\"/>\n    </navPoint>\n";
  } else {
    AppendNavPoints(ncx, toc, 0, toc.size(), 4);
  }
  ncx += "  </navMap>\n</ncx>\n";
  return ncx;
}

// The title serves as both the page's title and the image's alternative text, so a reader that
// cannot show the picture still names the book.
std::string CoverPage(const BookLayout& book) {
  const std::string titleXml = XmlText(book.info.title);
  return XhtmlHead(book, titleXml) + "<body>\n<div class=\"cover\"><img" +
         Attribute("src", book.coverImage) + Attribute("alt", titleXml) +
         "/></div>\n</body>\n</html>\n";
}

std::string TitlePage(const BookLayout& book) {
  const std::string titleXml = XmlText(book.info.title);
  std::string out =
      XhtmlHead(book, titleXml) + "<body>\n<div class=\"title-page\">\n<h1>" + titleXml + "</h1>\n";
  if (!book.info.author.empty()) out += "<p>" + XmlText(book.info.author) + "</p>\n";
  out += "</div>\n</body>\n</html>\n";
  return out;
}

// The order matters: a charset rule counts only as the very first bytes of the sheet, and the
// vertical rules must follow the ones they override. An embedded font is put at the head of each
// language's list, with the system faces left behind it for characters it lacks.
std::string Stylesheet(const BookLayout& book) {
  std::string out = "@charset \"UTF-8\";\n";
  std::string embedded;
  if (!book.font.empty()) {
    out += "@font-face { font-family: ";
    out += kEmbeddedFace;
    out += "; src: url(\"" + book.font + "\"); }\n";
    embedded = std::string(kEmbeddedFace) + ", ";
  }
  out += "body { font-family: " + embedded + std::string(kSimplifiedFaces) + "; }\n";
  // The language selector makes these rules more specific than the plain body rule, so they win
  // for their languages wherever they stand.
  for (const char* tag : {"zh-TW", "zh-Hant"})
    out += "body:lang(" + std::string(tag) + ") { font-family: " + embedded +
           std::string(kTraditionalFaces) + "; }\n";
  out += "body:lang(zh-HK) { font-family: " + embedded + std::string(kHongKongFaces) + "; }\n";
  out += kStyle;
  if (book.vertical) out += kVerticalStyle;
  return out;
}

namespace {

// The width of `c` on the cover, in the width of one Han character.
double CoverWidth(char32_t c) {
  if (c == U' ') return 0.3;
  if (c < 0x2E80) return 0.55;                  // Latin, Greek, Cyrillic, general punctuation
  if (c >= 0xFF61 && c <= 0xFFDC) return 0.55;  // half-width forms
  return 1.0;
}

// Anything below U+2E80 other than a space, hyphen, slash or middle dot belongs to a word, digits
// and punctuation included, so "3.5" or "don't" is not split between lines.
bool IsWordChar(char32_t c) {
  return c != U' ' && c < 0x2E80 && c != U'-' && c != U'/' && c != U'·';
}

// The title cut into lines of at most `perLine` Han widths, breaking Latin text only between
// words (and a word longer than a line where it must); at most `maxLines` lines, the last
// ending in "…" when the title is longer.
std::vector<std::u32string> CoverLines(std::u32string_view title, double perLine,
                                       std::size_t maxLines) {
  // Starts with one empty line, so lines.back() is valid throughout and the result has at least
  // one line, even for an empty title.
  std::vector<std::u32string> lines(1);
  double width = 0;
  bool cut = false;
  // Starts a new line; false when the title has run out of lines.
  auto newLine = [&] {
    while (!lines.back().empty() && lines.back().back() == U' ') lines.back().pop_back();
    // The trailing spaces are already gone by now, so when this was the last line allowed, the
    // ellipsis at the end replaces a visible character and not a space.
    if (lines.size() == maxLines) {
      cut = true;
      return false;
    }
    lines.emplace_back();
    width = 0;
    return true;
  };
  auto put = [&](char32_t c) {
    lines.back() += c;
    width += CoverWidth(c);
  };
  for (std::size_t i = 0; i < title.size() && !cut;) {
    if (title[i] == U' ') {  // a space between words; none opens a line
      // The space is not measured against the line: if it runs over, the next unit starts a new
      // line and newLine strips it.
      if (width > 0) put(U' ');
      ++i;
      continue;
    }
    // The next unit: a Latin word (with a hyphen or slash after it), or one character.
    std::size_t end = i + 1;
    if (IsWordChar(title[i])) {
      while (end < title.size() && IsWordChar(title[end])) ++end;
      // The hyphen or slash stays with the word before it, so a break falls after the mark and no
      // line opens with one.
      if (end < title.size() && (title[end] == U'-' || title[end] == U'/')) ++end;
    }
    double unit = 0;
    for (std::size_t k = i; k < end; ++k) unit += CoverWidth(title[k]);
    // The small margin absorbs rounding in sums of 0.55 and 0.3, which could otherwise push a line
    // that fits exactly onto the next. An empty line never breaks, or a unit wider than the line
    // would leave blank lines behind it.
    if (width > 0 && width + unit > perLine + 1e-9 && !newLine()) break;
    if (unit <= perLine + 1e-9) {
      for (std::size_t k = i; k < end; ++k) put(title[k]);
    } else {  // a word longer than a line: cut where the line is full
      for (std::size_t k = i; k < end && !cut; ++k) {
        // With 8 widths to a line, a word of 20 Latin letters (11 widths) is cut after 14 letters,
        // since 14 take 7.7 and a fifteenth would make 8.25; the other 6 go on the next line.
        if (width > 0 && width + CoverWidth(title[k]) > perLine + 1e-9 && !newLine()) break;
        put(title[k]);
      }
    }
    i = end;
  }
  while (!lines.back().empty() && lines.back().back() == U' ') lines.back().pop_back();
  // The mark replaces the last character instead of following it, so a full line does not grow by
  // one more.
  if (cut && !lines.back().empty()) lines.back().back() = U'…';
  return lines;
}

}  // namespace

// Draws a 600 by 800 cover with the title in lines around the upper middle and the author below.
// The title is decoded to code points first, because widths and cuts go by character and not by
// byte.
std::string SvgCover(const BookInfo& info) {
  std::u32string title;
  for (std::size_t i = 0; i < info.title.size();) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, std::string_view(info.title).substr(i));
    title += c.codePoint;
    i += c.length;
  }
  if (title.empty()) title = U"无题";
  double total = 0;
  for (char32_t c : title) total += CoverWidth(c);
  // A title of up to 8 widths sets the line's length itself and stays on one line; up to 24 it is
  // cut at 8, beyond that at 12. Ten Han characters give lines of 8 and 2, thirty give 12, 12 and
  // 6. The lower bound of 1 keeps the division below from growing without limit for a single
  // narrow character.
  const double perLine = total <= 8 ? std::max(total, 1.0) : (total <= 24 ? 8 : 12);
  const std::vector<std::u32string> lines = CoverLines(title, perLine, 6);
  // A full line fills about 480 of the 600 units, inside the frame: 60 for lines of 8, 40 for
  // lines of 12. Short titles stop at 72.
  const int fontSize = static_cast<int>(std::min(72.0, 480 / perLine));
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"600\" height=\"800\" "
      "viewBox=\"0 0 600 800\">\n"
      "  <rect x=\"0\" y=\"0\" width=\"600\" height=\"800\" fill=\"#f4efe4\"/>\n"
      "  <rect x=\"30\" y=\"30\" width=\"540\" height=\"740\" fill=\"none\" stroke=\"#8c2f24\" "
      "stroke-width=\"4\"/>\n";
  const int lineHeight = fontSize * 3 / 2;
  // Spreads the baselines evenly around 360: three lines at size 40 stand 60 apart, at 300, 360
  // and 420. Six lines of size 60 end at 585, still above the author's at 660. CoverLines returns
  // at least one line, so the unsigned subtraction cannot wrap.
  int y = 360 - static_cast<int>(lines.size() - 1) * lineHeight / 2;
  for (const std::u32string& line : lines) {
    std::string utf8;
    for (char32_t c : line) AppendUtf8(utf8, c);
    // Escaped only now, after the cutting, so that an ampersand counts as one character and its
    // entity is never split between lines.
    out += "  <text x=\"300\" y=\"" + std::to_string(y) + "\" font-size=\"" +
           std::to_string(fontSize) +
           "\" text-anchor=\"middle\" font-family=\"serif\" fill=\"#3a2a1a\">" + XmlText(utf8) +
           "</text>\n";
    y += lineHeight;
  }
  if (!info.author.empty()) {
    out +=
        "  <text x=\"300\" y=\"660\" font-size=\"32\" text-anchor=\"middle\" "
        "font-family=\"serif\" fill=\"#3a2a1a\">" +
        XmlText(info.author) + "</text>\n";
  }
  out += "</svg>\n";
  return out;
}

// The user's font and stylesheet are checked before any book is made with them.
std::optional<FontType> SniffFont(std::string_view bytes) {
  // The sfnt version, then the number of tables (at least one).
  if (bytes.size() < 12 || (bytes[4] == 0 && bytes[5] == 0)) return std::nullopt;
  // OTTO marks an OpenType font with CFF outlines. Collections and WOFF files start with other
  // tags and are turned down.
  if (bytes.starts_with("OTTO")) return FontType::OpenType;
  // The length is given because the literal starts with a zero byte, at which a plain C string
  // would end.
  if (bytes.starts_with(std::string_view("\0\1\0\0", 4)) || bytes.starts_with("true"))
    return FontType::TrueType;
  return std::nullopt;
}

// True for UTF-8 text without characters unfit for XML, an empty sheet included. Whether the text
// is valid CSS is not looked at.
bool IsStylesheetText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  for (std::size_t i = 0; i < bytes.size();) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, bytes.substr(i));
    // The length tells a byte that does not decode from a U+FFFD really written in the sheet: that
    // one takes three bytes and is accepted.
    if (c.codePoint == 0xFFFD && c.length == 1) return false;  // not UTF-8
    if (c.codePoint == 0 || IsXmlUnfit(c.codePoint)) return false;
    i += c.length;
  }
  return true;
}

}  // namespace quorla
