/*
 * Runs a small HTTP server on the loopback interface, through which a page sends beacons to the
 * application and polls it for modes and queued commands. start_with binds a listener, publishes
 * its port in the PortCell and starts the accept thread, which hands connections to detached
 * threads. Such a thread collects one request in a bounded RequestReader, splits it with
 * parse_request and passes it to serve, which checks Host and token before it routes by method and
 * path prefix. Beacons are answered before their payload is parsed, so a malformed one shows up
 * only in the log. The count of active connections, guarded by a mutex, limits concurrency and
 * lets the destructor wait for the last handler.
 */
#include "local_bridge.h"

#include "json_limits.h"
#include "logging.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Only the addresses of these two symbols matter: the script's length is their difference, so its
// data needs no terminating NUL.
extern "C" const char velmar_html2canvas_begin[];
extern "C" const char velmar_html2canvas_end[];

namespace velmar {

namespace {

// Length of the sequence that `lead` starts and the allowed range of its second byte.
struct Lead {
  int length;  // 0 for a byte that starts no sequence
  // Applies to the second byte alone; later bytes are checked against 0x80 to 0xBF.
  unsigned char lo, hi;
};

// The narrowed second-byte ranges reject what the bit pattern alone would let through: overlong
// forms after E0 and F0, surrogates after ED, and code points above U+10FFFF after F4. C0, C1 and
// F5 to FF start no sequence at all.
Lead classify(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Bytes from `i` that form a valid sequence or a valid prefix of one (at least 1).
std::size_t valid_run(std::string_view s, std::size_t i, int& length) {
  auto lead = classify(static_cast<unsigned char>(s[i]));
  length = lead.length;
  if (lead.length == 0) return 1;
  std::size_t j = i + 1;
  // Stops at the first byte out of range without counting it, so the caller examines that byte
  // again as a possible start. For E2 82 41 the result is 2 with length 3, and 41 is then decoded
  // as a plain "A".
  for (int k = 1; k < lead.length && j < s.size(); ++k, ++j) {
    auto c = static_cast<unsigned char>(s[j]);
    unsigned char lo = k == 1 ? lead.lo : 0x80, hi = k == 1 ? lead.hi : 0xBF;
    if (c < lo || c > hi) break;
  }
  return j - i;
}

}  // namespace

// Puts one U+FFFD in place of each invalid or cut run, not of each byte: E2 82 41 becomes U+FFFD
// and "A". A stray continuation byte is a run of one. The output can outgrow the reserved size, as
// one bad byte turns into three.
std::string decode_utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    int length = 0;
    std::size_t run = valid_run(s, i, length);
    if (length != 0 && run == static_cast<std::size_t>(length)) {
      out.append(s.substr(i, run));
    } else {
      out.append(kReplacement);
    }
    i += run;
  }
  return out;
}

// Counts the bytes at the end that begin a valid but unfinished sequence, so that a caller can
// hold them back until more input comes. Three steps back are enough, since a sequence has at most
// four bytes. For a text ending in F0 9F 98 the lead is found at back = 3, its length 4 exceeds 3,
// and the result is 3.
std::size_t incomplete_utf8_tail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    std::size_t i = s.size() - back;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 0;
    if (b >= 0xC0) {
      int length = 0;
      std::size_t run = valid_run(s, i, length);
      // The run must reach the end of the text: ED A0 gives a run of 1 at back = 2, so it counts
      // as invalid, not as incomplete.
      return (length > static_cast<int>(back) && run == back) ? back : 0;
    }
  }
  return 0;
}

namespace local_bridge {
namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("velmar_lib::local_bridge"); }

// A fixed ASCII set, so the result does not depend on the locale as std::isspace does.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The header lines between the request line and the blank line, each handed to `fn(name, value)`.
template <typename Fn>
void for_each_header(std::string_view head, Fn&& fn) {
  // A line without a colon is skipped, and only the first colon splits, so "Host: localhost:4000"
  // keeps its port in the value. The last line may lack its CRLF. Both views point into `head`; a
  // callback that keeps a value beyond the buffer's life must copy it.
  while (!head.empty()) {
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) fn(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
}

// Compares without leaking the position of the first difference through timing.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits accumulate in `diff`, so the loop runs to the end wherever the first difference
  // lies.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return; otherwise SIGPIPE would by default end the whole process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // failed or timed out: the answer is dropped
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closing with unread input makes the kernel send a reset, which can destroy the answer still
// on its way (an oversized or cut request). Finish sending, then drain briefly before closing.
void linger_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  // Time and volume are both bounded, so a peer that keeps sending cannot hold the connection's
  // thread and its slot for long.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  char sink[16 * 1024];
  std::size_t drained = 0;
  while (drained < 4 * kBufferSize) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) return;
    drained += static_cast<std::size_t>(n);
  }
}

// Sole owner of a descriptor, with -1 for none. A move leaves -1 in the source, so each descriptor
// is closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

// Content-Length counts the bytes of `body`, which must therefore be complete here. The connection
// is announced as closing because a handler serves a single request. The Access-Control headers
// let a page from another origin read the answer.
std::string json_answer(std::string_view body) {
  std::string out =
      "HTTP/1.1 200 OK\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
      "Access-Control-Allow-Headers: *\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string_view html2canvas_script() {
  return {velmar_html2canvas_begin, static_cast<std::size_t>(velmar_html2canvas_end - velmar_html2canvas_begin)};
}

// Builds the head only; the caller sends the script separately, straight from the embedded data,
// without copying it into a string.
std::string script_answer_head(std::size_t body_size) {
  return "HTTP/1.1 200 OK\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: *\r\n"
         "Cache-Control: no-store\r\n"
         "Content-Type: text/javascript; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body_size) + "\r\nConnection: close\r\n\r\n";
}

// Returns the decoded value of the first "key=" piece: "/uat/poll?id=a%20b+c" gives "a b c" for
// "id". A key without "=" does not match, while "id=" yields an empty string, which is distinct
// from nullopt. Keys are compared as sent, without percent-decoding.
std::optional<std::string> query_param(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  for (;;) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    // The size test comes first because it keeps piece[key.size()] within the piece.
    if (piece.size() > key.size() && piece.substr(0, key.size()) == key && piece[key.size()] == '=') {
      std::string_view value = piece.substr(key.size() + 1);
      std::string bytes;
      bytes.reserve(value.size());
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
          bytes.push_back(' ');
        } else if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
                   hex_value(value[i + 2]) >= 0) {
          bytes.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
          i += 2;
        } else {
          // A "%" that is cut short or not followed by two hex digits stays as it is, so "5%"
          // remains "5%".
          bytes.push_back(value[i]);
        }
      }
      // Decoded only once all bytes are gathered, since one character may span several escapes, as
      // in "%C3%A9".
      return decode_utf8_lossy(bytes);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

// Takes the next piece of the request and returns true once it is complete or the buffer is full.
// Bytes beyond the buffer are dropped, and calls after completion change nothing.
bool RequestReader::feed(std::string_view bytes) {
  if (done_) return true;
  std::size_t room = kBufferSize - bytes_.size();
  std::size_t before = bytes_.size();
  bytes_.append(bytes.substr(0, room));
  if (!header_end_) {
    // The blank line may be split between two reads, so the search starts up to three bytes before
    // the new data: with "\r\n\r" already stored, a lone "\n" completes it.
    std::size_t from = before >= 3 ? before - 3 : 0;
    auto end = bytes_.find("\r\n\r\n", from);
    if (end != std::string::npos) {
      header_end_ = end + 4;
      std::size_t length = 0;
      auto first = bytes_.find("\r\n");
      std::string_view head(bytes_.data() + first + 2, end > first ? end - first - 2 : 0);
      // Without header lines, the CRLF of the request line is also the first half of the
      // terminator, so there is nothing to scan.
      if (end == first) head = {};
      for_each_header(head, [&](std::string_view name, std::string_view value) {
        if (!iequals(name, "content-length") || value.empty()) return;
        // A value with anything but digits is ignored. Of several valid ones the last wins, as the
        // length restarts from zero.
        if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
        length = 0;  // saturates: anything beyond the buffer reads as "fill the buffer"
        for (char c : value)
          length = std::min<std::size_t>(length * 10 + static_cast<std::size_t>(c - '0'), kBufferSize);
      });
      // A head of 120 bytes, blank line included, with Content-Length 30 makes 150. A length
      // larger than the buffer can hold simply means reading until it is full.
      wanted_ = std::min(*header_end_ + length, kBufferSize);
    }
  }
  // Until the blank line is found only a full buffer counts as done; a peer that stops earlier is
  // ended by the caller's timeouts.
  done_ = bytes_.size() >= kBufferSize || (header_end_ && bytes_.size() >= wanted_);
  return done_;
}

// Reads a request that may be incomplete: without a blank line the rest counts as headers and the
// body stays empty. The body is all that follows the blank line, whatever Content-Length said.
// Invalid UTF-8 has already become U+FFFD by then, and the HTTP version is not looked at.
Expected<Request> parse_request(std::string_view raw) {
  const std::string text = decode_utf8_lossy(raw);
  auto eol = text.find("\r\n");
  if (eol == std::string::npos) return err("no CRLF after request line");
  std::string_view line(text.data(), eol);
  Request req;
  std::size_t i = 0;
  // Yields the next word of the request line, or an empty view at its end, which the callers
  // report as a missing part.
  auto token = [&]() -> std::string_view {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    return line.substr(start, i - start);
  };
  req.method = token();
  if (req.method.empty()) return err("missing method");
  req.target = token();
  if (req.target.empty()) return err("missing path");
  std::string_view after(text.data() + eol + 2, text.size() - eol - 2);
  auto blank = after.find("\r\n\r\n");
  std::string_view head = after.substr(0, blank);
  if (blank != std::string_view::npos) req.body = std::string(after.substr(blank + 4));
  int hosts = 0;
  for_each_header(head, [&](std::string_view name, std::string_view value) {
    if (!iequals(name, "host")) return;
    ++hosts;
    req.host = std::string(value);
  });
  if (hosts > 1) req.host.reset();  // ambiguous: refused like a missing one
  return req;
}

// Shared by the accept thread and the connection threads. `mutex` guards `active` and `stopping`,
// and `cv` signals a change in either. The options, descriptors and port are set by bind before a
// thread starts.
struct Server::Impl {
  Options options;
  Fd listener;
  Fd stop;  // eventfd that wakes the accept loop for shutdown
  std::uint16_t port = 0;
  std::thread accept_thread;
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t active = 0;
  bool stopping = false;

  void accept_loop();
  void handle(int fd);
  void serve(const Request& req, int fd);
  bool admitted(const Request& req) const;
  void emit(std::string_view name, const Json& payload, const char* what);
};

void Server::Impl::emit(std::string_view name, const Json& payload, const char* what) {
  if (!options.app.events) {
    logging::log_repeating(*log(), spdlog::level::warn, "local bridge: failed to emit event",
                           "local bridge: failed to emit {} event: no event sink", what);
    return;
  }
  // This runs on a detached thread, where an escaping exception would call std::terminate, so a
  // failing sink costs one event and a log line.
  try {
    options.app.events->emit(name, payload);
  } catch (const std::exception& e) {
    logging::log_repeating(*log(), spdlog::level::warn, "local bridge: failed to emit event",
                           "local bridge: failed to emit {} event: {}", what, logging::outside(e.what()));
  }
}

// Both checks must pass. Host has to match exactly, port included: with port 40001,
// "localhost:40001" is accepted and "localhost" is not. A page that reached the port under another
// host name sends that name and is refused even with the right token.
bool Server::Impl::admitted(const Request& req) const {
  if (!req.host) return false;
  const std::string suffix = ":" + std::to_string(port);
  if (*req.host != "127.0.0.1" + suffix && *req.host != "localhost" + suffix) return false;
  auto token = query_param(req.target, kTokenParam);
  return token && same_secret(*token, options.token);
}

void Server::Impl::serve(const Request& req, int fd) {
  auto& state = *options.state;
  // The target still contains its query, so routes are matched by prefix and not by equality.
  auto starts = [&](std::string_view prefix) { return req.target.compare(0, prefix.size(), prefix) == 0; };
  if (!admitted(req)) {
    logging::log_repeating(*log(), spdlog::level::debug, "local bridge: refused",
                           "local bridge: refused a request without a valid token or Host");
    // The same bytes that a beacon or a preflight gets, so the reply does not tell the sender that
    // it was refused.
    write_all(fd, kEmptyAnswer);
    return;
  }
  // Handled before the routes, so that a browser's preflight is neither counted nor emitted as a
  // beacon.
  if (req.method == "OPTIONS") {
    write_all(fd, kEmptyAnswer);
    return;
  }
  if (req.method == "GET" && starts("/inspect/state")) {
    state.bump_poll();
    auto [inspect, ui] = state.modes();
    Json j = Json::object();
    j["inspectMode"] = inspect;
    j["uiEditorMode"] = ui;
    write_all(fd, json_answer(j.dump()));
    return;
  }
  if (req.method == "GET" && starts("/uat/poll")) {
    state.bump_poll();
    Json j = Json::object();
    j["commands"] = Json::array();
    // Without an id the answer is still well formed, with an empty command list.
    if (auto id = query_param(req.target, "id"))
      for (auto& c : state.drain(*id)) j["commands"].push_back(std::move(c));
    // The default error handler throws on invalid UTF-8 in a string; `replace` writes U+FFFD
    // instead, so the poll still gets its answer.
    write_all(fd, json_answer(j.dump(-1, ' ', false, Json::error_handler_t::replace)));
    return;
  }
  // Before the beacon catch-all, which would take any other target; no counter, as it is neither.
  if (req.method == "GET" && starts(kHtml2CanvasPath)) {
    write_all(fd, script_answer_head(html2canvas_script().size()));
    write_all(fd, html2canvas_script());
    return;
  }
  // A body takes precedence; the "b" parameter serves senders that can only put data into the URL.
  // With neither, the payload is empty.
  const std::string payload = !req.body.empty() ? req.body : query_param(req.target, "b").value_or("");
  state.bump_beacon();
  // Sent before the payload is parsed: the sender does not wait for the work below and does not
  // learn of its failures.
  write_all(fd, kEmptyAnswer);

  // Bounded: the previewed page holds the token, and a deeply nested body must not end the IDE.
  auto parse = [&](const char* what) -> std::optional<Json> {
    auto parsed = parse_json_bounded_verbose(payload, "body");
    if (parsed) return std::move(*parsed);
    // The parser's message quotes the body too: both are cut, and a flood is counted, not logged.
    logging::log_repeating(*log(), spdlog::level::warn, std::string("local bridge: ") + what + " JSON parse error",
                           "local bridge: {} JSON parse error: {}; body={}", what, logging::outside(parsed.error()),
                           logging::outside(payload));
    return std::nullopt;
  };

  // The character after "/uat" is part of the test, so a target such as "/uatx" falls through to
  // the inspect event.
  if (starts("/uat/") || starts("/uat?")) {
    auto id = query_param(req.target, "id");
    if (!id) {
      logging::log_repeating(*log(), spdlog::level::warn, "local bridge: UAT beacon with no id",
                             "local bridge: UAT beacon with no id");
      return;
    }
    auto json = parse("UAT beacon");
    if (!json) return;
    auto beacon = read_uat_beacon_body(*json);
    if (!beacon) {
      logging::log_repeating(*log(), spdlog::level::warn, "local bridge: UAT beacon JSON parse error",
                             "local bridge: UAT beacon JSON parse error: {}; body={}", logging::outside(beacon.error()),
                             logging::outside(payload));
      return;
    }
    // Recorded before the event is emitted, so that a listener reacting to the event does not get
    // ahead of the state.
    state.record_beacon(*id, *beacon);
    emit(event::kUatEvent, to_json(UatEvent{*id, beacon->kind, beacon->data}), "uat");
    return;
  }
  if (starts("/ui_editor/select")) {
    auto json = parse("UI Editor select");
    if (!json) return;
    auto selection = read_ui_editor_selection(*json);
    if (!selection) {
      logging::log_repeating(*log(), spdlog::level::warn, "local bridge: UI Editor select JSON parse error",
                             "local bridge: UI Editor select JSON parse error: {}; body={}",
                             logging::outside(selection.error()), logging::outside(payload));
      return;
    }
    // A dropped selection raises no event. The event for a stored one is default-constructed and
    // holds nothing from this selection, which stays with the state.
    if (state.store_selection(std::move(*selection)) == BridgeState::Stored::Dropped) return;
    emit(event::kUiEditorSelect, to_json(UiEditorSelect{}), "ui_editor");
    return;
  }
  // Whatever matched no route above goes out as an inspect event, with target and payload as text
  // and no JSON check.
  emit(event::kInspectBeacon, to_json(InspectBeacon{req.target, payload}), "inspect");
}

// Owns the descriptor from here on. Reads one request, answers it, drains what is left and closes
// the socket when `fd` goes out of scope.
void Server::Impl::handle(int raw_fd) {
  Fd fd(raw_fd);
  timeval tv{};
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
  tv.tv_sec = static_cast<time_t>(options.io_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((options.io_timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  // Limits the reading of the whole request, while io_timeout limits a single wait. Without it, a
  // peer sending a byte now and then could keep the thread reading for very long.
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  RequestReader reader;
  std::optional<std::string> first_error;
  char chunk[16 * 1024];
  bool first = true;
  while (!reader.done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The shorter limit applies: with 300 ms left and an io_timeout of 2000 ms, the wait is 300
    // ms. Once the deadline has passed it is 0, which skips poll and counts as a timeout.
    int wait = static_cast<int>(std::max<std::int64_t>(0, std::min(left, options.io_timeout).count()));
    pollfd p{fd.get(), POLLIN, 0};
    int ready = wait > 0 ? ::poll(&p, 1, wait) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // An error is kept only if nothing has arrived yet; otherwise the bytes so far go to
      // parse_request, which decides whether they suffice. A timeout in poll sets no errno, hence
      // the explicit EAGAIN.
      if (first) first_error = ready == 0 ? std::strerror(EAGAIN) : std::strerror(errno);
      break;
    }
    ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (first) first_error = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    first = false;
    reader.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  auto req = first_error ? Expected<Request>(err(*first_error)) : parse_request(reader.bytes());
  if (!req) {
    logging::log_repeating(*log(), spdlog::level::warn, "local bridge: parse error", "local bridge: parse error: {}",
                           logging::outside(req.error()));
    write_all(fd.get(), kEmptyAnswer);
  } else {
    serve(*req, fd.get());
  }
  linger_close(fd.get());
}

// Waits for a free slot, then for a peer or the stop signal. Only this thread raises `active`, so
// the count cannot grow between the check and the increment, although the lock is released in
// between.
void Server::Impl::accept_loop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(mutex);
      // At the cap, further peers wait in the kernel's backlog instead of being refused.
      cv.wait(lk, [&] { return stopping || active < options.max_connections; });
      if (stopping) return;
    }
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR)
        logging::log_repeating(*log(), spdlog::level::warn, "local bridge: accept error",
                               "local bridge: accept error: {}", std::strerror(errno));
      continue;
    }
    // The eventfd is not read anywhere here, so it stays readable, and a stop written before poll
    // begins is still noticed.
    if (fds[1].revents) return;
    int c = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      logging::log_repeating(*log(), spdlog::level::warn, "local bridge: accept error",
                             "local bridge: accept error: {}", std::strerror(errno));
      // Out of descriptors: give running connections a moment to close some.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    {
      std::lock_guard<std::mutex> lk(mutex);
      // Counted before the thread exists, so the cap and the destructor's wait include a handler
      // that has not run yet.
      ++active;
    }
    auto done = [this] {
      std::lock_guard<std::mutex> lk(mutex);
      --active;
      // Notified while the lock is held: the destructor cannot see zero and destroy `cv` before
      // this call has returned.
      cv.notify_all();
    };
    try {
      std::thread([this, c, done] {
        handle(c);
        done();
      }).detach();
    } catch (const std::exception& e) {
      // The thread never started, so neither handle nor its `done` call ran; the descriptor and
      // the slot are given back here.
      logging::log_repeating(*log(), spdlog::level::warn, "local bridge: accept error",
                             "local bridge: accept error: cannot start a connection thread: {}", e.what());
      ::close(c);
      done();
    }
  }
}

// Reads the port through impl_, as the parameter is already moved from.
Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), port_(impl_->port) {}

// Prepares a listener without serving it: peers that connect before run() wait in the backlog. On
// failure it returns null with the reason in `error`, and the descriptors opened so far are closed
// along with `impl`.
std::unique_ptr<Server> Server::bind(Options options, std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (impl->listener.get() < 0 || ::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listener.get(), SOMAXCONN) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  socklen_t len = sizeof addr;
  if (::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The prefix is a marker: start_with recognises an address failure by it and strips its 12
    // characters.
    error = std::string("local_addr: ") + std::strerror(errno);
    return nullptr;
  }
  impl->port = ntohs(addr.sin_port);
  impl->stop = Fd(::eventfd(0, EFD_CLOEXEC));
  if (impl->stop.get() < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

// Call at most once per server: assigning over a std::thread that is still joinable ends the
// process. The raw pointer stays valid because the destructor joins the thread before impl_ goes.
void Server::run() {
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// The order matters. The flag and the notification end a wait at the connection cap, and the
// eventfd ends a wait in poll. After the join no connection can be added, so `active` only falls
// and the last wait can rely on zero.
Server::~Server() {
  {
    std::lock_guard<std::mutex> lk(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  // An eventfd takes its value as a full 8-byte integer.
  std::uint64_t one = 1;
  (void)!::write(impl_->stop.get(), &one, sizeof one);
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::unique_lock<std::mutex> lk(impl_->mutex);
  impl_->cv.wait(lk, [&] { return impl_->active == 0; });
}

StartOutcome start_with(const App& app, BridgeState& state, PortCell& cell, const std::string& token) {
  std::string error;
  Options options;
  options.app = app;
  options.state = &state;
  options.token = token;
  auto server = Server::bind(std::move(options), error);
  if (!server) {
    if (error.rfind("local_addr: ", 0) == 0) {
      log()->error("local bridge: failed to read local_addr: {}", error.substr(12));
      return StartOutcome::AddressFailed;
    }
    log()->error("local bridge: failed to bind: {}", error);
    return StartOutcome::BindFailed;
  }
  // The port is published before run(), so a server whose port was not accepted never handles a
  // connection.
  if (!cell.set(server->port())) {
    log()->warn("local bridge: port already set, ignoring re-init");
    return StartOutcome::PortAlreadySet;  // the new listener closes here
  }
  log()->info("local bridge listening on 127.0.0.1:{}", server->port());
  server->run();
  // Serves for the rest of the process; kept reachable, never destroyed.
  static auto* mutex = new std::mutex();
  // Held through a pointer so that no destructor runs at process exit, where ~Server would wait
  // for open connections.
  static auto* servers = new std::vector<std::unique_ptr<Server>>();
  std::lock_guard<std::mutex> lk(*mutex);
  servers->push_back(std::move(server));
  return StartOutcome::Listening;
}

// The outcome is dropped: start_with has already logged a failure, and the application goes on
// without the bridge.
void start(const App& app) { (void)start_with(app, bridge_state(), inspect_port(), bridge_token()); }

}  // namespace local_bridge
}  // namespace velmar
