#include "gtk_shell.h"
#include "logging.h"

namespace velmar::platform::gtk {
namespace {

// Long enough for a busy page to answer, short enough that a hung page does not trap the user.
constexpr guint kProbeSeconds = 3;

auto& log() {
  static auto logger = logging::get("shell::gtk::window_close");
  return logger;
}

gboolean on_unanswered(gpointer p) {
  auto* core = static_cast<ShellCore*>(p);
  core->close_timer = 0;
  log()->warn("the page did not answer a close request within {} s; closing", kProbeSeconds);
  if (core->window) gtk_widget_destroy(GTK_WIDGET(core->window));
  return G_SOURCE_REMOVE;
}

// The probe runs after the event's delivery, in the same page thread: its answer means the
// page has seen the request and is alive to decide.
void on_probe_answered(GObject* view, GAsyncResult* result, gpointer p) {
  auto* core = static_cast<ShellCore*>(p);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    // A page gone or reloading cannot answer; the timer decides.
    g_error_free(error);
    return;
  }
  if (core->close_timer != 0) g_source_remove(core->close_timer);
  core->close_timer = 0;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* core = static_cast<ShellCore*>(p);
  // A page that never subscribed (still loading, or reloading after a crash) has nothing to keep.
  if (!core->view || !core->hub.listening(kCloseRequestedEvent)) return FALSE;
  if (core->close_timer != 0) return TRUE;
  core->hub.emit(kCloseRequestedEvent, Json::object());
  core->close_timer = g_timeout_add_seconds(kProbeSeconds, on_unanswered, core);
  webkit_web_view_evaluate_javascript(core->view, "0", -1, nullptr, nullptr, nullptr, on_probe_answered, core);
  return TRUE;
}

}  // namespace

void guard_window_close(ShellCore& core) {
  g_signal_connect(core.window, "delete-event", G_CALLBACK(on_delete), &core);
}

}  // namespace velmar::platform::gtk
