#pragma once
// The one shared mutable host record. One mutex guards it; a holder that leaves by an exception
// marks it poisoned for the rest of the process, after which every command that takes it answers
// kPoisonedLock and changes nothing.
#include "result.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmar {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr const char* kNoWorkspace = "no workspace open";

// Terminal session handles. Each is shared (the output reader keeps its own references) and
// guarded by its own mutex; the concrete types are filled in by the terminal module.
struct PtyMaster;
struct PtyWriter;
struct PtyChild;

template <typename T>
struct Guarded {
  std::mutex mutex;
  std::shared_ptr<T> value;
};

struct PtySession {
  std::shared_ptr<Guarded<PtyMaster>> master;
  std::shared_ptr<Guarded<PtyWriter>> writer;
  std::shared_ptr<Guarded<PtyChild>> child;
};

struct PreviewProcess;  // what stopping a preview needs; defined by the preview module

struct PreviewSession {
  std::string label;
  std::string id;
  std::shared_ptr<PreviewProcess> process;
};

// Dropping the handle stops the watcher.
struct WatcherHandle {
  virtual ~WatcherHandle() = default;
};

// A descriptor of the workspace folder taken when it was set (defined with the confinement).
struct RootPin;

// The workspace root as stored, with the pin of the folder it named when it was set. Confined
// commands walk beneath the pin, so a folder renamed away and replaced by a link later cannot
// send them elsewhere. Without a pin (a root built from a plain path) the root's path is walked.
struct WorkspaceRoot : std::filesystem::path {
  WorkspaceRoot() = default;
  WorkspaceRoot(std::filesystem::path path, std::shared_ptr<const RootPin> pin = nullptr)  // NOLINT: a path is a root
      : std::filesystem::path(std::move(path)), pin(std::move(pin)) {}
  std::shared_ptr<const RootPin> pin;
};

struct AppState {
  std::optional<std::filesystem::path> workspace_root;
  // The folder workspace_root named when it was set; null for a root stored without one.
  std::shared_ptr<const RootPin> workspace_pin;
  std::map<std::string, PtySession> ptys;
  std::map<std::string, PreviewSession> previews;
  std::unique_ptr<WatcherHandle> watcher;
};

class SharedState;

// Holds the state's mutex. If it is destroyed while an exception unwinds through its holder,
// the state stays poisoned.
class StateGuard {
 public:
  StateGuard(StateGuard&& other) noexcept;
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  StateGuard& operator=(StateGuard&&) = delete;
  ~StateGuard();

  AppState& operator*() { return *state_; }
  AppState* operator->() { return state_; }

 private:
  friend class SharedState;
  StateGuard(SharedState& owner, std::unique_lock<std::mutex> lock);
  SharedState* owner_;
  std::unique_lock<std::mutex> lock_;
  AppState* state_;
  int exceptions_at_entry_;
};

class SharedState {
 public:
  SharedState() = default;
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;
  ~SharedState() = default;

  // Fails with kPoisonedLock once a holder has failed inside.
  Expected<StateGuard> lock();
  bool poisoned() const { return poisoned_.load(); }

 private:
  friend class StateGuard;
  std::mutex mutex_;
  AppState state_;
  std::atomic<bool> poisoned_{false};
};

// Copies the workspace root (and its pin) out under the lock; never call it while holding the lock.
Expected<WorkspaceRoot> require_root(SharedState& state);

}  // namespace velmar
