/*
 * Checks the exact JSON text of event payloads: a row pairs a payload built by to_json with the
 * string its dump() must equal, so key names, key order and escaping are compared together.
 */
#include "events.h"

#include <gtest/gtest.h>

using namespace velmar;

TEST(Events, PayloadsKeepTheirKeyOrderAndAlwaysCarryEveryKey) {
  struct Case {
    Json payload;
    const char* text;
  };
  const Case cases[] = {
      {to_json(FsChange{FsChangeKind::Rename, "/w/b.txt"}), R"({"kind":"rename","path":"/w/b.txt"})"},
      {to_json(FsChange{FsChangeKind::Create, "/w/a"}), R"({"kind":"create","path":"/w/a"})"},
      {to_json(FsChange{FsChangeKind::Remove, "/w/a"}), R"({"kind":"remove","path":"/w/a"})"},
      {to_json(FsChange{FsChangeKind::Modify, "/w"}), R"({"kind":"modify","path":"/w"})"},
      {to_json(FsWatchPartial{"/w", 4096}), R"({"path":"/w","watched":4096})"},
      {to_json(PtyData{"id1", "aGk=", PtyEncoding::Base64}), R"({"id":"id1","data_b64":"aGk="})"},
      {to_json(PtyData{"id1", "hi\x1b[0m", PtyEncoding::Text}), R"({"id":"id1","data":"hi\u001b[0m"})"},
      {to_json(PtyExit{"id1", std::nullopt}), R"({"id":"id1","code":null})"},
      {to_json(PtyExit{"id1", -1}), R"({"id":"id1","code":-1})"},
      {to_json(PreviewLog{"p", "stdout", "ready"}), R"({"id":"p","stream":"stdout","line":"ready"})"},
      {to_json(PreviewUrl{"p", "http://localhost:5173/"}), R"({"id":"p","url":"http://localhost:5173/"})"},
      {to_json(InspectBeacon{"/beacon?x=1", ""}), R"({"path":"/beacon?x=1","body":""})"},
      {to_json(UiEditorSelect{}), R"({})"},
      {to_json(UatEvent{"r", "result", Json{{"ok", true}}}), R"({"run_id":"r","kind":"result","data":{"ok":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.payload.dump(), c.text);
}
