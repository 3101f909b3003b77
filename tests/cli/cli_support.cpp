/*
 * Runs the command-line program as a child process under the conditions a test asks for and reads
 * back how it ended and what it printed. runCli builds arguments and environment before it forks,
 * lets the child set up folder, limits and descriptors before the exec, then drains the terminal,
 * waits, and only after that reads the captured files. Its scratch folder lasts as long as the
 * call, so results are handed back as strings. The other functions turn folders and output text
 * into values a test can compare.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace quorla::clitest {

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The newline is cut but a carriage return stays. "a\nb" and "a\nb\n" both give two lines, and
// empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::string joinPieces(const fs::path& folder, std::vector<std::string> names) {
  // Compared by value, so that 10 comes after 9; plain string order would put it before 2.
  // std::stol stops at the first character that is no digit and throws for a name without a
  // leading number.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
  std::string joined;
  for (const auto& n : names) joined += ReadFile((folder / n).string());
  return joined;
}

RunOptions inFolder(const fs::path& folder) {
  RunOptions o;
  o.cwd = folder.string();
  return o;
}

std::vector<std::string> terminalLines(const std::string& output) {
  std::vector<std::string> shown;
  std::string line;
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\n') {
      if (!line.empty()) shown.push_back(line);
      line.clear();
      cursor = 0;
    } else if (c == '\r') {
      // Only the cursor moves. The old characters stay until they are overwritten or erased, so
      // "abc\rX" shows as "Xbc".
      cursor = 0;
    } else if (output.compare(i, 3, "\033[K") == 0) {
      // The cursor never passes the line's end, so this can only shorten the line. The sequence is
      // three bytes long and the loop's own step takes one of them, hence the two below.
      line.resize(cursor);
      i += 2;
    } else {
      if (cursor < line.size()) {
        line[cursor] = c;
      } else {
        line += c;
      }
      ++cursor;
    }
  }
  if (!line.empty()) shown.push_back(line);
  return shown;
}

namespace {

// Everything the pseudo-terminal's master gives until every slave descriptor is closed.
std::string drain(int master) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;  // EIO: the child and its descendants closed the terminal
    }
  }
}

}  // namespace

RunResult runCli(const std::vector<std::string>& args, const RunOptions& options) {
  TempDir capture;
  const std::string outPath = options.stdoutPath.empty() ? capture / "out" : options.stdoutPath;
  const std::string errPath = capture / "err";

  std::vector<std::string> argvStore{QUORLA_CLI_PATH};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  // These pointers refer into argvStore, which must not change from here on. execve wants the list
  // ended by a null pointer.
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int master = -1, slave = -1;
  if (options.stderrTerminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");

  // The environment is made before the fork: the child only execs.
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    if (entry.starts_with("LC_") || entry.starts_with("LANG=") || entry.starts_with("LANGUAGE="))
      continue;
    environment.emplace_back(entry);
  }
  environment.push_back("LANG=" + options.lang);
  if (!options.language.empty()) environment.push_back("LANGUAGE=" + options.language);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Exit status 126 stands for a failed setup and 127 for a failed exec. _exit leaves out the
    // exit handlers and the buffered output that the fork copied from the test process.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.removeCwd && ::rmdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.stdinPipe) {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(126);
      // A process of its own feeds the pipe: a write larger than the pipe holds blocks until
      // somebody reads, and the program cannot read before the exec.
      const pid_t writer = ::fork();
      if (writer < 0) ::_exit(126);
      if (writer == 0) {
        ::close(ends[0]);
        const std::string& bytes = *options.stdinPipe;
        for (std::size_t done = 0; done < bytes.size();) {
          const ssize_t put = ::write(ends[1], bytes.data() + done, bytes.size() - done);
          if (put <= 0) ::_exit(1);
          done += static_cast<std::size_t>(put);
        }
        ::_exit(0);
      }
      ::close(ends[1]);
      if (::dup2(ends[0], 0) < 0) ::_exit(126);
      ::close(ends[0]);
    }
    // Soft and hard limit get the same value. The limits bind this child at once, so the opens
    // below already count against the descriptor limit.
    if (options.fileSizeLimit != RLIM_INFINITY) {
      rlimit lim{options.fileSizeLimit, options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
    }
    if (options.descriptorLimit != RLIM_INFINITY) {
      rlimit lim{options.descriptorLimit, options.descriptorLimit};
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(126);
    }
    if (options.addressSpaceLimit != RLIM_INFINITY) {
      rlimit lim{options.addressSpaceLimit, options.addressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(126);
    }
    // A shell starts programs with SIGINT at its default, whatever the test runner set.
    ::signal(SIGINT, SIG_DFL);
    int out = -1;
    if (options.stdoutTerminal && slave >= 0) {
      out = slave;
    } else if (options.stdoutClosedPipe) {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(126);
      ::close(ends[0]);
      out = ends[1];
    } else {
      out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const int err =
        slave >= 0 ? slave : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (master >= 0) ::close(master);
    // The test runner may ignore SIGPIPE; the program must not depend on what it inherits.
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  RunResult r;
  // The terminal is read before the wait, because a child that fills its buffer would block and
  // never exit. The parent's own slave descriptor has to go first, or the read would never end.
  if (slave >= 0) {
    ::close(slave);
    r.err = drain(master);
    ::close(master);
  }
  int status = 0;
  if (options.interruptWhen) {
    bool sent = false;
    for (;;) {
      // Polling leaves room to ask interruptWhen between two looks at the child. The signal is
      // sent once, and the loop goes on until the child has ended.
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
      if (!sent && options.interruptWhen()) {
        ::kill(pid, options.interruptSignal);
        sent = true;
      }
      ::usleep(2000);
    }
  } else {
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
  }
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  // When stdout went elsewhere there is nothing to read, and the result's out stays empty.
  const bool outCaptured =
      options.stdoutPath.empty() && !options.stdoutClosedPipe && !options.stdoutTerminal;
  if (outCaptured) r.out = ReadFile(outPath);
  if (!options.stderrTerminal) r.err = ReadFile(errPath);
  return r;
}

}  // namespace quorla::clitest
