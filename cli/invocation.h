// What the user asked quorlatxt-cli to do: the command, its options and its files, read from
// the command line with CLI11.
//
// ParseInvocation runs nothing and touches no file. Wrong usage raises UsageError with the
// reason in the user's terms, one line (exit status 2); --help and --version raise ShowText with
// what to print on standard output (exit status 0). A --regex pattern is compiled here, with the
// options the heading walk uses, so a bad pattern is wrong usage before any file is read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/novel.h"

namespace quorla::cli {

enum class Command { Headings, Plan, Split, Verify, Epub };

// The FILE that names standard input.
inline const std::string kStandardInput = "-";
// The book (epub -o -) that names standard output.
inline const std::string kStandardOutput = "-";

struct Invocation {
  Command command = Command::Headings;
  NovelOptions novel;  // encoding, rule, pattern, padding
  bool raw = false;    // headings: the source's bytes
  bool json = false;   // headings, plan
  bool quiet = false;  // only errors: no progress line, notes, piece names or "ok"
  bool verifyAfterSplit = false;
  std::optional<std::string> folder;  // -C DIR of split and verify: DIR/<novel>/
  std::optional<std::string> into;    // -o DIR of split and verify: DIR itself, one FILE;
                                      // -o FILE of epub: the book itself
  std::string title, author;          // epub: given, else guessed
  std::optional<std::string> cover;   // epub: a JPEG or PNG file
  std::string coverImage;             // epub: its bytes, read and checked before any novel
  bool vertical = false;              // epub: vertical right-to-left layout
  unsigned jobs = 0;                  // files at a time; 0 until resolved to the CPUs
  std::vector<std::string> files;
};

struct UsageError {
  std::string reason;
};

struct ShowText {
  std::string text;
};

Invocation ParseInvocation(int argc, const char* const* argv);

}  // namespace quorla::cli
