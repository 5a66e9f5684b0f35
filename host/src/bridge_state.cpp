/*
 * Turns loosely typed JSON into normalised records and keeps the bridge's state: runs, selection,
 * mode flags and counters. A run must first be created by start_run; commands checked by
 * read_uat_command then wait in its queue until a connection thread drains them, and results and
 * console lines come back through record_beacon for snapshot to read. Selections take a shorter
 * path, from store_selection to get_selection, with a timestamp that keeps resent copies out. The
 * methods take one lock at a time and release it before the next, so figures from different locks
 * may belong to slightly different moments. The command functions at the end are thin wrappers
 * over the one shared state.
 */
#include "bridge_state.h"

#include "channel.h"
#include "ids.h"
#include "logging.h"

#include <array>
#include <chrono>
#include <limits>

namespace velmar {
namespace {

std::shared_ptr<spdlog::logger> log() { return logging::get("velmar_lib::local_bridge"); }

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string wrong(std::string_view key, std::string_view expected) {
  return "invalid type for field `" + std::string(key) + "`: expected " + std::string(expected);
}

// Readers of one field each: they copy the field into `out` under the same key, or answer why not.
std::optional<std::string> text(const Json& in, const char* key, Json& out) {
  auto it = in.find(key);
  // An explicit null counts as missing, so `{}` and `{"kind":null}` give the same message.
  if (it == in.end() || it->is_null()) return missing(key);
  if (!it->is_string()) return wrong(key, "a string");
  out[key] = *it;
  return std::nullopt;
}

// Absent and null both become an explicit null, so the key is present in the record either way. A
// value of another type is still refused.
std::optional<std::string> opt_text(const Json& in, const char* key, Json& out) {
  auto it = in.find(key);
  if (it == in.end() || it->is_null()) {
    out[key] = nullptr;
    return std::nullopt;
  }
  if (!it->is_string()) return wrong(key, "a string");
  out[key] = *it;
  return std::nullopt;
}

// The JSON library keeps parsed non-negative integers as unsigned, but a value built from a C++
// int is signed, so both forms are handled. The sign is tested before the cast, since -1 would
// otherwise turn into the largest 64-bit number. Floating-point numbers are refused, even 5.0.
bool fits_unsigned(const Json& v, std::uint64_t max) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= max;
  if (v.is_number_integer())
    return v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max;
  return false;
}

// The limit is the whole 64-bit range, so what gets refused here is a negative number, a fraction
// or another type. An integer too large for 64 bits is parsed as floating point and refused as
// well.
std::optional<std::string> u64(const Json& in, const char* key, Json& out) {
  auto it = in.find(key);
  if (it == in.end() || it->is_null()) return missing(key);
  if (!fits_unsigned(*it, std::numeric_limits<std::uint64_t>::max())) return wrong(key, "u64");
  out[key] = it->get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::string> boolean(const Json& in, const char* key, Json& out) {
  auto it = in.find(key);
  if (it == in.end() || it->is_null()) return missing(key);
  if (!it->is_boolean()) return wrong(key, "a boolean");
  out[key] = *it;
  return std::nullopt;
}

// Takes a value of any type unchecked and does not refuse; the return type is there to fit the
// Reader signature.
std::optional<std::string> opt_value(const Json& in, const char* key, Json& out) {
  auto it = in.find(key);
  out[key] = (it == in.end()) ? Json(nullptr) : *it;
  return std::nullopt;
}

using Reader = std::optional<std::string> (*)(const Json&, const char*, Json&);
struct Field {
  const char* key;
  Reader read;
};

// Reads the fields in the order listed and stops at the first one refused. Keys of `in` that are
// not listed are dropped. `out` comes in by value so that a caller can start from fields it has
// read already, as read_uat_command does with `kind`.
Expected<Json> read_fields(const Json& in, std::initializer_list<Field> fields, Json out = Json::object()) {
  if (!in.is_object()) return err("invalid type: expected a map");
  for (const auto& f : fields)
    if (auto why = f.read(in, f.key, out)) return err(*why);
  return out;
}

// An absent timeout is written as null. The limit is 32 bits: 4294967295 passes and 4294967296 is
// refused.
std::optional<std::string> timeout_ms(const Json& in, const char* key, Json& out) {
  auto it = in.find(key);
  if (it == in.end() || it->is_null()) {
    out[key] = nullptr;
    return std::nullopt;
  }
  if (!fits_unsigned(*it, std::numeric_limits<std::uint32_t>::max())) return wrong(key, "u32");
  out[key] = it->get<std::uint32_t>();
  return std::nullopt;
}

// Absent and null give an empty array here, not null. One bad entry refuses the whole list, with
// the list's key put before the reason: in `matches`: missing field `selector`.
std::optional<std::string> match_list(const Json& in, const char* key, Json& out) {
  auto it = in.find(key);
  Json list = Json::array();
  if (it != in.end() && !it->is_null()) {
    if (!it->is_array()) return wrong(key, "a sequence");
    for (const auto& m : *it) {
      auto match = read_fields(m, {{"tag_name", text}, {"selector", text}, {"source", opt_value}, {"rect", opt_value}});
      if (!match) return "in `" + std::string(key) + "`: " + match.error();
      list.push_back(std::move(*match));
    }
  }
  out[key] = std::move(list);
  return std::nullopt;
}

}  // namespace

// `kind` is read first because it decides which other fields are required, and it is carried on in
// `out`. For example {"kind":"click","id":"1","selector":"#a","x":2} comes back with kind, id and
// selector, without x.
Expected<Json> read_uat_command(const Json& value) {
  if (!value.is_object()) return err("invalid type: expected a map");
  Json out = Json::object();
  if (auto why = text(value, "kind", out)) return err(*why);
  const std::string kind = out["kind"].get<std::string>();
  if (kind == "click") return read_fields(value, {{"id", text}, {"selector", text}}, out);
  if (kind == "fill") return read_fields(value, {{"id", text}, {"selector", text}, {"value", text}}, out);
  if (kind == "navigate") return read_fields(value, {{"id", text}, {"url", text}}, out);
  if (kind == "wait_for")
    return read_fields(value, {{"id", text}, {"selector", text}, {"timeout_ms", timeout_ms}}, out);
  if (kind == "assert_text") return read_fields(value, {{"id", text}, {"selector", text}, {"expected", text}}, out);
  if (kind == "screenshot" || kind == "clear_state") return read_fields(value, {{"id", text}}, out);
  return err("unknown variant `" + kind +
             "`, expected one of `click`, `fill`, `navigate`, `wait_for`, `assert_text`, `screenshot`, `clear_state`");
}

// `error` and `data` stay out of the field table because the optional readers would write an
// explicit null for them.
Expected<Json> read_uat_result(const Json& value) {
  auto out = read_fields(value, {{"cmd_id", text}, {"kind", text}, {"success", boolean}, {"ts_ms", u64}});
  if (!out) return out;
  // Absent optionals are left out of the written result.
  if (auto e = value.find("error"); e != value.end() && !e->is_null()) {
    if (!e->is_string()) return err(wrong("error", "a string"));
    (*out)["error"] = *e;
  }
  // Only null counts as absent: false, 0 and an empty string are kept.
  if (auto d = value.find("data"); d != value.end() && !d->is_null()) (*out)["data"] = *d;
  return out;
}

Expected<Json> read_uat_console_entry(const Json& value) {
  return read_fields(value, {{"level", text}, {"message", text}, {"ts_ms", u64}});
}

// `tag_name` and `ts_ms` are the two required fields. The selection methods of BridgeState read
// `ts_ms` without checking it, so a record must pass through here before it is stored.
Expected<Json> read_ui_editor_selection(const Json& value) {
  return read_fields(value, {{"tag_name", text},
                             {"id", opt_text},
                             {"class_name", opt_text},
                             {"text_content", opt_text},
                             {"rect", opt_value},
                             {"source", opt_value},
                             {"computed_styles", opt_value},
                             {"outer_html", opt_text},
                             {"selector", opt_text},
                             {"thumbnail_data_url", opt_text},
                             {"matches", match_list},
                             {"ts_ms", u64}});
}

// Checks the outer shape only. An unknown `kind` passes, and `data` goes on as it came, or as null
// when absent; record_beacon checks it once the kind is known.
Expected<UatBeaconBody> read_uat_beacon_body(const Json& value) {
  Json out = Json::object();
  if (!value.is_object()) return err("invalid type: expected a map");
  if (auto why = text(value, "kind", out)) return err(*why);
  auto d = value.find("data");
  return UatBeaconBody{out["kind"].get<std::string>(), d == value.end() ? Json(nullptr) : *d};
}

Json to_json(const InspectServerStats& s) {
  Json j = Json::object();
  j["polls"] = s.polls;
  j["beacons"] = s.beacons;
  j["last_poll_ms"] = s.last_poll_ms;
  j["last_beacon_ms"] = s.last_beacon_ms;
  return j;
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The exchange succeeds only while the cell still holds 0, so of two threads setting a port at
// once exactly one gets true. The port is widened before 1 is added: 65535 is stored as 65536
// instead of wrapping to the unset mark, and port 0 is stored as 1.
bool PortCell::set(std::uint16_t port) {
  std::uint32_t expected = 0;
  return value_.compare_exchange_strong(expected, static_cast<std::uint32_t>(port) + 1);
}

std::optional<std::uint16_t> PortCell::get() const {
  auto v = value_.load();
  if (v == 0) return std::nullopt;
  return static_cast<std::uint16_t>(v - 1);
}

std::string BridgeState::start_run() {
  std::string id = new_uuid_v4();
  UatRunState run;
  run.started_at_ms = now_ms();
  runs_.with([&](auto& runs) { runs.emplace(id, std::move(run)); });
  return id;
}

// A broken lock and an unknown run are told apart by two flags: what `with` returns, and `found`.
// The command is stored as given, so the caller must have normalised it; success answers a JSON
// null.
Expected<Json> BridgeState::enqueue(const std::string& id, Json command) {
  bool found = false;
  if (!runs_.with([&](auto& runs) {
        auto it = runs.find(id);
        if (it == runs.end()) return;
        it->second.pending.push_back(std::move(command));
        found = true;
      }))
    return err(kPoisonedLock);
  if (!found) return err("uat run " + id + " not found");
  return Json(nullptr);
}

// Copies the run under the lock, so the answer does not change afterwards. Pending commands appear
// as a count and stay queued; drain is what takes them. An unknown run and a broken lock both give
// nothing.
std::optional<Json> BridgeState::snapshot(const std::string& id) {
  std::optional<Json> snap;
  runs_.with([&](auto& runs) {
    auto it = runs.find(id);
    if (it == runs.end()) return;
    const auto& run = it->second;
    Json j = Json::object();
    j["id"] = id;
    j["started_at_ms"] = run.started_at_ms;
    j["pending"] = run.pending.size();
    j["results"] = Json(run.results);
    j["console"] = Json(run.console);
    j["iframe_seen"] = run.iframe_seen;
    snap = std::move(j);
  });
  return snap;
}

// An unknown id is ignored. Once the run is gone, drain returns nothing for it and its late
// beacons are dropped.
void BridgeState::finish(const std::string& id) {
  runs_.with([&](auto& runs) { runs.erase(id); });
}

void BridgeState::set_inspect_mode(bool on) {
  inspect_mode_.with([&](bool& v) { v = on; });
}

void BridgeState::set_ui_editor_mode(bool on) {
  if (!ui_editor_mode_.with([&](bool& v) { v = on; })) return;
  // The flag is already down at this point, so a selection that arrives after the clearing finds
  // the mode off and is dropped.
  if (!on) clear_selection();
}

// Handing a selection out marks its timestamp as released but keeps the selection, so repeated
// reads give the same one. After a read of the pick with ts_ms 1000, another copy with 1000 is
// dropped by store_selection, while a pick with 1001 replaces it.
std::optional<Json> BridgeState::get_selection() {
  std::optional<Json> copy;
  selection_.with([&](Selection& s) {
    copy = s.last;
    if (s.last) s.released_ts = s.last->at("ts_ms").get<std::uint64_t>();
  });
  return copy;
}

void BridgeState::clear_selection() {
  selection_.with([&](Selection& s) {
    // The timestamp has to be taken before the reset. With nothing stored, the earlier released
    // timestamp stays in force, so clearing twice still keeps resent copies out.
    if (s.last) s.released_ts = s.last->at("ts_ms").get<std::uint64_t>();
    s.last.reset();
  });
}

// A counter whose lock is broken reads 0; the others are still filled in.
InspectServerStats BridgeState::stats() {
  InspectServerStats s;
  polls_.with([&](auto& v) { s.polls = v; });
  beacons_.with([&](auto& v) { s.beacons = v; });
  last_poll_ms_.with([&](auto& v) { s.last_poll_ms = v; });
  last_beacon_ms_.with([&](auto& v) { s.last_beacon_ms = v; });
  return s;
}

std::pair<bool, bool> BridgeState::modes() {
  bool inspect = false, ui = false;
  inspect_mode_.with([&](bool& v) { inspect = v; });
  ui_editor_mode_.with([&](bool& v) { ui = v; });
  return {inspect, ui};
}

// Hands each queued command out once, oldest first. An unknown run looks the same as one with
// nothing queued.
std::vector<Json> BridgeState::drain(const std::string& id) {
  std::vector<Json> taken;
  runs_.with([&](auto& runs) {
    auto it = runs.find(id);
    if (it == runs.end()) return;
    // Set even when nothing is pending: the poll itself shows that the frame is running.
    it->second.iframe_seen = true;
    taken.assign(std::make_move_iterator(it->second.pending.begin()),
                 std::make_move_iterator(it->second.pending.end()));
    // Moving the commands out leaves emptied elements in the queue; without this the next drain
    // would hand those out.
    it->second.pending.clear();
  });
  return taken;
}

// The whole beacon is handled under the lock on the runs, where an exception would break that lock
// for good. Beacons for an unknown run are ignored, and for a known one a beacon of any kind, even
// an unrecognised one, marks the frame as seen.
void BridgeState::record_beacon(const std::string& id, const UatBeaconBody& beacon) {
  runs_.with([&](auto& runs) {
    auto it = runs.find(id);
    if (it == runs.end()) return;
    auto& run = it->second;
    run.iframe_seen = true;
    if (beacon.kind == "ready") return;
    if (beacon.kind == "result") {
      auto result = read_uat_result(beacon.data);
      if (!result) {
        // Invalid UTF-8 is replaced in the dump because the strict mode throws, and a throw here
        // would put all runs out of use.
        logging::log_repeating(*log(), spdlog::level::warn, "local bridge: UAT result beacon with malformed data",
                               "local bridge: UAT result beacon with malformed data: {}",
                               logging::outside(beacon.data.dump(-1, ' ', false, Json::error_handler_t::replace)));
        return;
      }
      // The first result for a command wins; a later one with the same `cmd_id` is dropped even if
      // its other fields differ.
      for (const auto& r : run.results)
        if (r.at("cmd_id") == result->at("cmd_id")) return;
      run.results.push_back(std::move(*result));
      return;
    }
    if (beacon.kind == "console") {
      auto entry = read_uat_console_entry(beacon.data);
      if (!entry) return;
      // Console entries carry no id, so a resent one is recognised by equal level, message and
      // time. The same message logged twice within one millisecond is therefore kept once.
      for (const auto& e : run.console)
        if (e == *entry) return;
      run.console.push_back(std::move(*entry));
      return;
    }
    logging::log_repeating(*log(), spdlog::level::debug, "local bridge: UAT beacon unknown kind",
                           "local bridge: UAT beacon unknown kind '{}'", logging::outside(beacon.kind));
  });
}

// Expects a record from read_ui_editor_selection.
BridgeState::Stored BridgeState::store_selection(Json selection) {
  if (!modes().second) return Stored::Dropped;
  // Read before the lock is taken: a throw for a missing timestamp would otherwise break the
  // selection for good.
  const auto ts = selection.at("ts_ms").get<std::uint64_t>();
  Stored outcome = Stored::Yes;
  if (!selection_.with([&](Selection& s) {
        // Before anything has been released the optional is empty and equals no timestamp, not
        // even 0. Timestamps are compared for equality and not for order, so an older pick can
        // still replace a newer one. A copy of a pick not yet read just overwrites it.
        if (s.released_ts == ts) {
          outcome = Stored::Dropped;
          return;
        }
        s.last = std::move(selection);
      }))
    return Stored::Broken;
  return outcome;
}

// The time starts at 0, which in the stats means that no poll has come yet.
void BridgeState::bump_poll() {
  polls_.with([](auto& v) { ++v; });
  last_poll_ms_.with([](auto& v) { v = now_ms(); });
}

void BridgeState::bump_beacon() {
  beacons_.with([](auto& v) { ++v; });
  last_beacon_ms_.with([](auto& v) { v = now_ms(); });
}

void BridgeState::break_for_tests(Item item) {
  switch (item) {
    case Item::InspectMode: inspect_mode_.break_for_tests(); break;
    case Item::UiEditorMode: ui_editor_mode_.break_for_tests(); break;
    case Item::Selection: selection_.break_for_tests(); break;
    case Item::Runs: runs_.break_for_tests(); break;
    case Item::Polls: polls_.break_for_tests(); break;
    case Item::Beacons: beacons_.break_for_tests(); break;
    case Item::LastPoll: last_poll_ms_.break_for_tests(); break;
    case Item::LastBeacon: last_beacon_ms_.break_for_tests(); break;
  }
}

BridgeState& bridge_state() {
  static auto* state = new BridgeState();  // never destroyed: connection threads may outlive main
  return *state;
}

// Left undestroyed at exit, like the state above.
PortCell& inspect_port() {
  static auto* cell = new PortCell();
  return *cell;
}

// Drawn on the first call and the same from then on; the language makes sure that threads racing
// for that call get one token. If the random source throws, the next call tries again.
const std::string& bridge_token() {
  static const std::string token = random_token();
  return token;
}

CommandResult uat_start_run(CommandContext&) { return Json(bridge_state().start_run()); }

// The command is checked before the run is looked up, so a malformed command for an unknown run
// gets the argument error.
CommandResult uat_enqueue(CommandContext& ctx) {
  // Read here rather than by a dispatcher validator so that the same invalid-arguments text comes
  // back while argument checks elsewhere may treat any map as a record.
  auto cmd = read_uat_command(ctx.args.raw("cmd"));
  if (!cmd) return err(invalid_args_text("uat_enqueue", "cmd", cmd.error()));
  return bridge_state().enqueue(ctx.args.text("id"), std::move(*cmd));
}

// An unknown or finished run answers null and not an error, unlike uat_enqueue.
CommandResult uat_snapshot(CommandContext& ctx) {
  auto snap = bridge_state().snapshot(ctx.args.text("id"));
  return snap ? *snap : Json(nullptr);
}

CommandResult uat_finish(CommandContext& ctx) {
  bridge_state().finish(ctx.args.text("id"));
  return ok_null();
}

CommandResult set_inspect_mode(CommandContext& ctx) {
  bridge_state().set_inspect_mode(ctx.args.boolean("on"));
  return ok_null();
}

CommandResult ui_editor_set_mode(CommandContext& ctx) {
  bridge_state().set_ui_editor_mode(ctx.args.boolean("on"));
  return ok_null();
}

// Not a plain read: it marks the selection as handed out, so later copies of it are dropped.
CommandResult ui_editor_get_selection(CommandContext&) {
  auto s = bridge_state().get_selection();
  return s ? *s : Json(nullptr);
}

CommandResult ui_editor_clear(CommandContext&) {
  bridge_state().clear_selection();
  return ok_null();
}

// Answers null until a port has been stored.
CommandResult inspect_server_port(CommandContext&) {
  auto port = inspect_port().get();
  return port ? Json(*port) : Json(nullptr);
}

CommandResult inspect_server_stats(CommandContext&) {
  Json j = to_json(bridge_state().stats());
  // The framed page needs the token beside the port; the stats are the one record the page
  // reads from the bridge that can carry it without changing the port's answer.
  j["token"] = bridge_token();
  return j;
}

}  // namespace velmar
