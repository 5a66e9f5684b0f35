#pragma once
// The page-to-host channel, without any web view: a posted text is checked (sender, token),
// routed to the shell's facilities under the window's grants or to the command dispatcher, and
// answered with one envelope text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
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

  // `from_app_page`: the web view's top frame shows the application's own origin. Only such a
  // page holds the token; a framed page can post to the handler too, but not with the token.
  void handle(std::string_view raw, bool from_app_page, Answer answer);

  const std::string& token() const { return token_; }

 private:
  const AppConfig& config_;
  Dispatcher& dispatcher_;
  Facilities& facilities_;
  std::string token_;
};

std::string envelope(const CommandResult& result);

// 256 random bits as hex, from the system's random source.
std::string random_token();

// The script that defines `window.__VELMAR__` in the top frame only, holding the token in a
// closure. The host delivers events by calling `window.__VELMAR__.__deliver(name, payload)`.
std::string bridge_script(const std::string& token);

// The JavaScript that delivers one event to the page.
std::string event_script(std::string_view name, const Json& payload);

}  // namespace velmar
