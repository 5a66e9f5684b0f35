#pragma once
// Workspace file commands.
#include "dispatcher.h"

namespace velmar {

// The workspace root as text, or null when none is set.
CommandResult get_workspace(CommandContext& ctx);

}  // namespace velmar
