#pragma once
// Workspace file commands and the workspace watcher command.
#include "dispatcher.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

class Fd;

struct DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_ms;
};

Json to_json(const DirEntry& e);

// What `read_dir` and `read_file` answer for a path as the page gives it, for the host's own
// walks, which must see exactly what the page would.
Expected<std::vector<DirEntry>> list_workspace_dir(const WorkspaceRoot& root, std::string_view path);

// A folder listed as list_workspace_dir lists it, kept open, so that a walk reaches its entries
// beneath it instead of resolving and confining each one's whole path again.
struct OpenDir {
  std::shared_ptr<const Fd> fd;
  std::vector<DirEntry> entries;
};
Expected<OpenDir> open_workspace_dir(const WorkspaceRoot& root, std::string_view path);
// The subfolder `entry` of `parent` (one of its entries), as open_workspace_dir(entry.path) gives it.
Expected<OpenDir> open_workspace_subdir(const WorkspaceRoot& root, const OpenDir& parent, const DirEntry& entry);
// The file `entry` of the open folder `dir`, as read_workspace_text(entry.path) reads it.
Expected<std::string> read_workspace_text_in(const WorkspaceRoot& root, const Fd& dir, const DirEntry& entry);
// The semantic index's cache, which the IDE writes itself: about 23 MB per 1,000 files, so an
// index of the 5,000 files it may hold is over the usual bound and gets a bound of its own.
inline constexpr const char* kCodeIndexFile = ".velmar/embeddings.json";
inline constexpr std::uint64_t kMaxCodeIndexBytes = std::uint64_t{256} << 20;

Expected<std::string> read_workspace_text(const WorkspaceRoot& root, std::string_view path);
// The JSON text of a listing, as to_json of each entry would write it.
std::vector<std::uint8_t> dir_entries_json(const std::vector<DirEntry>& entries);

// The temporary sibling that a save or a create writes first: "." and 16 hexadecimal digits of
// `random`, then kTempSuffix. Never derived from the target's name, so it fits beside a name of
// any length and never is a file of the user's own.
inline constexpr const char* kTempSuffix = ".velmar-tmp";
std::string temp_name(const unsigned char (&random)[8]);
bool is_temp_name(std::string_view name);

CommandResult set_workspace(CommandContext& ctx);
// The workspace root as text, or null when none is set.
CommandResult get_workspace(CommandContext& ctx);
CommandResult get_home_dir(CommandContext& ctx);
// With `limit`, one page of the listing instead of all of it:
// {"listing": id, "total": n, "offset": o, "entries": [...]}, the entries from `offset` (0 when
// absent) on, at most `limit` of them. The first page lists and sorts the whole folder once; a
// later one names that `listing` and gets the next slice of the same order, an entry removed
// meanwhile left out. A listing is let go after its last page. With `namesOnly` a page is
// {"listing", "total", "offset", "dirs": how many of its names are folders, "names": [...]}: the
// names as the first page's scan found them, none looked at since.
CommandResult read_dir(CommandContext& ctx);
inline constexpr const char* kListingGone = "the folder's listing is no longer open: list it again";
inline constexpr const char* kPageWithoutLimit = "offset, listing and namesOnly page a listing: they need limit";
CommandResult read_file(CommandContext& ctx);
// With `agentCheckpoint` the write is an agent's: refused inside any git directory, and a file it
// creates is recorded under that checkpoint (when the id is not empty) for a revert to remove.
CommandResult write_file_atomic(CommandContext& ctx);
// For each path, null when an agent's write of it would be allowed, else the text it would fail with.
CommandResult agent_write_check(CommandContext& ctx);
CommandResult create_file(CommandContext& ctx);
CommandResult create_dir(CommandContext& ctx);
CommandResult create_dir_unscoped(CommandContext& ctx);
// A symbolic link named as the last component is renamed or deleted itself, never its target:
// the explorer shows the link, and a link to a folder must not take that folder with it.
CommandResult rename_path(CommandContext& ctx);
CommandResult delete_path(CommandContext& ctx);
CommandResult path_exists(CommandContext& ctx);
CommandResult path_exists_unscoped(CommandContext& ctx);
CommandResult watch_workspace(CommandContext& ctx);

}  // namespace velmar
