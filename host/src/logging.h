#pragma once
// Process-wide logging: one line per record on standard output, in the form
// "2026-01-02T03:04:05.123456Z  INFO velmar_lib::module: message", filtered per module by a
// directive such as "info,velmar_lib=debug" read from SPDLOG_LEVEL.
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::logging {

inline constexpr const char* kDefaultDirective = "info,velmar_lib=debug";
inline constexpr const char* kFilterVariable = "SPDLOG_LEVEL";

struct Directive {
  std::string module;  // empty for a bare level
  spdlog::level::level_enum level;
};

struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::err;
  std::vector<Directive> modules;

  // The longest directive whose module is a "::"-bounded prefix of `module` wins.
  spdlog::level::level_enum level_for(std::string_view module) const;
};

// Nothing when any entry does not parse.
std::optional<Filter> parse_filter(std::string_view text);

// The filter named by the environment, or the default when it is unset or invalid.
Filter filter_from_env();

enum class Color { Auto, Never };

// Installs the process-wide logger writing to standard output (or `out`); a second call fails
// with the reason. Colour escapes are added unless `color` is Never.
std::optional<std::string> init(const Filter& filter, Color color, std::FILE* out = stdout);

// Where records go instead of standard output (tests).
std::optional<std::string> init_with_sink(const Filter& filter, spdlog::sink_ptr sink);

// The logger of one module path, e.g. "velmar_lib::local_bridge".
std::shared_ptr<spdlog::logger> get(const std::string& module);

void flush();

// How much of a value from outside the application (a request's body, a page's argument, a file's
// content, a parser's message quoting either) one record shows.
inline constexpr std::size_t kOutsideValueBytes = 300;

// `value` as a bounded part of one record line: valid UTF-8 (an invalid byte becomes U+FFFD), control
// characters escaped so the value cannot start a forged line, and cut after `limit` bytes at a
// character boundary, followed by "… (N bytes)" with the value's whole size.
std::string outside(std::string_view value, std::size_t limit = kOutsideValueBytes);

// Whether the record of `kind` happening now is written: the first one is, and then at most one
// per repeat window; those held back are counted. Answers 0 to hold the record back, otherwise how
// many records of the kind it stands for (itself and the ones held back since the last written).
std::uint64_t admit_repeating(std::string_view kind);

// The repeat window (tests); ten seconds unless changed.
void set_repeat_window(std::chrono::milliseconds window);

// Logs at `level` unless `kind` (the record's fixed text) was written within the repeat window; a
// record written after some were held back ends with " (repeated N times)".
template <typename... Args>
void log_repeating(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view kind,
                   spdlog::format_string_t<Args...> format, Args&&... args) {
  if (!logger.should_log(level)) return;
  const std::uint64_t times = admit_repeating(kind);
  if (times == 0) return;
  std::string message = fmt::format(format, std::forward<Args>(args)...);
  if (times > 1) message += fmt::format(" (repeated {} times)", times);
  logger.log(level, "{}", message);
}

// Resets the process-wide logger and the count of repeated records (tests only).
void reset_for_tests();

}  // namespace velmar::logging
