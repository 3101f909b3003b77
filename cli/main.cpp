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
// the piece in hand, and the process then ends by the signal; an epub (SIGINT or SIGTERM)
// removes the books it was writing and ends by the signal at once.
#include <fcntl.h>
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

#include "cli/book_module.h"
#include "cli/file_job.h"
#include "cli/invocation.h"
#include "cli/output.h"
#include "cli/piece_folder.h"
#include "cli/report.h"
#include "cli/translate.h"
#include "core/book_cover.h"
#include "core/errors.h"
#include "core/shown_text.h"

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
      throw UsageError{
          Format(Tr("'%s' gives no name for a folder of its pieces; use -o DIR"), file.c_str())};
    }
    const std::string key = std::filesystem::path(folder->shown).lexically_normal().string();
    // A novel without an extension beside its folder: both would have one name.
    if (!folder->name.empty() && key == std::filesystem::path(file).lexically_normal().string()) {
      // A folder named as a novel has no pieces to place: its job says "Is a directory".
      struct stat info {};
      if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
      throw UsageError{Format(Tr("'%s' has no extension, so the folder of its pieces would take "
                                 "its own name; use -C DIR or -o DIR"),
                              file.c_str())};
    }
    auto [it, added] = owners.emplace(key, &file);
    if (!added) {
      throw UsageError{Format(Tr("'%s' and '%s' would share the folder '%s'"), it->second->c_str(),
                              file.c_str(), folder->shown.c_str())};
    }
  }
}

// A name as it goes into a usage message, between the message's own quotes: its line ends
// escaped.
std::string shownName(const std::string& name) {
  return quorla::ShownText(name, quorla::OutputKind::Pipe);
}

// Where a name leads: the device and inode of what it names when that exists, else the
// absolute path with "." and ".." and the links of its existing part resolved. Two names
// lead to one place exactly when their keys are equal.
std::string placeOf(const std::string& name) {
  struct stat info {};
  if (::stat(name.empty() ? "." : name.c_str(), &info) == 0)
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(name, error);
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  return "/" + (error ? absolute.lexically_normal() : resolved).string();
}

// split: a novel in the folder where another novel's pieces go could be overwritten by one
// of them (and a piece would then be split as that novel). Refused before anything is read
// or written, whatever the number of jobs. (A novel among its own pieces is safe: a piece is
// never written over its own source.)
void checkSourcesOutsidePieces(const Invocation& inv) {
  std::map<std::string, std::size_t> folders;  // place -> the novel whose pieces go there
  for (std::size_t i = 0; i < inv.files.size(); ++i) {
    if (const std::optional<PieceFolder> folder =
            PieceFolderFor(inv.files[i], inv.folder, inv.into))
      folders.emplace(placeOf(folder->shown), i);
  }
  for (std::size_t j = 0; j < inv.files.size(); ++j) {
    const std::string& file = inv.files[j];
    if (file == kStandardInput) continue;
    const auto it = folders.find(placeOf(std::filesystem::path(file).parent_path().string()));
    if (it == folders.end() || it->second == j) continue;
    const std::string& owner = inv.files[it->second];
    throw UsageError{Format(Tr("'%s' is in '%s', where the pieces of '%s' go, and could be "
                               "overwritten by one; split them in separate runs"),
                            shownName(file).c_str(),
                            shownName(PieceFolderFor(owner, inv.folder, inv.into)->shown).c_str(),
                            shownName(owner).c_str())};
  }
}

// epub: every novel needs a name for its book (unless -o names it); two novels whose books
// would have the same path (a.txt and a.md, or two folders' a.txt under -C DIR), a book over
// another novel, and a book name held by a folder, a link or anything but a regular file are
// refused before anything is read or written. A book is never written through a link, as a
// piece never is: replacing a link such as /dev/stdout would break it for everyone.
void checkBooks(const Invocation& inv) {
  std::map<std::string, const std::string*> owners;
  std::map<std::string, const std::string*> sources;
  for (const std::string& file : inv.files) {
    if (file != kStandardInput) sources.emplace(placeOf(file), &file);
  }
  const bool convert = inv.command == Command::Convert;
  const std::string ending =
      convert ? "." + std::string(ConversionName(*inv.conversion)) + ".txt" : ".epub";
  for (const std::string& file : inv.files) {
    const std::optional<std::string> book = BookFileFor(file, inv.folder, inv.into, ending);
    if (!book) {
      throw UsageError{convert
                           ? Format(Tr("'%s' gives no name for its converted text; use -o FILE"),
                                    shownName(file).c_str())
                           : Format(Tr("'%s' gives no name for its book; use -o FILE"),
                                    shownName(file).c_str())};
    }
    if (*book == kStandardOutput && inv.into) continue;
    const std::string key = std::filesystem::path(*book).lexically_normal().string();
    auto [it, added] = owners.emplace(key, &file);
    if (!added) {
      throw UsageError{Format(Tr("'%s' and '%s' would both be written as '%s'"),
                              shownName(*it->second).c_str(), shownName(file).c_str(),
                              shownName(*book).c_str())};
    }
    const auto other = sources.find(placeOf(*book));
    if (other != sources.end() && *other->second != file) {
      throw UsageError{Format(Tr("'%s' is the novel '%s', which the book of '%s' would overwrite"),
                              shownName(*book).c_str(), shownName(*other->second).c_str(),
                              shownName(file).c_str())};
    }
    // What the name leads to decides first (/dev/stdout to a pipe or terminal is no regular
    // file); a link to a regular file is refused as a link.
    struct stat link {
    }, target{};
    if (::lstat(book->c_str(), &link) != 0) continue;  // a new book
    const bool leads = ::stat(book->c_str(), &target) == 0;
    if (leads && S_ISDIR(target.st_mode))
      throw UsageError{Format(Tr("'%s' is a folder; -C '%s' writes the books into it"),
                              shownName(*book).c_str(), shownName(*book).c_str())};
    if (leads && !S_ISREG(target.st_mode))
      throw UsageError{Format(Tr("'%s' is not a regular file"), shownName(*book).c_str())};
    if (!S_ISREG(link.st_mode))
      throw UsageError{
          Format(Tr("'%s' is a symbolic link; not followed"), shownName(*book).c_str())};
  }
  // -o -: the book goes to standard output, which must be a file or a pipe, and holds nothing
  // else.
  if (inv.into && *inv.into == kStandardOutput) {
    if (inv.json)
      throw UsageError{Format(Tr("%s and %s cannot be used together"), "--json", "-o -")};
    if (::isatty(STDOUT_FILENO) == 1)
      throw UsageError{Tr("-o -: standard output is a terminal; redirect it to a file or a pipe")};
  }
}

// epub --cover: the picture is read once, before any novel, as a regular file under a size
// limit, and checked (cover.h); anything wrong with it is wrong usage, said once.
std::string loadCover(const std::string& name) {
  auto refused = [&](const std::string& why) {
    return UsageError{Format(Tr("--cover '%s': %s"), shownName(name).c_str(), why.c_str())};
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw refused(SystemReason(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw refused(SystemReason(errno));
  if (S_ISDIR(info.st_mode)) throw refused(Tr("is a folder"));
  if (!S_ISREG(info.st_mode)) throw refused(Tr("not a regular file"));
  const std::string tooLarge =
      Format(Tr("larger than %d MiB"), static_cast<int>(quorla::kMaxCoverSize / (1024 * 1024)));
  if (static_cast<std::uint64_t>(info.st_size) > quorla::kMaxCoverSize) throw refused(tooLarge);
  // One byte more than the limit is asked for: a file that grew meanwhile is still caught.
  std::string bytes(quorla::kMaxCoverSize + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw refused(SystemReason(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > quorla::kMaxCoverSize) throw refused(tooLarge);
  bytes.resize(got);
  bytes.shrink_to_fit();
  const quorla::CoverPicture picture = quorla::CheckCoverPicture(bytes);
  // The picture's problems are marked for the catalogs where they are worded (book_cover.cpp).
  if (!picture.type) throw refused(Tr(picture.problem.c_str()));
  return bytes;
}

// epub: Ctrl-C or a termination request removes the books being written (their temporary
// files) and then ends the process by the signal, as a shell expects.
extern "C" void onBookInterrupt(int signal) {
  quorla::cli::RemoveUnfinishedBooks();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

void catchBookInterrupt() {
  struct sigaction action {};
  action.sa_handler = onBookInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// One file named twice, by the same name or by two (a hard link, a symbolic link, a path
// through another folder), would be read twice at best and, under a split's sharing denied,
// fail one job or the other depending on timing. So it is refused before anything is read,
// whatever the number of jobs. Files are told apart by device and inode; a name that cannot
// be stated fails later, in its own job.
void checkDistinctFiles(const Invocation& inv) {
  if (inv.files.size() < 2) return;  // one name cannot clash
  std::map<std::pair<dev_t, ino_t>, const std::string*> seen;
  std::set<std::string> named;
  for (const std::string& file : inv.files) {
    if (!named.insert(file).second)
      throw UsageError{Format(Tr("'%s' is named twice"), file.c_str())};
    struct stat info {};
    const int status =
        file == kStandardInput ? ::fstat(STDIN_FILENO, &info) : ::stat(file.c_str(), &info);
    if (status != 0) continue;
    auto [it, added] = seen.emplace(std::make_pair(info.st_dev, info.st_ino), &file);
    if (!added) {
      throw UsageError{
          Format(Tr("'%s' and '%s' are the same file"), it->second->c_str(), file.c_str())};
    }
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
  WriteAll(STDERR_FILENO, Message(e.reason) + "\n" +
                              Format(Tr("Try '%s --help' for more information."), kProgram) + "\n");
  return 2;
}

// Standard output that failed: quiet when its reader has gone, as a pipe into `head` does.
int outputFailure(Console& console, int error) {
  if (error == EPIPE) return 0;
  console.message(Message(Tr("standard output"), SystemReason(error)));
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
  if (inv.command == Command::Split) checkSourcesOutsidePieces(inv);
  if (inv.command == Command::Epub || inv.command == Command::Convert) checkBooks(inv);
  if (inv.command == Command::Epub && inv.cover) inv.coverImage = loadCover(*inv.cover);
  // Jobs at a time, by default one per CPU. The CPUs are counted (from a file under /sys)
  // only where the number decides something: several files, or one file's pieces.
  const bool piecesInParallel = inv.command == Command::Split || inv.command == Command::Verify;
  const std::size_t wanted = inv.jobs > 0 ? inv.jobs
                             : several || piecesInParallel
                                 ? std::max(1u, std::thread::hardware_concurrency())
                                 : 1;
  // The descriptor limit matters only where more than one thing is wanted at a time.
  const std::size_t room = wanted > 1 ? descriptorRoom() : 1;
  const std::size_t threads = std::min({wanted, files, room});
  // One novel's headings or plan is listed on this thread alone: its language is read at its
  // first message, if it has one. Every other run reads it now, before its threads start.
  if (threads > 1 || (inv.command != Command::Headings && inv.command != Command::Plan))
    SetUpLanguage();

  Console console(STDERR_FILENO);
  // One more slot than files: the closing bracket of the JSON array goes last. A split's
  // names go out in blocks like any lines (one write per piece would be most of the system
  // calls it makes), each as its piece is written only on a terminal; an interrupted or
  // failed run still prints the names of the pieces it wrote.
  OrderedOutput out(STDOUT_FILENO, files + 1);
  if (inv.command == Command::Split) catchInterrupt();
  if (inv.command == Command::Epub) catchBookInterrupt();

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
  UseLanguageOfEnvironment();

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
    WriteAll(STDERR_FILENO, Message(ReasonOf(e)) + "\n");
    return 1;
  }
}
