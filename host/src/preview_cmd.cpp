/*
 * Guesses a project's dev command, runs such a command in a login shell on its own
 * pseudo-terminal, and reports the output as events. Detection and running are independent: the
 * guess goes back to the caller, which passes a command of its choice to the start. A start forks
 * the shell, registers the session in the shared state, then hands the terminal to a detached
 * reader thread that splits the output, emits it and finally reaps the child. The session map and
 * the reader share one process record, whose mutex orders a stop's signal against the reap.
 */
#include "preview_cmd.h"

#include "ids.h"
#include "json_limits.h"
#include "local_bridge.h"
#include "login_shell.h"
#include "security.h"
#include "state.h"

#include <pty.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace velmar {
namespace {

struct Row {
  const char* package;
  const char* name;
  const char* script;
  std::uint16_t port;
};

// Order matters, because the first row whose package is among the dependencies wins. A project
// listing both @sveltejs/kit and vite is reported as sveltekit, so the general vite row has to
// stay last.
constexpr Row kFrameworks[] = {
    {"next", "next", "dev", 3000},
    {"@sveltejs/kit", "sveltekit", "dev", 5173},
    {"astro", "astro", "dev", 4321},
    {"@vue/cli-service", "vue-cli", "serve", 8080},
    {"react-scripts", "react-cra", "start", 3000},
    {"vite", "vite", "dev", 5173},
};

Json detected(const std::string& name, const std::string& command, std::uint16_t port) {
  Json j = Json::object();
  j["name"] = name;
  j["dev_command"] = command;
  j["port_hint"] = port;
  return j;
}

// Compiled once on first use, which C++ makes safe across threads, and never freed, so a detached
// reader can still use it while the host exits.
const RE2& url_pattern() {
  static const RE2* re = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return new RE2(R"((https?://(?:localhost|127\.0\.0\.1)(?::\d+)?[^\s]*))", options);
  }();
  return *re;
}

}  // namespace

PreviewProcess::~PreviewProcess() {
  if (pidfd >= 0) ::close(pidfd);
}

void PreviewProcess::hang_up() {
  std::lock_guard<std::mutex> lk(mutex);
  // The guard also covers a record without a child: negating pid 0 would signal the host's own
  // group, and negating -1 would signal process 1. The pidfd is the fallback when the group cannot
  // be signalled, and it reaches the leader alone.
  if (reaped || pid <= 0) return;
  // The leader is unreaped, so its pid, and with it the group id, cannot have been reused.
  if (::kill(-pid, SIGHUP) != 0 && pidfd >= 0) (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGHUP, nullptr, 0);
}

bool PreviewProcess::wait_reader(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lk(mutex);
  // The predicate is checked before sleeping, so a reader that finished earlier is noticed at
  // once; a timeout gives false.
  return done_cv.wait_for(lk, limit, [&] { return reader_done; });
}

std::string strip_ansi(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1b') {
      out.push_back(line[i]);
      continue;
    }
    // "\x1b[32mok" becomes "ok": j stops on the m and the loop's increment steps over it. An
    // escape byte without a bracket after it is dropped alone, and the text behind it stays.
    if (i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && !std::isalpha(static_cast<unsigned char>(line[j]))) ++j;
      i = j;  // past the final letter, or the end of the line when none came
    }
  }
  return out;
}

std::optional<std::string> find_loopback_url(std::string_view line) {
  re2::StringPiece match;
  if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), url_pattern(), &match)) return std::nullopt;
  std::string url(match.data(), match.size());
  // A URL that ends a sentence or sits in brackets or quotes keeps none of them.
  while (!url.empty() && std::string_view(",.;)]'\"").find(url.back()) != std::string_view::npos) url.pop_back();
  return url;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::string raw = carry_ + std::string(bytes);
  // If a read ends in 0xC3, that byte stays in carry_; when the next one begins with 0xA9, the two
  // are decoded together as one character.
  std::size_t tail = incomplete_utf8_tail(raw);
  carry_ = raw.substr(raw.size() - tail);
  pending_ += decode_utf8_lossy(std::string_view(raw).substr(0, raw.size() - tail));
  std::vector<std::string> lines;
  std::size_t start = 0;
  // With "a\r\nb" pending, the line "a" comes out, start moves to 3 and "b" remains for the next
  // call.
  for (std::size_t nl = 0; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::size_t end = nl;
    if (end > start && pending_[end - 1] == '\r') --end;
    lines.push_back(strip_ansi(std::string_view(pending_).substr(start, end - start)));
  }
  pending_.erase(0, start);
  // A server that never prints a line feed (a progress spinner) must not grow this for ever.
  if (pending_.size() >= kPendingFlush) {
    lines.push_back(strip_ansi(pending_));
    pending_.clear();
  }
  return lines;
}

CommandResult detect_framework(const std::filesystem::path& root) {
  const auto file = root / "package.json";
  std::error_code ec;
  // A missing file means no framework rather than an error, and so does a failed lookup, since
  // this overload returns false instead of throwing.
  if (!std::filesystem::exists(file, ec)) return Json(nullptr);
  auto text = read_regular_file(file);
  if (!text) return err(text.error());
  std::string body = std::move(*text);
  // Editors on some systems write a byte-order mark; npm reads such files, so do we.
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
  // The lossy decoder alters only invalid input, so any difference means the file was not UTF-8.
  if (decode_utf8_lossy(body) != body) return err("stream did not contain valid UTF-8");
  auto parsed = parse_json_bounded_verbose(body, "package.json");
  if (!parsed) return err(parsed.error());
  const Json& pkg = *parsed;
  if (!pkg.is_object()) return Json(nullptr);
  // Only the names count, so a package listed in several sections or with any version matches the
  // same way.
  std::set<std::string> deps;
  for (const char* member : {"dependencies", "devDependencies", "peerDependencies"}) {
    auto it = pkg.find(member);
    if (it != pkg.end() && it->is_object())
      for (auto d = it->begin(); d != it->end(); ++d) deps.insert(d.key());
  }
  auto scripts = pkg.find("scripts");
  auto has_script = [&](const char* name) {
    return scripts != pkg.end() && scripts->is_object() && scripts->contains(name);
  };
  for (const auto& row : kFrameworks) {
    if (!deps.count(row.package)) continue;
    // With vite among the dependencies and a "dev" script this gives "npm run dev"; without the
    // script, "npx vite". The port hint is 5173 in both cases.
    std::string command =
        has_script(row.script) ? std::string("npm run ") + row.script : std::string("npx ") + row.package;
    return detected(row.name, command, row.port);
  }
  // Reached only when no table row matched, so a project with both expo and vite is reported as
  // vite.
  if (deps.count("expo") || deps.count("expo-router"))
    return detected("expo", has_script("web") ? "npm run web" : "npx expo start --web", 8081);
  return Json(nullptr);
}

CommandResult preview_detect(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  return detect_framework(*root);
}

namespace {

// NOLINTNEXTLINE(performance-unnecessary-value-param): a thread's entry point holds its own copies
void reader_thread(int master, std::shared_ptr<PreviewProcess> process, std::string id, App app) {
  LineSplitter splitter;
  bool url_reported = false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once every holder of the terminal's other side is gone
    for (auto& line : splitter.feed(std::string_view(buf, static_cast<std::size_t>(n)))) {
      // The terminal merges the child's two output streams, so error output carries the "stdout"
      // label too. The log event goes out before the URL event for the same line.
      app.emit(event::kPreviewLog, PreviewLog{id, "stdout", line});
      if (url_reported) continue;
      if (auto url = find_loopback_url(line)) {
        url_reported = true;
        app.emit(event::kPreviewUrl, PreviewUrl{id, *url});
      }
    }
  }
  ::close(master);
  // Wait without reaping, then reap under the lock: hang_up never signals a pid that is free.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
  std::lock_guard<std::mutex> lk(process->mutex);
  while (::waitpid(process->pid, nullptr, 0) < 0 && errno == EINTR) {}
  process->reaped = true;
  // Set after the last event and the reap, so whoever wait_reader wakes finds both done.
  process->reader_done = true;
  process->done_cv.notify_all();
}

}  // namespace

CommandResult preview_start(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  const std::string command = ctx.args.text("command");
  const std::string label = ctx.args.opt_text("label").value_or("dev");
  const std::string shell = user_shell();

  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
  std::vector<std::string> env;
  // An inherited value is left out so that the child sees a single FORCE_COLOR entry; 12 is the
  // length of the compared prefix.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "FORCE_COLOR=", 12) != 0) env.emplace_back(*e);
  env.emplace_back("FORCE_COLOR=1");
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  // These pointers aim into env's strings, so env must not change from here until the exec.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string dir = root->string();
  const char* argv[] = {shell.c_str(), "-lc", command.c_str(), nullptr};

  winsize size{};
  size.ws_row = 32;
  size.ws_col = 120;
  int master = -1;
  // The child leads a new session with the terminal as its standard streams, so its pid is also
  // the group id that hang_up signals.
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return err(std::string("failed to open a pseudo-terminal: ") + std::strerror(errno));
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    ::execve(shell.c_str(), const_cast<char* const*>(argv), envp.data());
    // _exit keeps the forked copy from running the host's exit handlers or flushing its buffered
    // output a second time.
    _exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  auto process = std::make_shared<PreviewProcess>();
  process->pid = pid;
  // Stays -1 when the kernel has no pidfd support, leaving hang_up with the group signal alone.
  process->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process->pidfd >= 0) ::fcntl(process->pidfd, F_SETFD, FD_CLOEXEC);

  const std::string id = new_uuid_v4();
  {
    auto guard = ctx.state.lock();
    if (!guard) {
      process->hang_up();
      ::close(master);
      // Reaping happens on its own thread because the shell may take time to end, and the command
      // should not wait for it.
      std::thread([process] { ::waitpid(process->pid, nullptr, 0); }).detach();
      return err(guard.error());
    }
    (*guard)->previews[id] = PreviewSession{label, id, process};
  }
  try {
    // The thread owns copies of everything it uses, so a stop may drop the session while output is
    // still being read.
    std::thread(reader_thread, master, process, id, ctx.app).detach();
  } catch (const std::exception& e) {
    ::close(master);
    if (auto guard = ctx.state.lock()) (*guard)->previews.erase(id);
    process->hang_up();
    return err(std::string("failed to start the preview reader: ") + e.what());
  }
  Json j = Json::object();
  j["id"] = id;
  return j;
}

CommandResult preview_stop(CommandContext& ctx) {
  const std::string id = ctx.args.text("id");
  auto guard = ctx.state.lock();
  if (!guard) return err(guard.error());
  auto it = (*guard)->previews.find(id);
  // An unknown id counts as success, which makes a repeated stop harmless.
  if (it == (*guard)->previews.end()) return ok_null();
  auto process = std::move(it->second.process);
  (*guard)->previews.erase(it);
  // Only the signal is sent here; the reader still emits what is left, closes the terminal and
  // reaps. The process mutex is taken while the state lock is held, so code holding the process
  // mutex must not ask for the state lock.
  if (process) process->hang_up();
  return ok_null();
}

}  // namespace velmar
