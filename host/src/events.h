#pragma once
// Host events: named notices to the page, each carrying one JSON object whose keys come in a
// fixed order and are always present.
#include "result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

namespace event {
inline constexpr const char* kFsChange = "fs:change";
inline constexpr const char* kFsWatchPartial = "fs:watch_partial";
inline constexpr const char* kPtyData = "pty:data";
inline constexpr const char* kPtyExit = "pty:exit";
inline constexpr const char* kPreviewLog = "preview:log";
inline constexpr const char* kPreviewUrl = "preview:url";
inline constexpr const char* kInspectBeacon = "inspect:beacon";
inline constexpr const char* kUiEditorSelect = "ui_editor:select";
inline constexpr const char* kUatEvent = "uat:event";
}  // namespace event

enum class FsChangeKind { Create, Remove, Rename, Modify };
std::string_view to_string(FsChangeKind kind);

struct FsChange {
  FsChangeKind kind;
  std::string path;
};
// The workspace watcher stopped adding watches: changes in the folders beyond `watched` go
// unnoticed until the workspace is opened again.
struct FsWatchPartial {
  std::string path;  // the workspace root
  std::size_t watched;
};
// How a chunk of terminal output travels: as the text itself when it is valid UTF-8 ("data"),
// else as standard padded Base64 of its bytes ("data_b64").
enum class PtyEncoding { Text, Base64 };
struct PtyData {
  std::string id;
  std::string data;
  PtyEncoding encoding = PtyEncoding::Base64;
};
struct PtyExit {
  std::string id;
  std::optional<int> code;
};
struct PreviewLog {
  std::string id;
  std::string stream;  // always "stdout"
  std::string line;
};
struct PreviewUrl {
  std::string id;
  std::string url;
};
struct InspectBeacon {
  std::string path;
  std::string body;
};
struct UiEditorSelect {};
struct UatEvent {
  std::string run_id;
  std::string kind;
  Json data;
};

Json to_json(const FsChange& e);
Json to_json(const FsWatchPartial& e);
Json to_json(const PtyData& e);
Json to_json(const PtyExit& e);
Json to_json(const PreviewLog& e);
Json to_json(const PreviewUrl& e);
Json to_json(const InspectBeacon& e);
Json to_json(const UiEditorSelect& e);
Json to_json(const UatEvent& e);

// Delivery to the page. Emitting never waits for the page; an event that cannot be delivered
// is dropped. Safe to call from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const Json& payload) = 0;
};

}  // namespace velmar
