#include "harness.h"
#include "logging.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <string>
#include <vector>

#include <map>
#include <sstream>

using namespace velmar;
using velmar::testing::Harness;

TEST(Channel, RefusesCallsWithoutTheToken) {
  Harness h;
  const std::string refused = R"({"ok":false,"error":"call refused: not from the application's page"})";
  EXPECT_EQ(h.post(Harness::message("get_workspace", Json::object(), "guess")), refused);
  EXPECT_EQ(h.post(Harness::message("get_workspace", Json::object(), "")), refused);
  EXPECT_EQ(h.post(Harness::message("get_workspace", Json::object(), "test-tokenX")), refused);
  EXPECT_EQ(h.post(R"({"cmd":"get_workspace","args":{}})"), refused);
  EXPECT_EQ(h.post(R"({"cmd":"get_workspace","token":7})"), refused);
  EXPECT_EQ(h.post(Harness::message("plugin:window|set_size", Json::object(), "guess")), refused);
  EXPECT_EQ(h.post(Harness::message("run_command_capture", {{"command", "true"}}, "guess")), refused);
  EXPECT_TRUE(h.facilities.calls.empty());
  EXPECT_EQ(h.post(Harness::message("get_workspace", Json::object())), R"({"ok":true,"value":null})");
}

// A message that cannot be a call says what is wrong with it, whoever sent it.
TEST(Channel, MalformedMessagesSayWhy) {
  Harness h;
  const std::string deep = R"({"token":"test-token","cmd":"get_workspace","args":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  const struct {
    std::string raw;
    const char* error;
  } cases[] = {
      {"not json", "invalid message: not valid JSON"},
      {"", "invalid message: not valid JSON"},
      {R"(["get_workspace"])", "invalid message: not an object"},
      {R"("get_workspace")", "invalid message: not an object"},
      {R"({"token":"test-token","args":{}})", "invalid message: no command name"},
      {R"({"token":"test-token","cmd":5})", "invalid message: no command name"},
      // What the page's JSON.stringify writes for a lone surrogate.
      {R"({"token":"test-token","cmd":"read_file","args":{"path":"\ud800"}})", "invalid message: not valid JSON"},
      {deep, "invalid message: nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 60));
    EXPECT_EQ(h.post(c.raw), envelope(err(c.error)));
  }
  EXPECT_TRUE(h.facilities.calls.empty());
  EXPECT_EQ(h.post(Harness::message("get_workspace", Json::object())), R"({"ok":true,"value":null})");
}

TEST(Channel, FacilityCallsAreCheckedAgainstTheWindowsGrants) {
  Harness h;
  struct Case {
    const char* cmd;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|set_size", true},
      {"plugin:window|set_position", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|set_title", false},
      {"plugin:window|close", false},
      {"plugin:window|set_fullscreen", false},
      {"plugin:fs|read_file", false},
      {"plugin:fs|write_file", false},
      {"plugin:dialog|open", true},
      {"plugin:dialog|ask", false},
      {"plugin:os|platform", true},
      {"plugin:process|restart", true},
      {"plugin:updater|check", true},
      {"plugin:event|listen", true},
      {"plugin:shell|execute", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto r = h.call(c.cmd, Json::object());
    if (c.allowed) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), std::string("facility ") + (c.cmd + 7));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), std::string(c.cmd) + " not allowed on window \"main\"");
    }
  }
}

TEST(Channel, GrantListHoldsExactlyTheFacilityOperations) {
  auto config = build_app_config();
  std::map<std::string, int> per_facility;
  for (const auto& g : config.grants) {
    ASSERT_EQ(g.rfind("plugin:", 0), 0u);
    per_facility[g.substr(7, g.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {
      {"app", 8},     {"event", 4},   {"image", 5},  {"menu", 22}, {"path", 8},    {"resources", 1}, {"tray", 12},
      {"webview", 4}, {"window", 32}, {"dialog", 3}, {"os", 7},    {"process", 2}, {"shell", 1},     {"updater", 4},
  };
  EXPECT_EQ(per_facility, expected);
  EXPECT_EQ(config.grants.size(), 113u);
  EXPECT_FALSE(config.shell_open);
  EXPECT_FALSE(config.updater.dialog);
}

TEST(Channel, EnvelopesRejectWithPlainStrings) {
  EXPECT_EQ(envelope(err("no workspace open")), R"({"ok":false,"error":"no workspace open"})");
  EXPECT_EQ(envelope(Json::array({1, "a"})), R"({"ok":true,"value":[1,"a"]})");
  // Invalid UTF-8 in a value is replaced, not a failure to answer.
  EXPECT_NO_THROW(envelope(Json(std::string("bad \xff byte"))));
}

// Text answers are written without the JSON library's own string writer; they must come out
// exactly as it writes them, envelope and all.
TEST(Channel, TextAnswersAreWhatTheJsonLibraryWrites) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" and backslash \\ inside",
      controls,
      "\x7f del",
      "é € 😀 İ",
      "line\r\nnext\ttab",
      std::string("nul \0 inside", 12),
      "bad \xff byte",
      "cut \xe2\x82",
      std::string(70000, 'x') + "\"end",
  };
  auto library = [](const Json& body) { return body.dump(-1, ' ', false, Json::error_handler_t::replace); };
  for (const auto& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, 40)));
    Json ok = Json::object();
    ok["ok"] = true;
    ok["value"] = text;
    EXPECT_EQ(envelope(Json(text)), library(ok));
    Json failed = Json::object();
    failed["ok"] = false;
    failed["error"] = text;
    EXPECT_EQ(envelope(err(text)), library(failed));
  }
  Json nested = Json::object();
  nested["ok"] = true;
  nested["value"] = Json::object({{"path", "a\"b"}, {"list", Json::array({"\n", 1, nullptr})}});
  EXPECT_EQ(envelope(nested["value"]), library(nested));
}

TEST(Channel, ScriptsCarryTheOriginAndTheTokenOnlyWhereTheyBelong) {
  // Lengths are the page's, in UTF-16 units: "é" is one, "𝄞" two. Text in `data` follows the
  // other members as it is; text that a variant cannot hold, and anything else, stays in the JSON.
  const std::string nul("a\0b", 3);
  struct Case {
    std::string name;
    Json payload;
    std::string framed;
  };
  for (const Case& c : std::vector<Case>{
           {"fs:change", {{"kind", "modify"}, {"path", "/w\"x"}}, R"(9:fs:change{"kind":"modify","path":"/w\"x"})"},
           {"a\xC3\xA9\xF0\x9D\x84\x9E", Json(1),
            "4:a\xC3\xA9\xF0\x9D\x84\x9E"
            "1"},
           {"pty:data",
            {{"id", "p\xC3\xA9"}, {"data", "\x1b[1m\"x\"\r\n\xF0\x9D\x84\x9E"}},
            "8;pty:data11:{\"id\":\"p\xC3\xA9\"}\x1b[1m\"x\"\r\n\xF0\x9D\x84\x9E"},
           {"pty:data", {{"data", ""}}, "8;pty:data2:{}"},
           {"pty:data", {{"id", "p"}, {"data", nul}}, R"(8:pty:data{"id":"p","data":"a\u0000b"})"},
           {"e", {{"data", 5}}, R"(1:e{"data":5})"},
           {"e", Json::array({"data"}), R"(1:e["data"])"},
       }) {
    EXPECT_EQ(framed_event_text(c.name, c.payload), c.framed) << c.name;
  }
  auto world = bridge_script("abc123", "velmar://localhost");
  EXPECT_NE(world.find("\"abc123\""), std::string::npos);
  EXPECT_NE(world.find("location.origin !== origin"), std::string::npos);
  EXPECT_NE(world.find(R"(var origin = "velmar://localhost";)"), std::string::npos);
  auto page = page_script("velmar://localhost");
  EXPECT_EQ(page.find("abc123"), std::string::npos);
  EXPECT_EQ(page.find("messageHandlers"), std::string::npos);

  auto config = build_app_config();
  config.dev_url.clear();
  EXPECT_EQ(app_origin(config), "velmar://localhost");
  config.dev_url = "http://localhost:1420/";
  EXPECT_EQ(app_origin(config), "http://localhost:1420");
  config.dev_url = "http://127.0.0.1:5173/app/index.html";
  EXPECT_EQ(app_origin(config), "http://127.0.0.1:5173");
}

TEST(Channel, TokensAreRandomAndLong) {
  auto a = random_token(), b = random_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
}

TEST(Channel, SecretsAndSettingsArgumentsNeverReachTheLog) {
  logging::reset_for_tests();
  std::ostringstream out;
  ASSERT_FALSE(
      logging::init_with_sink(*logging::parse_filter("trace"), std::make_shared<spdlog::sinks::ostream_sink_mt>(out))
          .has_value());
  Harness h;
  const std::string sentinel = "sk-ant-SENTINEL-0123456789abcdef";
  (void)h.call("keychain_set",
               {{"service", "app.velmar.ide:provider-keys"}, {"account", "anthropic"}, {"secret", sentinel}});
  (void)h.call("settings_save", {{"settings", {{"api_keys", {{"anthropic", sentinel}}}}}});
  (void)h.call("keychain_set", {{"service", 1}, {"secret", sentinel}});
  (void)h.post(Harness::message("keychain_set", {{"secret", sentinel}}, "wrong-token"));
  h.dispatcher().drain();
  logging::flush();
  EXPECT_EQ(out.str().find("SENTINEL"), std::string::npos) << out.str();
  logging::reset_for_tests();
}
