// Web search against a loopback fake of the results page: the request on the wire, the answers
// the engine can give, time limits, and the extraction rules.
#include "web_cmd.h"
#include "harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace velmar {
namespace {

using namespace std::chrono_literals;

// libcurl words one time-out differently by where it struck: "Operation timed out after ...",
// or "SSL connection timeout" when the clock ran out inside the handshake.
bool says_timed_out(const std::string& text) {
  return text.find("timed out") != std::string::npos || text.find("timeout") != std::string::npos;
}

// Whether `raw` holds a whole request: its head and as much body as it declares.
bool request_complete(const std::string& raw) {
  auto end = raw.find("\r\n\r\n");
  // A head that has not ended yet is incomplete whatever it declares, so the callers keep reading.
  if (end == std::string::npos) return false;
  auto cl = raw.find("Content-Length: ");
  // A head that declares no length counts as complete at its blank line. A match beyond `end` lies
  // in the body and is not a header, so it is ignored as well.
  if (cl == std::string::npos || cl > end) return true;
  // The header name with its colon and space is 16 characters, and stoul stops at the carriage
  // return after the digits. With the blank line found at offset 120 and a declared length of 27,
  // the request is whole at 120 + 4 + 27 = 151 bytes.
  return raw.size() >= end + 4 + std::stoul(raw.substr(cl + 16));
}

// A listening socket on 127.0.0.1 at a port the system picks.
int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The braces zero the whole struct, and port 0 in bind asks the kernel for a free port.
  // getsockname then overwrites `addr` with the port that was chosen.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Serves one connection on 127.0.0.1: reads the request (head and declared body), keeps it, then
// lets `respond` write whatever it wants.
class FakeEngine {
 public:
  // The socket is already listening when the thread starts and the constructor returns. A client
  // may therefore connect at once: the kernel queues the connection until serve() accepts it.
  explicit FakeEngine(std::function<void(int)> respond) : respond_(std::move(respond)) {
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the wait for a client, the join lets a running `respond_`
  // finish, and the socket is closed once the thread can no longer use it. If no client came, this
  // takes up to one poll interval of 100 ms.
  ~FakeEngine() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/html/"; }
  // Meant to be read once the client has its answer, since serve() stores the request before it
  // calls `respond_`. It stays empty if nobody connected.
  std::string request() const { return request_; }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    // Waits at most 100 × 100 ms = 10 s for a client and looks at `stop_` between polls, so a test
    // that sends nothing can still tear the engine down quickly.
    for (int i = 0; i < 100 && !stop_; ++i)
      if (::poll(&p, 1, 100) > 0) break;
    // `revents` is still 0 when the loop ended through `stop_` or ran out of rounds. Returning
    // here keeps accept from blocking and leaves `respond_` uncalled, which the blank-query test
    // relies on.
    if (!(p.revents & POLLIN)) return;
    int c = ::accept(fd_, nullptr, nullptr);
    std::string raw;
    char buf[4096];
    // Head and body may arrive in separate pieces, so reading goes on until request_complete()
    // agrees. The 100 rounds of 50 ms bound the wait for a silent client to about 5 s.
    for (int i = 0; i < 100; ++i) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 50) <= 0) {
        if (request_complete(raw)) break;
        continue;
      }
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
      if (request_complete(raw)) break;
    }
    // Stored before `respond_` runs, and also when the client gave up halfway, so a failing test
    // can print what did arrive.
    request_ = raw;
    respond_(c);
    ::close(c);
  }

  std::function<void(int)> respond_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string request_;
};

// The client may have hung up already, for instance after a time-out. MSG_NOSIGNAL turns that into
// an ignored error return, where a plain send would raise SIGPIPE and end the test process.
void write_text(int fd, const std::string& s) { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// The lambda runs later on the engine's thread, so it captures copies of its arguments. `extra`
// goes straight in front of Content-Length and must consist of whole header lines, each ending in
// \r\n.
std::function<void(int)> answer(int status, const std::string& body, const std::string& extra = "") {
  return [=](int fd) {
    write_text(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/html\r\n" + extra +
                       "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  };
}

// The arguments are inserted without escaping, so that a test can place raw tags, entities or
// invalid bytes in the markup.
std::string result(const std::string& href, const std::string& title, const std::string& snippet) {
  return "<div class=\"result\"><h2><a rel=\"nofollow\" class=\"result__a\" href=\"" + href + "\">" + title +
         "</a></h2>\n<a class=\"result__snippet\" href=\"" + href + "\">" + snippet + "</a></div>\n";
}

SearchRequest at(const FakeEngine& engine, std::chrono::milliseconds limit = 8000ms) {
  SearchRequest r;
  r.endpoint = engine.url();
  r.time_limit = limit;
  return r;
}

// The expected user agent is spelled out here and not taken from kSearchUserAgent, so a change to
// that constant makes this test fail.
TEST(WebSearch, PostsTheFormWithTheExactUserAgent) {
  FakeEngine engine(answer(200, result("https://example.com/a", "<b>A</b> &amp; B", "  snip &quot;q&quot; ")));
  auto hits = web_search_with(at(engine), "  vector db: é&+  ", std::nullopt);
  ASSERT_TRUE(hits) << hits.error();
  std::string req = engine.request();
  EXPECT_EQ(req.rfind("POST /html/ HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("\r\nUser-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like "
                     "Gecko) Version/17.0 Safari/605.1.15\r\n"),
            std::string::npos);
  EXPECT_NE(req.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  // The query is trimmed before it is encoded: inner spaces become "+", the colon becomes %3A, é
  // becomes its two UTF-8 bytes %C3%A9, and a literal "&" or "+" is escaped so that it cannot be
  // read as form syntax.
  EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), "q=vector+db%3A+%C3%A9%26%2B");
  // Comparing the dumped text also pins the order of the keys. The bold tags are gone, the
  // entities are decoded and the snippet has lost its outer spaces.
  EXPECT_EQ(hits->dump(), R"([{"title":"A & B","url":"https://example.com/a","snippet":"snip \"q\""}])");
}

TEST(WebSearch, BlankQueryAnswersAnEmptyListWithoutARequest) {
  // Declared outside the inner block because the engine's thread holds a reference to it. Leaving
  // the block joins that thread, so the value checked afterwards is final.
  std::atomic<bool> reached{false};
  {
    FakeEngine engine([&](int) { reached = true; });
    auto hits = web_search_with(at(engine), " \t\n ", 3);
    ASSERT_TRUE(hits);
    EXPECT_EQ(*hits, Json::array());
  }
  EXPECT_FALSE(reached);
  testing::Harness h;
  // The registered command treats a blank query the same way, while a negative `n` is refused.
  EXPECT_EQ(*h.call("web_search", {{"query", "   "}}), Json::array());
  EXPECT_FALSE(h.call("web_search", {{"query", "x"}, {"n", -1}}));
}

TEST(WebSearch, StatusesOutsideTwoHundredsAreErrorsAndRedirectsAreNotFollowed) {
  struct Case {
    int status;
    std::string extra;
  };
  // The 301 points at another port and the 302 at a path on the same engine, which serves a single
  // connection; following either would lose the expected status text. 300 is the first value above
  // the accepted range. The body carries a valid result, so reading hits from an error page would
  // show up as a success.
  for (const auto& c : std::vector<Case>{{301, "Location: http://127.0.0.1:1/\r\n"},
                                         {302, "Location: /elsewhere\r\n"},
                                         {403, ""},
                                         {500, ""},
                                         {300, ""}}) {
    FakeEngine engine(answer(c.status, result("https://a", "t", "s"), c.extra));
    auto hits = web_search_with(at(engine), "q", std::nullopt);
    ASSERT_FALSE(hits) << c.status;
    EXPECT_EQ(hits.error(), "ddg returned HTTP " + std::to_string(c.status));
  }
}

TEST(WebSearch, TimeLimitBeforeTheHeadIsARequestError) {
  FakeEngine engine([](int) { std::this_thread::sleep_for(1500ms); });
  auto begin = std::chrono::steady_clock::now();
  auto hits = web_search_with(at(engine, 500ms), "q", std::nullopt);
  // The bound lies between the limit of 500 ms and the engine's sleep of 1500 ms. Staying below it
  // shows that the client's own clock ended the wait, not the server closing the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1400ms);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().rfind("ddg request: ", 0), 0u) << hits.error();
  EXPECT_TRUE(says_timed_out(hits.error())) << hits.error();
}

TEST(WebSearch, TimeLimitDuringTheBodyIsAReadError) {
  FakeEngine engine([](int fd) {
    // The head is complete but just 6 of the 1000 declared bytes follow. Once the head has
    // arrived, a time-out is reported as "ddg read body: " and no longer as "ddg request: ".
    write_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>");
    std::this_thread::sleep_for(1500ms);
  });
  auto hits = web_search_with(at(engine, 500ms), "q", std::nullopt);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().rfind("ddg read body: ", 0), 0u) << hits.error();
}

TEST(WebSearch, RefusedConnectionIsARequestError) {
  SearchRequest r;
  {
    // The engine serves to obtain a port that was free a moment ago. Its destructor closes the
    // listening socket, so the search below meets a refused connection.
    FakeEngine engine([](int) {});
    r.endpoint = engine.url();
  }
  // Nothing listens there any more.
  auto hits = web_search_with(r, "q", std::nullopt);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().rfind("ddg request: ", 0), 0u) << hits.error();
}

TEST(WebSearch, OversizedBodyIsCutWithAFixedText) {
  // One byte above the cap is the smallest body that must be refused.
  std::string big(kSearchBodyCap + 1, 'x');
  FakeEngine engine(answer(200, big));
  auto hits = web_search_with(at(engine), "q", std::nullopt);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error(), kSearchBodyTooLarge);
}

TEST(WebSearch, CapCountsSkippedMatches) {
  std::string page = "<html>";
  for (int i = 0; i < 12; ++i) {
    // Result 1 is a redirect link without a `uddg` target, so it yields no hit but still uses up
    // one place of the limit.
    std::string href =
        i == 1 ? "/l/?kh=-1" : "//duckduckgo.com/l/?uddg=https%3A%2F%2Fsite" + std::to_string(i) + ".com%2F&rut=x";
    page += result(href, "T" + std::to_string(i), i == 3 ? "" : "S");
  }
  struct Case {
    std::optional<std::uint64_t> n;
    std::size_t hits;
  };
  // A missing `n` and 50 both act like 10: the first ten matches are taken and result 1 drops out,
  // leaving 9 of the 12. Counting kept hits instead would give 10. With n = 3 the matches are 0, 1
  // and 2, which leaves 2.
  for (const auto& c : std::vector<Case>{{std::nullopt, 9}, {50, 9}, {10, 9}, {3, 2}, {1, 1}, {0, 0}}) {
    FakeEngine engine(answer(200, page));
    auto hits = web_search_with(at(engine), "q", c.n);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hits->size(), c.hits) << (c.n ? *c.n : 99);
    EXPECT_FALSE(engine.request().empty());  // n = 0 still asks
    // Guards the indexing for the small limits. As result 1 was skipped, index 1 holds site2 and
    // index 2 holds result 3, whose empty snippet does not cost it its place.
    if (c.hits >= 3) {
      EXPECT_EQ((*hits)[1]["url"], "https://site2.com/");
      EXPECT_EQ((*hits)[2]["snippet"], "");
    }
  }
}

TEST(WebSearch, RedirectTargetsAreDecodedAndInvalidOnesSkipped) {
  struct Case {
    std::string href;
    std::optional<std::string> url;
  };
  // No `url` means that the result is dropped. In a redirect target "+" becomes a space, hex
  // digits may be in either case, and a malformed escape stays as written; a missing or empty
  // target, or one that decodes to invalid UTF-8, is dropped. A direct link is kept verbatim,
  // entities included, and its scheme is matched in lower case.
  const std::vector<Case> cases = {
      {"//d.com/l/?uddg=https%3A%2F%2Fa.com%2Fx%E2%80%93y&rut=1", "https://a.com/x\xE2\x80\x93y"},
      {"//d.com/l/?uddg=a+b", "a b"},
      {"//d.com/l/?uddg=%zz", "%zz"},
      {"//d.com/l/?uddg=ab%4", "ab%4"},
      {"//d.com/l/?uddg=%e2%80%93", "\xE2\x80\x93"},
      {"//d.com/l/?uddg=%FF", std::nullopt},
      {"//d.com/l/?uddg=&x=1", std::nullopt},
      {"//d.com/l/?kh=1", std::nullopt},
      {"https://a.com/?x=1&amp;y=2", "https://a.com/?x=1&amp;y=2"},
      {"HTTPS://a.com/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto hits = extract_hits(result(c.href, "t", "s"), 10);
    if (c.url) {
      ASSERT_EQ(hits.size(), 1u) << c.href;
      EXPECT_EQ(hits[0].url, *c.url);
    } else {
      EXPECT_TRUE(hits.empty()) << c.href;
    }
  }
  EXPECT_TRUE(extract_hits("<html>no results</html>", 10).empty());
}

TEST(WebSearch, StripHtmlFollowsTheFixedOrder) {
  // Tags go first, then &amp; is decoded, then the other entities, and the ends are trimmed last.
  // So "&amp;quot;" becomes "&quot;" and then a quote mark, while "&lt;&gt;" survives as "<>"
  // because no tag removal follows. A stray ">" vanishes, and an unclosed "<" swallows the rest.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b>word</b> &amp;", "word &"},
      {"1 > 2", "1  2"},
      {"&amp;quot;", "\""},
      {"&amp;lt;", "<"},
      {"a <unclosed rest", "a"},
      {"&#39;x&#39; &lt;&gt;", "'x' <>"},
      {"  \n spaced \t ", "spaced"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_html(in), out) << in;
}

TEST(WebSearch, InvalidUtf8InThePageIsReplaced) {
  FakeEngine engine(answer(200, result("https://a.com/", "caf\xE9", "s")));
  auto hits = web_search_with(at(engine), "q", std::nullopt);
  ASSERT_TRUE(hits) << hits.error();
  // A lone E9 byte is Latin-1, not UTF-8, so it comes out as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ((*hits)[0]["title"], "caf\xEF\xBF\xBD");
}

// A self-signed certificate for 127.0.0.1, made afresh in a temporary folder; it is its own CA.
struct SelfSigned {
  SelfSigned() {
    char tmpl[] = "/tmp/velmar-tls-XXXXXX";
    // On failure `dir` stays empty and `made` false, so the destructor has nothing to remove and
    // the tests stop at their check of `made`.
    if (!::mkdtemp(tmpl)) return;
    dir = tmpl;
    cert = (dir / "cert.pem").string();
    key = (dir / "key.pem").string();
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    made = std::system(cmd.c_str()) == 0 && std::filesystem::exists(cert) && std::filesystem::exists(key);
  }
  ~SelfSigned() {
    // With an error_code, remove_all reports a file system failure without throwing, which matters
    // inside a destructor.
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::string cert, key;
  bool made = false;
};

// The fake engine behind TLS: one connection on 127.0.0.1, the request kept, then `respond`
// writes through the TLS session. `stall_handshake` accepts the connection but never answers the
// client's hello.
class TlsEngine {
 public:
  using Respond = std::function<void(SSL*)>;
  // The TLS context is set up before the thread that uses it starts. Loading failures do not
  // throw; they are kept for ready().
  TlsEngine(const SelfSigned& pki, Respond respond, bool stall_handshake = false)
      : respond_(std::move(respond)), stall_(stall_handshake) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    ready_ = ctx_ && SSL_CTX_use_certificate_chain_file(ctx_, pki.cert.c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_file(ctx_, pki.key.c_str(), SSL_FILETYPE_PEM) == 1;
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsEngine() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    // Freed after the join, because serve() creates its session from this context.
    SSL_CTX_free(ctx_);
  }
  bool ready() const { return ready_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/html/"; }
  std::string request() const { return request_; }
  bool handshaken() const { return handshaken_; }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    for (int i = 0; i < 100 && !stop_; ++i)
      if (::poll(&p, 1, 100) > 0) break;
    if (!(p.revents & POLLIN)) return;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    if (stall_) {
      // Holds the connection open for up to 30 × 50 ms = 1.5 s, well past the client's limit in
      // the test. Sleeping in short steps lets the destructor end the stall early.
      for (int i = 0; i < 30 && !stop_; ++i) std::this_thread::sleep_for(50ms);
      ::close(c);
      return;
    }
    // Every read and write below is bounded by these limits, so a silent client cannot hang it.
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    // A client that rejects the certificate breaks off the handshake, so this branch is not
    // entered and both `handshaken_` and `request_` keep their initial values.
    if (SSL_accept(ssl) == 1) {
      handshaken_ = true;
      std::string raw;
      char buf[4096];
      for (int i = 0; i < 100 && !request_complete(raw); ++i) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
      }
      request_ = raw;
      respond_(ssl);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(c);
  }

  Respond respond_;
  bool stall_ = false;
  SSL_CTX* ctx_ = nullptr;
  bool ready_ = false;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> handshaken_{false};
  std::string request_;
};

void tls_write(SSL* ssl, const std::string& s) {
  // OpenSSL does not define the result of SSL_write with a length of zero, so an empty string is
  // skipped.
  if (!s.empty()) (void)SSL_write(ssl, s.data(), static_cast<int>(s.size()));
}

TlsEngine::Respond tls_answer(int status, const std::string& body) {
  return [=](SSL* ssl) {
    tls_write(ssl, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/html\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  };
}

SearchRequest trusting(const TlsEngine& engine, const SelfSigned& pki, std::chrono::milliseconds limit = 8000ms) {
  SearchRequest r;
  r.endpoint = engine.url();
  r.time_limit = limit;
  // The self-signed certificate is its own issuer, so the file the server presents also serves as
  // the client's trust anchor.
  r.ca_file = pki.cert;
  return r;
}

TEST(WebSearchTls, PostsOverTlsToAServerTrustedThroughItsOwnCa) {
  SelfSigned pki;
  ASSERT_TRUE(pki.made) << "openssl could not make a certificate";
  TlsEngine engine(pki,
                   tls_answer(200, result("//d.com/l/?uddg=https%3A%2F%2Fa.com%2F&rut=1", "<b>T</b>", "S &amp; s")));
  ASSERT_TRUE(engine.ready());
  auto hits = web_search_with(trusting(engine, pki), " rust tls ", 2);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_TRUE(engine.handshaken());
  const std::string req = engine.request();
  EXPECT_EQ(req.rfind("POST /html/ HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find(std::string("\r\nUser-Agent: ") + kSearchUserAgent + "\r\n"), std::string::npos) << req;
  EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), "q=rust+tls");
  EXPECT_EQ(hits->dump(), R"([{"title":"T","url":"https://a.com/","snippet":"S & s"}])");
}

TEST(WebSearchTls, StatusOverTlsIsReported) {
  SelfSigned pki;
  ASSERT_TRUE(pki.made);
  TlsEngine engine(pki, tls_answer(503, "busy"));
  auto hits = web_search_with(trusting(engine, pki), "q", std::nullopt);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error(), "ddg returned HTTP 503");
}

TEST(WebSearchTls, UntrustedCertificateIsARequestErrorWithoutAnyRequest) {
  SelfSigned pki;
  ASSERT_TRUE(pki.made);
  TlsEngine engine(pki, tls_answer(200, result("https://a.com/", "t", "s")));
  SearchRequest r;  // the system's roots, as the command uses: they do not know this certificate
  r.endpoint = engine.url();
  auto hits = web_search_with(r, "q", std::nullopt);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().rfind("ddg request: ", 0), 0u) << hits.error();
  // The certificate is checked during the handshake, so the query must not have reached a server
  // that failed the check.
  EXPECT_TRUE(engine.request().empty()) << engine.request();
}

TEST(WebSearchTls, StalledHandshakeIsARequestTimeOut) {
  SelfSigned pki;
  ASSERT_TRUE(pki.made);
  TlsEngine engine(pki, tls_answer(200, ""), /*stall_handshake=*/true);
  auto begin = std::chrono::steady_clock::now();
  auto hits = web_search_with(trusting(engine, pki, 400ms), "q", std::nullopt);
  // 1400 ms lies between the client's limit of 400 ms and the 1.5 s stall, so passing means that
  // the limit also covers the handshake.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1400ms);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().rfind("ddg request: ", 0), 0u) << hits.error();
  EXPECT_TRUE(says_timed_out(hits.error())) << hits.error();
}

TEST(WebSearchTls, StalledBodyIsAReadTimeOut) {
  SelfSigned pki;
  ASSERT_TRUE(pki.made);
  // The handshake and the head succeed, so the time-out strikes while the body is read. The sleep
  // outlasts the limit of 500 ms, which keeps a closed connection from being the cause of the
  // error.
  TlsEngine engine(pki, [](SSL* ssl) {
    tls_write(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>");
    std::this_thread::sleep_for(1500ms);
  });
  auto hits = web_search_with(trusting(engine, pki, 500ms), "q", std::nullopt);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().rfind("ddg read body: ", 0), 0u) << hits.error();
  EXPECT_TRUE(says_timed_out(hits.error())) << hits.error();
}

}  // namespace
}  // namespace velmar
