#pragma once
// The Linux workspace watcher: one inotify watch per folder under the root.
#include "security.h"
#include "workspace_watcher.h"

#include <atomic>
#include <thread>
#include <unordered_map>

namespace velmar {

class InotifyWatcher final : public WorkspaceWatcher {
 public:
  InotifyWatcher(std::filesystem::path root, Fd inotify, Fd wake, std::function<void()> on_burst,
                 std::chrono::milliseconds window);
  ~InotifyWatcher() override;
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  const std::filesystem::path& root() const override { return root_; }
  bool watching() const override { return watching_.load(); }

  // Watches the tree and starts the thread; fails when the root cannot be watched.
  Expected<bool> start();

 private:
  enum class Level { Root, Sub };
  Expected<bool> add_tree(const std::filesystem::path& dir, Level level);
  void forget_tree(const std::filesystem::path& dir);
  bool read_events();
  void burst();
  void run();

  std::filesystem::path root_;
  Fd inotify_;
  Fd wake_;
  std::function<void()> on_burst_;
  std::chrono::milliseconds window_;
  // Touched by the watcher thread only, once it runs.
  std::unordered_map<int, std::filesystem::path> paths_;
  int root_wd_ = -1;
  bool limit_logged_ = false;
  std::atomic<bool> watching_{true};
  std::thread thread_;
};

}  // namespace velmar
