// Reading a source: open it, hold it, and read it whole into one buffer.
//
// A source is held for as long as its FileStream lives: with sharing denied (the window,
// and anything that writes pieces of it) or shared with other readers. Its text is one byte
// string of every byte in file order, nothing decoded or converted. Two ways of reading:
//   - ReadWholeFile takes the file's size at the moment of the read and reads exactly that
//     many bytes, as the window does; a pipe or device has no size and reads as empty.
//   - ReadToEnd reads a regular file the same way, and anything without a size (a pipe, a
//     FIFO, a character device, a kernel file such as /proc's that gives 0) to its end, in
//     large blocks, stopping as soon as it passes the limit.
// Either way the text must stay below 2^31 bytes (the matcher's positions are 32-bit).
//
// Failures (errors.h): EFOpenError when the file cannot be opened (missing, a folder, access
// denied, held by another), EReadError when it yields fewer bytes than its size or a read
// fails, ETooLarge (an EOutOfMemory) when the text reaches 2^31 bytes, EOutOfMemory when it
// does not fit in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/file_stream.h"

namespace quorla {

// Opens an existing file read-only, held as `sharing` says (see FileStream).
FileStream OpenSourceFile(const std::string& fileName, Sharing sharing = Sharing::Denied);
// The process's standard input as a source, held as `sharing` says.
FileStream OpenStandardInput(Sharing sharing);

// The whole content of `source` from its first byte: exactly its current size, in one
// buffer of that size.
std::string ReadWholeFile(FileStream& source);

// The whole content of `source`: as ReadWholeFile for a regular file with a size, else every
// byte up to its end.
std::string ReadToEnd(FileStream& source);

// A source held and read.
struct SourceFile {
  FileStream file;
  std::shared_ptr<const std::string> bytes;
};

// Opens `fileName` with sharing denied and reads it as ReadWholeFile does: the window's read.
SourceFile ReadSource(const std::string& fileName);

}  // namespace quorla
