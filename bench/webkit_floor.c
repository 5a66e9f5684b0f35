// The floor of the page-to-native channel: a bare WebKitGTK 4.1 window whose page calls a
// script message handler with reply in an isolated world, by the same hops the application uses
// (a window event into the isolated world, postMessage with a reply, and an event back), and
// whose native side does only what any handler must: read the text and answer it. It runs the
// same two loops as startup_ipc.bench.mjs and prints their samples as one line of JSON.
// Build: cc -O2 webkit_floor.c $(pkg-config --cflags --libs webkit2gtk-4.1)
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* kWorld = "floor-world";

// The isolated world's half: it takes calls off window events and hands answers back the same way.
static const char* kBridge =
    "(function () {"
    "  var mh = window.webkit.messageHandlers.floor;"
    "  var dispatch = window.dispatchEvent.bind(window), Custom = window.CustomEvent;"
    "  window.addEventListener('floor:call', function (e) {"
    "    var d = e.detail; e.preventDefault();"
    "    mh.postMessage(JSON.stringify({ cmd: d[1], args: d[2] })).then(function (raw) {"
    "      dispatch(new Custom('floor:answer', { detail: d[0] + ' ' + raw }));"
    "    });"
    "  });"
    "  window.__floorDeliver = function (framed) { dispatch(new Custom('floor:event', { detail: framed })); };"
    "})();";

// The page's half and the two loops, timed inside the page as the application's benchmark does.
static const char* kPage =
    "<!doctype html><script>"
    "var pending = new Map(), next = 0, onEvent = null;"
    "addEventListener('floor:answer', function (e) {"
    "  var d = e.detail, cut = d.indexOf(' '), id = Number(d.slice(0, cut));"
    "  var p = pending.get(id); pending.delete(id); p(JSON.parse(d.slice(cut + 1)));"
    "});"
    "addEventListener('floor:event', function (e) { if (onEvent) onEvent(JSON.parse(e.detail)); });"
    "function invoke(cmd, args) { return new Promise(function (r) { var id = ++next; pending.set(id, r);"
    "  dispatchEvent(new CustomEvent('floor:call', { detail: [id, cmd, args], cancelable: true })); }); }"
    "(async function () {"
    "  for (var i = 0; i < 20; i++) await invoke('noop', {});"
    "  var noop = [];"
    "  for (var i = 0; i < 200; i++) { var s = performance.now();"
    "    for (var j = 0; j < 10; j++) await invoke('noop', {});"
    "    noop.push((performance.now() - s) / 10); }"
    "  var big = 'x'.repeat(1 << 20), mb = [];"
    "  for (var i = 0; i < 60; i++) {"
    "    var got = new Promise(function (r) { onEvent = r; }); var s = performance.now();"
    "    await invoke('echo', { data: big }); var p = await got;"
    "    if (p.data.length !== big.length) throw new Error('short echo');"
    "    mb.push(performance.now() - s); }"
    "  await invoke('done', { noop: noop, mb: mb.slice(10) });"
    "})();"
    "</script>";

static WebKitWebView* view;

// Both calls the native side reads are {"cmd":"done"|"echo","args":{...}}: the arguments start here.
static const size_t kArgsAt = sizeof("{\"cmd\":\"done\",\"args\":") - 1;

static void on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer data) {
  (void)ucm;
  (void)data;
  char* text = jsc_value_to_string(value);
  if (strncmp(text, "{\"cmd\":\"done\"", 13) == 0) {
    // {"cmd":"done","args":{...}}: the samples, printed as the benchmark reads them.
    size_t len = strlen(text);
    printf("%.*s\n", (int)(len - kArgsAt - 1), text + kArgsAt);
    fflush(stdout);
    gtk_main_quit();
  } else if (strncmp(text, "{\"cmd\":\"echo\"", 13) == 0) {
    // The payload goes back as an event, as the application's echo does: a call into the world.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    size_t len = strlen(text);
    char* payload = g_strndup(text + kArgsAt, len - kArgsAt - 1);
    g_variant_builder_add(&args, "{sv}", "framed", g_variant_new_take_string(payload));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(view, "window.__floorDeliver(framed)", -1, arguments, kWorld, NULL,
                                                   NULL, NULL, NULL);
    g_variant_unref(arguments);
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", kWorld);
  g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);
  WebKitUserScript* script = webkit_user_script_new_for_world(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
                                                              NULL, NULL);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, NULL));
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "http://floor.invalid/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
