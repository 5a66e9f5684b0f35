// The host without a display, for the UI's tests: the real channel, dispatcher and command
// catalogue over JSON lines. Each line read from standard input is a call
//   {"id":7,"cmd":"read_dir","args":{"path":"/tmp/w"}}
// answered by one line {"id":7,"reply":<the page's envelope>}; host events the caller listens to
// (through "plugin:event|listen", as the page does) arrive as {"event":"fs:change","payload":{...}}.
// Log records go to standard error. At the end of input it waits for every pending answer.
// Like the application, it starts the local bridge (`inspect_server_port`, token in the stats).
#include "app.h"
#include "app_config.h"
#include "channel.h"
#include "commands.h"
#include "dispatcher.h"
#include "json_text.h"
#include "local_bridge.h"
#include "logging.h"
#include "state.h"
#include "web_cmd.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

namespace velmar {
namespace {

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard<std::mutex> lk(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Delivers only the names the caller listens to, counted per name, like the desktop shell.
class LineEvents final : public EventSink {
 public:
  explicit LineEvents(Output& out) : out_(out) {}

  void emit(std::string_view name, const Json& payload) override {
    {
      std::lock_guard<std::mutex> lk(mutex_);
      auto it = counts_.find(name);
      if (it == counts_.end() || it->second <= 0) return;
    }
    Json line = Json::object();
    line["event"] = std::string(name);
    if (auto raw = raw_json_text(payload)) {
      // A payload the page sent as JSON text goes on as that text, as the desktop shell sends it.
      std::string text = line.dump();
      text.pop_back();
      text += ",\"payload\":";
      text += *raw;
      text += '}';
      out_.line(text);
      return;
    }
    line["payload"] = payload;
    out_.line(line.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  void listen(const std::string& name) {
    std::lock_guard<std::mutex> lk(mutex_);
    ++counts_[name];
  }
  void unlisten(const std::string& name) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = counts_.find(name);
    if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
  }

 private:
  Output& out_;
  std::mutex mutex_;
  std::map<std::string, int, std::less<>> counts_;
};

// The event facilities and the application's identifier: every other shell facility needs a window.
class LineFacilities final : public Facilities {
 public:
  LineFacilities(LineEvents& events, std::string identifier) : events_(events), identifier_(std::move(identifier)) {}

  void call(const std::string& op, const Json& args, Reply reply) override {
    if (op == "app|identifier") {
      reply.send(CommandResult(Json(identifier_)));
      return;
    }
    const Json* event = args.is_object() && args.contains("event") ? &args["event"] : nullptr;
    bool is_event_op = op == "event|listen" || op == "event|unlisten" || op == "event|emit";
    if (is_event_op && (!event || !event->is_string())) {
      reply.send(err("invalid args `event` for command `" + op + "`: expected a string"));
      return;
    }
    if (op == "event|listen") {
      events_.listen(event->get<std::string>());
    } else if (op == "event|unlisten") {
      events_.unlisten(event->get<std::string>());
    } else if (op == "event|emit") {
      events_.emit(event->get<std::string>(), args.contains("payload") ? args["payload"] : Json());
    } else {
      reply.send(err("plugin:" + op + " is not available without a window"));
      return;
    }
    reply.send(ok_null());
  }

 private:
  LineEvents& events_;
  std::string identifier_;
};

// Answers still owed; the process ends only once they are written.
class Pending {
 public:
  void add() {
    std::lock_guard<std::mutex> lk(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard<std::mutex> lk(mutex_);
    if (--count_ == 0) cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock<std::mutex> lk(mutex_);
    cv_.wait(lk, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_ = 0;
};

int run() {
  if (auto why = logging::init(logging::filter_from_env(), logging::Color::Never, stderr)) {
    std::fprintf(stderr, "%s\n", why->c_str());
    return 1;
  }
  // Never destroyed: worker threads may still use them until _exit.
  auto* out = new Output();
  auto* events = new LineEvents(*out);
  auto* state = new SharedState();
  auto* config = new AppConfig(build_app_config());
  auto* facilities = new LineFacilities(*events, config->product.identifier);
  auto* app = new App();
  app->events = events;
  app->identifier = config->product.identifier;
  app->config_dir = default_config_dir(app->identifier);
  auto commands = command_catalogue();
  // Only this test executable can point the search at a loopback engine; the application's
  // command always uses the real one.
  if (const char* endpoint = std::getenv("VELMAR_TEST_SEARCH_ENDPOINT"); endpoint && *endpoint) {
    SearchRequest request;
    request.endpoint = endpoint;
    for (auto& spec : commands)
      if (spec.name == "web_search")
        spec.handler = [request](CommandContext& ctx) {
          return web_search_with(request, ctx.args.text("query"), ctx.args.opt_count("n"));
        };
  }
  auto* dispatcher = new Dispatcher(std::move(commands), *state, *app);
  const std::string token = random_token();
  auto* channel = new Channel(*config, *dispatcher, *facilities, token);
  auto* pending = new Pending();
  // As the application's setup step does: pages under test reach this host's bridge.
  local_bridge::start(*app);

  std::string raw;
  while (std::getline(std::cin, raw)) {
    if (raw.empty()) continue;
    Json msg = Json::parse(raw, nullptr, false);
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("id") || !msg["id"].is_number_integer()) {
      std::fprintf(stderr, "velmar_test_host: ignored a line without a numeric id: %s\n", raw.c_str());
      continue;
    }
    const std::string id = msg["id"].dump();
    msg.erase("id");
    // The caller stands for the isolated world of the application's own page, which holds the token.
    msg["token"] = token;
    pending->add();
    channel->handle(msg.dump(), [out, pending, id](std::string envelope) {
      out->line(R"({"id":)" + id + R"(,"reply":)" + envelope + "}");
      pending->done();
    });
  }
  pending->wait_all();
  dispatcher->drain();
  logging::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace
}  // namespace velmar

int main() { return velmar::run(); }
