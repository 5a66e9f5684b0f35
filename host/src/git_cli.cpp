#include "git_cli.h"

#include "clone_cmd.h"
#include "process_cmd.h"
#include "security.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

extern char** environ;

namespace velmar::git::cli {

std::string literal_spec(const std::string& path) { return path.empty() ? ":(top)" : ":(top,literal)" + path; }

namespace {

namespace fs = std::filesystem;

// The host's environment without what would point git at another repository or index, plus
// `extra`. Optional locks stay off: a status must not rewrite the user's index behind them.
std::vector<std::string> git_environment(const std::vector<std::string>& extra) {
  static constexpr const char* kDropped[] = {
      "GIT_DIR=",        "GIT_WORK_TREE=", "GIT_INDEX_FILE=",     "GIT_PREFIX=",          "GIT_OBJECT_DIRECTORY=",
      "GIT_COMMON_DIR=", "GIT_NAMESPACE=", "GIT_OPTIONAL_LOCKS=", "GIT_TERMINAL_PROMPT=", "GIT_EXTERNAL_DIFF=",
      "GIT_PAGER=",      "LC_ALL="};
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

Expected<ChildOutput> run_child(const fs::path& git, const fs::path& cwd, std::vector<std::string> args,
                                const std::vector<std::string>& extra_env, const fs::path& input = {}) {
  ChildSpec spec;
  spec.program = git.string();
  spec.argv = {"git", "--no-pager"};
  for (auto& a : args) spec.argv.push_back(std::move(a));
  spec.env = git_environment(extra_env);
  spec.cwd = cwd;
  spec.input = input;
  return run_captured(spec);
}

std::string failure_text(const ChildOutput& output, const std::string& command) {
  std::string text = trim_unicode(lossy_utf8(output.err));
  return text.empty() ? "git " + command + " failed" : text;
}

Expected<std::string> run_git(const fs::path& git, const fs::path& cwd, std::vector<std::string> args,
                              const std::vector<std::string>& extra_env = {}, const fs::path& input = {}) {
  const std::string command = args.empty() ? std::string() : args.front();
  auto output = run_child(git, cwd, std::move(args), extra_env, input);
  if (!output) return err(output.error());
  if (output->exit_code != 0) return err(failure_text(*output, command));
  return std::move(output->out);
}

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
    if (is_valid_utf8(line))
      out += line;
    else
      out += lossy_utf8(line);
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
  std::vector<std::string> args = {"diff",   "--no-color",      "--no-ext-diff",   "--no-renames",
                                   "--ours", "--src-prefix=a/", "--dst-prefix=b/", "--submodule=short"};
  if (!prefix.empty())
    args.push_back("--relative=" + folder_of(prefix));
  else
    args.emplace_back("--no-relative");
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

// The private index a snapshot keeps between checkpoints, the user's index and settings it was
// made for, and the lock that keeps two snapshots of one repository from sharing it at once.
constexpr const char* kKeptIndex = "velmar-snapshot-index";
constexpr const char* kKeptFor = "velmar-snapshot-index.base";
constexpr const char* kKeptIgnores = "velmar-snapshot-index.ignores";
constexpr const char* kKeptLock = "velmar-snapshot.flock";
constexpr const char* kKeptTree = "velmar-snapshot-index.tree";

std::string hex_of(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// A file's identity for the keys below. One changed again within the clock tick of its last
// change could keep its stat data, so a file changed in the last two seconds matches nothing.
void add_stat(std::string& key, const fs::path& p, bool guard_recent = true) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    key += "-\n";
    return;
  }
  if (guard_recent) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (st.st_mtim.tv_sec + 2 >= now.tv_sec || st.st_ctim.tv_sec + 2 >= now.tv_sec)
      key += "recent " + std::to_string(now.tv_sec) + '.' + std::to_string(now.tv_nsec) + ' ';
  }
  key += std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_ctim.tv_sec) + '.' +
         std::to_string(st.st_ctim.tv_nsec) + '\n';
}

// What the kept index is only good for: this exact user's index (git replaces the file whenever
// it writes it, and ends it with a checksum of its contents) and the same settings and attribute
// files outside the work tree, since the stat data of a file hashed under other filters or
// line-ending rules no longer stands for what `git add` would store now. Nothing when the kept
// index must not serve: no user's index yet, or a case-folding repository, where which files
// are untracked depends on the names of tracked ones.
std::optional<std::string> kept_index_key(git_repository* repo, const fs::path& user_index) {
  std::string key;
  {
    Fd fd(::open(user_index.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size < 64) return std::nullopt;
    unsigned char tail[32];
    if (::pread(fd.get(), tail, sizeof tail, st.st_size - static_cast<off_t>(sizeof tail)) !=
        static_cast<ssize_t>(sizeof tail))
      return std::nullopt;
    add_stat(key, user_index, false);  // its checksum follows
    key += hex_of(tail, sizeof tail) + '\n';
  }
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::unique_ptr<git_config, decltype(&git_config_free)> config(raw, git_config_free);
  int ignorecase = 0;
  if (git_config_get_bool(&ignorecase, config.get(), "core.ignorecase") == 0 && ignorecase) return std::nullopt;
  git_error_clear();
  std::string settings;
  git_config_iterator* it = nullptr;
  if (git_config_iterator_new(&it, config.get()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  for (git_config_entry* e = nullptr; git_config_next(&e, it) == 0;) {
    settings += e->name;
    settings += '=';
    settings += e->value ? e->value : "";
    settings += '\0';
  }
  git_config_iterator_free(it);
  git_error_clear();
  // Settings given to git through the environment, which the library does not read.
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (entry.rfind("GIT_CONFIG", 0) == 0 || entry.rfind("GIT_ATTR", 0) == 0 || entry.rfind("HOME=", 0) == 0 ||
        entry.rfind("XDG_CONFIG_HOME=", 0) == 0) {
      settings += entry;
      settings += '\0';
    }
  }
  git_oid digest;
  if (git_odb_hash(&digest, settings.data(), settings.size(), GIT_OBJECT_BLOB) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  key += hex_of(digest.id, GIT_OID_RAWSZ) + '\n';
  add_stat(key, fs::path(git_repository_commondir(repo)) / "info/attributes");
  add_stat(key, "/etc/gitattributes");
  git_buf global = GIT_BUF_INIT;
  if (git_config_get_path(&global, config.get(), "core.attributesFile") == 0 && global.ptr) {
    add_stat(key, global.ptr);
  } else {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg)
      add_stat(key, fs::path(xdg) / "git/attributes");
    else if (home)
      add_stat(key, fs::path(home) / ".config/git/attributes");
  }
  git_buf_dispose(&global);
  git_buf excludes = GIT_BUF_INIT;
  if (git_config_get_path(&excludes, config.get(), "core.excludesFile") == 0 && excludes.ptr) {
    add_stat(key, excludes.ptr);
  } else {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg)
      add_stat(key, fs::path(xdg) / "git/ignore");
    else if (home)
      add_stat(key, fs::path(home) / ".config/git/ignore");
  }
  git_buf_dispose(&excludes);
  git_error_clear();
  return key;
}

std::optional<std::string> read_small(const fs::path& p) {
  auto text = read_regular_file(p, 1 << 16);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Writes `text` to a new file in `dir` and names it; empty when that failed.
std::string write_temp(const fs::path& dir, const std::string& stem, std::string_view text) {
  std::string tmpl = (dir / (stem + "-XXXXXX")).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd.valid()) return {};
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::unlink(tmpl.c_str());
      return {};
    }
    done += static_cast<std::size_t>(n);
  }
  return tmpl;
}

class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool write_atomically(const fs::path& target, const std::string& text) {
  std::string tmp = write_temp(target.parent_path(), target.filename().string(), text);
  if (tmp.empty()) return false;
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

using IndexEntries = std::vector<const git_index_entry*>;

// An index file as git wrote it, entries in its order (by path, then stage), read without the
// library, whose reader takes most of a snapshot's time on a large tree. Versions 2 to 4; an
// index with an extension that must be understood (a split or sparse index) is not read.
class IndexFile {
 public:
  bool read(const fs::path& path) {
    auto bytes = read_regular_file(path, std::numeric_limits<std::uint64_t>::max());
    if (!bytes) return false;
    const std::string& b = *bytes;
    auto u32 = [&](std::size_t at) {
      const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
      return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    auto u16 = [&](std::size_t at) {
      const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
      return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    };
    constexpr std::size_t kHeader = 12, kFixed = 62, kTrailer = 20;
    if (b.size() < kHeader + kTrailer || b.compare(0, 4, "DIRC") != 0) return false;
    const std::uint32_t version = u32(4), count = u32(8);
    if (version < 2 || version > 4) return false;
    const std::size_t end = b.size() - kTrailer;
    entries_.resize(count);
    std::vector<std::size_t> name_at(count);
    names_.clear();
    names_.reserve(b.size());
    std::size_t previous_at = 0, previous_size = 0;
    std::size_t pos = kHeader;
    for (std::uint32_t n = 0; n < count; ++n) {
      if (pos + kFixed > end) return false;
      git_index_entry& e = entries_[n];
      e = git_index_entry{};
      e.ctime = {static_cast<std::int32_t>(u32(pos)), u32(pos + 4)};
      e.mtime = {static_cast<std::int32_t>(u32(pos + 8)), u32(pos + 12)};
      e.dev = u32(pos + 16);
      e.ino = u32(pos + 20);
      e.mode = u32(pos + 24);
      e.uid = u32(pos + 28);
      e.gid = u32(pos + 32);
      e.file_size = u32(pos + 36);
      std::memcpy(e.id.id, b.data() + pos + 40, GIT_OID_RAWSZ);
      e.flags = u16(pos + 60);
      std::size_t at = pos + kFixed;
      if (e.flags & GIT_INDEX_ENTRY_EXTENDED) {
        if (version < 3 || at + 2 > end) return false;
        e.flags_extended = u16(at);
        at += 2;
      }
      const std::size_t name_start = names_.size();
      if (version == 4) {
        // The length of the previous name to drop, as a varint, then the rest of this one.
        std::size_t strip = 0;
        unsigned char c = 0;
        do {
          if (at >= end) return false;
          c = static_cast<unsigned char>(b[at++]);
          strip = (strip << 7) | (c & 0x7f);
          if (c & 0x80) ++strip;
        } while (c & 0x80);
        const std::size_t nul = b.find('\0', at);
        if (nul == std::string::npos || nul >= end || strip > previous_size) return false;
        names_.append(names_, previous_at, previous_size - strip);
        names_.append(b, at, nul - at);
        pos = nul + 1;
      } else {
        const std::size_t nul = b.find('\0', at);
        if (nul == std::string::npos || nul >= end) return false;
        names_.append(b, at, nul - at);
        // Padded with one to eight zero bytes to a multiple of eight from the entry's start.
        pos += ((nul - pos) / 8 + 1) * 8;
      }
      name_at[n] = previous_at = name_start;
      previous_size = names_.size() - name_start;
      names_ += '\0';
    }
    for (std::size_t at = pos; at + 8 <= end;) {
      if (b[at] < 'A' || b[at] > 'Z') return false;
      at += 8 + u32(at + 4);
    }
    for (std::uint32_t n = 0; n < count; ++n) entries_[n].path = names_.data() + name_at[n];
    return true;
  }
  std::size_t size() const { return entries_.size(); }
  const git_index_entry* at(std::size_t n) const { return &entries_[n]; }
  const git_index_entry* find(const std::string& path) const {
    auto it = std::lower_bound(
        entries_.begin(), entries_.end(), path,
        [](const git_index_entry& e, const std::string& p) { return std::strcmp(e.path, p.c_str()) < 0; });
    for (; it != entries_.end() && path == it->path; ++it)
      if (GIT_INDEX_ENTRY_STAGE(&*it) == 0) return &*it;
    return nullptr;
  }

 private:
  std::vector<git_index_entry> entries_;
  std::string names_;
};

bool pinned(const git_index_entry& e) {
  return (e.flags & GIT_INDEX_ENTRY_VALID) != 0 || (e.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

bool same_entry(const git_index_entry& a, const git_index_entry& b) {
  return a.mode == b.mode && git_oid_equal(&a.id, &b.id) && a.flags == b.flags && a.flags_extended == b.flags_extended;
}

bool is_attributes_file(std::string_view path) {
  constexpr std::string_view name = ".gitattributes";
  return path == name || (path.size() > name.size() && path.substr(path.size() - name.size()) == name &&
                          path[path.size() - name.size() - 1] == '/');
}

void index_info_line(std::string& out, const git_index_entry& e) {
  char oct[16];
  std::snprintf(oct, sizeof oct, "%o", e.mode);
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &e.id);
  out += oct;
  out += ' ';
  out += hex;
  out += ' ';
  out += std::to_string(GIT_INDEX_ENTRY_STAGE(&e));
  out += '\t';
  out += e.path;
  out += '\0';
}

void removal_line(std::string& out, std::string_view path) {
  out += "0 ";
  out += std::string(GIT_OID_HEXSZ, '0');
  out += " 0\t";
  out += path;
  out += '\0';
}

bool stat_matches(const git_index_entry& e, const struct stat& st) {
  return e.mtime.seconds == static_cast<std::int32_t>(st.st_mtim.tv_sec) &&
         e.mtime.nanoseconds == static_cast<std::uint32_t>(st.st_mtim.tv_nsec) &&
         e.ctime.seconds == static_cast<std::int32_t>(st.st_ctim.tv_sec) &&
         e.ctime.nanoseconds == static_cast<std::uint32_t>(st.st_ctim.tv_nsec) &&
         e.file_size == static_cast<std::uint32_t>(st.st_size) && e.ino == static_cast<std::uint32_t>(st.st_ino);
}

// Whether `git add -A` would look at what stands at `path` as the entry itself: a file or a link
// (a folder only for a submodule). Of anything else it drops the entry from either index alike.
bool stands_as_entry(const fs::path& workdir, const git_index_entry& e) {
  struct stat st {};
  if (::lstat((workdir / e.path).c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode) || e.mode == GIT_FILEMODE_COMMIT;
}

// Adds every folder above `path` ("" for the top) to `out`, unless `path` is in `last`, the
// folder of the path added before (paths come in index order, so neighbours share folders).
void add_folders_above(std::vector<std::string>& out, std::string& last, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (folder == last) return;
  last = std::string(folder);
  for (std::size_t at = folder.size();;) {
    out.emplace_back(folder.substr(0, at));
    if (at == 0) break;
    const std::size_t up = folder.rfind('/', at - 1);
    at = up == std::string_view::npos ? 0 : up;
  }
}

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::string digest_of(std::string_view text) {
  git_oid id;
  if (git_odb_hash(&id, text.data(), text.size(), GIT_OBJECT_BLOB) < 0) {
    git_error_clear();
    return std::string(text);
  }
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return hex;
}

// Brings the kept index back to where `git add -A` over it gives the same tree as over a fresh
// copy of the user's index, keeping the stat data of the files it already read. Differences
// can only come from paths whose entries differ between the two:
// - a path the user's index holds that the kept index lost (deleted at the last snapshot) would
//   come back untracked, so ignore rules would apply: it gets the user's entry again;
// - a path whose mode differs decides the mode of its next entry when core.fileMode or
//   core.symlinks is off: it gets the user's entry again;
// - a path only the kept index holds (untracked at the last snapshot) stays only while git
//   would still add it: an ordinary file, not ignored now, not inside a repository of its own.
// A `.gitattributes` file that appeared, changed or went anywhere above a kept path would change
// how that path is stored, and entries git never rewrites (assume-unchanged, skip-worktree) must
// be the user's own: both make the kept index unusable (false).
// `ignores` holds a digest of the state of the ignore files the last snapshot saw (`.gitignore`
// above every path only the kept index holds, the exclude files): while it stays, no path that
// snapshot added has become ignored, and git need not be asked. It receives the state seen now.
bool rebase_kept_index(const fs::path& git, const fs::path& workdir, const fs::path& gitdir, const fs::path& commondir,
                       const fs::path& kept, const std::vector<std::string>& env, std::string& ignores) {
  IndexFile user_index, kept_index;
  if (!user_index.read(gitdir / "index") || !kept_index.read(kept)) return false;
  const IndexFile* user = &user_index;
  const IndexFile* mine = &kept_index;
  const std::size_t nu = user->size(), nk = mine->size();
  std::string edits;
  std::vector<std::string> candidates;
  std::vector<std::string> folders;  // every folder above a kept path, "" for the top
  std::string last_folder = "\x01";
  auto note_folders = [&](std::string_view path) { add_folders_above(folders, last_folder, path); };
  // One path's entries (one per stage) from position `i`.
  auto group = [](const IndexFile* index, std::size_t n, std::size_t& i) {
    IndexEntries g{index->at(i++)};
    while (i < n && std::strcmp(index->at(i)->path, g.front()->path) == 0) g.push_back(index->at(i++));
    return g;
  };
  std::size_t i = 0, k = 0;
  while (i < nu || k < nk) {
    const int cmp = i == nu ? 1 : k == nk ? -1 : std::strcmp(user->at(i)->path, mine->at(k)->path);
    if (cmp < 0) {
      const IndexEntries u = group(user, nu, i);
      if (is_attributes_file(u.front()->path)) return false;
      for (const auto* e : u)
        if (pinned(*e)) return false;
      if (stands_as_entry(workdir, *u.front()))
        for (const auto* e : u) index_info_line(edits, *e);
      continue;
    }
    const IndexEntries m = group(mine, nk, k);
    note_folders(m.front()->path);
    if (cmp > 0) {
      const git_index_entry& e = *m.front();
      if (m.size() == 1 && GIT_INDEX_ENTRY_STAGE(&e) == 0 && e.mode == GIT_FILEMODE_BLOB && !pinned(e) &&
          (e.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) == 0)
        candidates.emplace_back(e.path);
      else
        removal_line(edits, e.path);
      continue;
    }
    const IndexEntries u = group(user, nu, i);
    const git_index_entry& ue = *u.front();
    const git_index_entry& me = *m.front();
    const bool plain = u.size() == 1 && m.size() == 1 && GIT_INDEX_ENTRY_STAGE(&ue) == 0 &&
                       GIT_INDEX_ENTRY_STAGE(&me) == 0 && ue.mode == me.mode;
    const bool user_pinned = std::any_of(u.begin(), u.end(), [](const git_index_entry* e) { return pinned(*e); });
    if (plain && !user_pinned) continue;
    if (plain && same_entry(ue, me)) continue;
    if (user_pinned || is_attributes_file(ue.path)) return false;
    if (!stands_as_entry(workdir, ue)) continue;
    removal_line(edits, ue.path);
    for (const auto* e : u) index_info_line(edits, *e);
  }

  sort_unique(folders);
  for (const auto& folder : folders) {
    const std::string attributes = folder.empty() ? ".gitattributes" : folder + "/.gitattributes";
    struct stat st {};
    const bool on_disk = ::lstat((workdir / attributes).c_str(), &st) == 0;
    const git_index_entry* kept_entry = mine->find(attributes);
    if (on_disk != (kept_entry != nullptr) || (on_disk && !stat_matches(*kept_entry, st))) return false;
  }
  // Only the paths a snapshot added can become ignored or fall into a repository of their own, so
  // only the folders above them are looked at for that: a large tree has thousands of folders,
  // and each look is a system call.
  std::vector<std::string> candidate_folders;
  last_folder = "\x01";
  for (const auto& path : candidates) add_folders_above(candidate_folders, last_folder, path);
  sort_unique(candidate_folders);
  std::vector<std::string> repositories;  // folders that now hold a repository of their own
  std::string seen;
  for (const auto& folder : candidate_folders) {
    seen += folder;
    add_stat(seen, workdir / folder / ".gitignore");
    struct stat st {};
    if (!folder.empty() && ::lstat((workdir / folder / ".git").c_str(), &st) == 0) repositories.push_back(folder + "/");
  }
  add_stat(seen, commondir / "info/exclude");
  // Kept as a digest: the state of a large tree's ignore files runs to hundreds of kilobytes.
  const std::string ignores_before = std::move(ignores);
  ignores = digest_of(seen);
  std::vector<std::string> checked;
  for (auto& path : candidates) {
    const bool nested = std::any_of(repositories.begin(), repositories.end(),
                                    [&](const std::string& r) { return path.rfind(r, 0) == 0; });
    if (nested)
      removal_line(edits, path);
    else
      checked.push_back(std::move(path));
  }
  if (!checked.empty() && ignores != ignores_before) {
    std::string list;
    for (const auto& path : checked) {
      list += path;
      list += '\0';
    }
    TempFile input(write_temp(gitdir, "velmar-snapshot-paths", list));
    if (input.path().empty()) return false;
    auto ignored = run_child(git, workdir, {"check-ignore", "--no-index", "-z", "--stdin"}, env, input.path());
    // 1: none of them is ignored.
    if (!ignored || !ignored->exit_code || (*ignored->exit_code != 0 && *ignored->exit_code != 1)) return false;
    const std::string& z = ignored->out;
    for (std::size_t pos = 0; pos < z.size();) {
      const std::size_t end = z.find('\0', pos);
      if (end == std::string::npos) break;
      removal_line(edits, std::string_view(z).substr(pos, end - pos));
      pos = end + 1;
    }
  }
  if (edits.empty()) return true;
  TempFile input(write_temp(gitdir, "velmar-snapshot-edits", edits));
  if (input.path().empty()) return false;
  return run_git(git, workdir, {"update-index", "-z", "--index-info"}, env, input.path()).ok();
}

// The checksum git ends an index file with, which stands for all of its contents; empty when
// the file cannot be read.
std::string index_checksum(const fs::path& index) {
  Fd fd(::open(index.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size < 64) return {};
  unsigned char tail[20];
  if (::pread(fd.get(), tail, sizeof tail, st.st_size - static_cast<off_t>(sizeof tail)) !=
      static_cast<ssize_t>(sizeof tail))
    return {};
  return std::to_string(st.st_size) + ' ' + hex_of(tail, sizeof tail);
}

// `git add -A`, then the index's tree. With `repo`, the index is the kept one: `git add` leaves
// a file it had nothing to change in as it was, and the tree of an index whose contents are
// those the last write-tree left is known, so git need not read the whole index again for it.
Expected<git_oid> add_all_and_write_tree(const fs::path& git, const fs::path& workdir,
                                         const std::vector<std::string>& env, git_repository* repo = nullptr) {
  auto added = run_git(git, workdir, {"add", "-A"}, env);
  if (!added) return err(added.error());
  fs::path index, known_tree;
  std::string checksum;
  if (repo) {
    index = fs::path(git_repository_path(repo)) / kKeptIndex;
    known_tree = fs::path(git_repository_path(repo)) / kKeptTree;
    checksum = index_checksum(index);
    const std::string known = checksum.empty() ? std::string() : read_small(known_tree).value_or(std::string());
    if (!known.empty()) {
      git_oid id;
      git_odb* odb = nullptr;
      const std::size_t space = known.find(' ', checksum.size());
      if (known.rfind(checksum + ' ', 0) == 0 && space == checksum.size() &&
          known.size() == space + 1 + GIT_OID_HEXSZ &&
          git_oid_fromstrn(&id, known.data() + space + 1, GIT_OID_HEXSZ) == 0 && git_repository_odb(&odb, repo) == 0) {
        const bool present = git_odb_exists(odb, &id) != 0;
        git_odb_free(odb);
        if (present) return id;
      }
      git_error_clear();
    }
    ::unlink(known_tree.c_str());
  }
  auto tree = run_git(git, workdir, {"write-tree"}, env);
  if (!tree) return err(tree.error());
  std::string hex = *tree;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  git_oid id;
  if (hex.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, hex.data(), hex.size()) != 0)
    return err("git write-tree gave no tree id: " + lossy_utf8(hex));
  // write-tree may have written the index again, with its tree cache.
  if (repo && !(checksum = index_checksum(index)).empty()) write_atomically(known_tree, checksum + ' ' + hex);
  return id;
}

// Replaces the kept index by a copy of the user's, dated as the user's is.
std::optional<std::string> restart_kept_index(const fs::path& gitdir, const fs::path& kept) {
  ScratchIndex copy;
  if (auto failure = copy.copy_of(gitdir, gitdir / "index")) return failure;
  if (copy.path().empty() || ::access(copy.path().c_str(), F_OK) != 0) {
    // No index yet: git starts from an empty one.
    if (::unlink(kept.c_str()) != 0 && errno != ENOENT)
      return "could not remove " + kept.string() + ": " + os_text(errno);
    return std::nullopt;
  }
  if (::rename(copy.path().c_str(), kept.c_str()) != 0)
    return "could not write " + kept.string() + ": " + os_text(errno);
  copy.release();
  return std::nullopt;
}

}  // namespace

Expected<git_oid> snapshot_tree(const fs::path& git, git_repository* repo, std::string* kept_index) {
  const char* work = git_repository_workdir(repo);
  if (!work) return err("the repository has no working folder");
  const fs::path workdir = work;
  const fs::path gitdir = git_repository_path(repo);
  if (kept_index) {
    ScratchIndex index;
    if (auto failure = index.copy_of(gitdir, gitdir / "index")) return err(*failure);
    auto tree = add_all_and_write_tree(git, workdir, {"GIT_INDEX_FILE=" + index.path()});
    if (tree) *kept_index = index.release();
    return tree;
  }

  Fd lock(::open((gitdir / kKeptLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!lock.valid()) return err("could not open " + (gitdir / kKeptLock).string() + ": " + os_text(errno));
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return err("could not lock " + (gitdir / kKeptLock).string() + ": " + os_text(errno));

  const fs::path kept = gitdir / kKeptIndex;
  const fs::path kept_for = gitdir / kKeptFor;
  const fs::path kept_ignores = gitdir / kKeptIgnores;
  const std::vector<std::string> env = {"GIT_INDEX_FILE=" + kept.string()};
  const auto key = kept_index_key(repo, gitdir / "index");
  bool reused = false;
  std::string ignores;
  if (key && read_small(kept_for) == key && ::access(kept.c_str(), F_OK) == 0) {
    ignores = read_small(kept_ignores).value_or(std::string());
    reused = rebase_kept_index(git, workdir, gitdir, git_repository_commondir(repo), kept, env, ignores);
  }
  Expected<git_oid> tree = err(std::string());
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!reused) {
      ::unlink(kept_for.c_str());
      ::unlink(kept_ignores.c_str());
      ignores.clear();
      if (auto failure = restart_kept_index(gitdir, kept)) return err(*failure);
    }
    tree = add_all_and_write_tree(git, workdir, env, repo);
    // A kept index git cannot work with is only a lost cache.
    if (tree || !reused) break;
    reused = false;
  }
  if (tree && key) {
    if (!ignores.empty()) write_atomically(kept_ignores, ignores);
    write_atomically(kept_for, *key);
  } else {
    ::unlink(kept_for.c_str());
    ::unlink(kept_ignores.c_str());
  }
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

namespace {

// Removes git's index lock it was given when it goes.
class IndexLock {
 public:
  explicit IndexLock(fs::path path) : path_(std::move(path)) {
    fd_ = Fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  ~IndexLock() {
    if (fd_.valid()) ::unlink(path_.c_str());
  }
  bool held() const { return fd_.valid(); }

 private:
  fs::path path_;
  Fd fd_;
};

Expected<git_oid> tree_id_of(const std::string& output) {
  std::string hex = output;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  git_oid id;
  if (hex.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, hex.data(), hex.size()) != 0)
    return err("git write-tree gave no tree id: " + lossy_utf8(hex));
  return id;
}

std::string hex_of(const git_oid& id) {
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return hex;
}

std::vector<std::string> split_z(const std::string& z) {
  std::vector<std::string> parts;
  for (std::size_t pos = 0; pos < z.size();) {
    std::size_t end = z.find('\0', pos);
    if (end == std::string::npos) end = z.size();
    if (end > pos) parts.emplace_back(z, pos, end - pos);
    pos = end + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string> edit_index(const fs::path& git, const fs::path& workdir, const fs::path& gitdir,
                                      const std::vector<IndexStep>& steps) {
  const fs::path lock_path = gitdir / "index.lock";
  IndexLock lock(lock_path);
  if (!lock.held()) return "could not lock the index (" + lock_path.string() + "): " + os_text(errno);
  ScratchIndex copy;
  if (auto failure = copy.copy_of(gitdir, gitdir / "index")) return failure;
  const std::vector<std::string> env = {"GIT_INDEX_FILE=" + copy.path()};
  for (const auto& step : steps) {
    auto done = run_git(git, workdir, step.args, env);
    if (!done) return step.label + done.error();
  }
  // git writes no index when there was nothing to change in a missing one.
  if (::access(copy.path().c_str(), F_OK) != 0) return std::nullopt;
  if (::rename(copy.path().c_str(), (gitdir / "index").c_str()) != 0)
    return "could not write the index: " + os_text(errno);
  copy.release();
  return std::nullopt;
}

Expected<bool> has_unmerged(const fs::path& git, const fs::path& workdir) {
  auto listed = run_git(git, workdir, {"ls-files", "-z", "--unmerged"});
  if (!listed) return err(listed.error());
  return !listed->empty();
}

Expected<std::vector<std::string>> paths_differing(const fs::path& git, const fs::path& workdir, const git_oid& tree,
                                                   const std::string& prefix) {
  // Against the working tree through the index: a path the index lacks counts as changed, and
  // an entry kept out of the folder counts as what the index holds.
  auto names = run_git(git, workdir,
                       {"diff-index", "-z", "--name-only", "--no-renames", "--ignore-submodules=dirty", hex_of(tree),
                        "--", literal_spec(folder_of(prefix))});
  if (!names) return err(names.error());
  std::vector<std::string> paths = split_z(*names);
  if (paths.empty()) return paths;
  auto tagged = run_git(git, workdir, {"ls-files", "-z", "-t", "--sparse"});
  if (!tagged) return err(tagged.error());
  std::vector<std::string> kept_files, kept_folders;
  for (auto& rec : split_z(*tagged)) {
    if (rec.size() < 3 || rec[0] != 'S' || rec[1] != ' ') continue;
    std::string path = rec.substr(2);
    (path.back() == '/' ? kept_folders : kept_files).push_back(std::move(path));
  }
  if (kept_files.empty() && kept_folders.empty()) return paths;
  std::sort(kept_files.begin(), kept_files.end());
  std::erase_if(paths, [&](const std::string& p) {
    if (std::binary_search(kept_files.begin(), kept_files.end(), p)) return true;
    return std::any_of(kept_folders.begin(), kept_folders.end(),
                       [&](const std::string& folder) { return p.rfind(folder, 0) == 0; });
  });
  return paths;
}

std::optional<std::string> restore(const fs::path& git, const fs::path& workdir, const fs::path& gitdir,
                                   const git_oid& tree, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  std::string list;
  for (const auto& p : paths) {
    list += literal_spec(p);
    list += '\0';
  }
  TempFile specs(write_temp(gitdir, "velmar-restore-paths", list));
  if (specs.path().empty()) return "could not write the list of paths to restore in " + gitdir.string();
  auto done = run_git(git, workdir,
                      {"restore", "--quiet", "--source=" + hex_of(tree), "--staged", "--worktree",
                       "--pathspec-from-file=" + specs.path(), "--pathspec-file-nul"});
  if (!done) return done.error();
  return std::nullopt;
}

Expected<std::string> diff_trees(const fs::path& git, const fs::path& workdir, const git_oid* from, const git_oid& to) {
  static constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  auto text = run_git(git, workdir,
                      {"diff", "--no-color", "--no-ext-diff", "--no-renames", "--src-prefix=a/", "--dst-prefix=b/",
                       "--submodule=short", from ? hex_of(*from) : kEmptyTree, hex_of(to)});
  if (!text) return err(text.error());
  return to_patch_text(*text);
}

Expected<git_oid> write_tree(const fs::path& git, const fs::path& workdir) {
  auto tree = run_git(git, workdir, {"write-tree"});
  if (!tree) return err(tree.error());
  return tree_id_of(*tree);
}

}  // namespace velmar::git::cli
