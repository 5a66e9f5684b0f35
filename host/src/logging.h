#pragma once
// Process-wide logging: one line per record on standard output, in the form
// "2026-01-02T03:04:05.123456Z  INFO velmar_lib::module: message", filtered per module by a
// directive such as "info,velmar_lib=debug" read from SPDLOG_LEVEL.
#include <spdlog/spdlog.h>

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

// Resets the process-wide logger (tests only).
void reset_for_tests();

}  // namespace velmar::logging
