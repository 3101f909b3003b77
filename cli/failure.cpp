/*
 * Picks the wording of a failure by its dynamic type, trying the two types that carry data of
 * their own before leaving the rest to MessageOf.
 */
#include "cli/failure.h"

#include "core/errors.h"

namespace quorla::cli {

std::string FailureMessage(const std::exception& e) {
  if (const auto* large = dynamic_cast<const ETooLarge*>(&e)) {
    const std::string size = std::to_string(large->size());
    // Without decoding the size is a lower bound, hence "at least".
    return "too large: the text, or its decoded form, must stay under 2 GiB (" +
           (large->decoded() ? "decoded to UTF-8 it has " + size
                             : "the text has at least " + size) +
           " bytes)";
  }
  if (const auto* own = dynamic_cast<const EPieceIsSource*>(&e)) {
    return "Cannot create file \"" + own->path() +
           "\". It is the source file itself, which a piece must not overwrite";
  }
  return MessageOf(e);
}

}  // namespace quorla::cli
