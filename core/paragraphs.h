// Paragraphs of a hard-wrapped text. Scanned and old texts are often cut into lines of one
// width (20 to 80 characters), a paragraph spread over several lines; a book that made each
// line a paragraph would read as ragged one-line paragraphs. These pure functions tell such a
// text by the shapes of its lines, and which line continues the paragraph of the line before.
//
// A text is hard-wrapped when many of its lines fill nearly one width (the wrap width, in
// characters or in columns), none but a few is longer, and most full lines end in the middle
// of a sentence. A line then continues the paragraph before it when that line was full and
// the line itself is not indented; where the text does not indent its paragraphs, a full line
// that closes a sentence short of the full width ends its paragraph.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/heading_walk.h"

namespace quorla {

// How lines become paragraphs: auto joins the lines of a text found hard-wrapped, line makes
// every line a paragraph, join joins as auto would even when the text does not look wrapped.
enum class ParagraphMode { Auto, Line, Join };

// What the paragraph rules read of one line.
struct LineShape {
  std::uint32_t width = 0;       // columns, indentation included: 2 for a wide character, else 1
  std::uint32_t characters = 0;  // characters, indentation included
  bool indented = false;         // starts with two columns of indentation (spaces, tabs, U+3000)
  bool blank = false;            // nothing but white space
  bool endsSentence = false;  // its last visible character closes a sentence (。！？…」 and such)
};

// Whether `c` closes a sentence at the end of a line.
bool EndsSentence(char32_t c);
// How many columns of indentation open a paragraph: 2 (two spaces, a tab, one U+3000).
inline constexpr std::uint32_t kParagraphIndent = 2;
// Columns of `c`: 2 for East Asian wide and full-width characters (and the quotes, dashes and
// ellipsis that Chinese text sets as wide), 1 otherwise.
std::uint32_t ColumnsOf(char32_t c);
// The shape of a line of decoded text (no line end).
LineShape ShapeOfLine(std::u32string_view line);

struct HardWrap {
  bool wrapped = false;       // the text looks hard-wrapped
  std::uint32_t columns = 0;  // the wrap width: the width most lines fill
  // Whether the width counts characters (a wrapper that cuts every N characters) or columns
  // (one that cuts every N bytes of GBK, or N columns of a terminal).
  bool inCharacters = false;
  bool indentedParagraphs = false;  // paragraphs start indented, continuation lines do not
};

// The wrap of a text from the shapes of its lines (a sample: a few thousand lines suffice).
HardWrap MeasureWrap(const std::vector<LineShape>& lines);
// The same from the first lines of `text` (up to about 1 MiB of it).
HardWrap MeasureWrap(const SourceText& text);

// Whether `next` continues the paragraph that `previous` is the last line of, in a text of
// wrap `wrap`.
bool ContinuesParagraph(const LineShape& previous, const LineShape& next, const HardWrap& wrap);

}  // namespace quorla
