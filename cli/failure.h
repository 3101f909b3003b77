// The command line's wording of a failure: the core's message, except where the command line
// can say more than the window does. Read from the failure's type and data, never its text.
#pragma once

#include <exception>
#include <string>

namespace quorla::cli {

// A size limit says which one was hit; a piece that would be written over its own source
// says so; anything else is the core's message (MessageOf).
std::string FailureMessage(const std::exception& e);

}  // namespace quorla::cli
