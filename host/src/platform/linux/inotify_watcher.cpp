#include "inotify_watcher.h"

#include "logging.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace velmar {
namespace fs = std::filesystem;

namespace {

// Only changes: opening, reading and listing (IN_OPEN, IN_ACCESS, IN_CLOSE_NOWRITE) would wake
// the watcher for every read the host itself makes.
constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                IN_ONLYDIR | IN_DONT_FOLLOW;

std::shared_ptr<spdlog::logger> log() { return logging::get("velmar_lib::fs_cmd"); }

}  // namespace

InotifyWatcher::InotifyWatcher(fs::path root, Fd inotify, Fd wake, std::function<void()> on_burst,
                               std::chrono::milliseconds window)
    : root_(std::move(root)),
      inotify_(std::move(inotify)),
      wake_(std::move(wake)),
      on_burst_(std::move(on_burst)),
      window_(window) {}

InotifyWatcher::~InotifyWatcher() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    // The thread polls this descriptor; closing the inotify descriptor under it would race.
    while (write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

Expected<bool> InotifyWatcher::add_tree(const fs::path& dir, Level level) {
  std::vector<fs::path> todo{dir};
  while (!todo.empty()) {
    fs::path cur = std::move(todo.back());
    todo.pop_back();
    int wd = inotify_add_watch(inotify_.get(), cur.c_str(), kMask);
    if (wd < 0) {
      int e = errno;
      if (level == Level::Root && cur == dir) return err(os_text(e));
      if (e == ENOSPC && !limit_logged_) {
        limit_logged_ = true;
        log()->warn("inotify watch limit reached; some folders under {} are not watched", root_.string());
      }
      continue;  // vanished meanwhile, unreadable, or over the limit: the rest still counts
    }
    if (level == Level::Root && cur == dir) root_wd_ = wd;
    paths_[wd] = cur;
    std::error_code ec;
    fs::directory_iterator it(cur, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() == fs::file_type::directory) todo.push_back(it->path());
    }
  }
  return true;
}

void InotifyWatcher::forget_tree(const fs::path& dir) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    if (it->first != root_wd_ && is_within(it->second, dir)) {
      inotify_rm_watch(inotify_.get(), it->first);
      it = paths_.erase(it);
    } else {
      ++it;
    }
  }
}

Expected<bool> InotifyWatcher::start() {
  auto added = add_tree(root_, Level::Root);
  if (!added) return added;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
  return true;
}

bool InotifyWatcher::read_events() {
  alignas(inotify_event) char buf[16384];
  bool any = false;
  for (;;) {
    ssize_t n = read(inotify_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    for (char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        // Folders created while the queue overflowed were never seen.
        (void)add_tree(root_, Level::Sub);
        continue;
      }
      if (ev->wd == root_wd_ && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)))
        watching_.store(false);
      auto at = paths_.find(ev->wd);
      if (ev->mask & IN_IGNORED) {
        if (at != paths_.end()) paths_.erase(at);
        continue;
      }
      if (at == paths_.end() || !(ev->mask & IN_ISDIR) || ev->len == 0) continue;
      fs::path child = at->second / ev->name;
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
        (void)add_tree(child, Level::Sub);
      } else if (ev->mask & IN_MOVED_FROM) {
        // A folder moved out keeps its watches on the moved inode; one moved within the tree
        // comes back through IN_MOVED_TO and is watched afresh under its new path.
        forget_tree(child);
      }
    }
  }
}

void InotifyWatcher::burst() {
  // A failed emit is the page's loss only; the watcher goes on.
  try {
    on_burst_();
  } catch (const std::exception& e) {
    log()->warn("workspace watcher could not report a change: {}", e.what());
  }
}

void InotifyWatcher::run() {
  using clock = std::chrono::steady_clock;
  bool pending = false;
  clock::time_point deadline;
  for (;;) {
    int timeout = -1;
    if (pending) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int r = poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) {
      log()->warn("workspace watcher stopped: {}", os_text(errno));
      return;
    }
    if (r > 0 && fds[1].revents) {
      if (pending) burst();
      return;
    }
    if (r > 0 && fds[0].revents && read_events() && !pending) {
      pending = true;
      deadline = clock::now() + window_;
    }
    if (pending && clock::now() >= deadline) {
      pending = false;
      burst();
    }
  }
}

Expected<std::unique_ptr<WorkspaceWatcher>> start_workspace_watcher(const fs::path& root,
                                                                     std::function<void()> on_burst,
                                                                     std::chrono::milliseconds window) {
  Fd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify.valid()) return err(os_text(errno));
  Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return err(os_text(errno));
  auto watcher = std::make_unique<InotifyWatcher>(root, std::move(inotify), std::move(wake),
                                                  std::move(on_burst), window);
  auto started = watcher->start();
  if (!started) return err(started.error());
  return std::unique_ptr<WorkspaceWatcher>(std::move(watcher));
}

}  // namespace velmar
