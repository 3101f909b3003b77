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

// The scan itself: `onMatch` gets each heading with the text it was found in.
void Scan(const std::string& fileName, const std::function<void()>& BeforeFirstSearch,
          const std::function<void(const SourceText&, const HeadingMatch&)>& onMatch) {
  const SourceFile source = ReadSource(fileName);
  const SourceText text = WindowSourceText(source.bytes);
  WalkHeadings(
      text, {}, [&](const HeadingMatch& match) { onMatch(text, match); }, BeforeFirstSearch);
  // `source` closes here, after the matcher is gone, on every path.
}

}  // namespace

void ScanChapterHeadings(const std::string& fileName,
                         const std::function<void()>& BeforeFirstSearch,
                         const std::function<void(const ChapterHeading&)>& OnHeading) {
  ChapterHeading heading;
  Scan(fileName, BeforeFirstSearch, [&](const SourceText& text, const HeadingMatch& match) {
    heading.text = match.text;
    heading.title = HeadingTextToUtf8(HeadingTextForm::Gbk, text.encoding, match.text);
    OnHeading(heading);
  });
}

void ScanChapterHeadings(const std::string& fileName,
                         const std::function<void()>& BeforeFirstSearch,
                         const std::function<void(const std::string&)>& OnHeading) {
  Scan(fileName, BeforeFirstSearch,
       [&](const SourceText&, const HeadingMatch& match) { OnHeading(match.text); });
}

}  // namespace quorla
