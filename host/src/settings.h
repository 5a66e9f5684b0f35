#pragma once
// The user's machine-wide settings: `settings.json` in the application's configuration folder for
// everything but the provider API keys, which live only in the keychain.
#include "dispatcher.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmar {

struct WindowSettings {
  double width = 1440.0;
  double height = 900.0;
  std::optional<double> x;
  std::optional<double> y;
};

struct EditorSettings {
  std::vector<std::string> open_paths;
  std::optional<std::string> active_path;
};

struct AgentsSettings {
  bool reviewer = true;
  bool security = true;
  bool qa = true;
};

inline constexpr const char* kDefaultThemeMode = "dark";

struct ThemeSettings {
  std::string mode = kDefaultThemeMode;
};

struct ApiKeysSettings {
  std::optional<std::string> anthropic;
  std::optional<std::string> openai;
};

struct ModelsSettings {
  std::string anthropic = "claude-opus-4-20250514";
  std::string openai = "gpt-4o";
};

struct AgentRoutingEntry {
  std::string provider;
  std::string model;
};

struct Settings {
  std::optional<std::string> workspace_root;
  WindowSettings window;
  EditorSettings editor;
  AgentsSettings agents;
  ThemeSettings theme;
  ApiKeysSettings api_keys;
  ModelsSettings models;
  std::map<std::string, AgentRoutingEntry> agent_routing;  // byte order, as written
  std::map<std::string, std::string> agent_nicknames;
  bool onboarding_complete = false;
  bool tour_completed = false;
  std::vector<std::string> onboarded_workspaces;
  std::vector<std::string> tour_prompted_workspaces;
  std::optional<std::uint32_t> checkpoint_retention_days;
};

enum class WithKeys { Yes, No };

Json to_json(const Settings& s, WithKeys keys);

// Absent keys take their defaults; a value of the wrong type anywhere fails with a description.
Expected<Settings> settings_from_json(const Json& value);

// The `settings` argument's validator: what keeps `value` from reading as a `Settings` record.
std::optional<std::string> settings_record_fault(const Json& value);

// The application's configuration folder, created when missing.
Expected<std::filesystem::path> config_folder(const App& app);

// Replaces `path` by a file holding `bytes` (mode 0600), through a fresh temporary sibling whose
// name ends in ".velmar-tmp"; readers see the old file or the new one, never a part.
Expected<std::monostate> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same replacement written in steps: until commit, and whatever becomes of the process,
// `path` keeps what it held. Dropping it unfinished removes the temporary sibling.
class FileReplacement {
 public:
  static Expected<std::unique_ptr<FileReplacement>> begin(const std::filesystem::path& path);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();
  // A failed step removes the temporary file; later steps fail.
  Expected<std::monostate> write(std::string_view bytes);
  Expected<std::monostate> commit();

 private:
  FileReplacement(std::filesystem::path path, std::filesystem::path temp, int fd);
  void abandon();
  std::filesystem::path path_, temp_;
  int fd_;
};

// Renames whatever is at `path` (a file, a folder, a link) to `<path>.unreadable-<ms>` beside it,
// so that what takes its place cannot destroy what the user may still want. Answers the new
// path, or nothing when there was nothing at `path`.
Expected<std::optional<std::filesystem::path>> move_aside(const std::filesystem::path& path);

CommandResult settings_load(CommandContext& ctx);
CommandResult settings_save(CommandContext& ctx);

}  // namespace velmar
