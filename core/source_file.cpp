#include "core/source_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "core/errors.h"

namespace quorla {

namespace {

// A buffer of `size` bytes, huge pages asked for before anything is written to it.
std::string bufferOf(std::size_t size) {
  std::string text;
  try {
    text.reserve(size);
    AdviseHugePages(text.data(), size);
    text.resize(size);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
  return text;
}

}  // namespace

void AdviseHugePages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2u * 1024 * 1024;
  if (size < 2 * kHuge) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

FileStream OpenSourceFile(const std::string& fileName, Sharing sharing) {
  return FileStream::OpenForReading(fileName, sharing);
}

FileStream OpenStandardInput(Sharing sharing) {
  return FileStream::AdoptForReading(STDIN_FILENO, "/dev/stdin", sharing);
}

std::string ReadWholeFile(FileStream& source) {
  const std::int64_t size = source.size();
  // Refuse before allocating anything.
  if (static_cast<std::uint64_t>(size) > kMaxTextSize)
    throw ETooLarge(static_cast<std::uint64_t>(size), false);
  std::string text = bufferOf(static_cast<std::size_t>(size));
  source.readBuffer(text.data(), text.size(), 0);
  return text;
}

std::string ReadToEnd(FileStream& source) {
  if (source.isRegular() && source.size() > 0) return ReadWholeFile(source);
  // The buffer doubles as it fills; when it is full, the next bytes go to a small chunk
  // first, so a stream that ends exactly at a doubling never doubles the buffer for nothing.
  constexpr std::size_t kChunk = 64 * 1024;
  std::string text;
  std::size_t used = 0;
  try {
    for (;;) {
      if (used < text.size()) {
        const std::size_t got = source.readSome(text.data() + used, text.size() - used);
        if (got == 0) break;
        used += got;
      } else {
        char chunk[kChunk];
        const std::size_t got = source.readSome(chunk, sizeof chunk);
        if (got == 0) break;
        text.resize(std::max(kChunk, text.size() * 2));
        std::copy(chunk, chunk + got, text.data() + used);
        used += got;
      }
      if (used > kMaxTextSize) throw ETooLarge(used, false);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
  text.resize(used);
  return text;
}

SourceFile ReadSource(const std::string& fileName) {
  FileStream file = OpenSourceFile(fileName);
  auto bytes = std::make_shared<const std::string>(ReadWholeFile(file));
  return {std::move(file), std::move(bytes)};
}

}  // namespace quorla
