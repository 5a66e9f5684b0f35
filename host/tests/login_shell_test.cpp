/*
 * Checks how the login shell is chosen and how its PATH is read, using small scripts as the shell:
 * chatty, failing, silent and hanging. Probes run them as real processes, and when no marked PATH
 * comes back within the limit the result is this process's own PATH.
 */
#include "login_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

fs::path script(const std::string& name, const std::string& body) {
  auto dir = fs::temp_directory_path() / ("velmar-login-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto p = dir / name;
  // The temporary stream closes at the end of this statement; Linux refuses to run a file still
  // open for writing.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

}  // namespace

TEST(LoginShell, ProbeReadsThePathBetweenMarkersDespiteProfileChatter) {
  // A login profile that prints around the PATH must not glue onto it.
  auto shell =
      script("chatty", "echo 'Welcome!'\nPATH=/opt/tools/bin:/usr/bin\nexport PATH\n/bin/sh -c \"$2\"\necho bye\n");
  // The command arrives as the second argument, so the script hands $2 to sh once PATH is set.
  EXPECT_EQ(probe_login_path(shell.string(), 5000), "/opt/tools/bin:/usr/bin");
}

TEST(LoginShell, ProbeFallsBackToTheProcessPath) {
  const std::string own = std::getenv("PATH") ? std::getenv("PATH") : "";
  auto failing = script("failing", "exit 3\n");
  auto silent = script("silent", "exit 0\n");
  EXPECT_EQ(probe_login_path(failing.string(), 5000), own);
  EXPECT_EQ(probe_login_path(silent.string(), 5000), own);
  EXPECT_EQ(probe_login_path("/nonexistent/shell", 5000), own);

  auto hanging = script("hanging", "sleep 30\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_login_path(hanging.string(), 300), own);
  // The bound of 5 s lies well above the 300 ms limit and well below the script's 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(LoginShell, UserShellFollowsShellThenFallbacks) {
  const char* saved = std::getenv("SHELL");
  setenv("SHELL", "/usr/bin/fish", 1);
  EXPECT_EQ(user_shell(), "/usr/bin/fish");
  unsetenv("SHELL");
  auto fallback = user_shell();
  if (fs::exists("/bin/zsh"))
    EXPECT_EQ(fallback, "/bin/zsh");
  else
    EXPECT_TRUE(fs::exists(fallback)) << fallback;
  if (saved) setenv("SHELL", saved, 1);
}
