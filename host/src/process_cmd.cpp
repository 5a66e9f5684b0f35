#include "process_cmd.h"

#include "login_shell.h"
#include "security.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace velmar {
namespace {

struct Decoded {
  std::size_t length;  // bytes taken
  bool valid;
  char32_t cp;
};

// One step of UTF-8 decoding. An invalid sequence takes its maximal valid prefix (at least one
// byte), which is what one replacement character stands for.
Decoded decode(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) return {1, true, b};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return {k, false, 0};
    unsigned char c = byte(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) return {k, false, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {len, true, cp};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Reads both pipes to their ends at once, so neither child stream can fill up and stall. Once
// `wake_fd` turns readable (a stop was asked for), the group is killed when its outputs are
// still open `grace` later.
void drain(int out_fd, int err_fd, std::string& out, std::string& err_text, int wake_fd, pid_t group,
           std::chrono::milliseconds grace) {
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err_text};
  bool stopping = false;
  auto kill_at = std::chrono::steady_clock::time_point::max();
  char buf[65536];
  int open_count = 2;
  while (open_count > 0) {
    int timeout = -1;
    if (stopping) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    int r = poll(fds, 3, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0 && stopping) {
      kill(-group, SIGKILL);
      stopping = false;
      continue;
    }
    if (fds[2].fd >= 0 && fds[2].revents) {
      fds[2].fd = -1;
      stopping = true;
      kill_at = std::chrono::steady_clock::now() + grace;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[k].fd = -1;
        --open_count;
        continue;
      }
      sinks[k]->append(buf, static_cast<std::size_t>(n));
    }
  }
}

// Descriptors 0-2 are about to be replaced in the child; a source among them would be lost.
Expected<Fd> above_stdio(Fd fd) {
  if (fd.get() > 2) return fd;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return err(os_text(errno));
  return Fd(moved);
}

Expected<std::pair<Fd, Fd>> cloexec_pipe() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return err(os_text(errno));
  Fd r(p[0]), w(p[1]);
  auto r2 = above_stdio(std::move(r));
  if (!r2) return err(r2.error());
  auto w2 = above_stdio(std::move(w));
  if (!w2) return err(w2.error());
  return std::make_pair(std::move(*r2), std::move(*w2));
}

// What the child of run_captured needs, all of it made before the child starts.
struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: the host's own
  bool new_session;
  int in_fd, out_fd, err_fd;
  volatile int* failure;  // the errno of a failed start, seen by the parent through the shared memory
};

// Runs in the child while it still shares the parent's memory: system calls only.
[[noreturn]] void start_child(const ChildStart& c) {
  reset_child_signals();
  if (c.new_session) setsid();
  int e = 0;
  if (dup2(c.in_fd, 0) < 0 || dup2(c.out_fd, 1) < 0 || dup2(c.err_fd, 2) < 0) e = errno;
  if (e == 0 && c.cwd && chdir(c.cwd) != 0) e = errno;
  if (e == 0) {
    execve(c.program, c.argv, c.envp);
    e = errno;
  }
  *c.failure = e;
  _exit(127);
}

// vfork, not fork: copying the page tables of a host that holds a web view costs more than a
// short git call itself. posix_spawn would leave glibc's internal signals ignored across exec;
// this child keeps their handlers, which exec turns back to the default. No handler of the host
// may run in the child while it shares the memory, so every signal stays blocked until the
// child has reset them all. The child's pid, or -1 with errno.
pid_t spawn_child(const ChildStart& start) {
  sigset_t all, caller_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &caller_mask);
  const pid_t pid = vfork();
  if (pid == 0) start_child(start);
  const int e = errno;
  pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
  errno = e;
  return pid;
}

}  // namespace

void reset_child_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

ChildStopper::ChildStopper() {
  auto wake = cloexec_pipe();
  if (!wake) throw std::runtime_error("child stopper: " + wake.error());
  wake_read_ = std::move(wake->first);
  wake_write_ = std::move(wake->second);
}

void ChildStopper::stop() {
  std::lock_guard<std::mutex> lk(mutex_);
  if (stopped_) return;
  stopped_ = true;
  if (group_ > 0) kill(-group_, SIGTERM);
  char b = 0;
  (void)!write(wake_write_.get(), &b, 1);
}

bool ChildStopper::stopped() {
  std::lock_guard<std::mutex> lk(mutex_);
  return stopped_;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto d = decode(bytes, i);
    if (d.valid)
      out.append(bytes.substr(i, d.length));
    else
      out.append("\xEF\xBF\xBD");
    i += d.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Source text is mostly ASCII: eight such bytes at a time, then one sequence at a time.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    auto d = decode(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode(text, begin);
    if (!d.valid || !is_unicode_space(d.cp)) break;
    begin += d.length;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    auto d = decode(text, i);
    i += d.length;
    if (!d.valid || !is_unicode_space(d.cp)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (overrides.count(std::string(entry.substr(0, eq)))) continue;
    env.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

Expected<ChildOutput> run_captured(const ChildSpec& spec) {
  auto out = cloexec_pipe();
  if (!out) return err(out.error());
  auto errp = cloexec_pipe();
  if (!errp) return err(errp.error());
  const char* input = spec.input.empty() ? "/dev/null" : spec.input.c_str();
  auto devnull = above_stdio(Fd(open(input, O_RDONLY | O_CLOEXEC)));
  if (!devnull || !devnull->valid()) return err(os_text(errno));

  // Everything the child needs is built before it starts.
  std::vector<char*> argv, envp;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  volatile int child_errno = 0;
  const ChildStart start{spec.program.c_str(),
                         argv.data(),
                         envp.data(),
                         spec.cwd.empty() ? nullptr : spec.cwd.c_str(),
                         spec.session == Session::New,
                         devnull->get(),
                         out->second.get(),
                         errp->second.get(),
                         &child_errno};

  // A stop either comes before the start (and nothing starts) or finds the group.
  std::unique_lock<std::mutex> started;
  if (spec.stopper) {
    started = std::unique_lock<std::mutex>(spec.stopper->mutex_);
    if (spec.stopper->stopped_) return ChildOutput{};
  }
  const pid_t pid = spawn_child(start);
  if (pid < 0) return err(os_text(errno));
  if (spec.stopper) spec.stopper->group_ = pid;
  if (started.owns_lock()) started.unlock();
  out->second = Fd();
  errp->second = Fd();

  // Once the child is waited for its pid may be reused: the group is withdrawn first. A helper
  // that closed its outputs would outlive a stopped child; the child's pid, not yet waited for,
  // still holds the group's number, so the kill cannot reach anyone else.
  auto withdraw = [&] {
    if (!spec.stopper) return;
    std::lock_guard<std::mutex> lk(spec.stopper->mutex_);
    spec.stopper->group_ = 0;
    if (spec.stopper->stopped_) kill(-pid, SIGKILL);
  };
  auto reap = [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return status;
  };
  if (const int e = child_errno; e != 0) {
    withdraw();
    reap();
    return err(os_text(e));
  }

  ChildOutput result;
  drain(out->first.get(), errp->first.get(), result.out, result.err, spec.stopper ? spec.stopper->wake_read_.get() : -1,
        pid, spec.stop_grace);
  withdraw();
  int status = reap();
  if (status < 0) return err(os_text(errno));
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

Json to_captured_json(const ChildOutput& output) {
  Json j = Json::object();
  j["stdout"] = lossy_utf8(output.out);
  j["stderr"] = lossy_utf8(output.err);
  j["exit_code"] = output.exit_code ? Json(*output.exit_code) : Json(nullptr);
  return j;
}

CommandResult run_command_capture(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  std::string command = ctx.args.text("command");
  // The shell would run only the part before it.
  if (command.find('\0') != std::string::npos) return err("command contains a NUL character");
  std::string shell = user_shell();
  ChildSpec spec;
  spec.program = shell;
  spec.argv = {shell, "-lc", command};
  spec.env = environment_with({{"FORCE_COLOR", "0"}, {"CI", "1"}});
  spec.cwd = *root;  // NOLINT(cppcoreguidelines-slicing): the child needs only the path
  auto output = run_captured(spec);
  if (!output) return err(output.error());
  return to_captured_json(*output);
}

}  // namespace velmar
