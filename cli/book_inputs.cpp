/*
 * Reads a small file whole through one descriptor and hands it to a content check. Both public
 * readers go through ReadSmallFile, each with its own size limit, and return the bytes only when
 * the check accepts them. A descriptor that was opened is closed before any Failure is thrown.
 */
#include "cli/book_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/report.h"
#include "cli/translate.h"
#include "core/epub_writer.h"
#include "core/errors.h"

namespace quorla::cli {

namespace {

// The bytes of `name`, a regular file of at most `limit` bytes. Opened without blocking, so
// that a FIFO given by mistake is refused instead of waited on.
std::string ReadSmallFile(const std::string& name, std::size_t limit) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw Failure(name, Format(Tr("cannot open: %s"), SystemReason(errno).c_str()));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Kept before close, which may set errno itself.
    const int error = errno;
    ::close(fd);
    throw Failure(name, Format(Tr("cannot read: %s"), SystemReason(error).c_str()));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Failure(name, S_ISDIR(info.st_mode) ? SystemReason(EISDIR) : Tr("not a regular file"));
  }
  // Tested before the buffer is allocated, so it bounds the memory too; exactly `limit` bytes
  // pass.
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    throw Failure(name, Format(Tr("larger than a book takes (%zu MiB)"), std::size_t{limit >> 20}));
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  // One read may return less than asked, so it goes on to the size fstat gave; bytes appended
  // since are left out.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw Failure(name, Format(Tr("cannot read: %s"), SystemReason(error).c_str()));
    }
    if (n == 0) break;  // shrunk while read: what is there
    done += static_cast<std::size_t>(n);
  }
  // Cuts the unread zeros: 100 bytes expected and 60 read leave 60.
  bytes.resize(done);
  ::close(fd);
  return bytes;
}

}  // namespace

std::string ReadStylesheet(const std::string& name) {
  std::string bytes = ReadSmallFile(name, kMaxStylesheetBytes);
  if (!IsStylesheetText(bytes)) throw Failure(name, Tr("not a stylesheet (UTF-8 text)"));
  return bytes;
}

std::string ReadFont(const std::string& name) {
  std::string bytes = ReadSmallFile(name, kMaxFontBytes);
  if (!SniffFont(bytes)) throw Failure(name, Tr("neither an OpenType nor a TrueType font"));
  return bytes;
}

}  // namespace quorla::cli
