#pragma once
// The local bridge's memory: the two mode flags, the last UI-editor selection, the acceptance
// runs and the traffic counters, each behind a lock of its own, plus the host commands that the
// IDE's page uses to read and change them. The records are the wire format shared with the
// inspector script; their JSON mapping sits beside them.
#include "dispatcher.h"
#include "result.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmar {

// A value behind its own mutex. Code that fails while holding it breaks the lock for good, after
// which the value is never used again.
template <typename T>
class Lockable {
 public:
  // Runs fn(value) under the lock; false (fn not run) when the lock is broken.
  template <typename Fn>
  bool with(Fn&& fn) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (broken_) return false;
    try {
      fn(value_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    return true;
  }
  void break_for_tests() {
    std::lock_guard<std::mutex> lk(mutex_);
    broken_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool broken_ = false;
};

// Records read from JSON: the normalised record (keys in wire order, absent optionals as the
// Part writes them), or the reader's description of what is wrong.
Expected<Json> read_uat_command(const Json& value);
Expected<Json> read_uat_result(const Json& value);
Expected<Json> read_uat_console_entry(const Json& value);
Expected<Json> read_ui_editor_selection(const Json& value);

struct UatBeaconBody {
  std::string kind;
  Json data;
};
Expected<UatBeaconBody> read_uat_beacon_body(const Json& value);

struct UatRunState {
  std::uint64_t started_at_ms = 0;
  std::deque<Json> pending;  // normalised UatCommand records
  std::vector<Json> results;
  std::vector<Json> console;
  bool iframe_seen = false;
};

struct InspectServerStats {
  std::uint64_t polls = 0;
  std::uint64_t beacons = 0;
  std::uint64_t last_poll_ms = 0;
  std::uint64_t last_beacon_ms = 0;
};
Json to_json(const InspectServerStats& s);

// Milliseconds since the Unix epoch on the system clock; 0 before the epoch.
std::uint64_t now_ms();

// The bridge's port, written once.
class PortCell {
 public:
  // False (and the stored port kept) when a port is stored already.
  bool set(std::uint16_t port);
  std::optional<std::uint16_t> get() const;

 private:
  std::atomic<std::uint32_t> value_{0};  // port + 1; 0 is unset
};

class BridgeState {
 public:
  enum class Item { InspectMode, UiEditorMode, Selection, Runs, Polls, Beacons, LastPoll, LastBeacon };

  // Commands of the IDE's page.
  std::string start_run();
  // Errors: "uat run <id> not found", or the poisoned-lock text.
  Expected<Json> enqueue(const std::string& id, Json command);
  std::optional<Json> snapshot(const std::string& id);
  void finish(const std::string& id);
  void set_inspect_mode(bool on);
  void set_ui_editor_mode(bool on);
  std::optional<Json> get_selection();
  void clear_selection();
  InspectServerStats stats();

  // Operations of the bridge's connection threads.
  std::pair<bool, bool> modes();  // inspect, ui editor; a broken lock reads false
  std::vector<Json> drain(const std::string& id);
  void record_beacon(const std::string& id, const UatBeaconBody& beacon);
  enum class Stored { Yes, Dropped, Broken };
  // Only while UI-editor mode is on; a copy of a selection already handed out or cleared is
  // dropped, since the script sends every pick up to three times.
  Stored store_selection(Json selection);
  void bump_poll();
  void bump_beacon();

  void break_for_tests(Item item);

 private:
  struct Selection {
    std::optional<Json> last;
    std::optional<std::uint64_t> released_ts;  // ts_ms of the last one handed out or cleared
  };
  Lockable<bool> inspect_mode_;
  Lockable<bool> ui_editor_mode_;
  Lockable<Selection> selection_;
  Lockable<std::map<std::string, UatRunState>> runs_;
  Lockable<std::uint64_t> polls_;
  Lockable<std::uint64_t> beacons_;
  Lockable<std::uint64_t> last_poll_ms_;
  Lockable<std::uint64_t> last_beacon_ms_;
};

// The process-wide state and port that the bridge and the commands share.
BridgeState& bridge_state();
PortCell& inspect_port();

// The per-process secret that every bridge request must carry as `velmar_token`; the IDE hands
// it to the framed page beside the port. At least 128 random bits, hexadecimal.
const std::string& bridge_token();
inline constexpr const char* kTokenParam = "velmar_token";

CommandResult uat_start_run(CommandContext& ctx);
CommandResult uat_enqueue(CommandContext& ctx);
CommandResult uat_snapshot(CommandContext& ctx);
CommandResult uat_finish(CommandContext& ctx);
CommandResult set_inspect_mode(CommandContext& ctx);
CommandResult ui_editor_set_mode(CommandContext& ctx);
CommandResult ui_editor_get_selection(CommandContext& ctx);
CommandResult ui_editor_clear(CommandContext& ctx);
CommandResult inspect_server_port(CommandContext& ctx);
CommandResult inspect_server_stats(CommandContext& ctx);

}  // namespace velmar
