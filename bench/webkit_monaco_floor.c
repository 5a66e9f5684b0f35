// The floor of the closed large file: a bare WebKitGTK 4.1 window of the application's size whose
// page is Monaco alone (its own minified build, served on loopback by editor_open.bench.mjs). The
// page opens and closes the same file as the application's editor does and posts each step; this
// program prints every step as a line, so the benchmark measures the web process at the same
// moments. Build: cc -O2 webkit_monaco_floor.c $(pkg-config --cflags --libs webkit2gtk-4.1)
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer p) {
  (void)ucm;
  (void)p;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
}

int main(int argc, char** argv) {
  g_setenv("GDK_GL", "disable", TRUE);
  if (!gtk_init_check(&argc, &argv) || argc < 2) return 1;
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json", TRUE);
  WebKitWebContext* context = webkit_web_context_new();
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "floor");
  g_signal_connect(ucm, "script-message-received::floor", G_CALLBACK(on_message), NULL);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
