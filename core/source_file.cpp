#include "core/source_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>

#include "core/big_buffer.h"
#include "core/errors.h"

namespace quorla {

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
  // The file's bytes go straight into the string's buffer, which is never filled with zeros
  // first: for a novel of a hundred MiB that is a tenth of the whole scan. A read that fails
  // leaves the string empty (an exception must not leave the buffer's writer).
  const auto bytes = static_cast<std::size_t>(size);
  std::string text;
  std::exception_ptr failure;
  try {
    // The room is reserved first and exactly `bytes` are written: some library versions hand
    // the writer a larger count than was asked for when the string grows inside the call.
    text.reserve(bytes);
    text.resize_and_overwrite(bytes, [&](char* data, std::size_t) {
      PrepareBuffer(data, bytes);
      try {
        source.readBuffer(data, bytes, 0);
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
  if (failure) std::rethrow_exception(failure);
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
