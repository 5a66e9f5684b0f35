/*
 * Finds the user's shell, runs it as a login shell in a child process and reads back the PATH it
 * prints. The child writes into a pipe that the parent polls until end of file or the deadline.
 * Any failure on the way falls back to this process's own PATH. `login_path` keeps the first
 * result for all later callers.
 */
#include "login_shell.h"

#include "logging.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace velmar {
namespace {

// Profile scripts may print banners: the PATH stands between two markers no profile prints.
constexpr const char* kMark = "__VELMAR_PATH_7f3a__";

std::string own_path() {
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string user_shell() {
  if (const char* s = std::getenv("SHELL"); s && *s) return s;
  if (access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
  if (auto* pw = getpwuid(getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
  return "/bin/sh";
}

std::string probe_login_path(const std::string& shell, int timeout_ms) {
  int out[2];
  // Close-on-exec keeps the original pipe ends out of the shell; only the copy made by `dup2`
  // survives there.
  if (pipe2(out, O_CLOEXEC) != 0) return own_path();
  std::string script = std::string("printf '%s%s%s' '") + kMark + "' \"$PATH\" '" + kMark + "'";
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return own_path();
  }
  if (pid == 0) {
    // The new session makes the child leader of its own process group, which is what lets
    // `kill(-pid, ...)` below reach the shell's children as well.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    // A blocked-signal mask survives exec, so the shell would otherwise inherit this thread's.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(devnull, 2);
    execl(shell.c_str(), shell.c_str(), "-lc", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held this write end, `read` could not report end of file.
  close(out[1]);
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool timed_out = false;
  char buf[4096];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // A poll timeout comes back here too; the next pass finds no time left and sets `timed_out`.
    if (r <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (timed_out) {
    kill(-pid, SIGKILL);
    logging::get("velmar_lib::login_shell")->warn("login shell PATH probe timed out; using the process PATH");
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return own_path();
  auto first = text.find(kMark);
  auto last = text.rfind(kMark);
  // Both markers are needed. If only one arrived, `find` and `rfind` give the same position.
  if (first == std::string::npos || last == first) return own_path();
  auto value = trim(text.substr(first + std::strlen(kMark), last - first - std::strlen(kMark)));
  return value.empty() ? own_path() : value;
}

const std::string& login_path() {
  static std::once_flag once;
  static std::string* value = nullptr;
  std::call_once(once, [] { value = new std::string(probe_login_path(user_shell(), 10000)); });
  return *value;
}

}  // namespace velmar
