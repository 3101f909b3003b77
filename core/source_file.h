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
// A regular file is read in blocks of up to 2 MiB straight into the text's buffer; a caller
// may look at each block as soon as it has arrived (a ReadObserver), while its bytes are
// still in the processor's cache, instead of reading the whole text from memory again later.
//
// Failures (errors.h): EFOpenError when the file cannot be opened (missing, a folder, access
// denied, held by another), EReadError when it yields fewer bytes than its size or a read
// fails, ETooLarge (an EOutOfMemory) when the text reaches 2^31 bytes, EOutOfMemory when it
// does not fit in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/file_stream.h"

namespace quorla {

// Opens an existing file read-only, held as `sharing` says (see FileStream).
FileStream OpenSourceFile(const std::string& fileName, Sharing sharing = Sharing::Denied);
// The process's standard input as a source, held as `sharing` says.
FileStream OpenStandardInput(Sharing sharing);

// Called as the text arrives, with every byte read so far (a view of the text's own buffer,
// from its first byte): each call adds at least one byte to the one before, and the last call
// sees the whole text (an empty text makes none). A read that fails after a call throws as it would
// without one. What the observer throws ends the read and comes out of it.
using ReadObserver = std::function<void(std::string_view readSoFar)>;

// The whole content of `source` from its first byte: exactly its current size, in one
// buffer of that size. `onBlock` (if set) sees it block by block as it is read.
std::string ReadWholeFile(FileStream& source, const ReadObserver& onBlock = {});

// The whole content of `source`: as ReadWholeFile for a regular file with a size, else every
// byte up to its end (which `onBlock` then sees at once, when it is all there).
std::string ReadToEnd(FileStream& source, const ReadObserver& onBlock = {});

// The same into `text` (empty), whose buffer is the one `onBlock` sees: it stays allocated
// when the read fails, until `text` goes. An observer that hands the bytes to another thread
// stops that thread before `text` goes, and the bytes it saw stay where they were.
void ReadWholeFile(FileStream& source, std::string& text, const ReadObserver& onBlock);
void ReadToEnd(FileStream& source, std::string& text, const ReadObserver& onBlock);

// A source held and read.
struct SourceFile {
  FileStream file;
  std::shared_ptr<const std::string> bytes;
};

// Opens `fileName` with sharing denied and reads it as ReadWholeFile does: the window's read.
SourceFile ReadSource(const std::string& fileName, const ReadObserver& onBlock = {});

}  // namespace quorla
