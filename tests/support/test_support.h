// Small helpers shared by the core, command-line and window tests: a scratch folder, whole-file
// I/O, a guard that changes the current folder for one test, running a body in a child
// process, and the C library's iconv as the tests' reference converter (with its names of
// the core's encodings).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_encoding.h"

namespace quorla::test {

// A fresh folder under the system's temp folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Makes `folder` current for the guard's lifetime.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder);
  ~CurrentFolder();

 private:
  std::filesystem::path previous_;
};

// The message of the `Error` that `call` raises, or "(nothing raised)"; any other exception
// passes on and fails the test.
template <typename Error>
std::string MessageOfCall(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Runs `body` in a forked child and returns what it returned, or the message of what it
// raised; a child that dies or exits otherwise gives "(child status N)". For tests that
// change what cannot be changed back in-process: the user, resource limits.
std::string RunInChild(const std::function<std::string()>& body);

// Lowers this process's address-space limit to what it maps now plus `headroom` bytes; for
// use inside RunInChild. False when the limit cannot be set.
bool LimitAddressSpace(std::size_t headroom);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Names of the regular files directly in `folder`, sorted.
std::vector<std::string> ListFiles(const std::filesystem::path& folder);

// What the C library's iconv made of an input.
struct Converted {
  std::string bytes;     // what it wrote
  std::size_t used = 0;  // input bytes it consumed
  int error = 0;         // errno of the conversion's failure; 0 when all the input converted
};

// `input` converted by the C library's iconv from `from` to `to` (iconv names: "UTF-8",
// "CP936", "GB18030", "UTF-16LE", "UTF-32LE", ...), writing at most `room` bytes; it stops at
// the first byte it cannot convert or when the room is full. Independent of the core, so the
// tests' reference. Fails the test when iconv has no such converter.
Converted Iconv(std::string_view input, const char* to, const char* from,
                std::size_t room = std::string_view::npos);

// The C library's iconv name of `encoding`.
const char* IconvName(TextEncoding encoding);

// `n` (0 to 999) written in Chinese numerals as chapter numbers usually are: 十二, 一百零五,
// 一百一十; with `bareTen`, 一百十 as some books write it.
std::string WrittenInChinese(int n, bool bareTen = false);

// The whole of `input` converted; throws std::runtime_error when a byte cannot be.
std::string Convert(std::string_view input, const char* to, const char* from);

// GBK bytes of the few Chinese words the fixtures use.
inline const std::string kDi = "\xB5\xDA";               // 第
inline const std::string kZhang = "\xD5\xC2";            // 章
inline const std::string kYi = "\xD2\xBB";               // 一
inline const std::string kEr = "\xB6\xFE";               // 二
inline const std::string kSan = "\xC8\xFD";              // 三
inline const std::string kJuan = "\xBE\xED";             // 卷
inline const std::string kTitle = "\xBF\xAA\xCA\xBC";    // 开始
inline const std::string kIdeoSpace = "\xA1\xA1";        // full-width space
inline const std::string kPreface = "\xC7\xB0\xD1\xD4";  // 前言

// "第<n>章 <title>" in GBK, <n> one of the numerals above.
inline std::string Heading(const std::string& numeral, const std::string& title = kTitle) {
  return kDi + numeral + kZhang + " " + title;
}

// What epubcheck finds in `book`: its error, warning and fatal lines, or the exit status when
// it fails without one; empty when the book is clean. nullopt when epubcheck is not installed.
std::optional<std::string> EpubCheckFindings(const std::string& book);

}  // namespace quorla::test
