/*
 * Builds the table that ties each command name the page can call to its parameter list, its
 * handler and the way it is run. Nothing is executed here: the handlers live behind the included
 * headers, and the table only refers to them. Each row goes through one small helper, which fills
 * in serial running unless the row says otherwise. The short constants stand for argument kinds so
 * that a row fits on a line. The table is built afresh on each call and depends on no shared
 * state.
 */
#include "commands.h"

#include "bridge_state.h"
#include "canvas_cmd.h"
#include "clone_cmd.h"
#include "conversation.h"
#include "fs_cmd.h"
#include "git_blame.h"
#include "git_checkpoint.h"
#include "git_cmd.h"
#include "keychain.h"
#include "preview_cmd.h"
#include "process_cmd.h"
#include "pty_cmd.h"
#include "search_cmd.h"
#include "settings.h"
#include "ship_cmd.h"
#include "web_cmd.h"

#include <utility>

namespace velmar {
namespace {

// These short names have internal linkage, being in the unnamed namespace, so they can't clash
// with the same letters in another source file.
constexpr auto T = ArgType::Text;
// The optional kinds are for arguments with a meaning when left out: `git_diff` lists its `path`
// this way, while `git_show_head` lists its own as plain text.
constexpr auto OT = ArgType::OptText;
constexpr auto B = ArgType::Bool;
constexpr auto OB = ArgType::OptBool;
// Used for terminal sizes alone, the `cols` and `rows` of `pty_spawn` and `pty_resize`; 16 bits
// hold at most 65535.
constexpr auto U16 = ArgType::U16;
constexpr auto U32 = ArgType::U32;
// Used for `limit` and `offset` of `read_dir` and `n` of `web_search`, which a caller may omit;
// required numbers such as `piece` use the fixed-width kinds.
constexpr auto OC = ArgType::OptCount;
constexpr auto TL = ArgType::TextList;
constexpr auto JL = ArgType::JsonList;
// A row may add a third item to such a parameter, as `settings_save` does with
// `settings_record_fault`; `uat_enqueue` gives none for its `cmd`.
constexpr auto R = ArgType::Record;

// `exec` comes last here, though it precedes the handler in `CommandSpec`, so that it can have a
// default. A row that names no mode is therefore serial, so a new command that may run long needs
// its mode written out.
CommandSpec bound(std::string name, std::vector<Param> params, Handler handler, Exec exec = Exec::Serial) {
  // The arguments are taken by value and moved on, so a row's strings and parameter list aren't
  // copied at this step. The initialiser is positional and must follow the member order of
  // `CommandSpec`.
  return CommandSpec{std::move(name), std::move(params), exec, std::move(handler)};
}

}  // namespace

// Parameter names must match the text the handler looks up: `clone_repo` reads "url" and
// "targetDir", exactly as its row spells them. The compiler can't check this, so rename both sides
// together.
std::vector<CommandSpec> command_catalogue() {
  // For work that can take long, such as searches, pushes and web requests, so that serial calls
  // don't queue behind it.
  const auto W = Exec::Waiting;
  // `search_text_cancel` uses this mode while `search_text` waits. `clone_cancel` can stay serial
  // because `clone_repo` has the asynchronous mode; were both serial, the cancel would queue
  // behind the clone it is meant to end.
  const auto I = Exec::Instant;
  // The vector is filled from an initialiser list, whose elements are constant, so each row is
  // copied into it and `CommandSpec` must stay copyable.
  return {
      // Files and workspace
      bound("set_workspace", {{"root", T}}, set_workspace),
      bound("get_workspace", {}, get_workspace, I),
      bound("get_home_dir", {}, get_home_dir, I),
      bound("read_dir", {{"path", T}, {"limit", OC}, {"offset", OC}, {"listing", OT}, {"namesOnly", OB}}, read_dir),
      bound("read_file", {{"path", T}}, read_file),
      bound("write_file_atomic", {{"path", T}, {"contents", T}, {"agentCheckpoint", OT}}, write_file_atomic),
      bound("agent_write_check", {{"paths", TL}}, agent_write_check),
      bound("create_file", {{"path", T}, {"contents", OT}}, create_file),
      bound("create_dir", {{"path", T}}, create_dir),
      bound("create_dir_unscoped", {{"path", T}}, create_dir_unscoped),
      bound("rename_path", {{"from", T}, {"to", T}}, rename_path),
      bound("delete_path", {{"path", T}}, delete_path),
      bound("path_exists", {{"path", T}}, path_exists),
      bound("path_exists_unscoped", {{"path", T}}, path_exists_unscoped),
      bound("watch_workspace", {}, watch_workspace),
      bound("search_text", {{"id", T}, {"root", T}, {"needle", T}, {"caseSensitive", B}}, search_text, W),
      bound("search_text_cancel", {{"id", T}}, search_text_cancel, I),
      bound("list_workspace_files", {}, list_workspace_files, W),
      bound("run_command_capture", {{"command", T}}, run_command_capture, W),
      bound("clone_repo", {{"url", T}, {"targetDir", T}}, clone_repo, Exec::Async),
      bound("clone_cancel", {}, clone_cancel),
      bound("pty_spawn", {{"cwd", OT}, {"cols", U16}, {"rows", U16}, {"shell", OT}}, pty_spawn),
      bound("pty_write", {{"id", T}, {"data", T}}, pty_write),
      bound("pty_resize", {{"id", T}, {"cols", U16}, {"rows", U16}}, pty_resize, I),
      bound("pty_kill", {{"id", T}}, pty_kill),
      bound("pty_ack", {{"id", T}, {"chunks", U32}}, pty_ack, I),
      // Settings, keychain and conversations
      bound("settings_load", {}, settings_load),
      bound("settings_save", {{"settings", R, settings_record_fault}}, settings_save),
      bound("keychain_set", {{"service", T}, {"account", T}, {"secret", T}}, keychain_set),
      bound("keychain_get", {{"service", T}, {"account", T}}, keychain_get),
      bound("keychain_delete", {{"service", T}, {"account", T}}, keychain_delete),
      bound("keychain_list", {{"service", T}}, keychain_list),
      bound("keychain_index_add", {{"service", T}, {"account", T}}, keychain_index_add),
      bound("keychain_index_remove", {{"service", T}, {"account", T}}, keychain_index_remove),
      // Reading and parsing a file of tens of megabytes must not hold every other call behind it; the
      // page orders its own load of a file after its saves of that file.
      bound("conversation_load", {{"workspaceRoot", T}}, conversation_load, W),
      bound("conversation_read", {{"workspaceRoot", T}}, conversation_read, W),
      bound("conversation_read_piece", {{"read", T}, {"piece", U32}}, conversation_read_piece, W),
      bound("conversation_save", {{"workspaceRoot", T}, {"messages", JL}}, conversation_save),
      bound("conversation_write", {{"workspaceRoot", T}}, conversation_write),
      // Pieces are small and answered in the order sent, so that the page need not wait for each.
      bound("conversation_write_piece", {{"write", T}, {"piece", U32}, {"steps", T}}, conversation_write_piece),
      bound("conversation_write_commit", {{"write", T}, {"pieces", U32}}, conversation_write_commit, W),
      bound("conversation_set_aside", {{"workspaceRoot", T}}, conversation_set_aside),
      // Git and checkpoints
      bound("git_status", {}, git_status),
      bound("git_diff", {{"path", OT}}, git_diff),
      bound("git_show_head", {{"path", T}}, git_show_head),
      bound("git_blame", {{"path", T}}, git_blame, W),
      bound("git_stage", {{"paths", TL}}, git_stage),
      bound("git_unstage", {{"paths", TL}}, git_unstage),
      bound("git_commit", {{"message", T}}, git_commit),
      bound("git_checkpoint_create", {{"label", T}}, git_checkpoint_create),
      bound("git_checkpoint_list", {}, git_checkpoint_list),
      bound("git_checkpoint_diff", {{"id", T}}, git_checkpoint_diff),
      bound("git_checkpoint_file", {{"id", T}, {"path", T}}, git_checkpoint_file),
      bound("git_checkpoint_revert", {{"id", T}}, git_checkpoint_revert),
      bound("git_checkpoint_prune_older_than", {{"days", U32}}, git_checkpoint_prune_older_than),
      // Shipping
      bound("ship_status", {}, ship_status, W),
      bound("ship_commit_push", {{"message", T}}, ship_commit_push, W),
      bound("ship_create_github_repo", {{"name", T}, {"private", B}, {"owner", OT}}, ship_create_github_repo, W),
      bound("ship_list_gh_owners", {}, ship_list_gh_owners, W),
      bound("ship_deploy_vercel", {{"production", B}}, ship_deploy_vercel, W),
      bound("ship_open_url", {{"url", T}}, ship_open_url, W),
      // Preview and bridge
      bound("preview_detect", {}, preview_detect),
      bound("preview_start", {{"command", T}, {"label", OT}}, preview_start),
      bound("preview_stop", {{"id", T}}, preview_stop),
      bound("get_velmar_canvas_plugin_path", {}, get_velmar_canvas_plugin_path),
      bound("inspect_server_port", {}, inspect_server_port, I),
      bound("inspect_server_stats", {}, inspect_server_stats, I),
      bound("set_inspect_mode", {{"on", B}}, set_inspect_mode, I),
      bound("ui_editor_set_mode", {{"on", B}}, ui_editor_set_mode, I),
      bound("ui_editor_get_selection", {}, ui_editor_get_selection, I),
      bound("ui_editor_clear", {}, ui_editor_clear, I),
      bound("uat_start_run", {}, uat_start_run, I),
      bound("uat_enqueue", {{"id", T}, {"cmd", R}}, uat_enqueue, I),
      bound("uat_snapshot", {{"id", T}}, uat_snapshot, I),
      bound("uat_finish", {{"id", T}}, uat_finish, I),
      // Web search
      bound("web_search", {{"query", T}, {"n", OC}}, web_search, W),
  };
}

}  // namespace velmar
