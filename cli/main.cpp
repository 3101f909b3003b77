// quorlatxt-cli: the chapter core from the command line, for scripts, servers and libraries
// of novels.
//
//   quorlatxt-cli headings [--raw|--json] FILE...   the headings, one line each
//   quorlatxt-cli plan [--json] [--pad] FILE...       the pieces a split would write
//   quorlatxt-cli split [-C DIR] [--pad] [--verify] FILE...
//   quorlatxt-cli verify [-C DIR] [--pad] FILE...
//   quorlatxt-cli epub [-C DIR | -o FILE] [--title T] [--author A] [--cover IMAGE] FILE...
//
// Each FILE is one job; -j N runs N jobs at a time on their own threads, and their output
// goes out in file order (output.h). A file that fails is reported and the others go on.
// Exit status 0 when everything was done, 1 when a file failed or standard output could not
// be written (messages on stderr, after whatever was printed up to that point), 2 on wrong
// usage (usage on stderr, nothing read or written).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "cli/file_job.h"
#include "cli/invocation.h"
#include "cli/output.h"
#include "core/errors.h"

namespace {

using namespace quorla::cli;

// Work this large shows progress on a terminal even as a single file.
constexpr std::uint64_t kLargeFile = 64ull * 1024 * 1024;

// With several files, split and verify give each novel a folder named after it; two
// sources that would share one are refused before anything is read or written.
void checkFolderNames(const Invocation& inv) {
  std::map<std::string, const std::string*> owners;
  for (const std::string& file : inv.files) {
    const std::string name = NovelFolderName(file);
    if (name.empty()) throw UsageError{"'" + file + "' names no file to name a folder after"};
    auto [it, added] = owners.emplace(name, &file);
    if (!added) {
      throw UsageError{"'" + *it->second + "' and '" + file + "' would share the folder '" + name +
                       "'"};
    }
  }
}

// One file named twice, by the same name or by two (a hard link, a symbolic link, a path
// through another folder), would be read twice at best and, under a split's sharing denied,
// fail one job or the other depending on timing. So it is refused before anything is read,
// whatever the number of jobs. Files are told apart by device and inode; a name that cannot
// be stated fails later, in its own job.
void checkDistinctFiles(const Invocation& inv) {
  std::map<std::pair<dev_t, ino_t>, const std::string*> seen;
  std::set<std::string> named;
  for (const std::string& file : inv.files) {
    if (!named.insert(file).second) throw UsageError{"'" + file + "' is named twice"};
    struct stat info {};
    const int status =
        file == kStandardInput ? ::fstat(STDIN_FILENO, &info) : ::stat(file.c_str(), &info);
    if (status != 0) continue;
    auto [it, added] = seen.emplace(std::make_pair(info.st_dev, info.st_ino), &file);
    if (!added) throw UsageError{"'" + *it->second + "' and '" + file + "' are the same file"};
  }
}

// Two novels whose books would have the same name (a.txt and a.md, or two folders' a.txt
// under -C DIR) are refused before anything is read or written.
void checkBookNames(const Invocation& inv) {
  std::map<std::string, const std::string*> owners;
  for (const std::string& file : inv.files) {
    const std::string book = std::filesystem::path(BookFileName(inv, file)).lexically_normal();
    auto [it, added] = owners.emplace(book, &file);
    if (!added) {
      throw UsageError{"'" + *it->second + "' and '" + file + "' would both be written as '" +
                       book + "'"};
    }
  }
}

int usageError(const UsageError& e) {
  WriteAll(STDERR_FILENO, "quorlatxt-cli: " + e.reason + "\n" + UsageSynopsis() +
                              "Try 'quorlatxt-cli --help' for more information.\n");
  return 2;
}

int runFiles(Invocation& inv) {
  const std::size_t files = inv.files.size();
  const bool several = files > 1;
  checkDistinctFiles(inv);
  if (several && (inv.command == Command::Split || inv.command == Command::Verify)) {
    checkFolderNames(inv);
  }
  if (several && inv.command == Command::Epub) checkBookNames(inv);
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(inv.jobs > 0 ? inv.jobs : cpus, files);

  Console console(STDERR_FILENO);
  // One more slot than files: the closing bracket of a JSON array goes last.
  OrderedOutput out(STDOUT_FILENO, files + 1);

  // Progress only for a person watching a terminal, and only when the wait is worth it.
  // Sizes come from stat, which resolves the names exactly as the jobs' opens will.
  bool showProgress = !inv.quiet && ::isatty(STDERR_FILENO) == 1;
  std::uint64_t totalBytes = 0;
  bool large = several;
  if (showProgress) {
    for (const std::string& file : inv.files) {
      struct stat info {};
      if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        totalBytes += static_cast<std::uint64_t>(info.st_size);
        large = large || static_cast<std::uint64_t>(info.st_size) > kLargeFile;
      }
    }
  }
  showProgress = showProgress && large;
  if (showProgress) out.shareTerminalWith(&console);

  std::size_t failed = 0;
  std::size_t piecesWritten = 0;
  {
    Progress progress(console, showProgress, files, totalBytes);
    // One file alone may use every thread for its own pieces.
    const unsigned pieceThreads = several ? 1 : (inv.jobs > 0 ? inv.jobs : cpus);
    const RunContext context{inv, several, pieceThreads, out, console, progress};
    std::vector<FileResult> results(files);
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t i = next++; i < files; i = next++) results[i] = RunFile(context, i);
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();

    if (inv.json && several) out.write(files, "]\n");
    out.finish(files);
    for (const FileResult& r : results) {
      failed += r.ok ? 0 : 1;
      piecesWritten += r.piecesWritten;
    }
  }  // the progress line is cleared here, before the closing messages

  int status = failed > 0 ? 1 : 0;
  if (out.failed()) {
    console.message("Stream write error");
    status = 1;
  }
  if (several && failed > 0) {
    std::string summary = "quorlatxt-cli: " + std::to_string(files - failed) + " files done, " +
                          std::to_string(failed) + " failed";
    if (inv.command == Command::Split) {
      summary += ", " + std::to_string(piecesWritten) + " pieces written";
    }
    console.message(summary);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe or a file-size limit must make a write fail (and be reported once the
  // pieces are written) instead of a signal killing the process in the middle of a split.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  Invocation inv;
  try {
    inv = ParseInvocation(argc, argv);
    return runFiles(inv);
  } catch (const ShowText& shown) {
    if (WriteAll(STDOUT_FILENO, shown.text)) return 0;
    WriteAll(STDERR_FILENO, "Stream write error\n");
    return 1;
  } catch (const UsageError& e) {
    return usageError(e);
  } catch (const std::exception& e) {
    // Only what no job could catch arrives here (no thread to start, no memory left).
    WriteAll(STDERR_FILENO, quorla::MessageOf(e) + "\n");
    return 1;
  }
}
