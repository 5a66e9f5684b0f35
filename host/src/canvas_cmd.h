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

CommandResult get_velmar_canvas_plugin_path(CommandContext& ctx);

}  // namespace velmar
