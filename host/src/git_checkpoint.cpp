#include "git_checkpoint.h"

#include "ids.h"
#include "logging.h"

#include <algorithm>
#include <chrono>
#include <fstream>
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

std::optional<std::string> make_baseline(git_repository* repo) {
  Index index;
  int rc = git_repository_index(out(index), repo);
  if (rc < 0) return error_text(rc);
  auto tree_id = snapshot_tree(index.get());
  if (!tree_id) return tree_id.error();
  Tree tree;
  if ((rc = git_tree_lookup(out(tree), repo, &*tree_id)) < 0) return error_text(rc);
  auto sig = signature(repo);
  if (!sig) return sig.error();
  git_oid commit_id;
  rc = git_commit_create(&commit_id, repo, "HEAD", sig->get(), sig->get(), nullptr, kBaselineMessage, tree.get(), 0,
                         nullptr);
  if (rc < 0) return error_text(rc);
  if ((rc = git_index_write(index.get())) < 0) return error_text(rc);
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
};

Expected<Root> open_workspace(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto repo = open_exact(*root);
  if (!repo) return err(repo.error());
  return Root{std::move(*root), std::move(*repo)};
}

std::int64_t now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(0, s.count());
}

}  // namespace

Expected<Repo> ensure_repo_ready(const std::filesystem::path& root) {
  int code = 0;
  auto opened = open_exact(root, &code);
  Repo repo;
  if (opened) {
    repo = std::move(*opened);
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
  auto opened = open_exact(root, &code);
  if (opened || code != GIT_ENOTFOUND) return opened;
  return ensure_repo_ready(root);
}

Expected<git_oid> snapshot_tree(git_index* index) {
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

Expected<std::uint64_t> prune_checkpoints(git_repository* repo, std::uint32_t days, std::int64_t now_s) {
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
    if (git_reference_delete(ref.get()) == 0) ++deleted;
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

  Index index;
  int rc = git_repository_index(out(index), repo);
  if (rc < 0) return lib_error(rc);
  auto tree_id = snapshot_tree(index.get());
  if (!tree_id) return err(tree_id.error());
  Tree tree;
  if ((rc = git_tree_lookup(out(tree), repo, &*tree_id)) < 0) return lib_error(rc);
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
      if (d && d->new_file.path && is_valid_utf8(d->new_file.path)) e.files_changed.emplace_back(d->new_file.path);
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
  auto diff = diff_to_parent(ws->repo.get(), commit->get());
  if (!diff) return err(diff.error());
  auto text = patch_text(diff->get());
  if (!text) return err(text.error());
  return Json(std::move(*text));
}

CommandResult git_checkpoint_file(CommandContext& ctx) {
  using namespace git;
  const std::string id = ctx.args.text("id");
  const std::string path = ctx.args.text("path");
  auto ws = open_workspace(ctx);
  if (!ws) return err(ws.error());
  git_repository* repo = ws->repo.get();
  auto commit = find_checkpoint(repo, id);
  if (!commit) return err(commit.error());
  Tree tree;
  int rc = git_commit_tree(out(tree), commit->get());
  if (rc < 0) return lib_error(rc);
  Tree old = parent_tree(commit->get());
  CheckpointFile file;
  file.after = read_blob_at(repo, tree.get(), path);
  file.before = read_blob_at(repo, old.get(), path);
  return to_json(file);
}

CommandResult git_checkpoint_revert(CommandContext& ctx) {
  using namespace git;
  const std::string id = ctx.args.text("id");
  auto ws = open_workspace(ctx);
  if (!ws) return err(ws.error());
  git_repository* repo = ws->repo.get();
  auto commit = find_checkpoint(repo, id);
  if (!commit) return err(commit.error());
  Tree tree;
  int rc = git_commit_tree(out(tree), commit->get());
  if (rc < 0) return lib_error(rc);
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_FORCE;
  rc = git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree.get()), &opts);
  if (rc < 0) return lib_error(rc);
  return ok_null();
}

CommandResult git_checkpoint_prune_older_than(CommandContext& ctx) {
  using namespace git;
  const std::uint32_t days = ctx.args.u32("days");
  auto ws = open_workspace(ctx);
  if (!ws) return err(ws.error());
  auto count = prune_checkpoints(ws->repo.get(), days, now_seconds());
  if (!count) return err(count.error());
  return Json(*count);
}

}  // namespace velmar
