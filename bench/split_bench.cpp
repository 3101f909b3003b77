// The split of a large novel, against a baseline in the same run that does the least work
// any split must do: read the source once (one read into a huge-page buffer) and write the
// same pieces (same names, same sizes) from it with plain open/write/close. Every run, ours
// or the baseline's, starts in a fresh empty folder (the previous run's folder is removed
// untimed, which also drops its unwritten pages, so no run pays for another's writeback).
// The difference is what the split adds: searching the source for headings, the safety of
// its creates (the folder's lock, and for a name that already exists the piece's lock and
// same-file check) and the names. Also the peak memory of `quorlatxt-cli split`.
//
//   split_bench NOVEL [--benchmark_* flags]     (pieces go into a folder under TMPDIR)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/chapter_split.h"
#include "core/errors.h"
#include "core/paths.h"

namespace {

struct Piece {
  std::string name;
  std::size_t size;
};

std::string novel;
std::vector<Piece> pieces;
std::string folder;  // the benchmark's temporary folder; each run works in folder/run

// Untimed: replaces the run folder by an empty one and makes it current.
void freshRunFolder(benchmark::State& state) {
  state.PauseTiming();
  const std::filesystem::path run = std::filesystem::path(folder) / "run";
  std::filesystem::current_path(folder);
  std::filesystem::remove_all(run);
  std::filesystem::create_directory(run);
  std::filesystem::current_path(run);
  state.ResumeTiming();
}

void split(benchmark::State& state) {
  for (auto _ : state) {
    freshRunFolder(state);
    quorla::SplitChapters(novel);
  }
  state.counters["pieces"] = static_cast<double>(pieces.size());
}

void baselineReadAndWritePieces(benchmark::State& state) {
  for (auto _ : state) {
    freshRunFolder(state);
    const int source = ::open(novel.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (source < 0 || fstat(source, &info) != 0) {
      state.SkipWithError("cannot open the novel");
      return;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    quorla::bench::HugeBuffer text(size);
    for (std::size_t done = 0; done < size;) {
      const ssize_t got = ::read(source, text.data + done, size - done);
      if (got <= 0) {
        state.SkipWithError("read failed");
        ::close(source);
        return;
      }
      done += static_cast<std::size_t>(got);
    }
    ::close(source);
    std::size_t offset = 0;
    for (const Piece& p : pieces) {
      const int fd = ::open(p.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
        state.SkipWithError("open failed");
        return;
      }
      std::size_t done = 0;
      while (done < p.size) {
        const ssize_t n = ::write(fd, text.data + offset + done, p.size - done);
        if (n <= 0) {
          state.SkipWithError("write failed");
          ::close(fd);
          return;
        }
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
      offset += p.size;
    }
  }
  state.counters["pieces"] = static_cast<double>(pieces.size());
}

}  // namespace

int main(int argc, char** argv) {
  novel = quorla::ExpandFileName(quorla::bench::initializeWithNovel(argc, argv, "split_bench"));

  const char* tmp = std::getenv("TMPDIR");
  folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorla-split-bench-XXXXXX";
  if (!::mkdtemp(folder.data()) || ::chdir(folder.c_str()) != 0) {
    std::perror("split_bench: temp folder");
    return 1;
  }
  // Measured before this process holds anything big (see peakRssOfChild).
  const std::string peakFolder = folder + "/peak";
  ::mkdir(peakFolder.c_str(), 0777);
  const long long peak =
      quorla::bench::peakRssOfChild({QUORLA_CLI_PATH, "split", "-C", peakFolder, novel});
  std::error_code removeError;
  std::filesystem::remove_all(peakFolder, removeError);

  int status = 0;
  try {
    // One split up front lists the pieces for the baseline.
    quorla::SplitChapters(novel, [](const std::string& name) {
      struct stat info {};
      if (stat(name.c_str(), &info) != 0) throw std::runtime_error("piece vanished: " + name);
      pieces.push_back({name, static_cast<std::size_t>(info.st_size)});
    });
    struct stat info {};
    if (stat(novel.c_str(), &info) != 0) throw std::runtime_error("the novel vanished");
    std::size_t total = 0;
    for (const Piece& p : pieces) total += p.size;
    if (total != static_cast<std::size_t>(info.st_size))
      throw std::runtime_error("pieces do not add up to the novel");
    std::printf("split_bench: %zu pieces of %s in %s\n", pieces.size(), novel.c_str(),
                folder.c_str());
    std::fflush(stdout);

    for (auto* b :
         {benchmark::RegisterBenchmark("split_SplitChapters", split),
          benchmark::RegisterBenchmark("baseline_read_write_pieces", baselineReadAndWritePieces)}) {
      b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    quorla::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool met = reporter.printRatio("split_SplitChapters", "baseline_read_write_pieces", 1.1);

    met = quorla::bench::printPeak("quorlatxt-cli split", peak,
                                   static_cast<long long>(info.st_size), 64) &&
          met;
    status = met ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "split_bench: %s\n", quorla::MessageOf(e).c_str());
    status = 1;
  }
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(folder, ec);
  benchmark::Shutdown();
  return status;
}
