// Times the host's git commands against the git CLI on generated repositories and prints the
// ratio (ours / CLI; at most 1.0 is the goal). Run through bench/git_bench.sh.
#include "args.h"
#include "dispatcher.h"
#include "git_blame.h"
#include "git_checkpoint.h"
#include "git_cmd.h"
#include "state.h"

#include <stdlib.h>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmar;

namespace {

int sh(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double time_ms(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median_ms(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(time_ms(fn));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* what, double ours, double cli) {
  std::printf("%-36s ours %8.1f ms   cli %8.1f ms   ratio %.2f\n", what, ours, cli, ours / cli);
}

// Runs `fn` with PATH naming no git, so that the commands take the library's way.
void with_library(const std::function<void()>& fn) {
  const char* saved = std::getenv("PATH");
  const std::string path = saved ? saved : "";
  ::setenv("PATH", "/nonexistent-velmar-bench", 1);
  fn();
  ::setenv("PATH", path.c_str(), 1);
}

// The git engine, the library alone and the CLI, alternated run by run so that the load of the
// machine weighs on all three alike; medians, as ratios to the CLI with the goal beside them.
void compare(const char* what, int runs, const std::function<void()>& ours, const std::function<void()>& cli,
             double goal = 1.05) {
  std::vector<double> engine, library, oracle;
  for (int i = 0; i < runs; ++i) {
    engine.push_back(time_ms(ours));
    library.push_back(time_ms([&] { with_library(ours); }));
    oracle.push_back(time_ms(cli));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double e = median(engine), l = median(library), c = median(oracle);
  std::printf("%-32s cli %8.1f ms   library %8.1f ms (%5.2fx)   git engine %8.1f ms (%5.2fx)   goal <= %.2fx %s\n",
              what, c, l, l / c, e, e / c, goal, e / c <= goal ? "met" : "MISSED");
}

void check(const CommandResult& r, const char* what) {
  if (!r.ok()) std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
}

fs::path make_temp(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / name).string();
  if (!::mkdtemp(tmpl.data())) std::exit(1);
  return tmpl;
}

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A workspace open in a fresh state, as the dispatcher hands it to a command.
struct Workspace {
  explicit Workspace(const fs::path& root) {
    auto g = state.lock();
    (*g)->workspace_root = root;
  }
  CommandResult call(CommandResult (*fn)(CommandContext&), Args args = {}) {
    CommandContext ctx{state, app, args};
    return fn(ctx);
  }
  SharedState state;
  App app;
};

// One file edited a little more in each of `commits` commits, made with fast-import.
void long_history(const fs::path& root, const std::string& file, int commits) {
  const fs::path stream = root / ".git/bench-stream";
  {
    std::ofstream s(stream, std::ios::binary);
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) lines.push_back("line " + std::to_string(i) + "\n");
    for (int c = 0; c < commits; ++c) {
      // Edits spread over the file, plus a line added now and then, as a file really grows.
      lines[static_cast<std::size_t>(c * 37) % lines.size()] = "edited in commit " + std::to_string(c) + "\n";
      if (c % 3 == 0) lines.insert(lines.begin() + (c * 11) % lines.size(), "added in " + std::to_string(c) + "\n");
      std::string data;
      for (const auto& l : lines) data += l;
      const std::string msg = "commit " + std::to_string(c) + "\n";
      s << "commit refs/heads/main\ncommitter Bench <b@x> " << 1'600'000'000 + c * 60 << " +0000\ndata " << msg.size()
        << "\n"
        << msg << "M 100644 inline " << file << "\ndata " << data.size() << "\n"
        << data << "\n";
    }
  }
  const std::string cd = "cd " + quoted(root) + " && ";
  if (sh(cd + "git fast-import --quiet < .git/bench-stream && rm .git/bench-stream && git reset -q --hard main") != 0)
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int files = argc > 1 ? std::atoi(argv[1]) : 50'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const int untracked = 5'000;
  const fs::path root = make_temp("velmar-git-bench-XXXXXX");
  const std::string cd = "cd " + quoted(root) + " && ";

  std::printf("generating %d files in %s\n", files, root.c_str());
  for (int i = 0; i < files; ++i) {
    const fs::path p = root / ("m" + std::to_string(i / 1000)) / ("d" + std::to_string(i / 100 % 10)) /
                       ("f" + std::to_string(i % 100) + ".txt");
    if (i % 100 == 0) fs::create_directories(p.parent_path());
    std::ofstream(p) << "file " << i << "\nsome content\n";
  }
  if (sh(cd + "git -c init.defaultBranch=main init -q && git config user.name b && git config user.email b@x && "
              "git add -A && git commit -q -m base && git status -uall --porcelain=v2 > /dev/null") != 0)
    return 1;
  // A few changes, as between two agent patches.
  for (int i = 0; i < 10; ++i) {
    write(root / ("m" + std::to_string(i)) / "d0" / "f1.txt", "changed " + std::to_string(i) + "\n");
    write(root / ("m" + std::to_string(i)) / ("new" + std::to_string(i) + ".txt"), "new\n");
  }

  Workspace ws(root);
  // Warm both sides' file-system caches first.
  check(ws.call(git_status), "git_status");
  sh(cd + "git status --porcelain=v2 -uall > /dev/null");

  compare("git_status", runs, [&] { check(ws.call(git_status), "git_status"); },
          [&] { sh(cd + "git status --porcelain=v2 -uall -z > /dev/null"); });
  Args whole({"path"}, {Json(nullptr)});
  compare("git_diff", runs, [&] { check(ws.call(velmar::git_diff, whole), "git_diff"); },
          [&] { sh(cd + "git diff > /dev/null"); });

  // Checkpoints of a tree with many untracked files (build output nobody ignored).
  for (int i = 0; i < untracked; ++i)
    write(root / "out" / ("u" + std::to_string(i / 100)) / ("g" + std::to_string(i % 100) + ".js"),
          "generated " + std::to_string(i) + "\n");
  const std::string cli_checkpoint =
      "cp .git/index .git/bench-index && export GIT_INDEX_FILE=.git/bench-index && git add -A && "
      "t=$(git write-tree) && c=$(echo cp | git commit-tree $t -p HEAD) && "
      "git update-ref refs/bench/cp/$(cat /proc/sys/kernel/random/uuid) $c && rm .git/bench-index";
  sh(cd + cli_checkpoint);
  const double cli_create = median_ms(runs, [&] { sh(cd + cli_checkpoint); });
  Args label({"label"}, {Json("bench")});
  for (int round = 1; round <= 3; ++round) {
    // Between two checkpoints an agent edits a handful of files.
    for (int k = 0; k < 3; ++k)
      write(root / ("m" + std::to_string(20 + k)) / "d1" / "f2.txt", "round " + std::to_string(round) + "\n");
    write(root / "out" / "u7" / ("g" + std::to_string(round) + ".js"), "regenerated " + std::to_string(round) + "\n");
    const double ours = time_ms([&] { check(ws.call(git_checkpoint_create, label), "git_checkpoint_create"); });
    const std::string what = "git_checkpoint_create #" + std::to_string(round);
    report(what.c_str(), ours, cli_create);
  }
  compare("git_checkpoint_create (steady)", runs, [&] { check(ws.call(git_checkpoint_create, label), "create"); },
          [&] { sh(cd + cli_checkpoint); });

  // Blame of a file with a long history.
  const fs::path hist = make_temp("velmar-git-bench-blame-XXXXXX");
  const std::string hcd = "cd " + quoted(hist) + " && ";
  if (sh(hcd + "git -c init.defaultBranch=main init -q && git config user.name b && git config user.email b@x") != 0)
    return 1;
  long_history(hist, "src/long.txt", 2000);
  write(hist / "src/long.txt", "a local first line\n" + [&] {
    std::ifstream in(hist / "src/long.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  Workspace blame_ws(hist);
  Args blame_path({"path"}, {Json("src/long.txt")});
  check(blame_ws.call(velmar::git_blame, blame_path), "git_blame");
  compare("git_blame (2000 commits)", runs, [&] { check(blame_ws.call(velmar::git_blame, blame_path), "git_blame"); },
          [&] { sh(hcd + "git blame --porcelain src/long.txt > /dev/null"); });

  // The list of 200 checkpoints, each with its own uncommitted change.
  Args cp_label({"label"}, {Json("step")});
  for (int i = 0; i < 200; ++i) {
    write(hist / "work" / ("w" + std::to_string(i % 20) + ".txt"), "step " + std::to_string(i) + "\n");
    check(blame_ws.call(git_checkpoint_create, cp_label), "git_checkpoint_create");
  }
  auto listed = blame_ws.call(git_checkpoint_list);
  check(listed, "git_checkpoint_list");
  if (listed.ok() && listed->size() != 200) std::fprintf(stderr, "listed %zu checkpoints\n", listed->size());
  const double ours_list = median_ms(runs, [&] { check(blame_ws.call(git_checkpoint_list), "git_checkpoint_list"); });
  const double cli_list = median_ms(runs, [&] {
    sh(hcd + "git log --no-walk --glob='refs/velmar/cp/*' --no-renames --name-only "
             "--format='%H %ct %an %B' > /dev/null");
  });
  report("git_checkpoint_list (200)", ours_list, cli_list);

  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(hist, ec);
  return 0;
}
