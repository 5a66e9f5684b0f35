#pragma once
// One chat conversation per workspace root, kept as an opaque list of messages in the folder
// `conversations` of the application's configuration folder.
#include "dispatcher.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmar {

// SipHash-1-3 with both keys 0 over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

// The file's name for a root: 16 lower-case hexadecimal digits of the hash of the root's bytes
// followed by 0xFF, then ".json". The root is taken as given, not normalised.
std::string conversation_file_name(std::string_view workspace_root);

Expected<std::filesystem::path> conversation_path(const App& app, std::string_view workspace_root);

CommandResult conversation_load(CommandContext& ctx);
CommandResult conversation_save(CommandContext& ctx);
// Moves the workspace's conversation file aside (see move_aside): its path, or null when there
// was none.
CommandResult conversation_set_aside(CommandContext& ctx);

}  // namespace velmar
