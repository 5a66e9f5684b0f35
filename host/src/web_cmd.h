#pragma once
// `web_search`: posts the query to the search engine's plain-HTML results page and picks the
// result links and snippets out of it.
#include "dispatcher.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

struct WebSearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};
Json to_json(const WebSearchHit& hit);

inline constexpr const char* kSearchEndpoint = "https://html.duckduckgo.com/html/";
inline constexpr const char* kSearchUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Safari/605.1.15";
inline constexpr std::size_t kSearchResultCap = 10;
inline constexpr std::size_t kSearchBodyCap = std::size_t{4} * 1024 * 1024;
inline constexpr const char* kSearchBodyTooLarge = "ddg read body: response body larger than 4 MiB";

std::string strip_html(std::string_view text);

// application/x-www-form-urlencoded: blanks as "+", everything but [A-Za-z0-9*-._] escaped.
std::string form_encode(std::string_view text);

// The hits of a results page, at most `cap` matches taken (skipped ones count too).
std::vector<WebSearchHit> extract_hits(std::string_view html, std::size_t cap);

struct SearchRequest {
  std::string endpoint = kSearchEndpoint;
  std::chrono::milliseconds time_limit{8000};
  std::size_t body_cap = kSearchBodyCap;
  // A PEM bundle trusted instead of the system's roots; empty for the system's. Only tests set it,
  // to reach a loopback server with a certificate of their own.
  std::string ca_file;
};

// The whole command with its endpoint given; the page's command always uses the real one.
CommandResult web_search_with(const SearchRequest& request, std::string_view query, std::optional<std::uint64_t> n);

CommandResult web_search(CommandContext& ctx);

}  // namespace velmar
