#include "gtk_shell.h"
#include "logging.h"

#include <glib-unix.h>

#include <csignal>

namespace velmar::platform::gtk {
namespace {

// Long enough for a page busy on a loaded machine to answer, short enough that a hung page does
// not trap the user.
constexpr guint kProbeSeconds = 10;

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

// Events reach the page as posted messages, so the probe posts one too and answers only when its
// own message comes back: by then the page's handler for the request has run, and a page that
// hangs in it never answers.
constexpr const char* kProbeScript = R"JS(return new Promise(function (resolve) {
  var tag = "velmar-close-probe-" + Math.random();
  window.addEventListener("message", function seen(e) {
    if (e.source !== window || !e.data || e.data.velmarProbe !== tag) return;
    window.removeEventListener("message", seen);
    resolve(0);
  });
  window.postMessage({ velmarProbe: tag }, location.origin);
});)JS";

void on_probe_answered(GObject* view, GAsyncResult* result, gpointer p) {
  auto* core = static_cast<ShellCore*>(p);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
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
  webkit_web_view_call_async_javascript_function(core->view, kProbeScript, -1, nullptr, kBridgeWorld, nullptr, nullptr,
                                                 on_probe_answered, core);
  return TRUE;
}

// The page's own bound on its saves is 3 s; past this the process goes whatever the page does.
constexpr guint kTerminationGraceMs = 3500;

void close_now(ShellCore* core) {
  if (core->window)
    gtk_widget_destroy(GTK_WIDGET(core->window));
  else
    gtk_main_quit();
}

gboolean on_grace_over(gpointer p) {
  auto* core = static_cast<ShellCore*>(p);
  log()->warn("the page did not leave within {} ms of the termination request; closing", kTerminationGraceMs);
  close_now(core);
  return G_SOURCE_REMOVE;
}

// The session's SIGTERM (logout, shutdown) would otherwise end the process before the page's
// debounced saves went out: the page is told, saves and exits itself, within the grace period.
gboolean on_terminate(gpointer p) {
  auto* core = static_cast<ShellCore*>(p);
  static bool asked = false;
  if (asked || !core->view || !core->hub.listening(kTerminateRequestedEvent)) {
    close_now(core);
    return G_SOURCE_CONTINUE;
  }
  asked = true;
  log()->info("termination requested; letting the page save first");
  core->hub.emit(kTerminateRequestedEvent, Json::object());
  g_timeout_add(kTerminationGraceMs, on_grace_over, core);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void guard_termination(ShellCore& core) {
  g_unix_signal_add(SIGTERM, on_terminate, &core);
  g_unix_signal_add(SIGINT, on_terminate, &core);
  g_unix_signal_add(SIGHUP, on_terminate, &core);
}

void guard_window_close(ShellCore& core) {
  g_signal_connect(core.window, "delete-event", G_CALLBACK(on_delete), &core);
}

}  // namespace velmar::platform::gtk
