// The files a book takes besides the novel: the user's stylesheet (--css) and font (--font),
// read whole and checked before any book is begun.
//
// Raises Failure naming the file: it cannot be opened or read, is not a regular file (a
// folder, a pipe, a device), is larger than a book takes, or is not what it should be (a
// stylesheet that is not UTF-8 text, a font that is neither OpenType nor TrueType).
#pragma once

#include <string>

namespace quorla::cli {

std::string ReadStylesheet(const std::string& name);
std::string ReadFont(const std::string& name);

}  // namespace quorla::cli
