// quorlatxt-cli: the chapter core from the command line, for scripts, servers and libraries
// of novels.
//
//   quorlatxt-cli headings [--raw|--json] FILE...   the headings, one line each
//   quorlatxt-cli plan [--json] [--pad] FILE...       the pieces a split would write
//   quorlatxt-cli split [-C DIR | -o DIR] [--pad] [--verify] FILE...
//   quorlatxt-cli verify [-C DIR | -o DIR] [--pad] FILE...
//   quorlatxt-cli epub [-C DIR | -o FILE] [--title T] [--author A] [--cover IMAGE] FILE...
//   quorlatxt-cli convert --convert NAME [-C DIR | -o FILE] FILE...
//
// Each FILE is one job; -j N runs N jobs at a time on their own threads, and their output
// goes out in file order (output.h). A file that fails is reported and the others go on.
// Exit status 0 when everything was done, 1 when a file failed or standard output could not
// be written (messages on stderr, after whatever was printed up to that point), 2 on wrong
// usage (one line and a pointer to --help on stderr, nothing read or written). A reader
// that goes away (a closed pipe) ends the output quietly: the pieces of a split are still
// all written, and the status is what the work gave. Interrupted (SIGINT), a split finishes
// the piece in hand, and the process then ends by the signal.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "cli/file_job.h"
#include "cli/invocation.h"
#include "cli/output.h"
#include "cli/piece_folder.h"
#include "cli/report.h"
#include "core/errors.h"

namespace {

using namespace quorla::cli;

// Work this large shows progress on a terminal even as a single file.
constexpr std::uint64_t kLargeFile = 64ull * 1024 * 1024;

// Descriptors one job may hold at once: the source, two folders, a piece, a folder listing
// and one spare; and those the process keeps for itself (standard streams and the like).
constexpr rlim_t kDescriptorsPerJob = 6;
constexpr rlim_t kDescriptorsKept = 16;

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) { interrupted = true; }

// split: the first Ctrl-C lets the piece in hand be finished; a second one ends the process
// at once (SA_RESETHAND puts the default action back).
void catchInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

// split and verify: every novel needs a folder of its own (unless -o names one), and two
// novels that would share one are refused before anything is read or written.
void checkFolders(const Invocation& inv) {
  std::map<std::string, const std::string*> owners;
  for (const std::string& file : inv.files) {
    const std::optional<PieceFolder> folder = PieceFolderFor(file, inv.folder, inv.into);
    if (!folder) {
      throw UsageError{"'" + file + "' gives no name for a folder of its pieces; use -o DIR"};
    }
    const std::string key = std::filesystem::path(folder->shown).lexically_normal().string();
    // A novel without an extension beside its folder: both would have one name.
    if (!folder->name.empty() && key == std::filesystem::path(file).lexically_normal().string()) {
      // A folder named as a novel has no pieces to place: its job says "Is a directory".
      struct stat info {};
      if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
      throw UsageError{"'" + file +
                       "' has no extension, so the folder of its pieces would take its own "
                       "name; use -C DIR or -o DIR"};
    }
    auto [it, added] = owners.emplace(key, &file);
    if (!added) {
      throw UsageError{"'" + *it->second + "' and '" + file + "' would share the folder '" +
                       folder->shown + "'"};
    }
  }
}

// epub: every novel needs a name for its book (unless -o names it), and two novels whose
// books would have the same path (a.txt and a.md, or two folders' a.txt under -C DIR) are
// refused before anything is read or written.
void checkBooks(const Invocation& inv) {
  std::map<std::string, const std::string*> owners;
  const std::string ending = inv.command == Command::Convert
                                 ? "." + std::string(ConversionName(*inv.conversion)) + ".txt"
                                 : ".epub";
  for (const std::string& file : inv.files) {
    const std::optional<std::string> book = BookFileFor(file, inv.folder, inv.into, ending);
    if (!book) {
      throw UsageError{"'" + file + "' gives no name for its " +
                       (inv.command == Command::Convert ? "converted text" : "book") +
                       "; use -o FILE"};
    }
    const std::string key = std::filesystem::path(*book).lexically_normal().string();
    auto [it, added] = owners.emplace(key, &file);
    if (!added) {
      throw UsageError{"'" + *it->second + "' and '" + file + "' would both be written as '" +
                       *book + "'"};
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

// How many files (or one file's pieces) may be worked on at once: no more than the
// descriptor limit leaves room for.
std::size_t descriptorRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  const rlim_t room = limit.rlim_cur > kDescriptorsKept
                          ? (limit.rlim_cur - kDescriptorsKept) / kDescriptorsPerJob
                          : 0;
  return static_cast<std::size_t>(std::max<rlim_t>(room, 1));
}

int usageError(const UsageError& e) {
  WriteAll(STDERR_FILENO,
           Message(e.reason) + "\nTry '" + kProgram + " --help' for more information.\n");
  return 2;
}

// Standard output that failed: quiet when its reader has gone, as a pipe into `head` does.
int outputFailure(Console& console, int error) {
  if (error == EPIPE) return 0;
  console.message(Message("standard output", quorla::SysErrorMessage(error)));
  return 1;
}

// Progress goes to a terminal on standard error, and only while standard output is not a
// pipe: the program reading it (head, less) may be drawing on that same terminal.
bool progressWanted(const Invocation& inv) {
  if (inv.quiet || ::isatty(STDERR_FILENO) != 1) return false;
  struct stat out {};
  return ::fstat(STDOUT_FILENO, &out) != 0 || !(S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));
}

int runFiles(Invocation& inv) {
  const std::size_t files = inv.files.size();
  const bool several = files > 1;
  checkDistinctFiles(inv);
  if (inv.command == Command::Split || inv.command == Command::Verify) checkFolders(inv);
  if (inv.command == Command::Epub || inv.command == Command::Convert) checkBooks(inv);
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t room = descriptorRoom();
  const std::size_t wanted = inv.jobs > 0 ? inv.jobs : cpus;
  const std::size_t threads = std::min({wanted, files, room});

  Console console(STDERR_FILENO);
  // One more slot than files: the closing bracket of the JSON array goes last. A split's
  // names go out as each piece is written, so that they are there whatever ends the run.
  OrderedOutput out(STDOUT_FILENO, files + 1, inv.command == Command::Split);
  if (inv.command == Command::Split) catchInterrupt();

  // Progress only for a person watching, and only when the wait is worth it. Sizes come
  // from stat, which resolves the names exactly as the jobs' opens will.
  bool showProgress = progressWanted(inv);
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
  bool stopped = false;
  {
    Progress progress(console, showProgress, files, totalBytes);
    // One file alone may use every thread for its own pieces.
    const unsigned pieceThreads = several ? 1 : static_cast<unsigned>(std::min(wanted, room));
    const RunContext context{inv, several, pieceThreads, out, console, progress, interrupted};
    std::vector<FileResult> results(files);
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t i = next++; i < files; i = next++) results[i] = RunFile(context, i);
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();

    if (inv.json) out.write(files, "]\n");
    out.finish(files);
    for (const FileResult& r : results) {
      failed += r.ok || r.interrupted ? 0 : 1;
      piecesWritten += r.piecesWritten;
      stopped = stopped || r.interrupted;
    }
  }  // the progress line is cleared here, before the closing messages

  if (stopped || interrupted) {
    // Everything written is complete and named on standard output; now end as interrupted.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  int status = failed > 0 ? 1 : 0;
  if (out.failed()) status = std::max(status, outputFailure(console, out.error()));
  if (several && failed > 0) {
    console.message(SummaryLine(
        files, failed,
        inv.command == Command::Split ? std::optional<std::size_t>(piecesWritten) : std::nullopt));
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
    Console console(STDERR_FILENO);
    return outputFailure(console, errno);
  } catch (const UsageError& e) {
    return usageError(e);
  } catch (const std::exception& e) {
    // Only what no job could catch arrives here (no thread to start, no memory left).
    WriteAll(STDERR_FILENO, Message(quorla::MessageOf(e)) + "\n");
    return 1;
  }
}
