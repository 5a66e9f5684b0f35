// A save cut short by a hard kill must leave the previous file or the new one, never a mix, and
// at most its own temporary sibling.
#include "fs_cmd.h"
#include "state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileSize = 1 << 20;

// Each generation differs in its header and in every filler byte, so a torn or truncated file
// matches none of them.
std::string generation(long gen) {
  std::string text = "generation " + std::to_string(gen) + "\n";
  text.resize(kFileSize, static_cast<char>('a' + gen % 26));
  text.back() = '\n';
  return text;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The editor's own save: no agent checkpoint.
Args save_args(long gen) {
  return Args({"path", "contents", "agentCheckpoint"}, {Json("big.txt"), Json(generation(gen)), Json(nullptr)});
}

// The command itself, as the dispatcher would run it, without an event sink.
bool save(const fs::path& root, const Args& args) {
  SharedState state;
  {
    auto guard = state.lock();
    if (!guard) return false;
    (*guard)->workspace_root = root;
  }
  App app;
  CommandContext ctx{state, app, args};
  return write_file_atomic(ctx).ok();
}

// Runs in the forked child only: saves one generation after the other, reporting each finished
// save with one byte on `done_fd`, until it is killed. The next contents are built before the
// report, so that a kill soon after it finds the child inside the save.
[[noreturn]] void save_forever(const fs::path& root, long start, int ready_fd, int done_fd) {
  char byte = 1;
  Args next = save_args(start + 1);
  if (write(ready_fd, &byte, 1) != 1) _exit(4);
  for (long gen = start + 1; gen < start + 100000; ++gen) {
    if (!save(root, next)) _exit(5);
    next = save_args(gen + 1);
    if (write(done_fd, &byte, 1) != 1) _exit(6);
  }
  _exit(0);
}

long drain(int fd) {
  long n = 0;
  char buf[256];
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return n;
    n += got;
  }
}

TEST(FsCrash, AKilledSaveLeavesTheOldOrTheNewFileAndAtMostItsTemporary) {
  std::string tmpl = (fs::temp_directory_path() / "velmar-crash-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = fs::canonical(tmpl);
  const fs::path target = root / "big.txt";
  std::ofstream(target, std::ios::binary) << generation(0);

  for (long gen = 1; gen <= 3; ++gen) ASSERT_TRUE(save(root, save_args(gen)));
  ASSERT_EQ(slurp(target), generation(3));
  // Each kill comes up to 30 ms after the child finished 0, 1 or 2 saves: inside writing,
  // syncing or renaming the next one, or after it, wherever the machine's speed puts it.
  const auto seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> saves_first(0, 2);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto started = std::chrono::steady_clock::now();

  long completed = 3;  // generations known to have reached the file
  int mid_write_kills = 0;
  int round = 0;
  // A machine that syncs very slowly still gets a bounded test, with fewer kills.
  for (; round < 30 && (round < 8 || std::chrono::steady_clock::now() - started < std::chrono::seconds(6)); ++round) {
    int ready[2], done[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC | O_NONBLOCK), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      close(done[0]);
      save_forever(root, completed, ready[1], done[1]);
    }
    close(ready[1]);
    close(done[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the saving child did not start";
    close(ready[0]);
    long seen = 0;
    for (int wait = saves_first(rng); seen < wait; ++seen) {
      pollfd p{done[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1) << "the child stopped saving";
      ASSERT_EQ(read(done[0], &byte, 1), 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with status " << status;
    completed += seen + drain(done[0]);
    close(done[0]);

    // The save in flight may have been renamed into place before it could report.
    const std::string now = slurp(target);
    if (now == generation(completed + 1)) {
      ++completed;
    } else {
      ASSERT_EQ(now.size(), kFileSize) << "round " << round;
      ASSERT_TRUE(now == generation(completed)) << "round " << round << ": neither generation " << completed
                                                << " nor the next; begins with " << now.substr(0, now.find('\n'));
    }

    std::vector<std::string> others;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename() != "big.txt") others.push_back(e.path().filename().string());
    ASSERT_LE(others.size(), 1u) << "round " << round << ": " << others.front() << ", ...";
    if (!others.empty()) {
      ASSERT_TRUE(is_temp_name(others.front())) << "round " << round << ": " << others.front();
      ++mid_write_kills;
      // Its name is random: a later save cannot know it, so each round starts from a clean folder.
      fs::remove(root / others.front());
    }
  }
  // The child must really have been saving: otherwise the checks above would hold trivially.
  EXPECT_GT(completed, 3) << "no save finished in " << round << " rounds";
  RecordProperty("saves", static_cast<int>(completed));
  RecordProperty("mid_write_kills", mid_write_kills);
  RecordProperty("kills", round);
  fs::remove_all(root);
}

}  // namespace
