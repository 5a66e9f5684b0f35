// Dev-server detection against generator-shaped package.json files, the output cleaning rules,
// a real preview session running a tiny fake dev server, and the plugin lookup.
#include "canvas_cmd.h"
#include "harness.h"
#include "preview_cmd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/velmar-preview-XXXXXX";
    path = fs::canonical(::mkdtemp(tmpl));
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << text;
  }
  fs::path path;
};

Json fixture(const std::string& name) {
  std::ifstream in(fs::path(__FILE__).parent_path() / "fixtures" / "bridge" / name);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// The user's login profile is not under test: a plain shell with an empty home keeps the session
// tests quick and independent of what the machine's profile does.
class PlainLoginShell {
 public:
  explicit PlainLoginShell(const fs::path& home) : shell_(get("SHELL")), home_(get("HOME")) {
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("HOME", home.c_str(), 1);
  }
  ~PlainLoginShell() {
    restore("SHELL", shell_);
    restore("HOME", home_);
  }

 private:
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::optional<std::string> shell_, home_;
};

void open_workspace(testing::Harness& h, const fs::path& root) {
  auto guard = h.state.lock();
  ASSERT_TRUE(guard);
  (*guard)->workspace_root = root;
}

TEST(PreviewDetect, GeneratorShapedProjects) {
  auto cases = fixture("preview_packages.json").at("cases");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    TempDir dir;
    dir.write("package.json", c.at("package").dump(2));
    auto got = detect_framework(dir.path);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->dump(), c.at("expected").dump());
  }
}

TEST(PreviewDetect, FileProblems) {
  TempDir dir;
  EXPECT_EQ(*detect_framework(dir.path), nullptr);  // no package.json
  dir.write("package.json", "{");
  auto broken = detect_framework(dir.path);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
  dir.write("package.json", "\xEF\xBB\xBF{\"devDependencies\":{\"vite\":\"5\"},\"scripts\":{\"dev\":\"vite\"}}");
  auto bom = detect_framework(dir.path);
  ASSERT_TRUE(bom) << bom.error();
  EXPECT_EQ(bom->at("name"), "vite");
  dir.write("package.json", "{\"name\":\"caf\xE9\"}");
  EXPECT_FALSE(detect_framework(dir.path));
}

TEST(PreviewDetect, NeedsAWorkspace) {
  testing::Harness h;
  EXPECT_EQ(h.call("preview_detect").error(), "no workspace open");
  EXPECT_EQ(h.call("preview_start", {{"command", "true"}}).error(), "no workspace open");
  EXPECT_EQ(*h.call("preview_stop", {{"id", "unknown"}}), nullptr);
}

TEST(PreviewOutput, StripAnsi) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\x1bXb", "aXb"},
      {"ok \x1b[12", "ok "},
      {"a\rb", "a\rb"},
      {"\x1b[32mLocal\x1b[39m: http://localhost:\x1b[1m5173\x1b[22m/", "Local: http://localhost:5173/"},
      {"x\x1b", "x"},
      {"\x1b\x1b[1mB", "B"},
      {"tab\there", "tab\there"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_ansi(in), out) << in;
}

TEST(PreviewOutput, LoopbackUrls) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  Local:   http://localhost:5173/", "http://localhost:5173/"},
      {"ready on http://127.0.0.1:3000, press h", "http://127.0.0.1:3000"},
      {"see (http://localhost:4321/docs).", "http://localhost:4321/docs"},
      {"'https://localhost/'", "https://localhost/"},
      {"\"http://localhost:8080/\";", "http://localhost:8080/"},
      {"[http://localhost:8081]", "http://localhost:8081"},
      {"Network: http://192.168.1.5:5173/", std::nullopt},
      {"HTTP://LOCALHOST:1/", std::nullopt},
      {"no url here", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(find_loopback_url(in), out) << in;
}

TEST(PreviewOutput, SplitterJoinsReadsAndCarriesCharacters) {
  LineSplitter s;
  EXPECT_TRUE(s.feed("abc").empty());
  EXPECT_EQ(s.feed("def\r\n"), (std::vector<std::string>{"abcdef"}));
  EXPECT_EQ(s.feed("a\r\r\n\n\x1b[1mb\n"), (std::vector<std::string>{"a\r", "", "b"}));
  EXPECT_TRUE(s.feed("caf\xC3").empty());
  EXPECT_EQ(s.feed("\xA9\n"), (std::vector<std::string>{"caf\xC3\xA9"}));
  EXPECT_TRUE(s.feed("\xF0\x9F").empty());
  EXPECT_EQ(s.feed("\x98\x80!\n"), (std::vector<std::string>{"\xF0\x9F\x98\x80!"}));
  EXPECT_EQ(s.feed("bad\xFF\n"), (std::vector<std::string>{"bad\xEF\xBF\xBD"}));
}

TEST(PreviewOutput, PendingTextWithoutALineFeedIsFlushedAt64KiB) {
  LineSplitter s;
  std::string chunk(4096, 'x');
  std::vector<std::string> lines;
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(s.feed(chunk).empty());
  lines = s.feed(chunk);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kPendingFlush);
  EXPECT_EQ(s.feed("y\n"), (std::vector<std::string>{"y"}));
}

// Waits, bounded, until `pred` holds for the recorded events.
template <typename Pred>
bool wait_for_events(testing::RecordingSink& sink, Pred pred, std::chrono::milliseconds limit = 15000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred(sink.events())) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred(sink.events());
}

TEST(PreviewSession, FakeDevServerGivesLinesOneUrlAndStopFreesIt) {
  TempDir dir;
  dir.write("dev.sh",
            "printf 'cwd=%s\\n' \"$(pwd -P)\"\n"
            "printf 'force=%s\\n' \"$FORCE_COLOR\"\n"
            "printf 'size=%s\\n' \"$(stty size)\"\n"
            // The terminal turns each line feed into CR LF, as for every real dev server.
            "printf 'abc'; sleep 0.2; printf 'def\\n'\n"
            "printf 'caf\\303'; sleep 0.2; printf '\\251\\n'\n"
            "printf '  \\033[32mLocal\\033[39m:   http://localhost:\\033[1m5173\\033[22m/.\\n'\n"
            "printf '  Network: http://192.168.1.5:5173/\\n'\n"
            "printf 'again http://127.0.0.1:9999/\\n'\n"
            "printf 'ready\\n'\n"
            "exec sleep 60\n");
  PlainLoginShell plain(dir.path);
  testing::Harness h;
  open_workspace(h, dir.path);
  auto started = h.call("preview_start", {{"command", "sh ./dev.sh"}});
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->at("id").get<std::string>();
  std::shared_ptr<PreviewProcess> process;
  {
    auto guard = h.state.lock();
    ASSERT_TRUE(guard);
    auto& session = (*guard)->previews.at(id);
    EXPECT_EQ(session.label, "dev");
    EXPECT_EQ(session.id, id);
    process = session.process;
  }
  ASSERT_TRUE(process);

  auto lines_of = [&](const std::vector<std::pair<std::string, Json>>& events) {
    std::vector<std::string> lines;
    for (const auto& [name, payload] : events)
      if (name == "preview:log") lines.push_back(payload["line"].get<std::string>());
    return lines;
  };
  ASSERT_TRUE(wait_for_events(h.sink, [&](const auto& events) {
    auto lines = lines_of(events);
    return std::find(lines.begin(), lines.end(), "ready") != lines.end();
  }));
  auto events = h.sink.events();
  auto lines = lines_of(events);
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  std::string all;
  for (const auto& l : lines) all += "[" + l + "]\n";
  SCOPED_TRACE(all);
  EXPECT_TRUE(has("cwd=" + dir.path.string()));
  EXPECT_TRUE(has("force=1"));
  EXPECT_TRUE(has("size=32 120"));
  EXPECT_TRUE(has("abcdef"));
  EXPECT_TRUE(has("caf\xC3\xA9"));
  EXPECT_TRUE(has("  Local:   http://localhost:5173/."));
  std::vector<Json> urls;
  std::size_t local_at = 0, url_at = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].second["id"], id);
    if (events[i].first == "preview:url") {
      urls.push_back(events[i].second);
      url_at = i;
    }
    if (events[i].first == "preview:log" && events[i].second["line"] == "  Local:   http://localhost:5173/.") local_at = i;
    if (events[i].first == "preview:log") {
      EXPECT_EQ(events[i].second["stream"], "stdout");
    }
  }
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].dump(), "{\"id\":\"" + id + "\",\"url\":\"http://localhost:5173/\"}");
  EXPECT_EQ(url_at, local_at + 1);  // right after the line it was found in

  EXPECT_EQ(*h.call("preview_stop", {{"id", id}}), nullptr);
  EXPECT_TRUE(process->wait_reader(10000ms)) << "the hang-up ends the server and its reader";
  EXPECT_EQ(*h.call("preview_stop", {{"id", id}}), nullptr);
  EXPECT_TRUE((*h.state.lock())->previews.empty());
  process->hang_up();  // reaped: never signals a pid that may be someone else's
}

TEST(PreviewSession, LabelIsKeptAndAServerThatEndsKeepsItsRecord) {
  TempDir dir;
  PlainLoginShell plain(dir.path);
  testing::Harness h;
  open_workspace(h, dir.path);
  auto started = h.call("preview_start", {{"command", "echo done; exit 3"}, {"label", "web"}});
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->at("id").get<std::string>();
  std::shared_ptr<PreviewProcess> process;
  {
    auto guard = h.state.lock();
    EXPECT_EQ((*guard)->previews.at(id).label, "web");
    process = (*guard)->previews.at(id).process;
  }
  ASSERT_TRUE(process->wait_reader(10000ms));
  EXPECT_TRUE((*h.state.lock())->previews.count(id));
  EXPECT_EQ(*h.call("preview_stop", {{"id", id}}), nullptr);
  EXPECT_FALSE((*h.state.lock())->previews.count(id));
}

TEST(CanvasPlugin, BundledFolderWinsOverTheSourceTree) {
  TempDir res, src;
  fs::create_directories(src.path / "packages" / "velmar-canvas-vite");
  const auto host = src.path / "host";
  fs::create_directories(host);
  EXPECT_EQ(*locate_canvas_plugin(res.path, host), (src.path / "packages" / "velmar-canvas-vite").string());
  fs::create_directories(res.path / "velmar-canvas-vite");
  EXPECT_EQ(*locate_canvas_plugin(res.path, host), (res.path / "velmar-canvas-vite").string());
}

TEST(CanvasPlugin, MissingEverywhereNamesBothPlaces) {
  TempDir res, src;
  auto got = locate_canvas_plugin(res.path, src.path / "host");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("velmar-canvas-vite plugin not found. Bundled lookup: " + (res.path / "velmar-canvas-vite").string() +
                                  " (missing). Dev lookup: " + (src.path / "packages" / "velmar-canvas-vite").string() +
                                  " (missing).",
                              0),
            0u)
      << got.error();
  EXPECT_FALSE(locate_canvas_plugin(res.path, "/"));
}

TEST(CanvasPlugin, InstallLayoutIsBesideTheExecutable) {
  std::string error;
  auto dir = install_resource_dir("app.velmar.ide", error);
  ASSERT_TRUE(dir) << error;
  EXPECT_EQ(dir->filename(), "app.velmar.ide");
  EXPECT_EQ(dir->parent_path().filename(), "share");
}

}  // namespace
}  // namespace velmar
