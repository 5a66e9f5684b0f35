/*
 * Works out the per-user configuration folder from the environment, with the password database as
 * the last source of a home folder; an empty variable counts as unset.
 */
#include "app.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace velmar {

std::filesystem::path default_config_dir(const std::string& identifier) {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::filesystem::path(x) / identifier;
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    if (auto* pw = getpwuid(getuid())) h = pw->pw_dir;
  }
  return std::filesystem::path(h) / ".config" / identifier;
}

}  // namespace velmar
