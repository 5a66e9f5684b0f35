#pragma once
// The recursive workspace watcher seam: the command module asks for one, the platform folder
// provides it (inotify on Linux).
#include "result.h"
#include "state.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace velmar {

class WorkspaceWatcher : public WatcherHandle {
 public:
  // The folder it was started on.
  virtual const std::filesystem::path& root() const = 0;
  // False once the root itself was removed or moved away: its watches no longer see the
  // workspace, so re-arming must start afresh.
  virtual bool watching() const = 0;
};

// The system's watch quota for this user and how many of its watches are in use.
struct WatchQuota {
  std::size_t limit = 0;
  std::size_t in_use = 0;
};
using WatchQuotaSource = std::function<std::optional<WatchQuota>()>;

// The most watches one watcher takes: half of what is free when it starts, so that the user's
// other programs can still watch files.
std::size_t watch_budget(const WatchQuota& quota);

// How far a watcher got when it had to leave folders unwatched.
struct PartialWatch {
  std::size_t watched = 0;  // folders watched, the root included
  std::size_t budget = 0;   // the most it takes (0: the system refused before that)
};

struct WatcherOptions {
  std::chrono::milliseconds window{250};
  // Called once, on the watcher's thread, the first time a folder is left unwatched for want of
  // watches (the budget spent, or the system's quota exhausted by others).
  std::function<void(const PartialWatch&)> on_partial;
  // Read on the watcher's thread when it starts; empty: the process-wide source.
  WatchQuotaSource quota;
};

// Replaces the process-wide quota source (the system's own by default; tests give a small
// quota). An empty source restores the default.
void set_watch_quota_source(WatchQuotaSource source);

// Watches every folder under `root` (new ones as they appear) and calls `on_burst` on the
// watcher's own thread once per burst of changes: `window` after the first change, swallowing
// every change that arrives meanwhile. Opening, reading and listing files do not count as
// changes. The walk of the tree runs on the watcher's thread; this returns when it is done or
// after half a second, whichever comes first (a folder the walk has not reached yet reports
// nothing until it is watched). Fails with the system's text when the
// root cannot be watched; a sub-folder that cannot be watched is skipped. Destroying it stops
// the thread, a walk under way included.
Expected<std::unique_ptr<WorkspaceWatcher>> start_workspace_watcher(const std::filesystem::path& root,
                                                                    std::function<void()> on_burst,
                                                                    WatcherOptions options);
Expected<std::unique_ptr<WorkspaceWatcher>> start_workspace_watcher(
    const std::filesystem::path& root, std::function<void()> on_burst,
    std::chrono::milliseconds window = std::chrono::milliseconds(250));

}  // namespace velmar
