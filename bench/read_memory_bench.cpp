// Peak memory of read_file against the size of the file it reads. Run through
// bench/read_memory_bench.sh. Each read runs in a child process of its own, so that one read's
// high-water mark does not hide the next; the child reports its peak resident size
// (getrusage's ru_maxrss, as /usr/bin/time -v shows it) before and after the read.
//   command   the read_file handler alone: what the host holds for the answer
//   channel   the same call through the channel, ending in the envelope the page receives
// Contents: "text" is source-like ASCII; "nul" is zero bytes, which the envelope writes as
// six-character escapes; "sparse" is a file above the size limit, refused before any read.
#include "app.h"
#include "app_config.h"
#include "args.h"
#include "channel.h"
#include "commands.h"
#include "dispatcher.h"
#include "fs_cmd.h"
#include "security.h"
#include "state.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmar;

namespace {

class NoFacilities : public Facilities {
 public:
  void call(const std::string&, const Json&, Reply reply) override { reply.send(Json(nullptr)); }
};

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Sample {
  long before_kib = 0;
  long after_kib = 0;
  long answer_bytes = 0;
  int ok = 0;
};

// Runs in the child only.
Sample measure(const fs::path& root, const std::string& name, bool through_channel) {
  AppConfig config = build_app_config();
  App app;
  app.identifier = config.product.identifier;
  SharedState state;
  Dispatcher dispatcher(command_catalogue(), state, app);
  NoFacilities facilities;
  Channel channel(config, dispatcher, facilities, "t");
  const Args set_args({"root"}, {Json(root.string())});
  CommandContext set_ctx{state, app, set_args};
  if (!set_workspace(set_ctx).ok()) _exit(3);

  Sample s;
  s.before_kib = peak_kib();
  if (through_channel) {
    Json m = {{"token", "t"}, {"cmd", "read_file"}, {"args", {{"path", name}}}};
    std::promise<std::string> done;
    auto f = done.get_future();
    channel.handle(m.dump(), [&](std::string env) { done.set_value(std::move(env)); });
    std::string env = f.get();
    s.answer_bytes = static_cast<long>(env.size());
    s.ok = env.rfind(R"({"ok":true)", 0) == 0;
  } else {
    const Args args({"path"}, {Json(name)});
    CommandContext ctx{state, app, args};
    auto r = read_file(ctx);
    s.ok = r.ok();
    s.answer_bytes = r.ok() ? static_cast<long>(r->get_ref<const std::string&>().size())
                            : static_cast<long>(r.error().size());
  }
  s.after_kib = peak_kib();
  return s;
}

Sample in_child(const fs::path& root, const std::string& name, bool through_channel) {
  int p[2];
  if (pipe(p) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    Sample s = measure(root, name, through_channel);
    if (write(p[1], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) _exit(2);
    _exit(0);
  }
  close(p[1]);
  Sample s;
  if (read(p[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) {
    std::fprintf(stderr, "the measuring child failed\n");
    std::exit(1);
  }
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return s;
}

void make_text(const fs::path& file, long bytes) {
  const std::string line = "export const value = 'a line of a generated source file';\n";
  std::ofstream out(file, std::ios::binary);
  long written = 0;
  for (; written + static_cast<long>(line.size()) <= bytes; written += static_cast<long>(line.size())) out << line;
  out << std::string(static_cast<std::size_t>(bytes - written), 'x');
}

void make_sized(const fs::path& file, long bytes, bool sparse) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::exit(1);
  if (sparse) {
    if (ftruncate(fd, bytes) != 0) std::exit(1);
  } else {
    // Written zeros, not holes: the same bytes for the reader, really on disk.
    std::vector<char> zeros(1 << 20, 0);
    for (long left = bytes; left > 0; left -= static_cast<long>(zeros.size()))
      if (write(fd, zeros.data(), std::min<std::size_t>(zeros.size(), static_cast<std::size_t>(left))) < 0)
        std::exit(1);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> megabytes;
  for (int i = 1; i < argc; ++i) megabytes.push_back(std::atol(argv[i]));
  if (megabytes.empty()) megabytes = {10, 30, 60};
  std::string tmpl = (fs::temp_directory_path() / "velmar-read-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path root = fs::canonical(tmpl);

  std::printf("limit %llu bytes; peak resident size of one read_file, in a fresh child each\n",
              static_cast<unsigned long long>(kMaxReadBytes));
  std::printf("%-7s %-8s %10s %8s %12s %12s %12s %8s\n", "content", "path", "file MB", "answer", "answer MB",
              "base MiB", "extra MiB", "x size");
  struct Case {
    std::string content;
    long bytes;
  };
  std::vector<Case> cases;
  for (long mb : megabytes) cases.push_back({"text", mb * 1'000'000});
  for (long mb : megabytes) cases.push_back({"nul", mb * 1'000'000});
  cases.push_back({"sparse", 1L << 30});
  for (const auto& c : cases) {
    const std::string name = c.content + "-" + std::to_string(c.bytes);
    if (c.content == "text")
      make_text(root / name, c.bytes);
    else
      make_sized(root / name, c.bytes, c.content == "sparse");
    for (bool channel : {false, true}) {
      Sample s = in_child(root, name, channel);
      const double extra_mib = static_cast<double>(s.after_kib - s.before_kib) / 1024.0;
      std::printf("%-7s %-8s %10.1f %8s %12.1f %12.1f %12.1f %8.2f\n", c.content.c_str(),
                  channel ? "channel" : "command", static_cast<double>(c.bytes) / 1e6, s.ok ? "ok" : "refused",
                  static_cast<double>(s.answer_bytes) / 1e6, static_cast<double>(s.before_kib) / 1024.0, extra_mib,
                  extra_mib * 1024.0 * 1024.0 / static_cast<double>(c.bytes));
      std::fflush(stdout);
    }
    fs::remove(root / name);
  }
  fs::remove_all(root);
  return 0;
}
