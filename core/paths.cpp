#include "core/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorla {

namespace {

std::string currentFolder() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

std::string ExpandFileName(const std::string& fileName) {
  if (fileName.empty()) return {};
  std::string path = fileName;
  if (path.front() != '/') {
    const std::string folder = currentFolder();
    // A current folder that was removed has no name any more. Shown against "/", the name
    // would point at a file that may well exist there; shown as given, it stays the truth.
    if (folder.empty()) return fileName;
    path = folder + "/" + fileName;
  }
  // Fold the path lexically, the way a shell shows it: "a//b" -> "a/b", "a/./b" -> "a/b",
  // "a/x/../b" -> "a/b". ".." at the root stays at the root.
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(std::move(segment));
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& segment : segments) {
    result += '/';
    result += segment;
  }
  if (result.empty()) result.push_back('/');
  // A trailing slash names a folder; keep it so the message shows what was asked for.
  if (path.back() == '/' && result != "/") result += "/";
  return result;
}

}  // namespace quorla
