#pragma once
// The local bridge: a tiny HTTP/1.1 server on 127.0.0.1 through which the inspector script in
// the previewed page polls the mode flags and acceptance commands and sends its beacons. One
// request per connection; fixed answers; every request must carry the per-process token and a
// loopback Host header, or it gets the empty answer and changes nothing.
#include "app.h"
#include "bridge_state.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

// UTF-8 with every invalid sequence replaced by U+FFFD (maximal subparts, as browsers do).
std::string decode_utf8_lossy(std::string_view bytes);
// How many bytes at the end of `bytes` start a sequence that more bytes could still complete.
std::size_t incomplete_utf8_tail(std::string_view bytes);

namespace local_bridge {

inline constexpr std::size_t kBufferSize = 0x101000;  // the largest beacon the script sends

inline constexpr std::string_view kEmptyAnswer =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

std::string json_answer(std::string_view body);

// html2canvas as locked by the repository's package-lock.json, embedded at build time; the
// inspector script loads it from this path (with the token, like every route) for thumbnails
// and screenshots, so the previewed page never fetches code from outside the machine.
inline constexpr std::string_view kHtml2CanvasPath = "/html2canvas.min.js";
std::string_view html2canvas_script();
std::string script_answer_head(std::size_t body_size);

// The decoded value of the first query parameter `key` of `target`.
std::optional<std::string> query_param(std::string_view target, std::string_view key);

// Collects the bytes of one request: up to the blank line, then the declared body, growing its
// buffer on demand up to kBufferSize.
class RequestReader {
 public:
  // Appends what fits; true once nothing more is wanted (complete or full).
  bool feed(std::string_view bytes);
  bool done() const { return done_; }
  const std::string& bytes() const { return bytes_; }

 private:
  void update();
  std::string bytes_;
  std::optional<std::size_t> header_end_;  // offset just past CR LF CR LF
  std::size_t wanted_ = 0;                 // bytes in all once the header block is known
  bool done_ = false;
};

struct Request {
  std::string method;
  std::string target;
  std::string body;
  std::optional<std::string> host;  // the Host header's value, trimmed
};

// The request as the bridge sees it, or the malformed request's message.
Expected<Request> parse_request(std::string_view raw);

struct Options {
  App app;
  BridgeState* state = nullptr;
  std::string token;
  std::size_t max_connections = 64;
  std::chrono::milliseconds io_timeout{2000};
  std::chrono::milliseconds deadline{5000};  // for reading one whole request
};

// A listening bridge. Production starts one and never destroys it; destroying one stops the
// accept loop and waits for its connections (tests).
class Server {
 public:
  // Binds 127.0.0.1:0; nothing (and `error` set to the system's text) when binding fails.
  static std::unique_ptr<Server> bind(Options options, std::string& error);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }
  // Starts the accept thread.
  void run();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

enum class StartOutcome { Listening, BindFailed, AddressFailed, PortAlreadySet };

// Starts a bridge whose port goes to `cell`; on PortAlreadySet the new listener is closed.
// The started server lives for the rest of the process.
StartOutcome start_with(const App& app, BridgeState& state, PortCell& cell, const std::string& token);

// The host's setup step: the process-wide bridge.
void start(const App& app);

}  // namespace local_bridge
}  // namespace velmar
