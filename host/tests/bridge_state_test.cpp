// The bridge's records against golden fixtures, its run and selection rules, broken locks, and
// the page's commands through the real channel.
#include "bridge_state.h"
#include "harness.h"
#include "ids.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmar {
namespace {

// A missing fixture leaves the text empty, and parsing that throws, so a wrong path fails the test
// instead of passing with nothing checked.
Json fixture(const std::string& name) {
  auto path = std::filesystem::path(VELMAR_SOURCE_DIR) / "tests" / "fixtures" / "bridge" / name;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// Each case either reads to exactly `output` (keys in order) or fails naming `error`.
void check_cases(const Json& cases, Expected<Json> (*reader)(const Json&)) {
  // An empty list would skip the loop and pass without testing anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    auto got = reader(c.at("input"));
    if (c.contains("output")) {
      ASSERT_TRUE(got) << got.error();
      // Comparing text is stricter than comparing values: 1 and 1.0 are equal as Json numbers but
      // print differently.
      EXPECT_EQ(got->dump(), c.at("output").dump());
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().find(c.at("error").get<std::string>()), std::string::npos) << got.error();
    }
  }
}

TEST(BridgeRecords, UatCommandsMatchTheGoldenRecords) {
  check_cases(fixture("uat_commands.json").at("cases"), read_uat_command);
}

TEST(BridgeRecords, SelectionsMatchTheGoldenRecords) {
  check_cases(fixture("ui_editor_selection.json").at("cases"), read_ui_editor_selection);
}

TEST(BridgeRecords, ResultsAndConsoleEntriesMatchTheGoldenRecords) {
  auto f = fixture("uat_records.json");
  check_cases(f.at("results"), read_uat_result);
  check_cases(f.at("console"), read_uat_console_entry);
}

TEST(BridgeRecords, BeaconBodyNeedsATextKind) {
  // A body without data is accepted, and its data field then reads as null.
  EXPECT_EQ(read_uat_beacon_body(Json{{"kind", "ready"}})->data, nullptr);
  EXPECT_EQ(read_uat_beacon_body(Json{{"kind", "result"}, {"data", {{"a", 1}}}})->data, (Json{{"a", 1}}));
  EXPECT_FALSE(read_uat_beacon_body(Json{{"data", 1}}));
  EXPECT_FALSE(read_uat_beacon_body(Json{{"kind", 3}}));
  EXPECT_FALSE(read_uat_beacon_body(Json("ready")));
}

UatBeaconBody beacon(const std::string& kind, Json data) { return {kind, std::move(data)}; }

TEST(BridgeStateRuns, SnapshotMatchesTheGoldenRecordAfterCopiesAndMalformedBeacons) {
  BridgeState s;
  std::string id = s.start_run();
  EXPECT_TRUE(is_lower_uuid(id));
  ASSERT_TRUE(s.enqueue(id, *read_uat_command({{"kind", "screenshot"}, {"id", "c9"}})));
  // Starting a run and queueing a command do not count as seeing the page; the ready beacon below
  // does.
  EXPECT_EQ(s.snapshot(id)->at("iframe_seen"), false);
  s.record_beacon(id, beacon("ready", Json::object()));
  EXPECT_EQ(s.snapshot(id)->at("iframe_seen"), true);
  const Json result = {{"cmd_id", "c1"}, {"kind", "click"}, {"success", true}, {"ts_ms", 20}};
  s.record_beacon(id, beacon("result", result));
  s.record_beacon(id, beacon("result", result));  // a copy
  // Results are matched by cmd_id alone, so this one is refused although its success value differs
  // from the first.
  Json other = result;
  other["success"] = false;
  s.record_beacon(id, beacon("result", other));                                                // same cmd_id: dropped
  s.record_beacon(id, beacon("result", {{"cmd_id", "c2"}, {"kind", "click"}, {"ts_ms", 1}}));  // malformed
  const Json line = {{"level", "log"}, {"message", "hello"}, {"ts_ms", 7}};
  s.record_beacon(id, beacon("console", line));
  s.record_beacon(id, beacon("console", line));
  // Console lines carry no id, so a copy can be told only by its contents. This one differs from
  // the earlier two in ts_ms alone, 8 against 7.
  Json later = line;
  later["ts_ms"] = 8;
  s.record_beacon(id, beacon("console", later));
  s.record_beacon(id, beacon("console", {{"level", "log"}}));
  // A kind the bridge does not know is passed in too, and must leave the snapshot as the golden
  // record has it.
  s.record_beacon(id, beacon("mystery", nullptr));

  Json snap = *s.snapshot(id);
  // The bound lies in the year 2020 when counted in milliseconds, so a time in seconds or from a
  // clock that starts at boot would fail.
  EXPECT_GT(snap["started_at_ms"].get<std::uint64_t>(), 1'600'000'000'000u);
  Json expected = fixture("uat_records.json").at("snapshot");
  // The id and the start time change with each run, so they are copied over before the rest is
  // compared exactly.
  expected["id"] = id;
  expected["started_at_ms"] = snap["started_at_ms"];
  EXPECT_EQ(snap.dump(), expected.dump());
}

TEST(BridgeStateRuns, QueueDrainsOnceAndFinishForgetsTheRun) {
  BridgeState s;
  std::string id = s.start_run();
  for (const char* c : {"a", "b", "c"})
    ASSERT_TRUE(s.enqueue(id, *read_uat_command({{"kind", "screenshot"}, {"id", c}})));
  EXPECT_EQ(s.snapshot(id)->at("pending"), 3);
  auto taken = s.drain(id);
  ASSERT_EQ(taken.size(), 3u);
  // Commands leave in the order they were queued, which the first and last ids show.
  EXPECT_EQ(taken[0]["id"], "a");
  EXPECT_EQ(taken[2]["id"], "c");
  EXPECT_EQ(s.snapshot(id)->at("pending"), 0);
  EXPECT_TRUE(s.drain(id).empty());
  // Draining an unknown run gives an empty list, whereas enqueue reports an error for one.
  EXPECT_TRUE(s.drain("nope").empty());
  s.finish(id);
  // Finishing a run twice must do no harm.
  s.finish(id);
  EXPECT_FALSE(s.snapshot(id));
  EXPECT_EQ(s.enqueue(id, Json::object()).error(), "uat run " + id + " not found");
  // A beacon that arrives late must not bring the finished run back.
  s.record_beacon(id, beacon("ready", {}));  // nothing to record on
  EXPECT_FALSE(s.snapshot(id));
}

TEST(BridgeStateSelection, ModeOffClearsAndReplacementIsWhole) {
  BridgeState s;
  auto pick = [](const char* tag, int ts) { return *read_ui_editor_selection({{"tag_name", tag}, {"ts_ms", ts}}); };
  // The mode starts off, and a selection sent while it is off is not kept.
  EXPECT_EQ(s.store_selection(pick("div", 1)), BridgeState::Stored::Dropped);
  s.set_ui_editor_mode(true);
  EXPECT_EQ(s.store_selection(pick("div", 1)), BridgeState::Stored::Yes);
  EXPECT_EQ(s.store_selection(pick("div", 1)), BridgeState::Stored::Yes);  // copies before hand-out
  EXPECT_EQ(s.store_selection(pick("p", 2)), BridgeState::Stored::Yes);
  EXPECT_EQ(s.get_selection()->at("tag_name"), "p");
  EXPECT_EQ(s.get_selection()->at("tag_name"), "p");  // a copy stays stored
  // Switching on a mode that is already on must not clear the selection; only switching it off
  // does.
  s.set_ui_editor_mode(true);
  EXPECT_TRUE(s.get_selection());
  s.set_ui_editor_mode(false);
  EXPECT_FALSE(s.get_selection());
  s.set_ui_editor_mode(true);
  // The selection with ts_ms 2 was already read and then cleared, so a late copy of it is refused
  // even though the mode is on again. The next one, with ts_ms 3, counts as new.
  EXPECT_EQ(s.store_selection(pick("p", 2)), BridgeState::Stored::Dropped);  // released already
  EXPECT_EQ(s.store_selection(pick("p", 3)), BridgeState::Stored::Yes);
}

// All state is set up before the locks are broken, so the answers below show what a failed item
// hides and not what was never stored.
TEST(BridgeStateLocks, BrokenItemsBehaveAsTheTableSays) {
  BridgeState s;
  std::string id = s.start_run();
  s.set_inspect_mode(true);
  s.set_ui_editor_mode(true);
  ASSERT_EQ(s.store_selection(*read_ui_editor_selection({{"tag_name", "a"}, {"ts_ms", 1}})), BridgeState::Stored::Yes);
  s.bump_beacon();
  for (auto item : {BridgeState::Item::InspectMode, BridgeState::Item::Runs, BridgeState::Item::Selection,
                    BridgeState::Item::Beacons})
    s.break_for_tests(item);
  // Inspect mode was on but reads as false once its item is broken. The editor mode is a separate
  // item, was not broken, and keeps its value.
  EXPECT_EQ(s.modes(), std::make_pair(false, true));
  EXPECT_EQ(s.enqueue(id, Json::object()).error(), "poisoned lock: another task failed inside");
  // A broken run table looks like an unknown run to snapshot, while enqueue above names the broken
  // lock.
  EXPECT_FALSE(s.snapshot(id));
  // The caller still gets a well-formed id, although the run table cannot be used.
  std::string fresh = s.start_run();
  EXPECT_TRUE(is_lower_uuid(fresh));
  EXPECT_FALSE(s.get_selection());
  EXPECT_EQ(s.store_selection(*read_ui_editor_selection({{"tag_name", "a"}, {"ts_ms", 2}})),
            BridgeState::Stored::Broken);
  s.bump_beacon();
  s.bump_poll();
  auto st = s.stats();
  // The count reads 0 in spite of two bumps, but the time of the last beacon is still reported.
  // Polls are counted apart from beacons and go on working.
  EXPECT_EQ(st.beacons, 0u);
  EXPECT_GT(st.last_beacon_ms, 0u);
  EXPECT_EQ(st.polls, 1u);
  s.set_ui_editor_mode(false);  // its own lock works; the broken selection is left alone
  EXPECT_EQ(s.modes(), std::make_pair(false, false));
}

TEST(BridgeStateLocks, AFailureInsideBreaksTheLock) {
  Lockable<int> item;
  // The exception must reach the caller as well as mark the item as broken.
  EXPECT_THROW(item.with([](int&) { throw std::runtime_error("boom"); }), std::runtime_error);
  bool ran = false;
  // From then on with() returns an empty result and does not run the function it is given.
  EXPECT_FALSE(item.with([&](int&) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(BridgeStateCommands, PageCommandsThroughTheChannel) {
  testing::Harness h;
  auto run = h.call("uat_start_run");
  ASSERT_TRUE(run);
  std::string id = run->get<std::string>();
  EXPECT_TRUE(h.call("uat_enqueue", {{"id", id}, {"cmd", {{"kind", "wait_for"}, {"id", "w"}, {"selector", "body"}}}}));
  auto bad = h.call("uat_enqueue", {{"id", id}, {"cmd", {{"kind", "hover"}, {"id", "x"}}}});
  ASSERT_FALSE(bad);
  // Only the start of the message is pinned, because more text may follow the name of the unknown
  // variant.
  EXPECT_EQ(bad.error().rfind("invalid args `cmd` for command `uat_enqueue`: unknown variant `hover`", 0), 0u)
      << bad.error();
  EXPECT_EQ(h.call("uat_enqueue", {{"id", "never"}, {"cmd", {{"kind", "screenshot"}, {"id", "x"}}}}).error(),
            "uat run never not found");
  auto snap = h.call("uat_snapshot", {{"id", id}});
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->at("pending"), 1);
  // The commands work on the process-wide state, so the test can take the queue from it directly,
  // bypassing the channel.
  auto cmds = bridge_state().drain(id);
  ASSERT_EQ(cmds.size(), 1u);
  // A timeout_ms left out by the page is written as an explicit null.
  EXPECT_EQ(cmds[0].dump(), R"({"kind":"wait_for","id":"w","selector":"body","timeout_ms":null})");
  EXPECT_EQ(*h.call("uat_finish", {{"id", id}}), nullptr);
  // Asking for a finished run is not an error on the channel: the answer is null.
  EXPECT_EQ(*h.call("uat_snapshot", {{"id", id}}), nullptr);

  EXPECT_EQ(*h.call("ui_editor_set_mode", {{"on", true}}), nullptr);
  EXPECT_EQ(*h.call("set_inspect_mode", {{"on", true}}), nullptr);
  EXPECT_EQ(bridge_state().modes(), std::make_pair(true, true));
  ASSERT_EQ(bridge_state().store_selection(*read_ui_editor_selection({{"tag_name", "b"}, {"ts_ms", 77}})),
            BridgeState::Stored::Yes);
  EXPECT_EQ(h.call("ui_editor_get_selection")->at("tag_name"), "b");
  EXPECT_EQ(*h.call("ui_editor_clear"), nullptr);
  EXPECT_EQ(*h.call("ui_editor_get_selection"), nullptr);
  // The text "yes" is not converted to a boolean; the call is refused.
  EXPECT_FALSE(h.call("set_inspect_mode", {{"on", "yes"}}));
  // Both modes are switched off again because other tests in this process share the same state.
  EXPECT_TRUE(h.call("set_inspect_mode", {{"on", false}}));
  EXPECT_TRUE(h.call("ui_editor_set_mode", {{"on", false}}));

  auto stats = h.call("inspect_server_stats");
  ASSERT_TRUE(stats);
  std::vector<std::string> keys;
  for (auto it = stats->begin(); it != stats->end(); ++it) keys.push_back(it.key());
  // The vector comparison pins the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"polls", "beacons", "last_poll_ms", "last_beacon_ms", "token"}));
  EXPECT_EQ(stats->at("token"), bridge_token());
  EXPECT_GE(bridge_token().size(), 32u);
}

TEST(BridgeStateCommands, PortAnswersNullUntilTheBridgeListens) {
  testing::Harness h;
  // The next check holds only while no test has set the process-wide port.
  ASSERT_FALSE(inspect_port().get()) << "nothing in the test process starts the process-wide bridge";
  EXPECT_EQ(*h.call("inspect_server_port"), nullptr);
  PortCell cell;
  EXPECT_TRUE(cell.set(0));  // port 0 is a value, not "unset"
  // The cell takes one value for good: the second set reports false and the 0 stays.
  EXPECT_FALSE(cell.set(5));
  EXPECT_EQ(cell.get(), std::optional<std::uint16_t>(0));
}

}  // namespace
}  // namespace velmar
