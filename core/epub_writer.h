// The book writer: a novel and its piece plan made into one EPUB 3 file that EPUB 2 readers
// read too (an NCX table of contents beside the EPUB 3 navigation document, plain XHTML).
//
// Each piece becomes one XHTML document: its heading line as the document's heading (a volume
// line that opens the piece as the volume's heading, the chapter's line after it as the
// chapter's), then one paragraph per non-empty line with its leading indentation (ASCII
// spaces, tabs, U+3000) dropped; the stylesheet gives the indentation back. Every other
// character of the text is kept, in order; characters that XML cannot hold become U+FFFD and
// are counted. The table of contents lists the pieces' titles in order, nested by level:
// volumes hold their chapters, chapters their sections.
//
// The archive is written by libzip, one document at a time: a piece is decoded to UTF-8 only
// when libzip asks for its data and dropped once compressed, so a large novel is held once
// (its bytes) plus one chapter. Two runs on the same input give the same bytes: fixed times
// inside the archive, entries in a fixed order, an identifier derived from the text. The book
// is written into a temporary file first (book_file.h), so it is either whole or not there.
// The title and author are held as one line each: a control or a character that XML cannot
// hold in them is U+FFFD, counted with the text's.
//
// Failures (errors.h): EFCreateError when the book cannot be created or is the source file
// itself, EWriteError when writing it fails (the temporary file is removed), EQuorlaError
// for a cover that is neither JPEG nor PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_stream.h"
#include "core/heading_walk.h"
#include "core/piece_plan.h"

namespace quorla {

// What a book is called and who wrote it, UTF-8. An empty author is left out of the book.
struct BookInfo {
  std::string title;
  std::string author;
};

// The title and author a novel's file name and first lines suggest. From the name (its last
// path segment, without the extension): "《书名》作者：某某", "书名 作者", "书名"; an "作者："
// (or "作者:") line among the first lines of the text names the author too, and decides the
// "书名 作者" form when the two disagree (then the whole name is the title).
BookInfo GuessBookInfo(std::string_view fileName, const SourceText& text);

// "zh-TW" for Big5 text, and for text where characters written only in Traditional Chinese
// outnumber those written only in Simplified Chinese (counted over the start of the text);
// "zh-CN" otherwise.
std::string_view BookLanguage(const SourceText& text);

// "urn:uuid:…" from a 128-bit hash of `bytes`: the same text always gives the same book.
std::string BookIdentifier(std::string_view bytes);

enum class ImageType { Jpeg, Png };
// The type of an image from its first bytes; nullopt when it is neither JPEG nor PNG.
std::optional<ImageType> SniffImage(std::string_view bytes);

// The zlib level the text documents are deflated at: the fastest level, since deflating the
// text is most of the work and higher levels gain a few per cent of size for twice the time.
inline constexpr int kEpubDeflateLevel = 1;

struct EpubOptions {
  BookInfo info;           // empty fields are guessed (GuessBookInfo)
  std::string coverImage;  // the bytes of a JPEG or PNG cover; empty: a generated SVG cover
  bool vertical = false;   // vertical right-to-left text and page order
  std::int64_t time = 0;   // seconds since 1970 (UTC): the archive's times and the book's date
  int deflateLevel = kEpubDeflateLevel;
  // 0 or more: the book goes to this descriptor (standard output) once whole, and the book's
  // name only names it in failures.
  int descriptor = -1;
  // Runs after each piece is compressed, with the source bytes done so far.
  std::function<void(std::size_t bytesDone)> onProgress;
};

struct EpubReport {
  BookInfo info;  // as written
  std::string language;
  std::string identifier;
  std::size_t documents = 0;             // text documents (pieces)
  std::size_t replacedCharacters = 0;    // characters that XML cannot hold, written as U+FFFD
  std::size_t undecodableSequences = 0;  // byte sequences of no character in the encoding
};

// Writes the book of `text` cut as `plan` into `bookFile` (replaced if it exists). `headings`
// are the headings the plan was made from: they mark the chapter line inside a piece that a
// volume line opens. `sourceFileName` is the novel's name, for guessing the title and author;
// `source` identifies the novel's file, which is never written over.
EpubReport WriteEpub(const std::string& bookFile, const SourceText& text,
                     const std::vector<PlannedPiece>& plan,
                     const std::vector<HeadingMatch>& headings, const std::string& sourceFileName,
                     const FileIdentity& source, const EpubOptions& options);

}  // namespace quorla
