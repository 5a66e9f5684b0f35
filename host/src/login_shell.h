#pragma once
// The user's shell and the PATH its login profile sets up, for the processes the host starts.
#include <string>

namespace velmar {

// $SHELL; when unset or empty, "/bin/zsh" if it exists, else the passwd entry's shell, else
// "/bin/sh".
std::string user_shell();

// The PATH that `user_shell() -lc` reports, probed once per process (later readers wait for the
// first). Falls back to the process's own PATH when the probe fails, times out or prints nothing.
const std::string& login_path();

// The probe itself, for tests: `shell` run as a login shell, bounded by `timeout_ms`.
std::string probe_login_path(const std::string& shell, int timeout_ms);

}  // namespace velmar
