/*
 * Assembles the application's fixed settings into one value and turns its security policy into
 * text. Nothing is read at run time: values are literals or macros that a build may define ahead
 * of the defaults here, so repeated calls give equal results. The grants are gathered one facility
 * at a time into a sorted set and stored beside the window, policy and updater values. The policy
 * stays a list of directives until render_csp joins it, so a caller can add script sources for one
 * page without changing the stored list.
 */
#include "app_config.h"

#include <initializer_list>

#ifndef VELMAR_APP_IDENTIFIER
#define VELMAR_APP_IDENTIFIER "app.velmar.ide"
#endif
#ifndef VELMAR_UPDATER_ENDPOINT
#define VELMAR_UPDATER_ENDPOINT ""
#endif
#ifndef VELMAR_UPDATER_PUBKEY
#define VELMAR_UPDATER_PUBKEY ""
#endif
#ifndef VELMAR_DEV_URL
#define VELMAR_DEV_URL ""
#endif

namespace velmar {
namespace {

// Facility "window" with operation "set_size" is stored as the single name
// "plugin:window|set_size". Being a set, it absorbs a repeated name, and std::less<> lets a lookup
// use a string_view without building a string.
void grant(std::set<std::string, std::less<>>& grants, std::string_view facility,
           std::initializer_list<std::string_view> ops) {
  for (auto op : ops) {
    std::string name = "plugin:";
    name += facility;
    name += '|';
    name += op;
    grants.insert(std::move(name));
  }
}

// Operations are spelled out with no wildcard, so a further one enters the set only when it gets
// its own entry here.
std::set<std::string, std::less<>> main_window_grants() {
  std::set<std::string, std::less<>> g;
  grant(g, "app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
         "version", "shell_version"});
  grant(g, "event", {"emit", "emit_to", "listen", "unlisten"});
  grant(g, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  grant(g, "menu",
        {"append",
         "create_default",
         "get",
         "insert",
         "is_checked",
         "is_enabled",
         "items",
         "new",
         "popup",
         "prepend",
         "remove",
         "remove_at",
         "set_accelerator",
         "set_as_app_menu",
         "set_as_help_menu_for_nsapp",
         "set_as_window_menu",
         "set_as_windows_menu_for_nsapp",
         "set_checked",
         "set_enabled",
         "set_icon",
         "set_text",
         "text"});
  grant(g, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  grant(g, "resources", {"close"});
  grant(g, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  grant(g, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  grant(g, "window",
        {"activity_name",
         "available_monitors",
         "current_monitor",
         "cursor_position",
         "get_all_windows",
         "inner_position",
         "inner_size",
         "is_always_on_top",
         "is_closable",
         "is_decorated",
         "is_enabled",
         "is_focused",
         "is_fullscreen",
         "is_maximizable",
         "is_maximized",
         "is_minimizable",
         "is_minimized",
         "is_resizable",
         "is_visible",
         "monitor_from_point",
         "outer_position",
         "outer_size",
         "primary_monitor",
         "scale_factor",
         "scene_identifier",
         "theme",
         "title",
         "internal_toggle_maximize",
         "set_position",
         "set_size",
         "start_dragging",
         "toggle_maximize"});
  grant(g, "dialog", {"message", "open", "save"});
  grant(g, "os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"});
  grant(g, "process", {"exit", "restart"});
  grant(g, "shell", {"open"});
  grant(g, "updater", {"check", "download", "download_and_install", "install"});
  return g;
}

}  // namespace

AppConfig build_app_config() {
  AppConfig c;
  // Filled by position. All five members are strings, so reordering ProductInfo would still
  // compile and silently swap the values.
  c.product = {"Velmar", "0.12.33", "velmar-ide", "AI-native macOS IDE", VELMAR_APP_IDENTIFIER};
  c.window.label = "main";
  c.window.page = "index.html";
  c.window.title = "Velmar";
  c.window.width = 1440;
  c.window.height = 900;
  c.window.min_width = 960;
  c.window.min_height = 600;

  // Keyword sources carry their own single quotes because render_csp copies sources as they stand.
  // The name "script-src" must keep this exact spelling, since render_csp compares against it to
  // place the extra sources. default-src governs the fetch kinds that have no directive of their
  // own.
  c.csp = {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"script-src", {"'self'", "'unsafe-eval'", "blob:"}},
      {"worker-src", {"'self'", "blob:"}},
      {"child-src", {"'self'", "blob:"}},
      {"connect-src",
       {"'self'", "https://api.anthropic.com", "https://api.openai.com", "http://127.0.0.1:*", "http://localhost:*",
        "ws://127.0.0.1:*", "ws://localhost:*"}},
      {"frame-src", {"'self'", "http://127.0.0.1:*", "http://localhost:*"}},
  };
  c.grants = main_window_grants();
  c.shell_open = false;
  c.updater.dialog = false;
  // Tests the first character of the literal, so an empty macro leaves the list without entries
  // instead of holding one blank endpoint.
  if (*VELMAR_UPDATER_ENDPOINT) c.updater.endpoints = {VELMAR_UPDATER_ENDPOINT};
  c.updater.pubkey = VELMAR_UPDATER_PUBKEY;
  c.dev_url = VELMAR_DEV_URL;
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  return c;
}

// A policy of default-src 'self' and script-src 'self' with the extra source 'sha256-x' gives
// "default-src 'self'; script-src 'self' 'sha256-x'". Extras go only into a script-src that is
// already listed; without one they are left out. An empty policy gives an empty string.
std::string render_csp(const std::vector<CspDirective>& csp, const std::vector<std::string>& extra_script_sources) {
  std::string out;
  for (const auto& d : csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
    if (d.name == "script-src") {
      for (const auto& s : extra_script_sources) {
        out += ' ';
        out += s;
      }
    }
  }
  return out;
}

}  // namespace velmar
