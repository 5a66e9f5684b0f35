#include "git_cli.h"

#include "clone_cmd.h"
#include "process_cmd.h"
#include "security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace velmar::git::cli {
namespace {

namespace fs = std::filesystem;

// The host's environment without what would point git at another repository or index, plus
// `extra`. Optional locks stay off: a status must not rewrite the user's index behind them.
std::vector<std::string> git_environment(const std::vector<std::string>& extra) {
  static constexpr const char* kDropped[] = {"GIT_DIR=",          "GIT_WORK_TREE=",       "GIT_INDEX_FILE=",
                                             "GIT_PREFIX=",       "GIT_OBJECT_DIRECTORY=", "GIT_COMMON_DIR=",
                                             "GIT_NAMESPACE=",    "GIT_OPTIONAL_LOCKS=",  "GIT_TERMINAL_PROMPT=",
                                             "GIT_EXTERNAL_DIFF=", "GIT_PAGER=",          "LC_ALL="};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool dropped = false;
    for (const char* d : kDropped) dropped = dropped || entry.rfind(d, 0) == 0;
    if (!dropped) env.emplace_back(entry);
  }
  env.emplace_back("GIT_OPTIONAL_LOCKS=0");
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  env.emplace_back("LC_ALL=C");
  for (const auto& x : extra) env.push_back(x);
  return env;
}

Expected<std::string> run_git(const fs::path& git, const fs::path& cwd, std::vector<std::string> args,
                              const std::vector<std::string>& extra_env = {}) {
  ChildSpec spec;
  spec.program = git.string();
  spec.argv = {"git", "--no-pager"};
  for (auto& a : args) spec.argv.push_back(std::move(a));
  spec.env = git_environment(extra_env);
  spec.cwd = cwd;
  auto output = run_captured(spec);
  if (!output) return err(output.error());
  if (output->exit_code != 0) {
    std::string text = trim_unicode(lossy_utf8(output->err));
    return err(text.empty() ? "git " + spec.argv[2] + " failed" : text);
  }
  return std::move(output->out);
}

// A page path as a pathspec that matches exactly that name, anchored at the top of the work tree.
std::string literal_spec(const std::string& path) { return ":(top,literal)" + path; }

// `prefix` without its final "/".
std::string folder_of(const std::string& prefix) {
  return prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1);
}

}  // namespace

Expected<std::string> run(const fs::path& git, const fs::path& cwd, std::vector<std::string> args) {
  return run_git(git, cwd, std::move(args));
}

std::optional<fs::path> find() {
  const char* search = std::getenv("PATH");
  return find_git(search ? search : "");
}

Expected<std::vector<StatusRecord>> status(const fs::path& git, const fs::path& workdir, const std::string& prefix) {
  std::vector<std::string> args = {"status", "--porcelain=v2", "-z", "-uall", "--no-renames"};
  if (!prefix.empty()) {
    args.emplace_back("--");
    args.push_back(literal_spec(folder_of(prefix)));
  }
  auto text = run_git(git, workdir, std::move(args));
  if (!text) return err(text.error());
  std::vector<StatusRecord> records;
  const std::string& z = *text;
  // Fields before the path: "1 XY sub mH mI mW hH hI path", "u XY sub m1 m2 m3 mW h1 h2 h3 path".
  auto path_after = [](std::string_view rec, int spaces) -> std::string_view {
    std::size_t p = 0;
    for (int i = 0; i < spaces; ++i) {
      p = rec.find(' ', p);
      if (p == std::string_view::npos) return {};
      ++p;
    }
    return rec.substr(p);
  };
  for (std::size_t pos = 0; pos < z.size();) {
    std::size_t end = z.find('\0', pos);
    if (end == std::string::npos) end = z.size();
    const std::string_view rec(z.data() + pos, end - pos);
    pos = end + 1;
    if (rec.size() < 2) continue;
    StatusRecord r;
    std::string_view path;
    switch (rec[0]) {
      case '?':
        path = rec.substr(2);
        r.x = ".";
        r.y = "?";
        break;
      case '1':
      case 'u':
        if (rec.size() < 4) continue;
        r.x = std::string(1, rec[2]);
        r.y = std::string(1, rec[3]);
        path = path_after(rec, rec[0] == '1' ? 8 : 10);
        break;
      case '2':
        // Renames are off; a copy record would still carry its origin in the next field.
        r.x = std::string(1, rec[2]);
        r.y = std::string(1, rec[3]);
        path = path_after(rec, 9);
        pos = z.find('\0', pos);
        pos = pos == std::string::npos ? z.size() : pos + 1;
        break;
      default: continue;
    }
    if (path.rfind(prefix, 0) != 0) continue;
    r.path = std::string(path.substr(prefix.size()));
    records.push_back(std::move(r));
  }
  return records;
}

std::optional<std::string> checkout_from_index(const fs::path& git, const fs::path& workdir,
                                               const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  std::vector<std::string> args = {"checkout-index", "-f", "-q", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto done = run_git(git, workdir, std::move(args));
  if (!done) return done.error();
  return std::nullopt;
}

std::string to_patch_text(std::string_view git_output) {
  std::string out;
  out.reserve(git_output.size() + git_output.size() / 16);
  bool in_header = false;
  char last_origin = 0;
  auto append = [&](char origin, std::string_view line) {
    if (origin) out += origin;
    if (is_valid_utf8(line)) out += line;
    else out += lossy_utf8(line);
    out += '\n';
  };
  for (std::size_t pos = 0; pos < git_output.size();) {
    std::size_t eol = git_output.find('\n', pos);
    if (eol == std::string_view::npos) eol = git_output.size();
    const std::string_view line = git_output.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.rfind("diff --git ", 0) == 0 || line.rfind("diff --cc ", 0) == 0) {
      append('F', line);
      in_header = true;
      last_origin = 0;
      continue;
    }
    if (line.rfind("* Unmerged path ", 0) == 0) continue;
    if (line.rfind("@@", 0) == 0) {
      append('H', line);
      in_header = false;
      last_origin = 0;
      continue;
    }
    if (in_header) {
      if (line.rfind("Binary files ", 0) == 0) {
        append('B', line);
        in_header = false;
      } else {
        append(0, line);  // the rest of the header block follows its one "F"
      }
      continue;
    }
    if (!line.empty() && line[0] == '\\' && last_origin) {
      // The library ends the line itself without its newline and marks it by which side lacks one.
      if (!out.empty() && out.back() == '\n') out.pop_back();
      const char marker = last_origin == '-' ? '>' : last_origin == '+' ? '<' : '=';
      out += marker;
      out += '\n';
      append(0, line);
      last_origin = 0;
      continue;
    }
    const char origin = line.empty() ? ' ' : line[0];
    if (origin == ' ' || origin == '+' || origin == '-') {
      append(origin, line.substr(1));
      last_origin = origin;
    } else {
      append(' ', line);
      last_origin = 0;
    }
  }
  return out;
}

namespace {

// A private index file beside the user's, removed again with its lock.
class ScratchIndex {
 public:
  ScratchIndex() = default;
  ScratchIndex(const ScratchIndex&) = delete;
  ScratchIndex& operator=(const ScratchIndex&) = delete;
  ~ScratchIndex() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    ::unlink((path_ + ".lock").c_str());
  }

  // A byte copy of `source` with its modification time: git trusts an entry's stat data only
  // when the file changed before the index was written, and a newer copy would hide that.
  std::optional<std::string> copy_of(const fs::path& gitdir, const fs::path& source) {
    std::string tmpl = (gitdir / "velmar-snapshot-index-XXXXXX").string();
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid()) return "could not create a scratch index in " + gitdir.string() + ": " + os_text(errno);
    path_ = tmpl;
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
      if (errno == ENOENT) {
        // No index yet: git reads a missing file as an empty index, an empty file as damage.
        ::unlink(path_.c_str());
        return std::nullopt;
      }
      return "could not read " + source.string() + ": " + os_text(errno);
    }
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "could not read " + source.string() + ": " + os_text(errno);
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(fd.get(), buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return "could not write the scratch index: " + os_text(errno);
        done += w;
      }
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return "could not read " + source.string() + ": " + os_text(errno);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd.get(), times) != 0) return "could not date the scratch index: " + os_text(errno);
    return std::nullopt;
  }
  const std::string& path() const { return path_; }
  std::string release() { return std::exchange(path_, std::string()); }

 private:
  std::string path_;
};

}  // namespace

Expected<std::string> diff(const fs::path& git, const fs::path& workdir, const fs::path& gitdir,
                           const std::string& prefix, const std::optional<std::string>& path) {
  std::vector<std::string> args = {"diff",           "--no-color",       "--no-ext-diff",    "--no-renames",
                                   "--ours",         "--src-prefix=a/",  "--dst-prefix=b/",  "--submodule=short"};
  if (!prefix.empty()) args.push_back("--relative=" + folder_of(prefix));
  else args.emplace_back("--no-relative");
  if (path || !prefix.empty()) {
    args.emplace_back("--");
    args.push_back(literal_spec(path ? prefix + *path : folder_of(prefix)));
  }
  // `git diff` rewrites the index when it finds files whose stat data alone changed, and takes
  // no notice of GIT_OPTIONAL_LOCKS there: it gets a copy to rewrite.
  ScratchIndex index;
  if (auto failure = index.copy_of(gitdir, gitdir / "index")) return err(*failure);
  auto text = run_git(git, workdir, std::move(args), {"GIT_INDEX_FILE=" + index.path()});
  if (!text) return err(text.error());
  return to_patch_text(*text);
}


namespace {

Expected<git_oid> add_all_and_write_tree(const fs::path& git, const fs::path& workdir,
                                         const std::vector<std::string>& env) {
  auto added = run_git(git, workdir, {"add", "-A"}, env);
  if (!added) return err(added.error());
  auto tree = run_git(git, workdir, {"write-tree"}, env);
  if (!tree) return err(tree.error());
  std::string hex = *tree;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  git_oid id;
  if (hex.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, hex.data(), hex.size()) != 0)
    return err("git write-tree gave no tree id: " + lossy_utf8(hex));
  return id;
}

}  // namespace

Expected<git_oid> snapshot_tree(const fs::path& git, const fs::path& workdir, const fs::path& gitdir,
                                std::string* kept_index) {
  ScratchIndex index;
  if (auto failure = index.copy_of(gitdir, gitdir / "index")) return err(*failure);
  auto tree = add_all_and_write_tree(git, workdir, {"GIT_INDEX_FILE=" + index.path()});
  if (tree && kept_index) *kept_index = index.release();
  return tree;
}

std::optional<std::string> install_index(const fs::path& gitdir, const std::string& index) {
  // git writes no index when there was nothing to stage.
  if (::access(index.c_str(), F_OK) != 0) return std::nullopt;
  // Taken as git takes it, so that no other git writes the index meanwhile.
  const fs::path lock = gitdir / "index.lock";
  Fd held(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!held.valid()) {
    const int e = errno;
    ::unlink(index.c_str());
    return "could not lock the index (" + lock.string() + "): " + os_text(e);
  }
  std::optional<std::string> failure;
  if (::rename(index.c_str(), (gitdir / "index").c_str()) != 0) {
    failure = "could not write the index: " + os_text(errno);
    ::unlink(index.c_str());
  }
  ::unlink(lock.c_str());
  return failure;
}

}  // namespace velmar::git::cli
