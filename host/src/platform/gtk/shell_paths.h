#pragma once
// Text-level helpers behind the path, os and event facilities: POSIX paths handled lexically,
// without touching the disk, as the page expects of them.
#include <optional>
#include <string>
#include <vector>

namespace velmar::platform::gtk {

// The last component, trailing slashes ignored; `ext` is cut off when the name ends with it.
std::string path_base(const std::string& path, const std::string& ext = "");
// Everything before the last component: "." for a bare name, "/" at the root.
std::string path_dir(const std::string& path);
// From the last dot of the last component ("a.tar.gz" gives ".gz"); "" for none or a dotfile.
std::string path_ext(const std::string& path);
// "." and ".." folded, repeated slashes merged, no trailing slash; "." when nothing is left.
std::string path_normalize(const std::string& path);
std::string path_join(const std::vector<std::string>& parts);
// Right to left until an absolute part, then from `cwd`; always absolute and normalised.
std::string path_resolve(const std::vector<std::string>& parts, const std::string& cwd);
std::string current_directory();

// "home", "config", "data", "cache", "temp", "desktop", "download", "document"; nothing for
// any other name.
std::optional<std::string> user_directory(const std::string& name);

// "en_US.UTF-8" gives "en-US"; "C" and "POSIX" give nothing.
std::optional<std::string> bcp47_from_posix_locale(const std::string& value);

bool valid_event_name(const std::string& name);

}  // namespace velmar::platform::gtk
