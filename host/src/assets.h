#pragma once
// The web UI embedded in the executable: Brotli-compressed files keyed by URL path, and the
// SHA-256 script hashes that the page's security policy allows.
#include "app_config.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-abc123.js"
  const std::uint8_t* data;
  std::size_t size;  // compressed
};

struct AssetTable {
  std::vector<EmbeddedAsset> entries;
  std::vector<std::string> global_hashes;                                    // one per JavaScript file
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;  // inline scripts per page

  const EmbeddedAsset* find(std::string_view path) const;
};

// The table generated at build time from the web build's output.
const AssetTable& embedded_assets();

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // only for HTML pages
};

std::string content_type_for(std::string_view path);

// Brotli-decodes; nothing when the data is corrupt.
std::optional<std::string> brotli_decode(const std::uint8_t* data, std::size_t size);

// Answers a request path of the application's scheme ("/" means the window's page).
AssetResponse serve_asset(const AssetTable& table, const AppConfig& config, std::string_view path);

// "'sha256-<base64>'" of the bytes.
std::string csp_sha256(std::string_view bytes);

// The texts of the inline scripts of an HTML page: exactly what stands between each opening
// script tag without a src attribute and its closing tag.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace velmar
