#pragma once
// The one entry through which the page reaches the host's commands. The platform layer hands
// each call over on the main thread. Synchronous commands run one at a time, in delivery order,
// on one serial command thread, so that none holds the window; one that answers from memory runs
// where it was delivered when nothing is queued before it. Commands that wait for a child
// process or the network (and the asynchronous clone) run on worker threads.
#include "app.h"
#include "args.h"
#include "result.h"
#include "state.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmar {

// Must be answered exactly once; one dropped unanswered answers with an error.
class Reply {
 public:
  using Fn = std::function<void(const CommandResult&)>;
  Reply() = default;
  explicit Reply(Fn fn) : fn_(std::move(fn)) {}
  Reply(Reply&& other) noexcept : fn_(std::move(other.fn_)) { other.fn_ = nullptr; }
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void send(const CommandResult& result);
  bool pending() const { return static_cast<bool>(fn_); }

 private:
  Fn fn_;
};

struct Call {
  std::string name;
  Json args;
  Reply reply;
};

struct CommandContext {
  SharedState& state;
  const App& app;
  const Args& args;
};

using Handler = std::function<CommandResult(CommandContext&)>;

enum class Exec {
  Serial,  // answers before the next synchronous call is taken
  // Serial, and answers from memory (no file, process, network or lock held across work): run on
  // the delivering thread when the serial queue is idle, which spares two thread hops per call.
  Instant,
  Waiting,  // waits for a child process or the network; never holds other calls
  Async,    // moved into a task at once; even its arguments are read there
};

struct CommandSpec {
  std::string name;
  std::vector<Param> params;  // the JSON arguments, in reading order
  Exec exec = Exec::Serial;
  Handler handler;
};

class Dispatcher {
 public:
  Dispatcher(std::vector<CommandSpec> commands, SharedState& state, const App& app);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when the name is one of the host's commands: the call is then answered exactly once,
  // possibly after this returns. False leaves the call (and its reply) with the caller.
  bool invoke_handler(Call& call);

  const CommandSpec* find(const std::string& name) const;
  const std::vector<CommandSpec>& commands() const { return commands_; }

  // Blocks until the serial queue is empty and idle (tests and orderly shutdown).
  void drain();

 private:
  void serial_loop();
  void run(const CommandSpec& spec, Call call);

  std::vector<CommandSpec> commands_;
  std::unordered_map<std::string, std::size_t> index_;
  SharedState& state_;
  const App& app_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::pair<const CommandSpec*, Call>> queue_;
  bool busy_ = false;  // a synchronous handler runs, on either thread
  bool stopping_ = false;
  std::thread serial_;
};

}  // namespace velmar
