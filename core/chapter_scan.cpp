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

void ScanChapterHeadings(const std::string& fileName,
                         const std::function<void()>& BeforeFirstSearch,
                         const std::function<void(const std::string&)>& OnHeading) {
  FileStream source = OpenSourceFile(fileName);
  const SourceText text{std::make_shared<const std::string>(ReadWholeFile(source))};
  // The window lists the headings' own GBK bytes and converts them itself. A search that the
  // matcher gives up simply ends the list.
  const std::string& bytes = *text.bytes;
  HeadingRuleSpec rule;
  rule.titles = false;
  WalkHeadings(
      text, rule,
      [&](const HeadingMatch& heading) {
        OnHeading(bytes.substr(heading.offset, heading.end - heading.offset));
      },
      BeforeFirstSearch);
  // `source` closes here, after the matcher is gone, on every path.
}

}  // namespace quorla
