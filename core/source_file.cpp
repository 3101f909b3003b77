#include "core/source_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "core/big_buffer.h"
#include "core/errors.h"

namespace quorla {

namespace {

// The blocks a stream is read in: large, so that allocations are few and the 2 MiB that
// aligning each one for huge pages adds to its address space is little beside it.
constexpr std::size_t kBlock = 32 * 1024 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

FileStream OpenSourceFile(const std::string& fileName, Sharing sharing) {
  return FileStream::OpenForReading(fileName, sharing);
}

FileStream OpenStandardInput(Sharing sharing) {
  return FileStream::AdoptForReading(STDIN_FILENO, "/dev/stdin", sharing);
}

std::string ReadWholeFile(FileStream& source, const ReadObserver& onBlock) {
  std::string text;
  ReadWholeFile(source, text, onBlock);
  return text;
}

std::string ReadToEnd(FileStream& source, const ReadObserver& onBlock) {
  std::string text;
  ReadToEnd(source, text, onBlock);
  return text;
}

void ReadWholeFile(FileStream& source, std::string& text, const ReadObserver& onBlock) {
  const std::int64_t size = source.size();
  // Refuse before allocating anything.
  if (static_cast<std::uint64_t>(size) > kMaxTextSize)
    throw ETooLarge(static_cast<std::uint64_t>(size), false);
  // The file's bytes go straight into the string's buffer, which is never filled with zeros
  // first: for a novel of a hundred MiB that is a tenth of the whole scan. A read that fails
  // leaves the string empty, its buffer still held (an exception must not leave the buffer's
  // writer).
  const auto bytes = static_cast<std::size_t>(size);
  std::exception_ptr failure;
  try {
    // The room is reserved first and exactly `bytes` are written: some library versions hand
    // the writer a larger count than was asked for when the string grows inside the call.
    // The string adds a byte for its terminating zero to what it is asked to hold.
    const std::size_t allocated = std::max(HugePageAllocationSize(bytes + 1), bytes + 1);
    text.reserve(allocated - 1);
    text.resize_and_overwrite(bytes, [&](char* data, std::size_t) {
      AdviseHugePagesWhole(data, allocated);
      try {
        // Block by block, each ending on a 2 MiB boundary of memory: one huge page, mapped
        // (and so cleared by the kernel) just before the read fills it and looked at by the
        // observer just after, while both are still in the cache. Mapping the whole buffer
        // first would clear every page long before it is filled, out of the cache again.
        for (std::size_t at = 0; at < bytes;) {
          const auto address = reinterpret_cast<std::uintptr_t>(data + at);
          const std::size_t toBoundary = kHugePage - address % kHugePage;
          const std::size_t count = std::min(bytes - at, toBoundary);
          MapPages(data + at, count);
          source.readBuffer(data + at, count, static_cast<std::int64_t>(at));
          at += count;
          if (onBlock) onBlock(std::string_view(data, at));
        }
      } catch (...) {
        failure = std::current_exception();
        return std::size_t{0};
      }
      return bytes;
    });
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();  // the observer's
    }
  }
}

void ReadToEnd(FileStream& source, std::string& text, const ReadObserver& onBlock) {
  if (source.isRegular() && source.size() > 0) return ReadWholeFile(source, text, onBlock);
  // A stream of unknown length is read in large blocks, each filled straight by the reads,
  // and joined once at the end: every byte is copied once (a buffer that doubles as it fills
  // copies them twice and faults its pages in again each time). A stream without end
  // (/dev/zero) is refused as soon as it passes the limit.
  constexpr std::size_t kLimit = static_cast<std::size_t>(kMaxTextSize);
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<char, Free>> blocks;
  std::size_t used = 0;         // bytes read in all
  std::size_t inLast = kBlock;  // bytes in the last block
  try {
    for (;;) {
      if (inLast == kBlock) {
        // Aligned for huge pages: a fault per 2 MiB rather than per 4 KiB.
        char* block = static_cast<char*>(std::aligned_alloc(kHugePage, kBlock));
        if (block == nullptr) throw std::bad_alloc();
        blocks.emplace_back(block);
        AdviseHugePages(block, kBlock);
        inLast = 0;
      }
      const std::size_t got = source.readSome(blocks.back().get() + inLast, kBlock - inLast);
      if (got == 0) break;
      inLast += got;
      used += got;
      if (used > kLimit) throw ETooLarge(used, false);
    }
    text.resize_and_overwrite(used, [&](char* data, std::size_t) {
      PrepareBuffer(data, used);
      for (std::size_t i = 0, at = 0; at < used; ++i) {
        const std::size_t n = std::min(kBlock, used - at);
        std::copy(blocks[i].get(), blocks[i].get() + n, data + at);
        blocks[i].reset();
        at += n;
      }
      return used;
    });
    if (onBlock && !text.empty()) onBlock(text);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
}

SourceFile ReadSource(const std::string& fileName, const ReadObserver& onBlock) {
  FileStream file = OpenSourceFile(fileName);
  auto bytes = std::make_shared<const std::string>(ReadWholeFile(file, onBlock));
  return {std::move(file), std::move(bytes)};
}

}  // namespace quorla
