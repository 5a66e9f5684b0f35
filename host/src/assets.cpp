/*
 * Answers page requests from a table of Brotli-compressed files and prepares the script hashes
 * that a page's security policy needs. serve_asset reduces the path to a table key, unpacks the
 * entry and picks its content type from the extension; for HTML it also passes the table's hashes
 * to render_csp. A missing entry becomes a 404 response and one that does not unpack a 500.
 * inline_scripts and csp_sha256 supply the text of inline scripts and a hash in the quoted form a
 * policy takes.
 */
#include "assets.h"

#include <brotli/decode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace velmar {

// Matches the whole path, case included. The result points into the table, so it is valid only
// while the entries stay in place.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  for (const auto& e : entries)
    if (e.path == path) return &e;
  return nullptr;
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos)
    for (char c : path.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

std::optional<std::string> brotli_decode(const std::uint8_t* data, std::size_t size) {
  auto* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buf[1 << 16];
  // All input is handed over at once, so a call for more input means the data is cut short; it
  // ends the loop and counts as failure, as does a decoding error. Output gathered until then is
  // dropped.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is the room left over: with 60000 of the 65536 bytes still free, 5536 are
    // appended.
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

AssetResponse serve_asset(const AssetTable& table, const AppConfig& config, std::string_view path) {
  auto q = path.find_first_of("?#");
  if (q != std::string_view::npos) path = path.substr(0, q);
  // "/?v=1" has become "/" by now and maps to the window's page, "/index.html" for the page
  // "index.html".
  std::string key(path.empty() || path == "/" ? "/" + config.window.page : std::string(path));
  AssetResponse res;
  const auto* asset = table.find(key);
  if (!asset) {
    res.status = 404;
    res.content_type = "text/plain; charset=utf-8";
    res.body = "not found: " + key;
    return res;
  }
  auto body = brotli_decode(asset->data, asset->size);
  if (!body) {
    res.status = 500;
    res.content_type = "text/plain; charset=utf-8";
    res.body = "corrupt asset: " + key;
    return res;
  }
  res.body = std::move(*body);
  res.content_type = content_type_for(key);
  // The length test comes first because size() - 5 would wrap around for a shorter key and make
  // compare throw.
  if (key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0) {
    // Copied, so that adding this page's hashes leaves the shared table unchanged.
    std::vector<std::string> hashes = table.global_hashes;
    if (auto it = table.page_hashes.find(key); it != table.page_hashes.end())
      hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    res.csp = render_csp(config.csp, hashes);
  }
  return res;
}

std::string csp_sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // Base64 takes four characters for every three bytes, rounded up, plus the NUL that
  // EVP_EncodeBlock writes but does not count. A 32-byte SHA-256 digest gives 44 characters.
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  auto lower = [](std::string_view s) {
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    return l;
  };
  // Tags are searched in a lower-case copy of equal length, so its offsets also fit html. The
  // script text is cut from html itself, since a changed letter would change its hash.
  const std::string text = lower(html);
  std::size_t pos = 0;
  while ((pos = text.find("<script", pos)) != std::string::npos) {
    auto tag_end = text.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string_view tag(text.data() + pos, tag_end - pos);
    auto close = text.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = false;
    // Only a "src" with white space before it and "=" after it counts, so data-src does not make a
    // script external.
    for (std::size_t i = tag.find("src"); i != std::string_view::npos; i = tag.find("src", i + 3)) {
      char before = i > 0 ? tag[i - 1] : ' ';
      std::size_t j = i + 3;
      while (j < tag.size() && tag[j] == ' ') ++j;
      if (std::isspace(static_cast<unsigned char>(before)) && j < tag.size() && tag[j] == '=') {
        has_src = true;
        break;
      }
    }
    // In "<script>a()</script>" tag_end is 7 and close is 11, giving the three characters "a()".
    if (!has_src) out.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    // Resuming at the closing tag skips any "<script" written inside the script's own text.
    pos = close;
  }
  return out;
}

}  // namespace velmar
