#pragma once
// Running the user's tools as child processes and capturing what they print.
#include "dispatcher.h"
#include "security.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Trims Unicode white space at both ends of UTF-8 text.
std::string trim_unicode(std::string_view text);

// The host's environment with `overrides` set (or replaced), as NAME=value entries.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides);

enum class Session {
  Inherit,
  New,  // setsid: no controlling terminal to prompt on, and a group of its own
};

class ChildStopper;

struct ChildSpec {
  std::string program;            // run as it is, no PATH search
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> env;   // NAME=value
  std::filesystem::path cwd;      // empty: the host's own
  std::filesystem::path input;    // the child's standard input; empty: /dev/null
  Session session = Session::New;
  ChildStopper* stopper = nullptr;
  std::chrono::milliseconds stop_grace{5000};
};

struct ChildOutput {
  std::string out;
  std::string err;
  std::optional<int> exit_code;  // nothing when a signal ended the child
};

// Lets another thread end a child that run_captured waits for, with the helpers it started in
// its group (the child needs Session::New): SIGTERM to the group, and SIGKILL when it has not
// ended `ChildSpec::stop_grace` later. A stop that comes before the start keeps the child from
// starting at all.
class ChildStopper {
 public:
  ChildStopper();
  ChildStopper(const ChildStopper&) = delete;
  ChildStopper& operator=(const ChildStopper&) = delete;
  ~ChildStopper() = default;

  void stop();
  bool stopped();

 private:
  friend Expected<ChildOutput> run_captured(const ChildSpec& spec);
  std::mutex mutex_;
  bool stopped_ = false;
  pid_t group_ = 0;  // while the child runs and has not been waited for
  Fd wake_read_, wake_write_;
};

// In a child about to exec: every handler back to the default and no signal blocked, whatever
// the host had set. Async-signal-safe, and safe while the child still shares the host's memory.
void reset_child_signals();

// Starts the child with empty standard input, default signal dispositions and an empty signal
// mask, captures both outputs whole and waits for its end. Fails with the system's text when
// the child cannot be started (including a program that cannot be executed). A child kept from
// starting by its stopper gives an output without an exit code.
Expected<ChildOutput> run_captured(const ChildSpec& spec);

// `CapturedOutput` as the page receives it.
Json to_captured_json(const ChildOutput& output);

// Runs `command` with the user's login shell ("-lc") in the workspace root.
CommandResult run_command_capture(CommandContext& ctx);

}  // namespace velmar
