#include "core/byte_search.h"

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorla {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

std::size_t findScalar(const char* p, std::size_t i, std::size_t n, char first, char second) {
  for (; i + 1 < n; ++i) {
    if (p[i] == first && p[i + 1] == second) return i;
  }
  return kNone;
}

#if defined(__x86_64__)

std::size_t findSse2(const char* p, std::size_t i, std::size_t n, char first, char second) {
  const __m128i a = _mm_set1_epi8(first);
  const __m128i b = _mm_set1_epi8(second);
  for (; i + 17 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const int hits = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
  return findScalar(p, i, n, first, second);
}

__attribute__((target("avx2"))) std::size_t findAvx2(const char* p, std::size_t i, std::size_t n,
                                                     char first, char second) {
  const __m256i a = _mm256_set1_epi8(first);
  const __m256i b = _mm256_set1_epi8(second);
  for (; i + 33 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const int hits =
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
  return findSse2(p, i, n, first, second);
}

__attribute__((target("avx2,bmi,popcnt"))) std::size_t findLineEndsAvx2(
    const char* p, std::size_t& from, std::size_t n, std::size_t* ends, std::size_t capacity) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  std::size_t count = 0;
  std::size_t at = from;  // a local, so the stores to `ends` cannot alias it
  for (; at + 64 <= n && count + 64 <= capacity; at += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32));
    const auto lowHits = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(low, lf), _mm256_cmpeq_epi8(low, cr))));
    const auto highHits = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(high, lf), _mm256_cmpeq_epi8(high, cr))));
    std::uint64_t mask = static_cast<std::uint64_t>(highHits) << 32 | lowHits;
    // Two offsets written whether or not the block holds them (the room is there), so that
    // the usual block, with no line end or one or two, costs no mispredicted branch.
    const auto found = static_cast<std::size_t>(__builtin_popcountll(mask));
    ends[count] = at + _tzcnt_u64(mask);
    mask = _blsr_u64(mask);
    ends[count + 1] = at + _tzcnt_u64(mask);
    mask = _blsr_u64(mask);
    for (std::size_t i = count + 2; mask != 0; ++i, mask = _blsr_u64(mask))
      ends[i] = at + _tzcnt_u64(mask);
    count += found;
  }
  from = at;
  return count;
}

std::size_t findLineEndsSse2(const char* p, std::size_t& at, std::size_t n, std::size_t* ends,
                             std::size_t capacity) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  std::size_t count = 0;
  for (; at + 16 <= n && count + 16 <= capacity; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    for (auto mask = static_cast<unsigned>(
             _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr))));
         mask != 0; mask &= mask - 1)
      ends[count++] = at + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return count;
}

#endif

SearchLevel DetectSearchLevel() {
#if defined(__x86_64__)
  // Every processor with AVX2 has BMI and POPCNT too, but the line-end search, which uses
  // them, asks all the same.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("popcnt"))
    return SearchLevel::Avx2;
  return SearchLevel::Sse2;  // part of x86-64 itself
#else
  return SearchLevel::Scalar;
#endif
}

const SearchLevel kBestLevel = DetectSearchLevel();
// Relaxed loads: the level changes only in tests, between searches.
std::atomic<SearchLevel> gLevel{kBestLevel};

}  // namespace

SearchLevel BestSearchLevel() { return kBestLevel; }

SearchLevel SetSearchLevel(SearchLevel level) {
  return gLevel.exchange(level > kBestLevel ? kBestLevel : level, std::memory_order_relaxed);
}

std::size_t FindBytePair(std::string_view text, std::size_t from, char first, char second) {
  if (from >= text.size()) return kNone;
#if defined(__x86_64__)
  switch (gLevel.load(std::memory_order_relaxed)) {
    case SearchLevel::Avx2:
      return findAvx2(text.data(), from, text.size(), first, second);
    case SearchLevel::Sse2:
      return findSse2(text.data(), from, text.size(), first, second);
    case SearchLevel::Scalar:
      break;
  }
#endif
  return findScalar(text.data(), from, text.size(), first, second);
}

std::size_t FindLineEnds(std::string_view text, std::size_t from, std::size_t* ends,
                         std::size_t capacity, std::size_t& scanned) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t at = from;
  std::size_t count = 0;
#if defined(__x86_64__)
  const SearchLevel level = gLevel.load(std::memory_order_relaxed);
  if (level != SearchLevel::Scalar) {
    count = level == SearchLevel::Avx2 ? findLineEndsAvx2(p, at, n, ends, capacity)
                                       : findLineEndsSse2(p, at, n, ends, capacity);
    if (count + 64 > capacity) {  // full: the search goes on at the next call
      scanned = at;
      return count;
    }
  }
#endif
  // The last bytes, fewer than a block (or all of them in the plain loop).
  for (; at < n && count < capacity; ++at)
    if (p[at] == '\n' || p[at] == '\r') ends[count++] = at;
  scanned = at;
  return count;
}

}  // namespace quorla
