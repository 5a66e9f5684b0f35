/*
 * Lists the files below a folder that the gitignore rules leave in, reading folders on several
 * threads. Each rule file is compiled into RE2 sets, and the compiled files form an immutable
 * linked chain that subfolders share and extend. walk_unignored finds the folder the rules are
 * relative to, builds the chain down to the starting folder and hands it to a Walk, whose workers
 * take folders and shares of files from one locked queue. The visitor runs on those workers at the
 * same time, so it has to cope with concurrent calls; the worker number lets it keep separate
 * results.
 */
#include "ignore_walk.h"

#include "git_util.h"
#include "logging.h"
#include "security.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace velmar {
namespace {

namespace fs = std::filesystem;

auto& log() {
  static auto logger = logging::get("velmar_lib::ignore_walk");
  return logger;
}

// As RE2::QuoteMeta quotes, but for the separator: word characters, "/" and bytes past ASCII
// stand for themselves.
void append_quoted(std::string& out, char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u) || c == '_' || c == '/' || u >= 0x80) {
    out.push_back(c);
  } else if (c == '\0') {
    out += "\\x00";
  } else {
    out.push_back('\\');
    out.push_back(c);
  }
}

// A bracket expression from `glob[at]` (just past "["); false when it is not closed, and then the
// "[" stands for itself, as git's matcher reads it.
bool append_class(std::string& out, std::string_view glob, std::size_t& at) {
  // Builds the class in `cls` and touches `out` and `at` only once the closing bracket is found,
  // so after a false return the caller can go on from the "[" as a literal. "[!a-c]" becomes
  // "[^a-c/]".
  std::string cls = "[";
  std::size_t i = at;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
    cls += '^';
    ++i;
  }
  // A "]" directly after the opening or after the negation is a member, not the end: "[]a]" holds
  // "]" and "a".
  bool first = true;
  for (; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == ']' && !first) {
      // A class never matches the folder separator.
      if (cls[1] == '^') cls += "/";
      cls += ']';
      at = i + 1;
      out += cls;
      return true;
    }
    first = false;
    // A named class such as "[:alpha:]" is copied whole, since RE2 reads the same notation.
    // Without its ":]" the bracket counts as unclosed.
    if (c == '[' && i + 1 < glob.size() && glob[i + 1] == ':') {
      const auto end = glob.find(":]", i + 2);
      if (end == std::string_view::npos) return false;
      cls.append(glob.substr(i, end + 2 - i));
      i = end + 1;
      continue;
    }
    if (c == '\\' && i + 1 < glob.size()) c = glob[++i];
    // The hyphen stays a range operator only between two members. At the start, as in "[-a]", or
    // before the closing bracket, as in "[a-]", it falls through and is escaped as a literal.
    if (c == '-' && cls.size() > 1 && cls.back() != '[' && cls.back() != '^' && i + 1 < glob.size() &&
        glob[i + 1] != ']') {
      cls += '-';
      continue;
    }
    if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') cls += '\\';
    cls += c;
  }
  return false;
}

struct Pattern {
  std::string regex;
  bool negate = false;
  bool dir_only = false;
  bool anchored = false;  // matched against the path below the file's folder, else the name
};

// Reads one line of an ignore file; blank lines, comments and patterns that can match nothing give
// nullopt. The order of the steps matters: "!/build/" loses its "!", then its final slash, is
// found to be anchored by the slash left in front, and ends as the pattern "build" for folders
// only.
std::optional<Pattern> parse_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return std::nullopt;
  // Trailing spaces go unless the last is escaped.
  while (!line.empty() && line.back() == ' ') {
    // The backslash stays in the line, and the glob translation later turns the pair into a
    // literal space.
    if (line.size() >= 2 && line[line.size() - 2] == '\\') break;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::nullopt;
  Pattern p;
  if (line.front() == '!') {
    p.negate = true;
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    p.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::nullopt;
  // Tested after the final slash has gone and before the leading one goes: "build/" matches by
  // name at any depth, while "/build" and "a/b" match the path below the file's folder.
  p.anchored = line.find('/') != std::string_view::npos;
  if (line.front() == '/') line.remove_prefix(1);
  p.regex = ignore_glob_to_regex(line);
  if (p.regex.empty()) return std::nullopt;
  return p;
}

}  // namespace

std::string ignore_glob_to_regex(std::string_view glob) {
  std::string out;
  std::size_t i = 0;
  while (i < glob.size()) {
    const char c = glob[i];
    if (c == '*') {
      std::size_t run = i;
      while (run < glob.size() && glob[run] == '*') ++run;
      const bool starts = i == 0 || glob[i - 1] == '/';
      const bool ends = run == glob.size() || glob[run] == '/';
      // Two or more stars cross folders only when they fill a whole path component. In "a**b" they
      // act as a single "*".
      if (run - i >= 2 && starts && ends) {
        if (run == glob.size()) {
          // "x/**": everything inside; "**" alone: everything.
          out += ".*";
          i = run;
        } else {
          // "**/": any number of folders, none included.
          out += "(?:[^/]*/)*";
          // Skips the slash after the stars too, because the expression just added already ends
          // each folder with one.
          i = run + 1;
        }
        continue;
      }
      out += "[^/]*";
      i = run;
      continue;
    }
    if (c == '?') {
      out += "[^/]";
      ++i;
      continue;
    }
    if (c == '[') {
      std::size_t at = i + 1;
      if (append_class(out, glob, at)) {
        i = at;
        continue;
      }
      append_quoted(out, '[');
      ++i;
      continue;
    }
    if (c == '\\') {
      // A trailing backslash matches nothing, as in git.
      if (i + 1 == glob.size()) return "";
      append_quoted(out, glob[i + 1]);
      i += 2;
      continue;
    }
    append_quoted(out, c);
    ++i;
  }
  return out;
}

struct IgnoreFile::Impl {
  std::string base;
  // Four sets, so that one call per kind answers for every pattern: matched against the name or
  // the path, for every entry or for folders only. Each maps its indices back to the line order.
  struct Group {
    // Created with the first pattern of its kind, so a null set means that this kind has nothing
    // to check.
    std::unique_ptr<RE2::Set> set;
    // Indexed by the number RE2 gives a pattern within its set; holds the pattern's place in the
    // file and whether it began with "!".
    std::vector<std::pair<std::size_t, bool>> order_negate;
  };
  Group name_any, name_dir, path_any, path_dir;
  std::size_t count = 0;
};

IgnoreFile::IgnoreFile(std::string_view text, std::string base) : impl_(std::make_unique<Impl>()) {
  impl_->base = std::move(base);
  // Bytes are matched as Latin-1, so file names that are not valid UTF-8 still match, and a dot
  // also takes a newline, which a file name may contain.
  RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(RE2::Options::EncodingLatin1);  // paths are bytes
  options.set_dot_nl(true);
  std::size_t order = 0;
  auto add = [&](Impl::Group& g, const Pattern& p) {
    if (!g.set) g.set = std::make_unique<RE2::Set>(options, RE2::ANCHOR_BOTH);
    // A pattern RE2 rejects gets no index, so nothing may be recorded for it; otherwise the
    // indices of the set and of `order_negate` would drift apart.
    if (g.set->Add(p.regex, nullptr) < 0) return;
    g.order_negate.emplace_back(order, p.negate);
  };
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    auto p = parse_line(line);
    if (!p) continue;
    // Counting starts at 1, which leaves 0 free for match to mean that no line has matched.
    ++order;
    if (p->anchored)
      add(p->dir_only ? impl_->path_dir : impl_->path_any, *p);
    else
      add(p->dir_only ? impl_->name_dir : impl_->name_any, *p);
  }
  impl_->count = order;
  for (auto* g : {&impl_->name_any, &impl_->name_dir, &impl_->path_any, &impl_->path_dir}) {
    // An RE2 set must be compiled before it is matched. A group that fails is dropped with a
    // warning, and the others stay in force.
    if (g->set && !g->set->Compile()) {
      log()->warn("ignore patterns of {} not compiled", impl_->base);
      g->set.reset();
    }
  }
}

IgnoreFile::~IgnoreFile() = default;

bool IgnoreFile::empty() const { return impl_->count == 0; }

IgnoreFile::Verdict IgnoreFile::match(std::string_view path, bool is_dir) const {
  if (impl_->count == 0 || !path.starts_with(impl_->base)) return Verdict::None;
  const std::string_view below = path.substr(impl_->base.size());
  const auto slash = below.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? below : below.substr(slash + 1);
  std::size_t best = 0;
  bool negate = false;
  // One buffer per thread saves an allocation for each lookup and lets several workers query the
  // same file at once.
  thread_local std::vector<int> hits;
  auto check = [&](const Impl::Group& g, std::string_view text) {
    if (!g.set) return;
    hits.clear();
    if (!g.set->Match(re2::StringPiece(text.data(), text.size()), &hits)) return;
    for (int h : hits) {
      const auto& [order, neg] = g.order_negate[static_cast<std::size_t>(h)];
      if (order >= best) {
        best = order;
        negate = neg;
      }
    }
  };
  check(impl_->name_any, name);
  check(impl_->path_any, below);
  if (is_dir) {
    check(impl_->name_dir, name);
    check(impl_->path_dir, below);
  }
  if (best == 0) return Verdict::None;
  return negate ? Verdict::Kept : Verdict::Ignored;
}

namespace {

// The rules in force in a folder: its own file, then its parents', then the repository's
// excludes, the first with an opinion deciding.
struct Chain {
  // Points to the outer, weaker rules. Links are never changed after they are made, so sibling
  // folders on different threads can share them.
  std::shared_ptr<const Chain> parent;
  std::shared_ptr<const IgnoreFile> file;
};

// Kept is an opinion as well: it ends the search, so a "!" line in an inner file overrides an
// ignore rule of an outer one. With no opinion anywhere the path stays in.
bool ignored(const Chain* chain, std::string_view path, bool is_dir) {
  for (const Chain* c = chain; c; c = c->parent.get()) {
    const auto v = c->file->match(path, is_dir);
    if (v != IgnoreFile::Verdict::None) return v == IgnoreFile::Verdict::Ignored;
  }
  return false;
}

std::shared_ptr<const Chain> link(std::shared_ptr<const Chain> parent, std::string_view text, std::string base) {
  auto file = std::make_shared<const IgnoreFile>(text, std::move(base));
  // A file without patterns adds no link, which keeps the chain short and lets the folder share
  // its parent's.
  if (file->empty()) return parent;
  return std::make_shared<const Chain>(Chain{std::move(parent), std::move(file)});
}

Fd open_beneath(int root_fd, const std::string& rel, int flags) {
  // An empty path means the walk's own folder. The caller gets a duplicate, so closing it leaves
  // `root_fd` open.
  if (rel.empty()) return Fd(fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW speaks only of the last component. These flags also refuse links in the middle of
  // the path and any way out of the root, so a folder replaced by a link after it was listed is
  // not entered.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  Fd fd(static_cast<int>(syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how)));
  if (!fd.valid() && errno == ENOSYS) fd = Fd(openat(root_fd, rel.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  return fd;
}

// Gives empty text for a file that is absent, is a link, is not regular or is larger than
// kMaxReadBytes, so such a file simply contributes no rules.
std::string read_small(int dir_fd, const char* name) {
  // O_NONBLOCK keeps the open from hanging on a named pipe of this name; the fstat below then
  // turns the pipe away.
  Fd fd(openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return {};
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes)
    return {};
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The file may have shrunk since fstat, so the text is cut to what was really read.
  text.resize(got);
  return text;
}

std::string read_path(const fs::path& p) {
  Fd dir(open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return {};
  return read_small(dir.get(), p.filename().c_str());
}

// The repository's own excludes and the user's: info/exclude of the git directory that `dot_git`
// (a folder or a "gitdir:" file) leads to, and core.excludesFile or its default.
std::shared_ptr<const Chain> repository_rules(const fs::path& work_tree, const std::string& base) {
  std::shared_ptr<const Chain> chain;
  fs::path excludes;
  {
    git::init_library();
    git::Repo repo;
    git_config* config = nullptr;
    if (git_repository_open_ext(git::out(repo), work_tree.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
      git_repository_config_snapshot(&config, repo.get());
    } else {
      // With no repository at this folder, the user's default configuration still supplies
      // core.excludesFile. The snapshot stands on its own, so the live configuration can be freed
      // at once.
      git_config* live = nullptr;
      if (git_config_open_default(&live) == 0) {
        git_config_snapshot(&config, live);
        git_config_free(live);
      }
    }
    if (config) {
      git_buf buf = GIT_BUF_INIT;
      if (git_config_get_path(&buf, config, "core.excludesFile") == 0) excludes = buf.ptr;
      git_buf_dispose(&buf);
      git_config_free(config);
    }
    if (excludes.empty()) {
      const char* xdg = getenv("XDG_CONFIG_HOME");
      const char* home = getenv("HOME");
      if (xdg && *xdg)
        excludes = fs::path(xdg) / "git" / "ignore";
      else if (home && *home)
        excludes = fs::path(home) / ".config" / "git" / "ignore";
    }
    // Linked first and therefore asked last: info/exclude, added after it, takes precedence over
    // the user's own excludes.
    if (!excludes.empty()) chain = link(chain, read_path(excludes), base);
    if (repo) {
      // Linked worktrees share info/exclude through the common directory, which differs from their
      // own git directory.
      const char* common = git_repository_commondir(repo.get());
      if (common) chain = link(chain, read_path(fs::path(common) / "info" / "exclude"), base);
    }
  }
  return chain;
}

bool has_dot_git(const fs::path& dir) {
  struct stat st {};
  // lstat accepts a folder as well as a file here; linked worktrees and submodules have a .git
  // file.
  return lstat((dir / ".git").c_str(), &st) == 0;
}

struct Entry {
  std::string name;
  unsigned char type;
};

// A unit of work: a folder to read when `files` is null, else the files from `begin` up to but not
// including `end` of a folder already listed.
struct Task {
  std::string rel;                                  // "" or ending in "/", below the walk's folder
  std::shared_ptr<const Chain> rules;               // the parent folder's
  std::shared_ptr<const std::vector<Entry>> files;  // set: a share of a folder's files
  // The folder's open descriptor, shared by its shares, so that it closes only when the last of
  // them is done.
  std::shared_ptr<Fd> fd;
  std::size_t begin = 0, end = 0;
};

// Folders with more files than this hand them on in shares, so that one large folder is read by
// every thread rather than by the one that listed it.
constexpr std::size_t kShare = 64;

class Walk {
 public:
  Walk(int root_fd, std::string prefix, const WalkOptions& options, const std::function<void(const WalkVisit&)>& visit,
       fs::path abs)
      : root_fd_(root_fd), prefix_(std::move(prefix)), options_(options), visit_(visit), abs_(std::move(abs)) {}

  // The first task is queued before any thread starts; a worker that found the queue empty with
  // nobody busy would leave at once. The calling thread serves as worker 0, so `n` workers need n
  // - 1 new threads. Joining them makes the final count complete.
  std::size_t run(std::shared_ptr<const Chain> rules) {
    push(Task{"", std::move(rules), nullptr, nullptr, 0, 0});
    std::vector<std::thread> threads;
    const std::size_t n = std::max<std::size_t>(1, options_.threads);
    for (std::size_t i = 1; i < n; ++i) threads.emplace_back([this, i] { work(i); });
    work(0);
    for (auto& t : threads) t.join();
    return files_.load();
  }

 private:
  bool stopped() const { return options_.stop && options_.stop->load(std::memory_order_relaxed); }

  void push(Task t) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(t));
    }
    cv_.notify_one();
  }

  void work(std::size_t worker) {
    for (;;) {
      Task t;
      {
        std::unique_lock lock(mutex_);
        // An empty queue alone does not end the walk, since a busy worker may still push
        // subfolders. Only an empty queue with nobody busy does.
        cv_.wait(lock, [&] { return !tasks_.empty() || busy_ == 0; });
        if (tasks_.empty()) return;
        t = std::move(tasks_.front());
        tasks_.pop_front();
        ++busy_;
      }
      // After a stop, tasks are still taken off the queue but not carried out, so it drains and
      // the workers leave normally. A share already begun is finished first.
      if (!stopped()) {
        if (t.files)
          visit_files(t, worker);
        else
          read_folder(t, worker);
      }
      bool done = false;
      {
        std::lock_guard lock(mutex_);
        // Tasks pushed by this one are already queued when `busy_` drops, so zero with an empty
        // queue is final, and all the sleeping workers must be woken to see it.
        done = --busy_ == 0 && tasks_.empty();
      }
      if (done) cv_.notify_all();
    }
  }

  void visit_files(const Task& t, std::size_t worker) {
    std::string rel = t.rel;
    const std::size_t keep = rel.size();
    for (std::size_t i = t.begin; i < t.end; ++i) {
      const auto& e = (*t.files)[i];
      // Cuts the path back to the folder part, so one buffer serves the whole share.
      rel.resize(keep);
      rel += e.name;
      visit_(WalkVisit{rel, t.fd->get(), e.name, worker});
    }
    files_.fetch_add(t.end - t.begin, std::memory_order_relaxed);
  }

  // Lists the folder completely before judging any entry, because its .gitignore may come anywhere
  // in the listing and applies to all of them. A folder that cannot be opened is skipped without
  // an error.
  void read_folder(const Task& t, std::size_t worker) {
    auto fd = std::make_shared<Fd>(open_beneath(root_fd_, t.rel, O_RDONLY | O_DIRECTORY));
    if (!fd->valid()) return;
    // closedir closes the descriptor it was given, so the listing works on a duplicate and `fd`
    // stays usable for the visitor.
    const int listing = fcntl(fd->get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
    if (!dir) {
      if (listing >= 0) close(listing);
      return;
    }
    std::vector<Entry> entries;
    bool repo = false;
    while (dirent* d = readdir(dir)) {
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      if (name == ".git") {
        repo = true;
        continue;
      }
      entries.push_back(Entry{std::string(name), d->d_type});
    }
    closedir(dir);
    // The walk's own folder has its rules already; any other with a .git is a repository of its own.
    std::shared_ptr<const Chain> rules = t.rules;
    const std::string top_rel = prefix_ + t.rel;
    // A nested repository starts a fresh chain, so the outer repository's rules do not reach into
    // it.
    if (repo && !t.rel.empty()) rules = repository_rules(abs_ / t.rel, top_rel);
    for (const auto& e : entries) {
      if (e.name == ".gitignore") {
        rules = link(rules, read_small(fd->get(), ".gitignore"), top_rel);
        break;
      }
    }
    auto files = std::make_shared<std::vector<Entry>>();
    std::string path = top_rel;
    for (auto& e : entries) {
      unsigned char type = e.type;
      // Some file systems do not report types in the listing, so the type is looked up without
      // following links. DT_LNK here stands for whatever is neither folder nor regular file, which
      // the next check drops.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(fd->get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type != DT_DIR && type != DT_REG) continue;
      path.resize(top_rel.size());
      path += e.name;
      const bool is_dir = type == DT_DIR;
      // An ignored folder is never queued, so a "!" line deeper inside cannot bring its files
      // back, as in git.
      if (ignored(rules.get(), path, is_dir)) continue;
      if (is_dir) {
        if (t.rel.empty() && e.name == ".velmar") continue;  // the IDE's own caches
        push(Task{t.rel + e.name + "/", rules, nullptr, nullptr, 0, 0});
      } else {
        files->push_back(std::move(e));
      }
    }
    if (files->empty()) return;
    // This thread keeps the first share and queues the others before it starts on its own. With
    // 150 files it takes 0 to 64 and pushes 64 to 128 and 128 to 150.
    Task own{t.rel, rules, files, fd, 0, std::min(kShare, files->size())};
    for (std::size_t at = own.end; at < files->size(); at += kShare)
      push(Task{t.rel, rules, files, fd, at, std::min(at + kShare, files->size())});
    visit_files(own, worker);
  }

  int root_fd_;
  // The path from the rules' top folder to the walk's folder, "" or ending in "/". Rules are
  // matched with it in front, while visitors get paths without it.
  std::string prefix_;
  // This and the visitor are held by reference; that works because run joins its threads before it
  // returns.
  const WalkOptions& options_;
  const std::function<void(const WalkVisit&)>& visit_;
  fs::path abs_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  // The number of tasks taken but not finished; guarded by `mutex_` together with the queue.
  std::size_t busy_ = 0;
  std::atomic<std::size_t> files_{0};
};

}  // namespace

// hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into one
// thread.
std::size_t walk_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 12); }

Expected<std::size_t> walk_unignored(const fs::path& dir, const WalkOptions& options,
                                     const std::function<void(const WalkVisit&)>& visit) {
  auto opened = open_dir_nofollow(dir);
  if (!opened) return err(opened.error());
  // The top folder the rules are relative to: the repository around the walk's folder, else the
  // workspace root when the folder lies in it, else the folder itself.
  fs::path top = dir;
  bool in_repo = false;
  // Climbs from the walk's folder, so the nearest .git wins. The file system root is its own
  // parent, which ends the loop.
  for (fs::path p = dir;; p = p.parent_path()) {
    if (has_dot_git(p)) {
      top = p;
      in_repo = true;
      break;
    }
    if (p == p.parent_path()) break;
  }
  if (!in_repo && !options.top.empty()) {
    const auto rel = dir.lexically_relative(options.top);
    if (!rel.empty() && *rel.begin() != "..") top = options.top;
  }
  std::string prefix = dir == top ? "" : dir.lexically_relative(top).string() + "/";
  std::shared_ptr<const Chain> rules = repository_rules(top, "");
  // The .gitignore files of the folders from the top down to the walk's folder's parent.
  if (!prefix.empty()) {
    fs::path at = top;
    std::string base;
    // With the top at /w and the walk at /w/a/b, this reads /w/.gitignore and tests "a", then
    // reads /w/a/.gitignore and tests "a/b". The .gitignore of /w/a/b itself is left to
    // read_folder, which would otherwise apply it twice.
    for (const auto& part : fs::path(prefix).parent_path()) {
      rules = link(rules, read_path(at / ".gitignore"), base);
      at /= part;
      base += part.string() + "/";
      // A folder on the way that the rules leave out leaves out everything in it.
      if (ignored(rules.get(), base.substr(0, base.size() - 1), true)) return std::size_t{0};
    }
  }
  Walk walk(opened->get(), prefix, options, visit, dir);
  return walk.run(std::move(rules));
}

Expected<std::vector<std::string>> list_unignored_shallow_first(const fs::path& dir, const WalkOptions& options) {
  const std::size_t n = std::max<std::size_t>(1, options.threads);
  // One list per worker, so the visitor needs no lock. The size follows the same rule as the
  // worker count in Walk::run, which keeps `v.worker` in range.
  std::vector<std::vector<std::string>> found(n);
  auto walked = walk_unignored(dir, options, [&](const WalkVisit& v) { found[v.worker].emplace_back(v.rel); });
  if (!walked) return err(walked.error());
  std::vector<std::pair<std::size_t, std::string>> keyed;
  keyed.reserve(*walked);
  for (auto& part : found)
    for (auto& p : part) {
      const auto depth = static_cast<std::size_t>(std::count(p.begin(), p.end(), '/'));
      keyed.emplace_back(depth, std::move(p));
    }
  // Pairs sort by depth first and then by path in byte order: "z.txt" with no slash comes before
  // "a/b.txt" with one. This also makes the result independent of which thread found what.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

}  // namespace velmar
