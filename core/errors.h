// The failures of the chapter core, each carrying the exact text a user sees.
//
// Every failure is an exception derived from std::runtime_error whose what() is the
// user-visible message; nothing in the core shows or logs anything. Callers (the window's
// application object, the command line) show what() in one place. The core raises:
//   EFOpenError   "Cannot open file "%s". %s"
//   EFCreateError "Cannot create file "%s". %s"  (EPieceIsSource: the piece is the source)
//   EFolderError  "Cannot open folder "%s". %s" / "Cannot create folder "%s". %s"
//   EReadError    "Stream read error"
//   EWriteError   "Stream write error"
//   EOutOfMemory  "Out of memory"  (ETooLarge: a text over the size limit)
//   EPerlRegExError  the matcher's compile messages
// The texts are fixed; what a caller needs to word a message of its own (the system's error
// code, the limit that was hit) travels as data beside them, so no caller ever reads a
// failure back from its text.
#pragma once

#include <cstdint>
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

// A piece that would be created over the source file itself (the same name, or another name
// of the same file). The text is EFCreateError's with kErrorSharingViolation; the type says
// why.
class EPieceIsSource : public EFCreateError {
 public:
  explicit EPieceIsSource(const std::string& fileName);
  // The piece's name expanded to a full path, as the text shows it.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A folder could not be opened or made. `action` is "open" or "create"; the text is
// "Cannot <action> folder "<full path>". <system's reason>".
class EFolderError : public EStreamError {
 public:
  EFolderError(const char* action, const std::string& shownPath, int errorCode);
};

// The text stays "Stream read error" whatever the cause; the cause is errorCode().
class EReadError : public EStreamError {
 public:
  explicit EReadError(int errorCode = 0);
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

// A text that positions of 32 bits cannot cover: the source, or the decoded UTF-8 copy a
// rule searches, has 2^31 bytes or more. The text stays "Out of memory"; `size()` is the
// size found (or, for a decoded copy, a lower bound of it) and `decoded()` says which text.
class ETooLarge : public EOutOfMemory {
 public:
  ETooLarge(std::uint64_t size, bool decoded) : size_(size), decoded_(decoded) {}
  std::uint64_t size() const { return size_; }
  bool decoded() const { return decoded_; }

 private:
  std::uint64_t size_;
  bool decoded_;
};

// The largest text the matcher's positions can cover: 2^31 - 1 bytes.
inline constexpr std::uint64_t kMaxTextSize = 0x7FFFFFFF;

// A pattern the matcher cannot use. what() is "TPerlRegEx.Compile() - <reason>"; `reason()`
// is the reason alone.
class EPerlRegExError : public EQuorlaError {
 public:
  explicit EPerlRegExError(const std::string& reason)
      : EQuorlaError("TPerlRegEx.Compile() - " + reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Pseudo error code for "the file is held by another open handle" (a lock conflict or the
// source itself named as a piece). Chosen outside the range of errno values.
inline constexpr int kErrorSharingViolation = -32;

// The operating system's description of an error code, without trailing white space and
// full stops, as it goes into the open and create messages.
std::string SysErrorMessage(int errorCode);

// The message to show for any exception: what() for ours and the standard ones,
// "Out of memory" for std::bad_alloc.
std::string MessageOf(const std::exception& e);

}  // namespace quorla
