#include "settings.h"

#include "harness.h"
#include "ids.h"
#include "keychain.h"
#include "logging.h"
#include "secret_service_probe.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

using namespace velmar;
using velmar::testing::secret_service_unusable;
namespace fs = std::filesystem;

namespace {

// An identifier of its own, so that its provider-key items are nobody else's.
class ConfigHarness : public velmar::testing::ConfigHarness {
 public:
  ConfigHarness() : velmar::testing::ConfigHarness("test.velmar." + new_uuid_v4()) {}
  ~ConfigHarness() override {
    if (!secret_service_unusable())
      for (const char* account : {"anthropic", "openai"})
        [[maybe_unused]] auto r = system_credential_store().remove(keys_service(), account);
  }
  std::string keys_service() { return app().identifier + ":provider-keys"; }
  fs::path file() const { return config_dir() / "settings.json"; }
  void write_file(const std::string& text) {
    fs::create_directories(config_dir());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }
  std::vector<fs::path> set_aside_copies() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(config_dir()))
      if (e.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) out.push_back(e.path());
    return out;
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

const std::string kDefaults =
    R"({"workspace_root":null,"window":{"width":1440.0,"height":900.0,"x":null,"y":null},)"
    R"("editor":{"open_paths":[],"active_path":null},"agents":{"reviewer":true,"security":true,"qa":true},)"
    R"("theme":{"mode":"dark"},"api_keys":{"anthropic":null,"openai":null},)"
    R"("models":{"anthropic":"claude-opus-4-20250514","openai":"gpt-4o"},"agent_routing":{},)"
    R"("agent_nicknames":{},"onboarding_complete":false,"tour_completed":false,)"
    R"("onboarded_workspaces":[],"tour_prompted_workspaces":[],"checkpoint_retention_days":null})";

}  // namespace

TEST(SettingsLoad, FirstStartCreatesTheFolderAndAnswersTheDefaults) {
  ConfigHarness h;
  auto r = h.call("settings_load");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), kDefaults);
  EXPECT_TRUE(fs::is_directory(h.file().parent_path()));
  EXPECT_FALSE(fs::exists(h.file()));
}

TEST(SettingsLoad, ReadableFilesFillAbsentKeysWithDefaults) {
  struct Case {
    const char* file;
    std::function<void(Json&)> expect;  // applied to the defaults
  };
  const Case cases[] = {
      {"{}", [](Json&) {}},
      {R"({"theme": {}})", [](Json&) {}},
      {R"({"zzz": [1, {"x": 2}], "tour_completed": true})", [](Json& j) { j["tour_completed"] = true; }},
      {R"({"window": {"y": 3, "width": 1512}, "agents": {"qa": false}})",
       [](Json& j) {
         j["window"]["width"] = 1512.0;
         j["window"]["y"] = 3.0;
         j["agents"]["qa"] = false;
       }},
      {R"({"agent_routing": {"reviewer": {"model": "m", "provider": "p"}, "planner": {"provider": "q", "model": "n"}}})",
       [](Json& j) {
         j["agent_routing"] =
             Json::parse(R"({"planner":{"provider":"q","model":"n"},"reviewer":{"provider":"p","model":"m"}})");
       }},
      {R"({"checkpoint_retention_days": 4294967295, "workspace_root": "/w"})",
       [](Json& j) {
         j["checkpoint_retention_days"] = 4294967295u;
         j["workspace_root"] = "/w";
       }},
  };
  for (const auto& c : cases) {
    ConfigHarness h;
    h.write_file(c.file);
    auto r = h.call("settings_load");
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error();
    Json want = Json::parse(kDefaults);
    c.expect(want);
    EXPECT_EQ(r->dump(), want.dump()) << c.file;
    EXPECT_EQ(slurp(h.file()), c.file) << "a readable file without keys is left alone";
    EXPECT_TRUE(h.set_aside_copies().empty());
  }
}

TEST(SettingsLoad, AnUnreadableRecordIsSetAsideBeforeTheDefaultsAreAnswered) {
  for (const char* text : {R"({"theme": null})", R"({"theme": {"mode": null}})", R"({"window": {"width": "wide"}})",
                           R"({"agent_routing": {"planner": {"provider": "openai"}}})",
                           R"({"tour_completed": true, "tour_completed": false})", R"({"agents": {"qa": 1}})",
                           R"({"onboarded_workspaces": [1]})", R"({"checkpoint_retention_days": -1})",
                           R"({"checkpoint_retention_days": 1.5})", R"({"checkpoint_retention_days": 4294967296})",
                           "[]", "not json", "", "{\"workspace_root\": \"caf\xc3\"}"}) {
    ConfigHarness h;
    h.write_file(text);
    auto r = h.call("settings_load");
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->dump(), kDefaults) << text;
    EXPECT_EQ(slurp(h.file()), text);
    auto copies = h.set_aside_copies();
    ASSERT_EQ(copies.size(), 1u) << text;
    EXPECT_EQ(slurp(copies[0]), text);
    EXPECT_EQ(mode_of(copies[0]), 0600u);
  }
}

// A settings file nested too deeply is not walked: it is set aside like any unreadable record,
// and the log says why.
TEST(SettingsLoad, ADeeplyNestedFileIsSetAsideWithItsReasonLogged) {
  logging::reset_for_tests();
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  ASSERT_FALSE(logging::init_with_sink(*logging::parse_filter("warn"), ring));
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (const std::string& text :
       {R"({"zzz": )" + deep + "}", R"({"agent_routing": {"planner": )" + deep + "}}",
        R"({"window": )" + std::string(300, '[') + std::string(300, ']') + "}", std::string(100'000, '{')}) {
    ConfigHarness h;
    h.write_file(text);
    auto r = h.call("settings_load");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), kDefaults);
    EXPECT_EQ(slurp(h.file()), text);
    auto copies = h.set_aside_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(slurp(copies[0]), text);
    const std::string want =
        "settings.json is not a readable settings record (invalid settings.json: nested deeper "
        "than 256 levels); kept it as " +
        copies[0].string();
    bool logged = false;
    for (const auto& l : ring->last_formatted()) logged = logged || l.find(want) != std::string::npos;
    EXPECT_TRUE(logged) << want;
  }
  logging::reset_for_tests();
}

TEST(SettingsLoad, AFileThatCannotBeReadFailsWithTheSystemText) {
  ConfigHarness h;
  fs::create_directories(h.file());
  auto r = h.call("settings_load");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
}

TEST(SettingsLoad, WithoutAConfigurationFolderBothCommandsFail) {
  ConfigHarness h;
  fs::create_directories(h.file().parent_path().parent_path());
  std::ofstream(h.file().parent_path()) << "a file where the folder belongs";
  EXPECT_EQ(h.call("settings_load").error(), "Not a directory");
  EXPECT_EQ(h.call("settings_save", {{"settings", Json::object()}}).error(), "Not a directory");
}

TEST(SettingsSave, ARecordOfTheWrongShapeIsRefusedBeforeTheHandler) {
  ConfigHarness h;
  for (const char* record : {R"({"theme": null})", R"({"api_keys": {"openai": 5}})",
                             R"({"agent_routing": {"qa": {"model": "m"}}})", R"({"checkpoint_retention_days": -3})",
                             R"({"api_keys": "sk-SENTINEL"})", R"({"api_keys": {"openai": ["sk-SENTINEL"]}})"}) {
    auto r = h.call("settings_save", {{"settings", Json::parse(record)}});
    ASSERT_FALSE(r.ok()) << record;
    EXPECT_EQ(r.error().rfind("invalid args `settings` for command `settings_save`: ", 0), 0u) << r.error();
    EXPECT_EQ(r.error().find("SENTINEL"), std::string::npos) << "a reason quotes the value: " << r.error();
    EXPECT_FALSE(fs::exists(h.file()));
  }
}

TEST(SettingsSave, WritesTheFileInItsExactShapeWithoutKeys) {
  REQUIRE_SECRET_SERVICE();
  ConfigHarness h;
  const Json sent = Json::parse(R"({
    "theme": {"mode": "light"}, "workspace_root": "/w",
    "window": {"height": 982.5, "width": 1512, "x": null, "y": 10},
    "editor": {"open_paths": ["/w/a.ts"], "active_path": "/w/a.ts"},
    "agents": {"reviewer": false},
    "api_keys": {"anthropic": null, "openai": null},
    "models": {"openai": "gpt-4o-mini"},
    "agent_routing": {"reviewer": {"provider": "anthropic", "model": "m"}, "planner": {"model": "gpt-4o", "provider": "openai"}},
    "onboarding_complete": true, "tour_prompted_workspaces": ["/w"], "checkpoint_retention_days": 30,
    "not_a_setting": 1})");
  auto r = h.call("settings_save", {{"settings", sent}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());
  const std::string want = R"({
  "workspace_root": "/w",
  "window": {
    "width": 1512.0,
    "height": 982.5,
    "x": null,
    "y": 10.0
  },
  "editor": {
    "open_paths": [
      "/w/a.ts"
    ],
    "active_path": "/w/a.ts"
  },
  "agents": {
    "reviewer": false,
    "security": true,
    "qa": true
  },
  "theme": {
    "mode": "light"
  },
  "models": {
    "anthropic": "claude-opus-4-20250514",
    "openai": "gpt-4o-mini"
  },
  "agent_routing": {
    "planner": {
      "provider": "openai",
      "model": "gpt-4o"
    },
    "reviewer": {
      "provider": "anthropic",
      "model": "m"
    }
  },
  "agent_nicknames": {},
  "onboarding_complete": true,
  "tour_completed": false,
  "onboarded_workspaces": [],
  "tour_prompted_workspaces": [
    "/w"
  ],
  "checkpoint_retention_days": 30
})";
  EXPECT_EQ(slurp(h.file()), want);
  EXPECT_EQ(mode_of(h.file()), 0600u);
  EXPECT_FALSE(fs::exists(h.file().string() + ".velmar-tmp"));

  auto loaded = h.call("settings_load");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  Json with_keys = Json::parse(want);
  Json expected = Json::object();
  for (auto it = with_keys.begin(); it != with_keys.end(); ++it) {
    if (it.key() == "models") expected["api_keys"] = Json::parse(R"({"anthropic":null,"openai":null})");
    expected[it.key()] = *it;
  }
  EXPECT_EQ(loaded->dump(), expected.dump());
  EXPECT_EQ(slurp(h.file()), want) << "loading a file without keys must not rewrite it";
}

TEST(SettingsSave, ProviderKeysLiveOnlyInTheKeychain) {
  REQUIRE_SECRET_SERVICE();
  ConfigHarness h;
  auto& store = system_credential_store();
  const std::string sentinel = "sk-ant-SENTINEL-" + new_uuid_v4();
  Json record = Json::parse(kDefaults);
  record["api_keys"]["anthropic"] = sentinel;
  ASSERT_TRUE(h.call("settings_save", {{"settings", record}}).ok());
  EXPECT_EQ(store.read(h.keys_service(), "anthropic")->value_or("<none>"), sentinel);
  EXPECT_FALSE(store.read(h.keys_service(), "openai")->has_value());
  EXPECT_EQ(slurp(h.file()).find("SENTINEL"), std::string::npos);
  EXPECT_EQ(slurp(h.file()).find("api_keys"), std::string::npos);
  EXPECT_EQ(h.call("settings_load")->dump(), record.dump());

  ASSERT_TRUE(h.call("settings_save", {{"settings", record}}).ok());
  EXPECT_EQ(store.read(h.keys_service(), "anthropic")->value_or("<none>"), sentinel);

  record["api_keys"]["anthropic"] = "";
  record["api_keys"]["openai"] = "sk-openai";
  ASSERT_TRUE(h.call("settings_save", {{"settings", record}}).ok());
  EXPECT_FALSE(store.read(h.keys_service(), "anthropic")->has_value());
  EXPECT_EQ(store.read(h.keys_service(), "openai")->value_or("<none>"), "sk-openai");
  auto loaded = h.call("settings_load");
  EXPECT_TRUE(loaded->at("api_keys").at("anthropic").is_null());
  EXPECT_EQ(loaded->at("api_keys").at("openai"), "sk-openai");
}

TEST(SettingsLoad, KeysOfAnOlderFileMoveToTheKeychainOnce) {
  REQUIRE_SECRET_SERVICE();
  struct Case {
    std::optional<std::string> already_in_keychain;
    std::string answered;
  };
  for (const auto& c : {Case{std::nullopt, "sk-file"}, Case{"sk-keychain", "sk-keychain"}}) {
    ConfigHarness h;
    auto& store = system_credential_store();
    if (c.already_in_keychain) {
      ASSERT_TRUE(store.write(h.keys_service(), "openai", *c.already_in_keychain).ok());
    }
    h.write_file(R"({"theme": {"mode": "light"}, "api_keys": {"anthropic": null, "openai": "sk-file"}})");
    auto first = h.call("settings_load");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->at("api_keys").at("openai"), c.answered);
    EXPECT_EQ(first->at("theme").at("mode"), "light");
    EXPECT_EQ(store.read(h.keys_service(), "openai")->value_or("<none>"), c.answered);
    EXPECT_FALSE(store.read(h.keys_service(), "anthropic")->has_value());
    const auto text = slurp(h.file());
    EXPECT_EQ(text.find("api_keys"), std::string::npos) << text;
    EXPECT_EQ(text.find("sk-file"), std::string::npos) << text;
    EXPECT_EQ(Json::parse(text).at("theme").at("mode"), "light");

    struct stat before {
    }, after{};
    ASSERT_EQ(stat(h.file().c_str(), &before), 0);
    auto second = h.call("settings_load");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->dump(), first->dump());
    ASSERT_EQ(stat(h.file().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "the second load rewrote the file";
  }
}

TEST(SettingsSave, AFailedRenameKeepsThePreviousFileAndTheTemporary) {
  REQUIRE_SECRET_SERVICE();
  ConfigHarness h;
  fs::create_directories(h.file() / "occupied");
  auto r = h.call("settings_save", {{"settings", Json::object()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(h.file() / "occupied"));
  const fs::path temp = h.file().string() + ".velmar-tmp";
  ASSERT_TRUE(fs::exists(temp));
  EXPECT_EQ(mode_of(temp), 0600u);
  // The sibling left behind does not block the next save.
  fs::remove_all(h.file());
  ASSERT_TRUE(h.call("settings_save", {{"settings", Json::object()}}).ok());
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(Json::parse(slurp(h.file())).at("theme").at("mode"), "dark");
}

TEST(SettingsLoad, TheSameUnreadableTextIsKeptAsideOnceWhateverTheStarts) {
  ConfigHarness h;
  h.write_file(R"({"theme": null})");
  for (int start = 0; start < 3; ++start) ASSERT_TRUE(h.call("settings_load").ok());
  ASSERT_EQ(h.set_aside_copies().size(), 1u);
  // Other bytes are other evidence, and get a copy of their own.
  h.write_file(R"({"theme": 7})");
  ASSERT_TRUE(h.call("settings_load").ok());
  ASSERT_TRUE(h.call("settings_load").ok());
  auto copies = h.set_aside_copies();
  ASSERT_EQ(copies.size(), 2u);
  std::set<std::string> held;
  for (const auto& c : copies) held.insert(slurp(c));
  EXPECT_EQ(held, (std::set<std::string>{R"({"theme": null})", R"({"theme": 7})"}));
}

// A session whose keyring cannot keep anything still keeps every other setting. Each world runs
// this binary again (the Secret Service connection is made once per process) with
// `DISABLED_SettingsInAWorldWithoutKeyring.*`, which only a world started here enables.
namespace {

fs::path self_exe() { return fs::read_symlink("/proc/self/exe"); }

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct World {
  const char* name;
  std::string prefix;  // the shell words that start the child in that world
};

std::pair<int, std::string> run_shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, "popen failed"};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

TEST(SettingsSave, WithoutAKeyringEverySettingIsKeptAndOnlyTheKeysAreRefused) {
  char tmpl[] = "/tmp/velmar-no-keyring-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  // A bus with nothing that can be started on it: no Secret Service answers.
  std::ofstream(dir / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)";
  fs::create_directories(dir / "home");
  const std::string child =
      quoted(self_exe().string()) +
      " --gtest_also_run_disabled_tests --gtest_filter='DISABLED_SettingsInAWorldWithoutKeyring.*'";
  const World worlds[] = {
      {"no session bus", "env DBUS_SESSION_BUS_ADDRESS=unix:path=" + quoted((dir / "no-bus").string())},
      {"no Secret Service on the bus", "dbus-run-session --config-file=" + quoted((dir / "bus.conf").string()) + " --"},
      // A keyring daemon with no unlocked collection: storing asks for a prompt that nobody can answer.
      {"a keyring whose prompt is cancelled",
       "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + quoted((dir / "home").string()) +
           " XDG_DATA_HOME=" + quoted((dir / "home").string()) +
           " dbus-run-session -- sh -c 'gnome-keyring-daemon --start --components=secrets >/dev/null; exec \"$@\"' sh"},
  };
  for (const auto& w : worlds) {
    // A prompt that waits for someone after all must fail the test, not hang it.
    auto [code, out] = run_shell("timeout 60 " + w.prefix + " env VELMAR_TEST_KEYRING_WORLD=1 " + child);
    EXPECT_EQ(code, 0) << w.name << ":\n" << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << w.name << ":\n" << out;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(DISABLED_SettingsInAWorldWithoutKeyring, SavesEverythingButTheKeys) {
  ASSERT_NE(std::getenv("VELMAR_TEST_KEYRING_WORLD"), nullptr) << "started by the test above only";
  ASSERT_TRUE(secret_service_unusable().has_value()) << "this world was meant to have no usable keyring";
  ConfigHarness h;
  Json record = Json::parse(kDefaults);
  record["theme"]["mode"] = "light";
  record["onboarding_complete"] = true;
  record["window"] = Json::parse(R"({"width": 1200.0, "height": 800.0, "x": 10.0, "y": 20.0})");
  record["agent_routing"] = Json::parse(R"({"planner": {"provider": "openai", "model": "gpt-4o"}})");
  record["api_keys"]["anthropic"] = "sk-ant-not-kept";

  auto refused = h.call("settings_save", {{"settings", record}});
  ASSERT_FALSE(refused.ok()) << "a key that cannot be kept is reported";
  EXPECT_EQ(refused.error().rfind("keychain ", 0), 0u) << refused.error();
  const std::string text = slurp(h.file());
  EXPECT_EQ(text.find("sk-ant"), std::string::npos);
  Json written = Json::parse(text);
  EXPECT_EQ(written.at("theme").at("mode"), "light");
  EXPECT_EQ(written.at("onboarding_complete"), true);
  EXPECT_EQ(written.at("window").at("x"), 10.0);
  EXPECT_EQ(written.at("agent_routing").at("planner").at("model"), "gpt-4o");

  // With no key to keep, the keyring has nothing to say.
  record["api_keys"]["anthropic"] = nullptr;
  record["tour_completed"] = true;
  auto saved = h.call("settings_save", {{"settings", record}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  auto loaded = h.call("settings_load");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->dump(), record.dump());
}
