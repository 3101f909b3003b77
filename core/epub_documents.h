// The documents of a book around its text: the package document (metadata, manifest, reading
// order, the EPUB 2 guide), the navigation document that is also the book's contents page,
// the NCX table of contents of EPUB 2 readers, the cover, title page and stylesheet. Pure
// functions from a description of the book to the text of each document; nothing fails.
//
// The reading order is the cover, the title page, the contents page (目录: many readers page
// from the start and have no panel for the table of contents), then the text documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/book_info.h"
#include "core/piece_plan.h"

namespace quorla {

// Characters that an XML 1.0 document cannot hold, and the C1 controls and non-characters
// that XHTML readers reject though XML allows them.
bool IsXmlUnfit(char32_t c);
// Appends `c` to `out` as XML text: markup characters escaped, unfit ones as U+FFFD.
// Returns whether `c` was replaced.
bool AppendXmlChar(std::string& out, char32_t c);
// UTF-8 text of unknown origin (a file name, an option) as XML text.
std::string XmlText(std::string_view utf8);

// What the documents describe. File names are relative to the package document's folder.
struct BookLayout {
  BookInfo info;  // the title is not empty
  std::string language;
  std::string identifier;
  std::int64_t time = 0;               // seconds since 1970 (UTC): the book's modification date
  std::string coverImage;              // cover.svg, cover.jpg or cover.png
  std::vector<std::string> documents;  // the text documents in reading order
  bool vertical = false;               // vertical right-to-left text and page order
  std::string font;                    // an embedded font (fonts/NAME.otf or .ttf), or empty
  bool userStyle = false;              // the user's stylesheet, user.css, after ours
};

// The media type of a file of the book, from its extension.
std::string_view MediaType(std::string_view fileName);

// One entry of the table of contents, nested by depth (0: outermost).
struct TocEntry {
  std::string titleXml;
  std::string href;
  int depth = 0;
};

// The name of the text document of piece `index` out of `count`: p0000.xhtml, ...
std::string DocumentName(std::size_t index, std::size_t count);
// The table of contents: the pieces' titles in order; a chapter that a volume's line opens is
// preceded by the volume's entry, pointing at the same document.
std::vector<TocEntry> TocEntries(const std::vector<PlannedPiece>& plan,
                                 const std::vector<std::string>& names);

std::string PackageDocument(const BookLayout& book);
std::string NavigationDocument(const BookLayout& book, const std::vector<TocEntry>& toc);
std::string NcxDocument(const BookLayout& book, const std::vector<TocEntry>& toc);
std::string CoverPage(const BookLayout& book);
std::string TitlePage(const BookLayout& book);
std::string Stylesheet(const BookLayout& book);
// The start of an XHTML document of the book up to its <body>, linking its stylesheets.
std::string XhtmlHead(const BookLayout& book, std::string_view titleXml);
// The drawn cover: the title in large characters, a few to a line (Latin words kept whole),
// and the author below.
std::string SvgCover(const BookInfo& info);

inline constexpr std::string_view kContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"EPUB/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

}  // namespace quorla
