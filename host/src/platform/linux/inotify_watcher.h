#pragma once
// The Linux workspace watcher: one inotify watch per folder under the root.
#include "security.h"
#include "workspace_watcher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace velmar {

// The user's inotify quota and the watches that the user's processes hold, as /proc tells them;
// nothing when the quota cannot be read.
std::optional<WatchQuota> system_watch_quota();

class InotifyWatcher final : public WorkspaceWatcher {
 public:
  InotifyWatcher(std::filesystem::path root, Fd inotify, Fd wake, std::function<void()> on_burst,
                 WatcherOptions options);
  ~InotifyWatcher() override;
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  const std::filesystem::path& root() const override { return root_; }
  bool watching() const override { return watching_.load(); }

  // Watches the root and starts the thread, which walks the tree; fails when the root cannot be
  // watched.
  Expected<bool> start();

 private:
  void add_tree(const std::filesystem::path& dir);
  void left_unwatched();
  void forget_tree(const std::filesystem::path& dir);
  bool read_events();
  void burst();
  void run();

  std::filesystem::path root_;
  Fd inotify_;
  Fd wake_;
  std::function<void()> on_burst_;
  WatcherOptions options_;
  // Touched by the watcher thread only, once it runs.
  std::unordered_map<int, std::filesystem::path> paths_;
  int root_wd_ = -1;
  std::size_t budget_ = 0;  // 0: no budget of its own, only the system's refusal
  bool partial_told_ = false;
  std::atomic<bool> watching_{true};
  std::atomic<bool> stopping_{false};
  // The first walk's end, which start() waits for briefly.
  std::mutex walk_mutex_;
  std::condition_variable walk_cv_;
  bool walked_ = false;
  std::thread thread_;
};

}  // namespace velmar
