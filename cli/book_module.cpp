#include "cli/book_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>

#include "cli/report.h"
#include "cli/translate.h"

namespace quorla::cli {

namespace {

// Set once the module is loaded; read from signal handlers, so a lock-free atomic.
std::atomic<decltype(&quorla_remove_unfinished_books)> removeUnfinished{nullptr};
static_assert(decltype(removeUnfinished)::is_always_lock_free);

// The folder of the running program, from /proc/self/exe: where it was started from says
// nothing (a name found on PATH, a link).
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string program(path, static_cast<std::size_t>(n));
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? "." : program.substr(0, slash);
}

WriteEpubFunction Load() {
  // QUORLA_EPUB_MODULE: the module's path relative to the program's folder (the build
  // places both so in the build tree too).
  const std::string module = ProgramFolder() + "/" + QUORLA_EPUB_MODULE;
  // Loaded for good: the writer's code must stay while any book is written, and the process
  // ends soon after the last one.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw Failure(module, Format(Tr("cannot load the book writer: %s"),
                                 reason != nullptr ? reason : Tr("unknown reason")));
  }
  auto entry =
      reinterpret_cast<decltype(&quorla_epub_writer)>(::dlsym(handle, "quorla_epub_writer"));
  auto remove = reinterpret_cast<decltype(&quorla_remove_unfinished_books)>(
      ::dlsym(handle, "quorla_remove_unfinished_books"));
  if (entry == nullptr || remove == nullptr)
    throw Failure(module, Tr("cannot load the book writer: no entry point"));
  removeUnfinished.store(remove);
  return entry();
}

}  // namespace

WriteEpubFunction LoadEpubWriter() {
  // Several files may make books at once: the first one loads the module, once; a failed
  // load is tried again by the next.
  static const WriteEpubFunction writer = Load();
  return writer;
}

void RemoveUnfinishedBooks() noexcept {
  if (const auto remove = removeUnfinished.load()) remove();
}

}  // namespace quorla::cli
