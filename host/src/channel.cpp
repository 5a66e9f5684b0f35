#include "channel.h"

#include "logging.h"
#include "process_cmd.h"

#include <sys/random.h>

#include <cstdio>
#include <string_view>
#include <stdexcept>

namespace velmar {
namespace {

auto& log() {
  static auto logger = logging::get("velmar_lib::channel");
  return logger;
}

bool same_token(std::string_view a, std::string_view b) {
  // Constant time in the length of the expected token.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < b.size(); ++i) diff |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ b[i]);
  return diff == 0;
}

}  // namespace

namespace {

// JSON text of a valid UTF-8 string, byte for byte what the JSON library writes for it, but in
// runs: a whole file's contents as one answer is common, and escaping it byte by byte with a
// UTF-8 decoder along the way costs far more than the copy.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

}  // namespace

std::string envelope(const CommandResult& result) {
  // Built around the value rather than into an object holding a copy of it.
  std::string out = result.ok() ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  const std::string* text = !result.ok() ? &result.error()
                            : result.value().is_string() ? result.value().get_ptr<const std::string*>()
                                                         : nullptr;
  if (text && is_valid_utf8(*text)) {
    append_json_string(out, *text);
  } else if (text) {
    // Lossy on invalid UTF-8 rather than throwing: a file name or process output may carry it.
    out += Json(*text).dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    out += result.value().dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) throw std::runtime_error("no system random source");
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  char buf[3];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

Channel::Channel(const AppConfig& config, Dispatcher& dispatcher, Facilities& facilities, std::string token)
    : config_(config), dispatcher_(dispatcher), facilities_(facilities), token_(std::move(token)) {}

void Channel::handle(std::string_view raw, bool from_app_page, Answer answer) {
  auto reply = [answer](const CommandResult& r) { answer(envelope(r)); };
  Json msg = Json::parse(raw, nullptr, false);
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("token") || !msg["token"].is_string() ||
      !msg.contains("cmd") || !msg["cmd"].is_string()) {
    log()->warn("refused a malformed call");
    reply(err(kCallRefused));
    return;
  }
  if (!from_app_page || !same_token(msg["token"].get<std::string>(), token_)) {
    log()->warn("refused a call without the page's token");
    reply(err(kCallRefused));
    return;
  }
  std::string name = msg["cmd"].get<std::string>();
  Json args = msg.contains("args") ? msg["args"] : Json::object();

  if (name.rfind("plugin:", 0) == 0) {
    if (!config_.grants.count(name)) {
      reply(err(name + " not allowed on window \"" + config_.window.label + "\""));
      return;
    }
    facilities_.call(name.substr(7), args, Reply(reply));
    return;
  }

  Call call{name, std::move(args), Reply(reply)};
  if (!dispatcher_.invoke_handler(call)) call.reply.send(err("Command " + name + " not found"));
}

std::string bridge_script(const std::string& token) {
  return R"JS((function () {
  if (window.top !== window) return;
  var mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmar;
  if (!mh) return;
  var token = ")JS" + token + R"JS(";
  var sinks = new Set();
  function invoke(cmd, args) {
    var body = JSON.stringify({ token: token, cmd: cmd, args: args === undefined ? {} : args });
    return mh.postMessage(body).then(function (raw) {
      var env = JSON.parse(raw);
      if (env.ok) return env.value;
      throw env.error;
    });
  }
  function subscribe(fn) {
    sinks.add(fn);
    return function () { sinks.delete(fn); };
  }
  function deliver(name, payload) {
    sinks.forEach(function (fn) {
      try { fn(name, payload); } catch (e) { console.error("[error] shell: event listener failed", e); }
    });
  }
  Object.defineProperty(window, "__VELMAR__", {
    value: Object.freeze({ invoke: invoke, subscribe: subscribe, __deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";
}

std::string event_script(std::string_view name, const Json& payload) {
  std::string js = "window.__VELMAR__&&window.__VELMAR__.__deliver(";
  js += Json(std::string(name)).dump();
  js += ',';
  js += payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  js += ");";
  return js;
}

}  // namespace velmar
