#include "ui/UCommon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace quorla {

namespace {

constexpr const char* kOpenerName = "xdg-open";

// The full path of `name` on PATH, found the way execvp would (an unset PATH means the system's
// default search path, an empty entry the current folder); empty when there is none. Done before
// forking, because after a fork in a threaded program only async-signal-safe calls are allowed.
std::string FindOnPath(const std::string& name) {
  std::string path;
  if (const char* env = std::getenv("PATH")) {
    path = env;
  } else {
    std::size_t len = confstr(_CS_PATH, nullptr, 0);
    if (len == 0) return {};
    std::vector<char> buf(len);
    confstr(_CS_PATH, buf.data(), len);
    path = buf.data();
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find(':', start);
    std::string dir =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

// Runs in the grandchild between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecOpener(const char* file, char* const argv[], int devNull) {
  // The opener (and the browser it may start) gets none of the program's terminal input or
  // output, and neither the signal mask nor an ignored SIGPIPE of the program.
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
  }
  // Descriptors a library opened without close-on-exec (a locked source file, say) must not
  // live on in the browser.
  close_range(STDERR_FILENO + 1, ~0U, 0);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(file, argv, environ);
  _exit(127);
}

// Starts `file` with `argv` detached: an intermediate child starts its own session, forks the
// opener and exits at once; we reap only that intermediate child, so the opener is adopted by
// the system, never left as a zombie of ours and never waited for.
void StartDetached(const std::string& file, const std::string& target) {
  std::string arg0 = kOpenerName;
  std::string arg1 = target;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t middle = fork();
  if (middle == 0) {
    setsid();
    pid_t opener = fork();
    if (opener == 0) ExecOpener(file.c_str(), argv, devNull);
    _exit(0);
  }
  if (devNull >= 0) close(devNull);
  if (middle < 0) return;
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void TCommon::OpenWithExplorer(const std::string& target) {
  try {
    std::string opener = FindOnPath(kOpenerName);
    if (opener.empty()) return;
    StartDetached(opener, target);
  } catch (...) {
    // Opening the manual page is best effort; nothing is reported.
  }
}

}  // namespace quorla
