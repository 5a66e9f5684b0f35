/*
 * Hands out one logger per module name, all writing to a shared sink, and turns directive text
 * into the level each of them gets. `get` works before installation: such loggers start silent,
 * and `init_with_sink` later walks the registry to attach the sink and raise their levels. A
 * separate table counts repeated records. Registry and table each have their own mutex, and no
 * function here holds both at once. `outside` touches neither; it only rewrites text.
 */
#include "logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

namespace velmar::logging {
namespace {

// Case is ignored, so "WARN" and "warn" are equal. Other words, such as "warning", give nothing,
// which makes `parse_filter` reject its whole text.
std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "trace") return spdlog::level::trace;
  if (l == "debug") return spdlog::level::debug;
  if (l == "info") return spdlog::level::info;
  if (l == "warn") return spdlog::level::warn;
  if (l == "error") return spdlog::level::err;
  if (l == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool valid_module(std::string_view m) {
  if (m.empty()) return false;
  return std::all_of(m.begin(), m.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
  });
}

// Five characters, right-aligned: "ERROR", " WARN", " INFO", "DEBUG", "TRACE".
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level number, 0 for trace up to 6 for off. Index 5 is critical, which
    // prints as ERROR too.
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
    auto n = names[std::min<int>(msg.level, 6)];
    dest.append(n.data(), n.data() + n.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

struct Registry {
  // Guards the fields below, including the sink lists and levels that installation and reset
  // change.
  std::mutex mutex;
  bool installed = false;
  Filter filter;
  // Null until a sink is installed; `get` and `flush` test it.
  spdlog::sink_ptr sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  // Never destroyed: threads may still log while the process exits.
  static auto* r = new Registry();
  return *r;
}

void apply_pattern(const spdlog::sink_ptr& sink) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The custom flag has to be registered before `set_pattern`, which compiles the pattern and
  // looks up '*' then. The "Z" in the pattern is literal text and is true because the formatter
  // was built for UTC.
  formatter->add_flag<LevelFlag>('*');
  formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  sink->set_formatter(std::move(formatter));
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it does not start with one.
std::size_t utf8_sequence(std::string_view s) {
  // Reads the first byte unchecked, so `s` must not be empty.
  auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return 1;
  int length = 0;
  // Bounds for the second byte only; later ones take 80 to BF. The narrowed cases shut out
  // overlong forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF)
    length = 2;
  else if (b == 0xE0)
    length = 3, lo = 0xA0;
  else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
    length = 3;
  else if (b == 0xED)
    length = 3, hi = 0x9F;
  else if (b == 0xF0)
    length = 4, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3)
    length = 4;
  else if (b == 0xF4)
    length = 4, hi = 0x8F;
  else
    return 0;
  // A sequence cut off by the end of the text counts as invalid.
  if (s.size() < static_cast<std::size_t>(length)) return 0;
  for (int k = 1; k < length; ++k) {
    auto c = static_cast<unsigned char>(s[k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
  }
  return static_cast<std::size_t>(length);
}

struct Repeats {
  std::mutex mutex;
  std::chrono::milliseconds window{10'000};
  struct Kind {
    // When a record of this kind was last let through; held-back ones do not move it.
    std::chrono::steady_clock::time_point written;
    std::uint64_t held = 0;
  };
  std::unordered_map<std::string, Kind> kinds;
};

Repeats& repeats() {
  static auto* r = new Repeats();
  return *r;
}

}  // namespace

// `limit` counts bytes of output, after escaping, and the suffix comes on top. With limit 3, "ab",
// a newline and "cd" give "ab" first; the two-byte escape would make 4, so the loop stops and the
// result is "ab… (5 bytes)".
std::string outside(std::string_view value, std::size_t limit) {
  std::string out;
  out.reserve(std::min(value.size(), limit) + 24);
  std::size_t i = 0;
  while (i < value.size()) {
    std::string_view piece;
    char escape[8] = {};
    std::size_t used = utf8_sequence(value.substr(i));
    auto b = static_cast<unsigned char>(value[i]);
    if (used == 0) {
      piece = "\xEF\xBF\xBD";  // U+FFFD
      // Advance by one byte only, so each byte of a broken sequence gets its own U+FFFD: a lone E2
      // 82 yields two.
      used = 1;
    } else if (b < 0x20 || b == 0x7F || (b == 0xC2 && static_cast<unsigned char>(value[i + 1]) < 0xA0)) {
      // C0 and C1 controls: a terminal would act on them.
      const unsigned code = b == 0xC2 ? static_cast<unsigned char>(value[i + 1]) : b;
      switch (code) {
        case '\n': piece = "\\n"; break;
        case '\r': piece = "\\r"; break;
        case '\t': piece = "\\t"; break;
        // Four characters and the terminator fit in `escape`. A C1 control is shown by its code
        // point, so the bytes C2 85 become \x85.
        default: std::snprintf(escape, sizeof escape, "\\x%02X", code); piece = escape;
      }
    } else {
      piece = value.substr(i, used);
    }
    // Testing before appending keeps a character or escape whole. Leaving here also keeps `i`
    // below the size, which is what triggers the suffix below.
    if (out.size() + piece.size() > limit) break;
    out.append(piece);
    i += used;
  }
  if (i < value.size()) out += fmt::format("\xE2\x80\xA6 ({} bytes)", value.size());
  return out;
}

// With the ten-second window, records at 0, 3, 6 and 12 seconds answer 1, 0, 0 and 3. The window
// runs from the last written record, so a steady stream still gets a line through. Each distinct
// kind keeps an entry in the table, so `kind` should be fixed text without variable parts.
std::uint64_t admit_repeating(std::string_view kind) {
  auto& r = repeats();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lk(r.mutex);
  auto [it, first] = r.kinds.try_emplace(std::string(kind));
  auto& k = it->second;
  if (!first && now - k.written < r.window) {
    ++k.held;
    return 0;
  }
  const std::uint64_t times = k.held + 1;
  k.written = now;
  k.held = 0;
  return times;
}

void set_repeat_window(std::chrono::milliseconds window) {
  auto& r = repeats();
  std::lock_guard<std::mutex> lk(r.mutex);
  r.window = window;
}

spdlog::level::level_enum Filter::level_for(std::string_view module) const {
  std::size_t best = 0;
  bool found = false;
  auto level = fallback;
  for (const auto& d : modules) {
    const auto& m = d.module;
    if (module.size() < m.size() || module.compare(0, m.size(), m) != 0) continue;
    // The prefix must end at a "::" boundary: "velmar_lib" covers "velmar_lib::a" but not
    // "velmar_library".
    if (module.size() != m.size() && module.compare(m.size(), 2, "::") != 0) continue;
    // With >=, the later of two directives for the same module wins.
    if (!found || m.size() >= best) {
      best = m.size();
      level = d.level;
      found = true;
    }
  }
  return level;
}

// Blank entries are skipped, so "info,,a=debug" parses, but text with nothing else in it is
// rejected. A later bare level replaces an earlier one; without one the fallback stays at error.
std::optional<Filter> parse_filter(std::string_view text) {
  Filter f;
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    auto entry = trim(text.substr(0, comma));
    if (!entry.empty()) {
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(entry);
        if (!level) return std::nullopt;
        f.fallback = *level;
      } else {
        auto module = trim(entry.substr(0, eq));
        auto level = parse_level(trim(entry.substr(eq + 1)));
        // An entry like "=debug" fails here because its module name is empty.
        if (!level || !valid_module(module)) return std::nullopt;
        f.modules.push_back({std::string(module), *level});
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return f;
}

Filter filter_from_env() {
  if (const char* v = std::getenv(kFilterVariable)) {
    if (auto f = parse_filter(v)) return *f;
  }
  // Dereferenced unchecked, so the default directive must stay parseable.
  return *parse_filter(kDefaultDirective);
}

std::optional<std::string> init_with_sink(const Filter& filter, spdlog::sink_ptr sink) {
  auto& r = registry();
  std::lock_guard<std::mutex> lk(r.mutex);
  if (r.installed) return std::string("a global logger has already been installed");
  apply_pattern(sink);
  // The sink lets everything through, leaving the decision to each logger's own level.
  sink->set_level(spdlog::level::trace);
  r.sink = std::move(sink);
  r.filter = filter;
  r.installed = true;
  // Loggers handed out earlier are updated in place, so callers holding one need not fetch it
  // again.
  for (auto& [name, logger] : r.loggers) {
    logger->sinks() = {r.sink};
    logger->set_level(filter.level_for(name));
  }
  return std::nullopt;
}

std::optional<std::string> init(const Filter& filter, Color color, std::FILE* out) {
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
      out, color == Color::Never ? spdlog::color_mode::never : spdlog::color_mode::always);
  return init_with_sink(filter, sink);
}

std::shared_ptr<spdlog::logger> get(const std::string& module) {
  auto& r = registry();
  std::lock_guard<std::mutex> lk(r.mutex);
  auto it = r.loggers.find(module);
  if (it != r.loggers.end()) return it->second;
  std::shared_ptr<spdlog::logger> logger;
  if (r.sink) {
    logger = std::make_shared<spdlog::logger>(module, r.sink);
    logger->set_level(r.filter.level_for(module));
  } else {
    // Before installation nothing is printed; init() attaches the sink later.
    logger = std::make_shared<spdlog::logger>(module);
    logger->set_level(spdlog::level::off);
  }
  // Flush after every record, so lines do not wait in the stream's buffer.
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(module, logger);
  return logger;
}

void flush() {
  auto& r = registry();
  std::lock_guard<std::mutex> lk(r.mutex);
  if (r.sink) r.sink->flush();
}

// Loggers stay registered but fall silent, and the next installation revives them. The repeat
// window keeps its current value.
void reset_for_tests() {
  {
    auto& rep = repeats();
    std::lock_guard<std::mutex> lk(rep.mutex);
    rep.kinds.clear();
  }
  auto& r = registry();
  std::lock_guard<std::mutex> lk(r.mutex);
  r.installed = false;
  r.sink.reset();
  for (auto& [name, logger] : r.loggers) {
    logger->sinks().clear();
    logger->set_level(spdlog::level::off);
  }
}

}  // namespace velmar::logging
