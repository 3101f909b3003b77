#include "core/big_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

// Older C library headers lack the newer advice; the kernel refuses what it does not know,
// which leaves the pages as they would have been.
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace quorla {

namespace {

constexpr std::uintptr_t kHuge = 2u * 1024 * 1024;
// Room for the header the allocator puts before a large block (16 bytes in the C library),
// with some to spare: still within the mapping's first small page.
constexpr std::size_t kHeaderRoom = 64;

std::uintptr_t pageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

void AdviseHugePages(char* data, std::size_t size) {
  if (size < kHuge) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void PrepareBuffer(char* data, std::size_t size) {
  AdviseHugePages(data, size);
  MapPages(data, size);
}

void MapPages(char* data, std::size_t size) {
  const std::uintptr_t page = pageSize();
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

std::size_t HugePageAllocationSize(std::size_t size) {
  if (size < kHuge) return size;
  const std::size_t whole = (size + kHeaderRoom + kHuge - 1) / kHuge * kHuge;
  return whole - kHeaderRoom;
}

void AdviseHugePagesWhole(char* data, std::size_t allocated) {
  if (allocated < kHuge) return;
  const std::uintptr_t page = pageSize();
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = at & ~(page - 1);
  const std::uintptr_t end = (at + allocated + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  const std::uintptr_t first = at & ~(kHuge - 1);
  if (first >= begin && first + kHuge <= end)
    madvise(reinterpret_cast<void*>(first), kHuge, MADV_COLLAPSE);
}

}  // namespace quorla
