// Times the host's git commands against the git CLI on a generated repository and prints the
// ratio (ours / CLI; at most 1.0 is the goal). Run through bench/git_bench.sh.
#include "args.h"
#include "dispatcher.h"
#include "git_checkpoint.h"
#include "git_cmd.h"
#include "state.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmar;

namespace {

int sh(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median_ms(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* what, double ours, double cli) {
  std::printf("%-28s ours %8.1f ms   cli %8.1f ms   ratio %.2f\n", what, ours, cli, ours / cli);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 50'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::string tmpl = (fs::temp_directory_path() / "velmar-git-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path root = tmpl;
  const std::string cd = "cd '" + root.string() + "' && ";

  std::printf("generating %d files in %s\n", files, root.c_str());
  for (int i = 0; i < files; ++i) {
    const fs::path p = root / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i % 100) + ".txt");
    if (i % 100 == 0) fs::create_directories(p.parent_path());
    std::ofstream(p) << "file " << i << "\nsome content\n";
  }
  if (sh(cd + "git -c init.defaultBranch=main init -q && git add -A && git -c user.name=b -c user.email=b@x commit -q "
              "-m base && git status -uall --porcelain=v2 > /dev/null") != 0)
    return 1;
  // A few changes, as between two agent patches.
  for (int i = 0; i < 10; ++i) {
    std::ofstream(root / ("d" + std::to_string(i)) / "f1.txt") << "changed " << i << "\n";
    std::ofstream(root / ("d" + std::to_string(i)) / ("new" + std::to_string(i) + ".txt")) << "new\n";
  }
  sh(cd + "git status -uall --porcelain=v2 > /dev/null");

  SharedState state;
  {
    auto g = state.lock();
    (*g)->workspace_root = root;
  }
  App app;
  Args none;
  Args label({"label"}, {Json("bench")});
  CommandContext status_ctx{state, app, none};
  CommandContext create_ctx{state, app, label};

  // Warm both sides' file-system caches first.
  (void)git_status(status_ctx);
  sh(cd + "git status --porcelain=v2 -uall > /dev/null");

  const double ours_status = median_ms(runs, [&] {
    auto r = git_status(status_ctx);
    if (!r.ok()) std::fprintf(stderr, "git_status: %s\n", r.error().c_str());
  });
  const double cli_status = median_ms(runs, [&] { sh(cd + "git status --porcelain=v2 -uall > /dev/null"); });
  report("git_status", ours_status, cli_status);

  const double ours_create = median_ms(runs, [&] {
    auto r = git_checkpoint_create(create_ctx);
    if (!r.ok()) std::fprintf(stderr, "git_checkpoint_create: %s\n", r.error().c_str());
  });
  const double cli_create = median_ms(runs, [&] {
    sh(cd + "cp .git/index .git/bench-index && GIT_INDEX_FILE=.git/bench-index git add -A && "
            "GIT_INDEX_FILE=.git/bench-index git write-tree > /dev/null && rm .git/bench-index");
  });
  report("git_checkpoint_create", ours_create, cli_create);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
