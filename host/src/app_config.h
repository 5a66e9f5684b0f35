#pragma once
// The compile-time configuration: who the application is, its one window, its page's content
// security policy, the page's grants on the shell's facilities and those facilities' settings.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

struct ProductInfo {
  std::string name;
  std::string version;
  std::string package_name;
  std::string description;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct UpdaterSettings {
  bool dialog = false;
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppConfig {
  ProductInfo product;
  WindowConfig window;
  std::vector<CspDirective> csp;
  std::set<std::string, std::less<>> grants;  // "plugin:window|set_size", ... for "main"
  bool shell_open = false;
  UpdaterSettings updater;
  std::string dev_url;             // loaded instead of the embedded page in a development build
  std::vector<std::string> icons;  // embedded from host/icons/, set on the window
};

// Built once at start-up, on the configuration thread.
AppConfig build_app_config();

// The policy as sent with an HTML page: `extra_script_sources` are appended to script-src.
std::string render_csp(const std::vector<CspDirective>& csp, const std::vector<std::string>& extra_script_sources);

// The scheme and origin under which the page is served.
inline constexpr std::string_view kScheme = "velmar";
inline constexpr std::string_view kAppOrigin = "velmar://localhost";

}  // namespace velmar
