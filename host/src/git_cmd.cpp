#include "git_cmd.h"

#include "git_checkpoint.h"
#include "git_cli.h"
#include "git_util.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmar {

Json to_json(const StatusEntry& e) {
  Json j = Json::object();
  j["path"] = e.path;
  j["index_status"] = e.index_status;
  j["wt_status"] = e.wt_status;
  j["status"] = e.status;
  return j;
}

StatusEntry status_entry(std::string path, unsigned flags) {
  StatusEntry e;
  e.path = git::is_valid_utf8(path) ? std::move(path) : std::string();
  if (flags & GIT_STATUS_INDEX_NEW)
    e.index_status = "A";
  else if (flags & GIT_STATUS_INDEX_MODIFIED)
    e.index_status = "M";
  else if (flags & GIT_STATUS_INDEX_DELETED)
    e.index_status = "D";
  if (flags & GIT_STATUS_WT_NEW)
    e.wt_status = "??";
  else if (flags & GIT_STATUS_WT_MODIFIED)
    e.wt_status = "M";
  else if (flags & GIT_STATUS_WT_DELETED)
    e.wt_status = "D";
  e.status = !e.wt_status.empty() ? e.wt_status : !e.index_status.empty() ? e.index_status : "?";
  return e;
}

namespace {

using namespace git;

// HEAD's tree, or none when HEAD does not resolve to a commit.
Tree head_tree(git_repository* repo) {
  Reference head;
  Object commit;
  Tree tree;
  if (git_repository_head(out(head), repo) < 0) return tree;
  if (git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT) < 0) return tree;
  git_commit_tree(out(tree), reinterpret_cast<::git_commit*>(commit.get()));
  return tree;
}

struct SubtreeAdd {
  git_index* index;
  std::string prefix;
  int rc = 0;
};

// Puts HEAD's entry (a file, a link, or every file below a folder) back into the index.
int restore_from_head(git_index* index, const git_tree_entry* entry, const std::string& path) {
  if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
    git_index_entry e{};
    e.mode = git_tree_entry_filemode(entry);
    e.id = *git_tree_entry_id(entry);
    e.path = path.c_str();
    return git_index_add(index, &e);
  }
  Object obj;
  int rc = git_tree_entry_to_object(out(obj), git_index_owner(index), entry);
  if (rc < 0) return rc;
  SubtreeAdd walk{index, path + "/"};
  auto visit = [](const char* dir, const git_tree_entry* child, void* payload) -> int {
    auto& w = *static_cast<SubtreeAdd*>(payload);
    if (git_tree_entry_type(child) == GIT_OBJECT_TREE) return 0;
    const std::string full = w.prefix + dir + git_tree_entry_name(child);
    git_index_entry e{};
    e.mode = git_tree_entry_filemode(child);
    e.id = *git_tree_entry_id(child);
    e.path = full.c_str();
    w.rc = git_index_add(w.index, &e);
    return w.rc < 0 ? -1 : 0;
  };
  rc = git_tree_walk(reinterpret_cast<git_tree*>(obj.get()), GIT_TREEWALK_PRE, visit, &walk);
  return walk.rc < 0 ? walk.rc : rc;
}

}  // namespace

namespace {

// One side of the status: each path with its flags, or the library's error text.
Expected<std::vector<std::pair<std::string, unsigned>>> status_side(git_repository* repo, git_status_show_t show) {
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = show;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  StatusList list;
  if (int rc = git_status_list_new(out(list), repo, &opts); rc < 0) return lib_error(rc);
  std::vector<std::pair<std::string, unsigned>> side;
  const std::size_t n = git_status_list_entrycount(list.get());
  side.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* s = git_status_byindex(list.get(), i);
    const git_diff_delta* d = s->index_to_workdir ? s->index_to_workdir : s->head_to_index;
    const char* path = d ? (d->new_file.path ? d->new_file.path : d->old_file.path) : "";
    side.emplace_back(path, s->status);
  }
  return side;
}

}  // namespace

namespace {

// The two letters git gives an unmerged path, from the stages the index holds for it.
std::string conflict_code(bool base, bool ours, bool theirs) {
  if (base && !ours && !theirs) return "DD";
  if (!base && ours && !theirs) return "AU";
  if (base && ours && !theirs) return "UD";
  if (!base && !ours && theirs) return "UA";
  if (base && !ours && theirs) return "DU";
  if (!base && ours && theirs) return "AA";
  return "UU";
}

// Unmerged paths with their codes; the library's status flags do not tell the kinds apart.
Expected<std::map<std::string, std::string>> conflict_codes(git_index* index) {
  std::map<std::string, std::string> codes;
  if (!git_index_has_conflicts(index)) return codes;
  Owned<git_index_conflict_iterator, git_index_conflict_iterator_free> it;
  if (int rc = git_index_conflict_iterator_new(out(it), index); rc < 0) return lib_error(rc);
  const git_index_entry *base = nullptr, *ours = nullptr, *theirs = nullptr;
  int rc = 0;
  while ((rc = git_index_conflict_next(&base, &ours, &theirs, it.get())) == 0) {
    const git_index_entry* any = base ? base : ours ? ours : theirs;
    codes[any->path] = conflict_code(base != nullptr, ours != nullptr, theirs != nullptr);
  }
  if (rc != GIT_ITEROVER) return lib_error(rc);
  return codes;
}

// Both letters of the code, one per side, as in git's short status.
StatusEntry conflict_entry(const std::string& path, const std::string& code) {
  StatusEntry e = status_entry(path, 0);
  e.index_status = code.substr(0, 1);
  e.wt_status = code.substr(1);
  e.status = code;
  return e;
}

constexpr unsigned kWorkdirFlags = GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED |
                                   GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED | GIT_STATUS_WT_UNREADABLE;

}  // namespace

namespace {

// git's two columns as the record the page knows.
StatusEntry cli_status_entry(const git::cli::StatusRecord& r) {
  StatusEntry e;
  e.path = git::is_valid_utf8(r.path) ? r.path : std::string();
  const char x = r.x.empty() ? '.' : r.x[0];
  const char y = r.y.empty() ? '.' : r.y[0];
  if (r.y == "?") {
    e.wt_status = "??";
  } else if (x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D')) {
    e.index_status = r.x;
    e.wt_status = r.y;
    e.status = r.x + r.y;
    return e;
  } else {
    e.index_status = x == 'A' ? "A" : x == 'M' ? "M" : x == 'D' ? "D" : "";
    // "A" in the second column is an intent-to-add entry: the working file is the addition.
    e.wt_status = y == 'M' ? "M" : y == 'D' ? "D" : y == 'A' ? "A" : "";
  }
  e.status = !e.wt_status.empty() ? e.wt_status : !e.index_status.empty() ? e.index_status : "?";
  return e;
}

Json cli_status_json(std::vector<git::cli::StatusRecord> records) {
  // git lists tracked paths before untracked ones; the page gets one list by path.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  Json result = Json::array();
  std::string last;
  for (std::size_t i = 0; i < records.size(); ++i) {
    StatusEntry e = cli_status_entry(records[i]);
    // A path removed from the index but still on disk is two records for git, one entry here.
    if (i > 0 && records[i].path == records[i - 1].path && e.wt_status == "??" && !result.empty()) {
      result.back()["wt_status"] = "??";
      result.back()["status"] = "??";
      continue;
    }
    result.push_back(to_json(e));
  }
  return result;
}

}  // namespace

CommandResult git_status(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto repo = open_workspace_repo(*root);
  if (!repo) return err(repo.error());
  const std::string prefix = repo->prefix;
  if (auto git = cli::find(); git && !repo->workdir.empty()) {
    auto records = cli::status(*git, repo->workdir, prefix);
    if (records) return cli_status_json(std::move(*records));
  }
  // HEAD against the index and the index against the folder are independent walks, the second
  // much the longer on a large tree: the first runs beside it on a handle of its own. Without
  // rename detection the two sides meet only by path, as the library's combined list does.
  auto staged_repo = open_workspace_repo(*root);
  if (!staged_repo) return err(staged_repo.error());
  Expected<std::vector<std::pair<std::string, unsigned>>> staged = err("");
  std::thread staged_walk([&] { staged = status_side(staged_repo->repo.get(), GIT_STATUS_SHOW_INDEX_ONLY); });
  auto working = status_side(repo->repo.get(), GIT_STATUS_SHOW_WORKDIR_ONLY);
  staged_walk.join();
  if (!staged) return err(staged.error());
  if (!working) return err(working.error());
  Index index;
  if (int rc = git_repository_index(out(index), repo->repo.get()); rc < 0) return lib_error(rc);
  auto conflicts = conflict_codes(index.get());
  if (!conflicts) return err(conflicts.error());
  std::map<std::string, unsigned> merged;
  for (auto* side : {&*staged, &*working})
    for (auto& [path, flags] : *side) merged[path] |= flags;
  Json result = Json::array();
  for (auto& [path, flags] : merged) {
    if (path.rfind(prefix, 0) != 0) {
      conflicts->erase(path);
      continue;
    }
    if (auto c = conflicts->find(path); c != conflicts->end()) {
      result.push_back(to_json(conflict_entry(path, c->second)));
      conflicts->erase(c);
      continue;
    }
    unsigned f = flags;
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    if (entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) {
      // Outside a sparse checkout's cone the file is meant to be absent; the folder says nothing.
      f &= ~kWorkdirFlags;
      if (f == 0) continue;
    }
    StatusEntry e = status_entry(path, f);
    if (entry && (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) {
      // Only a promise to add: nothing is staged yet, and the working file is the addition.
      e.index_status.clear();
      e.wt_status = (f & GIT_STATUS_WT_DELETED) ? "D" : "A";
      e.status = e.wt_status;
    }
    result.push_back(to_json(e));
  }
  for (auto& [path, code] : *conflicts)
    if (path.rfind(prefix, 0) == 0) result.push_back(to_json(conflict_entry(path, code)));
  if (!prefix.empty())
    for (auto& e : result) {
      const std::string p = e["path"];
      if (p.rfind(prefix, 0) == 0) e["path"] = p.substr(prefix.size());
    }
  if (!conflicts->empty())
    std::sort(result.begin(), result.end(), [](const Json& a, const Json& b) { return a["path"] < b["path"]; });
  return result;
}

namespace {

// The index as a diff against the folder should see it: an unmerged path stands for its "ours"
// stage, as the CLI compares it (a path with no such stage is left out), and an intent-to-add
// entry is left out and named in `promised`, to be shown as the new file it is.
Expected<Index> index_for_diff(git_repository* repo, std::vector<std::string>& promised) {
  Index index;
  if (int rc = git_repository_index(out(index), repo); rc < 0) return lib_error(rc);
  const std::size_t n = git_index_entrycount(index.get());
  bool plain = !git_index_has_conflicts(index.get());
  for (std::size_t i = 0; plain && i < n; ++i)
    plain = (git_index_get_byindex(index.get(), i)->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) == 0;
  if (plain) return index;
  Index flat;
  if (int rc = git_index_new(out(flat)); rc < 0) return lib_error(rc);
  for (std::size_t i = 0; i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    const int stage = GIT_INDEX_ENTRY_STAGE(e);
    if (stage != 0 && stage != 2) continue;
    if (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) {
      promised.emplace_back(e->path);
      continue;
    }
    git_index_entry copy = *e;
    GIT_INDEX_ENTRY_STAGE_SET(&copy, 0);
    if (int rc = git_index_add(flat.get(), &copy); rc < 0) return lib_error(rc);
  }
  return flat;
}

}  // namespace

CommandResult git_diff(CommandContext& ctx) {
  const auto path = ctx.args.opt_text("path");
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto ws = open_workspace_repo(*root);
  if (!ws) return err(ws.error());
  std::string spec;
  if (path) {
    auto rel = workspace_relative(*root, *path);
    if (!rel) return err(rel.error());
    spec = std::move(*rel);
  }
  if (auto git = cli::find(); git && !ws->workdir.empty()) {
    auto text = cli::diff(*git, ws->workdir, git_repository_path(ws->repo.get()), ws->prefix,
                          spec.empty() ? std::nullopt : std::optional(spec));
    if (text) return Json(std::move(*text));
  }
  Repo* repo = &ws->repo;
  if (!ws->prefix.empty()) spec = spec.empty() ? ws->prefix.substr(0, ws->prefix.size() - 1) : ws->prefix + spec;
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  char* specs[] = {spec.data()};
  if (!spec.empty()) {
    // Page paths are names, never patterns: "src/[id].tsx" must not match "src/i.tsx".
    opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    opts.pathspec = {specs, 1};
  }
  std::vector<std::string> promised;
  auto index = index_for_diff(repo->get(), promised);
  if (!index) return err(index.error());
  Diff diff;
  int rc = git_diff_index_to_workdir(out(diff), repo->get(), index->get(), &opts);
  if (rc < 0) return lib_error(rc);
  if (!promised.empty()) {
    // The promised files, and only they, as untracked files with their contents.
    std::vector<char*> names;
    for (auto& p : promised)
      if (spec.empty() || p == spec || p.rfind(spec + "/", 0) == 0) names.push_back(p.data());
    if (!names.empty()) {
      git_diff_options added = opts;
      added.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
      added.pathspec = {names.data(), names.size()};
      Diff extra;
      if ((rc = git_diff_index_to_workdir(out(extra), repo->get(), index->get(), &added)) < 0) return lib_error(rc);
      // Merged this way round: the printer shows untracked contents only by the flags of the target.
      if ((rc = git_diff_merge(extra.get(), diff.get())) < 0) return lib_error(rc);
      diff = std::move(extra);
    }
  }
  auto text = patch_text(diff.get());
  if (!text) return err(text.error());
  return Json(std::move(*text));
}

CommandResult git_show_head(CommandContext& ctx) {
  const std::string path = ctx.args.text("path");
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto rel = workspace_relative(*root, path);
  if (!rel) return err(rel.error());
  auto ws = open_workspace_repo(*root);
  if (!ws) return err(ws.error());
  Repo* repo = &ws->repo;
  Reference head;
  if (git_repository_head(out(head), repo->get()) < 0) return Json("");
  Object commit;
  int rc = git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT);
  if (rc < 0) return lib_error(rc);
  Tree tree;
  if ((rc = git_commit_tree(out(tree), reinterpret_cast<::git_commit*>(commit.get()))) < 0) return lib_error(rc);
  if (rel->empty()) return err("path at HEAD is not a blob (directory or submodule)");
  *rel = ws->prefix + *rel;
  TreeEntry entry;
  if (git_tree_entry_bypath(out(entry), tree.get(), rel->c_str()) < 0) return Json("");
  Object obj;
  if ((rc = git_tree_entry_to_object(out(obj), repo->get(), entry.get())) < 0) return lib_error(rc);
  if (git_object_type(obj.get()) != GIT_OBJECT_BLOB) return err("path at HEAD is not a blob (directory or submodule)");
  auto* blob = reinterpret_cast<git_blob*>(obj.get());
  const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob)),
                               static_cast<std::size_t>(git_blob_rawsize(blob)));
  if (looks_binary(bytes)) return err("binary file — diff not supported");
  if (!is_valid_utf8(bytes)) return err("file at HEAD is not valid UTF-8");
  return Json(std::string(bytes));
}

namespace {

std::string folder_path(const std::string& prefix) {
  return prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1);
}

// `git add <folder>`: what is in the folder and not ignored, removals included.
int stage_folder(git_index* index, const std::string& rel) {
  std::string spec = rel;
  char* specs[] = {spec.data()};
  git_strarray paths{specs, rel.empty() ? 0u : 1u};
  // An untracked nested repository comes as its folder ("sub/"), which the library cannot add.
  auto skip_folders = [](const char* path, const char*, void*) -> int {
    const std::string_view p(path);
    return (!p.empty() && p.back() == '/') ? 1 : 0;
  };
  int rc = git_index_add_all(index, &paths, GIT_INDEX_ADD_DISABLE_PATHSPEC_MATCH, skip_folders, nullptr);
  if (rc < 0) return rc;
  return git_index_update_all(index, &paths, nullptr, nullptr);
}

// The page's paths as git's staging commands, each failure named as the library's would be:
// a path gone from the folder leaves the index, a folder is added with its removals, a file is
// added even when an ignore rule matches it, as the library adds it.
Expected<std::vector<cli::IndexStep>> stage_steps(const std::filesystem::path& root,
                                                  const std::filesystem::path& canon_root, const std::string& prefix,
                                                  const std::vector<std::string>& paths) {
  std::vector<cli::IndexStep> steps;
  for (const auto& path : paths) {
    auto rel = workspace_relative(root, path);
    if (!rel) return err("stage " + path + ": " + rel.error());
    const std::string spec = cli::literal_spec(rel->empty() ? folder_path(prefix) : prefix + *rel);
    std::error_code ec;
    const auto st =
        rel->empty() ? std::filesystem::status(canon_root, ec) : std::filesystem::symlink_status(canon_root / *rel, ec);
    if (ec || !std::filesystem::exists(st))
      steps.push_back({{"rm", "--cached", "-r", "-q", "--ignore-unmatch", "--", spec}, "stage delete " + path + ": "});
    else if (std::filesystem::is_directory(st))
      steps.push_back({{"add", "-A", "--", spec}, "stage " + path + ": "});
    else
      steps.push_back({{"add", "-f", "--", spec}, "stage " + path + ": "});
  }
  return steps;
}

}  // namespace

CommandResult git_stage(CommandContext& ctx) {
  const auto paths = ctx.args.text_list("paths");
  if (paths.empty()) return ok_null();
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto ws = open_workspace_repo(*root);
  if (!ws) return err(ws.error());
  Repo* repo = &ws->repo;
  auto canon_root = canonicalize(*root);
  if (!canon_root) return err(canon_root.error());
  if (auto git = cli::find(); git && !ws->workdir.empty()) {
    auto steps = stage_steps(*root, *canon_root, ws->prefix, paths);
    if (!steps) return err(steps.error());
    if (auto failure = cli::edit_index(*git, ws->workdir, git_repository_path(repo->get()), *steps))
      return err(*failure);
    return ok_null();
  }
  Index index;
  int rc = git_repository_index(out(index), repo->get());
  if (rc < 0) return lib_error(rc);
  for (const auto& path : paths) {
    auto rel = workspace_relative(*root, path);
    if (!rel) return err("stage " + path + ": " + rel.error());
    // The index names paths from the top of an enclosing repository's tree.
    const std::string in_index = rel->empty() ? folder_path(ws->prefix) : ws->prefix + *rel;
    std::error_code ec;
    const auto st = rel->empty() ? std::filesystem::status(*canon_root, ec)
                                 : std::filesystem::symlink_status(*canon_root / *rel, ec);
    if (ec || !std::filesystem::exists(st)) {
      if ((rc = git_index_remove_bypath(index.get(), in_index.c_str())) < 0 ||
          (rc = git_index_remove_directory(index.get(), in_index.c_str(), 0)) < 0)
        return err("stage delete " + path + ": " + error_text(rc));
    } else if (std::filesystem::is_directory(st)) {
      if ((rc = stage_folder(index.get(), in_index)) < 0) return err("stage " + path + ": " + error_text(rc));
    } else if ((rc = git_index_add_bypath(index.get(), in_index.c_str())) < 0) {
      return err("stage " + path + ": " + error_text(rc));
    }
  }
  // The in-memory index is dropped unwritten on any failure above, so a failed call stages nothing.
  if ((rc = git_index_write(index.get())) < 0) return lib_error(rc);
  return ok_null();
}

CommandResult git_unstage(CommandContext& ctx) {
  const auto paths = ctx.args.text_list("paths");
  if (paths.empty()) return ok_null();
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto ws = open_workspace_repo(*root);
  if (!ws) return err(ws.error());
  Repo* repo = &ws->repo;
  const Tree tree = head_tree(repo->get());
  if (auto git = cli::find(); git && !ws->workdir.empty()) {
    std::vector<cli::IndexStep> steps;
    for (const auto& path : paths) {
      auto rel = workspace_relative(*root, path);
      if (!rel) return err(rel.error());
      std::string in_index = ws->prefix + *rel;
      if (!in_index.empty() && in_index.back() == '/') in_index.pop_back();
      // A literal pathspec, as the library's path by path: "[", "*" and "?" are no patterns.
      const std::string spec = cli::literal_spec(in_index);
      if (tree)
        steps.push_back({{"reset", "-q", "--", spec}, ""});
      else
        steps.push_back({{"rm", "--cached", "-r", "-q", "--ignore-unmatch", "--", spec}, ""});
    }
    if (auto failure = cli::edit_index(*git, ws->workdir, git_repository_path(repo->get()), steps))
      return err(*failure);
    return ok_null();
  }
  Index index;
  int rc = git_repository_index(out(index), repo->get());
  if (rc < 0) return lib_error(rc);
  // Path by path rather than a reset with a pathspec, which would read "[", "*" and "?" as patterns.
  for (const auto& path : paths) {
    auto rel = workspace_relative(*root, path);
    if (!rel) return err(rel.error());
    // In an enclosing repository the workspace is its folder there, and only that is reset.
    if (!ws->prefix.empty()) *rel = ws->prefix + (rel->empty() ? std::string() : *rel);
    if (!rel->empty() && rel->back() == '/') rel->pop_back();
    if (rel->empty()) {
      // The whole workspace: the index becomes HEAD's tree again.
      if (tree && (rc = git_index_read_tree(index.get(), tree.get())) < 0) return lib_error(rc);
      if (!tree && (rc = git_index_clear(index.get())) < 0) return lib_error(rc);
      continue;
    }
    rc = git_index_remove_bypath(index.get(), rel->c_str());
    if (rc == 0) rc = git_index_remove_directory(index.get(), rel->c_str(), 0);
    if (!tree) continue;  // no commit yet: a path that cannot be removed is passed over
    if (rc < 0) return lib_error(rc);
    TreeEntry entry;
    if (git_tree_entry_bypath(out(entry), tree.get(), rel->c_str()) < 0) continue;
    if ((rc = restore_from_head(index.get(), entry.get(), *rel)) < 0) return lib_error(rc);
  }
  if ((rc = git_index_write(index.get())) < 0) return lib_error(rc);
  return ok_null();
}

namespace {

// git's own words when it does not know who commits. A user's commit leaves the machine with
// Ship, so it never takes the made-up identity that checkpoints and the baseline commit use.
constexpr const char* kIdentityUnknown =
    "Author identity unknown\n"
    "\n"
    "*** Please tell me who you are.\n"
    "\n"
    "Run\n"
    "\n"
    "  git config --global user.email \"you@example.com\"\n"
    "  git config --global user.name \"Your Name\"\n"
    "\n"
    "to set your account's default identity.\n"
    "Omit --global to set the identity only in this repository.";

constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

Expected<Signature> user_signature(git_repository* repo) {
  Signature sig;
  if (git_signature_default(out(sig), repo) < 0) return err(kIdentityUnknown);
  return sig;
}

}  // namespace

CommandResult git_commit(CommandContext& ctx) {
  const std::string raw = ctx.args.text("message");
  const auto b = raw.find_first_not_of(" \t\n\r\v\f");
  if (b == std::string::npos) return err("commit message cannot be empty");
  const std::string message = raw.substr(b, raw.find_last_not_of(" \t\n\r\v\f") - b + 1);
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  // A repository whose branch has no commit yet commits what the user staged, as its root commit.
  auto repo = open_or_init(*root);
  if (!repo) return err(repo.error());
  int rc = 0;
  git_oid tree_id;
  // Nothing staged in a repository without commits: the index's tree is the empty tree.
  bool empty_index = false;
  Expected<git_oid> written = err("");
  if (auto git = cli::find(); git && git_repository_workdir(repo->get()))
    written = cli::write_tree(*git, git_repository_workdir(repo->get()));
  if (written) {
    tree_id = *written;
    git_oid empty;
    git_oid_fromstr(&empty, kEmptyTree);
    empty_index = git_oid_equal(&tree_id, &empty) != 0;
  } else {
    Index index;
    if ((rc = git_repository_index(out(index), repo->get())) < 0) return lib_error(rc);
    if ((rc = git_index_write_tree(&tree_id, index.get())) < 0) return lib_error(rc);
    empty_index = git_index_entrycount(index.get()) == 0;
  }
  Tree tree;
  if ((rc = git_tree_lookup(out(tree), repo->get(), &tree_id)) < 0) return lib_error(rc);

  Commit parent;
  {
    Reference head;
    Object obj;
    const bool resolved = git_repository_head(out(head), repo->get()) == 0;
    if (resolved && git_reference_peel(out(obj), head.get(), GIT_OBJECT_COMMIT) == 0)
      parent.reset(reinterpret_cast<::git_commit*>(obj.release()));
  }
  if (parent ? git_oid_equal(git_commit_tree_id(parent.get()), &tree_id) != 0 : empty_index)
    return err("nothing staged to commit");

  auto sig = user_signature(repo->get());
  if (!sig) return err(sig.error());
  const ::git_commit* parents[] = {parent.get()};
  git_oid id;
  rc = git_commit_create(&id, repo->get(), "HEAD", sig->get(), sig->get(), nullptr, message.c_str(), tree.get(),
                         parent ? 1 : 0, parent ? parents : nullptr);
  if (rc < 0) return lib_error(rc);
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return Json(std::string(hex, 7));
}

}  // namespace velmar
