// The failures of the chapter core, each carrying the exact text a user sees.
//
// Every failure is an exception derived from std::runtime_error whose what() is the
// user-visible message; nothing in the core shows or logs anything. Callers (the window's
// application object, the command line) show what() in one place. The core raises:
//   EFOpenError   "Cannot open file "%s". %s"
//   EFCreateError "Cannot create file "%s". %s"
//   EReadError    "Stream read error"
//   EWriteError   "Stream write error"
//   EOutOfMemory  "Out of memory"
//   EPerlRegExError  the matcher's compile messages
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace quorla {

class EQuorlaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of a file or folder. `errorCode()` is the system's error code behind it (errno,
// or kErrorSharingViolation), 0 when there is none; callers that word their own messages
// read the reason from it rather than from the text.
class EStreamError : public EQuorlaError {
 public:
  explicit EStreamError(const std::string& message, int errorCode = 0)
      : EQuorlaError(message), errorCode_(errorCode) {}
  int errorCode() const { return errorCode_; }

 private:
  int errorCode_;
};

// The file could not be opened; built from the name as given and the system's error code.
class EFOpenError : public EStreamError {
 public:
  EFOpenError(const std::string& fileName, int errorCode);
};

// The file could not be created; built from the name as given and the system's error code.
class EFCreateError : public EStreamError {
 public:
  EFCreateError(const std::string& fileName, int errorCode);
};

class EReadError : public EStreamError {
 public:
  EReadError();
};

// The text stays "Stream write error" whatever the cause; the cause is errorCode().
class EWriteError : public EStreamError {
 public:
  explicit EWriteError(int errorCode = 0);
};

class EOutOfMemory : public EQuorlaError {
 public:
  EOutOfMemory();
};

class EPerlRegExError : public EQuorlaError {
 public:
  using EQuorlaError::EQuorlaError;
};

// Pseudo error code for "the file is held by another open handle" (a lock conflict or the
// source itself named as a piece). Chosen outside the range of errno values.
inline constexpr int kErrorSharingViolation = -32;

// The operating system's description of an error code, without trailing white space and
// full stops, as it goes into the open and create messages.
std::string SysErrorMessage(int errorCode);

// `fileName` made absolute against the current folder, with "." and ".." segments and
// repeated slashes folded away; symbolic links are not resolved. An empty name stays empty;
// a relative name stays as given while the current folder has no name (it was removed).
std::string ExpandFileName(const std::string& fileName);

// The message to show for any exception: what() for ours and the standard ones,
// "Out of memory" for std::bad_alloc.
std::string MessageOf(const std::exception& e);

}  // namespace quorla
