#pragma once
// Real repositories in temporary folders for the git command tests, with the git CLI as the
// oracle. Both the CLI and libgit2 are cut off from the machine's own git configuration.
#include "git_cmd.h"
#include "git_util.h"
#include "harness.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::testing {

namespace fs = std::filesystem;

// Once per process: no system or global configuration for either git.
inline const fs::path& isolated_config_home() {
  static const fs::path home = [] {
    std::string tmpl = (fs::temp_directory_path() / "velmar-git-home-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("XDG_CONFIG_HOME", tmpl.c_str(), 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    ::unsetenv("GIT_INDEX_FILE");
    git::init_library();
    for (int level :
         {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_PROGRAMDATA})
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, tmpl.c_str());
    return fs::path(tmpl);
  }();
  return home;
}

enum class Init { Repo, Folder };

class GitRepo {
 public:
  explicit GitRepo(Init init = Init::Repo) {
    isolated_config_home();
    if (init == Init::Repo) {
      git("-c init.defaultBranch=main init -q");
      identity("Ada Tester", "ada@example.com");
    }
  }

  const fs::path& root() const { return dir_.path(); }

  void identity(const std::string& name, const std::string& email) {
    git("config user.name " + shell_quote(name));
    git("config user.email " + shell_quote(email));
  }

  // `git <args>` in the root; a failing command fails the test.
  std::string git(const std::string& args, const std::string& env = "") {
    auto r = git_rc(args, env);
    if (r.rc != 0) ADD_FAILURE() << "git " << args << " exited with " << r.rc;
    return r.out;
  }
  RunResult git_rc(const std::string& args, const std::string& env = "") {
    // `cd ''` succeeds and stays put: git would then act on whatever repository the test runs in.
    if (!root().is_absolute()) throw std::logic_error("GitRepo without a folder: git " + args);
    return run_shell("cd " + shell_quote(root().string()) + " && " + env + " git " + args);
  }

  void write(const std::string& rel, const std::string& content) {
    const fs::path p = root() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }
  std::string read(const std::string& rel) const { return read_bytes(root() / rel); }
  bool exists(const std::string& rel) const { return fs::exists(fs::symlink_status(root() / rel)); }
  void remove(const std::string& rel) { fs::remove_all(root() / rel); }

  void commit_all(const std::string& message, const std::string& env = "") {
    git("add -A");
    git("commit -q -m " + shell_quote(message), env);
  }

  std::string head() { return trim(git("rev-parse HEAD")); }

  static std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }

 private:
  TempDir dir_;
};

// Runs `fn` with PATH naming a folder without git, so that the commands take the library's way.
template <typename Fn>
auto without_git(Fn fn) {
  const char* saved = std::getenv("PATH");
  const std::string path = saved ? saved : "";
  ::setenv("PATH", "/nonexistent-velmar-path", 1);
  auto r = fn();
  ::setenv("PATH", path.c_str(), 1);
  return r;
}

inline void open_workspace(Harness& h, const fs::path& root) {
  auto g = h.state.lock();
  (*g)->workspace_root = root;
}

// Our patch text as git prints it: without the "F" and "H" markers before headers.
inline std::string as_git_patch(const std::string& ours) {
  std::istringstream in(ours);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && (line[0] == 'F' || line[0] == 'H')) line.erase(0, 1);
    out += line + "\n";
  }
  return out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// The CLI's snapshot of the working tree: add-all over a copy of the index, then its tree.
inline std::string oracle_tree(GitRepo& repo) {
  TempDir tmp;
  const fs::path index = tmp.path() / "index";
  // The index of a linked worktree or a .git file lives elsewhere; a new repository has none.
  const fs::path own = repo.root() / GitRepo::trim(repo.git("rev-parse --git-path index"));
  if (fs::exists(own)) fs::copy_file(own, index);
  const std::string env = "GIT_INDEX_FILE=" + shell_quote(index.string());
  repo.git("add -A", env);
  return GitRepo::trim(repo.git("write-tree", env));
}

// The status the CLI reports, as StatusEntry records sorted by path.
inline std::vector<Json> oracle_status(GitRepo& repo) {
  const std::string z = repo.git("-c status.renames=false status --porcelain=v2 -uall -z");
  std::vector<Json> out;
  std::size_t pos = 0;
  while (pos < z.size()) {
    const std::size_t end = z.find('\0', pos);
    const std::string rec = z.substr(pos, end - pos);
    pos = end + 1;
    std::string path;
    char x = '.', y = '.';
    // "1 XY sub mH mI mW hH hI path" and "u XY sub m1 m2 m3 mW h1 h2 h3 path".
    auto path_after = [&](int spaces) {
      std::size_t p = 0;
      for (int i = 0; i < spaces; ++i) p = rec.find(' ', p) + 1;
      return rec.substr(p);
    };
    if (rec[0] == '?') {
      path = rec.substr(2);
      y = '?';
    } else if (rec[0] == '1') {
      x = rec[2];
      y = rec[3];
      path = path_after(8);
    } else if (rec[0] == 'u') {
      StatusEntry e;
      e.path = path_after(10);
      e.index_status = rec.substr(2, 1);
      e.wt_status = rec.substr(3, 1);
      e.status = rec.substr(2, 2);
      out.push_back(to_json(e));
      continue;
    } else {
      ADD_FAILURE() << "unexpected porcelain record " << rec;
      continue;
    }
    StatusEntry e;
    e.path = path;
    e.index_status = x == 'A' ? "A" : x == 'M' ? "M" : x == 'D' ? "D" : "";
    // "A" in the second column is an intent-to-add entry.
    e.wt_status = y == '?' ? "??" : y == 'M' ? "M" : y == 'D' ? "D" : y == 'A' ? "A" : "";
    e.status = !e.wt_status.empty() ? e.wt_status : !e.index_status.empty() ? e.index_status : "?";
    out.push_back(to_json(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a["path"] < b["path"]; });
  // A path removed from the index but still on disk is two records for the CLI, one entry for us.
  std::vector<Json> merged;
  for (auto& e : out) {
    if (!merged.empty() && merged.back()["path"] == e["path"] && e["wt_status"] == "??") {
      merged.back()["wt_status"] = "??";
      merged.back()["status"] = "??";
    } else {
      merged.push_back(std::move(e));
    }
  }
  return merged;
}

// Path of the i-th file of a generated repository: three folder levels, 50 files per folder.
inline std::string generated_path(int i) {
  return "src/m" + std::to_string(i / 1000) + "/p" + std::to_string(i / 50 % 20) + "/f" + std::to_string(i % 50) +
         ".txt";
}

// Fills an empty repository with `files` files and `commits` commits on main (the first adds
// every file, each later one edits a few) through the CLI's fast-import, then checks main out.
// Commit times are fixed and one second apart, so the history is the same on every run.
inline void generate_repo(GitRepo& repo, int files, int commits) {
  TempDir tmp;
  const fs::path stream_path = tmp.path() / "stream";
  {
    std::ofstream s(stream_path, std::ios::binary);
    for (int c = 0; c < commits; ++c) {
      const std::string msg = "commit " + std::to_string(c) + "\n";
      s << "commit refs/heads/main\ncommitter Gen <gen@example.com> " << 1'600'000'000 + c << " +0000\ndata "
        << msg.size() << "\n"
        << msg;
      auto inline_file = [&](const std::string& path, const std::string& data) {
        s << "M 100644 inline " << path << "\ndata " << data.size() << "\n" << data << "\n";
      };
      if (c == 0) {
        for (int i = 0; i < files; ++i) inline_file(generated_path(i), "file " + std::to_string(i) + "\nbody\n");
      } else {
        for (int k = 0; k < 5; ++k) {
          const int i = (c * 7919 + k * 104729) % files;
          inline_file(generated_path(i), "file " + std::to_string(i) + "\nedited in " + std::to_string(c) + "\n");
        }
      }
    }
  }
  // fast-import hands its heap back and takes it again for nearly every object; on a virtual
  // machine where giving pages back is slow that alone costs minutes, so the heap is kept.
  repo.git("fast-import --quiet < " + shell_quote(stream_path.string()),
           "GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456");
  repo.git("reset -q --hard main");
}

}  // namespace velmar::testing
