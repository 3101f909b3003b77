#include "core/detection_during_read.h"

#include <cassert>
#include <vector>

#include "core/byte_search.h"
#include "core/processors.h"

namespace quorla {

namespace {

// Below this much text the walk stays on the reading thread: a thread's start costs about
// as much as walking a few hundred KiB.
constexpr std::size_t kOwnThreadFrom = std::size_t{4} << 20;

// The walk's thread takes the text a step at a time.
constexpr std::size_t kStep = std::size_t{1} << 20;
// Once the read is done, the reading thread walks what the walk's thread has not taken yet
// from the far end, a part of this size at a time, each with a walk of its own, until the
// two meet: whichever of them runs slower (a fault storm, another process on its processor),
// the other takes more, and neither waits for the other longer than one part or step takes.
// With less than a part and a step left, the walk's thread walks the rest alone.
constexpr std::size_t kPart = std::size_t{2} << 20;

}  // namespace

DetectionDuringRead::DetectionDuringRead(std::optional<TextEncoding> named,
                                         std::size_t expectedSize)
    : named_(named), expectedSize_(expectedSize) {}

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
  if (std::max(readSoFar.size(), expectedSize_) >= kOwnThreadFrom && MayUseSecondProcessor()) {
    // What this thread has walked so far counts as taken: nobody walks it again.
    taken_ = walk_->walked();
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

// The walk's thread: the text handed over walked a step at a time up to the end of its part
// (the whole text, less the parts finish() takes from the far end), so that finish() finds
// most of what was not walked yet still untaken.
void DetectionDuringRead::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || whole_ || taken_ < partEnd(); });
    if (stop_) return;
    const std::size_t to = std::min(partEnd(), taken_ + kStep);
    const bool last = whole_ && to == partEnd();
    taken_ = to;
    const std::string_view text = posted_.substr(0, to);
    lock.unlock();
    try {
      walk_->walk(text, last);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      done_ = true;
      changed_.notify_all();
      return;
    }
    lock.lock();
    if (last) {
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
    {
      const std::lock_guard lock(mutex_);
      posted_ = bytes;
      whole_ = true;
    }
    changed_.notify_all();
    // The reading thread is free: it takes parts from the end of what the walk's thread has
    // not taken yet, each cut at a line start, and their lines are joined after the walk
    // thread's in file order. UTF-16 is not cut: its line ends are two bytes.
    std::vector<std::unique_ptr<DetectorWalk>> parts;  // the last part of the text first
    const bool cut =
        source.encoding != TextEncoding::Utf16Le && source.encoding != TextEncoding::Utf16Be;
    while (cut) {
      std::size_t from = 0, to = 0;
      {
        const std::lock_guard lock(mutex_);
        to = std::min(end_, bytes.size());
        if (done_ || to - taken_ < kPart + kStep) break;
        from = LineStartIn(bytes, to - kPart, to - 1);
        if (from == std::string_view::npos || from <= taken_) break;
        end_ = from;
      }
      const DetectorWalk* before = parts.empty() ? nullptr : parts.back().get();
      parts.push_back(std::make_unique<DetectorWalk>(source.encoding,
                                                     DetectorWalk::AfterAnother{from, before}));
      parts.back()->walk(bytes.substr(0, to), true);
    }
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return done_; });
    }
    thread_.join();
    rethrowFailure();
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) walk_->append(std::move(**part));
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
