#pragma once
// The recursive workspace watcher seam: the command module asks for one, the platform folder
// provides it (inotify on Linux).
#include "result.h"
#include "state.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace velmar {

class WorkspaceWatcher : public WatcherHandle {
 public:
  // The folder it was started on.
  virtual const std::filesystem::path& root() const = 0;
  // False once the root itself was removed or moved away: its watches no longer see the
  // workspace, so re-arming must start afresh.
  virtual bool watching() const = 0;
};

// Watches every folder under `root` (new ones as they appear) and calls `on_burst` on the
// watcher's own thread once per burst of changes: `window` after the first change, swallowing
// every change that arrives meanwhile. Opening, reading and listing files do not count as
// changes. Fails with the system's text when the root cannot be watched; a sub-folder that
// cannot be watched (the watch limit) is logged and skipped. Destroying it stops the thread.
Expected<std::unique_ptr<WorkspaceWatcher>> start_workspace_watcher(
    const std::filesystem::path& root, std::function<void()> on_burst,
    std::chrono::milliseconds window = std::chrono::milliseconds(250));

}  // namespace velmar
