/*
 * Exercises the text of the page's security policy and the lookup that serves embedded files. One
 * group of tests feeds small literals to the hashing, script extraction and policy rendering. The
 * other walks the built-in table through serve_asset with a freshly built config, so a body is
 * hashed only after it has been decoded. The page's inline script is covered by the policy sent
 * with the page, script files by the table's global hashes.
 */
#include "assets.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmar;

namespace {

// Cuts one directive out of the policy, without its closing semicolon. If it is the last one, end
// is npos and the rest of the text is taken; if it is absent, substr throws and the test fails.
std::string script_src(const std::string& csp) {
  auto start = csp.find("script-src ");
  auto end = csp.find(';', start);
  return csp.substr(start, end - start);
}

}  // namespace

TEST(Assets, Sha256SourceExpression) {
  // Known digest of "abc".
  EXPECT_EQ(csp_sha256("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 8 characters of opening quote and prefix, 44 of base64 for 32 bytes, and the closing quote
  // make 53.
  EXPECT_EQ(csp_sha256("abc").size(), 53u);
}

TEST(Assets, InlineScriptsAreTakenVerbatimAndSourcedOnesSkipped) {
  const std::string html =
      "<html><head><script>\n      a()\n    </script>"
      "<script type=\"module\" crossorigin src=\"/assets/x.js\"></script>"
      "<SCRIPT data-src=\"no\">b()</SCRIPT></head></html>";
  auto scripts = inline_scripts(html);
  // The upper-case tag counts as a script, and its data-src must not be mistaken for src.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "\n      a()\n    ");
  EXPECT_EQ(scripts[1], "b()");
}

TEST(Assets, PolicyGetsScriptHashesButStyleSrcNone) {
  auto config = build_app_config();
  auto csp = render_csp(config.csp, {"'sha256-A'", "'sha256-B'"});
  EXPECT_EQ(script_src(csp), "script-src 'self' 'unsafe-eval' blob: 'sha256-A' 'sha256-B'");
  // The semicolon right after 'unsafe-inline' proves no hash was appended: browsers ignore
  // 'unsafe-inline' once a hash stands beside it.
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_NE(csp.find("default-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'self' http://127.0.0.1:* http://localhost:*"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' https://api.anthropic.com https://api.openai.com http://127.0.0.1:* "
                     "http://localhost:* ws://127.0.0.1:* ws://localhost:*"),
            std::string::npos);
}

// The table built from the real web build.
TEST(EmbeddedAssets, PageShellIsServedWithItsPolicy) {
  const auto& table = embedded_assets();
  auto config = build_app_config();
  auto res = serve_asset(table, config, "/");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(res.csp.has_value());
  EXPECT_NE(res.body.find("<div id=\"root\""), std::string::npos);

  // The page's one inline script, byte for byte, and its hash in script-src.
  auto scripts = inline_scripts(res.body);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], "\n      document.documentElement.classList.add('dark')\n    ");
  const std::string src = script_src(*res.csp);
  EXPECT_NE(src.find(csp_sha256(scripts[0])), std::string::npos);
  // One changed space is a different script.
  EXPECT_EQ(src.find(csp_sha256("\n     document.documentElement.classList.add('dark')\n    ")), std::string::npos);
}

TEST(EmbeddedAssets, EveryScriptIsAllowedByItsHashAndEveryReferenceResolves) {
  const auto& table = embedded_assets();
  auto config = build_app_config();
  std::set<std::string> global(table.global_hashes.begin(), table.global_hashes.end());
  std::size_t scripts = 0;
  for (const auto& e : table.entries) {
    auto res = serve_asset(table, config, e.path);
    ASSERT_EQ(res.status, 200) << e.path;
    std::string path(e.path);
    // The length test comes first because size() - 3 would wrap around for a shorter path.
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0) {
      ++scripts;
      EXPECT_EQ(res.content_type, "text/javascript; charset=utf-8");
      EXPECT_TRUE(global.count(csp_sha256(res.body))) << path;
      EXPECT_FALSE(res.csp.has_value());
    }
  }
  EXPECT_GT(scripts, 1u);
  // With each script already found in the set, equal counts leave no room for a hash that belongs
  // to no listed script.
  EXPECT_EQ(global.size(), scripts);

  // Everything index.html refers to under /assets/ is in the table.
  auto page = serve_asset(table, config, "/index.html").body;
  for (std::size_t p = page.find("/assets/"); p != std::string::npos; p = page.find("/assets/", p + 1)) {
    auto end = page.find('"', p);
    EXPECT_NE(table.find(page.substr(p, end - p)), nullptr) << page.substr(p, end - p);
  }
}

TEST(EmbeddedAssets, UnknownPathsAndContentTypes) {
  auto config = build_app_config();
  auto res = serve_asset(embedded_assets(), config, "/assets/missing.js");
  EXPECT_EQ(res.status, 404);
  EXPECT_FALSE(res.csp.has_value());
  // The query and fragment must be cut off before the table lookup.
  EXPECT_EQ(serve_asset(embedded_assets(), config, "/index.html?x=1#y").status, 200);
  const std::pair<const char*, const char*> types[] = {
      {"/a.css", "text/css; charset=utf-8"},
      {"/a.woff2", "font/woff2"},
      {"/a.woff", "font/woff"},
      {"/a.ttf", "font/ttf"},
      {"/A.JS", "text/javascript; charset=utf-8"},
      {"/a", "application/octet-stream"},
  };
  for (auto [path, type] : types) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, CorruptDataIsAnErrorNotACrash) {
  const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  EXPECT_FALSE(brotli_decode(junk, sizeof junk).has_value());
  AssetTable table;
  // The entry exists under the name that "/" maps to, so the failure comes from decoding and gives
  // 500 instead of 404.
  table.entries.push_back({"/index.html", junk, sizeof junk});
  EXPECT_EQ(serve_asset(table, build_app_config(), "/").status, 500);
}
