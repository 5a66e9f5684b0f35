#include "channel.h"

#include "json_limits.h"
#include "json_text.h"
#include "logging.h"
#include "process_cmd.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <cstdio>
#include <stdexcept>
#include <string_view>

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

std::string envelope(const CommandResult& result) {
  // Built around the value rather than into an object holding a copy of it, in one buffer of
  // the final size: a whole file's contents as one answer is common.
  static constexpr std::string_view kOk = R"({"ok":true,"value":)", kErr = R"({"ok":false,"error":)";
  const std::string_view head = result.ok() ? kOk : kErr;
  std::string out;
  if (result.ok()) {
    if (auto raw = raw_json_text(result.value())) {
      reserve_large(out, head.size() + raw->size() + 1);
      out += head;
      out += *raw;
      out += '}';
      return out;
    }
  }
  const std::string* text = !result.ok()                 ? &result.error()
                            : result.value().is_string() ? result.value().get_ptr<const std::string*>()
                                                         : nullptr;
  if (text && is_valid_utf8(*text)) {
    reserve_large(out, head.size() + json_string_size(*text) + 1);
    out += head;
    append_json_string(out, *text);
  } else if (text) {
    out += head;
    // Lossy on invalid UTF-8 rather than throwing: a file name or process output may carry it.
    out += Json(*text).dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    out += head;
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

namespace {

// Milliseconds since the kernel started this process, exec and dynamic loading included.
long process_age_ms() {
  FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return -1;
  char buf[1024];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name may hold spaces and parentheses: fields are counted after its last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long start_ticks = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &start_ticks) != 1)
    return -1;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const long ticks = sysconf(_SC_CLK_TCK);
  return static_cast<long>(now.tv_sec * 1000 + now.tv_nsec / 1000000 -
                           static_cast<long long>(start_ticks) * 1000 / (ticks > 0 ? ticks : 100));
}

std::atomic<bool> g_answered_once{false};

// From this size on a message is checked as text first and an event's payload is passed on as
// that text: parsing it into a tree only to write it out again cost more than the rest of the trip.
constexpr std::size_t kLargeMessage = std::size_t{64} * 1024;

bool forwards_payload(const Json& cmd) {
  return cmd.is_string() && (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to");
}

// The same value and the same refusals as parse_json_bounded, with an emitted event's payload
// kept as its text.
Expected<Json> read_large_message(std::string_view raw) {
  if (auto fault = json_depth_fault(raw, "message")) return err(*fault);
  if (raw.find('\0') != std::string_view::npos) return err("invalid message: not valid JSON");
  // Checks the whole text as it splits it; anything but a valid object is left to the library.
  auto members = json_object_members(raw);
  if (!members) return parse_json_bounded(raw, "message");
  auto parse = [](std::string_view text) { return Json::parse(text, nullptr, /*allow_exceptions=*/false); };
  Json msg = Json::object();
  for (const auto& m : *members)
    if (m.key != "args") msg[m.key] = parse(m.value);
  for (const auto& m : *members) {
    if (m.key != "args") continue;
    auto inner = forwards_payload(msg.value("cmd", Json())) ? json_object_members(m.value) : std::nullopt;
    if (!inner) {
      msg["args"] = parse(m.value);
      continue;
    }
    Json args = Json::object();
    for (const auto& a : *inner) {
      // As bytes, so the copy is one block move rather than a loop over converted chars.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(a.value.data());
      args[a.key] =
          a.key == "payload" ? raw_json(std::vector<std::uint8_t>(bytes, bytes + a.value.size())) : parse(a.value);
    }
    msg["args"] = std::move(args);
  }
  return msg;
}

}  // namespace

void Channel::handle(std::string_view raw, Answer answer) {
  auto reply = [answer = std::move(answer)](const CommandResult& r) {
    answer(envelope(r));
    // Start-up can be measured from outside without a WebDriver session in between.
    if (!g_answered_once.exchange(true))
      log()->info("first command answered {} ms after the process started", process_age_ms());
  };
  auto refuse_malformed = [&](const std::string& why) {
    logging::log_repeating(*log(), spdlog::level::warn, "refused a malformed call", "refused a malformed call: {}",
                           logging::outside(why));
    reply(err(why));
  };
  // Checked for depth before anything is built: the value is moved, never copied, from here on,
  // and this runs on the shell's main thread.
  auto parsed = raw.size() >= kLargeMessage ? read_large_message(raw) : parse_json_bounded(raw, "message");
  if (!parsed) return refuse_malformed(parsed.error());
  Json& msg = parsed.value();
  if (!msg.is_object()) return refuse_malformed("invalid message: not an object");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return refuse_malformed("invalid message: no command name");
  auto token = msg.find("token");
  if (token == msg.end() || !token->is_string() || !same_token(token->get_ref<const std::string&>(), token_)) {
    logging::log_repeating(*log(), spdlog::level::warn, "refused a call without the page's token",
                           "refused a call without the page's token");
    reply(err(kCallRefused));
    return;
  }
  std::string name = cmd->get<std::string>();
  Json args = Json::object();
  if (auto a = msg.find("args"); a != msg.end()) args = std::move(*a);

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

std::string app_origin(const AppConfig& config) {
  if (config.dev_url.empty()) return std::string(kAppOrigin);
  // scheme://host[:port] of the development address, without its path.
  const std::string& url = config.dev_url;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto path = url.find('/', scheme_end + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

std::string bridge_script(const std::string& token, const std::string& origin) {
  // Runs in the isolated world, whose globals no page script can reach or replace. It is
  // injected into whatever document is on top, so it checks the document's origin first.
  // Calls and answers are events dispatched on the window, which run the other world's listener
  // at once: a window message cost a task per hop, and a message port a trip through another
  // process. Only the document itself can dispatch on its window; a frame of another origin cannot.
  return R"JS((function () {
  "use strict";
  var origin = )JS" +
         Json(origin).dump() + R"JS(;
  if (window.top !== window || location.origin !== origin) return;
  var mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmar;
  if (!mh) return;
  var token = ")JS" +
         token + R"JS(";
  var stringify = JSON.stringify, isArray = Array.isArray, Custom = window.CustomEvent;
  var dispatch = window.dispatchEvent.bind(window);
  // A text detail reaches the other world as it is; an object would be copied.
  function answer(id, raw) { dispatch(new Custom("velmar-bridge:answer", { detail: id + " " + raw })); }
  window.addEventListener("velmar-bridge:call", function (e) {
    var d;
    // The page's arguments come over as a copy; one that cannot be copied is refused by the page.
    try { d = e.detail; } catch (err) { return; }
    if (!isArray(d) || d.length !== 3 || typeof d[0] !== "number") return;
    e.preventDefault();
    var id = d[0], body;
    try {
      body = stringify({ token: token, cmd: d[1], args: d[2] === undefined ? {} : d[2] });
    } catch (err) {
      answer(id, stringify({ ok: false, error: "invalid message: " + (err && err.message) }));
      return;
    }
    mh.postMessage(body).then(function (raw) { answer(id, raw); }, function (err) {
      answer(id, stringify({ ok: false, error: String((err && err.message) || err) }));
    });
  });
  // The event arrives framed as one string and is parsed once, in the page's world. Joining
  // name and payload here would make a rope that the page then copies whole to read it.
  window.__velmarDeliver = function (framed) {
    dispatch(new Custom("velmar-bridge:event", { detail: framed }));
  };
})();)JS";
}

std::string page_script(const std::string& origin) {
  return R"JS((function () {
  "use strict";
  var origin = )JS" +
         Json(origin).dump() + R"JS(;
  if (window.top !== window || location.origin !== origin) return;
  var pending = new Map(), sinks = new Set(), next = 0;
  var parse = JSON.parse, Custom = window.CustomEvent;
  var dispatch = window.dispatchEvent.bind(window), listen = window.addEventListener.bind(window);
  listen("velmar-bridge:answer", function (e) {
    var d = e.detail;
    if (typeof d !== "string") return;
    var cut = d.indexOf(" "), id = Number(d.slice(0, cut));
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    var env;
    try { env = parse(d.slice(cut + 1)); } catch (err) { p.reject("invalid answer from the host"); return; }
    if (env.ok) p.resolve(env.value); else p.reject(env.error);
  });
  listen("velmar-bridge:event", function (e) {
    var d = e.detail;
    if (typeof d !== "string") return;
    var cut = 0;
    while (d.charCodeAt(cut) >= 48 && d.charCodeAt(cut) <= 57) cut++;
    var end = cut + 1 + Number(d.slice(0, cut)), name = d.slice(cut + 1, end), payload;
    try {
      if (d.charCodeAt(cut) === 58) {
        payload = parse(d.slice(end));
      } else {
        var sep = d.indexOf(":", end), rest = sep + 1 + Number(d.slice(end, sep));
        payload = parse(d.slice(sep + 1, rest));
        payload.data = d.slice(rest);
      }
    } catch (err) { console.error("[error] shell: unreadable event", name); return; }
    sinks.forEach(function (fn) {
      try { fn(name, payload); } catch (err) { console.error("[error] shell: event listener failed", err); }
    });
  });
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = ++next;
      pending.set(id, { resolve: resolve, reject: reject });
      var taken = false, why = "the arguments cannot be copied to the host";
      try {
        // Cancelled by the isolated world once it has taken the call.
        taken = !dispatch(new Custom("velmar-bridge:call", { detail: [id, cmd, args === undefined ? {} : args], cancelable: true }));
      } catch (err) {
        why = (err && err.message) || String(err);
      }
      if (!taken) {
        pending.delete(id);
        reject("invalid message: " + why);
      }
    });
  }
  function subscribe(fn) {
    sinks.add(fn);
    return function () { sinks.delete(fn); };
  }
  Object.defineProperty(window, "__VELMAR__", {
    value: Object.freeze({ invoke: invoke, subscribe: subscribe }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";
}

namespace {

// The length the page's string slicing sees: UTF-16 units of valid UTF-8.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) units += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
  return units;
}

std::string dump_payload(const Json& payload) { return payload.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A top-level `data` text that can travel as it is: a variant's string holds no NUL.
const std::string* raw_data_member(const Json& payload) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find("data");
  if (it == payload.end() || !it->is_string()) return nullptr;
  const auto& text = it->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos || !is_valid_utf8(text)) return nullptr;
  return &text;
}

}  // namespace

std::string framed_event_text(std::string_view name, const Json& payload) {
  std::string framed = std::to_string(utf16_units(name));
  // A payload kept as text was checked as JSON on arrival.
  auto raw = raw_json_text(payload);
  const std::string* data = raw ? nullptr : raw_data_member(payload);
  if (!data) {
    framed += ':';
    framed += name;
    if (raw)
      framed += *raw;
    else
      framed += dump_payload(payload);
    return framed;
  }
  // The rest of the object as JSON, then the text itself, unescaped: the page takes it as a
  // slice of the one string it receives instead of a second copy made by parsing.
  Json rest = Json::object();
  for (const auto& [key, value] : payload.items())
    if (key != "data") rest[key] = value;
  const std::string json = dump_payload(rest);
  framed += ';';
  framed += name;
  framed += std::to_string(utf16_units(json));
  framed += ':';
  framed += json;
  framed += *data;
  return framed;
}

}  // namespace velmar
