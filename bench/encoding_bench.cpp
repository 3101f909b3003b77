// The heading walk in other encodings and with the other rules, against two baselines
// measured in the same run:
//   - the physical limit: read the GBK file once into a huge-page buffer and count every
//     "第" (B5 DA) with a SIMD pair search; nothing can find headings with less work;
//   - the GBK scan of the same text (read + standard walk), the window's own path.
// Also the window's scan of the UTF-8 file (a check that the whole file is valid UTF-8, then
// the same walk) beside the command line's UTF-8 walk.
// The UTF-8 file holds the same text as the GBK one. Also the peak memory of
// `quorlatxt-cli headings` for the worst cases (UTF-8 standard, GBK loose) and for the
// heading detector (auto) in both.
//
//   encoding_bench GBK_NOVEL UTF8_NOVEL [--benchmark_* flags]
#include <fcntl.h>
#include <immintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/chapter_scan.h"
#include "core/heading_walk.h"
#include "core/novel.h"
#include "core/source_file.h"
#include "core/text_encoding.h"

namespace {

std::string gbkNovel, utf8Novel;

__attribute__((target("avx2"))) std::size_t countPairsAvx2(const char* p, std::size_t n) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(0xB5));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(0xDA));
  std::size_t count = 0, i = 0;
  for (; i + 33 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const auto hits = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second))));
    count += static_cast<std::size_t>(__builtin_popcount(hits));
  }
  for (; i + 1 < n; ++i) count += p[i] == '\xB5' && p[i + 1] == '\xDA';
  return count;
}

std::size_t countPairsSse2(const char* p, std::size_t n) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(0xB5));
  const __m128i second = _mm_set1_epi8(static_cast<char>(0xDA));
  std::size_t count = 0, i = 0;
  for (; i + 17 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
    count += static_cast<std::size_t>(__builtin_popcount(hits));
  }
  for (; i + 1 < n; ++i) count += p[i] == '\xB5' && p[i + 1] == '\xDA';
  return count;
}

void baselinePhysical(benchmark::State& state) {
  const bool avx2 = __builtin_cpu_supports("avx2");
  std::size_t pairs = 0;
  for (auto _ : state) {
    const int fd = ::open(gbkNovel.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    fstat(fd, &info);
    const auto n = static_cast<std::size_t>(info.st_size);
    quorla::bench::HugeBuffer buffer(n);
    for (std::size_t done = 0; done < n;) {
      const ssize_t got = ::read(fd, buffer.data + done, n - done);
      if (got <= 0) std::abort();
      done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    pairs = avx2 ? countPairsAvx2(buffer.data, n) : countPairsSse2(buffer.data, n);
    benchmark::DoNotOptimize(pairs);
  }
  state.counters["B5DA"] = static_cast<double>(pairs);
}

// Read + walk, the way `quorlatxt-cli headings` does it, without the printing: the standard
// rule's markers are gathered as the file is read (LoadNovel does so for that rule).
void walkFile(benchmark::State& state, const std::string& file, quorla::HeadingRule rule,
              bool detect, quorla::TextEncoding encoding) {
  std::size_t headings = 0;
  for (auto _ : state) {
    quorla::FileStream source = quorla::OpenSourceFile(file);
    quorla::HeadingMarkers markers;
    quorla::ReadObserver onBlock;
    if (rule == quorla::HeadingRule::Standard)
      onBlock = [&](std::string_view readSoFar) { markers.search(readSoFar); };
    quorla::SourceText text{
        std::make_shared<const std::string>(quorla::ReadWholeFile(source, onBlock)), encoding, 0};
    if (detect) {
      const auto detected = quorla::DetectEncoding(*text.bytes);
      text.encoding = detected.encoding;
      text.byteOrderMark = detected.byteOrderMark;
    }
    headings = 0;
    quorla::WalkHeadings(
        text, {rule, {}}, [&](const quorla::HeadingMatch&) { ++headings; }, {}, &markers);
  }
  state.counters["headings"] = static_cast<double>(headings);
}

using quorla::HeadingRule;
using quorla::TextEncoding;

void gbkStandard(benchmark::State& s) {
  walkFile(s, gbkNovel, HeadingRule::Standard, false, TextEncoding::Gbk);
}
void utf8Standard(benchmark::State& s) {
  walkFile(s, utf8Novel, HeadingRule::Standard, false, TextEncoding::Utf8);
}
void utf8StandardDetected(benchmark::State& s) {
  walkFile(s, utf8Novel, HeadingRule::Standard, true, TextEncoding::Utf8);
}
void utf8Loose(benchmark::State& s) {
  walkFile(s, utf8Novel, HeadingRule::Loose, false, TextEncoding::Utf8);
}
void gbkLoose(benchmark::State& s) {
  walkFile(s, gbkNovel, HeadingRule::Loose, false, TextEncoding::Gbk);
}

// The heading detector the way `quorlatxt-cli headings --rule auto` runs it (LoadNovel,
// nothing planned): its walk follows the read block by block, on a second thread where the
// machine has a second processor. The CPU column counts both threads.
void detectFile(benchmark::State& state, const std::string& file, TextEncoding encoding) {
  std::size_t headings = 0;
  for (auto _ : state) {
    quorla::NovelOptions options;
    options.encoding = encoding;
    options.rule = quorla::RuleChoice::Auto;
    options.plan = quorla::NovelOptions::Plan::None;
    headings = quorla::LoadNovel(file, options).headings.size();
  }
  state.counters["headings"] = static_cast<double>(headings);
}

void gbkAuto(benchmark::State& s) { detectFile(s, gbkNovel, TextEncoding::Gbk); }
void utf8Auto(benchmark::State& s) { detectFile(s, utf8Novel, TextEncoding::Utf8); }

// The window's scan of the UTF-8 file: the same walk after checking that the whole file is
// valid UTF-8.
void windowUtf8(benchmark::State& state) {
  std::size_t headings = 0;
  for (auto _ : state) {
    headings = 0;
    quorla::ScanChapterHeadings(utf8Novel, {}, [&](const std::string&) { ++headings; });
  }
  state.counters["headings"] = static_cast<double>(headings);
}

// Reading the UTF-8 file alone: it holds half as many bytes again as the GBK file, which
// bounds how close the UTF-8 walks can come to the GBK scan.
void utf8ReadOnly(benchmark::State& state) {
  for (auto _ : state) {
    quorla::FileStream source = quorla::OpenSourceFile(utf8Novel);
    const std::string text = quorla::ReadWholeFile(source);
    benchmark::DoNotOptimize(text.data());
  }
}

long long fileSize(const std::string& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = quorla::bench::withDefaultFlags(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (count != 3) {
    std::fprintf(stderr, "usage: encoding_bench GBK_NOVEL UTF8_NOVEL [--benchmark_* flags]\n");
    return 2;
  }
  gbkNovel = args[1];
  utf8Novel = args[2];
  const long long gbkSize = fileSize(gbkNovel), utf8Size = fileSize(utf8Novel);

  // Measured before this process holds anything big (see peakRssOfChild).
  const long long peakUtf8 = quorla::bench::peakRssOfChild(
      {QUORLA_CLI_PATH, "headings", "--encoding", "utf-8", "--rule", "standard", utf8Novel});
  const long long peakGbkLoose = quorla::bench::peakRssOfChild(
      {QUORLA_CLI_PATH, "headings", "--encoding", "gbk", "--rule", "loose", gbkNovel});
  const long long peakGbkAuto = quorla::bench::peakRssOfChild(
      {QUORLA_CLI_PATH, "headings", "--encoding", "gbk", "--rule", "auto", gbkNovel});
  const long long peakUtf8Auto = quorla::bench::peakRssOfChild(
      {QUORLA_CLI_PATH, "headings", "--encoding", "utf-8", "--rule", "auto", utf8Novel});
  const long long peakGbk = quorla::bench::peakRssOfChild(
      {QUORLA_CLI_PATH, "headings", "--encoding", "gbk", "--rule", "standard", gbkNovel});

  for (auto* b :
       {benchmark::RegisterBenchmark("baseline_physical_read_simd_B5DA", baselinePhysical),
        benchmark::RegisterBenchmark("gbk_standard", gbkStandard),
        benchmark::RegisterBenchmark("utf8_standard", utf8Standard),
        benchmark::RegisterBenchmark("utf8_standard_detected", utf8StandardDetected),
        benchmark::RegisterBenchmark("utf8_loose", utf8Loose),
        benchmark::RegisterBenchmark("gbk_loose", gbkLoose),
        benchmark::RegisterBenchmark("gbk_auto", gbkAuto),
        benchmark::RegisterBenchmark("utf8_auto", utf8Auto),
        benchmark::RegisterBenchmark("window_utf8_standard", windowUtf8),
        benchmark::RegisterBenchmark("part_utf8_read_only", utf8ReadOnly)}) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  }
  quorla::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Reading the file into a buffer never zero-filled, then the walk: within 15 % of reading
  // it and finding every "第" for real prose; a novel dense with headings (the synthetic
  // one: over a hundred per MiB, where prose has a few) pays for each heading's title and
  // record, and may take half as long again.
  const double headingsPerMiB =
      reporter.counter("gbk_standard", "headings") / (static_cast<double>(gbkSize) / (1 << 20));
  const bool dense = headingsPerMiB > 64;
  std::printf("gbk_standard: %.0f headings per MiB (%s)\n", headingsPerMiB,
              dense ? "dense" : "real density");
  bool met =
      reporter.printRatio("gbk_standard", "baseline_physical_read_simd_B5DA", dense ? 1.5 : 1.15);
  met = reporter.printRatio("utf8_standard", "gbk_standard", 1.5) && met;
  met = reporter.printRatio("utf8_loose", "gbk_standard", 2.0) && met;
  met = reporter.printRatio("utf8_standard_detected", "utf8_standard", 1.05) && met;
  // The heading detector: at most half as long again as the standard scan of the same file.
  met = reporter.printRatio("gbk_auto", "gbk_standard", 1.5) && met;
  met = reporter.printRatio("utf8_auto", "utf8_standard", 1.5) && met;
  // Not targets: what the window's whole-file UTF-8 check adds to the same walk, and how much
  // of the UTF-8 figures reading the larger file alone takes.
  reporter.printFigure("window_utf8_standard", "utf8_standard");
  reporter.printFigure("part_utf8_read_only", "gbk_standard");
  met = quorla::bench::printPeak("headings gbk standard", peakGbk, gbkSize, 64) && met;
  // Any encoding: at most 2.5 x the file + 64 MiB, i.e. file + 1.5 x file + 64 MiB.
  met = quorla::bench::printPeak("headings utf-8 standard", peakUtf8, utf8Size,
                                 1.5 * static_cast<double>(utf8Size) / (1 << 20) + 64) &&
        met;
  met = quorla::bench::printPeak("headings gbk loose", peakGbkLoose, gbkSize,
                                 1.5 * static_cast<double>(gbkSize) / (1 << 20) + 64) &&
        met;
  // The detector decodes a few MiB at a time: at most 2 x the file + 64 MiB.
  met = quorla::bench::printPeak("headings gbk auto", peakGbkAuto, gbkSize,
                                 static_cast<double>(gbkSize) / (1 << 20) + 64) &&
        met;
  met = quorla::bench::printPeak("headings utf-8 auto", peakUtf8Auto, utf8Size,
                                 static_cast<double>(utf8Size) / (1 << 20) + 64) &&
        met;
  benchmark::Shutdown();
  return met ? 0 : 3;
}
