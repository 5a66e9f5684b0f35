#include "gtk_shell.h"

#include "logging.h"
#include "platform/shell.h"
#include "window_icons.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace velmar::platform {
namespace gtk {
namespace {

auto& log() {
  static auto logger = logging::get("shell::gtk");
  return logger;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Appended in place: `std::string(kAppOrigin) + "/"` draws a bogus -Warray-bounds from GCC 12 at
// -O2 once <string> comes from the precompiled header.
std::string app_page_prefix() {
  std::string prefix(kAppOrigin);
  prefix += '/';
  return prefix;
}

bool is_web_address(std::string_view uri) { return starts_with(uri, "http://") || starts_with(uri, "https://"); }

bool is_loopback_address(std::string_view uri) {
  for (auto prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"})
    if (starts_with(uri, prefix)) return true;
  return false;
}

void open_externally(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    logging::log_repeating(*log(), spdlog::level::warn, "could not open externally", "could not open {} externally: {}",
                           logging::outside(uri), logging::outside(error ? error->message : "unknown error"));
    g_clear_error(&error);
  }
}

// Runs `fn` on the main thread: at once when already there, else from the main loop.
template <typename Fn>
void on_main_thread(Fn fn) {
  auto* heap = new Fn(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Fn*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<Fn*>(p); });
}

// Runs `fn` on the main thread from the main loop, after every source posted before it of the
// same priority, even when called there.
template <typename Fn>
void post_to_main(Fn fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<Fn*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// A page call waiting for its answer. WebKit objects may only be released on the main thread,
// while the answer (or the loss of the last copy of it) can come from any worker.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};
};

struct PendingReplyRelease {
  void operator()(PendingReply* p) const {
    on_main_thread([p] {
      if (!p->answered) webkit_script_message_reply_return_error_message(p->reply, "the host dropped the call");
      webkit_script_message_reply_unref(p->reply);
      g_object_unref(p->context);
      delete p;
    });
  }
};

}  // namespace

void EventHub::listen(const std::string& name) {
  std::lock_guard lock(mutex_);
  ++counts_[name];
}

void EventHub::unlisten(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(name);
  if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
}

bool EventHub::listening(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return counts_.find(name) != counts_.end();
}

void EventHub::forget_all() {
  std::lock_guard lock(mutex_);
  counts_.clear();
}

void EventHub::emit(std::string_view name, const Json& payload) {
  if (!listening(name)) return;
  // Names come from JSON text and payloads are written as JSON, both valid UTF-8, as a GVariant
  // string must be.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return;
  on_main_thread([this, text = framed_event_text(name, payload)]() mutable {
    if (!view_) return;
    // The event's text is lent to the variant, not copied: it may be megabytes.
    auto* owned = new std::string(std::move(text));
    GVariant* wrapped = g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
        [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "event", wrapped);
    // WebKit borrows the arguments without sinking a floating reference, so a floating one would
    // keep its serialised copy, the whole payload, for ever.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    // Delivered inside the isolated world, which hands it on only to the application's page.
    webkit_web_view_call_async_javascript_function(view_, kDeliverEvent, -1, arguments, kBridgeWorld, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(arguments);
  });
}

std::string bad_arg(const std::string& op, std::string_view key, std::string_view reason) {
  return invalid_args_text(op, key, reason);
}

namespace {

// JavaScriptCore lets a small heap allocate a browser-sized amount between collections. The
// terminal's emulator makes a few small objects per line, so a flood kept 200-270 MiB of them
// waiting for the collector; with this floor the web process stays within about 100 MiB of its
// idle size, and the flood runs no slower. Set for the web process only, unless the user set it.
constexpr const char* kHeapCycleFloor = "JSC_largeHeapSize";
constexpr const char* kHeapCycleFloorBytes = "8388608";

// Whether GL is probed at start-up or skipped, as on a machine without a GPU.
enum class Gl { Probe, Skip };

class GtkShell final : public Shell {
 public:
  GtkShell(const AppConfig& config, const AssetTable& assets, const ShellOptions& options, WebKitWebContext* context,
           Gl gl)
      : config_(config),
        assets_(assets),
        options_(options),
        context_(context),
        gl_(gl),
        core_{config, hub_, nullptr, nullptr, {}},
        facilities_(core_) {}

  EventSink& events() override { return hub_; }
  Facilities& facilities() override { return facilities_; }

  int run(Channel& channel, const std::function<void()>& setup) override {
    channel_ = &channel;
    const bool floor = g_getenv(kHeapCycleFloor) == nullptr;
    if (floor) g_setenv(kHeapCycleFloor, kHeapCycleFloorBytes, TRUE);
    build_window();
    // Taken back once the web process has started, so that programs started from the IDE
    // (terminals, dev servers) keep their own GL and engine settings.
    if (gl_ == Gl::Skip) g_unsetenv("GDK_GL");
    if (floor) g_unsetenv(kHeapCycleFloor);
    setup();
    gtk_main();
    return 0;
  }

  static void serve(WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }

 private:
  // Decoding an asset (the largest take a tenth of a second) happens on a thread of its own, so
  // the main loop goes on with the window and the page's calls while the page waits for its code.
  void serve(WebKitURISchemeRequest* request) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* p = webkit_uri_scheme_request_get_path(request);
    std::string path = p ? p : "/";
    g_object_ref(request);
    auto work = [this, request, uri = std::move(uri), path = std::move(path)] {
      AssetResponse res = answer(uri, path);
      on_main_thread([request, res = std::move(res)]() mutable {
        finish(request, std::move(res));
        g_object_unref(request);
      });
    };
    try {
      std::thread(work).detach();
    } catch (const std::system_error&) {
      work();
    }
  }

  AssetResponse answer(std::string_view uri, const std::string& path) const {
    AssetResponse res;
    if (starts_with(uri, app_page_prefix()) || uri == kAppOrigin) {
      res = serve_asset(assets_, config_, path);
    } else {
      res.status = 404;
      res.content_type = "text/plain; charset=utf-8";
      res.body = "not found";
    }
    if (res.status != 200)
      logging::log_repeating(*log(), spdlog::level::warn, "asset answered", "asset {} answered {}",
                             logging::outside(uri), res.status);
    return res;
  }

  static void finish(WebKitURISchemeRequest* request, AssetResponse res) {
    auto* body = new std::string(std::move(res.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", res.content_type.c_str());
    if (res.csp) soup_message_headers_append(headers, "Content-Security-Policy", res.csp->c_str());
    // The assets are part of the executable: a cached copy from an older build must never win.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  bool inside_app(std::string_view uri) const {
    if (!config_.dev_url.empty() && starts_with(uri, config_.dev_url)) return true;
    return starts_with(uri, app_page_prefix()) || uri == kAppOrigin;
  }

  std::string start_address() const {
    return config_.dev_url.empty() ? app_page_prefix() + config_.window.page : config_.dev_url;
  }

  void build_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    core_.window = GTK_WINDOW(window);
    gtk_window_set_title(core_.window, config_.window.title.c_str());
    gtk_window_set_role(core_.window, config_.window.label.c_str());
    gtk_window_set_default_size(core_.window, config_.window.width, config_.window.height);
    GdkGeometry hints{};
    hints.min_width = config_.window.min_width;
    hints.min_height = config_.window.min_height;
    gtk_window_set_geometry_hints(core_.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(core_.window, config_.window.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(core_.window, config_.window.decorated ? TRUE : FALSE);
    set_window_icons(core_.window, config_.icons);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The handler exists only in an isolated world: no page script, framed or on top, sees it.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velmar", kBridgeWorld);
    g_signal_connect(ucm, "script-message-with-reply-received::velmar", G_CALLBACK(on_message), this);
    const std::string origin = app_origin(config_);
    std::string bridge = bridge_script(channel_->token(), origin);
    WebKitUserScript* script =
        webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    std::string page = page_script(origin);
    script = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    view_ = WEBKIT_WEB_VIEW(view);
    core_.view = view_;
    hub_.attach(view_);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    guard_window_close(core_);
    guard_termination(core_);

    gtk_container_add(GTK_CONTAINER(window), view);
    std::string address = start_address();
    log()->debug("loading {}", address);
    app_navigation_ = true;
    webkit_web_view_load_uri(view_, address.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    // Read in place: a call may carry megabytes, and the channel reads it before this returns.
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr,
                                                  &g_free);
    std::string_view raw = text ? std::string_view(text.get()) : std::string_view();
    auto pending =
        std::shared_ptr<PendingReply>(new PendingReply{webkit_script_message_reply_ref(reply),
                                                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))},
                                      PendingReplyRelease{});
    self->channel_->handle(raw, [pending, self](std::string envelope) {
      auto give = [pending, envelope = std::move(envelope)] {
        if (pending->answered.exchange(true)) return;
        JSCValue* answer = jsc_value_new_string(pending->context, envelope.c_str());
        webkit_script_message_reply_return_value(pending->reply, answer);
        g_object_unref(answer);
      };
      // An answer given here, on the main thread, goes at once unless answers from other threads
      // are still on their way: those were given first and must reach the page first.
      if (g_main_context_is_owner(g_main_context_default()) && self->answers_on_the_way_ == 0) return give();
      ++self->answers_on_the_way_;
      post_to_main([self, give = std::move(give)] {
        --self->answers_on_the_way_;
        give();
      });
    });
    return TRUE;
  }

  // The navigation signal cannot tell frames apart, so the top frame's departure is caught here,
  // at its response, before anything of the other document commits.
  gboolean decide_response(WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* to = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (to && inside_app(to)) {
      // Only the application replaces its own document: a framed page may assign `top.location`
      // (the one thing a cross-origin frame may do to the top), and that would drop unsaved work
      // without a question. A reload cannot come from such a frame.
      if (app_navigation_ || (!reloading_.empty() && reloading_ == to)) return FALSE;
      logging::log_repeating(*log(), spdlog::level::warn, "refused to replace the application's document",
                             "refused to replace the application's document with {}: the application did not start it",
                             logging::outside(to));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    logging::log_repeating(*log(), spdlog::level::info, "kept the window on the application",
                           "kept the window on the application; {} goes to the system", logging::outside(to ? to : ""));
    if (to && is_web_address(to)) open_externally(to);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
      return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return self->decide_response(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD)
      self->reloading_ = std::string(target);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      logging::log_repeating(*log(), spdlog::level::debug, "refused a new window", "refused a new window for {}",
                             logging::outside(target));
      if (is_web_address(target)) open_externally(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Frames may only show loopback pages (the page's frame-src), so those pass here; a top frame
    // that heads for one is stopped at its response above.
    if (self->inside_app(target) || is_loopback_address(target) || target == "about:blank" ||
        target == "about:srcdoc" || starts_with(target, "blob:") || starts_with(target, "data:"))
      return FALSE;
    logging::log_repeating(*log(), spdlog::level::info, "kept the window on the application",
                           "kept the window on the application; {} goes to the system", logging::outside(target));
    if (is_web_address(target)) open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Only the top frame's loads come here. A loopback page may pass the policy check (frames
  // need it, and that check cannot tell frames apart), but it must never replace the
  // application in the window.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    self->app_navigation_ = false;
    self->reloading_.clear();
    self->hub_.forget_all();
    if (self->channel_) self->channel_->new_document();
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && !self->inside_app(uri)) {
      log()->warn("the window left the application for {}; loading the application again", logging::outside(uri));
      std::string address = self->start_address();
      self->app_navigation_ = true;
      webkit_web_view_load_uri(view, address.c_str());
    }
  }

  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    if (!self->options_.automation) return nullptr;
    // A WebDriver session may ask for windows of its own.
    GtkWidget* related = webkit_web_view_new_with_related_view(view);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), related);
    g_signal_connect_swapped(related, "ready-to-show", G_CALLBACK(gtk_widget_show_all), window);
    g_signal_connect_swapped(related, "close", G_CALLBACK(gtk_widget_destroy), window);
    return related;
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer p) {
    log()->error("the page's web process ended ({}); reloading", static_cast<int>(reason));
    static_cast<GtkShell*>(p)->app_navigation_ = true;
    webkit_web_view_reload(view);
  }

  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    auto& press = self->core_.press;
    if (event->type == GDK_BUTTON_PRESS) {
      press = {true, event->time};
    } else if (event->type == GDK_BUTTON_RELEASE) {
      press.down = false;
    }
    return FALSE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    int scale = gtk_widget_get_scale_factor(widget);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    if (event->width != self->last_width_ || event->height != self->last_height_) {
      self->last_width_ = event->width;
      self->last_height_ = event->height;
      self->hub_.emit("window:resized", Json{{"width", event->width * scale}, {"height", event->height * scale}});
    }
    if (x != self->last_x_ || y != self->last_y_) {
      self->last_x_ = x;
      self->last_y_ = y;
      self->hub_.emit("window:moved", Json{{"x", x * scale}, {"y", y * scale}});
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    self->hub_.attach(nullptr);
    self->core_.window = nullptr;
    self->core_.view = nullptr;
    self->view_ = nullptr;
    gtk_main_quit();
  }

  const AppConfig& config_;
  const AssetTable& assets_;
  ShellOptions options_;
  WebKitWebContext* context_;
  Gl gl_;
  EventHub hub_;
  ShellCore core_;
  GtkFacilities facilities_;
  Channel* channel_ = nullptr;
  std::atomic<int> answers_on_the_way_{0};
  WebKitWebView* view_ = nullptr;
  int last_width_ = -1, last_height_ = -1, last_x_ = G_MININT, last_y_ = G_MININT;
  // A load of the application's page that the host itself started, until it commits.
  bool app_navigation_ = false;
  // The address of the last reload asked for (the page's own, or the automation's).
  std::string reloading_;

 public:
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Velmar");
    webkit_application_info_set_version(info, 0, 12, 33);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), p);
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer p) {
    return static_cast<GtkShell*>(p)->view_;
  }
};

// Without a GPU, GL in GTK and WebKit means Mesa's software rasteriser: its probe alone costs
// about half a second at start-up, and accelerated compositing through it keeps ~120 MiB more in
// the web process and eight rasteriser threads busy, for output that plain painting gives too.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (starts_with(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

Gl gl_choice() { return g_getenv("GDK_GL") == nullptr && !has_render_node() ? Gl::Skip : Gl::Probe; }

// GDK reads the switch once, in its initialisation, here and in the web process, which runs GTK
// too and would otherwise spend as long on the same GLX probe before the page can start; the
// window is built, and the web process started, before the switch is taken back (see `run`). A
// value the user set is kept.
bool init_gtk(Gl gl) {
  if (gl == Gl::Skip) g_setenv("GDK_GL", "disable", TRUE);
  bool ok = gtk_init_check(nullptr, nullptr);
  if (gl == Gl::Skip) log()->info("no GPU render node: the window paints without GL");
  return ok;
}

// The web context opens an EGL display in this process, to learn what a GPU could share with the
// web process. Without a GPU that display is Mesa's software rasteriser, which maps LLVM (about
// 12 MiB of private memory, and its relocation on the way to the first paint) for a window that
// paints without GL. With no EGL vendor visible for that one call the display stays closed; the
// web process, started later, still finds them, as do programs started from the IDE.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* manager, Gl gl) {
  constexpr const char* kVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
  bool hide = gl == Gl::Skip && g_getenv(kVendors) == nullptr;
  if (hide) g_setenv(kVendors, "/nonexistent/egl_vendor.json", TRUE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  if (hide) g_unsetenv(kVendors);
  return context;
}

// The web process asks for the accessibility bus while it starts, and on a fresh session the bus
// daemon is only started by that question, which the page then waits for (about 0.1 s). Asked
// here first, without waiting for the answer, the bus starts while this process is still setting
// up. Only over a session bus that is already known, so that nothing is auto-launched for it.
void wake_accessibility_bus() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_dbus_connection_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

std::string webview_folder(const char* base, const std::string& identifier) {
  gchar* path = g_build_filename(base, identifier.c_str(), "webview", nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

}  // namespace
}  // namespace gtk

std::unique_ptr<Shell> create_shell(const AppConfig& config, const AssetTable& assets, const ShellOptions& options,
                                    std::string& error) {
  gtk::wake_accessibility_bus();
  const gtk::Gl gl = gtk::gl_choice();
  if (!gtk::init_gtk(gl)) {
    error = "failed to initialize GTK: no display could be opened (is DISPLAY set?)";
    return nullptr;
  }
  // Persistent, so that the page's local storage survives restarts.
  const std::string& id = config.product.identifier;
  std::string data = gtk::webview_folder(g_get_user_data_dir(), id);
  std::string cache = gtk::webview_folder(g_get_user_cache_dir(), id);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = gtk::new_web_context(manager, gl);
  g_object_unref(manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  std::string scheme(kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  auto shell = std::make_unique<gtk::GtkShell>(config, assets, options, context, gl);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &gtk::GtkShell::serve, shell.get(), nullptr);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(&gtk::GtkShell::on_automation_started), shell.get());
  }
  return shell;
}

}  // namespace velmar::platform
