#include "fs_cmd.h"

namespace velmar {

CommandResult get_workspace(CommandContext& ctx) {
  auto guard = ctx.state.lock();
  if (!guard) return err(guard.error());
  const auto& root = (*guard)->workspace_root;
  return root ? Json(root->string()) : Json(nullptr);
}

}  // namespace velmar
