/*
 * Builds and takes apart slash-separated paths, looks up per-user directories through GLib, and
 * checks locale and event names. The path functions work on text alone and never touch the disk,
 * so symbolic links are not followed and a path need not exist. Joining and resolving both end in
 * the same normalizing step, which settles "." and ".." parts. Lookups and conversions that can
 * fail return nullopt for input they do not know.
 */
#include "shell_paths.h"

#include <glib.h>
#include <unistd.h>

#include <cctype>

namespace velmar::platform::gtk {
namespace {

// Stops at one character, so "/" and "///" both end as "/" and the root is not lost.
std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Building a std::string from a null pointer is undefined, so null becomes an empty string.
std::string glib_dir(const char* dir) { return dir ? std::string(dir) : std::string(); }

std::string special_dir(GUserDirectory which, const char* fallback) {
  const char* dir = g_get_user_special_dir(which);
  if (dir) return dir;
  // Without xdg-user-dirs configured, the conventional folder in the home directory.
  return path_join({g_get_home_dir(), fallback});
}

}  // namespace

std::string path_base(const std::string& path, const std::string& ext) {
  std::string p = strip_trailing_slashes(path);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // The strict size test keeps a name that is nothing but the extension: with ".txt", "a.txt"
  // gives "a" but ".txt" stays whole.
  if (!ext.empty() && name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.resize(name.size() - ext.size());
  return name;
}

std::string path_dir(const std::string& path) {
  std::string p = strip_trailing_slashes(path);
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  // Strips again because doubled slashes leave one behind: "a//b" is cut to "a/" and then to "a".
  return strip_trailing_slashes(p.substr(0, slash));
}

std::string path_ext(const std::string& path) {
  std::string name = path_base(path);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, so ".bashrc" has no extension. ".." needs its own test
  // because its last dot is at index 1.
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  return name.substr(dot);
}

std::string path_normalize(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(i, next - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // "a/../../b" becomes "../b", while "/a/../../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);  // above the root there is nothing to climb to
    } else {
      parts.push_back(part);
    }
    i = next + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// A later absolute part does not restart the path: "/a" and "/b" give "/a/b", where path_resolve
// gives "/b".
std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return path_normalize(joined);
}

std::string path_resolve(const std::vector<std::string>& parts, const std::string& cwd) {
  std::string resolved;
  // NOLINTNEXTLINE(modernize-loop-convert): clang 14 cannot compile libstdc++ 12's reverse_view
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    // Walking from the right, the first absolute part ends the search, and parts to its left and
    // cwd are ignored: "/x", "/a", "../c" gives "/a/../c", then "/c".
    if ((*it)[0] == '/') return path_normalize(resolved);
  }
  return path_normalize(resolved.empty() ? cwd : cwd + "/" + resolved);
}

std::string current_directory() {
  char* dir = g_get_current_dir();
  std::string out = dir;
  // GLib hands over ownership of this string, so it is freed once copied.
  g_free(dir);
  return out;
}

std::optional<std::string> user_directory(const std::string& name) {
  if (name == "home") return glib_dir(g_get_home_dir());
  if (name == "config") return glib_dir(g_get_user_config_dir());
  if (name == "data") return glib_dir(g_get_user_data_dir());
  if (name == "cache") return glib_dir(g_get_user_cache_dir());
  if (name == "temp") return glib_dir(g_get_tmp_dir());
  if (name == "desktop") return special_dir(G_USER_DIRECTORY_DESKTOP, "Desktop");
  if (name == "download") return special_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
  if (name == "document") return special_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
  return std::nullopt;
}

// "de_DE.UTF-8@euro" is cut to "de_DE" and becomes "de-DE". A hyphen in the input is refused.
std::optional<std::string> bcp47_from_posix_locale(const std::string& value) {
  // language[_territory][.codeset][@modifier]
  std::string base = value.substr(0, value.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
  std::string out;
  for (char c : base) {
    if (c == '_')
      out += '-';
    else if (std::isalnum(static_cast<unsigned char>(c)))
      out += c;
    else
      return std::nullopt;
  }
  if (out.front() == '-' || out.back() == '-') return std::nullopt;
  return out;
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

}  // namespace velmar::platform::gtk
