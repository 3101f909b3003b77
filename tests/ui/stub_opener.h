// StubOpener: a stand-in `xdg-open` put first on PATH for a test's lifetime, so that tests of the
// shell launcher and of the buttons that use it see exactly what the opener was given.
//
// The stub is a small script in a temporary folder; kRecordArgs writes its argument count and
// its arguments (each ending in NUL) to a record file. The launcher never waits, so tests wait
// (bounded) for the record to appear.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace quorla::uitest {

namespace fs = std::filesystem;

using quorla::test::ReadFile;

// A temporary folder first on PATH for the test's lifetime, holding the stand-in opener when a
// script is given. The script finds its record and release files beside itself.
class StubOpener {
 public:
  explicit StubOpener(const std::optional<std::string>& script) : dir_(scratch_.path()) {
    if (script) {
      const fs::path file = dir_ / "xdg-open";
      std::ofstream(file, std::ios::binary) << *script;
      chmod(file.c_str(), 0755);
    }
    if (const char* old = std::getenv("PATH")) oldPath_ = old;
    const std::string path = dir_.string() + (oldPath_ ? ":" + *oldPath_ : std::string());
    setenv("PATH", path.c_str(), 1);
  }
  ~StubOpener() {
    if (oldPath_) {
      setenv("PATH", oldPath_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  StubOpener(const StubOpener&) = delete;
  StubOpener& operator=(const StubOpener&) = delete;

  fs::path dir() const { return dir_; }
  fs::path record() const { return dir_ / "record"; }
  fs::path release() const { return dir_ / "release"; }

  // The record once the stub has finished it; nullopt if it never comes (bounded wait).
  std::optional<std::string> WaitForRecord() const {
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(dir_ / "record.done")) return ReadFile(record());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  quorla::test::ScratchDir scratch_;
  fs::path dir_;
  std::optional<std::string> oldPath_;
};

// Writes "<argc>\n" and every argument followed by NUL, then marks the record done so the test
// never reads half of it. Shell built-ins only: some tests leave nothing else on PATH.
inline const std::string kRecordArgs =
    "#!/bin/sh\n"
    "RECORD=\"${0%/*}/record\"\n"
    "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } "
    "> \"$RECORD\"\n"
    ": > \"$RECORD.done\"\n";

inline std::vector<std::string> ParseArgs(const std::string& record, std::string* count) {
  const std::size_t eol = record.find('\n');
  *count = record.substr(0, eol);
  std::vector<std::string> args;
  std::size_t start = eol + 1;
  for (std::size_t nul; (nul = record.find('\0', start)) != std::string::npos; start = nul + 1) {
    args.push_back(record.substr(start, nul - start));
  }
  return args;
}

}  // namespace quorla::uitest
