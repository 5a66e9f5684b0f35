#pragma once
// The git CLI as the engine of status, diff and the checkpoint snapshot: filters, LFS, sparse
// indexes and the user's core.* settings are then exactly what the user's own git does. Every
// call is plumbing with an argv (never a shell) and -z output; each answers nothing when git is
// not on PATH, so that the caller falls back to the library.
#include "git_util.h"
#include "result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmar::git::cli {

// `git` on the host's PATH, as blame and the clone find it.
std::optional<std::filesystem::path> find();

// `git <args>` in `cwd` with the engine's environment: git's standard output, or its error text.
Expected<std::string> run(const std::filesystem::path& git, const std::filesystem::path& cwd,
                          std::vector<std::string> args);

struct StatusRecord {
  std::string path;  // relative to the folder asked about, "/"-separated
  std::string x, y;  // git's two columns, "?" for untracked
};

// `git status --porcelain=v2 -uall -z --no-renames` of the work tree at `workdir`, limited to
// `prefix` ("" or "sub/folder/"), with paths made relative to it.
Expected<std::vector<StatusRecord>> status(const std::filesystem::path& git, const std::filesystem::path& workdir,
                                           const std::string& prefix);

// The unstaged diff of `prefix` (or of `path` under it) in the host's patch-text form.
Expected<std::string> diff(const std::filesystem::path& git, const std::filesystem::path& workdir,
                           const std::filesystem::path& gitdir, const std::string& prefix,
                           const std::optional<std::string>& path);

// The tree `git add -A && git write-tree` gives over a private copy of the repository's index;
// the user's index is only read. The private index is kept in the git directory for the next
// snapshot while the user's index stays as it was, so that git's stat data of the files the
// last snapshot read (untracked ones included) spares hashing them again.
// With `kept_index`, a fresh private index is left in place and named there, for install_index.
Expected<git_oid> snapshot_tree(const std::filesystem::path& git, git_repository* repo,
                                std::string* kept_index = nullptr);

// Moves a kept private index over the repository's own, under git's index lock; the error text
// when that fails (the kept file is then removed).
std::optional<std::string> install_index(const std::filesystem::path& gitdir, const std::string& index);

// Writes `paths` (from the top of the work tree) from the index to the folder through git's own
// smudge filters, as a checkout by git would have written them.
std::optional<std::string> checkout_from_index(const std::filesystem::path& git, const std::filesystem::path& workdir,
                                               const std::vector<std::string>& paths);

// Runs the steps of git (each an argv after "git") over a private copy of the user's index while
// holding git's index lock, and puts the copy in place only when every step succeeded: a failed
// call leaves the index as it was, and no other git writes it meanwhile. The failure's text,
// after the failing step's label.
struct IndexStep {
  std::vector<std::string> args;
  std::string label;
};
std::optional<std::string> edit_index(const std::filesystem::path& git, const std::filesystem::path& workdir,
                                      const std::filesystem::path& gitdir, const std::vector<IndexStep>& steps);

// A pathspec naming exactly `path` (from the top of the work tree, "" for all of it).
std::string literal_spec(const std::string& path);

// Whether the user's index holds unmerged entries.
Expected<bool> has_unmerged(const std::filesystem::path& git, const std::filesystem::path& workdir);

// The paths under `prefix` where the tree `tree` differs from the index or from the working
// tree, less the entries a sparse checkout keeps out of the folder (and all below a folder
// that a sparse index holds as one entry).
Expected<std::vector<std::string>> paths_differing(const std::filesystem::path& git,
                                                   const std::filesystem::path& workdir, const git_oid& tree,
                                                   const std::string& prefix);

// Gives `paths` (from the top of the work tree) in both the index and the working tree the
// contents `tree` holds, through the user's filters; a path the tree lacks leaves both.
std::optional<std::string> restore(const std::filesystem::path& git, const std::filesystem::path& workdir,
                                   const std::filesystem::path& gitdir, const git_oid& tree,
                                   const std::vector<std::string>& paths);

// The diff from the tree `from` (none: the empty tree) to the tree `to`, in the host's patch-text form.
Expected<std::string> diff_trees(const std::filesystem::path& git, const std::filesystem::path& workdir,
                                 const git_oid* from, const git_oid& to);

// The tree of the user's index as it stands.
Expected<git_oid> write_tree(const std::filesystem::path& git, const std::filesystem::path& workdir);

// git's diff output ("diff --git ..." blocks) as the host's patch text: an origin character per
// line, the whole header block after one "F", the library's markers for a missing final newline.
std::string to_patch_text(std::string_view git_output);

}  // namespace velmar::git::cli
