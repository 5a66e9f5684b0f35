/*
 * Builds the JSON payload for each host event struct, and the text for a file change's kind.
 */
#include "events.h"

namespace velmar {

std::string_view to_string(FsChangeKind kind) {
  switch (kind) {
    case FsChangeKind::Create: return "create";
    case FsChangeKind::Remove: return "remove";
    case FsChangeKind::Rename: return "rename";
    case FsChangeKind::Modify: return "modify";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer, which then
  // counts as a modification.
  return "modify";
}

Json to_json(const FsChange& e) {
  Json j = Json::object();
  j["kind"] = std::string(to_string(e.kind));
  j["path"] = e.path;
  return j;
}

Json to_json(const FsWatchPartial& e) {
  Json j = Json::object();
  j["path"] = e.path;
  j["watched"] = e.watched;
  return j;
}

Json to_json(const PtyData& e) {
  Json j = Json::object();
  j["id"] = e.id;
  // The key tells the reader which form the value has; nothing is encoded here, so Base64 data
  // must arrive already encoded.
  j[e.encoding == PtyEncoding::Text ? "data" : "data_b64"] = e.data;
  return j;
}

Json to_json(const PtyExit& e) {
  Json j = Json::object();
  j["id"] = e.id;
  // Tests for presence, not for zero: exit code 0 is written as 0, a missing code as null.
  j["code"] = e.code ? Json(*e.code) : Json(nullptr);
  return j;
}

Json to_json(const PreviewLog& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["stream"] = e.stream;
  j["line"] = e.line;
  return j;
}

Json to_json(const PreviewUrl& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["url"] = e.url;
  return j;
}

Json to_json(const InspectBeacon& e) {
  Json j = Json::object();
  j["path"] = e.path;
  j["body"] = e.body;
  return j;
}

Json to_json(const UiEditorSelect&) { return Json::object(); }

Json to_json(const UatEvent& e) {
  Json j = Json::object();
  j["run_id"] = e.run_id;
  j["kind"] = e.kind;
  j["data"] = e.data;
  return j;
}

}  // namespace velmar
