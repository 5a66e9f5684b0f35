/*
 * Builds the sorted list of a folder's files that git's ignore rules leave in, either by running
 * the git program or through libgit2. Both routes ask the folder's own repository first and fall
 * back to an empty scratch repository, shared by the whole process, when there is none.
 * Repositories found inside the folder are listed by recursion and their paths prefixed, so the
 * result is sorted again at the end. The public entry point picks the route and then drops the
 * `.velmar` folder at the root.
 */
#include "workspace_files.h"

#include "git_cli.h"
#include "git_util.h"
#include "logging.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace velmar {
namespace {

namespace fs = std::filesystem;

auto& log() {
  static auto logger = logging::get("velmar_lib::workspace_files");
  return logger;
}

// An empty repository outside every workspace. Given as the git directory of a folder that has
// none, it lends that folder git's ignore rules without writing anything into the folder.
class ScratchRepo {
 public:
  // The repository is made on the first call and kept until the process ends. A failure is kept as
  // well: later calls return the same error without trying again.
  static Expected<fs::path> path() {
    static ScratchRepo repo;
    if (repo.dir_.empty()) return err("no scratch repository: " + repo.error_);
    return repo.dir_;
  }
  ScratchRepo(const ScratchRepo&) = delete;
  ScratchRepo& operator=(const ScratchRepo&) = delete;

 private:
  ScratchRepo() {
    std::error_code ec;
    std::string templ = (fs::temp_directory_path(ec) / "velmar-ignore-XXXXXX").string();
    if (ec || !mkdtemp(templ.data())) {
      error_ = ec ? ec.message() : std::strerror(errno);
      return;
    }
    git::init_library();
    git::Repo repo;
    // The last argument makes it bare, so the folder itself is the git directory and can be passed
    // straight to `--git-dir`.
    if (int code = git_repository_init(git::out(repo), templ.c_str(), 1); code != 0) {
      error_ = git::error_text(code);
      fs::remove_all(templ, ec);
      return;
    }
    // Set only once everything has succeeded: an empty `dir_` is how `path()` recognises failure
    // and how the destructor knows there is nothing to remove.
    dir_ = templ;
  }
  ~ScratchRepo() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  std::string error_;
};

// The views point into `z`, so its buffer must outlive them. "a\0b\0" gives "a" and "b": the
// closing NUL adds no empty item, and a last item without one is still kept.
std::vector<std::string_view> split_z(std::string_view z) {
  std::vector<std::string_view> out;
  while (!z.empty()) {
    const auto end = z.find('\0');
    out.push_back(z.substr(0, end));
    if (end == std::string_view::npos) break;
    z.remove_prefix(end + 1);
  }
  return out;
}

// Whether a folder listed by its repository holds a checked-out repository of its own.
bool has_git_entry(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / ".git", ec);
}

// A nested repository that cannot be listed costs only its own files: the error is logged and the
// outer listing goes on. Otherwise "src/a.ts" inside "lib" is added as "lib/src/a.ts".
void append_nested(std::vector<std::string>& out, std::string_view folder,
                   const Expected<std::vector<std::string>>& inner) {
  if (!inner) {
    log()->warn("files of {} not listed: {}", std::string(folder), inner.error());
    return;
  }
  for (const auto& rel : inner.value()) out.push_back(std::string(folder) + "/" + rel);
}

Expected<std::vector<std::string>> list_with_cli(const fs::path& git, const fs::path& dir) {
  // fsmonitor would run a hook that the folder's own config names.
  const std::vector<std::string> safe = {"-c", "core.fsmonitor=false"};
  auto args = [&](std::vector<std::string> tail, const std::vector<std::string>& head = {}) {
    std::vector<std::string> a = head;
    a.insert(a.end(), safe.begin(), safe.end());
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  Expected<std::string> tracked = err("");
  // The two listings run side by side. `tracked` belongs to this thread until the join, so nothing
  // may read it, or return, before then.
  std::thread index_reader([&] { tracked = git::cli::run(git, dir, args({"ls-files", "-z", "--stage"})); });
  auto others = git::cli::run(git, dir, args({"ls-files", "-z", "--others", "--exclude-standard"}));
  index_reader.join();
  if (!tracked) {
    // Not a repository (or one git refuses to use): its .gitignore files still count.
    auto scratch = ScratchRepo::path();
    if (!scratch) return err(scratch.error());
    others = git::cli::run(git, dir,
                           args({"ls-files", "-z", "--others", "--exclude-standard"},
                                {"--git-dir=" + scratch->string(), "--work-tree=."}));
  }
  if (!others) return err(others.error());

  std::vector<std::string> files, nested;
  if (tracked) {
    // "mode object stage\tpath"; an unmerged path comes once per stage.
    for (auto record : split_z(*tracked)) {
      const auto tab = record.find('\t');
      if (tab == std::string_view::npos) continue;
      const auto path = record.substr(tab + 1);
      // Git lists the index in path order, so the stages of an unmerged path are neighbours and
      // comparing with the last one is enough.
      if (!files.empty() && files.back() == path) continue;
      // Mode 160000 marks a submodule's commit, which has no file content here; its files come
      // from the recursion below.
      if (record.starts_with("160000 ")) {
        nested.emplace_back(path);
        continue;
      }
      files.emplace_back(path);
    }
  }
  std::vector<std::string> untracked;
  for (auto path : split_z(*others)) {
    // A folder is listed only when it is a repository of its own.
    if (path.ends_with('/'))
      nested.emplace_back(path.substr(0, path.size() - 1));
    else
      untracked.emplace_back(path);
  }
  std::vector<std::string> all;
  all.reserve(files.size() + untracked.size());
  // Both lists arrive in byte order and a merge keeps it.
  std::merge(std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()),
             std::make_move_iterator(untracked.begin()), std::make_move_iterator(untracked.end()),
             std::back_inserter(all));
  bool added = false;
  for (const auto& folder : nested) {
    // Without this check, git started in the empty folder would walk up and answer for the outer
    // repository.
    if (!has_git_entry(dir / folder)) continue;  // an uninitialised submodule is an empty folder
    append_nested(all, folder, list_with_cli(git, dir / folder));
    added = true;
  }
  if (added) std::sort(all.begin(), all.end());
  return all;
}

Expected<std::vector<std::string>> list_with_library(const fs::path& dir) {
  git::init_library();
  git::Repo repo;
  std::string prefix;
  if (auto ws = git::open_workspace_repo(dir)) {
    repo = std::move(ws->repo);
    prefix = ws->prefix;
  } else {
    auto scratch = ScratchRepo::path();
    if (!scratch) return err(scratch.error());
    if (int code = git_repository_open(git::out(repo), scratch->c_str()); code != 0) return git::lib_error(code);
    // The final 0 stops libgit2 from writing a `.git` link file into the folder.
    if (int code = git_repository_set_workdir(repo.get(), dir.c_str(), 0); code != 0) return git::lib_error(code);
  }
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Submodules are left out: the library leaks on some of them.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_INCLUDE_UNMODIFIED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  // The prefix ends in a slash: "app/web/" becomes the pathspec "app/web". `spec` points into this
  // string, which must therefore live until the status list is built.
  std::string folder = prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1);
  char* spec = folder.data();
  if (!folder.empty()) {
    // Takes the folder name literally, so that one like "a[1]" is not read as a pattern.
    opts.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
    opts.pathspec = {&spec, 1};
  }
  git::StatusList list;
  if (int code = git_status_list_new(git::out(list), repo.get(), &opts); code != 0) return git::lib_error(code);
  std::vector<std::string> all, nested;
  const std::size_t n = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (e->status & GIT_STATUS_WT_DELETED) continue;
    // A file removed from the index but still on disk, as after `git rm --cached`, carries both
    // flags and stays in the list.
    if ((e->status & GIT_STATUS_INDEX_DELETED) && !(e->status & GIT_STATUS_WT_NEW)) continue;
    const git_diff_delta* d = e->index_to_workdir ? e->index_to_workdir : e->head_to_index;
    if (!d || !d->new_file.path) continue;
    std::string_view path = d->new_file.path;
    if (!path.starts_with(prefix)) continue;
    path.remove_prefix(prefix.size());
    if (path.ends_with('/'))
      nested.emplace_back(path.substr(0, path.size() - 1));
    else
      all.emplace_back(path);
  }
  for (const auto& f : nested) append_nested(all, f, list_with_library(dir / f));
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace

Expected<std::vector<std::string>> list_unignored_files(const std::optional<fs::path>& git, const fs::path& dir) {
  auto listed = git ? list_with_cli(*git, dir) : list_with_library(dir);
  if (!listed) return listed;
  // Only the folder at the root matches: ".velmar/x" goes, "sub/.velmar/x" stays.
  std::erase_if(*listed, [](const std::string& p) { return p.starts_with(".velmar/"); });
  return listed;
}

Expected<std::vector<std::string>> list_unignored_files(const fs::path& dir) {
  return list_unignored_files(git::cli::find(), dir);
}

bool is_text_content(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos; }

}  // namespace velmar
