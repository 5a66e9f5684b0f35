#include "inotify_watcher.h"

#include "logging.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace velmar {
namespace fs = std::filesystem;

namespace {

// Only changes: opening, reading and listing (IN_OPEN, IN_ACCESS, IN_CLOSE_NOWRITE) would wake
// the watcher for every read the host itself makes.
constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR |
                                IN_DONT_FOLLOW;

std::shared_ptr<spdlog::logger> log() { return logging::get("velmar_lib::fs_cmd"); }

// The watches of one inotify descriptor: its fdinfo has one "inotify wd:" line per watch.
std::size_t watches_of(const fs::path& fdinfo) {
  std::ifstream in(fdinfo);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind("inotify wd:", 0) == 0;
  return n;
}

// Every watch held by the processes of this user that /proc lets us see. The quota counts all
// of them, and the kernel offers no cheaper account of it.
std::size_t watches_in_use() {
  std::size_t total = 0;
  const uid_t me = geteuid();
  std::error_code ec;
  for (fs::directory_iterator p("/proc", ec), end; !ec && p != end; p.increment(ec)) {
    const std::string pid = p->path().filename().string();
    if (pid.empty() || pid[0] < '0' || pid[0] > '9') continue;
    struct stat st {};
    if (stat(p->path().c_str(), &st) != 0 || st.st_uid != me) continue;
    std::error_code fd_ec;
    for (fs::directory_iterator f(p->path() / "fd", fd_ec), fds_end; !fd_ec && f != fds_end; f.increment(fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(f->path(), link_ec) == "anon_inode:inotify")
        total += watches_of(p->path() / "fdinfo" / f->path().filename());
    }
  }
  return total;
}

std::mutex& quota_mutex() {
  static std::mutex m;
  return m;
}
WatchQuotaSource& quota_source() {
  static WatchQuotaSource source;
  return source;
}

std::optional<WatchQuota> read_quota(const WatchQuotaSource& own) {
  if (own) return own();
  WatchQuotaSource source;
  {
    std::lock_guard<std::mutex> lk(quota_mutex());
    source = quota_source();
  }
  return source ? source() : system_watch_quota();
}

}  // namespace

std::optional<WatchQuota> system_watch_quota() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::size_t limit = 0;
  if (!(in >> limit) || limit == 0) return std::nullopt;
  return WatchQuota{limit, watches_in_use()};
}

std::size_t watch_budget(const WatchQuota& quota) {
  std::size_t free = quota.limit > quota.in_use ? quota.limit - quota.in_use : 0;
  return free / 2 > 0 ? free / 2 : 1;  // the root itself is always watched
}

void set_watch_quota_source(WatchQuotaSource source) {
  std::lock_guard<std::mutex> lk(quota_mutex());
  quota_source() = std::move(source);
}

InotifyWatcher::InotifyWatcher(fs::path root, Fd inotify, Fd wake, std::function<void()> on_burst,
                               WatcherOptions options)
    : root_(std::move(root)),
      inotify_(std::move(inotify)),
      wake_(std::move(wake)),
      on_burst_(std::move(on_burst)),
      options_(std::move(options)) {}

InotifyWatcher::~InotifyWatcher() {
  if (thread_.joinable()) {
    stopping_.store(true);
    std::uint64_t one = 1;
    // The thread polls this descriptor; closing the inotify descriptor under it would race.
    while (write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {}
    thread_.join();
  }
}

void InotifyWatcher::left_unwatched() {
  if (partial_told_) return;
  partial_told_ = true;
  log()->warn("inotify watch limit reached after {} folders; the rest of {} is not watched", paths_.size(),
              root_.string());
  if (!options_.on_partial) return;
  try {
    options_.on_partial(PartialWatch{paths_.size(), budget_});
  } catch (const std::exception& e) {
    log()->warn("workspace watcher could not report partial watching: {}", e.what());
  }
}

void InotifyWatcher::add_tree(const fs::path& dir) {
  std::vector<fs::path> todo{dir};
  while (!todo.empty() && !stopping_.load(std::memory_order_relaxed)) {
    fs::path cur = std::move(todo.back());
    todo.pop_back();
    if (budget_ > 0 && paths_.size() >= budget_) {
      left_unwatched();
      return;
    }
    int wd = inotify_add_watch(inotify_.get(), cur.c_str(), kMask);
    if (wd < 0) {
      if (errno == ENOSPC) {
        left_unwatched();
        return;
      }
      continue;  // vanished meanwhile or unreadable: the rest still counts
    }
    paths_[wd] = cur;
    std::error_code ec;
    fs::directory_iterator it(cur, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() == fs::file_type::directory) todo.push_back(it->path());
    }
  }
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

// How long start() waits for the first walk: a small tree is then watched whole when the
// command answers, and a large one no longer holds the command thread for seconds.
constexpr std::chrono::milliseconds kWalkWait{500};

Expected<bool> InotifyWatcher::start() {
  root_wd_ = inotify_add_watch(inotify_.get(), root_.c_str(), kMask);
  if (root_wd_ < 0) return err(os_text(errno));
  paths_[root_wd_] = root_;
  try {
    thread_ = std::thread([this] {
      // Off the caller's thread: counting the quota and walking a large tree take seconds.
      if (auto quota = read_quota(options_.quota)) budget_ = watch_budget(*quota);
      add_tree(root_);
      {
        std::lock_guard<std::mutex> lk(walk_mutex_);
        walked_ = true;
      }
      walk_cv_.notify_all();
      run();
    });
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
  std::unique_lock<std::mutex> lk(walk_mutex_);
  walk_cv_.wait_for(lk, kWalkWait, [this] { return walked_; });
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
        add_tree(root_);
        continue;
      }
      if (ev->wd == root_wd_ && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) watching_.store(false);
      auto at = paths_.find(ev->wd);
      if (ev->mask & IN_IGNORED) {
        if (at != paths_.end()) paths_.erase(at);
        continue;
      }
      if (at == paths_.end() || !(ev->mask & IN_ISDIR) || ev->len == 0) continue;
      fs::path child = at->second / ev->name;
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
        add_tree(child);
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
      deadline = clock::now() + options_.window;
    }
    if (pending && clock::now() >= deadline) {
      pending = false;
      burst();
    }
  }
}

Expected<std::unique_ptr<WorkspaceWatcher>> start_workspace_watcher(const fs::path& root,
                                                                    std::function<void()> on_burst,
                                                                    WatcherOptions options) {
  Fd inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify.valid()) return err(os_text(errno));
  Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return err(os_text(errno));
  auto watcher = std::make_unique<InotifyWatcher>(root, std::move(inotify), std::move(wake), std::move(on_burst),
                                                  std::move(options));
  auto started = watcher->start();
  if (!started) return err(started.error());
  return std::unique_ptr<WorkspaceWatcher>(std::move(watcher));
}

Expected<std::unique_ptr<WorkspaceWatcher>> start_workspace_watcher(const fs::path& root,
                                                                    std::function<void()> on_burst,
                                                                    std::chrono::milliseconds window) {
  WatcherOptions options;
  options.window = window;
  return start_workspace_watcher(root, std::move(on_burst), std::move(options));
}

}  // namespace velmar
