#include "pty_cmd.h"

#include "ids.h"
#include "local_bridge.h"
#include "logging.h"
#include "login_shell.h"
#include "process_cmd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <linux/close_range.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace velmar {

namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Input that the terminal could not take at once waits here, up to this much; beyond it a write
// is refused rather than letting a page that types into a stopped shell grow the host unbounded.
constexpr std::size_t kMaxPendingInput = 4 << 20;

}  // namespace

PtyOutputCredit::PtyOutputCredit(std::size_t window) : window_(window) {}

bool PtyOutputCredit::has_room() const {
  std::lock_guard<std::mutex> lk(m_);
  return unlimited_ || unacked_ < window_;
}

void PtyOutputCredit::sent(std::size_t bytes) {
  std::lock_guard<std::mutex> lk(m_);
  in_flight_.push_back(bytes);
  unacked_ += bytes;
}

void PtyOutputCredit::parsed(std::size_t chunks) {
  std::lock_guard<std::mutex> lk(m_);
  for (; chunks > 0 && !in_flight_.empty(); --chunks) {
    unacked_ -= in_flight_.front();
    in_flight_.pop_front();
  }
}

void PtyOutputCredit::release() {
  std::lock_guard<std::mutex> lk(m_);
  unlimited_ = true;
}

std::size_t PtyOutputCredit::unacked() const {
  std::lock_guard<std::mutex> lk(m_);
  return unacked_;
}

PtyChunk pty_chunk(std::string& carry, std::string_view read, std::size_t& bytes) {
  carry.append(read);
  const std::size_t keep = incomplete_utf8_tail(carry);
  std::string whole = carry.substr(0, carry.size() - keep);
  carry.erase(0, carry.size() - keep);
  bytes = whole.size();
  if (is_valid_utf8(whole)) return {std::move(whole), PtyEncoding::Text};
  return {base64_encode(whole), PtyEncoding::Base64};
}

namespace {}  // namespace

// The session's one master descriptor (non-blocking), never duplicated: the session's handles and
// the reader share it, so once `pty_kill` drops the session the reader holds the only reference.
struct PtyIo {
  UniqueFd master;
  UniqueFd wake;  // an eventfd: tells the reader that input is pending or output was parsed
  PtyOutputCredit credit{kPtyOutputWindow};

  void nudge() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
  }
};

struct PtyMaster {
  std::shared_ptr<PtyIo> io;
};

struct PtyWriter {
  std::shared_ptr<PtyIo> io;
  std::string pending;                 // drained by the reader when the terminal has room
  std::optional<std::string> failure;  // a failed drain, reported by the next write
  bool reader_gone = false;
};

struct PtyChild {
  pid_t pid = -1;
  bool reaped = false;  // once set, the pid may name another process: never signal it again
};

namespace {

auto& log() {
  static auto logger = logging::get("velmar_lib::pty_cmd");
  return logger;
}

// Writes what the terminal takes now; answers the errno of a failure other than a full queue.
int write_some(int fd, std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    bytes.erase(0, off);
    return n < 0 ? errno : EIO;
  }
  bytes.erase(0, off);
  return 0;
}

void drain_input(Guarded<PtyWriter>& writer) {
  std::lock_guard<std::mutex> lk(writer.mutex);
  auto& w = *writer.value;
  if (w.pending.empty()) return;
  if (int e = write_some(w.io->master.get(), w.pending)) {
    w.pending.clear();
    w.failure = os_text(e);
  }
}

std::optional<int> wait_for_exit(Guarded<PtyChild>& child) {
  const pid_t pid = child.value->pid;
  siginfo_t info{};
  // Waiting without reaping keeps the pid taken while `pty_kill` may still signal it.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  std::lock_guard<std::mutex> lk(child.mutex);
  child.value->reaped = true;
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;  // ended by a signal
}

void emit_output(const App& app, const std::string& id, PtyIo& io, std::string& carry, std::string_view read) {
  std::size_t bytes = 0;
  auto chunk = pty_chunk(carry, read, bytes);
  if (bytes == 0) return;
  // Counted before the page can see it, so an answer can never arrive ahead of its chunk.
  io.credit.sent(bytes);
  app.emit(event::kPtyData, PtyData{id, std::move(chunk.data), chunk.encoding});
}

// Reads the terminal in batches while the page has parsed enough of what it was sent; past the
// window the reader stops reading, the kernel's buffer fills and the shell waits in its write.
// Input keeps flowing meanwhile, so keystrokes are never stuck behind output.
// NOLINTBEGIN(performance-unnecessary-value-param): a thread's entry point holds its own copies
void pty_reader_thread(std::string id, const App& app, std::shared_ptr<PtyIo> io,
                       std::shared_ptr<Guarded<PtyWriter>> writer, std::shared_ptr<Guarded<PtyChild>> child) {
  // NOLINTEND(performance-unnecessary-value-param)
  std::string batch, carry;
  bool hung_up = false;
  for (;;) {
    bool input_pending = false;
    {
      std::lock_guard<std::mutex> lk(writer->mutex);
      input_pending = !writer->value->pending.empty();
    }
    const bool room = io->credit.has_room();
    // A hung-up master reports POLLHUP at once on every poll; it is left out until output may
    // be read again, or the reader would spin.
    const bool watch = room || (input_pending && !hung_up);
    const short events = static_cast<short>((room ? POLLIN : 0) | (input_pending ? POLLOUT : 0));
    pollfd fds[2] = {{watch ? io->master.get() : -1, events, 0}, {io->wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(io->wake.get(), &count, sizeof count);
    }
    if (fds[0].revents & POLLOUT) drain_input(*writer);
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (!room) {
      hung_up = true;
      continue;
    }
    bool ended = false;
    batch.clear();
    while (batch.size() < kPtyOutputBatch) {
      const std::size_t had = batch.size();
      batch.resize(kPtyOutputBatch);
      ssize_t n = ::read(io->master.get(), batch.data() + had, kPtyOutputBatch - had);
      batch.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      ended = true;  // EIO once every slave descriptor is closed
      break;
    }
    if (!batch.empty()) emit_output(app, id, *io, carry, batch);
    if (ended) break;
  }
  // An unfinished sequence at the very end still belongs to the output.
  if (!carry.empty()) {
    io->credit.sent(carry.size());
    app.emit(event::kPtyData, PtyData{id, base64_encode(carry), PtyEncoding::Base64});
  }
  {
    std::lock_guard<std::mutex> lk(writer->mutex);
    writer->value->reader_gone = true;
    writer->value->pending.clear();
  }
  app.emit(event::kPtyExit, PtyExit{id, wait_for_exit(*child)});
}

std::string basename_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("PATH=") || kv.starts_with("TERM=")) continue;
    env.emplace_back(kv);
  }
  env.push_back("PATH=" + login_path());
  const char* term = std::getenv("TERM");
  env.push_back(std::string("TERM=") + (term ? term : "xterm-256color"));
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct ChildFailure {
  int step;  // 1: working folder, 2: exec
  int error;
};

// Between fork and exec only async-signal-safe calls: the parent has other threads.
[[noreturn]] void become_shell(int slave, int report, const char* cwd, const char* program, char** argv, char** envp) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  ::dup2(slave, 2);
  if (slave > 2) ::close(slave);
  // Whatever another module opened without O_CLOEXEC stays out of the shell.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ChildFailure f{1, 0};
  if (::chdir(cwd) == 0) {
    ::execve(program, argv, envp);
    f.step = 2;
  }
  f.error = errno;
  [[maybe_unused]] auto n = ::write(report, &f, sizeof f);
  ::_exit(127);
}

struct Spawned {
  UniqueFd master;
  pid_t pid;
};

Expected<Spawned> start_shell(const std::string& cwd, const std::string& program, std::uint16_t cols,
                              std::uint16_t rows) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return err("open pseudo-terminal: " + os_text(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    return err("open pseudo-terminal: " + os_text(errno));
  UniqueFd slave(::ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return err("open pseudo-terminal: " + os_text(errno));
  winsize ws{rows, cols, 0, 0};
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return err("size pseudo-terminal: " + os_text(errno));

  std::vector<std::string> argv_s{program};
  for (auto& a : login_arguments(program)) argv_s.push_back(a);
  auto env_s = child_environment();
  auto argv = pointers(argv_s);
  auto envp = pointers(env_s);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return err("spawn " + program + ": " + os_text(errno));
  UniqueFd report_read(report[0]), report_write(report[1]);
  pid_t pid = ::fork();
  if (pid < 0) return err("spawn " + program + ": " + os_text(errno));
  if (pid == 0) become_shell(slave.get(), report_write.get(), cwd.c_str(), program.c_str(), argv.data(), envp.data());
  // The shell holds the only slave descriptors, so its end (and its children's) ends the output.
  slave.reset();
  report_write.reset();
  ChildFailure f{};
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &f, sizeof f);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof f)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    if (f.step == 1) return err("working folder " + cwd + ": " + os_text(f.error));
    return err("spawn " + program + ": " + os_text(f.error));
  }
  int flags = ::fcntl(master.get(), F_GETFL);
  ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);
  return Spawned{std::move(master), pid};
}

// Ends a shell that never became a session.
void abandon(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

struct Handles {
  std::shared_ptr<Guarded<PtyMaster>> master;
  std::shared_ptr<Guarded<PtyWriter>> writer;
  std::shared_ptr<Guarded<PtyChild>> child;
};

Expected<PtySession> find_session(SharedState& state, const std::string& id) {
  auto guard = state.lock();
  if (!guard) return err(guard.error());
  auto it = (*guard)->ptys.find(id);
  if (it == (*guard)->ptys.end()) return err("unknown pty");
  return it->second;
}

template <typename T>
std::shared_ptr<Guarded<T>> guarded(T value) {
  auto g = std::make_shared<Guarded<T>>();
  g->value = std::make_shared<T>(std::move(value));
  return g;
}

}  // namespace

std::vector<std::string> login_arguments(const std::string& shell) {
  const auto name = basename_of(shell);
  if (name == "sh" || name == "bash" || name == "zsh" || name == "fish") return {"-l"};
  return {};
}

CommandResult pty_spawn(CommandContext& ctx) {
  auto cwd = ctx.args.opt_text("cwd");
  if (!cwd) {
    auto root = require_root(ctx.state);
    if (!root) return err(root.error());
    cwd = root->string();
  }
  const auto program = ctx.args.opt_text("shell").value_or(user_shell());
  auto spawned = start_shell(*cwd, program, ctx.args.u16("cols"), ctx.args.u16("rows"));
  if (!spawned) return err(spawned.error());

  auto io = std::make_shared<PtyIo>();
  io->master = std::move(spawned->master);
  io->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!io->wake) {
    int e = errno;
    abandon(spawned->pid);
    return err("spawn " + program + ": " + os_text(e));
  }
  PtySession session{guarded(PtyMaster{io}), guarded(PtyWriter{io, {}, {}, false}),
                     guarded(PtyChild{spawned->pid, false})};
  const std::string id = new_uuid_v4();
  {
    auto guard = ctx.state.lock();
    if (!guard) {
      abandon(spawned->pid);
      return err(guard.error());
    }
    (*guard)->ptys.emplace(id, session);
  }
  try {
    std::thread(pty_reader_thread, id, std::cref(ctx.app), io, session.writer, session.child).detach();
  } catch (const std::system_error& e) {
    if (auto guard = ctx.state.lock()) (*guard)->ptys.erase(id);
    abandon(spawned->pid);
    return err(std::string("start the terminal reader: ") + e.what());
  }
  Json result = Json::object();
  result["id"] = id;
  return result;
}

CommandResult pty_write(CommandContext& ctx) {
  auto session = find_session(ctx.state, ctx.args.text("id"));
  if (!session) return err(session.error());
  std::string data = ctx.args.text("data");
  if (data.empty()) return ok_null();
  auto& writer = *session->writer;
  std::lock_guard<std::mutex> lk(writer.mutex);
  auto& w = *writer.value;
  if (auto failure = std::exchange(w.failure, std::nullopt)) return err(*failure);
  // A full terminal input queue must not hold up the command thread: what does not fit now
  // waits for the reader, which writes it as the shell reads.
  if (w.pending.empty()) {
    if (int e = write_some(w.io->master.get(), data)) return err(os_text(e));
    if (data.empty()) return ok_null();
  }
  if (w.reader_gone || w.pending.size() + data.size() > kMaxPendingInput)
    return err("the terminal's input queue is full");
  w.pending += data;
  w.io->nudge();
  return ok_null();
}

CommandResult pty_resize(CommandContext& ctx) {
  auto session = find_session(ctx.state, ctx.args.text("id"));
  if (!session) return err(session.error());
  auto& master = *session->master;
  std::lock_guard<std::mutex> lk(master.mutex);
  winsize ws{ctx.args.u16("rows"), ctx.args.u16("cols"), 0, 0};
  if (::ioctl(master.value->io->master.get(), TIOCSWINSZ, &ws) != 0) return err(os_text(errno));
  return ok_null();
}

namespace {

void hang_up(PtySession& session) {
  {
    auto& child = *session.child;
    std::lock_guard<std::mutex> lk(child.mutex);
    // The whole group: jobs that the shell started in its own group hang up with it.
    if (!child.value->reaped && ::killpg(child.value->pid, SIGHUP) != 0)
      log()->debug("hang-up of terminal shell {} failed: {}", child.value->pid, os_text(errno));
  }
  // Nobody parses this session's output any more: the reader drains it to the end unpaced.
  auto& io = *session.master->value->io;
  io.credit.release();
  io.nudge();
}

}  // namespace

CommandResult pty_kill(CommandContext& ctx) {
  std::optional<PtySession> removed;
  {
    auto guard = ctx.state.lock();
    if (!guard) return err(guard.error());
    auto it = (*guard)->ptys.find(ctx.args.text("id"));
    if (it == (*guard)->ptys.end()) return ok_null();
    removed = std::move(it->second);
    (*guard)->ptys.erase(it);
  }
  hang_up(*removed);
  return ok_null();
}

void pty_hang_up_all(SharedState& state) {
  std::map<std::string, PtySession> removed;
  {
    auto guard = state.lock();
    if (!guard) return;
    removed.swap((*guard)->ptys);
  }
  for (auto& [id, session] : removed) hang_up(session);
}

CommandResult pty_ack(CommandContext& ctx) {
  auto session = find_session(ctx.state, ctx.args.text("id"));
  if (!session) return err(session.error());
  auto& io = *session->master->value->io;
  io.credit.parsed(ctx.args.u32("chunks"));
  io.nudge();
  return ok_null();
}

}  // namespace velmar
