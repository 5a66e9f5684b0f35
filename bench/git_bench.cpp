// Times the host's git commands against the git CLI on real and generated repositories and prints
// the ratios (ours / CLI) beside their goals. Run through bench/git_bench.sh.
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
// `prepare` runs untimed before each of our runs. Answers the git engine's median.
// Without `library`, that column is left out (the library's blame of a deep history takes minutes).
double compare(const std::string& what, int runs, const std::function<void()>& ours, const std::function<void()>& cli,
               double goal = 1.05, const std::function<void()>& prepare = {}, bool library_too = true) {
  std::vector<double> engine, library, oracle;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    engine.push_back(time_ms(ours));
    if (prepare) prepare();
    library.push_back(library_too ? time_ms([&] { with_library(ours); }) : 0.0);
    oracle.push_back(time_ms(cli));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double e = median(engine), l = median(library), c = median(oracle);
  std::printf("%-44s cli %8.1f ms   library %8.1f ms (%5.2fx)   git engine %8.1f ms (%5.2fx)   goal <= %.2fx %s\n",
              what.c_str(), c, l, l / c, e, e / c, goal, e / c <= goal ? "met" : "MISSED");
  return e;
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

// The output of a shell line, for picking the file to blame.
std::string capture(const std::string& line) {
  std::string text;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The CLI's checkpoint: a copied index, add -A, write-tree, commit-tree, update-ref.
const char* const kCliCheckpoint =
    "cp .git/index .git/bench-index && export GIT_INDEX_FILE=.git/bench-index && git add -A && "
    "t=$(git write-tree) && c=$(echo cp | git commit-tree $t -p HEAD) && "
    "git update-ref refs/bench/cp/$(cat /proc/sys/kernel/random/uuid) $c && rm .git/bench-index";

// Every compared row on one repository, as it is (its own changes, untracked and ignored files);
// the checkpoints it makes are removed again at the end.
void bench_repository(const std::string& name, const fs::path& root, int runs) {
  const std::string cd = "cd " + quoted(root) + " && ";
  std::printf("\n== %s (%s): %s tracked files, %s entries in git status\n", name.c_str(), root.c_str(),
              capture(cd + "git ls-files | wc -l").c_str(),
              capture(cd + "git status --porcelain=v2 -uall | wc -l").c_str());
  Workspace ws(root);
  // Warm both sides' file-system caches first.
  check(ws.call(git_status), "git_status");
  sh(cd + "git status --porcelain=v2 -uall > /dev/null");

  compare(name + " git_status", runs, [&] { check(ws.call(git_status), "git_status"); },
          [&] { sh(cd + "git status --porcelain=v2 -uall -z > /dev/null"); });
  Args whole({"path"}, {Json(nullptr)});
  compare(name + " git_diff", runs, [&] { check(ws.call(velmar::git_diff, whole), "git_diff"); },
          [&] { sh(cd + "git diff > /dev/null"); });

  // The tracked text file that the most recent commits touched most: a long blame.
  const std::string file = capture(
      cd + "git log -n 400 --format= --name-only --no-renames -- . | sort | uniq -c | sort -rn | "
           "while read -r n f; do [ -f \"$f\" ] && git ls-files --error-unmatch -- \"$f\" >/dev/null 2>&1 && "
           "grep -Iq . \"$f\" && { echo \"$f\"; break; }; done");
  if (!file.empty()) {
    Args blame_path({"path"}, {Json(file)});
    check(ws.call(velmar::git_blame, blame_path), "git_blame");
    compare(name + " git_blame " + fs::path(file).filename().string(), runs,
            [&] { check(ws.call(velmar::git_blame, blame_path), "git_blame"); },
            [&] { sh(cd + "git blame --porcelain -- " + quoted(fs::path(file)) + " > /dev/null"); }, 1.05, {}, false);
  }

  const fs::path gitdir = root / ".git";
  auto forget_kept_index = [&] {
    for (const char* f : {"velmar-snapshot-index", "velmar-snapshot-index.base", "velmar-snapshot-index.ignores",
                          "velmar-snapshot-index.tree"})
      ::unlink((gitdir / f).c_str());
  };
  Args label({"label"}, {Json("bench")});
  sh(cd + kCliCheckpoint);
  const double first = compare(
      name + " git_checkpoint_create (first)", runs,
      [&] { check(ws.call(git_checkpoint_create, label), "git_checkpoint_create"); }, [&] { sh(cd + kCliCheckpoint); },
      1.05, forget_kept_index);
  check(ws.call(git_checkpoint_create, label), "git_checkpoint_create");
  const double repeated = compare(
      name + " git_checkpoint_create (repeated)", runs,
      [&] { check(ws.call(git_checkpoint_create, label), "git_checkpoint_create"); }, [&] { sh(cd + kCliCheckpoint); });
  std::printf("%-44s first %8.1f ms   repeated %8.1f ms   ratio %.2fx   goal <= 0.50x %s\n",
              (name + " repeated / first checkpoint").c_str(), first, repeated, repeated / first,
              repeated / first <= 0.5 ? "met" : "MISSED");
  sh(cd + "git for-each-ref --format='delete %(refname)' refs/velmar/cp refs/bench | git update-ref --stdin");
}

// A generated repository of `files` committed files with a few changes and 5,000 untracked ones.
fs::path generate(int files) {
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
    std::exit(1);
  // A few changes, as between two agent patches, and build output nobody ignored.
  for (int i = 0; i < 10; ++i) {
    write(root / ("m" + std::to_string(i)) / "d0" / "f1.txt", "changed " + std::to_string(i) + "\n");
    write(root / ("m" + std::to_string(i)) / ("new" + std::to_string(i) + ".txt"), "new\n");
  }
  for (int i = 0; i < 5'000; ++i)
    write(root / "out" / ("u" + std::to_string(i / 100)) / ("g" + std::to_string(i % 100) + ".js"),
          "generated " + std::to_string(i) + "\n");
  return root;
}

}  // namespace

// bench/git_bench.sh passes the generated repository's size, the runs per row and the real
// repositories to measure.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int files = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::error_code ec;
  for (int i = 3; i < argc; ++i) {
    const fs::path repo = fs::absolute(argv[i]);
    if (!fs::exists(repo / ".git")) {
      std::fprintf(stderr, "%s: not a git checkout, skipped\n", repo.c_str());
      continue;
    }
    bench_repository(repo.filename().string(), repo, runs);
  }
  const fs::path root = generate(files);
  bench_repository("generated " + std::to_string(files / 1000) + "k", root, runs);
  fs::remove_all(root, ec);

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
  fs::remove_all(hist, ec);
  return 0;
}
