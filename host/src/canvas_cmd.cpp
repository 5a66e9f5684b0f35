#include "canvas_cmd.h"

#include <system_error>

#ifndef VELMAR_SOURCE_DIR
#define VELMAR_SOURCE_DIR ""
#endif

namespace velmar {

std::optional<std::filesystem::path> install_resource_dir(const std::string& identifier, std::string& error) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  return exe.parent_path().parent_path() / "share" / identifier;
}

CommandResult locate_canvas_plugin(const std::filesystem::path& resource_dir, const std::filesystem::path& source_dir) {
  std::error_code ec;
  const auto bundled = resource_dir / kCanvasPlugin;
  if (std::filesystem::exists(bundled, ec)) return Json(bundled.string());
  if (!source_dir.has_parent_path() || source_dir.parent_path() == source_dir)
    return err("could not compute the repository root from the build-time source folder " + source_dir.string());
  const auto dev = source_dir.parent_path() / "packages" / kCanvasPlugin;
  if (std::filesystem::exists(dev, ec)) return Json(dev.string());
  return err("velmar-canvas-vite plugin not found. Bundled lookup: " + bundled.string() +
             " (missing). Dev lookup: " + dev.string() +
             " (missing). In a packaged build, the bundle's resource list may have failed to copy the plugin.");
}

CommandResult get_velmar_canvas_plugin_path(CommandContext& ctx) {
  std::filesystem::path resources = ctx.app.resource_dir;
  if (resources.empty()) {
    std::string error;
    auto found = install_resource_dir(ctx.app.identifier, error);
    if (!found) return err("could not resolve resource_dir: " + error);
    resources = *found;
  }
  return locate_canvas_plugin(resources, VELMAR_SOURCE_DIR);
}

}  // namespace velmar
