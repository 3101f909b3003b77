// Large buffers filled once: the source's bytes, its decoded text, the heading detector's
// records. Each fresh page of memory costs a page fault when it is first written, and on a
// virtual machine a fault costs as much as copying the page many times over; these ask the
// kernel for 2 MiB pages, and for a buffer about to be written whole, map its pages at once.
//
// Never fails: where the kernel cannot do what is asked, pages fault in as usual.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace quorla {

// Asks the kernel to back `size` bytes at `data` with transparent huge pages, before they are
// first written. For a large buffer this cuts the page faults of filling it by a factor of
// 512. Only the 2 MiB-aligned interior can be backed.
void AdviseHugePages(char* data, std::size_t size);

// Huge pages as above, and then every page of the buffer mapped at once, for a buffer that is
// about to be written from end to end: one call in place of a page fault per page.
void PrepareBuffer(char* data, std::size_t size);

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
