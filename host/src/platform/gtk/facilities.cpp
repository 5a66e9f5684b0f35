/*
 * Answers the page's native calls on GTK: each call names an operation such as "window|set_size"
 * and carries JSON arguments. GtkFacilities::call hands dialogs and updater work the Reply itself,
 * since their answers may come later, and looks up the other supported operations in a table of
 * synchronous handlers whose returned result it sends at once. Handlers first turn arguments into
 * typed values or an error, then act on the shared ShellCore: its window, view, event hub,
 * configuration and last button press. GTK and GDK count in logical pixels, so handlers multiply
 * by the scale factor on the way out and divide physical input by it on the way in. The window and
 * view pointers become null when the window is destroyed, so handlers test them on each call.
 * Updater operations run on a detached worker and report progress through the event hub.
 */
#include "gtk_shell.h"
#include "logging.h"
#include "shell_paths.h"
#include "updater.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmar::platform::gtk {
namespace {

using Sync = std::function<CommandResult(ShellCore&, const std::string& op, const Json& args)>;

auto& log() {
  static auto logger = logging::get("shell::gtk::facilities");
  return logger;
}

// ---- argument reading -------------------------------------------------------------------

Expected<const Json*> member(const std::string& op, const Json& args, const char* key) {
  // An explicit null counts as missing. The order of the tests matters: indexing a const Json
  // needs an object that is known to hold the key.
  if (!args.is_object() || !args.contains(key) || args[key].is_null())
    return err(bad_arg(op, key, "command " + op + " missing required key " + key));
  // Points into args, copying nothing, so the result must not outlive the call's arguments.
  return &args[key];
}

// Checks the type only: an empty string passes, and a handler that minds must test for it.
Expected<std::string> text_arg(const std::string& op, const Json& args, const char* key) {
  auto v = member(op, args, key);
  if (!v) return err(v.error());
  if (!(*v)->is_string()) return err(bad_arg(op, key, "expected a string, found " + std::string((*v)->type_name())));
  return (*v)->get<std::string>();
}

// A value of the wrong type is treated like an absent one, where text_arg would report an error;
// use this only for keys the operation can do without.
std::optional<std::string> opt_text(const Json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return std::nullopt;
}

// All or nothing: one item that is not a string fails the whole list. An empty array is accepted
// and gives an empty vector.
Expected<std::vector<std::string>> list_arg(const std::string& op, const Json& args, const char* key) {
  auto v = member(op, args, key);
  if (!v) return err(v.error());
  if (!(*v)->is_array()) return err(bad_arg(op, key, "expected an array of strings"));
  std::vector<std::string> out;
  for (const auto& item : **v) {
    if (!item.is_string()) return err(bad_arg(op, key, "expected an array of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

enum class Unit { Physical, Logical };

// The numbers keep the order of the two keys given to pair_arg: width then height for a size, x
// then y for a position. They stay in the stated unit; the handler converts them.
struct Pair {
  Unit unit;
  double a;
  double b;
};

// {type: "Physical"|"Logical", <a>, <b>}: a size or a position as the page states it.
Expected<Pair> pair_arg(const std::string& op, const Json& args, const char* key, const char* a, const char* b) {
  auto v = member(op, args, key);
  if (!v) return err(v.error());
  const Json& j = **v;
  if (!j.is_object()) return err(bad_arg(op, key, "expected an object with type, " + std::string(a) + " and " + b));
  // A missing or non-string type becomes an empty string, so it ends in the same error as an
  // unknown unit.
  std::string type = j.contains("type") && j["type"].is_string() ? j["type"].get<std::string>() : "";
  if (type != "Physical" && type != "Logical") return err(bad_arg(op, key, "type must be \"Physical\" or \"Logical\""));
  // Both numbers are checked here, so the reads in the return below cannot meet a missing key or a
  // wrong type.
  for (const char* k : {a, b})
    if (!j.contains(k) || !j[k].is_number()) return err(bad_arg(op, key, std::string(k) + " must be a number"));
  return Pair{type == "Physical" ? Unit::Physical : Unit::Logical, j[a].get<double>(), j[b].get<double>()};
}

// ---- window geometry -----------------------------------------------------------------------

Expected<GtkWindow*> window_of(ShellCore& core) {
  // The shell's destroy handler clears this pointer, and a call from the page can still be handled
  // after that.
  if (!core.window) return err("the window \"main\" is gone");
  return core.window;
}

// A whole number in GTK 3. Logical pixels times this value give physical ones.
int scale_of(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

Json xy(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json wh(int w, int h) { return Json{{"width", w}, {"height", h}}; }

// A widget that is not realized has no GdkWindow; the zero returned then makes every flag tested
// against it read as false.
GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  return gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
}

// Uses the monitor's own scale, which can differ from the window's. A monitor at logical x 1920
// with 1920×1080 logical pixels and scale 2 is reported at x 3840 with size 3840×2160. A null
// monitor becomes JSON null, so callers can pass on a GDK lookup that found nothing.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  Json j = Json::object();
  j["name"] = model ? Json(model) : Json(nullptr);
  j["size"] = wh(r.width * scale, r.height * scale);
  j["position"] = xy(r.x * scale, r.y * scale);
  j["scale_factor"] = scale;
  return j;
}

// Falls back to the default display so that monitor and cursor queries still work once the window
// is gone.
GdkDisplay* display_of(ShellCore& core) {
  return core.window ? gtk_widget_get_display(GTK_WIDGET(core.window)) : gdk_display_get_default();
}

// Wraps a handler that needs the window. The window is looked up on each call, not when the
// wrapper is made, because the wrappers live in a static table that outlasts the window.
template <typename Fn>
Sync with_window(Fn fn) {
  return [fn](ShellCore& core, const std::string& op, const Json& args) -> CommandResult {
    auto w = window_of(core);
    if (!w) return err(w.error());
    return fn(*w, op, args);
  };
}

// For yes/no queries. The cast to bool matters for the handlers that return a masked state bit:
// without it the page would receive the bit's number instead of true.
template <typename Fn>
Sync window_flag(Fn fn) {
  return with_window(
      [fn](GtkWindow* w, const std::string&, const Json&) -> CommandResult { return Json(bool(fn(w))); });
}

CommandResult not_on_linux(ShellCore&, const std::string& op, const Json&) {
  return err(op + " is not available on Linux");
}

// Takes the core itself, since with_window passes on only the window and this also reads and
// clears core.press.
CommandResult start_dragging(ShellCore& core, const std::string&, const Json&) {
  auto w = window_of(core);
  if (!w) return err(w.error());
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(*w));
  GdkSeat* seat = gdk_display_get_default_seat(display_of(core));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Stays zero when the window is not realized or the seat has no pointer. The button test below
  // then fails, which is also what guarantees a non-null pointer for the position query after it.
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  if (gw && pointer) gdk_device_get_state(pointer, gw, nullptr, &mask);
  // The page asks after its mousedown has travelled through the channel: what counts is whether
  // the button is still held now, not what the last press event said.
  if (!(mask & GDK_BUTTON1_MASK))
    return err("start_dragging needs the primary mouse button to be held down over the window");
  int x = 0, y = 0;
  // Root coordinates in logical pixels, as gtk_window_begin_move_drag expects them, so no scale
  // factor is applied here.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The recorded press supplies the event time the window manager wants for a drag. If the shell
  // has no press on record while the button is held, the current-time constant stands in.
  guint32 time = core.press.down ? core.press.time : GDK_CURRENT_TIME;
  gtk_window_begin_move_drag(*w, GDK_BUTTON_PRIMARY, x, y, time);
  core.press.down = false;  // the window manager owns the pointer until the drag ends
  return ok_null();
}

// Both branches only ask the window manager, so a null answer means the request was made, not that
// the window has already changed.
CommandResult toggle_maximize(GtkWindow* w, const std::string&, const Json&) {
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
  return ok_null();
}

// Derived from the GTK settings: dark if the application prefers the dark variant or the theme's
// name contains "dark" in any case. "Adwaita-dark" gives "dark"; "Adwaita" without the preference
// gives "light".
std::string theme_of(GtkWindow* w) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // g_object_get hands over a copy of the name, which must be released with g_free; the copy may
  // be null when no theme is set.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  for (auto& c : theme) c = static_cast<char>(g_ascii_tolower(c));
  // The || binds tighter than the ?:, so either condition alone selects "dark".
  return prefer_dark || theme.find("dark") != std::string::npos ? "dark" : "light";
}

// ---- events -------------------------------------------------------------------------------

Expected<std::string> event_name(const std::string& op, const Json& args) {
  // The four event operations read their name through here, so listening and emitting accept the
  // same set of names.
  auto name = text_arg(op, args, "event");
  if (!name) return name;
  if (!valid_event_name(*name))
    return err(bad_arg(op, "event", "event names may only hold letters, digits, '-', '/', ':' and '_'"));
  return name;
}

// By reference: an emitted payload may be megabytes, and emit copies what it keeps.
const Json& payload_of(const Json& args) {
  // Static, because the function returns a reference: a local null would be gone before the caller
  // read it. A call without a payload thus emits JSON null.
  static const Json none(nullptr);
  if (!args.is_object()) return none;
  auto it = args.find("payload");
  return it == args.end() ? none : *it;
}

// ---- process ------------------------------------------------------------------------------

[[noreturn]] void end_process(int code) {
  // _exit runs no atexit handlers or static destructors and writes out no stdio buffers, so what
  // is still buffered must be flushed by hand first. Skipping the destructors also means that
  // statics are not torn down under a detached worker that still uses them.
  logging::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// An absent or null code means 0. On success the process ends inside this call, so the page gets
// an answer only when the code is refused. The system keeps the low eight bits of the status: 256
// is seen by the parent as 0.
CommandResult process_exit(ShellCore&, const std::string& op, const Json& args) {
  int code = 0;
  if (args.is_object() && args.contains("code") && !args["code"].is_null()) {
    if (!args["code"].is_number_integer()) return err(bad_arg(op, "code", "expected an integer"));
    code = args["code"].get<int>();
  }
  end_process(code);
}

// The path recorded at start, not the exe link: after an update's swap the link follows the old
// folder, while the recorded path names the new version.
CommandResult process_restart(ShellCore&, const std::string&, const Json&) {
  // Coming back from relaunch is taken as failure: the error is read without testing for success,
  // so relaunch must not return with a value.
  auto done = updater::relaunch();
  return err(done.error());
}

// ---- os -----------------------------------------------------------------------------------

Json uname_field(char (utsname::*field)[65]) {
  // The member pointer selects the field, and its type spells out the 65-byte arrays of Linux's
  // utsname. If uname fails the page receives null.
  utsname u{};
  if (uname(&u) != 0) return nullptr;
  return std::string(u.*field);
}

// Follows the POSIX order of precedence, and an empty variable counts as unset: with LC_ALL empty,
// LC_MESSAGES unset and LANG=de_DE.UTF-8, LANG decides.
Json locale_now() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      auto tag = bcp47_from_posix_locale(v);
      // The first non-empty variable settles the matter. If its value has no language tag the
      // answer is null, and the later variables are not tried, since they are overridden by it.
      return tag ? Json(*tag) : Json(nullptr);
    }
  }
  return nullptr;
}

// ---- path ---------------------------------------------------------------------------------

CommandResult path_one(const std::string& op, const Json& args, std::string (*fn)(const std::string&)) {
  auto p = text_arg(op, args, "path");
  if (!p) return err(p.error());
  return Json(fn(*p));
}

CommandResult path_basename(ShellCore&, const std::string& op, const Json& args) {
  auto p = text_arg(op, args, "path");
  if (!p) return err(p.error());
  // The extension is optional; when it is missing or not a string, an empty one is passed on.
  return Json(path_base(*p, opt_text(args, "ext").value_or("")));
}

CommandResult path_resolve_directory(ShellCore&, const std::string& op, const Json& args) {
  auto dir = text_arg(op, args, "directory");
  if (!dir) return err(dir.error());
  auto base = user_directory(*dir);
  if (!base) return err(bad_arg(op, "directory", "unknown directory \"" + *dir + "\""));
  auto rest = opt_text(args, "path");
  // Without a path, or with an empty one, the directory is returned exactly as user_directory gave
  // it and path_join is not involved.
  return Json(rest && !rest->empty() ? path_join({*base, *rest}) : *base);
}

// ---- webview ------------------------------------------------------------------------------

CommandResult toggle_devtools(ShellCore& core, const std::string&, const Json&) {
  if (!core.view) return err("the window \"main\" is gone");
  // The inspector is only available while developer extras are on, so this comes before showing
  // it. The setting stays on after the inspector is closed.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(core.view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(core.view);
  // The inspector has a web view of its own only while it is open, so a non-null one serves as the
  // test for "shown".
  if (webkit_web_inspector_get_web_view(inspector))
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  return ok_null();
}

// Maps "facility|command" to its handler. Built once, on first use, and shared by later calls, so
// a handler must take its state from the ShellCore it is given and capture nothing that belongs to
// a single call.
const std::unordered_map<std::string, Sync>& table() {
  static const std::unordered_map<std::string, Sync> t = [] {
    std::unordered_map<std::string, Sync> m;
    // window: queries answer physical pixels (logical × scale factor)
    m["window|scale_factor"] =
        with_window([](GtkWindow* w, auto&, auto&) -> CommandResult { return Json(scale_of(w)); });
    // The content size without the window manager's frame: 1280×800 logical at scale 2 is answered
    // as 2560×1600.
    m["window|inner_size"] = with_window([](GtkWindow* w, auto&, auto&) -> CommandResult {
      int width = 0, height = 0, s = scale_of(w);
      gtk_window_get_size(w, &width, &height);
      return wh(width * s, height * s);
    });
    m["window|outer_size"] = with_window([](GtkWindow* w, auto&, auto&) -> CommandResult {
      int s = scale_of(w);
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
      // The frame extents include the window manager's borders and title bar. They need a
      // GdkWindow; before there is one, the plain window size is the nearest answer.
      GdkRectangle r{0, 0, 0, 0};
      if (gw)
        gdk_window_get_frame_extents(gw, &r);
      else
        gtk_window_get_size(w, &r.width, &r.height);
      return wh(r.width * s, r.height * s);
    });
    m["window|outer_position"] = with_window([](GtkWindow* w, auto&, auto&) -> CommandResult {
      int x = 0, y = 0, s = scale_of(w);
      gtk_window_get_position(w, &x, &y);
      return xy(x * s, y * s);
    });
    // The GdkWindow's origin is the corner of the content itself, whereas outer_position reports
    // where the window manager's frame is placed.
    m["window|inner_position"] = with_window([](GtkWindow* w, auto&, auto&) -> CommandResult {
      int x = 0, y = 0, s = scale_of(w);
      if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w)))
        gdk_window_get_origin(gw, &x, &y);
      else
        gtk_window_get_position(w, &x, &y);
      return xy(x * s, y * s);
    });
    m["window|is_maximized"] = window_flag([](GtkWindow* w) { return gtk_window_is_maximized(w); });
    m["window|is_focused"] = window_flag([](GtkWindow* w) { return gtk_window_is_active(w); });
    m["window|is_visible"] = window_flag([](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)); });
    m["window|is_fullscreen"] = window_flag([](GtkWindow* w) { return state_of(w) & GDK_WINDOW_STATE_FULLSCREEN; });
    m["window|is_minimized"] = window_flag([](GtkWindow* w) { return state_of(w) & GDK_WINDOW_STATE_ICONIFIED; });
    m["window|is_always_on_top"] = window_flag([](GtkWindow* w) { return state_of(w) & GDK_WINDOW_STATE_ABOVE; });
    m["window|is_decorated"] = window_flag([](GtkWindow* w) { return gtk_window_get_decorated(w); });
    m["window|is_resizable"] = window_flag([](GtkWindow* w) { return gtk_window_get_resizable(w); });
    // GTK has no separate switch for maximizing, so this follows resizable.
    m["window|is_maximizable"] = window_flag([](GtkWindow* w) { return gtk_window_get_resizable(w); });
    m["window|is_minimizable"] = window_flag([](GtkWindow*) { return true; });
    m["window|is_closable"] = window_flag([](GtkWindow* w) { return gtk_window_get_deletable(w); });
    m["window|is_enabled"] = window_flag([](GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)); });
    m["window|title"] = with_window([](GtkWindow* w, auto&, auto&) -> CommandResult {
      const char* t = gtk_window_get_title(w);
      return Json(t ? t : "");
    });
    m["window|theme"] = with_window([](GtkWindow* w, auto&, auto&) -> CommandResult { return Json(theme_of(w)); });
    m["window|set_size"] = with_window([](GtkWindow* w, const std::string& op, const Json& args) -> CommandResult {
      auto size = pair_arg(op, args, "size", "width", "height");
      if (!size) return err(size.error());
      // Physical input is divided down to GTK's logical pixels: 1600×900 at scale 2 resizes to
      // 800×450. Logical input is used as it is.
      double div = size->unit == Unit::Physical ? scale_of(w) : 1;
      int width = static_cast<int>(size->a / div), height = static_cast<int>(size->b / div);
      // Tested after the division and the cut to whole pixels, so a positive request can still be
      // refused: a physical width of 1 at scale 2 becomes 0.
      if (width <= 0 || height <= 0) return err(bad_arg(op, "size", "width and height must be positive"));
      gtk_window_resize(w, width, height);
      return ok_null();
    });
    m["window|set_position"] = with_window([](GtkWindow* w, const std::string& op, const Json& args) -> CommandResult {
      auto pos = pair_arg(op, args, "position", "x", "y");
      if (!pos) return err(pos.error());
      // Converted as in set_size but with no lower bound, because coordinates left of or above the
      // origin are valid. The cast cuts towards zero: physical -3 at scale 2 becomes -1.
      double div = pos->unit == Unit::Physical ? scale_of(w) : 1;
      gtk_window_move(w, static_cast<int>(pos->a / div), static_cast<int>(pos->b / div));
      return ok_null();
    });
    m["window|start_dragging"] = start_dragging;
    m["window|toggle_maximize"] = with_window(toggle_maximize);
    // A second name for the same handler; a change to toggle_maximize affects both.
    m["window|internal_toggle_maximize"] = with_window(toggle_maximize);
    m["window|current_monitor"] = [](ShellCore& core, auto&, auto&) -> CommandResult {
      GdkDisplay* d = display_of(core);
      // Without a realized window there is nothing to locate, so the primary monitor is reported;
      // if the display names no primary one either, the answer is null.
      GdkWindow* gw = core.window ? gtk_widget_get_window(GTK_WIDGET(core.window)) : nullptr;
      return monitor_json(gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d));
    };
    m["window|primary_monitor"] = [](ShellCore& core, auto&, auto&) -> CommandResult {
      return monitor_json(gdk_display_get_primary_monitor(display_of(core)));
    };
    m["window|available_monitors"] = [](ShellCore& core, auto&, auto&) -> CommandResult {
      GdkDisplay* d = display_of(core);
      Json all = Json::array();
      for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
        all.push_back(monitor_json(gdk_display_get_monitor(d, i)));
      return all;
    };
    m["window|monitor_from_point"] = [](ShellCore& core, const std::string& op, const Json& args) -> CommandResult {
      // Both coordinates are checked before either is read, which also settles that args is an
      // object.
      for (const char* k : {"x", "y"})
        if (!args.is_object() || !args.contains(k) || !args[k].is_number())
          return err(bad_arg(op, k, std::string(k) + " must be a number"));
      GdkDisplay* d = display_of(core);
      // The point arrives in physical pixels and is divided by the main window's scale, or by 1
      // once the window is gone: x 3000 at scale 2 looks up logical x 1500.
      int s = core.window ? scale_of(core.window) : 1;
      return monitor_json(gdk_display_get_monitor_at_point(d, static_cast<int>(args["x"].get<double>() / s),
                                                           static_cast<int>(args["y"].get<double>() / s)));
    };
    m["window|cursor_position"] = [](ShellCore& core, auto&, auto&) -> CommandResult {
      GdkSeat* seat = gdk_display_get_default_seat(display_of(core));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return err("no pointer device");
      int x = 0, y = 0, s = core.window ? scale_of(core.window) : 1;
      // Relative to the root window, not to the application's window.
      gdk_device_get_position(pointer, nullptr, &x, &y);
      return xy(x * s, y * s);
    };
    m["window|get_all_windows"] = [](ShellCore& core, auto&, auto&) -> CommandResult {
      return Json::array({core.config.window.label});
    };
    m["window|activity_name"] = not_on_linux;
    m["window|scene_identifier"] = not_on_linux;

    // event
    m["event|listen"] = [](ShellCore& core, const std::string& op, const Json& args) -> CommandResult {
      auto name = event_name(op, args);
      if (!name) return err(name.error());
      // The hub counts listeners per name: after two listens, one unlisten still leaves the event
      // delivered. Loading a new document resets the counts.
      core.hub.listen(*name);
      return ok_null();
    };
    m["event|unlisten"] = [](ShellCore& core, const std::string& op, const Json& args) -> CommandResult {
      auto name = event_name(op, args);
      if (!name) return err(name.error());
      core.hub.unlisten(*name);
      return ok_null();
    };
    m["event|emit"] = [](ShellCore& core, const std::string& op, const Json& args) -> CommandResult {
      auto name = event_name(op, args);
      if (!name) return err(name.error());
      // Succeeds whether or not the page listens; the hub silently drops an event nobody has asked
      // for.
      core.hub.emit(*name, payload_of(args));
      return ok_null();
    };
    m["event|emit_to"] = [](ShellCore& core, const std::string& op, const Json& args) -> CommandResult {
      auto name = event_name(op, args);
      if (!name) return err(name.error());
      auto target = member(op, args, "target");
      if (!target) return err(target.error());
      const Json& t = **target;
      // The target may be a bare label or an object holding one, so "main" and {"label": "main"}
      // mean the same. Any other form leaves this empty and is an error.
      std::optional<std::string> label;
      if (t.is_string()) label = t.get<std::string>();
      if (t.is_object() && t.contains("label") && t["label"].is_string()) label = t["label"].get<std::string>();
      if (!label) return err(bad_arg(op, "target", "expected a window label"));
      // Only "main" exists; an event for another target has nobody to reach.
      if (*label == core.config.window.label) core.hub.emit(*name, payload_of(args));
      return ok_null();
    };

    // app
    m["app|name"] = [](ShellCore& core, auto&, auto&) -> CommandResult { return Json(core.config.product.name); };
    m["app|version"] = [](ShellCore& core, auto&, auto&) -> CommandResult { return Json(core.config.product.version); };
    m["app|identifier"] = [](ShellCore& core, auto&, auto&) -> CommandResult {
      return Json(core.config.product.identifier);
    };
    m["app|shell_version"] = [](ShellCore&, auto&, auto&) -> CommandResult { return Json(kShellVersion); };
    m["app|bundle_type"] = [](ShellCore&, auto&, auto&) -> CommandResult { return ok_null(); };
    m["app|supports_multiple_windows"] = [](ShellCore&, auto&, auto&) -> CommandResult { return Json(false); };
    // Registering and removing a listener are accepted but do nothing, so a page that makes these
    // calls sees success.
    m["app|register_listener"] = [](ShellCore&, auto&, auto&) -> CommandResult { return ok_null(); };
    m["app|remove_listener"] = [](ShellCore&, auto&, auto&) -> CommandResult { return ok_null(); };

    // os
    m["os|platform"] = [](ShellCore&, auto&, auto&) -> CommandResult { return Json("linux"); };
    m["os|os_type"] = [](ShellCore&, auto&, auto&) -> CommandResult { return Json("linux"); };
    m["os|family"] = [](ShellCore&, auto&, auto&) -> CommandResult { return Json("unix"); };
    m["os|exe_extension"] = [](ShellCore&, auto&, auto&) -> CommandResult { return Json(""); };
    m["os|arch"] = [](ShellCore&, auto&, auto&) -> CommandResult { return uname_field(&utsname::machine); };
    // The kernel's release, not the version of the distribution.
    m["os|version"] = [](ShellCore&, auto&, auto&) -> CommandResult { return uname_field(&utsname::release); };
    m["os|locale"] = [](ShellCore&, auto&, auto&) -> CommandResult { return locale_now(); };

    // process
    m["process|exit"] = process_exit;
    m["process|restart"] = process_restart;

    // path
    m["path|basename"] = path_basename;
    m["path|dirname"] = [](ShellCore&, const std::string& op, const Json& a) { return path_one(op, a, path_dir); };
    m["path|extname"] = [](ShellCore&, const std::string& op, const Json& a) { return path_one(op, a, path_ext); };
    m["path|normalize"] = [](ShellCore&, const std::string& op, const Json& a) {
      return path_one(op, a, path_normalize);
    };
    m["path|is_absolute"] = [](ShellCore&, const std::string& op, const Json& args) -> CommandResult {
      auto p = text_arg(op, args, "path");
      if (!p) return err(p.error());
      // Purely a test of the text: the file system is not consulted, and an empty path is not
      // absolute.
      return Json(!p->empty() && (*p)[0] == '/');
    };
    m["path|join"] = [](ShellCore&, const std::string& op, const Json& args) -> CommandResult {
      auto parts = list_arg(op, args, "paths");
      if (!parts) return err(parts.error());
      return Json(path_join(*parts));
    };
    m["path|resolve"] = [](ShellCore&, const std::string& op, const Json& args) -> CommandResult {
      auto parts = list_arg(op, args, "paths");
      if (!parts) return err(parts.error());
      // The current directory is read on each call, so the same relative parts can resolve
      // differently if the process changes it.
      return Json(path_resolve(*parts, current_directory()));
    };
    m["path|resolve_directory"] = path_resolve_directory;

    // webview
    m["webview|get_all_webviews"] = [](ShellCore& core, auto&, auto&) -> CommandResult {
      const auto& label = core.config.window.label;
      // The single view shares its label with the window that holds it.
      return Json::array({Json{{"label", label}, {"windowLabel", label}}});
    };
    m["webview|webview_position"] = [](ShellCore& core, auto&, auto&) -> CommandResult {
      if (!core.view || !core.window) return err("the window \"main\" is gone");
      int x = 0, y = 0, s = scale_of(core.window);
      // Maps the view's top left corner into the window's coordinates, giving a position inside
      // the window rather than on the screen.
      gtk_widget_translate_coordinates(GTK_WIDGET(core.view), GTK_WIDGET(core.window), 0, 0, &x, &y);
      return xy(x * s, y * s);
    };
    m["webview|webview_size"] = [](ShellCore& core, auto&, auto&) -> CommandResult {
      if (!core.view || !core.window) return err("the window \"main\" is gone");
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(core.view), &a);
      int s = scale_of(core.window);
      return wh(a.width * s, a.height * s);
    };
    m["webview|internal_toggle_devtools"] = toggle_devtools;

    // Has its own entry so that the caller learns the reason instead of the general "not
    // available" answer.
    m["shell|open"] = [](ShellCore&, auto&, auto&) -> CommandResult {
      return err("opening addresses through the shell is disabled; the host opens them");
    };
    return m;
  }();
  return t;
}

// Searching backwards from position 0 can only match at the start, so the rest of the string is
// not scanned.
bool has_prefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// ---- updater ------------------------------------------------------------------------------

inline constexpr const char* kDownloadEvent = "updater:download";

// One service for the whole process, made on the first updater call. The settings are copied from
// the configuration at that moment; the argument of later calls has no effect.
updater::Service& update_service(const AppConfig& config) {
  static updater::Service service([&config] {
    updater::ServiceSettings s;
    // Only the first configured endpoint is used.
    s.feed.endpoint = config.updater.endpoints.empty() ? "" : config.updater.endpoints.front();
    s.feed.pubkey = config.updater.pubkey;
    s.feed.current_version = config.product.version;
    s.install_dir = updater::install_dir_of(updater::recorded_executable());
    return s;
  }());
  return service;
}

// The network and the unpacking run on a worker; the reply is answered from there.
void updater_call(ShellCore& core, const std::string& op, const Json& args, Reply reply) {
  auto& service = update_service(core.config);
  std::uint64_t rid = 0;
  // A check is the only operation that needs no id. The others must name the update they act on,
  // and an unknown updater operation is therefore refused for a missing rid before its name is
  // looked at.
  if (op != "updater|check") {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
      return reply.send(err(bad_arg(op, "rid", "expected the id of an offered update")));
    rid = args["rid"].get<std::uint64_t>();
  }
  // The worker may outlive this call, so it keeps a pointer to the hub, which has to stay alive
  // until the worker ends. Emitting from there is allowed because the hub passes delivery on to
  // the main thread.
  EventHub* hub = &core.hub;
  auto progress = [hub, rid](const updater::Download& d) {
    Json payload = updater::to_json(d);
    // The id is added to each progress event so that the page can tell which update it belongs to.
    payload["rid"] = rid;
    hub->emit(kDownloadEvent, payload);
  };
  try {
    // The operation name and id are copied and the reply is moved in, because the caller's
    // references end when this function returns. The service is a static and can be held by
    // reference.
    std::thread([&service, op, rid, progress, reply = std::move(reply)]() mutable {
      if (op == "updater|check") return reply.send(service.check());
      if (op == "updater|download") return reply.send(service.download(rid, progress));
      if (op == "updater|install") return reply.send(service.install(rid));
      if (op == "updater|download_and_install") return reply.send(service.download_and_install(rid, progress));
      reply.send(err("plugin:" + op + " is not available on Linux"));
    }).detach();
  } catch (const std::system_error& e) {
    // The reply has already been moved into the worker's closure by now, so it can no longer be
    // used here.
    log()->error("could not start the updater's worker: {}", e.what());
  }
}

}  // namespace

// Must run on the main thread, since the handlers call GTK directly. The order of the tests
// matters: dialogs and updater operations are not in the table, so they have to be taken out
// before the lookup.
void GtkFacilities::call(const std::string& op, const Json& args, Reply reply) {
  if (op == "dialog|message") return message_dialog(core_, op, args, std::move(reply));
  if (op == "dialog|open" || op == "dialog|save") return file_dialog(core_, op, args, std::move(reply));
  if (has_prefix(op, "updater|")) return updater_call(core_, op, args, std::move(reply));
  // Whole families this platform does not offer are refused here without the warning that an
  // unknown name gets below.
  if (has_prefix(op, "menu|") || has_prefix(op, "tray|") || has_prefix(op, "image|") || has_prefix(op, "resources|"))
    return reply.send(err(op + " is not available on Linux"));
  const auto& t = table();
  auto it = t.find(op);
  if (it == t.end()) {
    logging::log_repeating(*log(), spdlog::level::warn, "no facility operation", "no facility operation {}",
                           logging::outside(op));
    return reply.send(err("plugin:" + op + " is not available on Linux"));
  }
  // The handler runs to its end before the reply goes out, so anything slow here would hold up the
  // window; such work belongs on a worker, as the updater's does.
  reply.send(it->second(core_, op, args));
}

}  // namespace velmar::platform::gtk
