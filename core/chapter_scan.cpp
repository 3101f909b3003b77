#include "core/chapter_scan.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <new>

#include "core/errors.h"
#include "core/heading_walk.h"

namespace quorla {

const std::string HeadingPattern = "\xB5\xDA(.){1,50}\xD5\xC2( )+(.)*";

namespace {

// Asks the kernel to back the buffer with transparent huge pages. For a large file this cuts
// the page faults of filling the buffer by a factor of 512, which otherwise cost more than
// the whole search. Only the 2 MiB-aligned interior can be backed; a failure changes nothing
// but speed.
void adviseHugePages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2u * 1024 * 1024;
  if (size < 2 * kHuge) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

FileStream OpenSourceFile(const std::string& fileName) {
  return FileStream::OpenForReading(fileName);
}

std::string ReadWholeFile(FileStream& source) {
  const std::int64_t size = source.size();
  // Positions are 32-bit signed, so the text must stay below 2^31 bytes: 2^31 - 1 is the
  // largest that can be walked. Refuse before allocating anything.
  if (size > INT32_MAX) throw EOutOfMemory();
  std::string text;
  try {
    text.reserve(static_cast<std::size_t>(size));
    adviseHugePages(text.data(), static_cast<std::size_t>(size));
    text.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
  source.readBuffer(text.data(), text.size(), 0);
  return text;
}

SourceText WindowSourceText(std::shared_ptr<const std::string> bytes) {
  if (!IsUtf8Text(*bytes)) return {std::move(bytes), TextEncoding::Gbk, 0};
  const std::size_t bom = ByteOrderMarkLength(TextEncoding::Utf8, *bytes);
  return {std::move(bytes), TextEncoding::Utf8, bom};
}

namespace {

// The scan itself: `onMatch` gets each heading with the text it was found in.
void Scan(const std::string& fileName, const std::function<void()>& BeforeFirstSearch,
          const std::function<void(const SourceText&, const HeadingMatch&)>& onMatch) {
  FileStream source = OpenSourceFile(fileName);
  const SourceText text =
      WindowSourceText(std::make_shared<const std::string>(ReadWholeFile(source)));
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
