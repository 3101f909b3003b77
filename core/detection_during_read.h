// The heading detector's walk beside the read of its source. A ReadObserver hands it the text
// read so far after each block, and the block's whole lines are walked while they are still
// in the processor's cache, not read back from memory once the whole file is in. Once the
// text is long enough for it to pay, and where the process may run on a second processor,
// the walk goes on a thread of its own: the read (the kernel copying the file's pages) and
// the walk then overlap, and detecting the headings takes little longer than reading. When
// the read ends first, the reading thread takes parts of what that thread has not taken yet
// from the far end, a part at a time, until the two meet; each part has a detector of its
// own, and the detectors are joined in file order (HeadingDetector::append).
//
// The walk starts once the encoding is settled: the named one, or what the text read so far
// already decides (DetectEncodingOfStart); a text too short to decide it is walked whole
// when the read is done. The headings found are exactly DetectSourceHeadings' of the text.
//
// Failures: what the walk throws (EOutOfMemory, std::bad_alloc) comes out of the onBlock
// call after it, or out of finish().
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/detector_walk.h"
#include "core/heading.h"
#include "core/text_encoding.h"

namespace quorla {

class DetectionDuringRead {
 public:
  // `named`: the encoding the user named, or nullopt to detect it. `expectedSize`: the
  // text's length where it is known before the read (a regular file's size), else 0; a
  // long text's walk then goes on its own thread from the first block.
  explicit DetectionDuringRead(std::optional<TextEncoding> named, std::size_t expectedSize = 0);
  // Stops the walk's thread: the buffer the read fills must outlive this object (see
  // ReadToEnd into a string).
  ~DetectionDuringRead();
  DetectionDuringRead(const DetectionDuringRead&) = delete;
  DetectionDuringRead& operator=(const DetectionDuringRead&) = delete;

  // The read's observer: `readSoFar` as a ReadObserver gets it.
  void onBlock(std::string_view readSoFar);

  // The encoding settled while reading, with the text's byte-order mark: the named one, or
  // DetectEncoding's answer for the whole text. nullopt when the read ended first.
  const std::optional<DetectedEncoding>& settled() const { return settled_; }

  // Once the read is done: the rest of `source` walked and the detector's judgement.
  // `source.bytes` is the buffer the read filled; its encoding and mark are settled()'s
  // where that has a value.
  Detection finish(const SourceText& source);

 private:
  bool settle(std::string_view readSoFar);
  void post(std::string_view readSoFar, bool whole);
  void run();
  void rethrowFailure();
  // Where the walk's thread's part of the text ends, as far as it has been handed over.
  std::size_t partEnd() const { return std::min(posted_.size(), end_); }

  std::optional<TextEncoding> named_;
  std::size_t expectedSize_;
  std::optional<DetectedEncoding> settled_;
  std::size_t nextTry_ = 0;  // detection is tried again once this many bytes are read
  std::unique_ptr<DetectorWalk> walk_;

  // Between the reading thread and the walk's own.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view posted_;                   // the text read so far, as last handed over
  bool whole_ = false;                        // posted_ is the whole text
  std::size_t end_ = std::string_view::npos;  // where the thread's part ends, once known
  std::size_t taken_ = 0;                     // the text the thread has taken to walk
  bool stop_ = false;                         // the walk is no longer wanted
  bool done_ = false;                         // the walk's thread has ended its work
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace quorla
