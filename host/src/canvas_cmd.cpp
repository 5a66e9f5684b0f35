/*
 * Finds the dev-server plugin and keeps a copy of it in the user's data folder, whose path is the
 * answer. The command takes the resource folder from the context or works it out from the
 * executable, looks there and then in the source tree, and publishes what it finds. A new copy is
 * built beside the old one and swapped in, so a failed copy leaves the old one in place.
 */
#include "canvas_cmd.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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
  // The first parent drops the file name and the second the `bin` folder: /usr/bin/app gives /usr,
  // then /usr/share/<identifier>.
  return exe.parent_path().parent_path() / "share" / identifier;
}

CommandResult locate_canvas_plugin(const std::filesystem::path& resource_dir, const std::filesystem::path& source_dir) {
  std::error_code ec;
  const auto bundled = resource_dir / kCanvasPlugin;
  if (std::filesystem::exists(bundled, ec)) return Json(bundled.string());
  // A bare relative name has no parent and `/` is its own, so neither can lead to a `packages`
  // folder beside the source folder.
  if (!source_dir.has_parent_path() || source_dir.parent_path() == source_dir)
    return err("could not compute the repository root from the build-time source folder " + source_dir.string());
  // For example /src/repo/host leads to /src/repo/packages/velmar-canvas-vite.
  const auto dev = source_dir.parent_path() / "packages" / kCanvasPlugin;
  if (std::filesystem::exists(dev, ec)) return Json(dev.string());
  return err("velmar-canvas-vite plugin not found. Bundled lookup: " + bundled.string() +
             " (missing). Dev lookup: " + dev.string() +
             " (missing). In a packaged build, the bundle's resource list may have failed to copy the plugin.");
}

std::filesystem::path default_data_dir(const std::string& identifier) {
  // A relative XDG_DATA_HOME is ignored, as the XDG specification asks.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::filesystem::path(x) / identifier;
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  // An empty HOME counts as unset; the password database is asked next.
  if (h.empty()) {
    if (auto* pw = getpwuid(getuid())) h = pw->pw_dir;
  }
  return std::filesystem::path(h) / ".local" / "share" / identifier;
}

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files the plugin ships; equal ones mean the copy is current and is left alone, so a dev
// server running from it is not pulled from under it.
constexpr const char* kPluginFiles[] = {"package.json", "index.js", "stamp.js", "inspector-body.js"};

// A file missing on both sides counts as equal. `node_modules` is compared by presence alone, so a
// change inside it does not lead to a new copy.
bool same_plugin(const std::filesystem::path& a, const std::filesystem::path& b) {
  for (const char* f : kPluginFiles) {
    auto x = read_whole(a / f);
    auto y = read_whole(b / f);
    if (x.has_value() != y.has_value() || (x && *x != *y)) return false;
  }
  std::error_code ec;
  return std::filesystem::exists(a / "node_modules", ec) == std::filesystem::exists(b / "node_modules", ec);
}

}  // namespace

CommandResult publish_canvas_plugin(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(to, ec) && same_plugin(from, to)) return Json(to.string());
  fs::create_directories(to.parent_path(), ec);
  if (ec) return err("publish plugin: " + to.parent_path().string() + ": " + ec.message());
  auto tmp = to;
  // Appends to the folder's name instead of adding a path component, so the temporary folder is a
  // sibling of the target and the rename need not cross file systems.
  tmp += ".velmar-tmp";
  // Leftovers of an interrupted run would make the copy fail on files that already exist.
  fs::remove_all(tmp, ec);
  // Links inside (a checkout's node_modules may be one) are followed: the copy stands alone.
  fs::copy(from, tmp, fs::copy_options::recursive, ec);
  if (ec) {
    // Cleaning up uses its own error code so that `ec` still holds the reason for the message.
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    return err("publish plugin: copy " + from.string() + ": " + ec.message());
  }
  // A folder cannot be renamed over one that has entries.
  fs::remove_all(to, ec);
  // Skipped when the removal failed, so the report below names whichever of the two steps went
  // wrong first.
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    return err("publish plugin: " + to.string() + ": " + ec.message());
  }
  return Json(to.string());
}

CommandResult get_velmar_canvas_plugin_path(CommandContext& ctx) {
  std::filesystem::path resources = ctx.app.resource_dir;
  if (resources.empty()) {
    std::string error;
    auto found = install_resource_dir(ctx.app.identifier, error);
    if (!found) return err("could not resolve resource_dir: " + error);
    resources = *found;
  }
  auto found = locate_canvas_plugin(resources, VELMAR_SOURCE_DIR);
  if (!found) return found;
  return publish_canvas_plugin(found->get<std::string>(), default_data_dir(ctx.app.identifier) / kCanvasPlugin);
}

}  // namespace velmar
