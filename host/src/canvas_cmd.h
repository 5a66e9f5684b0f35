#pragma once
// `get_velmar_canvas_plugin_path`: where the dev-server plugin that injects the inspector script
// lives: shipped beside the application, or in the source tree of a development build.
#include "dispatcher.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmar {

inline constexpr const char* kCanvasPlugin = "velmar-canvas-vite";

// <prefix>/share/<identifier>/ for an executable installed as <prefix>/bin/<name>; nothing when
// the executable's own path cannot be read (`error` then says why).
std::optional<std::filesystem::path> install_resource_dir(const std::string& identifier, std::string& error);

// The plugin's folder given the resource folder and the host's source folder.
CommandResult locate_canvas_plugin(const std::filesystem::path& resource_dir, const std::filesystem::path& source_dir);

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>: this machine's data of the application.
std::filesystem::path default_data_dir(const std::string& identifier);

// Copies the plugin folder `from` (its own dependencies included) to `to`, unless `to` already
// holds the same plugin. Projects link the copy, so their package.json never names the
// application's install or source folder, and an update or move of the application leaves the
// link working. Answers the copy's path.
CommandResult publish_canvas_plugin(const std::filesystem::path& from, const std::filesystem::path& to);

// The published copy under the data folder, refreshed from the shipped plugin (or the source
// tree's, in a development build).
CommandResult get_velmar_canvas_plugin_path(CommandContext& ctx);

}  // namespace velmar
