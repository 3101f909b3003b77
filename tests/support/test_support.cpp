/*
 * Does the chores the tests need around the code they check. ScratchDir and CurrentFolder undo in
 * their destructors what their constructors did. RunInChild forks, so a limit set by
 * LimitAddressSpace in its body ends with the child, and it brings the body's string back through
 * a pipe. Convert throws on the error that Iconv returns in its result, and Iconv reuses
 * converters kept per thread. EpubCheckFindings runs an external program through the shell and
 * filters the log it leaves.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

namespace quorla::test {

ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X's in the buffer it is given, so the pattern must be a writable
  // string and holds the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorla-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Restore write permission that a test took away, so everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The permission is added while the iterator still stands on the folder; the next increment
    // has to open it.
    if (it->is_directory(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  // The walk yields only what lies below path_, so the folder itself needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

CurrentFolder::CurrentFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

CurrentFolder::~CurrentFolder() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

std::string RunInChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(pipeFds[0]);
    std::string result;
    try {
      result = body();
    } catch (const std::exception& e) {
      result = e.what();
    }
    // write may take only part of a long result. An empty one skips the loop, and the parent then
    // returns an empty string.
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = write(pipeFds[1], result.data() + done, result.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<std::size_t>(n);
    }
    // _exit ends the child here: it must not return into the test runner, nor flush stdio buffers
    // copied from the parent.
    _exit(0);
  }
  // The parent must drop its own write end, or read would never report end of file and the loop
  // below would hang.
  close(pipeFds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after reading: a child with more output than the pipe holds would block in write
  // and never exit.
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "(child status " + std::to_string(status) + ")";
  return result;
}

bool LimitAddressSpace(std::size_t headroom) {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return false;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  // statm counts pages: 25000 pages of 4096 bytes make 102400000 bytes, plus headroom. Only the
  // soft limit changes; the hard one goes back as it was read.
  limit.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> ListFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// One converter, closed with its owner.
struct IconvHandle {
  iconv_t cd{};
  IconvHandle() = default;
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  ~IconvHandle() {
    // Null means never opened and -1 a failed open; neither may be passed to iconv_close.
    if (cd != iconv_t{} && cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

}  // namespace

Converted Iconv(std::string_view input, const char* to, const char* from, std::size_t room) {
  // Opening a converter costs far more than a short conversion: each pair is opened once
  // per thread.
  thread_local std::map<std::pair<std::string, std::string>, IconvHandle> converters;
  iconv_t& cd = converters[{to, from}].cd;
  // The reference writes into the map, so a failed open is remembered as -1 and reported again on
  // each later call without a new attempt.
  if (cd == iconv_t{}) cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no converter from " << from << " to " << to;
    return {{}, 0, EINVAL};
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  // Any conversion of these encodings writes at most four bytes per input byte, plus a mark.
  Converted result;
  // Ten input bytes with the default room give 10 * 4 + 8 = 48 bytes; a room of 5 gives 5, and a
  // longer result then ends in E2BIG.
  result.bytes.assign(std::min(room, input.size() * 4 + 8), '\0');
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char* out = result.bytes.data();
  std::size_t outLeft = result.bytes.size();
  if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) result.error = errno;
  result.bytes.resize(result.bytes.size() - outLeft);
  result.used = input.size() - inLeft;
  return result;
}

const char* IconvName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Gbk:
      return "CP936";
    case TextEncoding::Gb18030:
      return "GB18030";
    case TextEncoding::Utf8:
      return "UTF-8";
    case TextEncoding::Utf16Le:
      return "UTF-16LE";
    case TextEncoding::Utf16Be:
      return "UTF-16BE";
    case TextEncoding::Big5:
      return "BIG5";
  }
  return "UTF-8";
}

std::string WrittenInChinese(int n, bool bareTen) {
  static const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  // Values above 999 or below 0 would index outside kDigits.
  if (n < 10) return kDigits[n];
  if (n < 20) return std::string("十") + (n % 10 ? kDigits[n % 10] : "");
  if (n < 100) return std::string(kDigits[n / 10]) + "十" + (n % 10 ? kDigits[n % 10] : "");
  std::string out = std::string(kDigits[n / 100]) + "百";
  const int rest = n % 100;
  if (rest == 0) return out;
  if (rest < 10) return out + "零" + kDigits[rest];
  // With bareTen, 110 ends in 十 alone here; otherwise it falls through to the last line, where 10
  // / 10 puts 一 before 十.
  if (rest < 20 && bareTen) return out + "十" + (rest % 10 ? kDigits[rest % 10] : "");
  return out + kDigits[rest / 10] + "十" + (rest % 10 ? kDigits[rest % 10] : "");
}

std::string Convert(std::string_view input, const char* to, const char* from) {
  Converted converted = Iconv(input, to, from);
  if (converted.error != 0) {
    throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
  }
  return std::move(converted.bytes);
}

// epubcheck's findings on `book` (errors, warnings; its exit status), or nullopt when it is
// not installed.
std::optional<std::string> EpubCheckFindings(const std::string& book) {
  // Debian installs epubcheck as a jar that only a binfmt handler makes executable.
  const char* jar = "/usr/share/java/epubcheck.jar";
  std::string command;
  if (std::filesystem::exists(jar) && std::system("command -v java >/dev/null 2>&1") == 0) {
    // A short run: the quick compiler and the serial collector halve its start-up.
    command = std::string("java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar ") + jar;
  } else if (std::system("epubcheck --version >/dev/null 2>&1") == 0) {
    command = "epubcheck";
  } else {
    return std::nullopt;
  }
  const std::string log = book + ".check";
  const int status = std::system((command + " -q '" + book + "' >'" + log + "' 2>&1").c_str());
  std::string findings;
  const std::string out = ReadFile(log);
  std::remove(log.c_str());
  std::size_t start = 0;
  while (start < out.size()) {
    // The last line may lack its newline; it then ends at the end of the text, and start passes
    // the size.
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos ||
        line.find("FATAL") != std::string::npos)
      findings += line + "\n";
    start = end + 1;
  }
  // A run that failed without a matching line, such as a Java start-up error, must not look like
  // an empty result, so its whole output is returned.
  if (status != 0 && findings.empty())
    findings = "exit status " + std::to_string(status) + ": " + out;
  return findings;
}

}  // namespace quorla::test
