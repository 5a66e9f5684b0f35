/*
 * Checks how commands and child programs are run to their end with both output streams captured,
 * and how the captured bytes become valid text. The first group posts run_command_capture to a
 * harness whose workspace is a temporary folder and compares the JSON that comes back. The second
 * group calls run_captured directly with a ChildSpec, which lets it look at signals, descriptors
 * and stopping from inside the calling process. Environment and signal settings outlive a single
 * test, so the tests that change them put them back at the end. The last group feeds tables of
 * bytes to the decoding and trimming functions.
 */
#include "harness.h"

#include "process_cmd.h"
#include "security.h"
#include "test_files.h"
#include "workspace_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using namespace velmar;
namespace fs = std::filesystem;
using namespace velmar::testing;

namespace {

struct ShellVar : EnvVar {
  explicit ShellVar(const char* value) : EnvVar("SHELL", value) {}
};

class CaptureCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir("velmar-capture");
    home = make_temp_dir("velmar-capture");
    // Login shells read the profile in HOME; the developer's own may be slow or noisy.
    home_var.emplace("HOME", home.c_str());
    // Commands run in this folder: the "pwd" case below expects exactly this root as its output.
    ASSERT_TRUE(h.call("set_workspace", {{"root", root.string()}}).ok());
  }
  void TearDown() override {
    // The override of HOME ends before its folder is removed.
    home_var.reset();
    fs::remove_all(root);
    fs::remove_all(home);
  }
  velmar::testing::Harness h;
  fs::path root, home;
  std::optional<EnvVar> home_var;
};

TEST_F(CaptureCommand, CapturesOutputsAndExitStatus) {
  ShellVar shell("/bin/sh");
  struct Case {
    std::string command;
    Json expected;
  };
  // The "cat" case ends only if the child's input is at its end from the start; an input left open
  // would hang it. In the printf case \377 becomes one U+FFFD and \300\200 becomes two, as neither
  // byte can begin or continue a character there. A shell killed by a signal has no exit code,
  // hence null and not a number such as 137.
  const Case cases[] = {
      {"exit 3", {{"stdout", ""}, {"stderr", ""}, {"exit_code", 3}}},
      {"cat; echo done", {{"stdout", "done\n"}, {"stderr", ""}, {"exit_code", 0}}},
      {"printf 'a\\377b\\300\\200c'",
       {{"stdout",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD"
         "c"},
        {"stderr", ""},
        {"exit_code", 0}}},
      {"echo out; echo err >&2; exit 1", {{"stdout", "out\n"}, {"stderr", "err\n"}, {"exit_code", 1}}},
      {"kill -9 $$", {{"stdout", ""}, {"stderr", ""}, {"exit_code", nullptr}}},
      {"pwd", {{"stdout", root.string() + "\n"}, {"stderr", ""}, {"exit_code", 0}}},
      {"printf %s \"$FORCE_COLOR/$CI\"", {{"stdout", "0/1"}, {"stderr", ""}, {"exit_code", 0}}},
  };
  for (const auto& c : cases) {
    auto r = h.call("run_command_capture", {{"command", c.command}});
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.error();
    // The serialized forms are compared, so 3 and 3.0, which are equal as JSON values, would count
    // as different.
    EXPECT_EQ(r->dump(), c.expected.dump()) << c.command;
  }
}

TEST_F(CaptureCommand, LargeOutputOnBothStreamsDoesNotStall) {
  ShellVar shell("/bin/sh");
  // Each stream gets 3000 lines of 32 characters and a newline, 99000 bytes, which is more than
  // the 65536 a Linux pipe holds by default. A reader that drained one stream to its end before
  // the other would leave the shell blocked on the full pipe and wait forever.
  auto r = h.call("run_command_capture", {{"command",
                                           "i=0; while [ $i -lt 3000 ]; do echo 0123456789abcdef0123456789abcdef; "
                                           "echo e0123456789abcdef0123456789abcde >&2; i=$((i+1)); done"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("stdout").get<std::string>().size(), 3000u * 33);
  EXPECT_EQ(r->at("stderr").get<std::string>().size(), 3000u * 33);
}

TEST_F(CaptureCommand, ANulInTheCommandIsRefused) {
  // The explicit length of 20 keeps what follows the NUL; built from the plain literal, the string
  // would end after "echo a". A C string passed to exec would be cut at the same place, so the
  // command run would differ from the one given.
  auto r = h.call("run_command_capture", {{"command", std::string("echo a\0; touch pwned", 20)}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "command contains a NUL character");
}

TEST_F(CaptureCommand, ABadShellGivesTheSystemText) {
  ShellVar shell("/nonexistent/shell");
  // "true" would succeed in a working shell, so the error can come only from starting the shell.
  // It is reported as a failed call and not as a result with an exit code.
  auto r = h.call("run_command_capture", {{"command", "true"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), os_text(ENOENT));
}

TEST_F(CaptureCommand, WithoutShellTheFallbackShellRuns) {
  ShellVar shell(nullptr);
  // The output is all that is checked here, so the test does not depend on which shell serves as
  // the fallback.
  auto r = h.call("run_command_capture", {{"command", "echo hi"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("stdout"), Json("hi\n"));
}

// Each command waits for all four to have started: run one after another, the first would
// give up. No clock is involved, so a loaded machine cannot fail it.
TEST_F(CaptureCommand, CapturesRunSideBySide) {
  ShellVar shell("/bin/sh");
  // The process id keeps test runs going on at the same time out of each other's folder. A
  // leftover folder from an earlier process with the same id is cleared first, since its files
  // would count towards the four.
  const fs::path meet = fs::path(::testing::TempDir()) / ("velmar-meet-" + std::to_string(::getpid()));
  fs::remove_all(meet);
  fs::create_directories(meet);
  std::vector<std::future<std::string>> pending;
  for (int i = 0; i < 4; ++i) {
    // A command that never sees four files leaves with code 7 after 600 sleeps of 0.05 s, about 30
    // s. That is within the 60 s allowed for each result below, so a failure shows up as a wrong
    // exit code and not as a timeout.
    const std::string cmd =
        "cd '" + meet.string() + "' && touch " + std::to_string(i) +
        " && n=0; while [ $(ls | wc -l) -lt 4 ]; do n=$((n+1)); [ $n -gt 600 ] && exit 7; sleep 0.05; done; echo " +
        std::to_string(i);
    // All four are posted before the first result is waited for; waiting inside this loop would
    // keep the commands from ever meeting.
    pending.push_back(h.post_async(velmar::testing::Harness::message("run_command_capture", {{"command", cmd}})));
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(pending[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Json env = Json::parse(pending[i].get());
    ASSERT_TRUE(env.at("ok").get<bool>()) << env.dump();
    EXPECT_EQ(env.at("value").at("exit_code"), Json(0)) << env.dump();
    // The echoed number ties each future to its own command, so mixed-up replies would be noticed.
    EXPECT_EQ(env.at("value").at("stdout"), Json(std::to_string(i) + "\n"));
  }
  fs::remove_all(meet);
}

// Descriptors of this process that a child may legitimately inherit (opened without
// O_CLOEXEC by whoever started the test binary).
std::set<int> inheritable_fds() {
  std::set<int> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    int flags = fcntl(fd, F_GETFD);
    // Descriptors with FD_CLOEXEC close at exec, so those without it are what a child could keep.
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.insert(fd);
  }
  return out;
}

TEST(CaptureChild, StartsWithDefaultSignalsAndNoStrayDescriptors) {
  // The host's own threads may block or ignore signals; a child must not inherit that.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // Blocked and ignored signals both survive exec unless they are reset. With the usual Linux
  // numbers, SIGUSR1 is 10 and SIGUSR2 is 12, so a child that reset nothing would show the bit
  // 0x200 in SigBlk and 0x800 in SigIgn.
  auto previous = signal(SIGUSR2, SIG_IGN);
  // Taken before the watcher starts; otherwise a descriptor the watcher left inheritable would
  // count as allowed.
  const auto allowed = inheritable_fds();
  // Host descriptors of other kinds are open meanwhile: an inotify watcher's.
  auto dir = make_temp_dir("velmar-capture");
  auto watcher = start_workspace_watcher(dir, [] {});
  ASSERT_TRUE(watcher.ok()) << watcher.error();

  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c", "grep -E '^(SigBlk|SigIgn)' /proc/self/status; ls -l /proc/self/fd"};
  spec.env = environment_with({});
  auto r = run_captured(spec);
  // The signal state is put back before the result is asserted, because a failed ASSERT leaves the
  // test at once.
  signal(SIGUSR2, previous);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  watcher->reset();
  fs::remove_all(dir);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->out.find("SigBlk:\t0000000000000000"), std::string::npos) << r->out;
  EXPECT_NE(r->out.find("SigIgn:\t0000000000000000"), std::string::npos) << r->out;

  std::istringstream lines(r->out);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    // In "... 00:00 5 -> /dev/null" the number lies between the arrow and the last space before
    // it, which gives 5. The "total" line and the two signal lines have no arrow and are skipped.
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    auto target = line.substr(arrow + 4);
    if (target.rfind("/proc/", 0) == 0) continue;  // ls's own listing of the folder
    auto space = line.rfind(' ', arrow - 1);
    int fd = std::stoi(line.substr(space + 1, arrow - space - 1));
    ++seen;
    if (fd > 2) {
      EXPECT_TRUE(allowed.count(fd)) << "leaked descriptor: " << line;
    }
  }
  // At least input, output and error must have been parsed; without this check, a listing in an
  // unexpected form would pass with nothing examined.
  EXPECT_GE(seen, 3) << r->out;
}

// The child resets signals while it still shares the host's memory; none of that may reach the
// host: the calling thread's mask and the process's handlers are as they were, after a start
// that execs and after one that fails.
TEST(CaptureChild, LeavesTheCallersSignalsAsTheyWere) {
  sigset_t block, before;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &block, &before);
  struct sigaction handler {
  }, previous{};
  handler.sa_handler = [](int) {};
  sigaction(SIGUSR1, &handler, &previous);
  for (const char* program : {"/bin/true", "/nonexistent/tool"}) {
    SCOPED_TRACE(program);
    ChildSpec spec;
    spec.program = program;
    spec.argv = {"tool"};
    (void)run_captured(spec);
    sigset_t now;
    // With no new set the call only reads the mask, so looking does not disturb what is being
    // checked.
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    // SIGUSR2 still blocked shows that the mask was not simply emptied, and the next two checks
    // show that a block put on for the start did not stay behind.
    EXPECT_TRUE(sigismember(&now, SIGUSR2));
    EXPECT_FALSE(sigismember(&now, SIGTERM));
    EXPECT_FALSE(sigismember(&now, SIGCHLD));
    struct sigaction current {};
    sigaction(SIGUSR1, nullptr, &current);
    EXPECT_EQ(current.sa_handler, handler.sa_handler);
  }
  sigaction(SIGUSR1, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(CaptureChild, LaunchFailuresCarryTheSystemText) {
  ChildSpec missing;
  missing.program = "/nonexistent/tool";
  missing.argv = {"tool"};
  EXPECT_EQ(run_captured(missing).error(), os_text(ENOENT));

  ChildSpec bad_cwd;
  bad_cwd.program = "/bin/true";
  bad_cwd.argv = {"true"};
  // The program exists, so ENOENT here can only be about the folder.
  bad_cwd.cwd = "/nonexistent/folder";
  EXPECT_EQ(run_captured(bad_cwd).error(), os_text(ENOENT));
}

// A stop from another thread ends the child and what it started in its group; a child that
// ignores SIGTERM is killed after the grace period; a stop before the start starts nothing.
TEST(CaptureChild, AStopperEndsTheChildAndItsGroup) {
  auto dir = make_temp_dir("velmar-capture");
  struct Case {
    const char* name;
    const char* script;
    bool stop_first;
  };
  // An ignored signal stays ignored across exec, so the sleep started by the second script ignores
  // SIGTERM as the shell does. Both have to be ended by the kill after the grace period.
  const Case cases[] = {
      {"running", "sleep 60 & echo $! > helper.pid; wait", false},
      {"ignoring SIGTERM", "trap '' TERM; sleep 60 & echo $! > helper.pid; wait; wait", false},
      {"stopped before the start", "touch started", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A pid file left by the previous case would trigger the stop too early and name a helper that
    // is already gone.
    fs::remove(dir / "helper.pid");
    ChildStopper stopper;
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.argv = {"sh", "-c", c.script};
    spec.env = environment_with({});
    spec.cwd = dir;
    spec.stopper = &stopper;
    spec.stop_grace = std::chrono::milliseconds(300);
    if (c.stop_first) stopper.stop();
    // run_captured returns only when the child has ended, so the stop has to come from a second
    // thread. It waits about 5 s at most for the pid and then stops the child regardless, so a
    // script that fails early cannot hang the test.
    std::thread stopping([&] {
      if (c.stop_first) return;
      // The shell creates the file before it writes the pid into it.
      std::error_code ec;
      for (int i = 0; i < 500 && !(fs::exists(dir / "helper.pid") && fs::file_size(dir / "helper.pid", ec) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stopper.stop();
    });
    auto r = run_captured(spec);
    stopping.join();
    // A stop before the start is not an error: the result is ok and merely has no exit code.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->exit_code.has_value()) << "a signal ended it";
    EXPECT_TRUE(stopper.stopped());
    if (c.stop_first) {
      EXPECT_FALSE(fs::exists(dir / "started"));
      continue;
    }
    std::ifstream pid_file(dir / "helper.pid");
    pid_t helper = 0;
    pid_file >> helper;
    ASSERT_GT(helper, 0);
    // The helper was the shell's child, so it may linger as a zombie of init for a moment.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
      std::string content;
      std::getline(stat, content);
      // The stat line reads like "123 (sleep) Z 1 ...", with the state after the closing bracket.
      // A missing file means that the process has been reaped; a zombie has ended as well and
      // counts as gone.
      gone = !stat || content.find(") Z ") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the helper in the child's group outlived the stop";
  }
}

TEST(CaptureText, LossyDecodingReplacesEachMaximalInvalidPart) {
  // A cut-off but so far correct sequence is replaced as one part: E2 82 gives one U+FFFD. C0 can
  // never begin a character, so C0 80 gives two. ED A0 80 encodes a surrogate and fails at its
  // second byte, which leaves three parts; F4 90 80 80 lies above U+10FFFF and gives four.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"h\xC3\xA9", "h\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Past the first eight bytes, where plain text is taken a word at a time.
      {"abcdefghij\xFF"
       "klmnopqrstu",
       "abcdefghij\xEF\xBF\xBD"
       "klmnopqrstu"},
      {"0123456\xC3\xA9"
       "89abcdefgh",
       "0123456\xC3\xA9"
       "89abcdefgh"},
      {"01234567\xE2\x82", "01234567\xEF\xBF\xBD"},
      {"0123456789abcdef\xF0\x9F\x98\x80", "0123456789abcdef\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out) << in;
    // Valid input must come through decoding unchanged and invalid input cannot, so comparing the
    // two columns gives the expected answer.
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
}

TEST(CaptureText, TrimRemovesUnicodeWhiteSpace) {
  // C2 A0 is a no-break space, E3 80 80 an ideographic space and E2 80 A8 a line separator. The
  // space inside "a b" stays, and text that is nothing but white space becomes empty.
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \n", "a b"},      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8", "x"}, {"\t\r\n", ""}, {"", ""},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode(in), out) << in;
}

}  // namespace
