#pragma once
// JSON from outside the process (the page's calls, bridge bodies, files on disk) is checked for
// nesting before it is parsed: a deeply nested document is cheap to send and costs a recursive
// walk (copy, compare, destroy) at every later step.
#include "result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

inline constexpr std::size_t kMaxJsonDepth = 256;

// The deepest nesting of arrays and objects in `text`, stopping early once it exceeds `limit`.
// Brackets inside strings do not count. Does not validate the rest of the syntax.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The error for `text` when it nests deeper than `max_depth`, else nothing.
std::optional<std::string> json_depth_fault(std::string_view text, std::string_view what,
                                            std::size_t max_depth = kMaxJsonDepth);

// Parses `text` as one JSON document, refusing it before anything is built when it nests deeper
// than `max_depth`. `what` names the document in the error ("message", "request body", ...).
// A raw NUL byte anywhere makes the text invalid.
Expected<Json> parse_json_bounded(std::string_view text, std::string_view what, std::size_t max_depth = kMaxJsonDepth);

// The same, for the readers that answer the JSON library's own message for a text that is not
// JSON, or that watch the parse: `watch`, when given, sees every event as the library reports it.
// Every JSON from outside the process is read through one of the two (json_sources_test checks).
Expected<Json> parse_json_bounded_verbose(std::string_view text, std::string_view what,
                                          const Json::parser_callback_t& watch = nullptr,
                                          std::size_t max_depth = kMaxJsonDepth);

}  // namespace velmar
