// Requests per second and memory of the local bridge under many parallel clients, each opening one
// connection per request as the inspector script does. Run through bench/bridge_bench.sh:
//   bridge_bench [clients] [seconds]
#include "bridge_state.h"
#include "local_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace velmar;
using namespace std::chrono_literals;

namespace {

// The server takes this as its token and the request carries it in the query, so both sides must
// use the same constant.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// atol skips the blanks after the colon and stops at the unit, so "VmRSS:   2048 kB" gives 2048. A
// field that no line starts with gives -1.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

// One request on a new connection; true when the whole fixed answer came back.
bool one_request(std::uint16_t port, const std::string& request, std::size_t answer_size) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  // A short send counts as a failure. MSG_NOSIGNAL turns a write to a closed connection into an
  // error instead of a SIGPIPE, which would end the whole benchmark.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::size_t got = 0;
    char buf[1024];
    // The end of the answer is the server closing the connection, so reading goes on until recv
    // returns 0. Five seconds without data also end the loop, and the byte count then decides.
    for (int i = 0; i < 1000; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got == answer_size;
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;

  BridgeState state;
  App app;
  local_bridge::Options options;
  options.app = app;
  options.state = &state;
  options.token = kToken;
  std::string error;
  auto server = local_bridge::Server::bind(options, error);
  if (!server) {
    std::fprintf(stderr, "bind: %s\n", error.c_str());
    return 1;
  }
  server->run();
  const std::uint16_t port = server->port();
  const std::string request = "GET /inspect/state?velmar_token=" + std::string(kToken) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  // Has to be as long as the body the server sends for a fresh state, because answers are compared
  // by size alone.
  const std::string body = "{\"inspectMode\":false,\"uiEditorMode\":false}";
  const std::size_t answer_size = local_bridge::json_answer(body).size();
  // One trial before the load: a wrong expected size stops here instead of turning every request
  // of the run into a failure.
  if (!one_request(port, request, answer_size)) {
    std::fprintf(stderr, "the bridge does not answer the flags request as expected\n");
    return 1;
  }

  // Read before the client threads exist, so their stacks count towards the growth under load.
  const long rss_before = status_kib("VmRSS");
  std::atomic<bool> stop{false};
  std::atomic<long> done{0}, failed{0};
  std::atomic<long> peak_rss{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(clients));
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (one_request(port, request, answer_size))
          done.fetch_add(1, std::memory_order_relaxed);
        else
          failed.fetch_add(1, std::memory_order_relaxed);
      }
    });
  // Ten samples a second, so 10 seconds give 100. A spike between two samples shows only in VmHWM.
  for (int t = 0; t < seconds * 10; ++t) {
    std::this_thread::sleep_for(100ms);
    const long rss = status_kib("VmRSS");
    if (rss > peak_rss) peak_rss = rss;
  }
  stop = true;
  for (auto& t : threads) t.join();
  // Clients finish the request in hand after stop is set. Taking the time after the joins counts
  // those late requests together with the time they took.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  server.reset();

  std::printf("bridge: %d parallel clients, %.1f s, one connection per request\n", clients, elapsed);
  std::printf("  requests answered  %ld (%ld failed)\n", done.load(), failed.load());
  std::printf("  requests/second    %.0f\n", static_cast<double>(done.load()) / elapsed);
  std::printf("  RSS before load    %ld KiB\n", rss_before);
  std::printf("  RSS peak under load %ld KiB (process high-water mark %ld KiB; clients share the process)\n",
              peak_rss.load(), status_kib("VmHWM"));
  // Setup errors return 1, so 2 means that the load ran but at least one request failed.
  return failed.load() == 0 ? 0 : 2;
}
