// One FILE of a quorlatxt-cli run: load the novel, do the command's work, and give its lines
// (text or JSON) to the ordered output.
//
// RunFile never raises for the file's own failures (cannot open, read, create, write; pieces
// that do not verify): it reports them on the console, with the file's name when the run
// has several files, and returns a result that says so. Other files of the run go on.
#pragma once

#include <cstddef>
#include <string>

#include "cli/invocation.h"
#include "cli/output.h"

namespace quorla::cli {

struct RunContext {
  const Invocation& invocation;
  bool several;  // more than one FILE: headers, one folder per novel, names with the folder
  unsigned pieceThreads;  // threads that verify may check one file's pieces on
  OrderedOutput& out;
  Console& console;
  Progress& progress;
};

struct FileResult {
  bool ok = false;
  std::size_t piecesWritten = 0;
};

FileResult RunFile(const RunContext& run, std::size_t index);

// Where epub writes the book of `fileName`: -o FILE, else <name>.epub in DIR (-C) or beside
// the novel.
std::string BookFileName(const Invocation& inv, const std::string& fileName);

// The folder that a novel's pieces get in a run of several files: its file name without
// folder and extension. Empty when the name cannot give one ("", ".", "..", "dir/").
std::string NovelFolderName(const std::string& fileName);

}  // namespace quorla::cli
