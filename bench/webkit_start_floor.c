// The floor of start-up and idle memory: a bare WebKitGTK 4.1 window of the application's size,
// started with the same GL choices the application makes on a machine without a GPU (GDK's GL
// off, no EGL vendor in sight while the web context is made), whose page sends one message with
// reply as soon as it runs. It prints the same log line as the host, so startup_idle.bench.mjs
// times and measures it as one more binary. Build: cc -O2 webkit_start_floor.c $(pkg-config --cflags --libs webkit2gtk-4.1)
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

// Milliseconds since the kernel started this process, as the host counts them.
static long process_age_ms(void) {
  FILE* f = fopen("/proc/self/stat", "r");
  if (!f) return -1;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char* p = strrchr(buf, ')');
  unsigned long long start = 0;
  if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &start) != 1)
    return -1;
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (long)(now.tv_sec * 1000 + now.tv_nsec / 1000000 - (long long)start * 1000 / sysconf(_SC_CLK_TCK));
}

static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
  (void)ucm;
  (void)p;
  static gboolean answered = FALSE;
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  if (!answered) {
    answered = TRUE;
    printf("first command answered %ld ms after the process started\n", process_age_ms());
    fflush(stdout);
  }
  return TRUE;
}

int main(int argc, char** argv) {
  g_setenv("GDK_GL", "disable", TRUE);
  if (!gtk_init_check(&argc, &argv)) return 1;
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json", TRUE);
  WebKitWebContext* context = webkit_web_context_new();
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><body>floor<script>window.webkit.messageHandlers.floor.postMessage('{}')</script>",
                            "http://localhost/");
  g_unsetenv("GDK_GL");
  gtk_widget_show_all(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_main();
  return 0;
}
