// One FILE of a quorlatxt-cli run: load the novel, do the command's work, and give its lines
// (text or JSON) to the ordered output.
//
// RunFile never raises for the file's own failures (cannot open, read, create, write; pieces
// that do not verify): it reports them on the console, "quorlatxt-cli: NAME: reason", and
// returns a result that says so. Other files of the run go on.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "cli/invocation.h"
#include "cli/output.h"

namespace quorla::cli {

struct RunContext {
  const Invocation& invocation;
  bool several;           // more than one FILE: "==> FILE <==" headers
  unsigned pieceThreads;  // threads that verify may check one file's pieces on
  OrderedOutput& out;
  Console& console;
  Progress& progress;
  // Set when the user interrupts: a split finishes the piece in hand and stops, files not
  // yet begun are left alone.
  const std::atomic<bool>& interrupted;
};

struct FileResult {
  bool ok = false;
  bool interrupted = false;
  std::size_t piecesWritten = 0;
};

FileResult RunFile(const RunContext& run, std::size_t index);

}  // namespace quorla::cli
