/*
 * Builds the user-visible failure texts when the exceptions are constructed. File and folder
 * failures join the action, the name and the reason from SysErrorMessage, and keep the raw code
 * beside the text; stream read and write failures keep the code but leave the reason out.
 * MessageOf turns a caught exception into the line to show.
 */
#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "core/paths.h"

namespace quorla {

namespace {

std::string fileMessage(const char* what, const std::string& fileName, int errorCode) {
  return std::string(what) + " \"" + ExpandFileName(fileName) + "\". " + SysErrorMessage(errorCode);
}

}  // namespace

EFOpenError::EFOpenError(const std::string& fileName, int errorCode)
    : EStreamError(fileMessage("Cannot open file", fileName, errorCode), errorCode) {}

EFCreateError::EFCreateError(const std::string& fileName, int errorCode)
    : EStreamError(fileMessage("Cannot create file", fileName, errorCode), errorCode) {}

// The base is given the unexpanded name because fileMessage expands it itself.
EPieceIsSource::EPieceIsSource(const std::string& fileName)
    : EFCreateError(fileName, kErrorSharingViolation), path_(ExpandFileName(fileName)) {}

// Unlike a file name, `shownPath` goes into the text unexpanded, so the caller must pass the full
// path.
EFolderError::EFolderError(const char* action, const std::string& shownPath, int errorCode)
    : EStreamError(std::string("Cannot ") + action + " folder \"" + shownPath + "\". " +
                       SysErrorMessage(errorCode),
                   errorCode) {}

EReadError::EReadError(int errorCode) : EStreamError("Stream read error", errorCode) {}
EWriteError::EWriteError(int errorCode) : EStreamError("Stream write error", errorCode) {}
EOutOfMemory::EOutOfMemory() : EQuorlaError("Out of memory") {}

std::string SysErrorMessage(int errorCode) {
  std::string text;
  if (errorCode == kErrorSharingViolation) {
    // What a user of the file already knows from other programs; strerror(EWOULDBLOCK)
    // ("Resource temporarily unavailable") would not tell them the file is in use.
    text = "The process cannot access the file because it is being used by another process";
  } else {
    char buffer[256];
    // GNU strerror_r returns a pointer that need not be `buffer`.
    text = strerror_r(errorCode, buffer, sizeof buffer);
  }
  // Stops and white space are stripped in any mix: "Denied. \r\n" becomes "Denied". The empty test
  // must come first, as back() needs a character.
  while (!text.empty() &&
         (text.back() == '.' || text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r')))
    text.pop_back();
  return text;
}

std::string MessageOf(const std::exception& e) {
  // The standard leaves bad_alloc's own what() to the library, so the fixed text replaces it. It
  // is copied into the returned string before the temporary exception dies.
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return EOutOfMemory().what();
  return e.what();
}

}  // namespace quorla
