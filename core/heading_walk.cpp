#include "core/heading_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/PerlRegEx.h"
#include "core/chapter_scan.h"
#include "core/code_page.h"
#include "core/errors.h"
#include "core/loose_rule.h"

namespace quorla {

namespace {

using Options = TPerlRegExOptions;
using O = TPerlRegExOption;

bool isAsciiLineEnd(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The text in UTF-8 that the loose and regex rules search, and the way back from its byte
// offsets to the source's. A UTF-8 source without a byte-order mark is searched where it
// lies. Anything else is decoded once; every kStride-th character of the decoded text keeps
// its pair of offsets, and an offset in between is found by decoding forward from there.
class Utf8View {
 public:
  explicit Utf8View(const SourceText& source) : source_(source) {
    const std::string& bytes = *source.bytes;
    const std::size_t bom = source.byteOrderMark;
    if (source.encoding == TextEncoding::Utf8) {
      text_ = bom == 0 ? source.bytes : copyOf(std::string_view(bytes).substr(bom));
      identityBase_ = bom;
      return;
    }
    identity_ = false;
    auto decoded = std::make_shared<std::string>();
    try {
      // Chinese text grows by half from two-byte encodings to UTF-8.
      decoded->reserve(bytes.size() + bytes.size() / 2 + 16);
      std::size_t pos = bom;
      std::size_t charsSinceMark = kStride;
      while (pos < bytes.size()) {
        if (charsSinceMark == kStride) {
          marksUtf8_.push_back(static_cast<std::uint32_t>(decoded->size()));
          marksSource_.push_back(static_cast<std::uint32_t>(pos));
          charsSinceMark = 0;
        }
        const DecodedChar c = DecodeChar(source.encoding, std::string_view(bytes).substr(pos));
        AppendUtf8(*decoded, c.codePoint);
        pos += c.length;
        ++charsSinceMark;
      }
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
    // Positions are 32-bit signed inside the matcher: the decoded copy must stay below 2^31.
    if (decoded->size() > static_cast<std::size_t>(INT32_MAX)) throw EOutOfMemory();
    text_ = std::move(decoded);
  }

  const std::shared_ptr<const std::string>& text() const { return text_; }

  // The source offset of the character that starts at decoded offset `at` (or contains it).
  std::size_t toSource(std::size_t at) const {
    if (identity_) return at + identityBase_;
    const std::string& bytes = *source_.bytes;
    auto mark = std::upper_bound(marksUtf8_.begin(), marksUtf8_.end(), at);
    if (mark == marksUtf8_.begin()) return source_.byteOrderMark;
    const std::size_t index = static_cast<std::size_t>(mark - marksUtf8_.begin()) - 1;
    std::size_t u8 = marksUtf8_[index];
    std::size_t pos = marksSource_[index];
    while (pos < bytes.size()) {
      const DecodedChar c = DecodeChar(source_.encoding, std::string_view(bytes).substr(pos));
      const std::size_t next = u8 + Utf8Length(c.codePoint);
      if (next > at) break;
      u8 = next;
      pos += c.length;
    }
    return pos;
  }

 private:
  static constexpr std::size_t kStride = 32;

  static std::shared_ptr<const std::string> copyOf(std::string_view bytes) {
    try {
      return std::make_shared<const std::string>(bytes);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }

  static std::size_t Utf8Length(char32_t cp) {
    std::string scratch;
    AppendUtf8(scratch, cp);
    return scratch.size();
  }

  const SourceText& source_;
  std::shared_ptr<const std::string> text_;
  bool identity_ = true;
  std::size_t identityBase_ = 0;
  std::vector<std::uint32_t> marksUtf8_;
  std::vector<std::uint32_t> marksSource_;
};

// The standard rule straight on GBK-family bytes: the window's own walk.
void walkStandardGbk(const SourceText& source,
                     const std::function<void(const HeadingMatch&)>& onHeading,
                     const std::function<void()>& beforeFirstSearch) {
  TPerlRegEx matcher;
  matcher.setText(source.bytes);
  matcher.setRegEx(HeadingPattern);
  if (beforeFirstSearch) beforeFirstSearch();
  HeadingMatch heading;
  while (matcher.FindNext()) {
    heading.text = matcher.MatchString();
    heading.offset = static_cast<std::size_t>(matcher.MatchStart()) - 1;
    heading.end = heading.offset + heading.text.size();
    onHeading(heading);
  }
}

// One line of decoded text re-encoded to the GBK bytes the heading pattern reads, with the
// start of every character in both forms so a match can be mapped back.
struct GbkLine {
  std::string bytes;
  std::vector<std::uint32_t> gbkStart;   // per character, offset in `bytes`
  std::vector<std::uint32_t> utf8Start;  // per character, offset in the decoded text
  // The decoded offset of the character that holds GBK byte `at` (its end for `at` past the
  // last character).
  std::size_t toUtf8(std::size_t at, std::size_t lineEnd) const {
    if (at >= bytes.size()) return lineEnd;
    auto it = std::upper_bound(gbkStart.begin(), gbkStart.end(), at);
    return utf8Start[static_cast<std::size_t>(it - gbkStart.begin()) - 1];
  }
};

void encodeLine(std::string_view utf8, std::size_t from, std::size_t to, GbkLine& line) {
  line.bytes.clear();
  line.gbkStart.clear();
  line.utf8Start.clear();
  std::size_t pos = from;
  while (pos < to) {
    const DecodedChar c = DecodeChar(TextEncoding::Utf8, utf8.substr(pos, to - pos));
    line.gbkStart.push_back(static_cast<std::uint32_t>(line.bytes.size()));
    line.utf8Start.push_back(static_cast<std::uint32_t>(pos));
    AppendGbkBytes(line.bytes, c.codePoint);
    pos += c.length;
  }
}

// The standard rule on any other encoding. A heading's GBK bytes hold "章" (D5 C2) followed
// by a space, and in text encoded from characters those two bytes can only be the character
// 章 itself (a GBK trail byte is never 0x20, so C2 here is 章's own trail byte). So only the
// lines of the decoded text that hold "章 " are re-encoded and searched; line boundaries are
// the ASCII line ends, which are line ends in GBK too.
void walkStandardDecoded(const SourceText& source,
                         const std::function<void(const HeadingMatch&)>& onHeading,
                         const std::function<void()>& beforeFirstSearch) {
  const Utf8View view(source);
  const std::string_view text = *view.text();
  static constexpr char kZhangSpace[] = "\xE7\xAB\xA0 ";  // 章 + ASCII space in UTF-8
  TPerlRegEx matcher;
  matcher.setRegEx(HeadingPattern);
  if (beforeFirstSearch) beforeFirstSearch();

  GbkLine line;
  HeadingMatch heading;
  std::size_t searched = 0;  // everything before this is done
  while (searched < text.size()) {
    const void* hit = memmem(text.data() + searched, text.size() - searched, kZhangSpace, 4);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    std::size_t lineStart = at;
    while (lineStart > searched && !isAsciiLineEnd(text[lineStart - 1])) --lineStart;
    std::size_t lineEnd = at + 4;
    while (lineEnd < text.size() && !isAsciiLineEnd(text[lineEnd])) ++lineEnd;

    encodeLine(text, lineStart, lineEnd, line);
    matcher.setText(line.bytes);
    while (matcher.FindNext()) {
      const auto start = static_cast<std::size_t>(matcher.MatchStart()) - 1;
      heading.text = matcher.MatchString();
      heading.offset = view.toSource(line.toUtf8(start, lineEnd));
      heading.end = view.toSource(line.toUtf8(start + heading.text.size(), lineEnd));
      onHeading(heading);
    }
    searched = lineEnd;
  }
}

// The loose rule and the user's pattern, both on UTF-8 text.
void walkDecoded(const SourceText& source, const HeadingRuleSpec& rule,
                 const std::function<void(const HeadingMatch&)>& onHeading,
                 const std::function<void()>& beforeFirstSearch) {
  TPerlRegEx matcher;
  matcher.setOptions({O::preUtf8, O::preMultiLine});
  const bool loose = rule.rule == HeadingRule::Loose;
  matcher.setRegEx(loose ? LooseHeadingPattern : rule.regex);
  matcher.Compile();  // a user's pattern that does not compile fails before any decoding
  const Utf8View view(source);
  const std::string& text = *view.text();
  matcher.setText(view.text());
  if (beforeFirstSearch) beforeFirstSearch();
  HeadingMatch heading;
  while (matcher.FindNext()) {
    const auto start = static_cast<std::size_t>(matcher.MatchStart()) - 1;
    heading.text = matcher.MatchString();
    std::size_t pieceStart = start;
    if (loose) {
      // A loose heading's piece takes its whole line, indentation included.
      for (;;) {
        if (pieceStart >= 1 && (text[pieceStart - 1] == ' ' || text[pieceStart - 1] == '\t')) {
          --pieceStart;
        } else if (pieceStart >= 3 && text.compare(pieceStart - 3, 3, "\xE3\x80\x80") == 0) {
          pieceStart -= 3;
        } else {
          break;
        }
      }
    }
    heading.offset = view.toSource(pieceStart);
    heading.end = view.toSource(start + heading.text.size());
    onHeading(heading);
  }
}

// Decodes GBK-form bytes of a source that is not GBK itself: GBK characters first, then
// GB18030 four-byte forms, U+FFFD for a byte that starts neither.
std::string gbkFormToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 4);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    DecodedChar c = DecodeChar(TextEncoding::Gbk, bytes.substr(pos));
    if (c.codePoint == 0xFFFD) c = DecodeChar(TextEncoding::Gb18030, bytes.substr(pos));
    AppendUtf8(out, c.codePoint);
    pos += c.length;
  }
  return out;
}

}  // namespace

std::string_view RuleName(HeadingRule rule) {
  switch (rule) {
    case HeadingRule::Standard:
      return "standard";
    case HeadingRule::Loose:
      return "loose";
    case HeadingRule::Regex:
      return "regex";
  }
  return "standard";
}

HeadingTextForm TextFormOf(HeadingRule rule) {
  return rule == HeadingRule::Standard ? HeadingTextForm::Gbk : HeadingTextForm::Utf8;
}

void WalkHeadings(const SourceText& source, const HeadingRuleSpec& rule,
                  const std::function<void(const HeadingMatch&)>& onHeading,
                  const std::function<void()>& beforeFirstSearch) {
  if (rule.rule != HeadingRule::Standard) {
    walkDecoded(source, rule, onHeading, beforeFirstSearch);
  } else if (IsGbkFamily(source.encoding)) {
    walkStandardGbk(source, onHeading, beforeFirstSearch);
  } else {
    walkStandardDecoded(source, onHeading, beforeFirstSearch);
  }
}

std::string HeadingTextToUtf8(HeadingTextForm form, TextEncoding encoding, std::string_view text) {
  if (form == HeadingTextForm::Utf8) return DecodeToUtf8(TextEncoding::Utf8, text);
  if (encoding == TextEncoding::Gbk) return GbkToUtf8(text);
  return gbkFormToUtf8(text);
}

}  // namespace quorla
