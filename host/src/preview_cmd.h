#pragma once
// Dev-server previews: guessing the project's dev command from package.json, running it in the
// user's login shell on a pseudo-terminal of its own, and turning its output into "preview:log"
// lines and one "preview:url".
#include "dispatcher.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// The started dev server: its process group, a pidfd for signalling it, and whether the reader
// has reaped it (after which its pid may belong to someone else and is never signalled).
struct PreviewProcess {
  pid_t pid = -1;
  int pidfd = -1;
  std::mutex mutex;
  bool reaped = false;
  bool reader_done = false;
  std::condition_variable done_cv;

  PreviewProcess() = default;
  PreviewProcess(const PreviewProcess&) = delete;
  PreviewProcess& operator=(const PreviewProcess&) = delete;
  ~PreviewProcess();
  // SIGHUP to the whole group while the leader is still ours; failures are ignored.
  void hang_up();
  // True once the reader thread has emitted its last event (tests).
  bool wait_reader(std::chrono::milliseconds limit);
};

inline constexpr std::size_t kPendingFlush = std::size_t{64} * 1024;

std::string strip_ansi(std::string_view line);

// The first loopback URL in a cleaned line, without trailing punctuation that ends a sentence.
std::optional<std::string> find_loopback_url(std::string_view line);

// Splits output into lines: a multi-byte character cut between two reads waits for its rest, and
// pending text without a line feed is flushed as a line once it reaches kPendingFlush.
class LineSplitter {
 public:
  std::vector<std::string> feed(std::string_view bytes);

 private:
  std::string carry_;    // bytes of an unfinished UTF-8 sequence
  std::string pending_;  // decoded text without a line feed yet
};

// The framework of the project at `root`: a DetectedFramework record, null, or the error text.
CommandResult detect_framework(const std::filesystem::path& root);

CommandResult preview_detect(CommandContext& ctx);
CommandResult preview_start(CommandContext& ctx);
CommandResult preview_stop(CommandContext& ctx);

}  // namespace velmar
