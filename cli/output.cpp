#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "cli/translate.h"

namespace quorla::cli {

namespace {

// Output waits in memory up to this much before it goes out in one write.
constexpr std::size_t kBlock = 64 * 1024;

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), SSIZE_MAX));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

OrderedOutput::OrderedOutput(int fd, std::size_t jobs)
    : fd_(fd), terminal_(::isatty(fd) == 1), buffers_(jobs), done_(jobs, 0) {}

void OrderedOutput::write(std::size_t job, std::string_view lines) {
  std::lock_guard lock(mutex_);
  std::string& buffer = buffers_[job];
  if (failed_) return;
  buffer.append(lines);
  if (job == head_ && (terminal_ || buffer.size() >= kBlock)) flushLocked(buffer);
}

void OrderedOutput::finish(std::size_t job) {
  std::lock_guard lock(mutex_);
  done_[job] = 1;
  while (head_ < buffers_.size() && done_[head_]) {
    flushLocked(buffers_[head_]);
    std::string().swap(buffers_[head_]);
    ++head_;
  }
  // The new head's lines have waited long enough.
  if (head_ < buffers_.size()) flushLocked(buffers_[head_]);
}

void OrderedOutput::flushLocked(std::string& buffer) {
  if (!buffer.empty() && !failed_) {
    if (console_ != nullptr && terminal_) console_->clearStatus();
    if (!WriteAll(fd_, buffer)) {
      error_ = errno == 0 ? EIO : errno;
      failed_ = true;
    }
  }
  buffer.clear();
}

Console::Console(int fd) : fd_(fd) {}

void Console::message(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard lock(mutex_);
  clearLocked();
  WriteAll(fd_, text);
}

void Console::drawStatus(std::string_view status) {
  std::string text = "\r";
  text += status;
  text += "\033[K";  // erase what a longer earlier status left
  std::lock_guard lock(mutex_);
  statusShown_ = WriteAll(fd_, text);
}

void Console::clearStatus() {
  std::lock_guard lock(mutex_);
  clearLocked();
}

void Console::clearLocked() {
  if (statusShown_) WriteAll(fd_, "\r\033[K");
  statusShown_ = false;
}

Progress::Progress(Console& console, bool enabled, std::size_t files, std::uint64_t bytes)
    : console_(console),
      files_(files),
      bytes_(bytes),
      // The clock only for a line that is drawn: its first reading touches pages of the
      // C library and the kernel's clock data that a run without progress never needs.
      start_(enabled ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {
  if (!enabled) return;
  SetUpNumbers();
  // The first line is drawn before any work starts: a run that ends before the drawer's
  // first turn has still shown its progress line, and cleared it.
  console_.drawStatus(status());
  drawer_ = std::thread([this] { run(); });
}

Progress::~Progress() {
  if (!drawer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  drawer_.join();
  console_.clearStatus();
}

void Progress::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
    lock.unlock();
    console_.drawStatus(status());
    lock.lock();
  }
}

std::string Progress::status() const {
  constexpr double kMiB = 1024.0 * 1024.0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::uint64_t done = bytesDone_.load();
  // Small work in tenths of a MiB, so that it still moves.
  const int decimals = bytes_ < 100 * 1024 * 1024 ? 1 : 0;
  std::string line = "quorlatxt-cli: ";
  line += Format(TrN("%zu/%zu file, %.*f/%.*f MiB", "%zu/%zu files, %.*f/%.*f MiB", files_),
                 filesDone_.load(), files_, decimals, static_cast<double>(done) / kMiB, decimals,
                 static_cast<double>(bytes_) / kMiB);
  // A rate and an estimate only once there is something to base them on.
  if (seconds >= 0.5 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    const double left = bytes_ > done ? static_cast<double>(bytes_ - done) / rate : 0.0;
    const auto whole = static_cast<long>(left + 0.5);
    // TRANSLATORS: the rate, then the time left as minutes:seconds.
    line += Format(Tr(", %.0f MiB/s, %ld:%02ld left"), rate / kMiB, whole / 60, whole % 60);
  }
  return line;
}

}  // namespace quorla::cli
