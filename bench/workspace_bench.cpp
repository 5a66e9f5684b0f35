// Times the workspace commands against the plain tools that do the same work and prints each
// ratio (ours / tool) with its goal. Run through bench/workspace_bench.sh.
//   read_dir of a 100k-entry folder, to the page's envelope  vs  find -printf of the same fields
//   read_file of 50 MB (at most the megabytes asked for; read_file refuses more than 64 MiB),
//     to the page's envelope                                  vs  cat > /dev/null
//   terminal output from the shell to "pty:data" events     vs  a raw pty read loop
//   watcher latency from a change to the callback           vs  inotifywait
#include "app.h"
#include "app_config.h"
#include "channel.h"
#include "commands.h"
#include "dispatcher.h"
#include "events.h"
#include "state.h"
#include "workspace_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace velmar;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median_ms(int runs, const std::function<double()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(fn());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double timed(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return ms_since(t0);
}

int sh(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void report(const char* what, double ours, double tool, const char* unit = "ms", const char* goal = "") {
  std::printf("%-34s ours %9.2f %s   tool %9.2f %s   ratio %6.2f   %s\n", what, ours, unit, tool, unit, ours / tool,
              goal);
  std::fflush(stdout);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Counts terminal bytes as the page would receive them, without keeping them.
class CountingSink : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard<std::mutex> lk(mutex_);
    if (name == event::kPtyData) {
      // Output that is valid UTF-8 travels as text, the rest as padded Base64.
      if (const auto text = payload.find("data"); text != payload.end())
        bytes_ += text->get_ref<const std::string&>().size();
      else {
        const auto& b64 = payload.at("data_b64").get_ref<const std::string&>();
        const std::size_t pad = b64.ends_with("==") ? 2 : b64.ends_with('=') ? 1 : 0;
        bytes_ += b64.size() / 4 * 3 - pad;
      }
      ++chunks_;
      cv_.notify_all();
    } else if (name == event::kPtyExit) {
      exited_ = true;
      cv_.notify_all();
    }
  }
  void reset() {
    std::lock_guard<std::mutex> lk(mutex_);
    bytes_ = 0;
    chunks_ = 0;
    exited_ = false;
  }
  // Acknowledges every chunk as it arrives, as the page does once it has parsed one: without that
  // the host stops reading the terminal at its window.
  std::size_t wait_exit(const std::function<void(std::size_t)>& ack) {
    std::unique_lock<std::mutex> lk(mutex_);
    for (;;) {
      cv_.wait(lk, [&] { return exited_ || chunks_ > 0; });
      if (const std::size_t n = std::exchange(chunks_, 0); n > 0) {
        lk.unlock();
        ack(n);
        lk.lock();
        continue;
      }
      if (exited_) return bytes_;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t bytes_ = 0;
  std::size_t chunks_ = 0;
  bool exited_ = false;
};

// Writes the payload text that delivers an emitted event, as the desktop shell's event facility does,
// so that the host's part of an event echo can be timed without a web view.
class NoFacilities : public Facilities {
 public:
  void call(const std::string& op, const Json& args, Reply reply) override {
    if (op == "event|emit") last_payload = framed_event_text("bench:echo", args.at("payload"));
    reply.send(Json(nullptr));
  }
  std::string last_payload;
};

// The page's path into the host: token, envelope, channel, dispatcher and its command thread.
class Host {
 public:
  Host() : dispatcher_(command_catalogue(), state_, app_with()), channel_(config_, dispatcher_, facilities_, "t") {}
  std::string post(const std::string& cmd, const Json& args) {
    Json m = {{"token", "t"}, {"cmd", cmd}, {"args", args}};
    std::promise<std::string> done;
    auto f = done.get_future();
    channel_.handle(m.dump(), [&](std::string env) { done.set_value(std::move(env)); });
    return f.get();
  }
  Json call(const std::string& cmd, const Json& args) {
    Json env = Json::parse(post(cmd, args));
    if (!env.at("ok").get<bool>()) {
      std::fprintf(stderr, "%s failed: %s\n", cmd.c_str(), env.at("error").get<std::string>().c_str());
      std::exit(1);
    }
    return env.at("value");
  }
  CountingSink sink;
  Channel& channel() { return channel_; }

 private:
  const App& app_with() {
    app_.events = &sink;
    app_.identifier = config_.product.identifier;
    return app_;
  }
  AppConfig config_ = build_app_config();

 public:
  NoFacilities facilities_;

 private:
  App app_;
  SharedState state_;
  Dispatcher dispatcher_;
  Channel channel_;
};

// Runs `program` on a fresh pseudo-terminal and reads the master until the child is gone.
std::size_t raw_pty_read(const std::string& program) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::size_t total = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the last holder of the terminal has gone
  }
  close(master);
  waitpid(pid, nullptr, 0);
  return total;
}

// Time from a change to the line that inotifywait prints for it.
double inotifywait_latency(const fs::path& dir, int n) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    execlp("inotifywait", "inotifywait", "-m", "-r", "-e", "create,modify,close_write,moved_to", dir.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  std::string said;
  char buf[4096];
  while (said.find("Watches established") == std::string::npos) {
    ssize_t got = read(err[0], buf, sizeof buf);
    if (got <= 0) {
      std::fprintf(stderr, "inotifywait did not start (package inotify-tools)\n");
      std::exit(1);
    }
    said.append(buf, static_cast<std::size_t>(got));
  }
  auto drain = [&] {
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 50) > 0 && read(out[0], buf, sizeof buf) > 0) {
    }
  };
  double result = median_ms(n, [&] {
    drain();
    auto t0 = Clock::now();
    std::ofstream(dir / "touched.txt") << "x";
    ssize_t got = read(out[0], buf, sizeof buf);
    double took = ms_since(t0);
    if (got <= 0) std::exit(1);
    return took;
  });
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  close(err[0]);
  return result;
}

double watcher_latency(const fs::path& dir, std::chrono::milliseconds window, int n) {
  std::mutex m;
  std::condition_variable cv;
  int bursts = 0;
  auto w = start_workspace_watcher(dir, [&] {
    std::lock_guard<std::mutex> lk(m);
    ++bursts;
    cv.notify_all();
  }, window);
  if (!w) {
    std::fprintf(stderr, "watcher: %s\n", w.error().c_str());
    std::exit(1);
  }
  return median_ms(n, [&] {
    std::this_thread::sleep_for(window + std::chrono::milliseconds(50));
    std::unique_lock<std::mutex> lk(m);
    int before = bursts;
    lk.unlock();
    auto t0 = Clock::now();
    std::ofstream(dir / "touched.txt") << "x";
    lk.lock();
    cv.wait(lk, [&] { return bursts > before; });
    return ms_since(t0);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int megabytes = argc > 2 ? std::atoi(argv[2]) : 100;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  std::string tmpl = (fs::temp_directory_path() / "velmar-ws-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path base = fs::canonical(tmpl);
  const fs::path root = base / "ws";
  fs::create_directories(root / "many");
  fs::create_directories(base / "home");
  // The terminal asks the login shell for its PATH once; no developer profile may slow it.
  setenv("SHELL", "/bin/sh", 1);
  setenv("HOME", (base / "home").c_str(), 1);
  const std::string q = "'" + root.string() + "'";

  std::printf("generating %d entries and a %d MB file in %s\n", entries, megabytes, root.c_str());
  for (int i = 0; i < entries; ++i) {
    int fd = ::open((root / "many" / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  {
    std::string line(99, 'x');
    line += '\n';
    std::ofstream big(root / "big.txt", std::ios::binary);
    for (int i = 0; i < megabytes * 10'000; ++i) big << line;
  }
  // read_file refuses files above its size limit; 50 MB stays below it.
  const int read_megabytes = std::min(megabytes, 50);
  {
    std::string line(99, 'x');
    line += '\n';
    std::ofstream text(root / "read.txt", std::ios::binary);
    for (int i = 0; i < read_megabytes * 10'000; ++i) text << line;
  }
  std::ofstream(root / "emit") << "#!/bin/sh\nexec cat " << (root / "big.txt").string() << "\n";
  fs::permissions(root / "emit", fs::perms::owner_all);

  Host host;
  host.call("set_workspace", {{"root", root.string()}});

  std::printf("machine: %u CPUs, load average %s", std::thread::hardware_concurrency(), [] {
    static char buf[64] = "?\n";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (!std::fgets(buf, sizeof buf, f)) buf[0] = '\0';
      std::fclose(f);
    }
    return buf;
  }());
  // The host's share of the page's round trips (the web view's own part is in startup_ipc): a
  // no-op call to its envelope, and a 1 MB event from the page's message to the delivered payload text.
  {
    std::vector<double> noop;
    for (int i = 0; i < 2000; ++i) noop.push_back(timed([&] { host.post("get_workspace", Json::object()); }));
    std::sort(noop.begin(), noop.end());
    std::printf("%-34s p50 %7.3f ms   p99 %7.3f ms   (host part of: p50 <= 0.3 ms, p99 <= 2 ms)\n", "no-op call, host part",
                noop[noop.size() / 2], noop[noop.size() * 99 / 100]);
    const Json big = {{"token", "t"}, {"cmd", "plugin:event|emit"},
                      {"args", {{"event", "bench:echo"}, {"payload", {{"data", std::string(1 << 20, 'x')}}}}}};
    const std::string message = big.dump();
    std::vector<double> echo;
    for (int i = 0; i < 40; ++i)
      echo.push_back(timed([&] {
        std::promise<std::string> done;
        auto f = done.get_future();
        host.channel().handle(message, [&](std::string env) { done.set_value(std::move(env)); });
        f.get();
        if (host.facilities_.last_payload.size() < (1u << 20)) std::exit(1);
      }));
    std::sort(echo.begin(), echo.end());
    std::printf("%-34s p50 %7.3f ms   p99 %7.3f ms   (host part of: p50 <= 20 ms)\n", "1 MB event echo, host part",
                echo[echo.size() / 2], echo[echo.size() * 99 / 100]);
    std::fflush(stdout);
  }

  // Timed to the envelope the page receives, as for read_file; reading it back is the page's work.
  double ours = median_ms(runs, [&] {
    return timed([&] {
      const std::string env = host.post("read_dir", {{"path", "many"}});
      if (count_of(env, "{\"name\":") != static_cast<std::size_t>(entries)) std::exit(1);
    });
  });
  // find stats each entry for its size and time, as read_dir must.
  double tool = median_ms(runs, [&] {
    return timed([&] { sh("find " + q + "/many -maxdepth 1 -printf '%y %s %T@ %f\\n' > /dev/null"); });
  });
  report("read_dir 100k entries", ours, tool, "ms", "goal <= 1.2x find");

  ours = median_ms(runs, [&] {
    return timed([&] {
      if (host.post("read_file", {{"path", "read.txt"}}).size() < static_cast<std::size_t>(read_megabytes) * 1'000'000)
        std::exit(1);
    });
  });
  tool = median_ms(runs, [&] { return timed([&] { sh("cat " + q + "/read.txt > /dev/null"); }); });
  const std::string read_label = "read_file " + std::to_string(read_megabytes) + " MB (envelope)";
  report(read_label.c_str(), ours, tool, "ms", "goal <= 10x cat");

  const double mb = megabytes;
  std::size_t got = 0;
  ours = median_ms(runs, [&] {
    host.sink.reset();
    return timed([&] {
      const Json spawned =
          host.call("pty_spawn", {{"cwd", root.string()}, {"cols", 200}, {"rows", 50}, {"shell", (root / "emit").string()}});
      got = host.sink.wait_exit([&](std::size_t n) { host.call("pty_ack", {{"id", spawned.at("id")}, {"chunks", n}}); });
    });
  });
  std::size_t raw = 0;
  tool = median_ms(runs, [&] { return timed([&] { raw = raw_pty_read((root / "emit").string()); }); });
  std::printf("  (terminal bytes: events %zu, raw %zu)\n", got, raw);
  report("terminal MB/s (inverse ratio)", mb / (ours / 1000), mb / (tool / 1000), "MB/s");
  report("terminal time", ours, tool);

  const fs::path quiet = base / "watched";
  fs::create_directories(quiet / "a" / "b");
  const int probes = 15;
  double latency0 = watcher_latency(quiet, std::chrono::milliseconds(0), probes);
  double latency250 = watcher_latency(quiet, std::chrono::milliseconds(250), probes);
  double notify = inotifywait_latency(quiet, probes);
  report("watcher latency, no window", latency0, notify);
  report("watcher latency, 250 ms window", latency250, notify);

  fs::remove_all(base);
  return 0;
}
