#pragma once
// Checkpoints: snapshots of the working tree stored as commits under refs/velmar/cp/, made
// without touching HEAD, the branch or the on-disk index; and the repository set-up that gives
// a workspace a repository and a first commit.
#include "dispatcher.h"
#include "git_util.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

inline constexpr const char* kCheckpointPrefix = "refs/velmar/cp/";
inline constexpr const char* kCheckpointMessagePrefix = "velmar checkpoint: ";
inline constexpr const char* kBaselineMessage = "Initial commit (Velmar baseline)";
inline constexpr const char* kFallbackName = "Velmar";
inline constexpr const char* kFallbackEmail = "velmar@localhost";

struct CheckpointRef {
  std::string id;
  std::string ref;
};
Json to_json(const CheckpointRef& r);

struct CheckpointEntry {
  std::string id;
  std::string label;
  std::int64_t timestamp_ms = 0;
  std::string author;
  std::vector<std::string> files_changed;
};
Json to_json(const CheckpointEntry& e);

struct CheckpointFile {
  std::optional<std::string> before;
  std::optional<std::string> after;
};
Json to_json(const CheckpointFile& f);

namespace git {

// The repository at `root`, created (with a default exclude file) when there is none, with a
// baseline commit when its branch has no commit yet. A failed baseline is logged, not returned.
// `Enclosing::Use`: a folder inside another repository's working tree uses that repository.
// `Enclosing::Ignore`: the folder gets a repository of its own (publishing it as a project).
enum class Enclosing { Use, Ignore };
Expected<Repo> ensure_repo_ready(const std::filesystem::path& root, Enclosing enclosing = Enclosing::Use);

// Opens the repository at `root`, initialising one (and its baseline) only when there is none.
Expected<Repo> open_or_init(const std::filesystem::path& root);

// Every file of the working tree that git does not ignore, as a tree written to the object
// store; `index` is changed in memory only.
Expected<git_oid> snapshot_tree(git_index* index);

// The configured identity with the current time, else the fallback identity.
Expected<Signature> signature(git_repository* repo);

// The text of the file at `path` in `tree`, or nothing (absent, not a blob, not UTF-8).
std::optional<std::string> read_blob_at(git_repository* repo, const git_tree* tree, const std::string& path);

// Deletes the checkpoints whose commit time is before `now_s` - days × 86,400; the count, and
// the ids of the deleted ones in `deleted_ids`.
Expected<std::uint64_t> prune_checkpoints(git_repository* repo, std::uint32_t days, std::int64_t now_s,
                                          std::vector<std::string>* deleted_ids = nullptr);

}  // namespace git

CommandResult git_checkpoint_create(CommandContext& ctx);
CommandResult git_checkpoint_list(CommandContext& ctx);
CommandResult git_checkpoint_diff(CommandContext& ctx);
CommandResult git_checkpoint_file(CommandContext& ctx);
// Forces the checkpoint's files back, then removes the files the agents created under it and
// under every later checkpoint while they hold what was written: {removed, kept: [{path, reason}]}.
CommandResult git_checkpoint_revert(CommandContext& ctx);
CommandResult git_checkpoint_prune_older_than(CommandContext& ctx);

}  // namespace velmar
