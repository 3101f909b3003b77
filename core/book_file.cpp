#include "core/book_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>

namespace quorla {

namespace {

// ---- the list of temporary files that have a name ----
//
// Entries are never freed, only reused, so a signal handler can walk the list at any moment.
// An entry's name is written between two steps of its sequence number (odd while it is being
// written); the handler copies a name and removes the file only when the number did not move
// meanwhile, so it never acts on a name half overwritten.
struct Pending {
  std::atomic<bool> taken{false};
  std::atomic<bool> live{false};
  std::atomic<unsigned> sequence{0};
  char path[PATH_MAX] = {};
  Pending* next = nullptr;  // set once, before the entry joins the list
};

std::atomic<Pending*> gPending{nullptr};

Pending* ListTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return nullptr;  // no such name could have been opened
  Pending* entry = nullptr;
  for (Pending* p = gPending.load(); p != nullptr && entry == nullptr; p = p->next) {
    bool expected = false;
    if (p->taken.compare_exchange_strong(expected, true)) entry = p;
  }
  const bool fresh = entry == nullptr;
  if (fresh) {
    entry = new (std::nothrow) Pending;
    if (entry == nullptr) return nullptr;
    entry->taken = true;
  }
  entry->sequence.fetch_add(1);
  std::memcpy(entry->path, path.c_str(), path.size() + 1);
  entry->sequence.fetch_add(1);
  entry->live = true;
  if (fresh) {
    entry->next = gPending.load();
    while (!gPending.compare_exchange_weak(entry->next, entry)) {
    }
  }
  return entry;
}

void Unlist(Pending* entry) {
  if (entry == nullptr) return;
  entry->live = false;
  entry->taken = false;
}

// ---- the source ----

struct Sink {
  std::string book;       // the book's name
  int target = -1;        // the descriptor the book goes to, or -1 for `book` itself
  std::string temporary;  // the temporary file's name, while it has one
  Pending* listed = nullptr;
  int fd = -1;
  zip_uint64_t position = 0;  // where the next write goes
  zip_uint64_t size = 0;      // bytes written so far
  zip_error_t error;
};

zip_int64_t Fail(Sink& s, int code, int system) {
  zip_error_set(&s.error, code, system);
  return -1;
}

// Six letters and digits that differ from one call to the next and from one process to
// another.
std::string UniqueTag() {
  static std::atomic<std::uint64_t> counter = [] {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
      seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
             static_cast<std::uint64_t>(std::time(nullptr));
    return seed;
  }();
  std::uint64_t v = counter.fetch_add(0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
  v ^= v >> 31;
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string tag;
  for (int i = 0; i < 6; ++i, v /= 36) tag += kDigits[v % 36];
  return tag;
}

void Discard(Sink& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  if (!s.temporary.empty()) ::unlink(s.temporary.c_str());
  Unlist(s.listed);
  s.listed = nullptr;
  s.temporary.clear();
}

zip_int64_t BeginWrite(Sink& s) {
  s.position = s.size = 0;
  if (s.target >= 0) {
    // No name at all: nothing is left behind, whatever ends the process.
    const char* folder = std::getenv("TMPDIR");
    std::string name =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quorlatxt-XXXXXX";
    s.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (s.fd < 0) return Fail(s, ZIP_ER_TMPOPEN, errno);
    ::unlink(name.c_str());
    return 0;
  }
  const std::filesystem::path folder = std::filesystem::path(s.book).parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "quorlatxt-" + UniqueTag() + ".tmp";
    std::string path = folder.empty() ? name : (folder / name).string();
    // Listed before it exists: a signal between creating and listing would leave it.
    Pending* listed = ListTemporary(path);
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd < 0) {
      const int error = errno;
      Unlist(listed);
      if (error == EEXIST) continue;
      return Fail(s, ZIP_ER_TMPOPEN, error);
    }
    s.fd = fd;
    s.temporary = std::move(path);
    s.listed = listed;
    // A book written over keeps its permissions, as a file edited in place would.
    struct stat old {};
    if (::stat(s.book.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      ::fchmod(fd, old.st_mode & 07777);
    return 0;
  }
  return Fail(s, ZIP_ER_TMPOPEN, EEXIST);
}

zip_int64_t Write(Sink& s, const char* data, zip_uint64_t length) {
  zip_uint64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(s.fd, data + done, std::min<zip_uint64_t>(length - done, SSIZE_MAX),
                               static_cast<off_t>(s.position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(s, ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
    done += static_cast<zip_uint64_t>(n);
  }
  s.position += length;
  s.size = std::max(s.size, s.position);
  return static_cast<zip_int64_t>(length);
}

// Copies the finished book from the temporary file to the target descriptor.
zip_int64_t CopyToTarget(Sink& s) {
  char block[1 << 16];
  for (zip_uint64_t at = 0; at < s.size;) {
    const ssize_t n = ::pread(s.fd, block, std::min<zip_uint64_t>(sizeof block, s.size - at),
                              static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(s, ZIP_ER_WRITE, n < 0 ? errno : EIO);
    for (ssize_t put = 0; put < n;) {
      const ssize_t w = ::write(s.target, block + put, static_cast<std::size_t>(n - put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Fail(s, ZIP_ER_WRITE, w < 0 ? errno : EIO);
      put += w;
    }
    at += static_cast<zip_uint64_t>(n);
  }
  return 0;
}

zip_int64_t CommitWrite(Sink& s) {
  if (s.target >= 0) {
    const zip_int64_t copied = CopyToTarget(s);
    Discard(s);
    return copied;
  }
  const int fd = s.fd;
  s.fd = -1;
  if (::close(fd) != 0) return Fail(s, ZIP_ER_WRITE, errno);
  if (::rename(s.temporary.c_str(), s.book.c_str()) != 0) return Fail(s, ZIP_ER_RENAME, errno);
  s.temporary.clear();
  Unlist(s.listed);
  s.listed = nullptr;
  return 0;
}

zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& s = *static_cast<Sink*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
          ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE,
          ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
          ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
      // The book is always made anew: libzip reads nothing of an older one. (A missing file
      // is told to libzip as a read error of ENOENT.)
      return Fail(s, ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      return Fail(s, ZIP_ER_OPNOTSUPP, 0);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_REMOVE:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      return BeginWrite(s);
    case ZIP_SOURCE_WRITE:
      return Write(s, static_cast<const char*>(data), length);
    case ZIP_SOURCE_SEEK_WRITE: {
      const zip_int64_t at =
          zip_source_seek_compute_offset(s.position, s.size, data, length, &s.error);
      if (at < 0) return -1;
      s.position = static_cast<zip_uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(s.position);
    case ZIP_SOURCE_COMMIT_WRITE:
      return CommitWrite(s);
    case ZIP_SOURCE_ROLLBACK_WRITE:
      Discard(s);
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, length);
    case ZIP_SOURCE_FREE:
      Discard(s);
      zip_error_fini(&s.error);
      delete &s;
      return 0;
    default:
      return Fail(s, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

zip_source_t* BookFileSource(const std::string& bookFile, int descriptor, zip_error_t* error) {
  auto* sink = new (std::nothrow) Sink;
  if (sink == nullptr) {
    zip_error_set(error, ZIP_ER_MEMORY, 0);
    return nullptr;
  }
  sink->book = bookFile;
  sink->target = descriptor;
  zip_error_init(&sink->error);
  zip_source_t* source = zip_source_function_create(Callback, sink, error);
  if (source == nullptr) {
    zip_error_fini(&sink->error);
    delete sink;
  }
  return source;
}

void RemoveUnfinishedBooks() noexcept {
  char path[PATH_MAX];
  for (Pending* p = gPending.load(); p != nullptr; p = p->next) {
    if (!p->live) continue;
    const unsigned before = p->sequence.load();
    if (before % 2 != 0) continue;
    std::memcpy(path, p->path, sizeof path);
    path[PATH_MAX - 1] = '\0';
    if (p->sequence.load() == before && p->live) ::unlink(path);
  }
}

}  // namespace quorla
