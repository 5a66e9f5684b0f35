/*
 * Sends a search query as a form POST through libcurl and turns the HTML page that comes back into
 * a JSON array of title, url and snippet objects. The query is trimmed and form-encoded, two
 * callbacks collect the reply in one Transfer, and a regular expression then pulls the hits from
 * the buffered body. The callbacks stop a transfer by returning 0, so the flags they leave in
 * Transfer must be read before curl's own result code.
 */
#include "web_cmd.h"

#include "local_bridge.h"

#include <curl/curl.h>
#include <re2/re2.h>

#include <filesystem>
#include <memory>
#include <mutex>

namespace velmar {
namespace {

// Captures href, title and snippet in that order. (?s) lets the lazy gaps run across line breaks,
// and class must come before href in the title link for it to match.
constexpr const char* kResultPattern =
    R"re((?s)<a[^>]*class="result__a"[^>]*href="([^"]+)"[^>]*>(.*?)</a>.*?<a[^>]*class="result__snippet"[^>]*>(.*?)</a>)re";
constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Compiled once on first use and never deleted, so no destructor runs at exit while a worker may
// still be matching.
const RE2& result_pattern() {
  static const RE2* re = [] {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(16 << 20);  // bounds the automaton; the body is capped as well
    return new RE2(kResultPattern, options);
  }();
  return *re;
}

// Steps past each replacement, so inserted text is not scanned again: "&amp;amp;" becomes "&amp;"
// in one call. `from` must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The redirect link's target, or nothing when it has none or it is not valid UTF-8.
std::optional<std::string> redirect_target(std::string_view href) {
  auto at = href.find("uddg=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view v = href.substr(at + 5);
  // Without a '&', find gives npos and the whole rest is kept.
  v = v.substr(0, v.find('&'));
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      // Form decoding: "uddg=a%2Fb+c&x=1" gives "a/b c". A '%' without two hex digits after it is
      // kept as it stands.
      out.push_back(' ');
    } else if (v[i] == '%' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2])));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  // Lossy decoding changes the text only when some bytes were invalid, so a difference means bad
  // UTF-8.
  if (out.empty() || decode_utf8_lossy(out) != out) return std::nullopt;
  return out;
}

void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by both callbacks and web_search_with during one request; status is meaningful only once
// head_done is set.
struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  std::size_t cap = 0;
  bool head_done = false;
  long status = 0;
  bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A blank line ends a header block. Interim 1xx blocks end the same way, so codes below 200 are
  // passed over until the final one arrives.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t->head_done = true;
      t->status = code;
      if (code > 299) return 0;  // no need for the body of a refusal
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // A body of exactly cap bytes is accepted; the chunk that would pass it is dropped whole and
  // ends the transfer.
  if (t->body.size() + n > t->cap) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

Json to_json(const WebSearchHit& hit) {
  Json j = Json::object();
  j["title"] = hit.title;
  j["url"] = hit.url;
  j["snippet"] = hit.snippet;
  return j;
}

// Tags go before entities are decoded, so an escaped "&lt;b&gt;" survives as the visible text
// "<b>".
std::string strip_html(std::string_view text) {
  std::string out;
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  replace_all(out, "&amp;", "&");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = out.size();
  while (b < e && space(out[b])) ++b;
  while (e > b && space(out[e - 1])) --e;
  return out.substr(b, e - b);
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so bytes above 127 index kHex correctly: the bytes C3 A9 become "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::vector<WebSearchHit> extract_hits(std::string_view html, std::size_t cap) {
  std::vector<WebSearchHit> hits;
  const RE2& re = result_pattern();
  if (!re.ok()) return hits;
  re2::StringPiece input(html.data(), html.size());
  std::string href, title, snippet;
  // Each match moves input past itself. Matches skipped for lack of a usable address count towards
  // cap too, so fewer hits than cap may come back.
  for (std::size_t taken = 0; taken < cap && RE2::FindAndConsume(&input, re, &href, &title, &snippet); ++taken) {
    std::string url;
    if (href.rfind("http://", 0) == 0 || href.rfind("https://", 0) == 0) {
      url = href;
    } else if (auto target = redirect_target(href)) {
      url = std::move(*target);
    } else {
      continue;
    }
    hits.push_back({strip_html(title), std::move(url), strip_html(snippet)});
  }
  return hits;
}

CommandResult web_search_with(const SearchRequest& request, std::string_view raw_query,
                              std::optional<std::uint64_t> n) {
  std::string query(raw_query);
  auto first = query.find_first_not_of(" \t\r\n\f\v");
  // A blank query answers an empty array without any request.
  if (first == std::string::npos) return Json::array();
  query = query.substr(first, query.find_last_not_of(" \t\r\n\f\v") - first + 1);
  // n can only lower the limit; n = 0 still sends the request but yields no hits.
  const std::size_t cap = (n && *n < kSearchResultCap) ? static_cast<std::size_t>(*n) : kSearchResultCap;

  curl_global();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return err("http client: failed to initialise libcurl");
  Transfer t;
  t.curl = curl.get();
  t.cap = request.body_cap;
  char error[CURL_ERROR_SIZE] = {0};
  const std::string form = "q=" + form_encode(query);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.endpoint.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl takes its own copy and measures it as a C string, which is sound because form_encode
  // writes a NUL byte as %00.
  curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, form.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, kSearchUserAgent);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  // A redirect is therefore reported as an HTTP error by its 3xx status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A given CA file wins, then the common bundle path if present; otherwise libcurl's built-in
  // default applies.
  if (!request.ca_file.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  else if (std::filesystem::exists(kCaBundle))
    curl_easy_setopt(c, CURLOPT_CAINFO, kCaBundle);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(c);

  // Checked before rc, because a refused status or an oversized body also makes curl report a
  // write error, which would hide the real cause.
  if (t.head_done && (t.status < 200 || t.status > 299)) return err("ddg returned HTTP " + std::to_string(t.status));
  if (t.too_large) return err(kSearchBodyTooLarge);
  if (rc != CURLE_OK) {
    // The error buffer may stay empty, in which case the generic text for the code is used.
    std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    return err((t.head_done ? "ddg read body: " : "ddg request: ") + why);
  }
  Json out = Json::array();
  // Made valid UTF-8 first, as RE2 reads its input as UTF-8 by default. The hits own their
  // strings, so they outlive the decoded temporary.
  for (const auto& hit : extract_hits(decode_utf8_lossy(t.body), cap)) out.push_back(to_json(hit));
  return out;
}

CommandResult web_search(CommandContext& ctx) {
  return web_search_with(SearchRequest{}, ctx.args.text("query"), ctx.args.opt_count("n"));
}

}  // namespace velmar
