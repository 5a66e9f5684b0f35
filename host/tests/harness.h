#pragma once
// Drives the host's command channel without a display: the same envelope texts the page
// receives, through the same channel, dispatcher and threads.
#include "app.h"
#include "channel.h"
#include "commands.h"
#include "dispatcher.h"
#include "state.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmar::testing {

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    std::function<void(std::string_view, const Json&)> hook;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      events_.emplace_back(std::string(name), payload);
      hook = on_emit;
    }
    if (hook) hook(name, payload);
  }
  // Called on the emitting thread after each event is recorded.
  void set_on_emit(std::function<void(std::string_view, const Json&)> hook) {
    std::lock_guard<std::mutex> lk(mutex_);
    on_emit = std::move(hook);
  }
  std::vector<std::pair<std::string, Json>> events() { return events_from(0); }
  // The events after the first `from`: a poll that reads on from where it stopped copies each event
  // once, where taking the whole record at every look grows with the square of a long stream.
  std::vector<std::pair<std::string, Json>> events_from(std::size_t from) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (from >= events_.size()) return {};
    return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()};
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  std::function<void(std::string_view, const Json&)> on_emit;
};

class RecordingFacilities : public Facilities {
 public:
  void call(const std::string& op, const Json& args, Reply reply) override {
    {
      std::lock_guard<std::mutex> lk(mutex_);
      calls.emplace_back(op, args);
    }
    reply.send(Json("facility " + op));
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> calls;
};

class Harness {
 public:
  explicit Harness(std::vector<CommandSpec> extra = {}) : Harness(command_catalogue(), std::move(extra)) {}

  Harness(std::vector<CommandSpec> base, std::vector<CommandSpec> extra)
      : dispatcher_(with(std::move(base), std::move(extra)), state, app_with(sink)),
        channel_(config, dispatcher_, facilities, "test-token") {}

  // Posts one call as the page would and waits for its envelope.
  std::string post(const std::string& raw) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    channel_.handle(raw, [promise](std::string env) { promise->set_value(std::move(env)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      throw std::runtime_error("no answer for " + raw);
    return future.get();
  }

  std::future<std::string> post_async(const std::string& raw) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    channel_.handle(raw, [promise](std::string env) { promise->set_value(std::move(env)); });
    return future;
  }

  static std::string message(const std::string& cmd, const Json& args, const std::string& token = "test-token") {
    Json m = Json::object();
    m["token"] = token;
    m["cmd"] = cmd;
    m["args"] = args;
    return m.dump();
  }

  // The answer as the page's promise sees it: the value, or the rejection text.
  CommandResult call(const std::string& cmd, const Json& args = Json::object()) {
    Json env = Json::parse(post(message(cmd, args)));
    if (env.at("ok").get<bool>()) return env.at("value");
    return err(env.at("error").get<std::string>());
  }

  Dispatcher& dispatcher() { return dispatcher_; }

  // The real catalogue with every handler replaced by one that only says it was reached: for
  // argument checks without side effects.
  static std::vector<CommandSpec> reach_only_catalogue() {
    auto specs = command_catalogue();
    for (auto& s : specs) s.handler = [n = s.name](CommandContext&) -> CommandResult { return Json("reached " + n); };
    return specs;
  }

  AppConfig config = build_app_config();
  RecordingSink sink;
  RecordingFacilities facilities;

 private:
  App app_;

 public:
  // After the sink and the app: a watcher or session left in the state stops before they go.
  SharedState state;

 private:
  static std::vector<CommandSpec> with(std::vector<CommandSpec> base, std::vector<CommandSpec> extra) {
    for (auto& e : extra) base.push_back(std::move(e));
    return base;
  }
  const App& app_with(RecordingSink& s) {
    app_.events = &s;
    app_.identifier = config.product.identifier;
    return app_;
  }

  Dispatcher dispatcher_;
  Channel channel_;
};

// The real catalogue and dispatcher, called directly, over an application whose configuration
// folder is a fresh temporary one, removed afterwards.
class ConfigHarness {
 public:
  explicit ConfigHarness(std::string identifier = "app.velmar.ide") {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmar-config-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    app_.identifier = std::move(identifier);
    app_.config_dir = root_ / "config" / app_.identifier;
    dispatcher_ = std::make_unique<Dispatcher>(command_catalogue(), state_, app_);
  }
  virtual ~ConfigHarness() {
    dispatcher_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ConfigHarness(const ConfigHarness&) = delete;
  ConfigHarness& operator=(const ConfigHarness&) = delete;

  CommandResult call(const std::string& cmd, const Json& args = Json::object()) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    Call c{cmd, args, Reply([promise](const CommandResult& r) { promise->set_value(r); })};
    if (!dispatcher_->invoke_handler(c)) throw std::runtime_error("unknown command " + cmd);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      throw std::runtime_error("no answer for " + cmd);
    return future.get();
  }
  // The call as the page makes it, answered whenever the command answers.
  std::future<CommandResult> call_async(const std::string& cmd, const Json& args = Json::object()) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    Call c{cmd, args, Reply([promise](const CommandResult& r) { promise->set_value(r); })};
    if (!dispatcher_->invoke_handler(c)) throw std::runtime_error("unknown command " + cmd);
    return future;
  }
  App& app() { return app_; }
  const std::filesystem::path& config_dir() const { return app_.config_dir; }

 private:
  std::filesystem::path root_;
  SharedState state_;
  App app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace velmar::testing
