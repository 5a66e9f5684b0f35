/*
 * Gives the move its process-level pieces on Linux: locating the running executable, starting its
 * namesake in another bundle, swapping folders and ending the process. Failures to find or start a
 * program come back as values, not exceptions.
 */
#include "platform/linux/move_platform.h"

#include "logging.h"
#include "platform/linux/folder_swap.h"

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace velmar {
namespace fs = std::filesystem;

std::optional<fs::path> LinuxMovePlatform::executable_path() {
  std::error_code ec;
  auto exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

fs::path LinuxMovePlatform::applications_folder() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives "/Applications".
  return fs::path(home && *home ? home : "/") / "Applications";
}

Expected<bool> LinuxMovePlatform::launch(const fs::path& bundle) {
  auto exe = executable_path();
  if (!exe) return err("the running executable cannot be found");
  // The file name is taken from the running program: with /opt/app/bin/host running, bundle
  // /home/u/app gives /home/u/app/bin/host.
  std::string program = (bundle / "bin" / exe->filename()).string();
  std::vector<char*> argv = {program.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence the translation of `rc`.
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return err(std::error_code(rc, std::generic_category()).message());
  return true;
}

Expected<bool> LinuxMovePlatform::swap(const fs::path& a, const fs::path& b) { return swap_folders(a, b); }

void LinuxMovePlatform::show_dialog(const move_to_applications::DialogRequest& request,
                                    std::function<void(bool)> answer) {
  if (dialog_) dialog_(request, std::move(answer));
}

void LinuxMovePlatform::quit() {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  logging::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // Skips static destructors and atexit handlers, which detached threads could race with; stdio is
  // not flushed either, so that happens above.
  _exit(0);
}

bool LinuxMovePlatform::spawn_thread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    // The constructor throws when no thread can be started, so false means `fn` did not run.
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace velmar
