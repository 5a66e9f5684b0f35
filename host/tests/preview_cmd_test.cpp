// Dev-server detection against generator-shaped package.json files, the output cleaning rules,
// a real preview session running a tiny fake dev server, and the plugin lookup.
#include "preview_cmd.h"
#include "canvas_cmd.h"
#include "harness.h"
#include "security.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/velmar-preview-XXXXXX";
    // Canonical, because the fake server prints pwd -P and the test compares it with this path; a
    // /tmp that is a link would otherwise differ.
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

// A file that cannot be opened leaves the text empty, so the parse fails rather than giving an
// empty list of cases.
Json fixture(const std::string& name) {
  std::ifstream in(fs::path(VELMAR_SOURCE_DIR) / "tests" / "fixtures" / "bridge" / name);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// The user's login profile is not under test: a plain shell with an empty home keeps the session
// tests quick and independent of what the machine's profile does.
class PlainLoginShell {
 public:
  // The old values are read in the initialiser list, before the body overwrites them.
  explicit PlainLoginShell(const fs::path& home) : shell_(get("SHELL")), home_(get("HOME")) {
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("HOME", home.c_str(), 1);
  }
  ~PlainLoginShell() {
    restore("SHELL", shell_);
    restore("HOME", home_);
  }

 private:
  // Copied into a string because setenv may invalidate the pointer that getenv gave. An unset
  // variable stays nullopt, distinct from an empty one, so that restore can remove it again.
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

// Puts the root straight into the shared state under its lock. The guard ends with the function,
// which leaves the state free for the commands called next.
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

// A missing package.json is a normal answer with a null value, while a file that is there but
// cannot be understood is an error. A leading byte order mark is accepted.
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
  // E9 is é in Latin-1 but an incomplete sequence in UTF-8, so the file is refused.
  dir.write("package.json", "{\"name\":\"caf\xE9\"}");
  EXPECT_FALSE(detect_framework(dir.path));
  // The 100,000 open brackets go far past the limit of 256 levels; a recursive reader without such
  // a limit could run out of stack here.
  dir.write("package.json", "{\"devDependencies\":{\"vite\":\"5\"},\"x\":" + std::string(100'000, '[') +
                                std::string(100'000, ']') + "}");
  auto deep = detect_framework(dir.path);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "invalid package.json: nested deeper than 256 levels");
}

// A package.json that is a FIFO or a huge sparse file fails at once instead of holding the
// command thread or filling memory.
TEST(PreviewDetect, APackageFileThatCannotBeReadWholeFailsAtOnce) {
  TempDir dir;
  const auto file = dir.path / "package.json";
  // Opening a FIFO for reading normally blocks until a writer comes, and here none does, so a
  // plain open would not return.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  testing::Harness h;
  open_workspace(h, dir.path);
  // Asynchronous, so that the test can give up after ten seconds instead of hanging with the
  // command.
  auto answer = h.post_async(testing::Harness::message("preview_detect", Json::object()));
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Opening the write end without blocking succeeds only when a reader has the FIFO open;
    // closing it again gives that reader end of file, so the stuck command can finish.
    int w = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    FAIL() << "preview_detect did not answer";
  }
  EXPECT_EQ(answer.get(), envelope(err("not a regular file: " + file.string())));

  fs::remove(file);
  dir.write("package.json", "{}");
  // 2^40 bytes is 1 TiB of hole with almost no disk use, so the size has to be checked before the
  // content is read.
  fs::resize_file(file, std::uintmax_t{1} << 40);
  EXPECT_EQ(detect_framework(dir.path).error(), "file too large to open: " + file.string() + " is " +
                                                    std::to_string(std::uint64_t{1} << 40) + " bytes, the limit is " +
                                                    std::to_string(kMaxReadBytes) + " bytes");
}

// Stopping needs neither a workspace nor a known id: an unknown one gives null, not an error.
TEST(PreviewDetect, NeedsAWorkspace) {
  testing::Harness h;
  EXPECT_EQ(h.call("preview_detect").error(), "no workspace open");
  EXPECT_EQ(h.call("preview_start", {{"command", "true"}}).error(), "no workspace open");
  EXPECT_EQ(*h.call("preview_stop", {{"id", "unknown"}}), nullptr);
}

// A colour sequence goes as a whole, and an unfinished one goes up to the end of the text. An
// escape byte not followed by a bracket goes alone, so the X after it stays. Of two escapes in a
// row the first is dropped and the second still starts its sequence. Carriage return and tab are
// kept.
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

// Text waits for its line feed and is decoded as a line, not as a read. That is why C3 and A9 from
// two reads give one é, while a byte that cannot belong to a character becomes U+FFFD. One
// carriage return before the line feed is removed as part of the line end, so an a followed by CR
// CR LF keeps one CR.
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
  // Fifteen chunks make 61,440 bytes and stay pending; the sixteenth reaches 65,536 and the whole
  // text comes out as one line. The y afterwards comes alone, so nothing was left over.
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
  // A last look catches events recorded during the final sleep.
  return pred(sink.events());
}

TEST(PreviewSession, FakeDevServerGivesLinesOneUrlAndStopFreesIt) {
  TempDir dir;
  // The short sleeps let the halves of abcdef and of café arrive in separate reads, the second
  // pair split in the middle of a character. The Local line has colour codes inside the address
  // and a full stop after it; the Network and 9999 lines must not lead to an address event. The
  // last sleep keeps the server running until it is stopped.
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
  // In place before the harness starts anything, and destroyed after it, since locals go in
  // reverse order.
  PlainLoginShell plain(dir.path);
  testing::Harness h;
  open_workspace(h, dir.path);
  auto started = h.call("preview_start", {{"command", "sh ./dev.sh"}});
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->at("id").get<std::string>();
  // Kept beyond preview_stop, which removes the session from the state, so that the end of the
  // reader can still be awaited.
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
  // The word ready is the last text printed, so once it has come the earlier lines and the address
  // event have been recorded too.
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
  // stty prints rows before columns: the terminal has 32 rows and 120 columns.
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
    if (events[i].first == "preview:log" && events[i].second["line"] == "  Local:   http://localhost:5173/.")
      local_at = i;
    if (events[i].first == "preview:log") {
      EXPECT_EQ(events[i].second["stream"], "stdout");
    }
  }
  // The 9999 line also holds a loopback address, yet the session reports only the first one found.
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].dump(), "{\"id\":\"" + id + "\",\"url\":\"http://localhost:5173/\"}");
  EXPECT_EQ(url_at, local_at + 1);  // right after the line it was found in

  EXPECT_EQ(*h.call("preview_stop", {{"id", id}}), nullptr);
  EXPECT_TRUE(process->wait_reader(10000ms)) << "the hang-up ends the server and its reader";
  // A second stop finds no session and still succeeds.
  EXPECT_EQ(*h.call("preview_stop", {{"id", id}}), nullptr);
  EXPECT_TRUE((*h.state.lock())->previews.empty());
  process->hang_up();  // reaped: never signals a pid that may be someone else's
}

TEST(PreviewSession, LabelIsKeptAndAServerThatEndsKeepsItsRecord) {
  TempDir dir;
  PlainLoginShell plain(dir.path);
  testing::Harness h;
  open_workspace(h, dir.path);
  // The command ends by itself with a failure status; its record has to stay until preview_stop
  // removes it, even after the reader has ended.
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

// Sets one environment variable for a scope and puts the old value back.
class ScopedEnv {
 public:
  // Keeps the name as a pointer, so the name must outlive this object, as string literals do; the
  // old value is copied before setenv replaces it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// True when a listener could take 127.0.0.1:port now. SO_REUSEADDR only passes over connections
// left in TIME_WAIT; a socket still listening on the port makes the bind fail.
bool port_free(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto addr = loopback(port);
  // Binding is test enough, without listening; the socket is closed at once, so the answer holds
  // only for this moment.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// One GET on 127.0.0.1:port, the whole answer up to the server's close; bounded by `limit`.
std::string http_get(std::uint16_t port, const std::string& path, std::chrono::milliseconds limit = 10000ms) {
  // Status line and headers are part of the result. A refused connection gives an empty string,
  // and on an error or at the deadline whatever has arrived is returned.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  auto addr = loopback(port);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // Connection: close makes the server end the connection after its answer, which is what stops
    // the reading loop. MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE
    // that would end the test program.
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                            "\r\nAccept: text/html\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
      // Waits in steps of 100 ms so that the deadline is looked at even when no data comes; a
      // timeout or an interrupted poll goes round again.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return raw;
}

// The repository's own node_modules, where npm installed the UI's tool chain (Vite among it).
fs::path repository_node_modules() { return fs::path(VELMAR_SOURCE_DIR).parent_path() / "node_modules"; }

TEST(PreviewVite, RealDevServerPerSessionPortCleanLogsAndStopFreesThePort) {
  const fs::path modules = repository_node_modules();
  if (!fs::exists(modules / "vite" / "package.json") || !fs::exists(modules / ".bin" / "vite"))
    GTEST_SKIP() << "no Vite under " << modules.string() << " (run npm install in the repository root)";

  TempDir dir;
  dir.write("package.json", R"({"name":"vite-fixture","private":true,"type":"module","scripts":{"dev":"vite"},)"
                            R"("devDependencies":{"vite":"*"}})");
  dir.write("index.html",
            "<!doctype html><html><head><title>fixture</title></head><body>velmar-vite-fixture</body></html>\n");
  // The optimiser's cache goes into the project: the shared node_modules stays untouched.
  dir.write("vite.config.mjs", "export default { cacheDir: '.vite-cache', clearScreen: false };\n");
  // The project borrows the installed modules through a link, so nothing has to be downloaded.
  fs::create_directory_symlink(modules, dir.path / "node_modules");

  PlainLoginShell plain(dir.path);
  // npm reads settings from npm_config_ variables: these two stop its update notice and its
  // network use. BROWSER set to none keeps a page from being opened.
  ScopedEnv no_notifier("npm_config_update_notifier", "false");
  ScopedEnv offline("npm_config_offline", "true");
  ScopedEnv no_browser("BROWSER", "none");
  // Asked before the servers start; the check at the end needs to know whether 5173 could be had.
  const bool default_port_free = port_free(5173);

  testing::Harness h;
  open_workspace(h, dir.path);
  std::vector<std::string> ids;
  // Both are started before either is awaited, so they compete for the default port, one through
  // the npm script and one through npx.
  for (const char* command : {"npm run dev", "npx vite"}) {
    auto started = h.call("preview_start", {{"command", command}, {"label", command}});
    ASSERT_TRUE(started) << started.error();
    ids.push_back(started->at("id").get<std::string>());
  }
  std::vector<std::shared_ptr<PreviewProcess>> processes;
  {
    auto guard = h.state.lock();
    ASSERT_TRUE(guard);
    for (const auto& id : ids) processes.push_back((*guard)->previews.at(id).process);
  }
  // Stops both servers however the test ends, so that no Vite outlives it.
  struct StopAll {
    // Holds references, so it is declared after the harness and the ids and runs before they are
    // destroyed. Stopping an ended session succeeds, which lets it run after the regular stops as
    // well.
    testing::Harness& h;
    const std::vector<std::string>& ids;
    ~StopAll() {
      for (const auto& id : ids) (void)h.call("preview_stop", {{"id", id}});
    }
  } stop_all{h, ids};

  auto urls_of = [&](const std::vector<std::pair<std::string, Json>>& events) {
    std::map<std::string, std::string> urls;
    for (const auto& [name, payload] : events)
      if (name == "preview:url") urls[payload["id"].get<std::string>()] = payload["url"].get<std::string>();
    return urls;
  };
  auto log_of = [&](const std::vector<std::pair<std::string, Json>>& events) {
    // Lines are put in brackets so that a search can require the end of a line, as the one for the
    // Local address does.
    std::string all;
    for (const auto& [name, payload] : events)
      if (name == "preview:log") all += "[" + payload["line"].get<std::string>() + "]\n";
    return all;
  };
  const bool both = wait_for_events(
      h.sink, [&](const auto& events) { return urls_of(events).size() == 2; }, 25000ms);
  auto events = h.sink.events();
  SCOPED_TRACE(log_of(events));
  ASSERT_TRUE(both) << "both servers report their address";

  const auto urls = urls_of(events);
  const std::regex shape(R"(http://localhost:(\d+)/)");
  std::vector<std::uint16_t> ports;
  for (const auto& id : ids) {
    std::smatch m;
    const std::string url = urls.at(id);
    ASSERT_TRUE(std::regex_match(url, m, shape)) << url;
    ports.push_back(static_cast<std::uint16_t>(std::stoul(m[1].str())));
    // Vite counts upwards from 5173 when a port is taken, so the port it picks is at least that.
    EXPECT_GE(ports.back(), 5173) << url;
  }
  EXPECT_NE(ports[0], ports[1]);

  std::map<std::string, int> url_events;
  for (const auto& [name, payload] : events) {
    const std::string id = payload["id"].get<std::string>();
    EXPECT_TRUE(id == ids[0] || id == ids[1]) << id;
    if (name == "preview:url") ++url_events[id];
    if (name != "preview:log") continue;
    const std::string line = payload["line"].get<std::string>();
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  EXPECT_EQ(url_events[ids[0]], 1);
  EXPECT_EQ(url_events[ids[1]], 1);
  const std::string log = log_of(events);
  for (auto port : ports)
    EXPECT_NE(log.find("Local:   http://localhost:" + std::to_string(port) + "/]"), std::string::npos);

  for (auto port : ports) {
    EXPECT_FALSE(port_free(port)) << port << " is held while its server runs";
    const std::string page = http_get(port, "/");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 200);
    EXPECT_NE(page.find("velmar-vite-fixture"), std::string::npos) << page.substr(0, 400);
  }

  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(*h.call("preview_stop", {{"id", ids[i]}}), nullptr);
    EXPECT_TRUE(processes[i]->wait_reader(10000ms)) << "the hang-up ends " << urls.at(ids[i]);
  }
  // Every holder of the terminal has gone once the reader ends, the server's node process too.
  for (auto port : ports) {
    bool freed = false;
    // Tries up to 50 times, 20 ms apart, so about one second; the assignment in the condition ends
    // the loop at the first success.
    for (int i = 0; i < 50 && !(freed = port_free(port)); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(freed) << port;
  }
  // Vite's own port comes first when it was free; a server started elsewhere in the meantime
  // (another test run on the machine) may have taken it, and then still holds it.
  if (default_port_free && std::min(ports[0], ports[1]) != 5173) {
    EXPECT_FALSE(port_free(5173)) << "5173 was free, yet neither server took it";
  }
  EXPECT_TRUE((*h.state.lock())->previews.empty());
}

// The development lookup starts from the parent of the host folder, so src/host finds
// src/packages/velmar-canvas-vite. The same call gives the bundled folder as soon as that exists.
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
  EXPECT_EQ(
      got.error().rfind(
          "velmar-canvas-vite plugin not found. Bundled lookup: " + (res.path / "velmar-canvas-vite").string() +
              " (missing). Dev lookup: " + (src.path / "packages" / "velmar-canvas-vite").string() + " (missing).",
          0),
      0u)
      << got.error();
  EXPECT_FALSE(locate_canvas_plugin(res.path, "/"));
}

namespace {
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(CanvasPlugin, PublishedCopyStandsAloneAndFollowsUpdates) {
  TempDir src, deps, data;
  const auto plugin = src.path / "velmar-canvas-vite";
  for (const char* f : {"package.json", "index.js", "stamp.js", "inspector-body.js"})
    write_text(plugin / f, std::string("v1 ") + f);
  // A checkout's node_modules may be a link to another checkout's: the copy holds the files.
  write_text(deps.path / "magic-string" / "index.js", "dep");
  fs::create_directory_symlink(deps.path, plugin / "node_modules");
  // The parent folder does not exist yet; publishing has to create it.
  const auto to = data.path / "app.velmar.ide" / "velmar-canvas-vite";

  auto got = publish_canvas_plugin(plugin, to);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, to.string());
  EXPECT_EQ(read_text(to / "index.js"), "v1 index.js");
  EXPECT_FALSE(fs::is_symlink(to / "node_modules"));
  EXPECT_EQ(read_text(to / "node_modules" / "magic-string" / "index.js"), "dep");
  EXPECT_FALSE(fs::exists(data.path / "app.velmar.ide" / "velmar-canvas-vite.velmar-tmp"));

  // The same plugin again: the copy is left as it is.
  write_text(to / "marker", "kept");
  // The marker belongs to no plugin file, so it survives only if the folder was not written anew.
  ASSERT_TRUE(publish_canvas_plugin(plugin, to));
  EXPECT_EQ(read_text(to / "marker"), "kept");

  // An updated application brings a new plugin: the copy is replaced whole.
  write_text(plugin / "inspector-body.js", "v2");
  ASSERT_TRUE(publish_canvas_plugin(plugin, to));
  EXPECT_EQ(read_text(to / "inspector-body.js"), "v2");
  // An update file by file would have left the marker in place.
  EXPECT_FALSE(fs::exists(to / "marker"));

  // The application moved away (its folder gone): the copy still holds everything.
  fs::remove_all(src.path);
  // With both sources gone, a link left in the copy would now fail to read.
  fs::remove_all(deps.path);
  EXPECT_EQ(read_text(to / "index.js"), "v1 index.js");
  EXPECT_EQ(read_text(to / "node_modules" / "magic-string" / "index.js"), "dep");
  EXPECT_FALSE(publish_canvas_plugin(src.path / "velmar-canvas-vite", to)) << "nothing to copy from";
}

TEST(CanvasPlugin, DataFolderFollowsXdgDataHome) {
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  // The texts are copied before the first setenv, which may invalidate what getenv returned;
  // afterwards the pointers only tell whether the variables were set.
  const std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";
  ::setenv("XDG_DATA_HOME", "/data/here", 1);
  EXPECT_EQ(default_data_dir("app.velmar.ide"), fs::path("/data/here/app.velmar.ide"));
  // Relative or empty values are to be ignored, as the base-directory rules say.
  for (const char* v : {"", "relative/dir"}) {
    ::setenv("XDG_DATA_HOME", v, 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(default_data_dir("app.velmar.ide"), fs::path("/home/someone/.local/share/app.velmar.ide")) << v;
  }
  if (saved_xdg)
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  if (saved_home)
    ::setenv("HOME", home.c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST(CanvasPlugin, InstallLayoutIsBesideTheExecutable) {
  std::string error;
  auto dir = install_resource_dir("app.velmar.ide", error);
  ASSERT_TRUE(dir) << error;
  // Only the last two parts of the path are checked, since what lies before share depends on where
  // the test program was built.
  EXPECT_EQ(dir->filename(), "app.velmar.ide");
  EXPECT_EQ(dir->parent_path().filename(), "share");
}

}  // namespace
}  // namespace velmar
