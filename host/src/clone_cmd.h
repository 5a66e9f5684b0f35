#pragma once
// Cloning a remote git repository into a new folder with the git command-line tool.
#include "dispatcher.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

// The folder name for a repository address: .../team/app.git -> "app".
std::optional<std::string> derive_repo_name(std::string_view url);

bool looks_like_git_url(std::string_view text);

// The first "git" regular file on the ':'-separated `search_path`.
std::optional<std::filesystem::path> find_git(const std::string& search_path);

// The page-facing message for a failed clone, from git's standard error.
std::string clone_failure_message(const std::string& url, const std::string& stderr_text);

// The whole command with git searched on, and run with, `search_path`.
CommandResult clone_with_path(const std::string& url, const std::string& target_dir, const std::string& search_path);

// `clone_repo`: url, targetDir; git found on the login-shell PATH. Fails with "Clone cancelled"
// when `clone_cancel` ends it.
CommandResult clone_repo(CommandContext& ctx);

// `clone_cancel`: ends the git process group of every clone in progress (SIGTERM, then SIGKILL
// after a grace period). Null, also when nothing is running.
CommandResult clone_cancel(CommandContext& ctx);

}  // namespace velmar
