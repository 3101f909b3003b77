// The preview scan on a large novel, against a baseline in the same run that reads the same
// file the same way and does the least work a search must do: find every "第" (B5 DA) with
// memchr. Also the read and the walk alone, to show where the time goes, and the peak
// memory of `quorlatxt-cli headings` on the file.
//
//   scan_bench NOVEL [--benchmark_* flags]
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/chapter_scan.h"
#include "core/heading_rules.h"
#include "core/heading_walk.h"
#include "core/source_file.h"

namespace {

std::string novel;

std::int64_t countB5DA(const std::string& text) {
  std::int64_t pairs = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, '\xB5', static_cast<std::size_t>(end - p)));
    if (!p || p + 1 >= end) break;
    if (p[1] == '\xDA') ++pairs;
    ++p;
  }
  return pairs;
}

void scanHeadings(benchmark::State& state) {
  std::int64_t headings = 0;
  for (auto _ : state) {
    headings = 0;
    quorla::ScanChapterHeadings(novel, {}, [&](const std::string&) { ++headings; });
  }
  state.counters["headings"] = static_cast<double>(headings);
}

void baselineReadMemchr(benchmark::State& state) {
  std::int64_t pairs = 0;
  for (auto _ : state) {
    quorla::FileStream source = quorla::OpenSourceFile(novel);
    const std::string text = quorla::ReadWholeFile(source);
    pairs = countB5DA(text);
    benchmark::DoNotOptimize(pairs);
  }
  state.counters["B5DA"] = static_cast<double>(pairs);
}

void readOnly(benchmark::State& state) {
  for (auto _ : state) {
    quorla::FileStream source = quorla::OpenSourceFile(novel);
    const std::string text = quorla::ReadWholeFile(source);
    benchmark::DoNotOptimize(text.data());
  }
}

void walkOnly(benchmark::State& state) {
  quorla::FileStream source = quorla::OpenSourceFile(novel);
  const quorla::SourceText text{std::make_shared<const std::string>(quorla::ReadWholeFile(source))};
  source.close();
  std::int64_t headings = 0;
  for (auto _ : state) {
    headings = 0;
    quorla::WalkHeadings(text, {}, [&](const quorla::HeadingMatch&) { ++headings; });
  }
  state.counters["headings"] = static_cast<double>(headings);
}

}  // namespace

int main(int argc, char** argv) {
  novel = quorla::bench::initializeWithNovel(argc, argv, "scan_bench");
  struct stat info {};
  if (stat(novel.c_str(), &info) != 0) {
    std::perror(novel.c_str());
    return 1;
  }

  // Measured before this process holds anything big (see peakRssOfChild).
  const long long peak =
      quorla::bench::peakRssOfChild({QUORLA_CLI_PATH, "headings", "--raw", novel});

  for (auto* b : {benchmark::RegisterBenchmark("scan_ScanChapterHeadings", scanHeadings),
                  benchmark::RegisterBenchmark("baseline_read_memchr_B5DA", baselineReadMemchr),
                  benchmark::RegisterBenchmark("part_read_only", readOnly),
                  benchmark::RegisterBenchmark("part_walk_only", walkOnly)}) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }
  quorla::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool met = reporter.printRatio("scan_ScanChapterHeadings", "baseline_read_memchr_B5DA", 1.5);
  met = quorla::bench::printPeak("quorlatxt-cli headings", peak, info.st_size, 64) && met;
  benchmark::Shutdown();
  return met ? 0 : 3;
}
