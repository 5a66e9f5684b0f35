/*
 * Refuses JSON text that nests too deep, by a flat scan without recursion, before the library
 * builds anything from it. json_nesting_depth counts, json_depth_fault turns the count into an
 * error, and both parsers start with that check. They then refuse a raw NUL and parse; for bad
 * syntax one answers a fixed message, the other the library's own.
 */
#include "json_limits.h"

#include "json_scan.h"

#include <string>

namespace velmar {

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        // To the closing quote; an escape takes the byte after it, whatever it is.
        for (i = json_scan::skip_plain<json_scan::Stop::Escapes>(text, i + 1); i < text.size() && text[i] == '\\';)
          i = json_scan::skip_plain<json_scan::Stop::Escapes>(text, i + 2);
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          // With a limit of 2, "[[[[" returns 3 at the third bracket and the rest is not read, so
          // a result above the limit means only "too deep".
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        // The depth is unsigned, so a stray closer must not take it below zero; "]][" counts as
        // depth 1.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

std::optional<std::string> json_depth_fault(std::string_view text, std::string_view what, std::size_t max_depth) {
  if (json_nesting_depth(text, max_depth) <= max_depth) return std::nullopt;
  return "invalid " + std::string(what) + ": nested deeper than " + std::to_string(max_depth) + " levels";
}

Expected<Json> parse_json_bounded(std::string_view text, std::string_view what, std::size_t max_depth) {
  if (auto fault = json_depth_fault(text, what, max_depth)) return err(*fault);
  // The library ends its input at a NUL byte and would take "{}\0anything" for "{}"; JSON allows
  // no raw NUL anywhere, not even inside strings.
  Json parsed = text.find('\0') == std::string_view::npos ? Json::parse(text, nullptr, /*allow_exceptions=*/false)
                                                          : Json(Json::value_t::discarded);
  if (parsed.is_discarded()) return err("invalid " + std::string(what) + ": not valid JSON");
  return parsed;
}

Expected<Json> parse_json_bounded_verbose(std::string_view text, std::string_view what,
                                          const Json::parser_callback_t& watch, std::size_t max_depth) {
  if (auto fault = json_depth_fault(text, what, max_depth)) return err(*fault);
  // Tested ahead of the parse, so `watch` sees no event from a text that holds a NUL.
  if (text.find('\0') != std::string_view::npos) return err("invalid " + std::string(what) + ": not valid JSON");
  try {
    return Json::parse(text, watch);
  } catch (const Json::exception& e) {
    return err(e.what());
  }
}

}  // namespace velmar
