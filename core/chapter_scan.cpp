#include "core/chapter_scan.h"

#include "core/heading_walk.h"
#include "core/source_file.h"

namespace quorla {

SourceText WindowSourceText(std::shared_ptr<const std::string> bytes) {
  if (!IsUtf8Text(*bytes)) return {std::move(bytes), TextEncoding::Gbk, 0};
  const std::size_t bom = ByteOrderMarkLength(TextEncoding::Utf8, *bytes);
  return {std::move(bytes), TextEncoding::Utf8, bom};
}

namespace {

// The scan itself: `onMatch` gets each heading with the text it was found in. Without
// `titles` the walk decodes no title (the caller reads the heading's bytes), so the bare scan
// needs no converter.
void Scan(const std::string& fileName, const std::function<void()>& BeforeFirstSearch, bool titles,
          const std::function<void(const SourceText&, const HeadingMatch&)>& onMatch) {
  // The walk's first search is made as the file is read.
  HeadingMarkers markers;
  const SourceFile source =
      ReadSource(fileName, [&](std::string_view readSoFar) { markers.search(readSoFar); });
  const SourceText text = WindowSourceText(source.bytes);
  HeadingRuleSpec rule;
  rule.titles = titles;
  WalkHeadings(
      text, rule, [&](const HeadingMatch& match) { onMatch(text, match); }, BeforeFirstSearch,
      &markers);
  // `source` closes here, after the matcher is gone, on every path.
}

// The heading as the window's pattern saw it: its GBK bytes, which for a UTF-8 file are its
// characters in GBK (GB18030 four-byte forms for characters GBK lacks).
std::string MatchedBytes(const SourceText& text, const HeadingMatch& match) {
  const std::string_view bytes =
      std::string_view(*text.bytes).substr(match.offset, match.end - match.offset);
  if (text.encoding == TextEncoding::Gbk) return std::string(bytes);
  std::string gbk;
  for (std::size_t i = 0; i < bytes.size();) {
    const DecodedChar c = DecodeChar(text.encoding, bytes.substr(i));
    AppendGbkBytes(gbk, c.codePoint);
    i += c.length;
  }
  return gbk;
}

}  // namespace

void ScanChapterHeadings(const std::string& fileName,
                         const std::function<void()>& BeforeFirstSearch,
                         const std::function<void(const ChapterHeading&)>& OnHeading) {
  ChapterHeading heading;
  Scan(fileName, BeforeFirstSearch, true, [&](const SourceText& text, const HeadingMatch& match) {
    heading.text = MatchedBytes(text, match);
    heading.title = match.title;
    OnHeading(heading);
  });
}

void ScanChapterHeadings(const std::string& fileName,
                         const std::function<void()>& BeforeFirstSearch,
                         const std::function<void(const std::string&)>& OnHeading) {
  Scan(fileName, BeforeFirstSearch, false, [&](const SourceText& text, const HeadingMatch& match) {
    OnHeading(MatchedBytes(text, match));
  });
}

}  // namespace quorla
