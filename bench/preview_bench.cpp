// Pushes a dev-server-sized flood (100 MB by default) through a real preview session and reports
// log events per second and the host's memory. Run through bench/preview_bench.sh:
//   preview_bench [megabytes]
#include "args.h"
#include "preview_cmd.h"
#include "state.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace velmar;
using namespace std::chrono_literals;

namespace {

// Finds the line that starts with the field's name and a colon; the number after it is in KiB.
// Without such a line the answer is -1.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

// Counts instead of keeping: the page's side of the events is not what is measured.
class CountingSink : public EventSink {
 public:
  // The counters are atomic so that events may come from another thread than the one that prints
  // them. get_ref reads the line's size without copying its text, and needs "line" to be a string.
  void emit(std::string_view name, const Json& payload) override {
    if (name == "preview:log") {
      lines.fetch_add(1, std::memory_order_relaxed);
      bytes.fetch_add(payload["line"].get_ref<const std::string&>().size(), std::memory_order_relaxed);
    } else if (name == "preview:url") {
      urls.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::atomic<long> lines{0}, bytes{0}, urls{0};
};

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/velmar-preview-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path root = tmpl;
  ::setenv("SHELL", "/bin/sh", 1);
  ::setenv("HOME", root.c_str(), 1);

  // Declared before app and state, so it is destroyed after them and app.events stays valid for as
  // long as they live.
  CountingSink sink;
  App app;
  app.events = &sink;
  SharedState state;
  (*state.lock())->workspace_root = root;
  // 100-byte lines (99 characters and a line feed), as a chatty dev server's log.
  const std::string command = "printf 'Local: http://localhost:5173/\\n'; yes \"$(printf '%099d' 0)\" | head -c " +
                              std::to_string(megabytes * 1000 * 1000) + "; exit 0";
  // Names and values pair up by position, so the label is null. With 100 megabytes the command
  // prints 100,000,000 bytes, or 1,000,000 lines of 100 bytes, after the one "Local:" line.
  Args args({"command", "label"}, {Json(command), Json(nullptr)});
  CommandContext ctx{state, app, args};

  const long rss_before = status_kib("VmRSS");
  const auto begin = std::chrono::steady_clock::now();
  auto started = preview_start(ctx);
  if (!started) {
    std::fprintf(stderr, "preview_start: %s\n", started.error().c_str());
    return 1;
  }
  const std::string id = started->at("id").get<std::string>();
  // The lock is a temporary that ends with this statement, so the wait below does not hold the
  // state.
  auto process = (*state.lock())->previews.at(id).process;
  long peak = rss_before;
  // The 100 ms timeout is also the sampling interval for the memory. A run that ends within the
  // first wait leaves the peak at rss_before.
  while (!process->wait_reader(100ms)) {
    const long rss = status_kib("VmRSS");
    if (rss > peak) peak = rss;
    if (std::chrono::steady_clock::now() - begin > 600s) {
      std::fprintf(stderr, "no end after 600 s\n");
      return 1;
    }
  }
  // Counted from before preview_start, so the rates include the time to start the session.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("preview: %ld MB through one session in %.2f s\n", megabytes, elapsed);
  std::printf("  preview:log events %ld (%.0f per second), %.1f MB of line text\n", sink.lines.load(),
              static_cast<double>(sink.lines.load()) / elapsed, static_cast<double>(sink.bytes.load()) / 1e6);
  std::printf("  throughput         %.1f MB/s\n", static_cast<double>(sink.bytes.load()) / 1e6 / elapsed);
  std::printf("  preview:url events %ld\n", sink.urls.load());
  std::printf("  host RSS before %ld KiB, peak while streaming %ld KiB, high-water mark %ld KiB\n", rss_before, peak,
              status_kib("VmHWM"));
  // With an error code, a failed removal does not throw and the result below still stands.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  // Success needs exactly one URL event, for the "Local:" line: 0 means it was missed, and more
  // mean that something else was reported too.
  return sink.urls.load() == 1 ? 0 : 2;
}
