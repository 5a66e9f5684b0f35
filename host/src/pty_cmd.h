#pragma once
// Terminal sessions: the user's shell on a pseudo-terminal of its own, typed into, resized and
// ended by the page; its output and its end reach the page as "pty:data" and "pty:exit".
#include "dispatcher.h"

#include <string>
#include <vector>

namespace velmar {

// "-l" for sh, bash, zsh and fish (by the last path component), so that they read the login
// profile; nothing for any other program.
std::vector<std::string> login_arguments(const std::string& shell);

CommandResult pty_spawn(CommandContext& ctx);
CommandResult pty_write(CommandContext& ctx);
CommandResult pty_resize(CommandContext& ctx);
CommandResult pty_kill(CommandContext& ctx);

}  // namespace velmar
