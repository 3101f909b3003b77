// The book's temporary file: a book appears whole under its name or not at all, however long
// its name; a failed or abandoned write leaves nothing; RemoveUnfinishedBooks removes a book
// in the making; a book for a descriptor reaches it whole and leaves no file anywhere.
#include "core/book_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using quorla::BookFileSource;
using quorla::test::ListFiles;
using quorla::test::ReadFile;
using quorla::test::ScratchDir;

// Everything directly in `folder` (files of any kind), sorted.
std::vector<std::string> Everything(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An archive over a book source, holding one entry of `bytes`.
zip_t* OpenBook(const std::string& book, int descriptor, const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = BookFileSource(book, descriptor, &error);
  EXPECT_NE(source, nullptr);
  zip_t* zip = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(zip, nullptr) << zip_error_strerror(&error);
  zip_error_fini(&error);
  if (zip == nullptr) {
    zip_source_free(source);
    return nullptr;
  }
  // The archive reads the entry only when it is closed: it keeps a copy of its own.
  void* copy = std::malloc(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  zip_source_t* entry = zip_source_buffer(zip, copy, bytes.size(), 1);
  EXPECT_GE(zip_file_add(zip, "entry.txt", entry, 0), 0);
  return zip;
}

// The entry of the archive at `path`.
std::string EntryOf(const std::string& path) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) return "(no archive)";
  std::string data(64 * 1024, '\0');
  zip_file_t* f = zip_fopen(zip, "entry.txt", 0);
  const zip_int64_t n = f != nullptr ? zip_fread(f, data.data(), data.size()) : -1;
  if (f != nullptr) zip_fclose(f);
  zip_discard(zip);
  return n < 0 ? "(unreadable)" : data.substr(0, static_cast<std::size_t>(n));
}

TEST(BookFile, ABookAppearsWholeUnderItsNameHoweverLong) {
  ScratchDir dir;
  // The longest name a folder holds: a temporary name made by adding to it would not fit.
  for (const std::string& name : {std::string("book.epub"), std::string(255, 'b')}) {
    SCOPED_TRACE(name.size());
    const std::string book = dir.file(name);
    zip_t* zip = OpenBook(book, -1, "text of the book");
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(Everything(dir.path()).size(), name == "book.epub" ? 0u : 1u)
        << "nothing is written before the archive is closed";
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
    EXPECT_EQ(EntryOf(book), "text of the book");
  }
  EXPECT_EQ(Everything(dir.path()), (std::vector<std::string>{std::string(255, 'b'), "book.epub"}));
  // Written over, a book keeps the permissions it had.
  ::chmod(dir.file("book.epub").c_str(), 0640);
  zip_t* again = OpenBook(dir.file("book.epub"), -1, "second");
  ASSERT_EQ(zip_close(again), 0);
  EXPECT_EQ(EntryOf(dir.file("book.epub")), "second");
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("book.epub").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(BookFile, AnAbandonedOrFailedBookLeavesNothing) {
  ScratchDir dir;
  // Abandoned before closing: nothing was ever created.
  zip_discard(OpenBook(dir.file("a.epub"), -1, "x"));
  EXPECT_TRUE(Everything(dir.path()).empty());
  // A write that fails (the file-size limit): no book, no temporary file.
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(quorla::test::RunInChild([&] {
              std::signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{4096, 4096};
              if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
              zip_t* zip = OpenBook(dir.file("b.epub"), -1, big);
              zip_set_file_compression(zip, 0, ZIP_CM_STORE, 0);
              if (zip_close(zip) == 0) return std::string("closed");
              const std::string what = zip_strerror(zip);
              zip_discard(zip);
              return what;
            }),
            std::string("Write error: ") + std::strerror(EFBIG));
  EXPECT_TRUE(Everything(dir.path()).empty());
  // A folder that is not there: the temporary file cannot be made.
  zip_t* zip = OpenBook(dir.file("missing/c.epub"), -1, "x");
  EXPECT_EQ(zip_close(zip), -1);
  EXPECT_EQ(zip_error_code_zip(zip_get_error(zip)), ZIP_ER_TMPOPEN);
  EXPECT_EQ(zip_error_code_system(zip_get_error(zip)), ENOENT);
  zip_discard(zip);
}

// What a handler of SIGINT calls: the book being written loses its temporary file.
TEST(BookFile, UnfinishedBooksAreRemovedOnRequest) {
  ScratchDir dir;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* first = BookFileSource(dir.file("1.epub"), -1, &error);
  zip_source_t* second = BookFileSource(dir.file("2.epub"), -1, &error);
  ASSERT_EQ(zip_source_begin_write(first), 0);
  ASSERT_EQ(zip_source_begin_write(second), 0);
  ASSERT_EQ(zip_source_write(second, "abc", 3), 3);
  const std::vector<std::string> made = Everything(dir.path());
  ASSERT_EQ(made.size(), 2u);
  for (const std::string& name : made)
    EXPECT_THAT(name, ::testing::MatchesRegex("quorlatxt-[a-z0-9]{6}\\.tmp"));
  quorla::RemoveUnfinishedBooks();
  EXPECT_TRUE(Everything(dir.path()).empty());
  // A book finished since is not touched again.
  zip_source_rollback_write(first);
  zip_source_rollback_write(second);
  zip_source_free(first);
  zip_source_free(second);
  zip_t* zip = OpenBook(dir.file("3.epub"), -1, "kept");
  ASSERT_EQ(zip_close(zip), 0);
  quorla::RemoveUnfinishedBooks();
  EXPECT_EQ(Everything(dir.path()), std::vector<std::string>{"3.epub"});
  zip_error_fini(&error);
}

TEST(BookFile, ABookForADescriptorReachesItWholeAndLeavesNoFile) {
  ScratchDir dir;
  ScratchDir temporary;
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  const int fd = ::open(dir.file("out.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  zip_t* zip = OpenBook("standard output", fd, "to the descriptor");
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip_close(zip), 0);
  ::close(fd);
  if (saved != nullptr) {
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(EntryOf(dir.file("out.bin")), "to the descriptor");
  EXPECT_TRUE(Everything(temporary.path()).empty());
  EXPECT_EQ(Everything(dir.path()), std::vector<std::string>{"out.bin"});
}

}  // namespace
