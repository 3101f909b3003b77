// Large buffers filled once: the source's bytes, its decoded text, the heading detector's
// records. Each fresh page of memory costs a page fault when it is first written, and on a
// virtual machine a fault costs as much as copying the page many times over; these ask the
// kernel for 2 MiB pages, and for a buffer about to be written whole, map its pages at once.
//
// Never fails: where the kernel cannot do what is asked, pages fault in as usual.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace quorla {

// Asks the kernel to back `size` bytes at `data` with transparent huge pages, before they are
// first written. For a large buffer this cuts the page faults of filling it by a factor of
// 512. Only the 2 MiB-aligned interior can be backed.
void AdviseHugePages(char* data, std::size_t size);

// Huge pages as above, and then every page of the buffer mapped at once, for a buffer that is
// about to be written from end to end: one call in place of a page fault per page.
void PrepareBuffer(char* data, std::size_t size);

// Every page of the buffer mapped at once, as PrepareBuffer does, without asking for huge
// pages again: for the next part of a buffer that is filled part by part.
void MapPages(char* data, std::size_t size);

// How many bytes to allocate (at least `size`) for a large buffer that is to lie in huge pages
// from its first byte: whole 2 MiB pages less a little room for the allocator's own header. A
// block that large gets a mapping of its own from the C library, and a mapping of whole 2 MiB
// pages starts on a 2 MiB boundary, so the buffer's first and last megabytes need no small
// pages (on a virtual machine every small page costs a fault's worth of the hypervisor's
// time, in its mapping and in its misses of the address cache). Below 2 MiB: `size`.
std::size_t HugePageAllocationSize(std::size_t size);

// For a buffer of `allocated` bytes that has a mapping of its own (allocated as above): asks
// for huge pages over every memory page that holds it, the ones it shares with the allocator's
// header included, and makes the first 2 MiB one huge page at once, since the header was
// written there before the request and would otherwise keep that part in small pages.
void AdviseHugePagesWhole(char* data, std::size_t allocated);

// Room for `count` elements in an empty `v`, in 2 MiB pages from its first byte, where the
// room is large enough to pay: from 512 KiB on, clearing one huge page costs far less than
// the faults of the small pages it replaces. The room is rounded up to whole huge pages
// (HugePageAllocationSize, at least one) and advised before anything is written
// (AdviseHugePagesWhole); pages that no element reaches are never touched. Smaller, or a
// vector that holds elements already: a plain reserve.
template <class T>
void ReserveInHugePages(std::vector<T>& v, std::size_t count) {
  constexpr std::size_t kHugeBytes = std::size_t{2} << 20;
  const std::size_t bytes = count * sizeof(T);
  if (bytes < kHugeBytes / 4 || !v.empty()) {
    v.reserve(count);
    return;
  }
  const std::size_t room = HugePageAllocationSize(std::max(bytes, kHugeBytes));
  v.reserve(room / sizeof(T));
  AdviseHugePagesWhole(reinterpret_cast<char*>(v.data()), v.capacity() * sizeof(T));
}

// An allocator for containers that grow large: from 2 MiB on, memory comes 2 MiB-aligned and
// advised for huge pages, so a container's first megabytes cost one fault, not hundreds.
// Smaller requests are plain operator new.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kHuge = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHuge) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p == nullptr) throw std::bad_alloc();
    AdviseHugePages(static_cast<char*>(p), rounded);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kHuge) {
      ::operator delete(p);
    } else {
      std::free(p);
    }
  }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quorla
