// Shared pieces of the benchmarks: default flags, a console reporter that remembers the
// median time of each benchmark so a ratio can be printed at the end of the same run, the
// peak resident memory of a child process, and the baselines' huge-page read buffer.
//
// A benchmark binary takes the novel to work on as its one positional argument (make it
// with make_novel); Google Benchmark's own --benchmark_* flags go before or after it.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace quorla::bench {

// Repeated single runs in random order, so that both sides of a ratio see the same machine
// state (page cache, writeback, frequency); flags given on the command line come later and
// win.
inline std::vector<char*> withDefaultFlags(int argc, char** argv) {
  static const char* const defaults[] = {
      "--benchmark_repetitions=7",
      "--benchmark_enable_random_interleaving=true",
      "--benchmark_display_aggregates_only=true",
  };
  std::vector<char*> args{argv[0]};
  for (const char* d : defaults) args.push_back(const_cast<char*>(d));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return args;
}

// Initializes Google Benchmark with the defaults above and returns the one operand, the
// novel's path; prints the usage of `program` and exits with status 2 when it is missing.
inline std::string initializeWithNovel(int argc, char** argv, const char* program) {
  auto args = withDefaultFlags(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (count != 2) {
    std::fprintf(stderr, "usage: %s NOVEL [--benchmark_* flags]\n", program);
    std::exit(2);
  }
  return args[1];
}

// A buffer backed by transparent huge pages where the kernel has them: the fastest place a
// baseline can read a whole file into.
struct HugeBuffer {
  explicit HugeBuffer(std::size_t n) : size((n + kHuge - 1) / kHuge * kHuge + kHuge) {
    data = static_cast<char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (data == MAP_FAILED) std::abort();
    madvise(data, size, MADV_HUGEPAGE);
  }
  ~HugeBuffer() { munmap(data, size); }
  HugeBuffer(const HugeBuffer&) = delete;
  HugeBuffer& operator=(const HugeBuffer&) = delete;
  static constexpr std::size_t kHuge = 2u << 20;
  std::size_t size;
  char* data;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain tables: a reporter handed in is not configured by --benchmark_color.
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians_[name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        for (const auto& [key, value] : r.counters) counters_[name][key] = value;
      } else if (r.run_type == Run::RT_Iteration) {
        single_[name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        if (!counters_.contains(name))
          for (const auto& [key, value] : r.counters) counters_[name][key] = value;
      }
    }
  }

  struct Times {
    double real = -1;
    double cpu = -1;
  };

  // A counter of a benchmark (headings, pieces): its median, or its value in the only run;
  // 0 if absent.
  double counter(const std::string& name, const std::string& which) const {
    const auto it = counters_.find(name);
    if (it == counters_.end()) return 0;
    const auto c = it->second.find(which);
    return c == it->second.end() ? 0 : static_cast<double>(c->second);
  }

  // The median times of a benchmark (its only run when it was not repeated); < 0 if absent.
  Times time(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = single_.find(name); it != single_.end()) return it->second;
    return {};
  }

  // Prints "RATIO what / baseline = 1.23x (target <= 1.50x): met" from the median wall times
  // of this run (the target is on wall time), with the CPU-time ratio beside it: on a busy
  // machine the wall times also hold time spent waiting for a CPU.
  bool printRatio(const std::string& what, const std::string& baseline, double target) const {
    const Times a = time(what);
    const Times b = time(baseline);
    if (a.real < 0 || b.real <= 0) return true;  // filtered out: nothing to compare
    const double ratio = a.real / b.real;
    std::cout.flush();  // the console reporter writes through std::cout
    std::printf("RATIO %s / %s = %.2fx wall (%.1f / %.1f ms), %.2fx CPU (target <= %.2fx): %s\n",
                what.c_str(), baseline.c_str(), ratio, a.real, b.real,
                b.cpu > 0 ? a.cpu / b.cpu : 0.0, target, ratio <= target ? "met" : "MISSED");
    std::fflush(stdout);
    return ratio <= target;
  }

  // A ratio shown for what it explains, with no target.
  void printFigure(const std::string& what, const std::string& baseline) const {
    const Times a = time(what);
    const Times b = time(baseline);
    if (a.real < 0 || b.real <= 0) return;
    std::cout.flush();
    std::printf("FIGURE %s / %s = %.2fx wall (%.1f / %.1f ms)\n", what.c_str(), baseline.c_str(),
                a.real / b.real, a.real, b.real);
    std::fflush(stdout);
  }

 private:
  std::map<std::string, Times> medians_;
  std::map<std::string, Times> single_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// Runs `argv` with stdout and stdin on /dev/null and returns its peak resident set in bytes,
// or -1 if it could not run or did not exit with 0. Call it before this process grows: the
// kernel carries the spawning process's high-water mark into the child's ru_maxrss (the
// child runs in the parent's memory until its exec), so the figure is only the child's
// own while the parent is small. The benchmarks measure first thing in main().
inline long long peakRssOfChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// Prints "PEAK <label>: 150.3 MiB = file 128.0 MiB + 22.3 MiB (target: + 64 MiB): met".
inline bool printPeak(const std::string& label, long long peak, long long fileSize,
                      double allowanceMiB) {
  if (peak < 0) {
    std::printf("PEAK %s: could not be measured (the child failed)\n", label.c_str());
    return false;
  }
  const double mib = 1024.0 * 1024.0;
  const double extra = (static_cast<double>(peak) - static_cast<double>(fileSize)) / mib;
  std::printf("PEAK %s: %.1f MiB = file %.1f MiB + %.1f MiB (target: + %.0f MiB): %s\n",
              label.c_str(), static_cast<double>(peak) / mib, static_cast<double>(fileSize) / mib,
              extra, allowanceMiB, extra <= allowanceMiB ? "met" : "MISSED");
  return extra <= allowanceMiB;
}

}  // namespace quorla::bench
