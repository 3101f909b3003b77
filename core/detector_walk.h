// The heading detector's walk of a source in its own encoding: the source's lines handed to a
// HeadingDetector in file order, most of them sorted as text or blank on a look at their
// first bytes, and only the few that may be headings decoded and read (detector_walk.cpp).
//
// DetectorWalk walks a source as far as it has been read, a run of whole lines at a time,
// so that a text can be walked block by block while it is still being read (each block
// while it is in the processor's cache); DetectSourceHeadings (heading_detector.h) walks a
// whole source at once through it. DetectionDuringRead (detection_during_read.h) runs it
// beside the read.
//
// Failures: none of its own (std::bad_alloc from the detector, EOutOfMemory from decoding).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/heading_detector.h"
#include "core/text_encoding.h"

namespace quorla {

class PairLooks;

class DetectorWalk {
 public:
  // A source in `encoding` whose first `byteOrderMark` bytes are its mark. UTF-16 is decoded
  // `pieceBytes` at a time, once the whole text is there.
  DetectorWalk(TextEncoding encoding, std::size_t byteOrderMark, std::size_t pieceBytes = 4 << 20);
  // The lines of a source from `lineStart` on (not UTF-16), whose lines before it another
  // walk takes at the same time; that walk then append()s this one. `onSameThread`: an
  // earlier walk of the same source on this walk's thread, whose table of first characters
  // this one shares rather than filling (and faulting in) one of its own; the table is
  // filled as lines meet new characters, so it is never shared between threads.
  struct AfterAnother {
    std::size_t lineStart;
    const DetectorWalk* onSameThread = nullptr;
  };
  DetectorWalk(TextEncoding encoding, AfterAnother part);
  ~DetectorWalk();
  DetectorWalk(const DetectorWalk&) = delete;
  DetectorWalk& operator=(const DetectorWalk&) = delete;

  // Walks the lines of `bytes` (the source from its first byte, as far as it has been read)
  // that the calls before have not: with `whole`, to its end; else only the lines a line end
  // closes (a CR that is the last byte waits for the next call, which may bring its LF).
  // Every call sees the same bytes at the same place, each time at least as many.
  void walk(std::string_view bytes, bool whole);
  // Where the lines walked so far end.
  std::size_t walked() const { return walked_; }
  // Takes on the lines `later` walked (from where this walk's lines end) as if this walk had.
  void append(DetectorWalk&& later);
  // The detector's judgement, once the whole source has been walked.
  Detection finish();

 private:
  std::size_t wholeLinesEnd(std::string_view bytes);
  void walkUtf8(std::string_view text);
  void walkLegacy(std::string_view text);

  TextEncoding encoding_;
  std::size_t byteOrderMark_;
  std::size_t pieceBytes_;
  std::size_t walked_;    // the lines before this offset have been walked
  std::size_t lookedAt_;  // no line end lies in [walked_, lookedAt_)
  HeadingDetector detector_;
  std::shared_ptr<PairLooks> pairLooks_;  // a legacy encoding's
  std::string buffer_;                    // a decoded line's room, kept between lines
};

}  // namespace quorla
