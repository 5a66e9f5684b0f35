/*
 * Looks up a command by name, runs it the way its spec asks and turns failures into error replies.
 * invoke_handler picks the path: Instant and Serial calls share queue_ and busy_ under mutex_, so
 * one of them runs at a time, while Waiting and Async calls get their own threads and touch
 * neither. Both paths end in run.
 */
#include "dispatcher.h"

#include "logging.h"

#include <exception>
#include <optional>

namespace velmar {
namespace {
auto& log() {
  static auto logger = logging::get("velmar_lib::dispatcher");
  return logger;
}
}  // namespace

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (fn_) fn_(err("command ended without an answer"));
    fn_ = std::move(other.fn_);
    // A moved-from std::function has an unspecified value, so it is cleared here; otherwise other
    // might answer the same call again.
    other.fn_ = nullptr;
  }
  return *this;
}

Reply::~Reply() {
  if (fn_) {
    auto fn = std::move(fn_);
    fn_ = nullptr;
    fn(err("command ended without an answer"));
  }
}

void Reply::send(const CommandResult& result) {
  if (!fn_) return;
  // Emptied before the callback runs, so a second send or the destructor finds nothing left to
  // call, even if the callback throws.
  auto fn = std::move(fn_);
  fn_ = nullptr;
  fn(result);
}

Dispatcher::Dispatcher(std::vector<CommandSpec> commands, SharedState& state, const App& app)
    : commands_(std::move(commands)), state_(state), app_(app) {
  // emplace keeps an existing entry, so of two specs with the same name the earlier wins.
  for (std::size_t i = 0; i < commands_.size(); ++i) index_.emplace(commands_[i].name, i);
  serial_ = std::thread([this] { serial_loop(); });
}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (serial_.joinable()) serial_.join();
}

const CommandSpec* Dispatcher::find(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &commands_[it->second];
}

bool Dispatcher::invoke_handler(Call& call) {
  const CommandSpec* spec = find(call.name);
  if (!spec) return false;
  switch (spec->exec) {
    case Exec::Instant: {
      std::optional<Call> here;
      {
        std::lock_guard<std::mutex> lk(mutex_);
        if (queue_.empty() && !busy_) {
          busy_ = true;
          here.emplace(std::move(call));
        } else {
          queue_.emplace_back(spec, std::move(call));
        }
      }
      bool queued = !here;
      if (here) {
        run(*spec, std::move(*here));
        std::lock_guard<std::mutex> lk(mutex_);
        busy_ = false;
        // Another thread may have queued a call while this one ran.
        queued = !queue_.empty();
        if (!queued) idle_cv_.notify_all();
      }
      // When a Serial call arrives while an Instant one runs here, its own notify finds busy_ set
      // and the loop sleeps on; without this second wake-up it would stay queued.
      if (queued) cv_.notify_one();
      break;
    }
    case Exec::Serial: {
      {
        std::lock_guard<std::mutex> lk(mutex_);
        queue_.emplace_back(spec, std::move(call));
      }
      cv_.notify_one();
      break;
    }
    case Exec::Waiting:
    case Exec::Async: {
      // Detached: a worker owns its call and answers it; nothing joins it at exit, since the
      // process ends without running destructors under live threads.
      std::thread([this, spec, c = std::move(call)]() mutable { run(*spec, std::move(c)); }).detach();
      break;
    }
  }
  return true;
}

void Dispatcher::serial_loop() {
  std::unique_lock<std::mutex> lk(mutex_);
  for (;;) {
    // Not while a call runs on the delivering thread: one at a time, in delivery order.
    cv_.wait(lk, [this] { return !busy_ && (stopping_ || !queue_.empty()); });
    // Stopping counts only once the queue is empty: with two calls left, both run before the
    // thread returns and can be joined.
    if (queue_.empty()) {
      if (stopping_) return;
      continue;
    }
    auto item = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lk.unlock();
    run(*item.first, std::move(item.second));
    lk.lock();
    busy_ = false;
    if (queue_.empty()) idle_cv_.notify_all();
  }
}

void Dispatcher::drain() {
  std::unique_lock<std::mutex> lk(mutex_);
  // Calls on worker threads are not waited for. Inside a Serial or Instant handler this would
  // never return, as busy_ stays set until that handler ends.
  idle_cv_.wait(lk, [this] { return queue_.empty() && !busy_; });
}

void Dispatcher::run(const CommandSpec& spec, Call call) {
  auto args = read_args(spec.name, spec.params, call.args);
  if (!args) {
    call.reply.send(err(args.error()));
    return;
  }
  CommandContext ctx{state_, app_, *args};
  try {
    // If the handler throws, send was never entered, so the reply is still pending for the catch
    // blocks.
    call.reply.send(spec.handler(ctx));
  } catch (const std::exception& e) {
    // The exception's text may quote the page's arguments.
    logging::log_repeating(*log(), spdlog::level::err, "command failed", "command {} failed: {}", spec.name,
                           logging::outside(e.what()));
    call.reply.send(err("command " + spec.name + " failed: " + e.what()));
  } catch (...) {
    log()->error("command {} failed", spec.name);
    call.reply.send(err("command " + spec.name + " failed"));
  }
}

}  // namespace velmar
