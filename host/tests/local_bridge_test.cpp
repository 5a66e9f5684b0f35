// The local bridge through raw TCP clients: exact bytes on the wire, routing, refusals and the
// limits that keep a hostile or broken peer from holding it.
#include "local_bridge.h"
#include "harness.h"
#include "logging.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmar {
namespace {

using namespace std::chrono_literals;
using local_bridge::kEmptyAnswer;

// Goes into Options::token on the server side and into the targets built by with_token, so both
// ends agree. The Content-Length of 45 in the refusal test relies on its 32 characters.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Returns a connected descriptor that the caller must close, or -1 when the connection is refused.
// `address` has to be dotted IPv4 text, since inet_pton resolves no names.
int connect_to(std::uint16_t port, const char* address = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  // A blocking connect succeeds once the kernel has queued the connection for the listener, even
  // if the server has not accepted it yet. The connection cap test depends on that.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the data, so the loop drops what was taken and offers the rest. An
// error ends it silently: a server that stops reading early is an expected outcome here, and the
// answer read afterwards decides the test.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; the default SIGPIPE would
    // end the whole test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server writes until it closes, bounded by `limit`.
std::string read_to_end(int fd, std::chrono::milliseconds limit = 8000ms) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    // Recomputed in each round, so `limit` bounds the whole read and not each wait. A server that
    // trickles bytes cannot stretch it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Also keeps a negative number away from poll, which would take it as "wait without end". The
    // cast truncates, so less than 1 ms left counts as expired.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly close, a negative value an error such as a reset. Both return what has
    // arrived so far, as does a time-out, so callers tell these cases apart only by the bytes.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// One request on one connection; the answer is complete when the server closes. With `close_write`
// the sending half is shut first, so the server sees the end of the input while the answer can
// still come back. Requests that never reach a blank line need this.
std::string roundtrip(std::uint16_t port, std::string_view raw, bool close_write = false) {
  int fd = connect_to(port);
  // No HTTP answer equals this text, so a failed connection shows up as a readable mismatch in the
  // caller's comparison.
  if (fd < 0) return "<no connection>";
  send_all(fd, raw);
  if (close_write) ::shutdown(fd, SHUT_WR);
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

// Appends the token as the last query parameter: "/uat/poll" gets "?velmar_token=...", while
// "/uat/poll?id=x" gets "&velmar_token=...". Parameters the test wrote therefore come first and
// keep their meaning.
std::string with_token(std::string target) {
  return target + (target.find('?') == std::string::npos ? "?" : "&") + "velmar_token=" + kToken;
}

// Fixture with one running server per test, in this process. Tests talk to it over TCP through
// send or roundtrip and then look directly at `state` and `sink`, which the server's options point
// to.
class BridgeServer : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // A test may call this again to swap in a server with its own limits. The old server goes first,
  // `port` is renewed, and `state` and `sink` carry over with whatever they already hold.
  void start(local_bridge::Options options) {
    server.reset();
    // Has to come before `app` is assigned to the options, so that the server gets an App that
    // already knows the sink.
    app.events = &sink;
    options.app = app;
    options.state = &state;
    options.token = kToken;
    std::string error;
    server = local_bridge::Server::bind(std::move(options), error);
    // ASSERT leaves only this function. When SetUp made the call, gtest then skips the test body.
    ASSERT_TRUE(server) << error;
    server->run();
    port = server->port();
  }

  // The port is part of the value: a Host without it, or with another one, is refused.
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // A well-formed request carrying the token and a loopback Host.
  std::string request(const std::string& method, const std::string& target, const std::string& body = "") {
    std::string r = method + " " + with_token(target) + " HTTP/1.1\r\nHost: " + host() + "\r\n";
    // Left out for an empty body, in which case the reader is done at the blank line after the
    // headers.
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  }

  // Opens a fresh connection for each call and returns once the server has closed it. Tests read
  // the counters and the sink right afterwards, so they rely on the server having counted and
  // relayed before it closes.
  std::string send(const std::string& method, const std::string& target, const std::string& body = "") {
    return roundtrip(port, request(method, target, body));
  }

  InspectServerStats stats() { return state.stats(); }

  // Members are destroyed in reverse order, so `server` goes before `app`, `sink` and `state`.
  // Moving it above them would leave a running server pointing at dead objects.
  BridgeState state;
  testing::RecordingSink sink;
  App app;
  std::unique_ptr<local_bridge::Server> server;
  std::uint16_t port = 0;
};

// Spells the answer out by hand instead of calling json_answer, so the comparison also pins each
// header byte and the header order. Content-Length follows the flags: 42 with both false, 41 with
// one true, 40 with both true.
std::string flags_answer(bool inspect, bool ui) {
  std::string body = std::string("{\"inspectMode\":") + (inspect ? "true" : "false") +
                     ",\"uiEditorMode\":" + (ui ? "true" : "false") + "}";
  return "HTTP/1.1 200 OK\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: *\r\n"
         "Cache-Control: no-store\r\n"
         "Content-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A 204 has no body, so the answer must end with the blank line that closes its headers. The exact
// size makes an added or altered header show up here first.
TEST(BridgeAnswers, EmptyAnswerIsThe180FixedBytes) {
  EXPECT_EQ(kEmptyAnswer.size(), 180u);
  EXPECT_EQ(std::string(kEmptyAnswer).find("HTTP/1.1 204 No Content\r\n"), 0u);
  EXPECT_EQ(kEmptyAnswer.substr(kEmptyAnswer.size() - 4), "\r\n\r\n");
}

// Content-Length is a byte count. Counting characters would announce 9 here, and a client would
// drop the closing brace.
TEST(BridgeAnswers, JsonAnswerCountsBytesNotCharacters) {
  std::string body = "{\"a\":\"\xC3\xA9\"}";  // 10 bytes, 9 characters
  std::string answer = local_bridge::json_answer(body);
  EXPECT_NE(answer.find("\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - body.size()), body);
}

// Both targets carry a valid token and Host, so the untouched counters come from the method and
// not from a refusal.
TEST_F(BridgeServer, OptionsGetsTheEmptyAnswerAndCountsNothing) {
  EXPECT_EQ(send("OPTIONS", "/uat/poll?id=x"), kEmptyAnswer);
  EXPECT_EQ(send("OPTIONS", "/anything"), kEmptyAnswer);
  auto s = stats();
  EXPECT_EQ(s.polls, 0u);
  EXPECT_EQ(s.beacons, 0u);
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(BridgeServer, StateAnswerIsByteExactAndFollowsTheFlags) {
  EXPECT_EQ(send("GET", "/inspect/state"), flags_answer(false, false));
  state.set_inspect_mode(true);
  // The flags are read anew for each request. A query does not disturb the route, and the next
  // target shows that it is a plain prefix match: "/inspect/statefoo" gets the same answer.
  EXPECT_EQ(send("GET", "/inspect/state?x=1"), flags_answer(true, false));
  state.set_ui_editor_mode(true);
  EXPECT_EQ(send("GET", "/inspect/statefoo"), flags_answer(true, true));
  auto s = stats();
  EXPECT_EQ(s.polls, 3u);
  EXPECT_EQ(s.beacons, 0u);
  // A stamp in seconds, or from a clock that starts at boot, would be far smaller, so this pins
  // milliseconds since the Unix epoch.
  EXPECT_GT(s.last_poll_ms, 1'600'000'000'000u);
}

// Sends each method and target pair and checks three things: the answer, which counter moved, and
// whether an event was relayed. Inspect is the fallback for whatever no earlier route takes.
TEST_F(BridgeServer, RoutesAreTestedInOrderOnMethodAndPrefix) {
  std::string run = state.start_run();
  struct Case {
    std::string method, target;
    enum { Flags, Poll, Uat, Select, Inspect } route;
  };
  // The pairs sit on the borders between routes. Only GET reaches the flags and the poll, so a
  // POST to "/uat/poll" falls through to Uat. "/uatx" is not under Uat, as the prefix needs "/" or
  // "?" after "/uat", whereas "/ui_editor/selection" does match "/ui_editor/select". A poll
  // without an id still counts and gets an empty list.
  const std::vector<Case> cases = {
      {"GET", "/inspect/state", Case::Flags},
      {"GET", "/inspect/state/more", Case::Flags},
      {"POST", "/inspect/state", Case::Inspect},
      {"get", "/inspect/state", Case::Inspect},  // methods compare with case
      {"GET", "/Inspect/state", Case::Inspect},  // so do targets
      {"GET", "/uat/poll", Case::Poll},
      {"GET", "/uat/poll?id=" + run, Case::Poll},
      {"POST", "/uat/poll?id=" + run, Case::Uat},
      {"GET", "/uat?id=" + run, Case::Uat},
      {"PUT", "/uat/event?id=" + run, Case::Uat},
      {"GET", "/uatx", Case::Inspect},
      {"GET", "/ui_editor/select", Case::Select},
      {"DELETE", "/ui_editor/selection", Case::Select},
      {"GET", "/ui_editor", Case::Inspect},
      {"GET", "/", Case::Inspect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // One server handles the whole table, so the checks compare against the values before this
    // request and not against absolute totals.
    auto before = stats();
    std::size_t events_before = sink.events().size();
    std::string answer = send(c.method, c.target);
    auto after = stats();
    auto events = sink.events();
    switch (c.route) {
      case Case::Flags:
        EXPECT_EQ(answer, flags_answer(false, false));
        EXPECT_EQ(after.polls, before.polls + 1);
        break;
      case Case::Poll:
        EXPECT_EQ(answer, local_bridge::json_answer("{\"commands\":[]}"));
        EXPECT_EQ(after.polls, before.polls + 1);
        break;
      case Case::Uat:
      case Case::Select:
        EXPECT_EQ(answer, kEmptyAnswer);
        EXPECT_EQ(after.beacons, before.beacons + 1);
        EXPECT_EQ(events.size(), events_before);  // empty payload: parse error, nothing relayed
        break;
      case Case::Inspect:
        EXPECT_EQ(answer, kEmptyAnswer);
        EXPECT_EQ(after.beacons, before.beacons + 1);
        // Fatal, because events.back() on an empty list would be undefined.
        ASSERT_EQ(events.size(), events_before + 1);
        EXPECT_EQ(events.back().first, "inspect:beacon");
        // The relayed path is the whole target with its query, including the token that send
        // appended.
        EXPECT_EQ(events.back().second["path"], with_token(c.target));
        EXPECT_EQ(events.back().second["body"], "");
        break;
    }
  }
}

TEST_F(BridgeServer, MalformedRequestsGetTheEmptyAnswerAndChangeNothing) {
  // The "binary" entry gives its length, 7, explicitly: it begins with a zero byte, and a string
  // built from the bare literal would be empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no CRLF", "GET /inspect/state HTTP/1.1"},
      {"bare LF", "GET /inspect/state HTTP/1.1\nHost: x\n\n"},
      {"missing method", "\r\n\r\n"},
      {"only blanks", "   \t \r\n\r\n"},
      {"missing path", "GET\r\n\r\n"},
      {"missing path after blanks", "GET    \r\nHost: x\r\n\r\n"},
      {"nothing at all", ""},
      {"binary", std::string("\x00\xff\xfe\r\n\r\n", 7)},
  };
  for (const auto& [name, raw] : cases) {
    SCOPED_TRACE(name);
    // Some of these inputs have no CRLF and no blank line, so the half-close is what tells the
    // server that nothing more will come.
    EXPECT_EQ(roundtrip(port, raw, true), kEmptyAnswer);
  }
  // An unreadable request gets the same bytes as an accepted beacon, so only the counters and the
  // sink can show that nothing was processed.
  auto s = stats();
  EXPECT_EQ(s.polls, 0u);
  EXPECT_EQ(s.beacons, 0u);
  EXPECT_TRUE(sink.events().empty());
  // The process and the bridge live on.
  EXPECT_EQ(send("GET", "/inspect/state"), flags_answer(false, false));
}

TEST_F(BridgeServer, RequestsWithoutTheTokenOrALoopbackHostAreRefused) {
  std::string run = state.start_run();
  // A queued command acts as a tripwire: a poll that slipped past the checks would take it out of
  // the queue and mark the iframe as seen.
  ASSERT_TRUE(state.enqueue(run, *read_uat_command({{"kind", "screenshot"}, {"id", "c1"}})));
  const std::string port_text = std::to_string(port);
  // Apart from the checked detail the requests are well formed. The wrong token differs only in
  // its last character and the short one is a true prefix, so a partial comparison would let them
  // in. In the body case, 45 is 13 characters of "velmar_token=" plus 32 of token. "two Hosts" has
  // a good one first, so taking the first and ignoring the second would fail.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no token", "GET /uat/poll?id=" + run + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_text + "\r\n\r\n"},
      {"wrong token", "GET /uat/poll?id=" + run +
                          "&velmar_token=0123456789abcdef0123456789abcdeX HTTP/1.1\r\nHost: 127.0.0.1:" + port_text +
                          "\r\n\r\n"},
      {"short token",
       "GET /uat/poll?id=" + run + "&velmar_token=0123 HTTP/1.1\r\nHost: 127.0.0.1:" + port_text + "\r\n\r\n"},
      {"token in the body only", "POST /inspect HTTP/1.1\r\nHost: 127.0.0.1:" + port_text +
                                     "\r\nContent-Length: 45\r\n\r\nvelmar_token=" + kToken},
      {"token under another key",
       "GET /inspect?xvelmar_token=" + std::string(kToken) + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_text + "\r\n\r\n"},
      {"html2canvas without token", "GET /html2canvas.min.js HTTP/1.1\r\nHost: 127.0.0.1:" + port_text + "\r\n\r\n"},
      {"html2canvas, foreign Host",
       "GET " + with_token("/html2canvas.min.js") + " HTTP/1.1\r\nHost: evil.example\r\n\r\n"},
      {"no Host", "GET " + with_token("/uat/poll?id=" + run) + " HTTP/1.1\r\n\r\n"},
      {"foreign Host",
       "GET " + with_token("/uat/poll?id=" + run) + " HTTP/1.1\r\nHost: evil.example:" + port_text + "\r\n\r\n"},
      {"Host without port", "GET " + with_token("/uat/poll?id=" + run) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"Host with other port", "GET " + with_token("/uat/poll?id=" + run) + " HTTP/1.1\r\nHost: localhost:1\r\n\r\n"},
      {"two Hosts", "GET " + with_token("/uat/poll?id=" + run) + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_text +
                        "\r\nHost: evil.example\r\n\r\n"},
  };
  for (const auto& [name, raw] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(roundtrip(port, raw), kEmptyAnswer);
  }
  EXPECT_EQ(stats().polls, 0u);
  EXPECT_EQ(stats().beacons, 0u);
  EXPECT_TRUE(sink.events().empty());
  // Still 1: no refused request drained the queue.
  EXPECT_EQ(state.snapshot(run)->at("pending"), 1);
  EXPECT_EQ(state.snapshot(run)->at("iframe_seen"), false);

  // Both loopback spellings are admitted, header name in any case.
  std::string admitted =
      "GET " + with_token("/uat/poll?id=" + run) + " HTTP/1.1\r\nhOST:  localhost:" + port_text + " \r\n\r\n";
  // The command comes out now, which proves that it survived the refusals above. The blanks around
  // the Host value are trimmed before it is compared.
  EXPECT_EQ(roundtrip(port, admitted),
            local_bridge::json_answer("{\"commands\":[{\"kind\":\"screenshot\",\"id\":\"c1\"}]}"));
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string, which the caller's size check catches.
std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(BridgeServer, ServesTheLockedHtml2CanvasAsScriptWithoutCounting) {
  const std::string locked = read_file_bytes(VELMAR_SOURCE_DIR "/../node_modules/html2canvas/dist/html2canvas.min.js");
  // Fatal, so a missing package ends the test with this hint instead of a confusing mismatch
  // further down.
  ASSERT_GT(locked.size(), 100000u) << "npm ci at the repository root puts html2canvas 1.4.1 in place";
  ASSERT_NE(locked.find("html2canvas 1.4.1"), std::string::npos);
  const std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
      "Access-Control-Allow-Headers: *\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Type: text/javascript; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(locked.size()) + "\r\nConnection: close\r\n\r\n";
  // The second target shows that a query after the file name does not change what is served.
  for (const char* target : {"/html2canvas.min.js", "/html2canvas.min.js?v=1"}) {
    SCOPED_TRACE(target);
    std::string answer = send("GET", target);
    // Fatal, since substr at head.size() below throws when the answer is shorter than that.
    ASSERT_EQ(answer.size(), head.size() + locked.size());
    EXPECT_EQ(answer.substr(0, head.size()), head);
    // A plain comparison inside EXPECT_TRUE; EXPECT_EQ would print both copies of a script of more
    // than 100,000 bytes on failure.
    EXPECT_TRUE(answer.substr(head.size()) == locked) << "the served script differs from the locked file";
  }
  EXPECT_EQ(stats().polls, 0u);
  EXPECT_EQ(stats().beacons, 0u);
  EXPECT_TRUE(sink.events().empty());

  // Only a GET fetches it; any other method there is a beacon like every unknown target.
  EXPECT_EQ(send("POST", "/html2canvas.min.js", "x"), kEmptyAnswer);
  EXPECT_EQ(stats().beacons, 1u);
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].first, "inspect:beacon");
}

TEST_F(BridgeServer, PollHandsOutQueuedCommandsOnceInOrder) {
  std::string run = state.start_run();
  // Each command passes through read_uat_command, which normalises it. The first is given with
  // selector before id and comes back id first, wait_for gains a null timeout_ms, and the unknown
  // key "extra" disappears.
  for (const Json& c : {Json{{"kind", "click"}, {"selector", "#a"}, {"id", "1"}},
                        Json{{"kind", "wait_for"}, {"id", "2"}, {"selector", "body"}},
                        Json{{"kind", "fill"}, {"id", "3"}, {"selector", "input"}, {"value", "é"}, {"extra", 1}}})
    ASSERT_TRUE(state.enqueue(run, *read_uat_command(c)));
  EXPECT_EQ(
      send("GET", "/uat/poll?id=" + run),
      local_bridge::json_answer("{\"commands\":[{\"kind\":\"click\",\"id\":\"1\",\"selector\":\"#a\"},"
                                "{\"kind\":\"wait_for\",\"id\":\"2\",\"selector\":\"body\",\"timeout_ms\":null},"
                                "{\"kind\":\"fill\",\"id\":\"3\",\"selector\":\"input\",\"value\":\"\xC3\xA9\"}]}"));
  // The first poll emptied the queue, so the same run now has nothing. An unknown run gets the
  // same empty list and not an error.
  EXPECT_EQ(send("GET", "/uat/poll?id=" + run), local_bridge::json_answer("{\"commands\":[]}"));
  EXPECT_EQ(send("GET", "/uat/poll?id=no-such-run"), local_bridge::json_answer("{\"commands\":[]}"));
  auto snap = state.snapshot(run);
  EXPECT_EQ(snap->at("pending"), 0);
  // Polling alone marks the iframe as seen; this test sends no beacon.
  EXPECT_EQ(snap->at("iframe_seen"), true);
}

TEST_F(BridgeServer, AcceptanceBeaconInTheQueryIsDecodedRecordedAndRelayed) {
  std::string run = state.start_run();
  // {"kind":"ready","data":{}} percent-encoded, with "+" for a blank inside a console message.
  send("GET", "/uat?id=" + run + "&b=%7B%22kind%22%3A%22ready%22%2C%22data%22%3A%7B%7D%7D");
  // The query in the next request decodes to exactly this JSON, with "+" as the blank in "a b".
  // That makes it a copy of the same console entry, sent by another way.
  send("POST", "/uat/event?id=" + run, R"({"kind":"console","data":{"level":"log","message":"a b","ts_ms":5}})");
  send("GET", "/uat/event?id=" + run +
                  "&b=%7B%22kind%22%3A%22console%22%2C%22data%22%3A%7B%22level%22%3A%22log%22%2C%22message%22%3A%22a+b%"
                  "22%2C%22ts_ms%22%3A5%7D%7D");
  send("POST", "/uat/event?id=unknown-run", R"({"kind":"ready","data":{}})");
  auto events = sink.events();
  // All four are relayed, including the copy and the beacon for a run that does not exist. Only
  // the stored snapshot drops the copy.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].first, "uat:event");
  EXPECT_EQ(events[0].second.dump(), "{\"run_id\":\"" + run + "\",\"kind\":\"ready\",\"data\":{}}");
  EXPECT_EQ(events[2].second["data"]["message"], "a b");  // copies are relayed too
  EXPECT_EQ(events[3].second["run_id"], "unknown-run");
  auto snap = state.snapshot(run);
  EXPECT_EQ(snap->at("iframe_seen"), true);
  EXPECT_EQ(snap->at("console").size(), 1u);  // the copy is stored once
  EXPECT_EQ(stats().beacons, 4u);
}

TEST_F(BridgeServer, BodyTakesPrecedenceOverTheQueryPayload) {
  send("POST", "/inspect?type=select&b=from-query", "from-body");
  // An empty body makes the server fall back to `b`. Broken escapes stay as they are while "+"
  // still becomes a blank, so "%zz+%4" arrives as "%zz %4".
  send("GET", "/inspect?type=select&b=%zz+%4", "");
  auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second["body"], "from-body");
  EXPECT_EQ(events[1].second["body"], "%zz %4");
}

TEST_F(BridgeServer, BodySentInPiecesIsReadWhole) {
  std::string body(300'000, 'x');
  body += "end";
  std::string raw = request("POST", "/inspect?type=select", body);
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  // The raw request is a little over 300,003 bytes, so it goes out in five pieces: four of 70,001
  // and a shorter last one. The pause lets the server read each piece before the next arrives, so
  // it has to keep collecting up to Content-Length.
  for (std::size_t at = 0; at < raw.size(); at += 70'001) {
    send_all(fd, std::string_view(raw).substr(at, 70'001));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(read_to_end(fd), kEmptyAnswer);
  ::close(fd);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["body"].get<std::string>().size(), body.size());
}

TEST_F(BridgeServer, OversizedRequestIsCutAtTheBufferSize) {
  std::string body(2 * 1024 * 1024, 'y');
  std::string raw = request("POST", "/inspect?type=select", body);
  // The body is the last part of the request, so the difference is the size of the request line
  // and headers with the blank line.
  std::size_t head = raw.size() - body.size();
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  // Sending needs its own thread: once the socket buffers are full, send blocks, and a single
  // thread would never get to read the answer.
  std::thread writer([&] { send_all(fd, raw); });  // the server stops reading before the end
  EXPECT_EQ(read_to_end(fd), kEmptyAnswer);
  ::shutdown(fd, SHUT_RDWR);
  // The shutdown before this wakes a send that is still blocked; without it the join could hang.
  // The descriptor is closed only after the join, so the writer never uses a number that has been
  // given to another socket.
  writer.join();
  ::close(fd);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  // The limit covers the whole request, headers included, so the body gets what the headers leave
  // of kBufferSize.
  EXPECT_EQ(events[0].second["body"].get<std::string>().size(), local_bridge::kBufferSize - head);
}

TEST_F(BridgeServer, ACutSelectionFailsToParseAndStoresNothing) {
  // The mode must be on, or the selection would be dropped for that reason and the cut would go
  // untested.
  state.set_ui_editor_mode(true);
  // Valid JSON as a whole, but its closing quote and brace lie past the point where the server
  // stops reading. What gets parsed ends inside a string.
  std::string body = R"({"tag_name":"div","ts_ms":1,"outer_html":")" + std::string(1'100'000, 'z') + "\"}";
  int fd = connect_to(port);
  std::thread writer([&] { send_all(fd, request("POST", "/ui_editor/select", body)); });
  EXPECT_EQ(read_to_end(fd), kEmptyAnswer);
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  EXPECT_FALSE(state.get_selection());
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(BridgeServer, SelectionIsStoredOnlyInUiEditorModeAndLateCopiesAreDropped) {
  const std::string pick = R"({"tag_name":"div","ts_ms":100})";
  send("POST", "/ui_editor/select", pick);
  EXPECT_FALSE(state.get_selection());  // mode off: dropped
  EXPECT_TRUE(sink.events().empty());

  state.set_ui_editor_mode(true);
  send("POST", "/ui_editor/select", pick);
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].first, "ui_editor:select");
  // The event only announces that a selection exists. The data is fetched through get_selection.
  EXPECT_EQ(sink.events()[0].second, Json::object());
  auto got = state.get_selection();
  ASSERT_TRUE(got);
  // The pick had no "matches"; the stored selection is given an empty array for it.
  EXPECT_EQ(got->at("matches"), Json::array());
  state.clear_selection();

  // Clearing the selection does not forget its time stamp: a second pick with ts_ms 100 is
  // dropped, while 101 below is newer and goes in.
  send("POST", "/ui_editor/select", pick);  // a late copy of what was handed out
  EXPECT_FALSE(state.get_selection());
  EXPECT_EQ(sink.events().size(), 1u);

  send("POST", "/ui_editor/select", R"({"tag_name":"span","ts_ms":101})");
  ASSERT_TRUE(state.get_selection());
  EXPECT_EQ(state.get_selection()->at("tag_name"), "span");
  EXPECT_EQ(sink.events().size(), 2u);

  // Missing tag_name, missing ts_ms and negative ts_ms. The first has a stamp newer than 101, so
  // it is refused for the missing field and not as a late copy.
  for (const char* bad : {R"({"ts_ms":102})", R"({"tag_name":"p"})", R"({"tag_name":"p","ts_ms":-1})"}) {
    send("POST", "/ui_editor/select", bad);
    EXPECT_EQ(state.get_selection()->at("tag_name"), "span") << bad;
  }
}

TEST_F(BridgeServer, BrokenLocksNeverFailARequest) {
  std::string run = state.start_run();
  ASSERT_TRUE(state.enqueue(run, *read_uat_command({{"kind", "screenshot"}, {"id", "c"}})));
  // Set to true before the lock is broken, so the false in the answer below must be the fallback
  // and not the stored value.
  state.set_inspect_mode(true);
  state.break_for_tests(BridgeState::Item::InspectMode);
  state.break_for_tests(BridgeState::Item::Runs);
  state.break_for_tests(BridgeState::Item::Polls);
  EXPECT_EQ(send("GET", "/inspect/state"), flags_answer(false, false));
  // The queued screenshot cannot be reached with Runs broken, so the poll gets an empty list
  // instead of an error or a dropped connection.
  EXPECT_EQ(send("GET", "/uat/poll?id=" + run), local_bridge::json_answer("{\"commands\":[]}"));
  // Relaying does not depend on the run being recorded, so the event still reaches the sink. The
  // missing "data" arrives there as null.
  EXPECT_EQ(send("POST", "/uat/event?id=" + run, R"({"kind":"ready"})"), kEmptyAnswer);
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].second["data"], nullptr);
  auto s = stats();
  // Two polls were made, but their counter is broken and reads as zero.
  EXPECT_EQ(s.polls, 0u);
  EXPECT_GT(s.last_poll_ms, 0u);  // its own lock still works
  EXPECT_EQ(s.beacons, 1u);
}

// All 500 connections are open before the first byte is sent, so the server has to cope with many
// silent clients at once. Client and server ends share this process, and its descriptor limit has
// to hold both.
TEST_F(BridgeServer, FiveHundredConcurrentConnectionsAreAllAnswered) {
  std::vector<int> fds;
  for (int i = 0; i < 500; ++i) {
    int fd = connect_to(port);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  for (int fd : fds) send_all(fd, request("GET", "/inspect/state"));
  int exact = 0;
  for (int fd : fds) {
    // Compares the full answer, so a truncated or mixed-up one is not counted.
    if (read_to_end(fd) == flags_answer(false, false)) ++exact;
    ::close(fd);
  }
  EXPECT_EQ(exact, 500);
  EXPECT_EQ(stats().polls, 500u);
}

TEST_F(BridgeServer, ASlowDripClientIsCutOffByTheDeadline) {
  local_bridge::Options options;
  // Two limits with different jobs: io_timeout bounds the silence between reads, the deadline
  // bounds the whole connection. Only the second can stop a client that keeps sending a little.
  options.deadline = 1000ms;
  options.io_timeout = 400ms;
  start(std::move(options));
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  std::string raw = request("GET", "/inspect/state");
  auto begin = std::chrono::steady_clock::now();
  std::string answer;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    send_all(fd, raw.substr(i, 1));  // each byte well inside the read time-out
    pollfd p{fd, POLLIN, 0};
    // This wait both paces the drip and notices an early answer. At 150 ms a byte, the 75-byte
    // request line alone would take over 11 seconds, and only about seven bytes go out before the
    // 1000 ms deadline.
    if (::poll(&p, 1, 150) > 0) break;
  }
  answer = read_to_end(fd, 3000ms);
  auto took = std::chrono::steady_clock::now() - begin;
  ::close(fd);
  EXPECT_EQ(answer, kEmptyAnswer);  // the request line never completed in time
  // Well above the deadline to allow for a busy machine, and far below the time the full request
  // would need.
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(stats().polls, 0u);
}

TEST_F(BridgeServer, ConnectionsBeyondTheCapWaitForAFreeSlot) {
  local_bridge::Options options;
  options.max_connections = 2;
  options.deadline = 800ms;
  start(std::move(options));
  // These two send nothing and so keep both slots occupied until the server gives up on them.
  int idle1 = connect_to(port), idle2 = connect_to(port);
  std::this_thread::sleep_for(100ms);  // both taken by the server and holding its slots
  auto begin = std::chrono::steady_clock::now();
  // The connect itself succeeds at once from the kernel's queue; the delay shows up while waiting
  // for the answer.
  EXPECT_EQ(send("GET", "/inspect/state"), flags_answer(false, false));
  auto took = std::chrono::steady_clock::now() - begin;
  // About 700 ms of the 800 ms deadline remain when the clock starts, after the 100 ms pause.
  // Asking for 500 leaves room for jitter and still proves that the request waited.
  EXPECT_GE(took, 500ms);
  // A client that never sent a byte gets the empty answer too when its time is up.
  EXPECT_EQ(read_to_end(idle1), kEmptyAnswer);
  EXPECT_EQ(read_to_end(idle2), kEmptyAnswer);
  ::close(idle1);
  ::close(idle2);
}

TEST_F(BridgeServer, ListensOn127001Only) {
  int other = connect_to(port, "127.0.0.2");
  EXPECT_LT(other, 0);
  if (other >= 0) ::close(other);
  int fd = connect_to(port);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

TEST(BridgeQueryParam, DecodesTheFirstMatchingPiece) {
  struct Case {
    std::string target, key;
    // nullopt means the key is absent, an empty string that it is present with no value. A bare
    // "id" without "=" counts as absent.
    std::optional<std::string> value;
  };
  // Only the first "?" opens the query, so in "a=1?b=2" the rest belongs to the value of `a`. "#"
  // has no special meaning. "+" becomes a blank, but an escaped %2B stays a plus. Escapes are
  // decoded to bytes first and then read as UTF-8: %E2%80%93 gives one character, and a lone %FF
  // becomes U+FFFD.
  const std::vector<Case> cases = {
      {"/uat/poll", "id", std::nullopt},
      {"/uat/poll?", "id", std::nullopt},
      {"/uat/poll?id=abc", "id", "abc"},
      {"/uat/poll?id=", "id", ""},
      {"/uat/poll?idx=1&id=2", "id", "2"},
      {"/uat/poll?id=1&id=2", "id", "1"},
      {"/uat/poll?xid=1", "id", std::nullopt},
      {"/uat/poll?id", "id", std::nullopt},
      {"/x?b=a+b", "b", "a b"},
      {"/x?b=%41%62", "b", "Ab"},
      {"/x?b=%zz", "b", "%zz"},
      {"/x?b=%4", "b", "%4"},
      {"/x?b=%", "b", "%"},
      {"/x?b=%2B%3d", "b", "+="},
      {"/x?b=%E2%80%93", "b", "\xE2\x80\x93"},
      {"/x?b=%FF", "b", "\xEF\xBF\xBD"},
      {"/x?a=1?b=2", "b", std::nullopt},
      {"/x?b=1#frag", "b", "1#frag"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_bridge::query_param(c.target, c.key), c.value) << c.target;
}

// Runs of blanks between method, target and version count as one separator. The body starts after
// the first blank line, and a later one inside it is kept as content.
TEST(BridgeRequest, ParsesMethodTargetBodyAndHost) {
  auto r =
      local_bridge::parse_request("POST  /a?b=1   HTTP/1.1\r\nHost: 127.0.0.1:9\r\nX: y\r\n\r\nhello\r\n\r\nworld");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->target, "/a?b=1");
  EXPECT_EQ(r->body, "hello\r\n\r\nworld");
  EXPECT_EQ(r->host, "127.0.0.1:9");
  auto invalid = local_bridge::parse_request("GET /\xff HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->target, "/\xEF\xBF\xBD");
  // The bridge logs these texts, and the logging test below searches for this one. The CRLF is
  // checked first, then the method, then the path; a trailing blank after "GET" does not make a
  // path.
  EXPECT_EQ(local_bridge::parse_request("GET / HTTP/1.1").error(), "no CRLF after request line");
  EXPECT_EQ(local_bridge::parse_request("\r\n").error(), "missing method");
  EXPECT_EQ(local_bridge::parse_request("GET \r\n").error(), "missing path");
}

TEST(BridgeRequest, ReaderStopsAtTheDeclaredLength) {
  struct Case {
    std::vector<std::string> pieces;
    bool done;
    std::size_t size;
  };
  // `size` counts the bytes held, not the bytes needed. The fourth case needs 41 (38 of head and 3
  // of body) but keeps all 44 it was fed. An unreadable length counts as no body, so the reader is
  // done at the blank line. A length too large for 64 bits still counts as a length, so the reader
  // waits on. In the second case the blank line is spread over three pieces.
  const std::vector<Case> cases = {
      {{"GET / HTTP/1.1\r\n\r\n"}, true, 18},
      {{"GET / HTTP/1.1\r\n", "\r", "\n"}, true, 18},
      {{"POST / HTTP/1.1\r\ncontent-LENGTH: 3\r\n\r\nab"}, false, 40},
      {{"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", "cdef"}, true, 44},
      {{"POST / HTTP/1.1\r\nContent-Length: nope\r\n\r\nab"}, true, 43},
      {{"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"}, false, 57},
      {{"GET / HTTP/1.1\r\nHost: x"}, false, 23},
  };
  for (const auto& c : cases) {
    local_bridge::RequestReader reader;
    for (const auto& p : c.pieces) reader.feed(p);
    EXPECT_EQ(reader.done(), c.done) << c.pieces[0];
    EXPECT_EQ(reader.bytes().size(), c.size) << c.pieces[0];
  }
  local_bridge::RequestReader full;
  // There is no blank line in this input; the full buffer alone ends the reading, and the 10 bytes
  // beyond it are dropped.
  full.feed(std::string(local_bridge::kBufferSize + 10, 'a'));
  EXPECT_TRUE(full.done());
  EXPECT_EQ(full.bytes().size(), local_bridge::kBufferSize);
}

TEST(BridgeUtf8, InvalidSequencesBecomeReplacementCharacters) {
  // One replacement stands for a sequence that began validly and broke off, so E2 80 gives one.
  // Bytes that can never form a character are replaced one by one: C0 AF gives two, a surrogate
  // three, and F4 90 80 80, which lies above U+10FFFF, four.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE2\x80", "\xEF\xBF\xBD"},  // a truncated sequence is one replacement
      {"\xE2\x80x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out);
  // Counts the bytes at the end that more input could still complete to a character. A finished
  // character gives 0, and so does a stray continuation byte, which has no start to belong to.
  EXPECT_EQ(incomplete_utf8_tail("ab\xE2\x80"), 2u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xC3"), 1u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xC3\xA9"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("ab\x80"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xE0\x80"), 0u);  // can never complete
  EXPECT_EQ(incomplete_utf8_tail(""), 0u);
}

// Fixture for tests that read the log. It routes logging into a ring in memory that keeps the last
// 64 lines; the tests start their own servers.
class BridgeStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging is shared by the whole process, so it is reset before and after each test. Otherwise
    // a sink from another test could still be installed.
    logging::reset_for_tests();
    ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    ASSERT_FALSE(logging::init_with_sink(*logging::parse_filter("debug"), ring));
  }
  void TearDown() override { logging::reset_for_tests(); }
  std::vector<std::string> lines() { return ring->last_formatted(); }
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring;
};

TEST_F(BridgeStart, SecondStartKeepsThePortAndClosesItsListener) {
  // The started bridge lives for the rest of the process, and so must what it points at.
  static BridgeState state;
  static PortCell cell;
  static testing::RecordingSink sink;
  App app;
  app.events = &sink;
  // The first start publishes its port in `cell`.
  EXPECT_EQ(local_bridge::start_with(app, state, cell, kToken), local_bridge::StartOutcome::Listening);
  auto port = cell.get();
  ASSERT_TRUE(port);
  EXPECT_EQ(local_bridge::start_with(app, state, cell, kToken), local_bridge::StartOutcome::PortAlreadySet);
  // The second start must leave the published port alone, since clients may already use it. The
  // request at the end shows that the first bridge still answers there.
  EXPECT_EQ(cell.get(), port);
  bool listening = false, warned = false;
  for (const auto& l : lines()) {
    if (l.find("local bridge listening on 127.0.0.1:" + std::to_string(*port)) != std::string::npos) listening = true;
    if (l.find("local bridge: port already set, ignoring re-init") != std::string::npos) warned = true;
  }
  EXPECT_TRUE(listening);
  EXPECT_TRUE(warned);
  std::string raw =
      "GET " + with_token("/inspect/state") + " HTTP/1.1\r\nHost: localhost:" + std::to_string(*port) + "\r\n\r\n";
  EXPECT_EQ(roundtrip(*port, raw), flags_answer(false, false));
}

TEST_F(BridgeStart, ParseErrorsAreLoggedWithTheirMessage) {
  BridgeState state;
  App app;
  local_bridge::Options options;
  options.state = &state;
  options.token = kToken;
  std::string error;
  auto server = local_bridge::Server::bind(std::move(options), error);
  ASSERT_TRUE(server);
  server->run();
  // The half-close ends the input without a CRLF, which leads to the parse error searched for
  // below.
  EXPECT_EQ(roundtrip(server->port(), "GET / HTTP/1.1", true), kEmptyAnswer);
  server.reset();  // waits for the connection's thread
  bool found = false;
  for (const auto& l : lines())
    if (l.find("local bridge: parse error: no CRLF after request line") != std::string::npos) found = true;
  EXPECT_TRUE(found);
}

// A body nested 100,000 levels deep (200 KB, well inside the buffer) once ended the whole process
// by stack overflow when its value was copied; it is refused before parsing, logged, and the
// bridge goes on serving.
TEST_F(BridgeStart, DeeplyNestedBodiesAreRefusedAndTheBridgeKeepsServing) {
  BridgeState state;
  // With the mode off, the selection cases would store nothing for the wrong reason. It also
  // explains the true flag in the last answer of this test.
  state.set_ui_editor_mode(true);
  std::string run = state.start_run();
  testing::RecordingSink sink;
  App app;
  app.events = &sink;
  local_bridge::Options options;
  options.app = app;
  options.state = &state;
  options.token = kToken;
  std::string error;
  auto server = local_bridge::Server::bind(std::move(options), error);
  ASSERT_TRUE(server) << error;
  server->run();
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  auto post = [&](const std::string& target, const std::string& body) {
    return roundtrip(server->port(), "POST " + with_token(target) + " HTTP/1.1\r\nHost: " + host +
                                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  const std::size_t levels = 100'000;
  // One byte per level each way, so 200,000 bytes in all.
  const std::string arrays = std::string(levels, '[') + std::string(levels, ']');
  std::string objects;
  // Each level opens with 5 bytes, so the first 5 * levels bytes are exactly the openings. The
  // "unclosed selection" case cuts there to get nesting that never closes.
  for (std::size_t i = 0; i < levels; ++i) objects += "{\"a\":";
  objects += "1" + std::string(levels, '}');
  struct Case {
    const char* name;
    std::string target, body, logged;
  } cases[] = {
      {"beacon data", "/uat/event?id=" + run, R"({"kind":"ready","data":)" + arrays + "}",
       "local bridge: UAT beacon JSON parse error: invalid body: nested deeper than 256 levels"},
      {"beacon of objects", "/uat/event?id=" + run, R"({"kind":"result","data":)" + objects + "}",
       "local bridge: UAT beacon JSON parse error: invalid body: nested deeper than 256 levels"},
      {"bare nesting", "/uat?id=" + run, arrays,
       "local bridge: UAT beacon JSON parse error: invalid body: nested deeper than 256 levels"},
      {"selection", "/ui_editor/select", R"({"tag_name":"div","ts_ms":1,"rect":)" + arrays + "}",
       "local bridge: UI Editor select JSON parse error: invalid body: nested deeper than 256 levels"},
      {"unclosed selection", "/ui_editor/select",
       R"({"tag_name":"div","ts_ms":1,"source":)" + objects.substr(0, 5 * levels),
       "local bridge: UI Editor select JSON parse error: invalid body: nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post(c.target, c.body), kEmptyAnswer);
    bool logged = false;
    // Accumulates over the lines, as other messages may come before or after the expected one.
    for (const auto& l : lines()) logged = logged || l.find(c.logged) != std::string::npos;
    EXPECT_TRUE(logged);
    // Several cases expect the same message, so an old line would satisfy a later case. A new ring
    // for each case makes sure that the line found belongs to the request just sent.
    logging::reset_for_tests();
    ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    ASSERT_FALSE(logging::init_with_sink(*logging::parse_filter("debug"), ring));
  }
  EXPECT_TRUE(sink.events().empty());
  EXPECT_FALSE(state.get_selection());
  EXPECT_EQ(state.snapshot(run)->at("results").size(), 0u);

  // Nesting up to the limit is an ordinary body, and the bridge still answers.
  const std::string deepest = std::string(255, '[') + std::string(255, ']');
  EXPECT_EQ(post("/uat/event?id=" + run, R"({"kind":"ready","data":)" + deepest + "}"), kEmptyAnswer);
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].second["data"].dump(), deepest);
  EXPECT_EQ(
      roundtrip(server->port(), "GET " + with_token("/inspect/state") + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"),
      flags_answer(false, true));
  server.reset();
}

// 100 beacons of 1 MB of unreadable JSON once grew the log by 191 MiB, each body logged whole and
// again inside the parser's message. Each logged value is cut, and a flood of one kind is one line.
TEST(BridgeLog, AFloodOfHugeUnreadableBeaconsGrowsTheLogByABoundedAmount) {
  logging::reset_for_tests();
  // Longer than the flood takes on a loaded machine.
  logging::set_repeat_window(std::chrono::hours(1));
  // The sink writes into this local stream, so logging must be reset before the test returns and
  // the stream is gone.
  std::ostringstream out;
  ASSERT_FALSE(logging::init_with_sink(*logging::parse_filter("info,velmar_lib=debug"),
                                       std::make_shared<spdlog::sinks::ostream_sink_mt>(out)));
  BridgeState state;
  state.set_ui_editor_mode(true);
  const std::string run = state.start_run();
  testing::RecordingSink sink;
  App app;
  app.events = &sink;
  local_bridge::Options options;
  options.app = app;
  options.state = &state;
  options.token = kToken;
  std::string error;
  auto server = local_bridge::Server::bind(std::move(options), error);
  ASSERT_TRUE(server) << error;
  server->run();
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  auto post = [&](const std::string& target, const std::string& body) {
    return roundtrip(server->port(), "POST " + with_token(target) + " HTTP/1.1\r\nHost: " + host +
                                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  // An unterminated string, so the parser quotes everything it read; and bytes that are not UTF-8.
  std::string body = R"({"kind":"result","data":")";
  while (body.size() < 1'000'000) body += "\xC3\xA9 \xff ";
  // The opening is 25 bytes and each repeat adds 5, so 199,995 repeats reach 1,000,000 exactly.
  // Each repeat holds one invalid byte that grows from one byte to three when decoded: 1,000,000 +
  // 2 * 199,995 = 1,399,990, the size expected in the log below.
  body.resize(1'000'000);

  for (int i = 0; i < 100; ++i) {
    // Even rounds hit the acceptance route and odd ones the selection route, 50 each. That makes
    // two kinds of message and thus two lines.
    EXPECT_EQ(post(i % 2 ? "/ui_editor/select" : "/uat/event?id=" + run, body), kEmptyAnswer);
  }
  logging::flush();
  const std::string flood = out.str();
  EXPECT_LT(flood.size(), 4096u) << flood.substr(0, 4096);
  std::istringstream lines(flood);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 2u) << flood.substr(0, 4096);
  for (const auto& l : got) {
    // Room for two cut values, the body and the parser's message that quotes it, plus 200 bytes
    // for the fixed text around them.
    EXPECT_LT(l.size(), 2 * logging::kOutsideValueBytes + 200) << l;
    // The body as the bridge read it: each invalid byte became a three-byte U+FFFD.
    EXPECT_NE(l.find("\xE2\x80\xA6 (1399990 bytes)"), std::string::npos) << l;
    // Decoding changes nothing only if the line is already valid UTF-8, so this proves that the
    // cut never splits a character.
    EXPECT_EQ(decode_utf8_lossy(l), l);
  }
  // Round 0 went to the acceptance route, so its message is the first line.
  EXPECT_NE(got[0].find("local bridge: UAT beacon JSON parse error: "), std::string::npos);
  EXPECT_NE(got[1].find("local bridge: UI Editor select JSON parse error: "), std::string::npos);

  // Once the window has passed, the next one says how many it stands for.
  logging::set_repeat_window(std::chrono::milliseconds(0));
  EXPECT_EQ(post("/uat/event?id=" + run, body), kEmptyAnswer);
  server.reset();
  logging::flush();
  // Only what was written after the flood, so the two earlier lines cannot satisfy the checks
  // below.
  const std::string after = out.str().substr(flood.size());
  EXPECT_NE(after.find("local bridge: UAT beacon JSON parse error: "), std::string::npos) << after;
  // Of the 50 acceptance beacons in the flood one was written and 49 were held back; with the one
  // just sent that makes 50.
  EXPECT_NE(after.find(" (repeated 50 times)\n"), std::string::npos) << after;
  EXPECT_TRUE(sink.events().empty());
  logging::reset_for_tests();
  // The window is shared by the process too, so the zero set above must not reach later tests.
  logging::set_repeat_window(std::chrono::seconds(10));
}

}  // namespace
}  // namespace velmar
