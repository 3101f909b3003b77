#include "core/byte_search.h"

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

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

#endif

}  // namespace

std::size_t FindBytePair(std::string_view text, std::size_t from, char first, char second) {
  if (from >= text.size()) return kNone;
#if defined(__x86_64__)
  if (kHaveAvx2) return findAvx2(text.data(), from, text.size(), first, second);
  return findSse2(text.data(), from, text.size(), first, second);
#else
  return findScalar(text.data(), from, text.size(), first, second);
#endif
}

}  // namespace quorla
