#include "core/big_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quorla {

void AdviseHugePages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2u * 1024 * 1024;
  if (size < kHuge) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void PrepareBuffer(char* data, std::size_t size) {
  AdviseHugePages(data, size);
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace quorla
