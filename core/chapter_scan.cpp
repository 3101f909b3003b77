#include "core/chapter_scan.h"

#include "core/heading_walk.h"
#include "core/source_file.h"

namespace quorla {

void ScanChapterHeadings(const std::string& fileName,
                         const std::function<void()>& BeforeFirstSearch,
                         const std::function<void(const std::string&)>& OnHeading) {
  const SourceFile source = ReadSource(fileName);
  WalkHeadings(
      {source.bytes}, {}, [&](const HeadingMatch& heading) { OnHeading(heading.text); },
      BeforeFirstSearch);
  // `source` closes here, after the matcher is gone, on every path.
}

}  // namespace quorla
