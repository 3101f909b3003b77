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

__attribute__((target("avx2"))) std::uint64_t lineEndMaskAvx2(const char* p) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto lowHits = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_cmpeq_epi8(low, lf), _mm256_cmpeq_epi8(low, cr))));
  const auto highHits = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_cmpeq_epi8(high, lf), _mm256_cmpeq_epi8(high, cr))));
  return static_cast<std::uint64_t>(highHits) << 32 | lowHits;
}

std::uint64_t lineEndMaskSse2(const char* p) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto hits = static_cast<std::uint16_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr))));
    mask |= static_cast<std::uint64_t>(hits) << (16 * i);
  }
  return mask;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

#endif

std::uint64_t lineEndMaskScalar(const char* p, std::size_t n) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == '\n' || p[i] == '\r') mask |= std::uint64_t{1} << i;
  return mask;
}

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

std::uint64_t LineEndMask(std::string_view text, std::size_t at) {
  const char* p = text.data() + at;
  if (text.size() - at < 64) return lineEndMaskScalar(p, text.size() - at);
#if defined(__x86_64__)
  return kHaveAvx2 ? lineEndMaskAvx2(p) : lineEndMaskSse2(p);
#else
  return lineEndMaskScalar(p, 64);
#endif
}

std::size_t FindLineEnd(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size(); at += 64) {
    if (const std::uint64_t mask = LineEndMask(text, at); mask != 0)
      return at + static_cast<std::size_t>(__builtin_ctzll(mask));
  }
  return text.size();
}

}  // namespace quorla
