#include "core/detection_during_read.h"

#include <sched.h>

#include <cassert>

namespace quorla {

namespace {

// Below this much text the walk stays on the reading thread: a thread's start costs about
// as much as walking a few hundred KiB.
constexpr std::size_t kOwnThreadFrom = std::size_t{4} << 20;

// Whether this process may run on more than one processor (a CPU affinity mask, a
// container's cpuset, a machine of one processor say no).
bool mayUseSecondProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

}  // namespace

DetectionDuringRead::DetectionDuringRead(std::optional<TextEncoding> named) : named_(named) {}

DetectionDuringRead::~DetectionDuringRead() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DetectionDuringRead::onBlock(std::string_view readSoFar) {
  if (thread_.joinable()) {
    rethrowFailure();
    post(readSoFar, false);
    return;
  }
  if (!walk_) {
    if (!settle(readSoFar)) return;
    walk_ = std::make_unique<DetectorWalk>(settled_->encoding, settled_->byteOrderMark);
  }
  if (readSoFar.size() >= kOwnThreadFrom && mayUseSecondProcessor()) {
    post(readSoFar, false);
    thread_ = std::thread([this] { run(); });
    return;
  }
  walk_->walk(readSoFar, false);
}

bool DetectionDuringRead::settle(std::string_view readSoFar) {
  if (named_) {
    // A byte-order mark has at most three bytes.
    if (readSoFar.size() < 4) return false;
    settled_ = DetectedEncoding{*named_, ByteOrderMarkLength(*named_, readSoFar)};
    return true;
  }
  // Tried again only when the text has doubled: a long run of ASCII at the start is looked
  // through a few times, not once per block.
  if (readSoFar.size() < nextTry_) return false;
  settled_ = DetectEncodingOfStart(readSoFar);
  nextTry_ = 2 * readSoFar.size();
  return settled_.has_value();
}

void DetectionDuringRead::post(std::string_view readSoFar, bool whole) {
  {
    const std::lock_guard lock(mutex_);
    posted_ = readSoFar;
    whole_ = whole;
  }
  changed_.notify_one();
}

// The walk's thread: each text handed over walked as far as it goes, until the whole one is.
void DetectionDuringRead::run() {
  std::size_t walked = 0;
  for (;;) {
    std::string_view text;
    bool whole = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || whole_ || posted_.size() > walked; });
      if (stop_) return;
      text = posted_;
      whole = whole_;
    }
    try {
      walk_->walk(text, whole);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      done_ = true;
      changed_.notify_all();
      return;
    }
    walked = text.size();
    if (whole) {
      const std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
      return;
    }
  }
}

void DetectionDuringRead::rethrowFailure() {
  const std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

Detection DetectionDuringRead::finish(const SourceText& source) {
  const std::string_view bytes = *source.bytes;
  if (thread_.joinable()) {
    post(bytes, true);
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return done_; });
    }
    thread_.join();
    rethrowFailure();
  } else {
    if (!walk_)
      walk_ = std::make_unique<DetectorWalk>(source.encoding,
                                             std::min(source.byteOrderMark, bytes.size()));
    walk_->walk(bytes, true);
  }
  assert(!settled_ || settled_->encoding == source.encoding);
  return walk_->finish();
}

}  // namespace quorla
