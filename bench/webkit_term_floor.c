// The floor of the terminal panel: a bare WebKitGTK 4.1 window whose native side streams lines
// like `base64 -w 99`'s, as a terminal delivers them, by the application's hops: each event one
// string in a GVariant, handed by call_async_javascript_function to an isolated world, which
// dispatches it to the page; the page takes the framed text apart as the application's page does
// and writes it into an xterm.js Terminal of the panel's size and options. A credit window of
// unparsed bytes, opened again by acknowledgements the page posts once a chunk is parsed, holds
// the stream back as the host's terminal reader does. Given a command, the stream is that
// command's output instead, read from a pseudo-terminal of the panel's size in batches of up to
// EVENT_BYTES until the terminal has no more (BYTES is then unused), on a thread, as the host
// reads it: the
// same stream with the producer and the kernel's terminal line discipline behind it. Modes:
//   screen   the terminal opened with the canvas renderer; done once the end marker is painted
//   parse    the terminal never opened; done once the end marker is parsed
//   channel  no terminal: each event acknowledged as soon as it is taken apart
// The stream ends with the line FLOOD_DONE_42, which a command must print last.
// Prints {"mode","bytes","events","ms"} as one line of JSON; the time is taken in the page, from
// its request for the stream to the end.
// Usage: webkit_term_floor MODE BYTES EVENT_BYTES COLS ROWS WIDTH HEIGHT XTERM_DIR [COMMAND]
//   (WIDTH x HEIGHT the CSS pixels of the panel's terminal element; XTERM_DIR holds xterm/ and
//   addon-canvas/, the project's node_modules/@xterm)
// Build: cc -O2 webkit_term_floor.c $(pkg-config --cflags --libs webkit2gtk-4.1)
#include <errno.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char* kWorld = "floor-world";
// The host's terminal reader: bytes sent and not yet acknowledged as parsed, at most.
static const size_t kWindow = 512 * 1024;
static const char* kMarker = "FLOOD_DONE_42";

// The isolated world's half, as webkit_floor.c's: calls go out off window events and are answered
// (the page waits for no answer), events come in through a function the native side calls.
static const char* kBridge =
    "(function () {"
    "  var mh = window.webkit.messageHandlers.floor;"
    "  var dispatch = window.dispatchEvent.bind(window), Custom = window.CustomEvent;"
    "  window.addEventListener('floor:call', function (e) {"
    "    var d = e.detail; e.preventDefault();"
    "    mh.postMessage(JSON.stringify({ cmd: d[0], args: d[1] })).then(function () {});"
    "  });"
    "  window.__floorDeliver = function (framed) { dispatch(new Custom('floor:event', { detail: framed })); };"
    "})();";

// The page: the application's reading of a framed event, the panel's terminal options, and an
// acknowledgement per turn of the event loop of the chunks parsed since the last one.
static const char* kPageTemplate =
    "<!doctype html><html><head><meta charset='utf-8'>"
    "<link rel='stylesheet' href='xterm/css/xterm.css'>"
    "<script src='xterm/lib/xterm.js'></script><script src='addon-canvas/lib/addon-canvas.js'></script>"
    // Size containment, as the panel has: without it every cursor move lays out and repaints the
    // whole window.
    "</head><body style='margin:0'><div id='t' style='contain:strict;width:%dpx;height:%dpx'></div><script>"
    "var MODE = '%s', COLS = %d, ROWS = %d, MARKER = '%s';"
    "function call(cmd, args) { dispatchEvent(new CustomEvent('floor:call', { detail: [cmd, args], cancelable: true "
    "})); }"
    "var count = 0;"
    "function ack() { if (count++ > 0) return;"
    "  queueMicrotask(function () { var n = count; count = 0; call('ack', { chunks: n }); }); }"
    "var term = null, bytes = 0, events = 0, started = 0, arrivedAll = false, finished = false, tail = '';"
    "function finish() { if (finished) return; finished = true;"
    "  call('done', { mode: MODE, bytes: bytes, events: events, ms: performance.now() - started }); }"
    "if (MODE !== 'channel') {"
    "  term = new Terminal({ fontFamily: 'JetBrains Mono, SF Mono, Menlo, monospace', fontSize: 13,"
    "    cursorBlink: true, convertEol: true, cols: COLS, rows: ROWS });"
    "  if (MODE === 'screen') {"
    "    term.open(document.getElementById('t')); term.loadAddon(new CanvasAddon.CanvasAddon());"
    "    term.onRender(function () { if (!arrivedAll) return; var b = term.buffer.active;"
    "      for (var i = 0; i < term.rows; i++) { var l = b.getLine(b.viewportY + i);"
    "        if (l && l.translateToString(true).indexOf(MARKER) !== -1) return finish(); } });"
    "  }"
    "}"
    "addEventListener('floor:event', function (e) {"
    "  var d = e.detail, cut = 0;"
    "  while (d.charCodeAt(cut) >= 48 && d.charCodeAt(cut) <= 57) cut++;"
    "  var end = cut + 1 + Number(d.slice(0, cut)), name = d.slice(cut + 1, end);"
    "  var sep = d.indexOf(':', end), rest = sep + 1 + Number(d.slice(end, sep));"
    "  var payload = JSON.parse(d.slice(sep + 1, rest)); payload.data = d.slice(rest);"
    "  if (name !== 'pty:data') return;"
    "  events++; bytes += payload.data.length;"
    "  var data = payload.data;"
    "  var last = !arrivedAll && ((tail + data.slice(0, MARKER.length)).indexOf(MARKER) !== -1 || data.indexOf(MARKER) "
    "!== -1);"
    "  tail = data.slice(-MARKER.length);"
    "  if (last) arrivedAll = true;"
    "  if (!term) { ack(); if (last) finish(); return; }"
    "  term.write(payload.data, function () { ack(); if (last && MODE === 'parse') finish(); });"
    "});"
    "addEventListener('load', function () { setTimeout(function () { started = performance.now(); call('start', {}); "
    "}, 500); });"
    "</script></body></html>";

static WebKitWebView* view;
static size_t total_bytes, event_bytes, sent_bytes;
// The credit: bytes sent and not yet acknowledged, and the sizes of those chunks, oldest from
// `in_flight_head`. Shared with the command's reader, which waits on `credit_cond` for room.
static GMutex credit_lock;
static GCond credit_cond;
static size_t unacked;
static GArray* in_flight;
static guint in_flight_head;
static char* pool;
static size_t pool_size, pool_at;
// The command's pseudo-terminal, read on a thread of its own as the host reads it.
static const char* command;
static int master = -1;
static int cols, rows;

// Lines of 99 Base64 digits as a terminal shows them (CR LF), random, repeated every few MiB.
static void fill_pool(void) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t line = 101, lines = (4u << 20) / line;
  pool_size = lines * line;
  pool = g_malloc(pool_size);
  guint32 x = 2463534242u;
  for (size_t i = 0; i < lines; i++) {
    char* l = pool + i * line;
    for (size_t j = 0; j < 99; j++) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      l[j] = digits[x & 63];
    }
    l[99] = '\r';
    l[100] = '\n';
  }
}

// The application's framing of an object whose `data` is text: the name's length, ';', the name,
// the other members' JSON length, ':', that JSON, then the text as it is.
static GString* framed_start(size_t n) {
  static const char json[] = "{\"id\":\"pty-1\"}";
  GString* framed = g_string_sized_new(n + 64);
  g_string_printf(framed, "8;pty:data%zu:%s", strlen(json), json);
  return framed;
}

// Counted before the page can see it, so an acknowledgement never comes ahead of its chunk.
static void account(size_t n) {
  g_mutex_lock(&credit_lock);
  sent_bytes += n;
  unacked += n;
  g_array_append_val(in_flight, n);
  g_mutex_unlock(&credit_lock);
}

static gboolean has_room(void) {
  g_mutex_lock(&credit_lock);
  const gboolean room = unacked < kWindow;
  g_mutex_unlock(&credit_lock);
  return room;
}

static void send_framed(GString* framed) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  gsize len = framed->len;
  g_variant_builder_add(
      &args, "{sv}", "event",
      g_variant_new_from_data(G_VARIANT_TYPE_STRING, g_string_free(framed, FALSE), len + 1, TRUE, g_free, NULL));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view, "window.__floorDeliver(event)", -1, arguments, kWorld, NULL,
                                                 NULL, NULL, NULL);
  g_variant_unref(arguments);
}

static void send_lines(void) {
  size_t n = total_bytes - sent_bytes < event_bytes ? total_bytes - sent_bytes : event_bytes;
  // A remainder too short to hold the marker goes with this event.
  if (total_bytes - sent_bytes - n < 64) n = total_bytes - sent_bytes;
  const gboolean last = sent_bytes + n == total_bytes;
  GString* framed = framed_start(n);
  // The marker on a line of its own, as the shell's echo prints it: split over two rows by a
  // wrapped line it would never be seen on one.
  size_t body = last ? n - strlen(kMarker) - 4 : n;
  while (body > 0) {
    size_t take = pool_size - pool_at < body ? pool_size - pool_at : body;
    g_string_append_len(framed, pool + pool_at, (gssize)take);
    pool_at = (pool_at + take) % pool_size;
    body -= take;
  }
  if (last) {
    g_string_append(framed, "\r\n");
    g_string_append(framed, kMarker);
    g_string_append(framed, "\r\n");
  }
  account(n);
  send_framed(framed);
}

static gboolean deliver(gpointer framed) {
  send_framed(framed);
  return G_SOURCE_REMOVE;
}

// As the host's reader: while the window has room, a batch is what the terminal holds, up to
// EVENT_BYTES, handed to the main loop; past the window the terminal is left unread, its buffer
// fills and the command waits in its write.
static gpointer read_command(gpointer data) {
  (void)data;
  for (;;) {
    g_mutex_lock(&credit_lock);
    while (unacked >= kWindow) g_cond_wait(&credit_cond, &credit_lock);
    g_mutex_unlock(&credit_lock);
    struct pollfd fd = {.fd = master, .events = POLLIN};
    if (poll(&fd, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    GString* framed = framed_start(event_bytes);
    const size_t at = framed->len;
    g_string_set_size(framed, at + event_bytes);
    size_t had = 0;
    gboolean ended = FALSE;
    while (had < event_bytes) {
      ssize_t n = read(master, framed->str + at + had, event_bytes - had);
      if (n > 0) {
        had += (size_t)n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      ended = TRUE;  // EIO once the command and its children have closed the terminal
      break;
    }
    g_string_truncate(framed, at + had);
    if (had > 0) {
      account(had);
      g_main_context_invoke(NULL, deliver, framed);
    } else {
      g_string_free(framed, TRUE);
    }
    if (ended) break;
  }
  return NULL;
}

static void start_command(void) {
  struct winsize size = {.ws_row = (unsigned short)rows, .ws_col = (unsigned short)cols};
  pid_t pid = forkpty(&master, NULL, NULL, &size);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command, (char*)NULL);
    _exit(127);
  }
  if (pid < 0) {
    perror("forkpty");
    exit(1);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  g_thread_unref(g_thread_new("reader", read_command, NULL));
}

// The lines made here are sent while less than the window is unacknowledged.
static void pump(void) {
  while (!command && sent_bytes < total_bytes && has_room()) send_lines();
}

static void on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  (void)ucm;
  (void)data;
  char* text = jsc_value_to_string(value);
  if (strncmp(text, "{\"cmd\":\"ack\"", 12) == 0) {
    long chunks = strtol(text + sizeof("{\"cmd\":\"ack\",\"args\":{\"chunks\":") - 1, NULL, 10);
    g_mutex_lock(&credit_lock);
    for (; chunks > 0 && in_flight_head < in_flight->len; chunks--)
      unacked -= g_array_index(in_flight, size_t, in_flight_head++);
    g_cond_signal(&credit_cond);
    g_mutex_unlock(&credit_lock);
    pump();
  } else if (strncmp(text, "{\"cmd\":\"start\"", 14) == 0) {
    if (command) start_command();
    pump();
  } else if (strncmp(text, "{\"cmd\":\"done\"", 13) == 0) {
    const size_t at = sizeof("{\"cmd\":\"done\",\"args\":") - 1;
    printf("%.*s\n", (int)(strlen(text) - at - 1), text + at);
    fflush(stdout);
    gtk_main_quit();
  }
  // Every call is answered, as the application's channel answers an acknowledgement.
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
}

// Painted as the application paints on this machine: without a GPU render node GL would be Mesa's
// software rasteriser, whose threads take the cores the page needs, and the application turns GL
// off there (GDK_GL=disable, which the web process inherits).
static void choose_gl(void) {
  if (g_getenv("GDK_GL") != NULL) return;
  GDir* dir = g_dir_open("/dev/dri", 0, NULL);
  gboolean found = FALSE;
  if (dir) {
    const char* name;
    while ((name = g_dir_read_name(dir)) != NULL)
      if (g_str_has_prefix(name, "renderD")) found = TRUE;
    g_dir_close(dir);
  }
  if (!found) g_setenv("GDK_GL", "disable", TRUE);
}

int main(int argc, char** argv) {
  choose_gl();
  gtk_init(&argc, &argv);
  if (argc != 9 && argc != 10) {
    fprintf(stderr, "usage: %s screen|parse|channel BYTES EVENT_BYTES COLS ROWS WIDTH HEIGHT XTERM_DIR [COMMAND]\n",
            argv[0]);
    return 2;
  }
  const char* mode = argv[1];
  total_bytes = strtoull(argv[2], NULL, 10);
  event_bytes = strtoull(argv[3], NULL, 10);
  cols = atoi(argv[4]);
  rows = atoi(argv[5]);
  const int width = atoi(argv[6]), height = atoi(argv[7]);
  command = argc == 10 ? argv[9] : NULL;
  if ((!command && total_bytes < 64) || event_bytes < 64) return 2;
  in_flight = g_array_new(FALSE, FALSE, sizeof(size_t));
  if (!command) fill_pool();
  char* page = g_strdup_printf(kPageTemplate, width, height, mode, cols, rows, kMarker);
  char* base = g_filename_to_uri(argv[8], NULL, NULL);
  char* base_dir = g_strconcat(base, "/", NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The application's window size: the web view paints as much around the terminal.
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", kWorld);
  g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, NULL, NULL);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, NULL));
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, page, base_dir);
  gtk_widget_show_all(window);
  gtk_main();
  g_free(page);
  g_free(base);
  g_free(base_dir);
  return 0;
}
