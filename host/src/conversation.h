#pragma once
// One chat conversation per workspace root, kept as an opaque list of messages in the folder
// `conversations` of the application's configuration folder.
#include "dispatcher.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace velmar {

// SipHash-1-3 with both keys 0 over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

// The file's name for a root: 16 lower-case hexadecimal digits of the hash of the root's bytes
// followed by 0xFF, then ".json". The root is taken as given, not normalised.
std::string conversation_file_name(std::string_view workspace_root);

Expected<std::filesystem::path> conversation_path(const App& app, std::string_view workspace_root);

CommandResult conversation_load(CommandContext& ctx);

// A conversation read in pieces, so that the page never parses a large one in one step:
// `conversation_read` reads the file as conversation_load does, with its errors, and answers
// {read, pieces}; `conversation_read_piece` answers piece number `piece` of that read, once. A
// piece is a JSON array of steps: {"entry": value} is the next entry whole; {"entry": value,
// "long": [path, ...]} is one whose strings at those paths (lists of keys and indexes) are left
// empty and follow, in that order, as {"text": slice} steps, the last slice of each with
// "last": true.
inline constexpr std::size_t kConversationPieceBytes = std::size_t{1024} * 1024;
inline constexpr std::size_t kConversationSliceBytes = std::size_t{256} * 1024;
std::vector<std::vector<std::uint8_t>> conversation_pieces(const Json& list, std::size_t budget, std::size_t slice);
CommandResult conversation_read(CommandContext& ctx);
CommandResult conversation_read_piece(CommandContext& ctx);
CommandResult conversation_save(CommandContext& ctx);
// A save in pieces, so that the page never builds nor the host parses a large one in one call:
// `conversation_write` answers {write}; `conversation_write_piece` takes piece `piece` (from 0, in
// order) as `steps`, the text of a piece as a read gives it; `conversation_write_commit` puts
// the file in place once all `pieces` have come, byte for byte what conversation_save writes.
// Any refused step ends the write, and the file keeps what it held until the commit.
CommandResult conversation_write(CommandContext& ctx);
CommandResult conversation_write_piece(CommandContext& ctx);
CommandResult conversation_write_commit(CommandContext& ctx);
// Moves the workspace's conversation file aside (see move_aside): its path, or null when there
// was none.
CommandResult conversation_set_aside(CommandContext& ctx);

}  // namespace velmar
