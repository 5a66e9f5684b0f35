/*
 * Drives the workspace watcher against real temporary folders and checks which events it reports,
 * how many, and which folders the kernel is watching for it. Fixture tests go through the harness:
 * a command changes the shared state, the watcher's own thread emits into the harness's sink, and
 * the tests poll that sink. The direct tests call the start function with callbacks instead.
 * Watches are counted for the whole process, so a test that checks an exact number takes a
 * baseline before it starts a watcher. Timing checks assume the 250 ms window, with bounds that
 * widen as a workload takes longer.
 */
#include "harness.h"

#include "platform/linux/inotify_watcher.h"
#include "process_cmd.h"
#include "security.h"
#include "test_files.h"
#include "workspace_watcher.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;
using namespace velmar::testing;
using namespace std::chrono_literals;

namespace {

// The temporary stream is flushed and closed at the end of the statement, so the write has reached
// the kernel before the next line of a test runs. An existing file is truncated.
void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

// The inotify watches this process holds, as the kernel reports them.
std::size_t watches_held() {
  std::size_t n = 0;
  // An inotify descriptor lists each of its watches on a line starting with this prefix, so the
  // sum covers every watcher alive in the process, not just the one under test.
  for (const auto& e : fs::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) n += line.rfind("inotify wd:", 0) == 0;
  }
  return n;
}

// Polls a condition the kernel or another thread makes true; false when it never did.
template <typename Fn>
bool eventually(Fn&& fn, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!fn()) {
    // The condition is tried before the clock is read, so it runs at least once whatever the
    // limit.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Ten folders share each parent: a count of 40 gives g0 to g3 and d0 to d39, which is 44 folders,
// plus `under` itself if it did not exist. The watch totals expected by the tests rest on this
// sum.
void make_folders(const fs::path& under, int count) {
  for (int i = 0; i < count; ++i)
    fs::create_directories(under / ("g" + std::to_string(i / 10)) / ("d" + std::to_string(i)));
}

class WatcherCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    base = make_temp_dir("velmar-watch");
    // The workspace is one level below the temporary folder, so tests can place or move things
    // beside it, outside the watched tree, and still have them removed at the end.
    root = base / "ws";
    fs::create_directories(root / ".git");
    fs::create_directories(root / "src" / "lib");
    touch(root / "src" / "a.ts");
    ASSERT_TRUE(h.call("set_workspace", {{"root", root.string()}}).ok());
  }
  // The watcher's thread emits through the harness; it must stop before the harness goes.
  void TearDown() override {
    // The handle is taken out of the state under the lock but destroyed after the lock is
    // released, so the watcher is not being stopped while the state is locked.
    std::unique_ptr<WatcherHandle> w;
    if (auto g = h.state.lock()) w = std::move((*g)->watcher);
    w.reset();
    // The quota source is set outside the fixture object, so one test's made-up numbers would
    // otherwise carry over into the next.
    set_watch_quota_source({});
    fs::remove_all(base);
  }
  std::vector<Json> partial_events() {
    std::vector<Json> out;
    for (auto& [name, payload] : h.sink.events())
      if (name == "fs:watch_partial") out.push_back(payload);
    return out;
  }

  // Counts only events that name the root itself. The event a command emits for the file it wrote
  // has the same kind but another path, and is left out.
  int root_events() {
    int n = 0;
    for (auto& [name, payload] : h.sink.events())
      if (name == "fs:change" && payload == Json{{"kind", "modify"}, {"path", root.string()}}) ++n;
    return n;
  }
  // Changes made within `took` give one root event; a slow machine (the sanitizer build, every
  // test at once) spreads them over several windows: still one event per window.
  void expect_one_root_event_per_window(std::chrono::steady_clock::duration took) {
    if (took < 200ms) {
      EXPECT_EQ(root_events(), 1);
      return;
    }
    // Whole windows that fit in the work, plus two for the partial ones at either end: 600 ms
    // gives 600 / 250 + 2 = 4.
    auto windows = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 250 + 2;
    EXPECT_GE(root_events(), 1);
    EXPECT_LE(root_events(), windows);
  }
  // `n` is the total since the test began, not the number of new events. More than `n` also
  // passes, so a test that needs an exact count must check it separately.
  bool wait_for_events(int n, std::chrono::milliseconds limit = 3s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (root_events() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return root_events() >= n;
  }
  // A failed assertion here leaves only this helper; the calling test goes on with its next line.
  void watch() {
    auto r = h.call("watch_workspace");
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // The lock ends with this call, so the pointer is good only until a later command or the
  // teardown replaces the watcher.
  WatcherHandle* slot() {
    auto g = h.state.lock();
    return g ? (*g)->watcher.get() : nullptr;
  }

  velmar::testing::Harness h;
  fs::path base, root;
};

TEST_F(WatcherCommand, AThousandFilesMakeOneEvent) {
  watch();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) touch(root / "src" / ("f" + std::to_string(i) + ".txt"));
  auto took = std::chrono::steady_clock::now() - start;
  // Long enough for the last window to close and for a surplus event to show up before the count
  // is checked.
  std::this_thread::sleep_for(700ms);
  expect_one_root_event_per_window(took);
}

TEST_F(WatcherCommand, ReadingAndListingDoNotWakeIt) {
  watch();
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(root_events(), 0);
  ASSERT_TRUE(h.call("read_dir", {{"path", "src"}}).ok());
  ASSERT_TRUE(h.call("read_dir", {{"path", ""}}).ok());
  ASSERT_TRUE(h.call("read_file", {{"path", "src/a.ts"}}).ok());
  ASSERT_TRUE(h.call("path_exists", {{"path", "src/lib"}}).ok());
  // Lists the folder with plain system calls as well, so the opens and reads are seen without any
  // command in between.
  if (DIR* d = opendir((root / "src" / "lib").c_str())) {
    while (readdir(d)) {}
    closedir(d);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(root_events(), 0);
}

TEST_F(WatcherCommand, SavingAFileGivesTheCommandEventThenOneRootEvent) {
  watch();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.call("write_file_atomic", {{"path", "src/a.ts"}, {"contents", "y"}}).ok());
  auto saved = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(wait_for_events(1));
  auto after = std::chrono::steady_clock::now() - start;
  // The clock started before the save, so at least one 250 ms window must lie in between; 10 ms is
  // left for rounding.
  EXPECT_GE(after, 240ms);
  std::this_thread::sleep_for(400ms);
  auto events = h.sink.events();
  ASSERT_GE(events.size(), 2u);
  // The command's own event comes first, because the root event waits for its window to end.
  EXPECT_EQ(events[0].second, (Json{{"kind", "modify"}, {"path", (root / "src" / "a.ts").string()}}));
  // The save's writes and syncs are the burst.
  expect_one_root_event_per_window(saved);
}

TEST_F(WatcherCommand, NewFoldersAndGitInternalsAreWatched) {
  watch();
  // The inner folders may already exist by the time the outer one gets its watch, so the file made
  // in n3 shows that the watcher also looks inside a new folder.
  fs::create_directories(root / "n1" / "n2" / "n3");
  ASSERT_TRUE(wait_for_events(1));
  // Longer than a window, so the next change opens one of its own instead of joining the previous
  // burst.
  std::this_thread::sleep_for(300ms);
  touch(root / "n1" / "n2" / "n3" / "deep.txt");
  ASSERT_TRUE(wait_for_events(2)) << "a folder made after the start is watched too";
  std::this_thread::sleep_for(300ms);
  touch(root / ".git" / "index");
  EXPECT_TRUE(wait_for_events(3)) << "changes inside .git count";
}

TEST_F(WatcherCommand, MovedFoldersAreFollowedAndFoldersMovedOutAreDropped) {
  watch();
  // A kernel watch belongs to the folder and not to its path, so it survives the rename; the file
  // made under the new name must still be reported.
  fs::rename(root / "src", root / "moved");
  ASSERT_TRUE(wait_for_events(1));
  std::this_thread::sleep_for(300ms);
  touch(root / "moved" / "lib" / "x.ts");
  ASSERT_TRUE(wait_for_events(2));
  std::this_thread::sleep_for(300ms);
  fs::rename(root / "moved", base / "gone");
  ASSERT_TRUE(wait_for_events(3));
  std::this_thread::sleep_for(300ms);
  // The watches would follow the folder to its new place as well, so silence here means they were
  // removed when it left the workspace.
  touch(base / "gone" / "lib" / "y.ts");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(root_events(), 3) << "a folder outside the workspace no longer reports";
}

TEST_F(WatcherCommand, RearmingKeepsTheWatcherForTheSameRootOnly) {
  watch();
  WatcherHandle* first = slot();
  ASSERT_NE(first, nullptr);
  // The same address means that the second call left the running watcher in place.
  watch();
  EXPECT_EQ(slot(), first);

  fs::create_directories(base / "other");
  ASSERT_TRUE(h.call("set_workspace", {{"root", (base / "other").string()}}).ok());
  watch();
  auto* second = dynamic_cast<WorkspaceWatcher*>(slot());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->root(), base / "other");
  // `root` still names the first workspace, and `root_events` matches that path alone, so any
  // event counted here would come from the old watcher.
  touch(root / "src" / "old-root.txt");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(root_events(), 0) << "the replaced watcher has stopped";
}

TEST_F(WatcherCommand, AVanishedRootFailsAndLeavesNoWatcher) {
  watch();
  fs::remove_all(root);
  // Gives the watcher's thread time to notice the removal, so the next call meets a watcher whose
  // root is gone and must not keep it.
  std::this_thread::sleep_for(400ms);
  auto r = h.call("watch_workspace");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), os_text(ENOENT));
  EXPECT_EQ(slot(), nullptr);
}

// A large tree must not take the user's whole watch quota: the watcher keeps to half of what is
// free, and tells the page once that the rest is not watched.
TEST_F(WatcherCommand, WatchesStopAtTheHeadroomAndThePageIsToldOnce) {
  // The budget is half of the free watches: (60 - 20) / 2 = 20, well below the 49 folders of this
  // tree.
  set_watch_quota_source([] { return WatchQuota{60, 20}; });  // 20 free watches for this watcher
  make_folders(root / "deps", 40);
  const std::size_t before = watches_held();
  watch();
  ASSERT_TRUE(eventually([&] { return !partial_events().empty(); }));
  EXPECT_EQ(watches_held() - before, 20u);
  EXPECT_EQ(partial_events()[0], (Json{{"path", root.string()}, {"watched", 20}}));

  // Folders that appear later do not go past the budget nor repeat the notice, and a folder
  // that is watched still reports.
  make_folders(root / "later", 15);
  // The new folders get no watch, but creating `later` is a change in the root, which has one.
  ASSERT_TRUE(wait_for_events(1));
  touch(root / "after.ts");
  ASSERT_TRUE(wait_for_events(2));
  watch();  // the same root again keeps the running watcher
  EXPECT_EQ(watches_held() - before, 20u);
  EXPECT_EQ(partial_events().size(), 1u);
}

TEST_F(WatcherCommand, ATreeWithinTheHeadroomIsWatchedWholeWithoutANotice) {
  set_watch_quota_source([] { return WatchQuota{1000, 900}; });  // 50 for this watcher
  make_folders(root / "deps", 40);                               // 49 folders with the fixture's own
  const std::size_t before = watches_held();
  watch();
  // 49 is the root, .git, src and src/lib, then deps with its 4 groups and 40 folders; the budget
  // is (1000 - 900) / 2 = 50.
  ASSERT_TRUE(eventually([&] { return watches_held() - before == 49; })) << watches_held() - before;
  touch(root / "deps" / "g3" / "d39" / "deep.txt");
  ASSERT_TRUE(wait_for_events(1)) << "the deepest folder is watched";
  EXPECT_TRUE(partial_events().empty());
}

// The walk of the tree (and the count of the quota) run on the watcher's thread: the command
// answers while they are held up, with only the root watched.
TEST_F(WatcherCommand, TheCommandAnswersBeforeTheTreeIsWalked) {
  // Released on every way out of the test, or the watcher's thread would never end.
  struct Gate {
    std::promise<void> promise;
    bool open = false;
    void set_value() {
      // A promise throws when it is set twice; the flag lets the destructor run after an explicit
      // release.
      if (!std::exchange(open, true)) promise.set_value();
    }
    ~Gate() { set_value(); }
  } release;
  std::shared_future<void> released = release.promise.get_future().share();
  std::atomic<bool> asked{false};
  // The future is captured by copy, so the source keeps its own hold on the shared state.
  set_watch_quota_source([released, &asked] {
    asked = true;
    released.wait();
    return std::optional<WatchQuota>(WatchQuota{1'000'000, 0});
  });
  make_folders(root / "deps", 30);
  const std::size_t before = watches_held();
  watch();
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  EXPECT_EQ(watches_held() - before, 1u) << "only the root before the walk";
  EXPECT_EQ(root_events(), 0);
  release.set_value();
  // 4 folders of the fixture, then deps with 3 groups and 30 folders, make 38; the budget of
  // 500,000 does not limit them.
  EXPECT_TRUE(eventually([&] { return watches_held() - before == 38; })) << watches_held() - before;
  touch(root / "deps" / "g2" / "d29" / "late.txt");
  EXPECT_TRUE(wait_for_events(1)) << "the folders walked late report changes";
  EXPECT_TRUE(partial_events().empty());
}

// Halves are rounded down, (100 - 21) / 2 = 39, and the result is never below 1. The last case has
// more in use than the limit, where a plain unsigned subtraction would wrap to a huge budget.
TEST(WatcherDirect, TheBudgetIsHalfOfWhatIsFree) {
  struct Case {
    WatchQuota quota;
    std::size_t budget;
  } cases[] = {
      {{8192, 0}, 4096}, {{524288, 124288}, 200000}, {{100, 21}, 39}, {{100, 99}, 1}, {{100, 100}, 1},
      {{100, 250}, 1},  // the root is always watched
  };
  for (const auto& c : cases) EXPECT_EQ(watch_budget(c.quota), c.budget) << c.quota.limit << " " << c.quota.in_use;
}

TEST(WatcherDirect, TheSystemQuotaCountsThisProcesssOwnWatches) {
  auto dir = make_temp_dir("velmar-watch");
  make_folders(dir, 30);
  auto w = start_workspace_watcher(dir, [] {});
  ASSERT_TRUE(w.ok()) << w.error();
  // 34 is the folder itself, 3 groups and 30 folders. Waiting for the whole walk keeps the number
  // still while the quota is compared with it.
  ASSERT_TRUE(eventually([&] { return watches_held() >= 34; }));
  auto quota = system_watch_quota();
  ASSERT_TRUE(quota);
  std::size_t limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> limit;
  EXPECT_EQ(quota->limit, limit);
  // Other programs of the user add theirs; ours are always among them.
  EXPECT_GE(quota->in_use, watches_held());
  w->reset();
  fs::remove_all(dir);
}

TEST(WatcherDirect, AWatcherOverItsBudgetIsToldOnceWithWhatItWatched) {
  auto dir = make_temp_dir("velmar-watch");
  for (const char* d : {"a", "a/b", "c", "c/d"}) fs::create_directories(dir / d);
  // Declared before the watcher, so destroyed after it: the callback holds references to both from
  // the watcher's thread.
  std::promise<PartialWatch> told;
  std::atomic<int> calls{0};
  WatcherOptions options;
  options.quota = [] { return std::optional<WatchQuota>(WatchQuota{6, 0}); };
  options.on_partial = [&](const PartialWatch& p) {
    // Only the first call sets the promise, since a second would throw; later calls are still
    // counted and fail the check below.
    if (calls++ == 0) told.set_value(p);
  };
  auto w = start_workspace_watcher(
      dir, [] {}, std::move(options));
  ASSERT_TRUE(w.ok()) << w.error();
  auto future = told.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  auto p = future.get();
  // The tree has 5 folders with its root, and a quota of 6 with none in use allows 3.
  EXPECT_EQ(p.watched, 3u);
  EXPECT_EQ(p.budget, 3u);
  fs::create_directories(dir / "e");
  fs::create_directories(dir / "f");
  // Stopping the watcher first makes the count final before it is read.
  w->reset();
  EXPECT_EQ(calls.load(), 1);

  // With the system's own quota, the same tree is watched whole and nothing is told.
  std::atomic<int> ordinary{0};
  WatcherOptions plain;
  plain.on_partial = [&](const PartialWatch&) { ++ordinary; };
  const std::size_t before = watches_held();
  auto full = start_workspace_watcher(
      dir, [] {}, std::move(plain));
  ASSERT_TRUE(full.ok()) << full.error();
  // The root, a, a/b, c, c/d, and the e and f made above.
  EXPECT_TRUE(eventually([&] { return watches_held() - before == 7; })) << watches_held() - before;
  full->reset();
  EXPECT_EQ(ordinary.load(), 0);
  fs::remove_all(dir);
}

// Runs a workload and reports how long it took; the git CLI and cp are the real producers.
std::chrono::milliseconds run_workload(const std::string& script) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c", script};
  // Gives git an identity to commit with and shuts out the machine's own settings, so the workload
  // does not depend on who runs the test.
  spec.env = environment_with({{"GIT_AUTHOR_NAME", "T"},
                               {"GIT_AUTHOR_EMAIL", "t@example.com"},
                               {"GIT_COMMITTER_NAME", "T"},
                               {"GIT_COMMITTER_EMAIL", "t@example.com"},
                               {"GIT_CONFIG_NOSYSTEM", "1"},
                               {"GIT_CONFIG_GLOBAL", "/dev/null"}});
  auto start = std::chrono::steady_clock::now();
  auto r = run_captured(spec);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(r.ok() && r->exit_code == 0) << script << ": " << (r.ok() ? r->err : r.error());
  return took;
}

// For paths put into a shell script; the path itself must not contain a single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class WatcherWorkload : public WatcherCommand {
 protected:
  // Waits until no event has come for two windows; the count then is the burst's.
  int settle() {
    int last = root_events();
    // Each round outlasts two 250 ms windows, and twenty rounds limit the wait to about 12
    // seconds.
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(600ms);
      int now = root_events();
      if (now == last) return now;
      last = now;
    }
    ADD_FAILURE() << "the watcher never went quiet";
    return last;
  }
  // One event per 250 ms window at most, plus the window that was open when the work ended.
  void expect_coalesced(int events, std::chrono::milliseconds took) {
    // Work of 1000 ms allows at most 1000 / 250 + 2 = 6 events; at least one is required, or a
    // silent watcher would pass.
    EXPECT_GE(events, 1);
    EXPECT_LE(events, took.count() / 250 + 2) << "took " << took.count() << " ms";
  }
  // A change after the burst still wakes it: `folder` was watched even though it came mid-burst.
  void expect_still_watching(const fs::path& folder) {
    int before = root_events();
    touch(folder / "after-burst.txt");
    ASSERT_TRUE(wait_for_events(before + 1)) << folder;
    // Waiting for quiet turns "at least one more" into "exactly one more".
    EXPECT_EQ(settle(), before + 1) << folder;
  }
};

TEST_F(WatcherWorkload, AGitCommitInTheWorkspaceIsOneShortBurst) {
  // The fixture's .git is an empty folder, so it makes way for a real repository. That is set up
  // before the watch starts, which leaves only the commit to be counted.
  fs::remove_all(root / ".git");
  run_workload("set -e; cd " + quoted(root) + "; git init -q; git add -A");
  watch();
  auto took = run_workload("cd " + quoted(root) + " && git commit -q -m first");
  expect_coalesced(settle(), took);
  expect_still_watching(root / ".git" / "refs" / "heads");
  expect_still_watching(root / "src" / "lib");
}

TEST_F(WatcherWorkload, CopyingTwoThousandFilesInIsCoalescedAndEveryNewFolderIsWatched) {
  // Built outside the workspace and before the watch, so that the copy is the only source of
  // events: 10 x 10 folders of 20 files make the 2000 checked below.
  const fs::path tree = base / "tree";
  for (int d = 0; d < 10; ++d)
    for (int s = 0; s < 10; ++s) {
      fs::path dir = tree / ("d" + std::to_string(d)) / ("s" + std::to_string(s));
      fs::create_directories(dir);
      for (int f = 0; f < 20; ++f) touch(dir / ("f" + std::to_string(f) + ".txt"));
    }
  watch();
  auto took = run_workload("cp -r " + quoted(tree) + " " + quoted(root / "copy"));
  expect_coalesced(settle(), took);
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root / "copy")) files += e.is_regular_file();
  ASSERT_EQ(files, 2000);
  expect_still_watching(root / "copy" / "d0" / "s0");
  expect_still_watching(root / "copy" / "d5" / "s4");
  expect_still_watching(root / "copy" / "d9" / "s9");
}

TEST(WatcherDirect, BurstWindowAndPromptStop) {
  auto dir = make_temp_dir("velmar-watch");
  std::atomic<int> bursts{0};
  auto w = start_workspace_watcher(
      dir, [&] { ++bursts; }, 300ms);
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ((*w)->root(), dir);
  EXPECT_TRUE((*w)->watching());
  auto first = std::chrono::steady_clock::now();
  touch(dir / "a");
  std::this_thread::sleep_for(150ms);
  touch(dir / "b");
  // Checked only if the machine kept pace; on a slow one the 300 ms window may rightly have ended
  // already.
  if (std::chrono::steady_clock::now() - first < 280ms) {
    EXPECT_EQ(bursts.load(), 0) << "nothing before the window ends";
  }
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(bursts.load(), 1);

  auto start = std::chrono::steady_clock::now();
  w->reset();
  // Less than the 300 ms window, so stopping must not wait for a window to run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  fs::remove_all(dir);

  auto missing = start_workspace_watcher(dir, [] {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os_text(ENOENT));
}

TEST(WatcherDirect, RootRemovalStopsWatching) {
  auto dir = make_temp_dir("velmar-watch");
  auto w = start_workspace_watcher(
      dir, [] {}, 50ms);
  ASSERT_TRUE(w.ok());
  fs::remove_all(dir);
  // Allows up to a second for the watcher's thread to see the removal; the handle itself stays
  // valid and only reports that it no longer watches.
  for (int i = 0; i < 100 && (*w)->watching(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE((*w)->watching());
}

}  // namespace
