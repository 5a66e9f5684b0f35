#pragma once
// The page-to-host channel, without any web view: a posted text is checked (shape, token),
// routed to the shell's facilities under the window's grants or to the command dispatcher, and
// answered with one envelope text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
//
// Only the application's own document can post at all: the handler lives in an isolated script
// world that page scripts (the app's or a framed page's) cannot see, and that world's script
// serves nothing unless its document has the application's origin. The token is a second check
// that a message came from that script.
#include "app_config.h"
#include "dispatcher.h"

#include <functional>
#include <string>
#include <string_view>

namespace velmar {

// The shell's own facilities ("plugin:window|set_size" and so on); main thread only.
class Facilities {
 public:
  virtual ~Facilities() = default;
  // `op` is the part after "plugin:" ("window|set_size"); answer exactly once.
  virtual void call(const std::string& op, const Json& args, Reply reply) = 0;
};

inline constexpr const char* kCallRefused = "call refused: not from the application's page";

class Channel {
 public:
  using Answer = std::function<void(std::string envelope)>;

  Channel(const AppConfig& config, Dispatcher& dispatcher, Facilities& facilities, std::string token);

  void handle(std::string_view raw, Answer answer);

  const std::string& token() const { return token_; }

  // Called by the shell each time a new document commits in the window; what the previous
  // document started and only it could end is ended here.
  std::function<void()> on_new_document;
  void new_document() const {
    if (on_new_document) on_new_document();
  }

 private:
  const AppConfig& config_;
  Dispatcher& dispatcher_;
  Facilities& facilities_;
  std::string token_;
};

std::string envelope(const CommandResult& result);

// 256 random bits as hex, from the system's random source.
std::string random_token();

// The isolated world every page call goes through.
inline constexpr const char* kBridgeWorld = "velmar-world";

// The origin the application's page has: its scheme's, or the development server's.
std::string app_origin(const AppConfig& config);

// The isolated world's script: in the top frame of a document whose origin is `origin` only, it
// holds the token and posts the page's calls to the handler. Events reach it through
// `__velmarDeliver(framed)`, `framed` being `framed_event_text`'s string.
std::string bridge_script(const std::string& token, const std::string& origin);

// The page's own side, in its main world: `window.__VELMAR__` {invoke, subscribe}, talking to the
// isolated world through events dispatched on the window. Holds no secret.
std::string page_script(const std::string& origin);

// One event as the isolated world hands it to the page: the name's length in UTF-16 units, a
// colon, the name, then the payload's JSON text, which the page parses. An object whose `data`
// member is text (a terminal's output) has a semicolon in place of the colon, and after the name
// the length of the other members' JSON, a colon, that JSON and the text as it is.
std::string framed_event_text(std::string_view name, const Json& payload);

// The function the shell calls in the isolated world with `event` (that text) to deliver one
// event: passed as an argument, a large payload is never compiled as script.
inline constexpr const char* kDeliverEvent = "window.__velmarDeliver && window.__velmarDeliver(event);";

}  // namespace velmar
