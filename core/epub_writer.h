// The book writer: a novel and its piece plan made into one EPUB 3 file that EPUB 2 readers
// read too (an NCX table of contents and a guide beside the EPUB 3 navigation document, plain
// XHTML). The documents around the text are epub_documents.*; this unit renders the text and
// writes the archive.
//
// Each piece becomes one XHTML document: its heading line as the document's heading (a volume
// line that opens the piece as the volume's heading, with the short line after it as the
// volume's subtitle, the chapter's line after them as the chapter's), then its paragraphs:
// one per non-empty line, or in a hard-wrapped text the lines of one paragraph joined
// (paragraphs.*), each with its leading indentation (ASCII spaces, tabs, U+3000) dropped; the
// stylesheet gives the indentation back. Every other character of the text is kept, in order
// (converted to the other script when asked); characters that XML cannot hold become U+FFFD
// and are counted. In vertical text, numbers of one or two digits are set upright in one
// character's space, and short Latin runs and the ASCII : ; ! ? take their full-width forms,
// which stand upright. The table of contents lists the pieces' titles in order, nested by
// level: volumes hold their chapters.
//
// The archive is written by libzip, one document at a time: a piece is decoded to UTF-8 and
// deflated (libdeflate) only when libzip asks for its data and dropped once written, so a large
// novel is held once (its bytes) plus one chapter. Two runs on the same input give the same bytes:
// fixed times inside the archive, entries in a fixed order, an identifier derived from the text.
// The book is written into a temporary file first (book_file.h), so it is either whole or not
// there. The title and author are held as one line each: a control or a character that XML
// cannot hold in them is U+FFFD, counted with the text's.
//
// Failures (errors.h): EFCreateError when the book cannot be created or is the source file
// itself, EWriteError when writing it fails (the temporary file is removed), EQuorlaError
// for a cover that is neither JPEG nor PNG, a font that is neither OpenType nor TrueType, a
// stylesheet that is not UTF-8 text, or a conversion that OpenCC fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/book_info.h"
#include "core/file_stream.h"
#include "core/heading_walk.h"
#include "core/paragraphs.h"
#include "core/piece_plan.h"
#include "core/script_converter.h"

namespace quorla {

enum class ImageType { Jpeg, Png };
// The type of an image from its first bytes; nullopt when it is neither JPEG nor PNG.
std::optional<ImageType> SniffImage(std::string_view bytes);

enum class FontType { OpenType, TrueType };
// The type of a font file from its first bytes (OpenType with CFF outlines, or TrueType
// outlines); nullopt for anything else, a font collection among them.
std::optional<FontType> SniffFont(std::string_view bytes);

// Whether `bytes` can be a stylesheet of the book: UTF-8 text (a byte-order mark allowed),
// no NUL and no character that XML cannot hold.
bool IsStylesheetText(std::string_view bytes);

// The largest stylesheet and font a book takes: a stylesheet is a few KiB, a CJK font with
// every character some 20 MiB.
inline constexpr std::size_t kMaxStylesheetBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxFontBytes = std::size_t{64} << 20;

// The level the text documents are deflated at (libdeflate's; the small documents around
// them go through zlib at the same level): the fastest, since deflating the text is most of
// the work and higher levels gain a few per cent of size for twice the time.
inline constexpr int kEpubDeflateLevel = 1;

struct EpubOptions {
  BookInfo info;           // empty fields are guessed (GuessBookInfo)
  std::string coverImage;  // the bytes of a JPEG or PNG cover; empty: a generated SVG cover
  bool vertical = false;   // vertical right-to-left text and page order
  ParagraphMode paragraphs = ParagraphMode::Auto;  // how lines become paragraphs
  // The text, titles and metadata converted to the other script, and the language tag with
  // them; nullptr: as they are.
  const ScriptConverter* converter = nullptr;
  std::optional<ScriptConversion> conversion;  // names the converter's conversion
  std::string stylesheet;  // the user's CSS (UTF-8), linked after the book's own; or empty
  std::string font;        // an OpenType or TrueType font embedded as the text's face; or empty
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
  bool joinedLines = false;              // hard-wrapped lines were joined into paragraphs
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
