#include "core/paragraphs.h"

#include <algorithm>
#include <array>

#include "core/decoded_text.h"
#include "core/text_encoding.h"

namespace quorla {
namespace {

bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// A full line fills the wrap width to within this many columns (two wide characters): a
// wrapper that keeps closing punctuation off the start of a line ends lines a little short.
constexpr std::uint32_t kSlack = 4;
// A line that begins with one space is more likely a wrapped line cut before a space in the
// text than an indented paragraph.
constexpr std::uint32_t kIndent = kParagraphIndent;
// Wrap widths looked for, in columns: 10 to 100 wide characters.
constexpr std::uint32_t kNarrowest = 20, kWidest = 200;

}  // namespace

bool EndsSentence(char32_t c) {
  static constexpr std::u32string_view kClosers = U"。！？…」』”’）》〉】〕.!?)\"'～~—";
  return kClosers.find(c) != std::u32string_view::npos;
}

std::uint32_t ColumnsOf(char32_t c) {
  if (c >= 0x2010 && c <= 0x203F) return 2;  // dashes, quotes, ellipsis: wide in Chinese text
  if (c < 0x1100) return 1;
  if (c <= 0x115F) return 2;                                // Hangul leading jamo
  if (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) return 2;  // CJK radicals to Yi
  if (c >= 0xAC00 && c <= 0xD7A3) return 2;                 // Hangul syllables
  if (c >= 0xF900 && c <= 0xFAFF) return 2;                 // CJK compatibility ideographs
  if (c >= 0xFE30 && c <= 0xFE4F) return 2;                 // CJK compatibility forms
  if (c >= 0xFF00 && c <= 0xFF60) return 2;                 // full-width forms
  if (c >= 0xFFE0 && c <= 0xFFE6) return 2;
  if (c >= 0x20000 && c <= 0x3FFFD) return 2;  // ideographs beyond the BMP
  return 1;
}

LineShape ShapeOfLine(std::u32string_view line) {
  LineShape shape;
  std::uint32_t indent = 0;
  for (std::size_t i = 0; i < line.size() && IsSpace(line[i]); ++i) indent += ColumnsOf(line[i]);
  shape.indented = indent >= kIndent;
  char32_t last = 0;
  shape.characters = static_cast<std::uint32_t>(line.size());
  for (char32_t c : line) {
    shape.width += ColumnsOf(c);
    if (!IsSpace(c)) last = c;
  }
  shape.blank = last == 0;
  shape.endsSentence = !shape.blank && EndsSentence(last);
  return shape;
}

namespace {

std::uint32_t Measure(const LineShape& l, bool inCharacters) {
  return inCharacters ? l.characters : l.width;
}

// The wrap of `lines` measured in one unit; `full` gets the number of full lines.
HardWrap MeasureIn(const std::vector<LineShape>& lines, bool inCharacters, std::size_t& fullLines) {
  // Characters: 10 to 100 of them; columns: twice that.
  const std::uint32_t narrowest = inCharacters ? kNarrowest / 2 : kNarrowest;
  const std::uint32_t widest = inCharacters ? kWidest / 2 : kWidest;
  const std::uint32_t slack = inCharacters ? kSlack / 2 : kSlack;
  std::array<std::size_t, kWidest + kSlack + 1> widths{};
  std::size_t nonBlank = 0;
  for (const LineShape& l : lines) {
    if (l.blank) continue;
    ++nonBlank;
    ++widths[std::min<std::uint32_t>(Measure(l, inCharacters), kWidest + kSlack)];
  }
  HardWrap wrap;
  wrap.inCharacters = inCharacters;
  // The width whose window [W - slack, W] holds the most lines; the wider one on a tie.
  std::size_t best = 0;
  for (std::uint32_t w = narrowest; w <= widest; ++w) {
    std::size_t in = 0;
    for (std::uint32_t k = w - slack; k <= w; ++k) in += widths[k];
    if (in >= best) {
      best = in;
      wrap.columns = w;
    }
  }
  fullLines = 0;
  if (nonBlank < 20 || wrap.columns == 0) return wrap;

  std::size_t full = 0, fullMidSentence = 0, longer = 0;
  std::size_t starts = 0, indentedStarts = 0, continuations = 0, indentedContinuations = 0;
  const LineShape* previous = nullptr;
  for (const LineShape& l : lines) {
    const std::uint32_t m = Measure(l, inCharacters);
    if (!l.blank && m > wrap.columns + slack / 2) ++longer;
    if (!l.blank && m + slack >= wrap.columns && m <= wrap.columns + slack / 2) {
      ++full;
      if (!l.endsSentence) ++fullMidSentence;
    }
    if (!l.blank && previous != nullptr) {
      const bool afterFullMid = !previous->blank &&
                                Measure(*previous, inCharacters) + slack >= wrap.columns &&
                                !previous->endsSentence;
      if (afterFullMid) {
        ++continuations;
        if (l.indented) ++indentedContinuations;
      } else {
        ++starts;
        if (l.indented) ++indentedStarts;
      }
    }
    previous = &l;
  }
  fullLines = full;
  wrap.wrapped = full * 100 >= nonBlank * 35 && longer * 100 <= nonBlank * 2 &&
                 fullMidSentence * 2 >= full && full >= 10;
  wrap.indentedParagraphs =
      starts > 0 && indentedStarts * 10 >= starts * 6 && indentedContinuations * 5 <= continuations;
  return wrap;
}

}  // namespace

HardWrap MeasureWrap(const std::vector<LineShape>& lines) {
  std::size_t inColumns = 0, inCharacters = 0;
  const HardWrap columns = MeasureIn(lines, false, inColumns);
  const HardWrap characters = MeasureIn(lines, true, inCharacters);
  // The unit that more lines fill exactly; columns when both agree (a text of Han alone).
  if (characters.wrapped && (!columns.wrapped || inCharacters > inColumns)) return characters;
  if (columns.wrapped) return columns;
  return inCharacters > inColumns ? characters : columns;
}

HardWrap MeasureWrap(const SourceText& text) {
  std::vector<LineShape> shapes;
  ForEachLeadingLine(text, std::size_t{1} << 20, [&](std::u32string_view line, bool ended) {
    if (!ended) return false;  // a last line cut short measures nothing
    shapes.push_back(ShapeOfLine(line));
    return shapes.size() < 4000;
  });
  return MeasureWrap(shapes);
}

bool ContinuesParagraph(const LineShape& previous, const LineShape& next, const HardWrap& wrap) {
  if (previous.blank || next.blank || wrap.columns == 0) return false;
  const std::uint32_t slack = wrap.inCharacters ? kSlack / 2 : kSlack;
  const std::uint32_t width = Measure(previous, wrap.inCharacters);
  if (width + slack < wrap.columns) return false;
  if (next.indented) return false;
  // Without indentation, a line that fills the width exactly goes on whatever it ends with:
  // lines end on a full stop far more often than paragraphs end exactly at the width.
  return wrap.indentedParagraphs || !previous.endsSentence || width + 1 >= wrap.columns;
}

}  // namespace quorla
