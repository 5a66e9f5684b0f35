#pragma once
// What the agents created under each checkpoint: the files that did not exist before an agent's
// write, with the hash of the bytes written, so that a revert can take away exactly the files the
// AI made and leave every file someone changed since. Kept in the repository's common git folder,
// one JSON list per checkpoint (velmar/created/<id>.json), so they live as long as the repository
// and are shared by its worktrees, as the checkpoints' references are.
#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace velmar::created_files {

struct Entry {
  std::string path;  // workspace-relative, "/"-separated
  std::string sha256;
};

// One checkpoint's records as they stand on disk.
struct Log {
  std::filesystem::path file;
  std::vector<Entry> entries;
};

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The SHA-256 of the regular file `name` of `dir_fd`, read without following a link; nothing when
// there is no such entry, an error when it is not a regular file or cannot be read.
Expected<std::optional<std::string>> sha256_of_file_at(int dir_fd, const std::string& name);

// The records' folder of the repository.
std::filesystem::path folder_of(git_repository* repo);

// The records of `checkpoint` in the repository at `root`, which must hold that checkpoint.
Expected<Log> load_for_checkpoint(const std::filesystem::path& root, const std::string& checkpoint);

// The records of the checkpoint `id` in `folder` (none when there is no file).
Expected<Log> load(const std::filesystem::path& folder, const std::string& id);

// Writes the log atomically; an empty one removes its file.
Expected<bool> save(const Log& log);

// Forgets the records of the checkpoint `id`.
void drop(const std::filesystem::path& folder, const std::string& id);

}  // namespace velmar::created_files
