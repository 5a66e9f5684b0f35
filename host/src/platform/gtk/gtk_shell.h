#pragma once
// What the GTK backend's pieces share: the window and view of "main", the page's event
// subscriptions and the pointer state that window dragging needs. Main thread only, except
// where a member says otherwise.
#include "app_config.h"
#include "channel.h"
#include "events.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace velmar::platform::gtk {

inline constexpr const char* kShellVersion = "0.12.33";

// Delivers host events to the page, only for names the page listens to.
class EventHub final : public EventSink {
 public:
  // Any thread.
  void emit(std::string_view name, const Json& payload) override;

  // Any thread: the page's subscriptions, counted per name.
  void listen(const std::string& name);
  void unlisten(const std::string& name);
  bool listening(std::string_view name) const;
  // A new document starts with no subscriptions.
  void forget_all();

  // Main thread: where deliveries go; null once the window is gone.
  void attach(WebKitWebView* view) { view_ = view; }
  WebKitWebView* view() const { return view_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int, std::less<>> counts_;
  WebKitWebView* view_ = nullptr;
};

// The last primary-button press inside the view: the window manager wants its time stamp
// with a move-drag that it starts.
struct PointerPress {
  bool down = false;
  guint32 time = 0;
};

struct ShellCore {
  const AppConfig& config;
  EventHub& hub;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  PointerPress press;
  // The wait for the page to show it is running after a close request; 0 when none is pending.
  guint close_timer = 0;
};

// The page-callable facilities ("window|set_size", "dialog|open", ...).
class GtkFacilities final : public Facilities {
 public:
  explicit GtkFacilities(ShellCore& core) : core_(core) {}
  void call(const std::string& op, const Json& args, Reply reply) override;

 private:
  ShellCore& core_;
};

// Dialogs answer from their "response" signal, after `call` has returned.
void message_dialog(ShellCore& core, const std::string& op, const Json& args, Reply reply);
void file_dialog(ShellCore& core, const std::string& op, const Json& args, Reply reply);

// The window manager's close goes to a page that listens for it, so that it can ask about
// unsaved edits and then quit itself; a page that has stopped running (it does not answer a
// probe within a few seconds) cannot, and the window closes.
inline constexpr const char* kCloseRequestedEvent = "window:close-requested";
void guard_window_close(ShellCore& core);
// SIGTERM, SIGINT and SIGHUP go to a page that listens, so that its pending saves go out before
// it exits itself; a page that does not leave within a bound is closed.
inline constexpr const char* kTerminateRequestedEvent = "app:terminate-requested";
void guard_termination(ShellCore& core);

// "invalid args `key` for command `op`: reason", the form every facility's argument error takes.
std::string bad_arg(const std::string& op, std::string_view key, std::string_view reason);

}  // namespace velmar::platform::gtk
