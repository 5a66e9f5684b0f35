#pragma once
// Publishing the workspace with the user's own tools: git, the GitHub client `gh` and the
// Vercel client, each found on the login-shell PATH and started without a shell, so no text
// from the page is ever read by a shell.
#include "dispatcher.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// What one tool printed and how it ended.
struct CommandOutput {
  std::string out;
  std::string err;
  std::optional<int> exit_code;  // nothing when a signal ended the tool
  bool ok() const { return exit_code == 0; }
};
Json to_json(const CommandOutput& o);

struct DeployResult {
  CommandOutput output;
  std::optional<std::string> url;
};
Json to_json(const DeployResult& d);

struct ShipStatus {
  bool is_git_repo = false;
  std::optional<std::string> branch;
  std::optional<std::string> remote_url;
  std::uint32_t dirty_files = 0;
  bool gh_installed = false;
  bool gh_authed = false;
  bool vercel_installed = false;
  std::optional<std::string> detected_framework;
};
Json to_json(const ShipStatus& s);

enum class OwnerKind { User, Org };

struct GhOwner {
  std::string login;
  OwnerKind kind = OwnerKind::User;
};
Json to_json(const GhOwner& o);

namespace ship {

// Where the tools are looked up, and the PATH they run with. The commands use the login-shell
// PATH; tests put their fake tools on a PATH of their own.
struct ToolPath {
  std::function<std::string()> search_path;
};
ToolPath login_tool_path();

// The first absolute entry of `search_path` holding an executable regular file `name` (links
// followed). Relative entries are skipped: they would resolve against the workspace, where a
// cloned project could plant its own "git".
std::optional<std::filesystem::path> find_in_path(const std::string& search_path, std::string_view name);

// Runs `program` found on the tool path in `root`, with that PATH, FORCE_COLOR=0, CI=1 and git
// confined to the repository at exactly `root`. Nothing when the program is not found or cannot
// be started.
std::optional<CommandOutput> run_direct(const std::filesystem::path& root, const std::string& search_path,
                                        std::string_view program, const std::vector<std::string>& args);

// The first "https://" piece of `text` on the Vercel deployment domain, trailing ")", ",", "."
// and ";" removed.
std::optional<std::string> extract_vercel_url(std::string_view text);

// The framework named by the first matching row of the package.json text table.
std::optional<std::string> detect_framework(std::string_view package_json);

// A GitHub owner or repository name: [A-Za-z0-9._-]+, not beginning with "-" (which `gh` would
// read as an option).
bool is_github_name(std::string_view text);

}  // namespace ship

// The commands, with the tools on `tools`.
CommandResult ship_status_with(CommandContext& ctx, const ship::ToolPath& tools);
CommandResult ship_commit_push_with(CommandContext& ctx, const ship::ToolPath& tools);
CommandResult ship_create_github_repo_with(CommandContext& ctx, const ship::ToolPath& tools);
CommandResult ship_list_gh_owners_with(CommandContext& ctx, const ship::ToolPath& tools);
CommandResult ship_deploy_vercel_with(CommandContext& ctx, const ship::ToolPath& tools);
CommandResult ship_open_url_with(CommandContext& ctx, const ship::ToolPath& tools);

// The commands, with the tools on the login-shell PATH.
CommandResult ship_status(CommandContext& ctx);
CommandResult ship_commit_push(CommandContext& ctx);
CommandResult ship_create_github_repo(CommandContext& ctx);
CommandResult ship_list_gh_owners(CommandContext& ctx);
CommandResult ship_deploy_vercel(CommandContext& ctx);
CommandResult ship_open_url(CommandContext& ctx);

}  // namespace velmar
