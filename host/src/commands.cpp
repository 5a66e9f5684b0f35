#include "commands.h"

#include "fs_cmd.h"

#include <utility>

namespace velmar {
namespace {

constexpr auto T = ArgType::Text;
constexpr auto OT = ArgType::OptText;
constexpr auto B = ArgType::Bool;
constexpr auto U16 = ArgType::U16;
constexpr auto U32 = ArgType::U32;
constexpr auto OC = ArgType::OptCount;
constexpr auto TL = ArgType::TextList;
constexpr auto JL = ArgType::JsonList;
constexpr auto R = ArgType::Record;

CommandSpec pending(std::string name, std::vector<Param> params, Exec exec = Exec::Serial) {
  CommandSpec spec{std::move(name), std::move(params), exec, nullptr};
  spec.handler = [n = spec.name](CommandContext&) { return not_implemented(n); };
  return spec;
}

CommandSpec bound(std::string name, std::vector<Param> params, Handler handler,
                  Exec exec = Exec::Serial) {
  return CommandSpec{std::move(name), std::move(params), exec, std::move(handler)};
}

}  // namespace

std::vector<CommandSpec> command_catalogue() {
  const auto W = Exec::Waiting;
  return {
      // Files and workspace
      pending("set_workspace", {{"root", T}}),
      bound("get_workspace", {}, get_workspace),
      pending("get_home_dir", {}),
      pending("read_dir", {{"path", T}}),
      pending("read_file", {{"path", T}}),
      pending("write_file_atomic", {{"path", T}, {"contents", T}}),
      pending("create_file", {{"path", T}, {"contents", OT}}),
      pending("create_dir", {{"path", T}}),
      pending("create_dir_unscoped", {{"path", T}}),
      pending("rename_path", {{"from", T}, {"to", T}}),
      pending("delete_path", {{"path", T}}),
      pending("path_exists", {{"path", T}}),
      pending("path_exists_unscoped", {{"path", T}}),
      pending("watch_workspace", {}),
      pending("run_command_capture", {{"command", T}}, W),
      pending("clone_repo", {{"url", T}, {"targetDir", T}}, Exec::Async),
      pending("pty_spawn", {{"cwd", OT}, {"cols", U16}, {"rows", U16}, {"shell", OT}}),
      pending("pty_write", {{"id", T}, {"data", T}}),
      pending("pty_resize", {{"id", T}, {"cols", U16}, {"rows", U16}}),
      pending("pty_kill", {{"id", T}}),
      // Settings, keychain and conversations
      pending("settings_load", {}),
      pending("settings_save", {{"settings", R}}),
      pending("keychain_set", {{"service", T}, {"account", T}, {"secret", T}}),
      pending("keychain_get", {{"service", T}, {"account", T}}),
      pending("keychain_delete", {{"service", T}, {"account", T}}),
      pending("keychain_list", {{"service", T}}),
      pending("keychain_index_add", {{"service", T}, {"account", T}}),
      pending("keychain_index_remove", {{"service", T}, {"account", T}}),
      pending("conversation_load", {{"workspaceRoot", T}}),
      pending("conversation_save", {{"workspaceRoot", T}, {"messages", JL}}),
      // Git and checkpoints
      pending("git_status", {}),
      pending("git_diff", {{"path", OT}}),
      pending("git_show_head", {{"path", T}}),
      pending("git_blame", {{"path", T}}),
      pending("git_stage", {{"paths", TL}}),
      pending("git_unstage", {{"paths", TL}}),
      pending("git_commit", {{"message", T}}),
      pending("git_checkpoint_create", {{"label", T}}),
      pending("git_checkpoint_list", {}),
      pending("git_checkpoint_diff", {{"id", T}}),
      pending("git_checkpoint_file", {{"id", T}, {"path", T}}),
      pending("git_checkpoint_revert", {{"id", T}}),
      pending("git_checkpoint_prune_older_than", {{"days", U32}}),
      // Shipping
      pending("ship_status", {}, W),
      pending("ship_commit_push", {{"message", T}}, W),
      pending("ship_create_github_repo", {{"name", T}, {"private", B}, {"owner", OT}}, W),
      pending("ship_list_gh_owners", {}, W),
      pending("ship_deploy_vercel", {{"production", B}}, W),
      pending("ship_open_url", {{"url", T}}, W),
      // Preview and bridge
      pending("preview_detect", {}),
      pending("preview_start", {{"command", T}, {"label", OT}}),
      pending("preview_stop", {{"id", T}}),
      pending("get_velmar_canvas_plugin_path", {}),
      pending("inspect_server_port", {}),
      pending("inspect_server_stats", {}),
      pending("set_inspect_mode", {{"on", B}}),
      pending("ui_editor_set_mode", {{"on", B}}),
      pending("ui_editor_get_selection", {}),
      pending("ui_editor_clear", {}),
      pending("uat_start_run", {}),
      pending("uat_enqueue", {{"id", T}, {"cmd", R}}),
      pending("uat_snapshot", {{"id", T}}),
      pending("uat_finish", {{"id", T}}),
      // Web search
      pending("web_search", {{"query", T}, {"n", OC}}, W),
  };
}

}  // namespace velmar
