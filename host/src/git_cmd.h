#pragma once
// Everyday source-control commands on the workspace repository: status, the unstaged diff,
// a file at HEAD, staging, unstaging and commit.
#include "dispatcher.h"

#include <string>

namespace velmar {

struct StatusEntry {
  std::string path;
  std::string index_status;
  std::string wt_status;
  std::string status;
};
Json to_json(const StatusEntry& e);

// The record of one libgit2 status item's flags at `path`.
StatusEntry status_entry(std::string path, unsigned flags);

CommandResult git_status(CommandContext& ctx);
CommandResult git_diff(CommandContext& ctx);
CommandResult git_show_head(CommandContext& ctx);
CommandResult git_stage(CommandContext& ctx);
CommandResult git_unstage(CommandContext& ctx);
CommandResult git_commit(CommandContext& ctx);

}  // namespace velmar
