#include "git_checkpoint.h"

#include "created_files.h"
#include "git_cli.h"
#include "ids.h"
#include "logging.h"

#include "security.h"

#include <fcntl.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

namespace velmar {

Json to_json(const CheckpointRef& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["ref"] = r.ref;
  return j;
}

Json to_json(const CheckpointEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["label"] = e.label;
  j["timestamp_ms"] = e.timestamp_ms;
  j["author"] = e.author;
  j["files_changed"] = e.files_changed;
  return j;
}

Json to_json(const CheckpointFile& f) {
  Json j = Json::object();
  j["before"] = f.before ? Json(*f.before) : Json(nullptr);
  j["after"] = f.after ? Json(*f.after) : Json(nullptr);
  return j;
}

namespace git {
namespace {

auto log() { return logging::get("velmar_lib::git_cmd"); }

// Folders that a fresh project rarely wants in its first commit or in its checkpoints.
constexpr const char* kDefaultExcludes[] = {"node_modules/", ".env", ".env.*", "dist/", "build/", ".next/"};

void write_default_excludes(git_repository* repo) {
  namespace fs = std::filesystem;
  const fs::path info = fs::path(git_repository_path(repo)) / "info";
  std::error_code ec;
  fs::create_directories(info, ec);
  const fs::path file = info / "exclude";
  std::string existing;
  {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    existing = ss.str();
  }
  std::vector<std::string> lines;
  std::istringstream split(existing);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  std::ofstream outf(file, std::ios::binary | std::ios::app);
  if (!existing.empty() && existing.back() != '\n') outf << '\n';
  for (const char* line : kDefaultExcludes)
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) outf << line << '\n';
  if (!outf) log()->warn("could not write the default exclude file {}", file.string());
}

std::optional<std::string> make_baseline_with_library(git_repository* repo);

std::optional<std::string> make_baseline(git_repository* repo) {
  int rc = 0;
  const char* workdir = git_repository_workdir(repo);
  if (auto git = cli::find(); git && workdir) {
    // The user's git stages the files, filters and all, in a private index that becomes the
    // user's only once the commit exists: a failed baseline leaves the index as it was. The
    // library never reads the user's index here, which may be one it cannot read.
    std::string staged;
    auto tree_id = cli::snapshot_tree(*git, repo, &staged);
    if (!tree_id) {
      log()->warn("git could not stage the baseline, the library stages it: {}", tree_id.error());
      return make_baseline_with_library(repo);
    }
    Tree tree;
    auto sig = signature(repo);
    if ((rc = git_tree_lookup(out(tree), repo, &*tree_id)) < 0 || !sig) {
      std::string text = rc < 0 ? error_text(rc) : sig.error();
      ::unlink(staged.c_str());
      return text;
    }
    git_oid commit_id;
    rc = git_commit_create(&commit_id, repo, "HEAD", sig->get(), sig->get(), nullptr, kBaselineMessage, tree.get(), 0,
                           nullptr);
    if (rc < 0) {
      std::string text = error_text(rc);
      ::unlink(staged.c_str());
      return text;
    }
    return cli::install_index(git_repository_path(repo), staged);
  }
  return make_baseline_with_library(repo);
}

std::optional<std::string> make_baseline_with_library(git_repository* repo) {
  Index owned;
  int rc = git_repository_index(out(owned), repo);
  if (rc < 0) return error_text(rc);
  git_index* index = owned.get();
  auto tree_id = snapshot_tree(index);
  if (!tree_id) return tree_id.error();
  Tree tree;
  if ((rc = git_tree_lookup(out(tree), repo, &*tree_id)) < 0) return error_text(rc);
  auto sig = signature(repo);
  if (!sig) return sig.error();
  git_oid commit_id;
  rc = git_commit_create(&commit_id, repo, "HEAD", sig->get(), sig->get(), nullptr, kBaselineMessage, tree.get(), 0,
                         nullptr);
  if (rc < 0) return error_text(rc);
  if ((rc = git_index_write(index)) < 0) return error_text(rc);
  return std::nullopt;
}

bool head_is_unborn(git_repository* repo) {
  Reference head;
  int rc = git_repository_head(out(head), repo);
  return rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND;
}

Expected<Repo> init_repo(const std::filesystem::path& root) {
  log()->info("workspace has no .git; auto-initializing");
  Repo repo;
  int rc = git_repository_init(out(repo), root.c_str(), 0);
  if (rc < 0)
    return err("auto-init failed: " + error_text(rc) + ". Run `git init` in the project folder manually and retry.");
  write_default_excludes(repo.get());
  return repo;
}

std::string trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// The checkpoint commit of a page-given id; ids are checked before they become a reference name.
Expected<Commit> find_checkpoint(git_repository* repo, const std::string& id) {
  if (!is_lower_uuid(id)) return err("invalid checkpoint id: " + id);
  Reference ref;
  int rc = git_reference_lookup(out(ref), repo, (kCheckpointPrefix + id).c_str());
  if (rc < 0) return lib_error(rc);
  Object obj;
  if ((rc = git_reference_peel(out(obj), ref.get(), GIT_OBJECT_COMMIT)) < 0) return lib_error(rc);
  return Commit(reinterpret_cast<::git_commit*>(obj.release()));
}

// The first parent's tree, or none when there is no parent or its tree cannot be read.
Tree parent_tree(const ::git_commit* commit) {
  Commit parent;
  Tree tree;
  if (git_commit_parent(out(parent), commit, 0) == 0) git_commit_tree(out(tree), parent.get());
  return tree;
}

Expected<Diff> diff_to_parent(git_repository* repo, const ::git_commit* commit) {
  Tree tree;
  int rc = git_commit_tree(out(tree), commit);
  if (rc < 0) return lib_error(rc);
  Tree old = parent_tree(commit);
  Diff diff;
  if ((rc = git_diff_tree_to_tree(out(diff), repo, old.get(), tree.get(), nullptr)) < 0) return lib_error(rc);
  return diff;
}

struct Root {
  std::filesystem::path path;
  Repo repo;
  std::string prefix;  // the workspace folder's path in an enclosing repository, "" or "a/b/"
};

Expected<Root> open_workspace(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto repo = open_workspace_repo(*root);
  if (!repo) return err(repo.error());
  return Root{std::move(*root), std::move(repo->repo), std::move(repo->prefix)};
}

std::int64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(0, s.count());
}

// A private index beside the user's that keeps the stat data of every file the last checkpoint
// read, untracked ones included, so that the next checkpoint hashes only what changed since.
constexpr const char* kScratchIndex = "velmar-checkpoint-index";

struct Stamp {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
};

Stamp file_stamp(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// git's racy-clean rule: a file modified no earlier than its index file was written may have
// been edited again within the same clock tick without any change to its stat data, so its
// entry must not be trusted. Zeroing the time forces the file to be read.
git_index_entry distrust_if_racy(const git_index_entry& e, Stamp index_written) {
  git_index_entry copy = e;
  const std::int64_t s = e.mtime.seconds, ns = e.mtime.nanoseconds;
  if (index_written.sec == 0 || s > index_written.sec || (s == index_written.sec && ns >= index_written.nsec))
    copy.mtime = git_index_time{0, 0};
  return copy;
}

bool plain_entry(const git_index_entry& e) {
  return GIT_INDEX_ENTRY_STAGE(&e) == 0 && (e.flags & GIT_INDEX_ENTRY_VALID) == 0 &&
         (e.flags_extended & (GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE)) == 0;
}

// True when `path` cannot sit beside the entries of `index`: one of its folders is a file there,
// or it is itself a folder there.
bool collides(git_index* index, const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (git_index_get_bypath(index, path.substr(0, slash).c_str(), 0)) return true;
  std::size_t pos = 0;
  return git_index_find_prefix(&pos, index, (path + "/").c_str()) == 0;
}

struct SavedEntry {
  std::string path;
  git_index_entry entry;
};

// Fills the emptied `scratch` with the user's entries, except that a file the last checkpoint
// read keeps the stat data and id recorded then: a tracked file whose entry differs only in
// that, and an untracked file that is still neither ignored nor in the way of a tracked one.
// Everything else the snapshot needs comes from the user's index, so the tree is the same as
// an add-all over a copy of it.
int merge_into(git_repository* repo, git_index* scratch, git_index* user, Stamp user_written,
               const std::vector<SavedEntry>& saved) {
  const std::size_t n = git_index_entrycount(user);
  std::size_t i = 0, j = 0;
  auto add = [&](const git_index_entry& e, const std::string* path) {
    git_index_entry copy = e;
    if (path) copy.path = path->c_str();
    return git_index_add(scratch, &copy);
  };
  while (i < n || j < saved.size()) {
    const git_index_entry* u = i < n ? git_index_get_byindex(user, i) : nullptr;
    const int cmp = !u ? 1 : j == saved.size() ? -1 : std::strcmp(u->path, saved[j].path.c_str());
    int rc = 0;
    if (cmp < 0) {
      rc = add(distrust_if_racy(*u, user_written), nullptr);
      ++i;
    } else if (cmp > 0) {
      const SavedEntry& s = saved[j++];
      int ignored = 0;
      if (s.entry.mode == GIT_FILEMODE_COMMIT || collides(user, s.path)) continue;
      if (git_ignore_path_is_ignored(&ignored, repo, s.path.c_str()) < 0 || ignored) continue;
      rc = add(s.entry, &s.path);
    } else {
      const SavedEntry& s = saved[j++];
      const bool single = i + 1 >= n || std::strcmp(git_index_get_byindex(user, i + 1)->path, u->path) != 0;
      if (single && plain_entry(*u) && u->mode == s.entry.mode) {
        rc = add(s.entry, &s.path);
        ++i;
      } else {
        for (; i < n && std::strcmp(git_index_get_byindex(user, i)->path, s.path.c_str()) == 0; ++i)
          if ((rc = add(distrust_if_racy(*git_index_get_byindex(user, i), user_written), nullptr)) < 0) break;
      }
    }
    if (rc < 0) return rc;
  }
  return 0;
}

// The snapshot tree of a checkpoint, computed in the scratch index; the user's index is read
// only. Whenever the scratch index cannot serve, the snapshot is taken over the user's index.
Expected<git_oid> checkpoint_tree(git_repository* repo) {
  namespace fs = std::filesystem;
  const fs::path gitdir = git_repository_path(repo);
  if (auto git = cli::find(); git && git_repository_workdir(repo)) {
    auto tree = cli::snapshot_tree(*git, repo);
    if (tree) return tree;
    log()->warn("git could not take the snapshot, the library takes it: {}", tree.error());
  }
  const Stamp user_written = file_stamp(gitdir / "index");
  Index user;
  int rc = git_repository_index(out(user), repo);
  if (rc < 0) return lib_error(rc);
  // The merge walks both indexes in byte order, which a case-folding index does not keep.
  if ((git_index_caps(user.get()) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0) return snapshot_tree(user.get());

  const fs::path scratch_path = gitdir / kScratchIndex;
  const Stamp scratch_written = file_stamp(scratch_path);
  Index scratch;
  if (git_index_open(out(scratch), scratch_path.c_str()) < 0) {
    // A damaged scratch index is only a lost cache.
    std::error_code ec;
    fs::remove(scratch_path, ec);
    if (git_index_open(out(scratch), scratch_path.c_str()) < 0) return snapshot_tree(user.get());
  }
  std::vector<SavedEntry> saved;
  const std::size_t count = git_index_entrycount(scratch.get());
  saved.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const git_index_entry* e = git_index_get_byindex(scratch.get(), k);
    if (!plain_entry(*e)) continue;
    saved.push_back({e->path, distrust_if_racy(*e, scratch_written)});
    saved.back().entry.path = nullptr;
  }
  // Filled before it has an owner, so that entries taken from existing indexes are not looked
  // up one by one in the object store.
  if (git_index_clear(scratch.get()) < 0 || merge_into(repo, scratch.get(), user.get(), user_written, saved) < 0) {
    git_error_clear();
    return snapshot_tree(user.get());
  }
  if ((rc = git_repository_set_index(repo, scratch.get())) < 0) return lib_error(rc);
  auto tree = snapshot_tree(scratch.get());
  // Written while the repository still owns it: the write looks at the working folder.
  if (tree && (rc = git_index_write(scratch.get())) < 0)
    log()->warn("could not save the checkpoint index: {}", error_text(rc));
  git_repository_set_index(repo, user.get());
  return tree;
}

}  // namespace

Expected<Repo> ensure_repo_ready(const std::filesystem::path& root, Enclosing enclosing) {
  int code = 0;
  // A folder inside another repository's working tree uses that repository: a repository made
  // here would nest inside the user's.
  Expected<WorkspaceRepo> opened = err("");
  if (enclosing == Enclosing::Use) {
    opened = open_workspace_repo(root, &code);
  } else if (auto exact = open_exact(root, &code)) {
    opened = WorkspaceRepo{std::move(*exact), {}, {}};
  } else {
    opened = err(exact.error());
  }
  Repo repo;
  if (opened) {
    repo = std::move(opened->repo);
  } else {
    if (code != GIT_ENOTFOUND) return err(opened.error());
    auto created = init_repo(root);
    if (!created) return created;
    repo = std::move(*created);
  }
  if (head_is_unborn(repo.get())) {
    if (auto failure = make_baseline(repo.get())) log()->warn("baseline commit failed: {}", *failure);
  }
  return repo;
}

Expected<Repo> open_or_init(const std::filesystem::path& root) {
  int code = 0;
  auto opened = open_workspace_repo(root, &code);
  if (opened) return std::move(opened->repo);
  if (code != GIT_ENOTFOUND) return err(opened.error());
  return ensure_repo_ready(root);
}

namespace {

struct Status {
  git_status_list* list = nullptr;
  Status() = default;
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  ~Status() { git_status_list_free(list); }
};

// What `git add -A` would change in `index`, when nothing can convert a file on its way into
// the object store. The library's own add-all asks the attribute machinery about every file it
// adds, which costs several times the hashing on a first checkpoint of thousands of untracked
// files; here that question is answered once for the repository. Answers false, having changed
// nothing, whenever the repository is not that simple, so the caller falls back.
bool add_all_unfiltered(git_repository* repo, git_index* index) {
  namespace fs = std::filesystem;
  const char* workdir = git_repository_workdir(repo);
  if (!workdir || git_index_has_conflicts(index)) return false;
  // The status below compares the repository's own index with the working folder.
  git_index* own = nullptr;
  if (git_repository_index(&own, repo) < 0) return false;
  git_index_free(own);
  if (own != index) return false;
  git_config* raw_config = nullptr;
  if (git_repository_config_snapshot(&raw_config, repo) < 0) return false;
  std::unique_ptr<git_config, decltype(&git_config_free)> config(raw_config, git_config_free);
  auto flag = [&](const char* name, bool fallback) {
    int v = 0;
    return git_config_get_bool(&v, config.get(), name) == 0 ? v != 0 : (git_error_clear(), fallback);
  };
  // Line-ending conversion, and modes that come from the index rather than the disk.
  git_config_entry* autocrlf = nullptr;
  const bool crlf_set = git_config_get_entry(&autocrlf, config.get(), "core.autocrlf") == 0;
  const bool crlf_off = !crlf_set || (flag("core.autocrlf", true) == false);
  git_config_entry_free(autocrlf);
  git_error_clear();
  if (!crlf_off || !flag("core.filemode", true) || !flag("core.symlinks", true)) return false;

  // Attribute files outside the working tree.
  git_config_entry* attributes_file = nullptr;
  if (git_config_get_entry(&attributes_file, config.get(), "core.attributesFile") == 0) {
    git_config_entry_free(attributes_file);
    return false;
  }
  git_error_clear();
  std::error_code ec;
  if (fs::exists(fs::path(git_repository_path(repo)) / "info" / "attributes", ec)) return false;
  for (auto [level, name] :
       {std::pair{GIT_CONFIG_LEVEL_SYSTEM, "gitattributes"}, std::pair{GIT_CONFIG_LEVEL_XDG, "attributes"}}) {
    git_buf dirs = GIT_BUF_INIT;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &dirs) < 0) return false;
    std::string list(dirs.ptr ? dirs.ptr : "");
    git_buf_dispose(&dirs);
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start && fs::exists(fs::path(list.substr(start, end - start)) / name, ec)) return false;
      start = end + 1;
    }
  }
  // Submodules take the library's own path.
  const std::size_t entries = git_index_entrycount(index);
  for (std::size_t k = 0; k < entries; ++k)
    if (git_index_get_byindex(index, k)->mode == GIT_FILEMODE_COMMIT) return false;

  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_EXCLUDE_SUBMODULES | GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  Status status;
  if (git_status_list_new(&status.list, repo, &opts) < 0) return false;

  struct Change {
    std::string path;
    bool removed;
  };
  std::vector<Change> changes;
  std::set<std::string> folders_seen;
  bool attributes_found = false;
  auto check_folders = [&](const std::string& path) {
    // A .gitattributes file in any folder on the way, tracked, untracked or ignored, applies.
    for (std::size_t slash = path.rfind('/'); !attributes_found; slash = path.rfind('/', slash - 1)) {
      const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
      if (!folders_seen.insert(folder).second) break;
      if (fs::exists(fs::path(workdir) / folder / ".gitattributes", ec)) attributes_found = true;
      if (slash == std::string::npos || slash == 0) break;
    }
  };
  const std::size_t count = git_status_list_entrycount(status.list);
  for (std::size_t k = 0; k < count; ++k) {
    const git_status_entry* e = git_status_byindex(status.list, k);
    const git_diff_delta* d = e->index_to_workdir;
    if (!d) continue;
    if (e->status & (GIT_STATUS_CONFLICTED | GIT_STATUS_WT_UNREADABLE)) return false;
    const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
    const std::string p(path);
    // An untracked nested repository comes as its folder, which add-all leaves out too.
    if (!p.empty() && p.back() == '/') continue;
    if (fs::path(p).filename() == ".gitattributes") return false;
    check_folders(p);
    changes.push_back({p, (e->status & GIT_STATUS_WT_DELETED) != 0});
  }
  if (attributes_found) return false;

  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) return false;
  std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(raw_odb, git_odb_free);
  // Every blob is made before the index changes, so a refusal leaves the index as it was.
  std::vector<git_index_entry> added;
  std::vector<std::string> removed;
  added.reserve(changes.size());
  for (const auto& c : changes) {
    if (c.removed) {
      removed.push_back(c.path);
      continue;
    }
    const std::string full = std::string(workdir) + c.path;
    struct stat st {};
    std::string content;
    if (lstat(full.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        removed.push_back(c.path);
        continue;
      }
      return false;
    }
    std::uint32_t mode = 0;
    if (S_ISLNK(st.st_mode)) {
      content.resize(static_cast<std::size_t>(st.st_size));
      ssize_t n = readlink(full.c_str(), content.data(), content.size());
      if (n != static_cast<ssize_t>(content.size())) return false;
      mode = GIT_FILEMODE_LINK;
    } else if (S_ISREG(st.st_mode)) {
      Fd fd(open(full.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
      content.resize(static_cast<std::size_t>(st.st_size));
      std::size_t got = 0;
      while (got < content.size()) {
        ssize_t n = read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // shrank or failed while read: let the library deal with it
        got += static_cast<std::size_t>(n);
      }
      mode = (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    } else {
      return false;
    }
    git_index_entry entry{};
    if (git_odb_write(&entry.id, odb.get(), content.data(), content.size(), GIT_OBJECT_BLOB) < 0) return false;
    entry.ctime = {static_cast<std::int32_t>(st.st_ctim.tv_sec), static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
    entry.mtime = {static_cast<std::int32_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    entry.dev = static_cast<std::uint32_t>(st.st_dev);
    entry.ino = static_cast<std::uint32_t>(st.st_ino);
    entry.mode = mode;
    entry.uid = st.st_uid;
    entry.gid = st.st_gid;
    entry.file_size = static_cast<std::uint32_t>(st.st_size);
    entry.path = c.path.c_str();
    added.push_back(entry);
  }
  for (const auto& path : removed)
    if (git_index_remove_bypath(index, path.c_str()) < 0) return false;
  for (const auto& entry : added)
    if (git_index_add(index, &entry) < 0) return false;
  return true;
}

}  // namespace

namespace {

// What add-all must leave alone: entries outside a sparse checkout's cone, whose files are
// absent on purpose. Paths are kept apart from the entries, whose own path belongs to the index.
struct KeptEntries {
  std::vector<std::string> paths;
  std::vector<git_index_entry> entries;
};

KeptEntries skip_worktree_entries(git_index* index) {
  KeptEntries kept;
  const std::size_t n = git_index_entrycount(index);
  for (std::size_t k = 0; k < n; ++k) {
    const git_index_entry* e = git_index_get_byindex(index, k);
    if (GIT_INDEX_ENTRY_STAGE(e) != 0 || (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) == 0) continue;
    kept.paths.emplace_back(e->path);
    kept.entries.push_back(*e);
  }
  return kept;
}

int restore_entries(git_index* index, KeptEntries& kept) {
  for (std::size_t k = 0; k < kept.entries.size(); ++k) {
    kept.entries[k].path = kept.paths[k].c_str();
    if (int rc = git_index_add(index, &kept.entries[k]); rc < 0) return rc;
  }
  return 0;
}

Expected<git_oid> add_all_and_write_tree(git_index* index) {
  git_repository* repo = git_index_owner(index);
  if (repo && add_all_unfiltered(repo, index)) {
    git_oid id;
    if (int rc = git_index_write_tree(&id, index); rc < 0) return lib_error(rc);
    return id;
  }
  git_error_clear();
  char star[] = "*";
  char* patterns[] = {star};
  git_strarray spec{patterns, 1};
  // An untracked nested repository comes as its folder ("sub/"), which the library cannot add.
  auto skip_folders = [](const char* path, const char*, void*) -> int {
    const std::string_view p(path);
    return (!p.empty() && p.back() == '/') ? 1 : 0;
  };
  int rc = git_index_add_all(index, &spec, GIT_INDEX_ADD_DEFAULT, skip_folders, nullptr);
  if (rc < 0) return lib_error(rc);
  git_oid id;
  if ((rc = git_index_write_tree(&id, index)) < 0) return lib_error(rc);
  return id;
}

}  // namespace

Expected<git_oid> snapshot_tree(git_index* index) {
  KeptEntries kept = skip_worktree_entries(index);
  if (kept.entries.empty()) return add_all_and_write_tree(index);
  // The library reads a missing file as a deletion; the CLI keeps such entries as they are.
  auto tree = add_all_and_write_tree(index);
  if (!tree) return tree;
  if (int rc = restore_entries(index, kept); rc < 0) return lib_error(rc);
  git_oid id;
  if (int rc = git_index_write_tree(&id, index); rc < 0) return lib_error(rc);
  return id;
}

Expected<Signature> signature(git_repository* repo) {
  Signature sig;
  if (git_signature_default(out(sig), repo) == 0) return sig;
  int rc = git_signature_now(out(sig), kFallbackName, kFallbackEmail);
  if (rc < 0) return lib_error(rc);
  return sig;
}

std::optional<std::string> read_blob_at(git_repository* repo, const git_tree* tree, const std::string& path) {
  if (!tree || path.empty() || path.front() == '/') return std::nullopt;
  TreeEntry entry;
  if (git_tree_entry_bypath(out(entry), tree, path.c_str()) < 0) return std::nullopt;
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::nullopt;
  Blob blob;
  if (git_blob_lookup(out(blob), repo, git_tree_entry_id(entry.get())) < 0) return std::nullopt;
  std::string text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                   static_cast<std::size_t>(git_blob_rawsize(blob.get())));
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

Expected<std::uint64_t> prune_checkpoints(git_repository* repo, std::uint32_t days, std::int64_t now_s,
                                          std::vector<std::string>* deleted_ids) {
  const std::int64_t cutoff = now_s - static_cast<std::int64_t>(days) * 86'400;
  RefIterator it;
  int rc = git_reference_iterator_glob_new(out(it), repo, "refs/velmar/cp/*");
  if (rc < 0) return lib_error(rc);
  std::vector<std::string> doomed;
  const std::string_view prefix(kCheckpointPrefix);
  for (;;) {
    git_reference* raw = nullptr;
    rc = git_reference_next(&raw, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return lib_error(rc);
    Reference ref(raw);
    const std::string name = git_reference_name(ref.get());
    if (!is_valid_utf8(name) || name.rfind(prefix, 0) != 0) continue;
    const git_oid* target = git_reference_target(ref.get());
    if (!target) continue;
    Commit commit;
    if (git_commit_lookup(out(commit), repo, target) < 0) continue;
    if (git_commit_time(commit.get()) < cutoff) doomed.push_back(name);
  }
  std::uint64_t deleted = 0;
  for (const auto& name : doomed) {
    Reference ref;
    if (git_reference_lookup(out(ref), repo, name.c_str()) < 0) continue;
    if (git_reference_delete(ref.get()) != 0) continue;
    ++deleted;
    if (deleted_ids) deleted_ids->push_back(name.substr(prefix.size()));
  }
  return deleted;
}

}  // namespace git

CommandResult git_checkpoint_create(CommandContext& ctx) {
  using namespace git;
  const std::string label = ctx.args.text("label");
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto ready = ensure_repo_ready(*root);
  if (!ready) return err(ready.error());
  git_repository* repo = ready->get();

  auto tree_id = checkpoint_tree(repo);
  if (!tree_id) return err(tree_id.error());
  Tree tree;
  int rc = git_tree_lookup(out(tree), repo, &*tree_id);
  if (rc < 0) return lib_error(rc);
  auto sig = signature(repo);
  if (!sig) return err(sig.error());

  Commit parent;
  {
    Reference head;
    const bool resolved = git_repository_head(out(head), repo) == 0;
    if (resolved && git_reference_type(head.get()) == GIT_REFERENCE_DIRECT)
      git_commit_lookup(out(parent), repo, git_reference_target(head.get()));
  }
  const ::git_commit* parents[] = {parent.get()};
  git_oid commit_id;
  const std::string message = kCheckpointMessagePrefix + label;
  rc = git_commit_create(&commit_id, repo, nullptr, sig->get(), sig->get(), nullptr, message.c_str(), tree.get(),
                         parent ? 1 : 0, parent ? parents : nullptr);
  if (rc < 0) return lib_error(rc);

  CheckpointRef result{new_uuid_v4(), {}};
  result.ref = kCheckpointPrefix + result.id;
  Reference ref;
  if ((rc = git_reference_create(out(ref), repo, result.ref.c_str(), &commit_id, 1, "velmar checkpoint")) < 0)
    return lib_error(rc);
  return to_json(result);
}

CommandResult git_checkpoint_list(CommandContext& ctx) {
  using namespace git;
  auto ws = open_workspace(ctx);
  if (!ws) return err(ws.error());
  git_repository* repo = ws->repo.get();

  RefIterator it;
  int rc = git_reference_iterator_glob_new(out(it), repo, "refs/velmar/cp/*");
  if (rc < 0) return lib_error(rc);
  const std::string_view prefix(kCheckpointPrefix);
  const std::string_view message_prefix(kCheckpointMessagePrefix);
  std::vector<CheckpointEntry> entries;
  for (;;) {
    git_reference* raw = nullptr;
    rc = git_reference_next(&raw, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return lib_error(rc);
    Reference ref(raw);
    const std::string name = git_reference_name(ref.get());
    if (!is_valid_utf8(name) || name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
    const git_oid* target = git_reference_target(ref.get());
    if (!target) continue;
    Commit commit;
    if (git_commit_lookup(out(commit), repo, target) < 0) continue;

    CheckpointEntry e;
    e.id = name.substr(prefix.size());
    const char* msg = git_commit_message(commit.get());
    std::string label = (msg && is_valid_utf8(msg)) ? trim(msg) : std::string();
    if (label.rfind(message_prefix, 0) == 0) label.erase(0, message_prefix.size());
    e.label = std::move(label);
    e.timestamp_ms = static_cast<std::int64_t>(git_commit_time(commit.get())) * 1000;
    const git_signature* author = git_commit_author(commit.get());
    if (author && author->name && is_valid_utf8(author->name)) e.author = author->name;

    auto diff = diff_to_parent(repo, commit.get());
    if (!diff) return err(diff.error());
    const std::size_t n = git_diff_num_deltas(diff->get());
    for (std::size_t i = 0; i < n; ++i) {
      const git_diff_delta* d = git_diff_get_delta(diff->get(), i);
      if (!d || !d->new_file.path || !is_valid_utf8(d->new_file.path)) continue;
      const std::string_view changed(d->new_file.path);
      // Files beside the workspace folder in an enclosing repository are not the page's.
      if (changed.rfind(ws->prefix, 0) != 0) continue;
      const std::string_view rel = changed.substr(ws->prefix.size());
      // A file replaced by a link is two deltas of one path, one after the other.
      if (!e.files_changed.empty() && e.files_changed.back() == rel) continue;
      e.files_changed.emplace_back(rel);
    }
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CheckpointEntry& a, const CheckpointEntry& b) { return a.timestamp_ms > b.timestamp_ms; });
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(to_json(e));
  return list;
}

CommandResult git_checkpoint_diff(CommandContext& ctx) {
  using namespace git;
  const std::string id = ctx.args.text("id");
  auto ws = open_workspace(ctx);
  if (!ws) return err(ws.error());
  auto commit = find_checkpoint(ws->repo.get(), id);
  if (!commit) return err(commit.error());
  // The library looks up each file's attributes in the user's index, which it may not read.
  if (auto git = cli::find(); git && git_repository_workdir(ws->repo.get())) {
    Tree old = parent_tree(commit->get());
    auto text = cli::diff_trees(*git, git_repository_workdir(ws->repo.get()), old ? git_tree_id(old.get()) : nullptr,
                                *git_commit_tree_id(commit->get()));
    if (text) return Json(std::move(*text));
    log()->warn("git could not compare the checkpoint, the library does: {}", text.error());
  }
  auto diff = diff_to_parent(ws->repo.get(), commit->get());
  if (!diff) return err(diff.error());
  auto text = patch_text(diff->get());
  if (!text) return err(text.error());
  return Json(std::move(*text));
}

namespace {

// The checkpoint named by `id` and its tree, or why there is none.
std::optional<std::string> checkpoint_commit_and_tree(git_repository* repo, const std::string& id, git::Commit& commit,
                                                      git::Tree& tree) {
  auto found = git::find_checkpoint(repo, id);
  if (!found) return found.error();
  commit = std::move(*found);
  if (int rc = git_commit_tree(git::out(tree), commit.get()); rc < 0) return git::error_text(rc);
  return std::nullopt;
}

}  // namespace

CommandResult git_checkpoint_file(CommandContext& ctx) {
  using namespace git;
  const std::string path = ctx.args.text("path");
  auto ws = open_workspace(ctx);
  if (!ws) return err(ws.error());
  git_repository* repo = ws->repo.get();
  Commit commit;
  Tree tree;
  if (auto failure = checkpoint_commit_and_tree(repo, ctx.args.text("id"), commit, tree)) return err(*failure);
  std::string rel = path;
  // An absolute path finds nothing in a tree; any other is confined as the file commands do.
  if (!path.empty() && path.front() != '/') {
    auto confined = workspace_relative(ws->path, path);
    if (!confined) return err(confined.error());
    rel = ws->prefix + *confined;
  }
  Tree old = parent_tree(commit.get());
  CheckpointFile file;
  file.after = read_blob_at(repo, tree.get(), rel);
  file.before = read_blob_at(repo, old.get(), rel);
  return to_json(file);
}

namespace git {
namespace {

// Why a revert must wait, when the repository is in the middle of an operation whose state
// lives in the index and in files beside it.
std::optional<std::string> operation_in_progress(git_repository* repo) {
  const char* what = nullptr;
  switch (git_repository_state(repo)) {
    case GIT_REPOSITORY_STATE_NONE:
    case GIT_REPOSITORY_STATE_BISECT: return std::nullopt;
    case GIT_REPOSITORY_STATE_MERGE: what = "a merge"; break;
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: what = "a revert"; break;
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: what = "a cherry-pick"; break;
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX:
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE: what = "applying patches (git am)"; break;
    default: what = "a rebase"; break;
  }
  return std::string("cannot revert to a checkpoint while ") + what +
         " is in progress: finish or abort it first, then revert";
}

// The paths a restricted checkout must visit: those where the checkpoint's tree differs from
// the index and the folder, less the entries a sparse checkout keeps out of the folder.
Expected<std::vector<std::string>> paths_to_restore(git_repository* repo, git_tree* tree, git_index* index) {
  Diff diff;
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  if (int rc = git_diff_tree_to_workdir_with_index(out(diff), repo, tree, &opts); rc < 0) return lib_error(rc);
  std::vector<std::string> paths;
  const std::size_t n = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    for (const char* p : {d->old_file.path, d->new_file.path}) {
      if (!p || (!paths.empty() && paths.back() == p)) continue;
      const git_index_entry* e = git_index_get_bypath(index, p, 0);
      if (e && (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) continue;
      paths.emplace_back(p);
    }
  }
  return paths;
}

Expected<Tree> empty_tree(git_repository* repo) {
  git_treebuilder* builder = nullptr;
  int rc = git_treebuilder_new(&builder, repo, nullptr);
  if (rc < 0) return lib_error(rc);
  git_oid id;
  rc = git_treebuilder_write(&id, builder);
  git_treebuilder_free(builder);
  if (rc < 0) return lib_error(rc);
  Tree tree;
  if ((rc = git_tree_lookup(out(tree), repo, &id)) < 0) return lib_error(rc);
  return tree;
}

// The library writes a file with a filter attribute (git-lfs, a clean/smudge pair) as the blob
// stands, a pointer where the user's git writes the large file: git writes those again.
std::optional<std::string> smudge_filtered(git_repository* repo, git_tree* tree, const std::string& prefix) {
  auto git = cli::find();
  const char* workdir = git_repository_workdir(repo);
  if (!git || !workdir) return std::nullopt;
  struct Walk {
    git_repository* repo;
    std::string prefix;
    std::vector<std::string> paths;
  } walk{repo, prefix, {}};
  auto visit = [](const char* dir, const git_tree_entry* entry, void* payload) -> int {
    auto& w = *static_cast<Walk*>(payload);
    if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
    std::string path = std::string(dir) + git_tree_entry_name(entry);
    if (path.rfind(w.prefix, 0) != 0) return 0;
    const char* value = nullptr;
    if (git_attr_get(&value, w.repo, 0, path.c_str(), "filter") == 0 && git_attr_value(value) == GIT_ATTR_VALUE_STRING)
      w.paths.push_back(std::move(path));
    return 0;
  };
  if (int rc = git_tree_walk(tree, GIT_TREEWALK_PRE, visit, &walk); rc < 0) return error_text(rc);
  if (walk.paths.empty()) return std::nullopt;
  Index index;
  if (int rc = git_repository_index(out(index), repo); rc < 0) return error_text(rc);
  if (int rc = git_index_read(index.get(), 1); rc < 0) return error_text(rc);
  std::vector<std::string> wanted;
  for (auto& p : walk.paths) {
    // Outside a sparse checkout's cone a file stays absent.
    const git_index_entry* e = git_index_get_bypath(index.get(), p.c_str(), 0);
    if (!e || (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) continue;
    // git leaves a file alone whose stat data matches its entry, as the library's fresh copy does.
    ::unlink((std::string(workdir) + p).c_str());
    wanted.push_back(std::move(p));
  }
  return cli::checkout_from_index(*git, workdir, wanted);
}

constexpr const char* kChangedSinceAi = "changed since the AI wrote it";

// The ids of the checkpoints made at or after `since` (seconds), oldest first.
Expected<std::vector<std::string>> checkpoints_since(git_repository* repo, std::int64_t since) {
  RefIterator it;
  int rc = git_reference_iterator_glob_new(out(it), repo, "refs/velmar/cp/*");
  if (rc < 0) return lib_error(rc);
  const std::string_view prefix(kCheckpointPrefix);
  std::vector<std::pair<std::int64_t, std::string>> found;
  for (;;) {
    git_reference* raw = nullptr;
    rc = git_reference_next(&raw, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return lib_error(rc);
    Reference ref(raw);
    const std::string name = git_reference_name(ref.get());
    const git_oid* target = git_reference_target(ref.get());
    if (name.rfind(prefix, 0) != 0 || !target || !is_lower_uuid(name.substr(prefix.size()))) continue;
    Commit commit;
    if (git_commit_lookup(out(commit), repo, target) < 0) continue;
    const std::int64_t time = git_commit_time(commit.get());
    if (time >= since) found.emplace_back(time, name.substr(prefix.size()));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ids;
  ids.reserve(found.size());
  for (auto& f : found) ids.push_back(std::move(f.second));
  return ids;
}

bool tree_holds(const git_tree* tree, const std::string& path) {
  TreeEntry entry;
  git_tree_entry_bypath(out(entry), tree, path.c_str());
  return entry != nullptr;
}

// The checkout's baseline: HEAD's files less those that neither the index nor the checkpoint
// holds. git counts such a file untracked (one written again after its deletion was staged, one
// ignored after `git rm --cached`) and a restore leaves it, where the library would delete it as
// a file of the baseline that the target lacks. Nothing when HEAD serves as it is.
Expected<Index> baseline_without_untracked(git_repository* repo, git_tree* tree, git_index* index) {
  Object head;
  int rc = git_revparse_single(out(head), repo, "HEAD^{tree}");
  if (rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH) {
    git_error_clear();
    return Index();
  }
  if (rc < 0) return lib_error(rc);
  auto* head_tree = reinterpret_cast<git_tree*>(head.get());
  Diff diff;
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  if ((rc = git_diff_tree_to_index(out(diff), repo, head_tree, index, &opts)) < 0) return lib_error(rc);
  std::vector<std::string> untracked;
  const std::size_t n = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (d->status == GIT_DELTA_DELETED && !tree_holds(tree, d->old_file.path)) untracked.emplace_back(d->old_file.path);
  }
  if (untracked.empty()) return Index();
  Index baseline;
  if ((rc = git_index_new(out(baseline))) < 0) return lib_error(rc);
  if ((rc = git_index_read_tree(baseline.get(), head_tree)) < 0) return lib_error(rc);
  for (const auto& p : untracked)
    if ((rc = git_index_remove(baseline.get(), p.c_str(), 0)) < 0) return lib_error(rc);
  return baseline;
}

bool plain_relative(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  for (const auto& part : std::filesystem::path(path))
    if (part == ".." || part == "." || part.empty()) return false;
  return true;
}

// Takes away the folders above `rel` that its removal left empty, as long as the checkpoint
// holds none of them.
void remove_empty_folders(const std::filesystem::path& root, const std::string& rel, const git_tree* tree) {
  std::filesystem::path folder = std::filesystem::path(rel).parent_path();
  for (; !folder.empty(); folder = folder.parent_path()) {
    if (tree_holds(tree, folder.generic_string())) return;
    auto parent = open_dir_nofollow(root / folder.parent_path());
    if (!parent || unlinkat(parent->get(), folder.filename().c_str(), AT_REMOVEDIR) != 0) return;
  }
}

// What a recorded file held before the checkout, by the hash of its bytes.
enum class Found { Held, Missing, Written, Changed };

// A file the checkpoint holds is its own and stays (checkpoints of the same second cannot be
// told apart by time); its record stays for a revert to the checkpoint it belongs to.
Found look_at(const std::filesystem::path& root, const created_files::Entry& e, const git_tree* tree) {
  if (!plain_relative(e.path)) return Found::Missing;
  if (tree_holds(tree, e.path)) return Found::Held;
  const std::filesystem::path full = root / e.path;
  // A link now on the way leads to a file that is not the one the agent wrote.
  auto dir = open_dir_nofollow(full.parent_path());
  if (!dir) return Found::Missing;
  auto sha = created_files::sha256_of_file_at(dir->get(), full.filename().string());
  if (sha && !*sha) return Found::Missing;
  return sha && **sha == e.sha256 ? Found::Written : Found::Changed;
}

struct CreatedUnder {
  created_files::Log log;
  std::vector<Found> found;  // one per entry, as it was before the checkout
};

// The records of the checkpoint made at `since` and of every later one, each file looked at
// before the checkout, which removes a file that the index tracks.
Expected<std::vector<CreatedUnder>> created_since(const std::filesystem::path& root, git_repository* repo,
                                                  const git_tree* tree, std::int64_t since) {
  auto ids = checkpoints_since(repo, since);
  if (!ids) return err(ids.error());
  const auto folder = created_files::folder_of(repo);
  std::vector<CreatedUnder> out;
  for (const auto& id : *ids) {
    auto log = created_files::load(folder, id);
    if (!log) return err(log.error());
    CreatedUnder c{std::move(*log), {}};
    for (const auto& e : c.log.entries) c.found.push_back(look_at(root, e, tree));
    out.push_back(std::move(c));
  }
  return out;
}

// After the checkout: removes each file that still holds exactly what the agent wrote, keeps
// each one changed since, and drops the records that are spent.
Expected<Json> remove_created(const std::filesystem::path& root, const git_tree* tree,
                              std::vector<CreatedUnder> created) {
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& c : created) {
    std::vector<created_files::Entry> still;
    for (std::size_t i = 0; i < c.log.entries.size(); ++i) {
      const auto& e = c.log.entries[i];
      const Found before = c.found[i];
      if (before == Found::Held) {
        still.push_back(e);
        continue;
      }
      if (before == Found::Missing) continue;
      const Found now = look_at(root, e, tree);
      if (before == Found::Changed || now == Found::Changed) {
        if (now != Found::Missing) kept.emplace_back(e.path, kChangedSinceAi);
        continue;
      }
      // The checkout took it away already when the index tracked it.
      if (now == Found::Written) {
        const std::filesystem::path full = root / e.path;
        auto dir = open_dir_nofollow(full.parent_path());
        if (!dir || unlinkat(dir->get(), full.filename().c_str(), 0) != 0) {
          kept.emplace_back(e.path, dir ? os_text(errno) : dir.error());
          continue;
        }
      }
      removed.push_back(e.path);
      remove_empty_folders(root, e.path, tree);
    }
    c.log.entries = std::move(still);
    if (auto saved = created_files::save(c.log); !saved) return err(saved.error());
  }
  std::sort(removed.begin(), removed.end());
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  Json kept_json = Json::array();
  for (auto& [path, reason] : kept) kept_json.push_back(Json{{"path", path}, {"reason", reason}});
  return Json{{"removed", removed}, {"kept", std::move(kept_json)}};
}

constexpr const char* kConflictsUnresolved =
    "cannot revert to a checkpoint while the index has unresolved conflicts: resolve or reset them first";

// The revert by the user's own git, which reads every index git writes (a sparse or split one
// among them) and writes files through the user's filters: the paths under the workspace folder
// where the checkpoint differs are restored in the index and the folder, those a sparse checkout
// keeps out stay out. Nothing when git is not there or cannot tell what to restore, so that the
// library reverts; otherwise the command's result.
std::optional<CommandResult> revert_with_git(const Root& ws, git_tree* tree, const git_tree* own_tree,
                                             std::int64_t since) {
  git_repository* repo = ws.repo.get();
  const char* workdir = git_repository_workdir(repo);
  auto git = cli::find();
  if (!git || !workdir) return std::nullopt;
  auto unmerged = cli::has_unmerged(*git, workdir);
  if (!unmerged) {
    log()->warn("git could not read the index, the library reverts: {}", unmerged.error());
    return std::nullopt;
  }
  if (*unmerged) return CommandResult(err(kConflictsUnresolved));
  auto paths = cli::paths_differing(*git, workdir, *git_tree_id(tree), ws.prefix);
  if (!paths) {
    log()->warn("git could not compare the checkpoint, the library reverts: {}", paths.error());
    return std::nullopt;
  }
  auto created = created_since(ws.path, repo, own_tree, since);
  if (!created) return CommandResult(err(created.error()));
  if (auto failure = cli::restore(*git, workdir, git_repository_path(repo), *git_tree_id(tree), *paths))
    return CommandResult(err(*failure));
  auto undone = remove_created(ws.path, own_tree, std::move(*created));
  if (!undone) return CommandResult(err(undone.error()));
  return CommandResult(std::move(*undone));
}

}  // namespace
}  // namespace git

CommandResult git_checkpoint_revert(CommandContext& ctx) {
  using namespace git;
  auto ws = open_workspace(ctx);
  if (!ws) return err(ws.error());
  git_repository* repo = ws->repo.get();
  Commit commit;
  Tree tree;
  if (auto failure = checkpoint_commit_and_tree(repo, ctx.args.text("id"), commit, tree)) return err(*failure);
  if (auto busy = operation_in_progress(repo)) return err(*busy);
  // The checkout takes the index lock only after it has rewritten the files.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(git_repository_path(repo)) / "index.lock", ec))
    return err(
        "the index is locked by another git process (.git/index.lock exists); nothing was reverted. "
        "Retry when it is done, or remove the file if no git process is running.");
  // The agents' records name paths in the workspace folder: they are judged against its subtree.
  Tree folder_tree;
  if (!ws->prefix.empty()) {
    TreeEntry folder;
    Object obj;
    if (git_tree_entry_bypath(out(folder), tree.get(), ws->prefix.c_str()) == 0 &&
        git_tree_entry_type(folder.get()) == GIT_OBJECT_TREE &&
        git_tree_entry_to_object(out(obj), repo, folder.get()) == 0)
      folder_tree.reset(reinterpret_cast<git_tree*>(obj.release()));
    else if (auto empty = empty_tree(repo); empty)
      folder_tree = std::move(*empty);
    else
      return err(empty.error());
  }
  const git_tree* own_tree = folder_tree ? folder_tree.get() : tree.get();
  if (auto done = revert_with_git(*ws, tree.get(), own_tree, git_commit_time(commit.get()))) return std::move(*done);

  Index index;
  int rc = git_repository_index(out(index), repo);
  if (rc < 0) return lib_error(rc);
  if (git_index_has_conflicts(index.get())) return err(kConflictsUnresolved);
  KeptEntries sparse = skip_worktree_entries(index.get());

  git_checkout_options opts;
  git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
  opts.checkout_strategy = GIT_CHECKOUT_FORCE;
  std::vector<std::string> paths;
  std::vector<char*> names;
  const bool restricted = !sparse.entries.empty() || !ws->prefix.empty();
  if (restricted) {
    // The library knows nothing of sparse checkouts and would write every file outside the cone;
    // and a workspace that is a folder of a larger repository owns only the paths under it.
    auto wanted = paths_to_restore(repo, tree.get(), index.get());
    if (!wanted) return err(wanted.error());
    for (auto& p : *wanted)
      if (p.rfind(ws->prefix, 0) == 0) paths.push_back(std::move(p));
    for (auto& p : paths) names.push_back(p.data());
    opts.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    opts.paths = {names.data(), names.size()};
  }
  // A restricted checkout visits no path the index and the checkpoint both lack.
  auto baseline = restricted ? Expected<Index>(Index()) : baseline_without_untracked(repo, tree.get(), index.get());
  if (!baseline) return err(baseline.error());
  opts.baseline_index = baseline->get();
  auto created = created_since(ws->path, repo, own_tree, git_commit_time(commit.get()));
  if (!created) return err(created.error());
  if (!restricted || !paths.empty()) {
    rc = git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree.get()), &opts);
    if (rc < 0) return lib_error(rc);
  }

  // What the checkout left in the index, checked against what the checkpoint holds: an entry
  // of the checkpoint that is now missing would stage its file's deletion.
  Index after;
  if ((rc = git_repository_index(out(after), repo)) < 0) return lib_error(rc);
  if ((rc = git_index_read(after.get(), 1)) < 0) return lib_error(rc);
  bool changed = false;
  const std::size_t n = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    if (GIT_INDEX_ENTRY_STAGE(e) != 0 || git_index_get_bypath(after.get(), e->path, 0)) continue;
    TreeEntry held;
    if (git_tree_entry_bypath(out(held), tree.get(), e->path) < 0 || git_tree_entry_type(held.get()) != GIT_OBJECT_BLOB)
      continue;
    git_index_entry restored{};
    restored.mode = git_tree_entry_filemode(held.get());
    restored.id = *git_tree_entry_id(held.get());
    restored.path = e->path;
    if ((rc = git_index_add(after.get(), &restored)) < 0) return lib_error(rc);
    changed = true;
  }
  if (changed && (rc = git_index_write(after.get())) < 0) return lib_error(rc);
  if (auto failure = smudge_filtered(repo, tree.get(), ws->prefix)) return err(*failure);
  auto undone = remove_created(ws->path, own_tree, std::move(*created));
  if (!undone) return err(undone.error());
  return *undone;
}

CommandResult git_checkpoint_prune_older_than(CommandContext& ctx) {
  using namespace git;
  const std::uint32_t days = ctx.args.u32("days");
  auto ws = open_workspace(ctx);
  if (!ws) return err(ws.error());
  std::vector<std::string> pruned;
  auto count = prune_checkpoints(ws->repo.get(), days, now_seconds(), &pruned);
  if (!count) return err(count.error());
  const auto folder = created_files::folder_of(ws->repo.get());
  for (const auto& id : pruned)
    if (is_lower_uuid(id)) created_files::drop(folder, id);
  return Json(*count);
}

}  // namespace velmar
