#include "core/byte_search.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
// glibc's header is written in C and uses _Bool, which GCC takes in C++ and clang does not;
// clang builds ask libgcc instead (see DetectSearchLevel).
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif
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
  // 64 bytes a turn with one test: pairs are rare, so most turns find none.
  for (; i + 65 <= n; i += 64) {
    const __m256i low = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), a),
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1)), b));
    const __m256i high = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), a),
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 33)), b));
    if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high))) continue;
    const auto lowHits = static_cast<unsigned>(_mm256_movemask_epi8(low));
    if (lowHits != 0) return i + static_cast<std::size_t>(__builtin_ctz(lowHits));
    return i + 32 +
           static_cast<std::size_t>(
               __builtin_ctz(static_cast<unsigned>(_mm256_movemask_epi8(high))));
  }
  for (; i + 33 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const int hits =
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
  return findSse2(p, i, n, first, second);
}

#endif

// Where one search writes: the offsets of the CR and LF bytes in order, and the 64-byte blocks
// holding the mark's pair (rare, so a block's bits rather than each offset). A search looks
// at most kMostBlocks blocks and stops while a whole block's line ends still have room.
struct BlockHits {
  std::size_t* ends;
  std::size_t endCount;
  std::size_t endCapacity;
  LineScanner::PairBlock* pairs;
  std::size_t pairCount;
};

// A block of up to 64 bytes from text[at] a byte at a time: the plain search, and the text's
// last bytes in the vector ones.
void searchBlockPlain(const char* p, std::size_t at, std::size_t n, const LineMark* mark,
                      BlockHits& hits) {
  std::uint64_t pairs = 0;
  for (std::size_t i = 0; i < 64 && at + i < n; ++i) {
    const char c = p[at + i];
    if (c == '\r' || c == '\n') hits.ends[hits.endCount++] = at + i;
    if (mark != nullptr && c == mark->first && at + i + 1 < n && p[at + i + 1] == mark->second)
      pairs |= std::uint64_t{1} << i;
  }
  if (pairs != 0) hits.pairs[hits.pairCount++] = {at, pairs};
}

#if defined(__x86_64__)

// The bits of a 64-byte block's compared bytes, its first 32 bytes in `low`.
__attribute__((target("avx2"))) inline std::uint64_t bits(__m256i low, __m256i high) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32 |
         static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
}

// Whole 64-byte blocks from `at` up to `limit`, while one byte more follows each block in
// the text (the pair's second byte is read one past it). Returns where it stopped.
__attribute__((target("avx2,bmi,popcnt"))) std::size_t searchBlocksAvx2(
    const char* p, std::size_t at, std::size_t limit, std::size_t n, const LineMark* mark,
    BlockHits& hits) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i a = _mm256_set1_epi8(mark ? mark->first : '\0');
  const __m256i b = _mm256_set1_epi8(mark ? mark->second : '\0');
  // Locals, so the stores to the offsets cannot alias them.
  std::size_t* const ends = hits.ends;
  std::size_t count = hits.endCount;
  std::size_t pairCount = hits.pairCount;
  const std::size_t stop = std::min(limit, n - 1);  // n > 0: the caller has bytes to search
  const std::size_t room = hits.endCapacity - 64;
  for (; at + 64 <= stop && count <= room; at += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32));
    std::uint64_t mask =
        bits(_mm256_or_si256(_mm256_cmpeq_epi8(low, lf), _mm256_cmpeq_epi8(low, cr)),
             _mm256_or_si256(_mm256_cmpeq_epi8(high, lf), _mm256_cmpeq_epi8(high, cr)));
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
    if (mark != nullptr) {
      const __m256i low1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
      const __m256i high1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 33));
      const std::uint64_t pairs =
          bits(_mm256_and_si256(_mm256_cmpeq_epi8(low, a), _mm256_cmpeq_epi8(low1, b)),
               _mm256_and_si256(_mm256_cmpeq_epi8(high, a), _mm256_cmpeq_epi8(high1, b)));
      if (pairs != 0) hits.pairs[pairCount++] = {at, pairs};
    }
  }
  hits.endCount = count;
  hits.pairCount = pairCount;
  return at;
}

std::size_t searchBlocksSse2(const char* p, std::size_t at, std::size_t limit, std::size_t n,
                             const LineMark* mark, BlockHits& hits) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i a = _mm_set1_epi8(mark ? mark->first : '\0');
  const __m128i b = _mm_set1_epi8(mark ? mark->second : '\0');
  const std::size_t stop = std::min(limit, n - 1);  // n > 0: the caller has bytes to search
  for (; at + 64 <= stop && hits.endCount + 64 <= hits.endCapacity; at += 64) {
    std::uint64_t pairs = 0;
    for (unsigned part = 0; part < 4; ++part) {
      const std::size_t from = at + 16 * part;
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
      for (auto mask = static_cast<unsigned>(
               _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr))));
           mask != 0; mask &= mask - 1)
        hits.ends[hits.endCount++] = from + static_cast<std::size_t>(__builtin_ctz(mask));
      if (mark != nullptr) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from + 1));
        pairs |= std::uint64_t{static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))))}
                 << (16 * part);
      }
    }
    if (pairs != 0) hits.pairs[hits.pairCount++] = {at, pairs};
  }
  return at;
}

#endif

SearchLevel DetectSearchLevel() {
#if defined(__x86_64__)
  // Every processor with AVX2 has BMI and POPCNT too, but the line-end search, which uses
  // them, asks all the same. The C library has asked the processor already, at its own
  // start: its answers (usable, the system saving the AVX registers) cost no CPUID here.
  // libgcc's __builtin_cpu_supports would ask again, a dozen CPUID instructions at start,
  // each a trip to the hypervisor on a virtual machine.
#if defined(CPU_FEATURE_ACTIVE)
  if (CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(POPCNT))
    return SearchLevel::Avx2;
#else
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("popcnt"))
    return SearchLevel::Avx2;
#endif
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

std::size_t LineStartIn(std::string_view text, std::size_t at, std::size_t limit) {
  limit = std::min(limit, text.size());
  for (; at < limit; ++at) {
    if (text[at] == '\n') return at + 1;
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] != '\n') return at + 1;
  }
  return kNone;
}

LineScanner::LineScanner(std::string_view text, std::size_t from)
    : text_(text), from_(from), pos_(from), scanned_(from) {}

LineScanner::LineScanner(std::string_view text, std::size_t from, LineMark mark)
    : LineScanner(text, from) {
  marked_ = true;
  mark_ = mark;
}

// The next few hundred line ends, and the mark's pairs up to the last of them, in one pass:
// whole 64-byte blocks in the vector loop, the text's last bytes one at a time.
void LineScanner::scan() {
  const char* p = text_.data();
  const std::size_t n = text_.size();
  const LineMark* mark = marked_ ? &mark_ : nullptr;
  const std::size_t limit = std::min(n, scanned_ + 64 * kMostBlocks);
  BlockHits hits{ends_, 0, kMostEnds, pairs_, 0};
  std::size_t at = scanned_;
#if defined(__x86_64__)
  switch (gLevel.load(std::memory_order_relaxed)) {
    case SearchLevel::Avx2:
      at = searchBlocksAvx2(p, at, limit, n, mark, hits);
      break;
    case SearchLevel::Sse2:
      at = searchBlocksSse2(p, at, limit, n, mark, hits);
      break;
    case SearchLevel::Scalar:
      break;
  }
#endif
  // The plain loop, or the vector loop's last bytes (fewer than a block and one).
  while (at < limit && hits.endCount + 64 <= kMostEnds &&
         (at + 65 > n || gLevel.load(std::memory_order_relaxed) == SearchLevel::Scalar)) {
    searchBlockPlain(p, at, n, mark, hits);
    at = std::min(at + 64, n);
  }
  scanned_ = at;
  count_ = hits.endCount;
  index_ = 0;
  if (marked_) recordMarks(hits.pairCount);
}

// The marks of the pair blocks just found, in order. Passed marks make room first. A line
// holding more marks than a few chunks' worth has them dropped, to be found again where asked
// for: memory stays small whatever the text.
void LineScanner::recordMarks(std::size_t blocks) {
  constexpr std::size_t kMostHeld = 1 << 16;
  if (markHead_ == marks_.size()) {
    marks_.clear();
    markHead_ = 0;
  } else if (markHead_ > marks_.size() / 2) {
    marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(markHead_));
    markHead_ = 0;
  }
  if (marks_.size() - markHead_ >= kMostHeld) {
    marks_.clear();
    markHead_ = 0;
    nextMark_ = kNone;
    unrecordedEnd_ = scanned_;
    return;
  }
  for (std::size_t i = 0; i < blocks; ++i) {
    for (std::uint64_t bits = pairs_[i].bits; bits != 0; bits &= bits - 1) {
      const std::size_t at = pairs_[i].at + static_cast<std::size_t>(__builtin_ctzll(bits));
      if (mark_.lead == 0) {
        marks_.push_back(at);
      } else if (at > from_ && text_[at - 1] == mark_.lead) {
        marks_.push_back(at - 1);
      }
    }
  }
  nextMark_ = markHead_ < marks_.size() ? marks_[markHead_] : kNone;
}

std::size_t LineScanner::findMark(std::size_t from) const {
  if (mark_.lead == 0) return FindBytePair(text_, from, mark_.first, mark_.second);
  for (std::size_t pair = FindBytePair(text_, from + 1, mark_.first, mark_.second); pair != kNone;
       pair = FindBytePair(text_, pair + 1, mark_.first, mark_.second)) {
    if (text_[pair - 1] == mark_.lead) return pair - 1;
  }
  return kNone;
}

}  // namespace quorla
