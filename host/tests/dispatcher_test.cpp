/*
 * Checks how command calls are matched to handlers, how their arguments are validated, and on
 * which thread and in what order they run. A hand-written table of command signatures drives the
 * broad tests: the helpers build valid and deliberately broken arguments from it, call each
 * command through a Harness, and compare the error text exactly or by its prefix. The remaining
 * tests register small commands of their own to observe locking, queueing and replies. Error
 * strings are part of what is tested, so rewording one in the dispatcher makes these tests fail.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmar;
using velmar::testing::Harness;

namespace {

// The page-to-host contract, written out independently of the host's own table: each command
// with its argument keys in reading order. Types: s text, os optional text, b boolean, u16, u32,
// oc optional count, ls list of text, lj list of JSON values, r record.
struct Expect {
  const char* name;
  // Key and type code, in the order the arguments are read. The table-driven test breaks one
  // argument at a time, so a wrong order here would go unnoticed by it; order is covered
  // separately with write_file_atomic.
  std::vector<std::pair<const char*, const char*>> params;
};

// Built once on the first call and returned by reference, so loops over it can hold references to
// its rows. A new command needs a row here as well as a new count in the test that compares sizes.
const std::vector<Expect>& contract() {
  static const std::vector<Expect> table = {
      {"set_workspace", {{"root", "s"}}},
      {"get_workspace", {}},
      {"get_home_dir", {}},
      {"read_dir", {{"path", "s"}, {"limit", "oc"}, {"offset", "oc"}, {"listing", "os"}}},
      {"read_file", {{"path", "s"}}},
      {"write_file_atomic", {{"path", "s"}, {"contents", "s"}, {"agentCheckpoint", "os"}}},
      {"agent_write_check", {{"paths", "ls"}}},
      {"create_file", {{"path", "s"}, {"contents", "os"}}},
      {"create_dir", {{"path", "s"}}},
      {"create_dir_unscoped", {{"path", "s"}}},
      {"rename_path", {{"from", "s"}, {"to", "s"}}},
      {"delete_path", {{"path", "s"}}},
      {"path_exists", {{"path", "s"}}},
      {"path_exists_unscoped", {{"path", "s"}}},
      {"watch_workspace", {}},
      {"search_text", {{"id", "s"}, {"root", "s"}, {"needle", "s"}, {"caseSensitive", "b"}}},
      {"search_text_cancel", {{"id", "s"}}},
      {"list_workspace_files", {}},
      {"run_command_capture", {{"command", "s"}}},
      {"clone_repo", {{"url", "s"}, {"targetDir", "s"}}},
      {"clone_cancel", {}},
      {"pty_spawn", {{"cwd", "os"}, {"cols", "u16"}, {"rows", "u16"}, {"shell", "os"}}},
      {"pty_write", {{"id", "s"}, {"data", "s"}}},
      {"pty_resize", {{"id", "s"}, {"cols", "u16"}, {"rows", "u16"}}},
      {"pty_kill", {{"id", "s"}}},
      {"pty_ack", {{"id", "s"}, {"chunks", "u32"}}},
      {"settings_load", {}},
      {"settings_save", {{"settings", "r"}}},
      {"keychain_set", {{"service", "s"}, {"account", "s"}, {"secret", "s"}}},
      {"keychain_get", {{"service", "s"}, {"account", "s"}}},
      {"keychain_delete", {{"service", "s"}, {"account", "s"}}},
      {"keychain_list", {{"service", "s"}}},
      {"keychain_index_add", {{"service", "s"}, {"account", "s"}}},
      {"keychain_index_remove", {{"service", "s"}, {"account", "s"}}},
      {"conversation_load", {{"workspaceRoot", "s"}}},
      {"conversation_read", {{"workspaceRoot", "s"}}},
      {"conversation_read_piece", {{"read", "s"}, {"piece", "u32"}}},
      {"conversation_save", {{"workspaceRoot", "s"}, {"messages", "lj"}}},
      {"conversation_write", {{"workspaceRoot", "s"}}},
      {"conversation_write_piece", {{"write", "s"}, {"piece", "u32"}, {"steps", "s"}}},
      {"conversation_write_commit", {{"write", "s"}, {"pieces", "u32"}}},
      {"conversation_set_aside", {{"workspaceRoot", "s"}}},
      {"git_status", {}},
      {"git_diff", {{"path", "os"}}},
      {"git_show_head", {{"path", "s"}}},
      {"git_blame", {{"path", "s"}}},
      {"git_stage", {{"paths", "ls"}}},
      {"git_unstage", {{"paths", "ls"}}},
      {"git_commit", {{"message", "s"}}},
      {"git_checkpoint_create", {{"label", "s"}}},
      {"git_checkpoint_list", {}},
      {"git_checkpoint_diff", {{"id", "s"}}},
      {"git_checkpoint_file", {{"id", "s"}, {"path", "s"}}},
      {"git_checkpoint_revert", {{"id", "s"}}},
      {"git_checkpoint_prune_older_than", {{"days", "u32"}}},
      {"ship_status", {}},
      {"ship_commit_push", {{"message", "s"}}},
      {"ship_create_github_repo", {{"name", "s"}, {"private", "b"}, {"owner", "os"}}},
      {"ship_list_gh_owners", {}},
      {"ship_deploy_vercel", {{"production", "b"}}},
      {"ship_open_url", {{"url", "s"}}},
      {"preview_detect", {}},
      {"preview_start", {{"command", "s"}, {"label", "os"}}},
      {"preview_stop", {{"id", "s"}}},
      {"get_velmar_canvas_plugin_path", {}},
      {"inspect_server_port", {}},
      {"inspect_server_stats", {}},
      {"set_inspect_mode", {{"on", "b"}}},
      {"ui_editor_set_mode", {{"on", "b"}}},
      {"ui_editor_get_selection", {}},
      {"ui_editor_clear", {}},
      {"uat_start_run", {}},
      {"uat_enqueue", {{"id", "s"}, {"cmd", "r"}}},
      {"uat_snapshot", {{"id", "s"}}},
      {"uat_finish", {{"id", "s"}}},
      {"web_search", {{"query", "s"}, {"n", "oc"}}},
  };
  return table;
}

// Optional means that the key may be absent or null. A present value of the wrong type is still an
// error, so these codes also have an entry in wrong_value.
bool optional_type(const std::string& t) { return t == "os" || t == "oc"; }

// The smallest value that passes for a type code. The list of JSON values mixes a number, a text
// and an object to show that its elements may differ in type. A code that matches no branch falls
// through to the record case, so a mistyped code in the table would be sent as an empty object.
Json valid_value(const std::string& t) {
  if (t == "s" || t == "os") return "x";
  if (t == "b") return true;
  if (t == "u16" || t == "u32" || t == "oc") return 3;
  if (t == "ls") return Json::array({"a"});
  if (t == "lj") return Json::array({1, "two", Json::object()});
  return Json::object();
}

// A value of another JSON type, with the reader's description of it.
std::pair<Json, std::string> wrong_value(const std::string& t) {
  // Optional text and plain text share one expected message: the reader names the inner type and
  // does not mention that the key could be left out.
  if (t == "s" || t == "os") return {5, "invalid type: integer `5`, expected a string"};
  if (t == "b") return {"yes", "invalid type: string \"yes\", expected a boolean"};
  // The two integer widths get different wrong types, a string here and a boolean for u32, so both
  // ways of describing the found value are exercised.
  if (t == "u16") return {"3", "invalid type: string \"3\", expected u16"};
  if (t == "u32") return {true, "invalid type: boolean `true`, expected u32"};
  if (t == "oc") return {"3", "invalid type: string \"3\", expected usize"};
  if (t == "ls") return {"a", "invalid type: string \"a\", expected a sequence"};
  if (t == "lj") return {Json::object(), "invalid type: map, expected a sequence"};
  return {Json::array(), "invalid type: sequence, expected a map"};
}

// Builds the full error text around a reason. For example, key "id" of "pty_kill" gives: invalid
// args `id` for command `pty_kill`: followed by the reason.
std::string invalid(const std::string& cmd, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}

Json valid_args(const Expect& e) {
  // Starts as an object so that a command without parameters sends {} and not null.
  Json args = Json::object();
  for (auto& [k, t] : e.params) args[k] = valid_value(t);
  return args;
}

// The reach-only handlers answer with "reached " and their own command name, so equality shows
// that the call was accepted and also that it went to the right handler. ok() is tested first so
// that value() is read only on success.
bool reached(const CommandResult& r, const std::string& name) { return r.ok() && r.value() == "reached " + name; }

}  // namespace

// Equal sizes together with a successful lookup of each row show that the host has no command
// beyond the table, as long as the names in the table are distinct.
TEST(Dispatcher, KnowsExactlyTheSeventySixCommands) {
  Harness h;
  EXPECT_EQ(contract().size(), 76u);
  EXPECT_EQ(h.dispatcher().commands().size(), 76u);
  for (const auto& e : contract()) EXPECT_NE(h.dispatcher().find(e.name), nullptr) << e.name;
}

TEST(Dispatcher, RejectsBadArgumentsOfEveryCommandBeforeItsHandler) {
  // The valid calls below include names such as delete_path and git_commit, so this test needs the
  // catalogue whose handlers merely report that they were reached.
  Harness h(Harness::reach_only_catalogue(), {});
  for (const auto& e : contract()) {
    SCOPED_TRACE(e.name);
    // Valid arguments plus a key no parameter names: accepted, the extra key ignored.
    Json args = valid_args(e);
    args["unexpectedExtraKey"] = "ignored";
    EXPECT_TRUE(reached(h.call(e.name, args), e.name));

    // Each round starts from fresh valid arguments and spoils one key, so the error can only
    // concern that key. For write_file_atomic with i = 1, path stays "x" while contents is
    // removed, set to null, or replaced by 5.
    for (std::size_t i = 0; i < e.params.size(); ++i) {
      const std::string key = e.params[i].first;
      const std::string type = e.params[i].second;
      SCOPED_TRACE(key);
      Json missing = valid_args(e);
      missing.erase(key);
      Json null_value = valid_args(e);
      null_value[key] = nullptr;
      Json mistyped = valid_args(e);
      auto [bad, why] = wrong_value(type);
      mistyped[key] = bad;

      auto r_missing = h.call(e.name, missing);
      auto r_null = h.call(e.name, null_value);
      // For an optional key, null counts the same as absence and the handler runs. For a required
      // key the two fail with different reasons.
      if (optional_type(type)) {
        EXPECT_TRUE(reached(r_missing, e.name));
        EXPECT_TRUE(reached(r_null, e.name));
      } else {
        ASSERT_FALSE(r_missing.ok());
        EXPECT_EQ(r_missing.error(),
                  invalid(e.name, key, "command " + std::string(e.name) + " missing required key " + key));
        ASSERT_FALSE(r_null.ok());
        // rfind with position 0 compares the start of the string only. The prefix is enough here
        // because the words after "expected " depend on the argument's type.
        EXPECT_EQ(r_null.error().rfind(invalid(e.name, key, "invalid type: null, expected "), 0), 0u) << r_null.error();
      }
      // Outside the branch on purpose: a wrong type is refused for optional keys too. A limit of
      // "3" for read_dir fails with: invalid type: string "3", expected usize.
      auto r_bad = h.call(e.name, mistyped);
      ASSERT_FALSE(r_bad.ok());
      EXPECT_EQ(r_bad.error(), invalid(e.name, key, why));
    }
  }
}

// Separates two kinds of refusal: an integer outside the range is an "invalid value", while a
// number that is not an integer, such as 1.5, is an "invalid type". The limits themselves are
// accepted: 65535 for u16 and 4294967295 for u32, with 4294967296 the first value refused.
TEST(Dispatcher, RangesOfNumericArguments) {
  Harness h(Harness::reach_only_catalogue(), {});
  struct Case {
    const char* cmd;
    Json args;
    const char* failing_key;  // nullptr: reaches the handler
    const char* reason;
  };
  const Case cases[] = {
      {"pty_resize",
       {{"id", "a"}, {"cols", 70000}, {"rows", 24}},
       "cols",
       "invalid value: integer `70000`, expected u16"},
      {"pty_resize", {{"id", "a"}, {"cols", 0}, {"rows", 24}}, nullptr, nullptr},
      {"pty_resize", {{"id", "a"}, {"cols", 65535}, {"rows", 24}}, nullptr, nullptr},
      {"pty_resize", {{"id", "a"}, {"cols", -1}, {"rows", 24}}, "cols", "invalid value: integer `-1`, expected u16"},
      {"git_checkpoint_prune_older_than", {{"days", -1}}, "days", "invalid value: integer `-1`, expected u32"},
      {"git_checkpoint_prune_older_than", {{"days", 1.5}}, "days", "invalid type: floating point `1.5`, expected u32"},
      {"git_checkpoint_prune_older_than",
       {{"days", 4294967296LL}},
       "days",
       "invalid value: integer `4294967296`, expected u32"},
      {"git_checkpoint_prune_older_than", {{"days", 4294967295LL}}, nullptr, nullptr},
      {"web_search", {{"query", "q"}, {"n", -1}}, "n", "invalid value: integer `-1`, expected usize"},
      {"web_search", {{"query", "q"}, {"n", nullptr}}, nullptr, nullptr},
      {"web_search", {{"query", "q"}}, nullptr, nullptr},
      {"web_search", {{"query", "q"}, {"n", 3}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Several cases share a command, so the arguments identify the failing one.
    SCOPED_TRACE(c.args.dump());
    auto r = h.call(c.cmd, c.args);
    if (c.failing_key) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), invalid(c.cmd, c.failing_key, c.reason));
    } else {
      // The message picks value() or error() according to the outcome, since a failed result has
      // no value to print.
      EXPECT_TRUE(reached(r, c.cmd)) << (r.ok() ? r.value().dump() : r.error());
    }
  }
}

TEST(Dispatcher, FirstFailingArgumentInReadingOrderIsNamed) {
  Harness h(Harness::reach_only_catalogue(), {});
  // Both path and contents are missing here, yet only path is reported. Once path is supplied, the
  // next call gets as far as contents.
  auto r = h.call("write_file_atomic", Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), invalid("write_file_atomic", "path", "command write_file_atomic missing required key path"));
  r = h.call("write_file_atomic", {{"path", "a"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            invalid("write_file_atomic", "contents", "command write_file_atomic missing required key contents"));
  // create_file's contents are optional: absent reaches the handler.
  EXPECT_TRUE(reached(h.call("create_file", {{"path", "a"}}), "create_file"));
}

TEST(Dispatcher, NamesMatchExactly) {
  Harness h;
  // Covers letter case, a trailing space, a different separator, a bare prefix, an added prefix
  // and the empty name. The name is echoed unchanged, so the empty one yields two spaces between
  // "Command" and "not found".
  for (const char* name : {"Read_dir", "read_dir ", "read-dir", "READ_DIR", "read", "plugin_read_dir", ""}) {
    auto r = h.call(name, Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
}

TEST(Dispatcher, ArgumentsThatAreNotAnObjectAreABytesPayload) {
  Harness h;
  // An array has no keys to look up, so reading stops at the first parameter, path, with a reason
  // that differs from the one for a missing key.
  auto r = h.call("read_dir", Json::array({1, 2}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), invalid("read_dir", "path",
                               "command read_dir expected a value for key path but the IPC call used a bytes payload"));
}

TEST(Dispatcher, GetWorkspaceIsNullBeforeAnyWorkspace) {
  Harness h;
  auto r = h.call("get_workspace");
  // Having no workspace is a successful answer with a null value, not an error.
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().is_null());
}

TEST(Dispatcher, HandlerThatThrowsUnderTheLockPoisonsIt) {
  CommandSpec fail{"test_fail_holding_lock", {}, Exec::Serial, [](CommandContext& ctx) -> CommandResult {
                     // The guard has to be a live local when the throw happens: it is destroyed
                     // during unwinding, after workspace_root has already been changed, and that
                     // is the situation the poisoning reports.
                     auto guard = ctx.state.lock();
                     (*guard)->workspace_root = "/half/changed";
                     throw std::runtime_error("boom");
                   }};
  CommandSpec fail_outside{"test_fail_without_lock", {}, Exec::Serial, [](CommandContext&) -> CommandResult {
                             throw std::runtime_error("outside");
                           }};
  Harness h({fail, fail_outside});

  // A throw without the lock answers an error and leaves the state usable.
  auto r = h.call("test_fail_without_lock");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("outside"), std::string::npos);
  EXPECT_TRUE(h.call("get_workspace").ok());

  r = h.call("test_fail_holding_lock");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("boom"), std::string::npos);
  // Asked twice to show that a refused access does not clear the poisoned mark.
  for (int i = 0; i < 2; ++i) {
    auto after = h.call("get_workspace");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
  }
  // Commands that do not take the state keep working.
  EXPECT_EQ(h.call("Nope").error(), "Command Nope not found");
  EXPECT_TRUE(h.state.poisoned());
}

TEST(Dispatcher, SynchronousCommandsRunInOrderAndWaitingOnesHoldNothing) {
  std::mutex m;
  std::vector<int> order;
  std::atomic<bool> release{false};
  CommandSpec slow{"test_slow", {{"n", ArgType::U32}}, Exec::Serial, [&](CommandContext& ctx) -> CommandResult {
                     // Only the first call sleeps. If the four ran side by side, 2, 3 and 4 would
                     // be recorded before 1, so the order check would fail.
                     std::this_thread::sleep_for(std::chrono::milliseconds(ctx.args.u32("n") == 1 ? 50 : 0));
                     std::lock_guard<std::mutex> lk(m);
                     order.push_back(static_cast<int>(ctx.args.u32("n")));
                     return Json(ctx.args.u32("n"));
                   }};
  // Runs until release is set, which happens only after the serial calls have been checked. If it
  // occupied their queue, none of them could answer within the ten seconds allowed.
  CommandSpec waiting{"test_wait", {}, Exec::Waiting, [&](CommandContext&) -> CommandResult {
                        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        return Json("waited");
                      }};
  // Declared after the mutex, the vector and the flag that the handlers capture by reference, so
  // it is destroyed before them.
  Harness h({slow, waiting});

  // Posted ahead of the serial calls, so that it would be in their way if it shared their queue.
  auto waited = h.post_async(Harness::message("test_wait", Json::object()));
  std::vector<std::future<std::string>> answers;
  for (int n = 1; n <= 4; ++n) answers.push_back(h.post_async(Harness::message("test_slow", {{"n", n}})));
  for (auto& a : answers) ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The waiting command is still running; the synchronous ones were not held by it.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Read without the mutex, since all four answers have arrived and each handler records its
  // number before answering. The extra parentheses keep the macro from splitting the list at its
  // commas.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  release = true;
  EXPECT_EQ(Json::parse(waited.get())["value"], "waited");
}

TEST(Dispatcher, AnInstantCommandRunsWhereItIsDeliveredOnlyWhenNothingIsQueuedBeforeIt) {
  std::mutex m;
  std::vector<std::string> order;
  std::thread::id ran_on;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  CommandSpec slow{"test_slow", {}, Exec::Serial, [&](CommandContext&) -> CommandResult {
                     // Keeps the serial queue busy until the test sets the promise, so the
                     // position of the next call does not depend on timing.
                     released.wait();
                     std::lock_guard<std::mutex> lk(m);
                     order.push_back("slow");
                     return Json("slow");
                   }};
  CommandSpec instant{"test_instant", {}, Exec::Instant, [&](CommandContext&) -> CommandResult {
                        std::lock_guard<std::mutex> lk(m);
                        order.push_back("instant");
                        // Overwritten by each run, so it has to be compared after the first call
                        // and again after the second.
                        ran_on = std::this_thread::get_id();
                        return Json("instant");
                      }};
  Harness h({slow, instant});
  // The reply writes to the promise by reference, so the promise must outlive the answer. The
  // assertion inside leaves only this lambda when it fails, not the test.
  auto call = [&](const char* name, std::promise<std::string>& answered) {
    Call c{name, Json::object(),
           Reply([&answered](const CommandResult& r) { answered.set_value(r.value().get<std::string>()); })};
    ASSERT_TRUE(h.dispatcher().invoke_handler(c));
  };

  // Idle: answered on the delivering thread before the delivery returns.
  std::promise<std::string> first;
  call("test_instant", first);
  auto first_answer = first.get_future();
  // A zero wait only looks at the current state: the answer must already be there when the
  // delivery returns.
  ASSERT_EQ(first_answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(first_answer.get(), "instant");
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // Behind a synchronous call: queued, not run here, and answered after it.
  std::promise<std::string> slow_done, second;
  call("test_slow", slow_done);
  call("test_instant", second);
  auto second_answer = second.get_future();
  // The slow command is still held at this point, so an answer within 100 ms would mean that the
  // instant one had overtaken it.
  EXPECT_EQ(second_answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(second_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(slow_done.get_future().get(), "slow");
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // The first "instant" comes from the idle call; the second is recorded after "slow" although its
  // handler never waits.
  EXPECT_EQ(order, (std::vector<std::string>{"instant", "slow", "instant"}));
}

TEST(Dispatcher, AsyncCommandReportsItsArgumentsFromTheTask) {
  Harness h;
  std::promise<std::string> answered;
  auto future = answered.get_future();
  Call call{"clone_repo", {{"targetDir", "/tmp/x"}}, Reply([&](const CommandResult& r) {
              answered.set_value(r.ok() ? "ok" : r.error());
            })};
  // The delivery is accepted on the name alone, even though url is missing. The argument error
  // arrives through the reply, possibly from another thread, hence the wait on the future.
  EXPECT_TRUE(h.dispatcher().invoke_handler(call));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), "invalid args `url` for command `clone_repo`: command clone_repo missing required key url");
}

TEST(Reply, AnswersExactlyOnceAndADroppedReplyAnswersAnError) {
  std::vector<std::string> got;
  {
    // The inner blocks end each Reply before the check, so whatever its destruction sends is
    // included. Here the second send is ignored and destruction adds nothing, leaving one entry,
    // "1".
    Reply r([&](const CommandResult& res) { got.push_back(res.ok() ? res.value().dump() : "error: " + res.error()); });
    r.send(Json(1));
    r.send(Json(2));
  }
  {
    // Never sent, so its destruction delivers the error, and a caller is not left waiting when a
    // command ends silently.
    Reply dropped([&](const CommandResult& res) { got.push_back(res.ok() ? "ok" : "error: " + res.error()); });
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1", "error: command ended without an answer"}));
}

TEST(Dispatcher, UnknownNameIsNotTakenAndKeepsItsReply) {
  Harness h;
  // Declared outside the block because the callback refers to it for as long as the reply lives.
  bool answered = false;
  {
    Call call{"nope", Json::object(), Reply([&](const CommandResult&) { answered = true; })};
    EXPECT_FALSE(h.dispatcher().invoke_handler(call));
    // A refused call still belongs to the caller, with its reply unsent, so the caller can answer
    // in its own way, as the next line does.
    EXPECT_TRUE(call.reply.pending());
    call.reply.send(err("x"));
  }
  EXPECT_TRUE(answered);
}
