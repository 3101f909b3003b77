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

// Set once the book module is loaded; read from signal handlers, so a lock-free atomic.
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

enum class Which { Book, Conversion };

// Why a module cannot be loaded, from the loader's reason; `reason` null: it lacks its entry
// point.
std::string CannotLoad(Which which, const char* reason) {
  if (which == Which::Book) {
    return reason != nullptr ? Format(Tr("cannot load the book writer: %s"), reason)
                             : Tr("cannot load the book writer: no entry point");
  }
  return reason != nullptr ? Format(Tr("cannot load the script converter: %s"), reason)
                           : Tr("cannot load the script converter: no entry point");
}

// One loaded module: its path, its handle, and which one it is.
struct Module {
  std::string path;
  void* handle;
  Which which;

  // The module's entry point `name`.
  template <class Entry>
  Entry entry(const char* name) const {
    const auto function = reinterpret_cast<Entry>(::dlsym(handle, name));
    if (function == nullptr) throw Failure(path, CannotLoad(which, nullptr));
    return function;
  }
};

// `relative`: the module's path relative to the program's folder (the build places both so
// in the build tree too).
Module Open(const char* relative, Which which) {
  const std::string path = ProgramFolder() + "/" + relative;
  // Loaded for good: the module's code must stay while any book is written or text
  // converted, and the process ends soon after the last one.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw Failure(path, CannotLoad(which, reason != nullptr ? reason : Tr("unknown reason")));
  }
  return {path, handle, which};
}

const Module& BookModule() {
  // Several files may make books at once: the first one loads the module, once; a failed
  // load is tried again by the next.
  static const Module module = [] {
    Module m = Open(QUORLA_EPUB_MODULE, Which::Book);
    // Looked up now: a signal may need it while the first book is written.
    removeUnfinished.store(
        m.entry<decltype(&quorla_remove_unfinished_books)>("quorla_remove_unfinished_books"));
    return m;
  }();
  return module;
}

}  // namespace

WriteEpubFunction LoadEpubWriter() {
  return BookModule().entry<decltype(&quorla_epub_writer)>("quorla_epub_writer")();
}

MakeConverterFunction LoadBookConverter() {
  return BookModule().entry<decltype(&quorla_script_converter)>("quorla_script_converter")();
}

TextConversion LoadTextConversion() {
  static const Module module = Open(QUORLA_CONVERT_MODULE, Which::Conversion);
  return {module.entry<decltype(&quorla_script_converter)>("quorla_script_converter")(),
          module.entry<decltype(&quorla_converted_text)>("quorla_converted_text")()};
}

void RemoveUnfinishedBooks() noexcept {
  if (const auto remove = removeUnfinished.load()) remove();
}

}  // namespace quorla::cli
