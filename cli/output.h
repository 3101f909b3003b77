// Where quorlatxt-cli's text goes: standard output in file order, standard error with an
// optional progress line.
//
// OrderedOutput takes whole lines from the jobs of a run, one job per FILE, possibly on
// several threads, and writes them so that no line is ever split or mixed: the lines of the
// earliest unfinished job go out as they come (in blocks, or line by line on a terminal),
// later jobs' lines wait in memory until every job before them is done. A failed write
// (a full disk, a closed pipe) never raises: it is remembered, later output is dropped, and
// the caller reports it once the work is done.
//
// Console serialises standard error and draws the progress line: one line, rewritten in
// place, that a message first clears. Failures writing to standard error are ignored, as
// there is nowhere left to report them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorla::cli {

class Console;

// Writes all of `bytes` to `fd`; false on any failure, with errno set.
bool WriteAll(int fd, std::string_view bytes);

class OrderedOutput {
 public:
  // `eachLine`: every line of the earliest unfinished job goes out as it comes, whatever
  // `fd` is (a terminal always gets them so).
  OrderedOutput(int fd, std::size_t jobs, bool eachLine = false);
  OrderedOutput(const OrderedOutput&) = delete;
  OrderedOutput& operator=(const OrderedOutput&) = delete;

  // Appends whole lines (ending in "\n") of job `job`.
  void write(std::size_t job, std::string_view lines);
  // Job `job` has no more lines; its turn passes to the next job.
  void finish(std::size_t job);
  // When standard output is a terminal too, the progress line is cleared before lines go
  // out, so that they never land behind it.
  void shareTerminalWith(Console* console) { console_ = console; }
  bool failed() const { return failed_.load(); }
  // The system's error code of the failed write (EPIPE: the reader has gone).
  int error() const { return error_.load(); }

 private:
  void flushLocked(std::string& buffer);

  const int fd_;
  const bool terminal_;
  const bool lineByLine_;  // each line goes out as it comes
  Console* console_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> buffers_;
  std::vector<char> done_;
  std::size_t head_ = 0;  // the earliest unfinished job
  std::atomic<bool> failed_{false};
  std::atomic<int> error_{0};
};

class Console {
 public:
  explicit Console(int fd);
  // One message line (no "\n" needed); clears the progress line first.
  void message(std::string_view line);
  void drawStatus(std::string_view status);
  void clearStatus();

 private:
  void clearLocked();
  const int fd_;
  std::mutex mutex_;
  bool statusShown_ = false;
};

// Counts files and bytes done and, when enabled, redraws a progress line on the console a few
// times a second: "12/200 files, 340/1024 MiB, 210 MiB/s, 0:03 left".
class Progress {
 public:
  Progress(Console& console, bool enabled, std::size_t files, std::uint64_t bytes);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();  // stops drawing and clears the line

  void addBytes(std::uint64_t bytes) { bytesDone_ += bytes; }
  void fileDone() { ++filesDone_; }

 private:
  void run();
  std::string status() const;

  Console& console_;
  const std::size_t files_;
  const std::uint64_t bytes_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<std::size_t> filesDone_{0};
  std::atomic<std::uint64_t> bytesDone_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread drawer_;
};

}  // namespace quorla::cli
