/*
 * Loads and saves the settings record as settings.json in the application's configuration folder,
 * with the provider API keys held in the keychain instead of the file. Reading goes from text to
 * checked JSON to a Settings value that starts with its defaults; a file that fails the checks is
 * copied aside before the defaults are answered. Writing goes through a temporary sibling that is
 * synced and then renamed over the old file, so a failure leaves the old contents in place.
 * Loading also moves keys found in the file into the keychain and rewrites the file only when none
 * of them still depends on it. Saving updates the keychain first, but writes the file even if the
 * keychain refuses.
 */
#include "settings.h"

#include "json_limits.h"
#include "keychain.h"
#include "logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

namespace velmar {
namespace {

namespace fs = std::filesystem;

auto& log() {
  static auto logger = logging::get("velmar_lib::settings");
  return logger;
}

std::string os_text(int code) { return std::generic_category().message(code); }

// ---- reading the record ----

using Fault = std::optional<std::string>;

// An empty Fault means success throughout the readers. A filled one pairs the dotted place with
// the reason, for instance window.width with the type that was expected.
Fault at(const std::string& where, const std::string& why) { return "`" + where + "`: " + why; }

// Faults name the place and the wanted type, never the value: the record carries API keys.
Fault want(bool fits, const std::string& where, const char* type) {
  if (fits) return std::nullopt;
  return at(where, std::string("invalid type, expected ") + type);
}

// On a fault out keeps what it had, since it is assigned only after the type has been checked.
Fault read_string(const Json& v, const std::string& where, std::string& out) {
  if (auto f = want(v.is_string(), where, "a string")) return f;
  out = v.get<std::string>();
  return std::nullopt;
}

Fault read_opt_string(const Json& v, const std::string& where, std::optional<std::string>& out) {
  // An explicit null clears the value, whereas an absent key never gets here and leaves the
  // default standing.
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::string s;
  if (auto f = read_string(v, where, s)) return f;
  out = std::move(s);
  return std::nullopt;
}

Fault read_bool(const Json& v, const std::string& where, bool& out) {
  if (auto f = want(v.is_boolean(), where, "a boolean")) return f;
  out = v.get<bool>();
  return std::nullopt;
}

Fault read_number(const Json& v, const std::string& where, double& out) {
  // Whole numbers are accepted too and become doubles.
  if (auto f = want(v.is_number(), where, "a number")) return f;
  out = v.get<double>();
  return std::nullopt;
}

Fault read_opt_number(const Json& v, const std::string& where, std::optional<double>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  double d = 0;
  if (auto f = read_number(v, where, d)) return f;
  out = d;
  return std::nullopt;
}

Fault read_opt_u32(const Json& v, const std::string& where, std::optional<std::uint32_t>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  // Checked before the conversion, which would not complain about a number that does not fit:
  // 4294967296 would silently become 0. An empty answer from describe_mismatch means that the
  // value fits.
  if (auto f = want(!describe_mismatch(v, ArgType::U32), where, "a u32 or null")) return f;
  out = v.get<std::uint32_t>();
  return std::nullopt;
}

Fault read_strings(const Json& v, const std::string& where, std::vector<std::string>& out) {
  // The elements are checked as well as the list, because the conversion below throws when one of
  // them is not a string.
  if (auto f = want(!describe_mismatch(v, ArgType::TextList), where, "a sequence of strings")) return f;
  out = v.get<std::vector<std::string>>();
  return std::nullopt;
}

Fault expect_object(const Json& v, const std::string& where) { return want(v.is_object(), where, "a map"); }

// Reads `key` of `obj` when present; absent keys keep the default already in `out`.
template <typename T, typename Read>
Fault field(const Json& obj, const char* key, const std::string& prefix, T& out, Read read) {
  // Only keys asked for by name are looked at. Unknown keys in the file therefore cause no fault,
  // but they are gone after the next write.
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return read(*it, prefix + key, out);
}

// Leaves the calling function at the first fault, so each reader reports one fault and skips the
// fields after it.
#define VELMAR_TRY(expr) \
  if (auto fault_ = (expr)) return fault_

Fault read_window(const Json& v, const std::string& where, WindowSettings& w) {
  VELMAR_TRY(expect_object(v, where));
  // The prefix grows with the nesting, so a fault in a field names its full place, such as
  // window.height.
  const std::string p = where + ".";
  VELMAR_TRY(field(v, "width", p, w.width, read_number));
  VELMAR_TRY(field(v, "height", p, w.height, read_number));
  VELMAR_TRY(field(v, "x", p, w.x, read_opt_number));
  VELMAR_TRY(field(v, "y", p, w.y, read_opt_number));
  return std::nullopt;
}

Fault read_editor(const Json& v, const std::string& where, EditorSettings& e) {
  VELMAR_TRY(expect_object(v, where));
  const std::string p = where + ".";
  VELMAR_TRY(field(v, "open_paths", p, e.open_paths, read_strings));
  VELMAR_TRY(field(v, "active_path", p, e.active_path, read_opt_string));
  return std::nullopt;
}

Fault read_agents(const Json& v, const std::string& where, AgentsSettings& a) {
  VELMAR_TRY(expect_object(v, where));
  const std::string p = where + ".";
  VELMAR_TRY(field(v, "reviewer", p, a.reviewer, read_bool));
  VELMAR_TRY(field(v, "security", p, a.security, read_bool));
  VELMAR_TRY(field(v, "qa", p, a.qa, read_bool));
  return std::nullopt;
}

Fault read_theme(const Json& v, const std::string& where, ThemeSettings& t) {
  VELMAR_TRY(expect_object(v, where));
  // Any string is accepted here; whether the mode is a known one is not checked.
  return field(v, "mode", where + ".", t.mode, read_string);
}

Fault read_keys(const Json& v, const std::string& where, ApiKeysSettings& k) {
  VELMAR_TRY(expect_object(v, where));
  const std::string p = where + ".";
  // Both null and an absent key end up as no key, given a record that starts without one.
  VELMAR_TRY(field(v, "anthropic", p, k.anthropic, read_opt_string));
  VELMAR_TRY(field(v, "openai", p, k.openai, read_opt_string));
  return std::nullopt;
}

Fault read_models(const Json& v, const std::string& where, ModelsSettings& m) {
  VELMAR_TRY(expect_object(v, where));
  const std::string p = where + ".";
  VELMAR_TRY(field(v, "anthropic", p, m.anthropic, read_string));
  VELMAR_TRY(field(v, "openai", p, m.openai, read_string));
  return std::nullopt;
}

Fault read_routing(const Json& v, const std::string& where, std::map<std::string, AgentRoutingEntry>& out) {
  VELMAR_TRY(expect_object(v, where));
  // A map in the file replaces the existing entries as a whole instead of being merged with them.
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string w = where + "." + it.key();
    VELMAR_TRY(expect_object(*it, w));
    AgentRoutingEntry e;
    // Unlike the other fields, these two have no default to fall back on: an entry with only a
    // provider faults with the missing model. Testing for both here also means that the lookups
    // below cannot throw.
    for (const char* key : {"provider", "model"})
      if (!it->contains(key)) return at(w, std::string("missing field `") + key + "`");
    VELMAR_TRY(read_string(it->at("provider"), w + ".provider", e.provider));
    VELMAR_TRY(read_string(it->at("model"), w + ".model", e.model));
    out[it.key()] = std::move(e);
  }
  return std::nullopt;
}

Fault read_nicknames(const Json& v, const std::string& where, std::map<std::string, std::string>& out) {
  VELMAR_TRY(expect_object(v, where));
  // As with the routing map, names that are not in the file do not survive from before.
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string s;
    VELMAR_TRY(read_string(*it, where + "." + it.key(), s));
    out[it.key()] = std::move(s);
  }
  return std::nullopt;
}

// Stops at the first fault with s partly filled, so callers must throw s away when a fault comes
// back.
Fault read_settings(const Json& v, Settings& s) {
  if (!v.is_object()) return std::string("invalid type, expected a map");
  const std::string p;
  VELMAR_TRY(field(v, "workspace_root", p, s.workspace_root, read_opt_string));
  VELMAR_TRY(field(v, "window", p, s.window, read_window));
  VELMAR_TRY(field(v, "editor", p, s.editor, read_editor));
  VELMAR_TRY(field(v, "agents", p, s.agents, read_agents));
  VELMAR_TRY(field(v, "theme", p, s.theme, read_theme));
  VELMAR_TRY(field(v, "api_keys", p, s.api_keys, read_keys));
  VELMAR_TRY(field(v, "models", p, s.models, read_models));
  VELMAR_TRY(field(v, "agent_routing", p, s.agent_routing, read_routing));
  VELMAR_TRY(field(v, "agent_nicknames", p, s.agent_nicknames, read_nicknames));
  VELMAR_TRY(field(v, "onboarding_complete", p, s.onboarding_complete, read_bool));
  VELMAR_TRY(field(v, "tour_completed", p, s.tour_completed, read_bool));
  VELMAR_TRY(field(v, "onboarded_workspaces", p, s.onboarded_workspaces, read_strings));
  VELMAR_TRY(field(v, "tour_prompted_workspaces", p, s.tour_prompted_workspaces, read_strings));
  VELMAR_TRY(field(v, "checkpoint_retention_days", p, s.checkpoint_retention_days, read_opt_u32));
  return std::nullopt;
}

#undef VELMAR_TRY

// The parsed value loses a repeated key, so repeats are caught while parsing. The errors never
// quote the text, which may hold keys.
Expected<Json> parse_without_repeats(const std::string& text) {
  // Runs on the raw text, so what it objects to is refused before the parser starts.
  if (auto fault = json_depth_fault(text, "settings.json")) return err(*fault);
  // One set of seen keys for each object that is still open, innermost last. In
  // {"a":{"x":1},"b":{"x":2}} the two x go into different sets and pass; in {"x":1,"x":2} the
  // second insert fails and marks a repeat.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default: break;
    }
    // Returning false would make the parser drop the value, so repeats are only noted and the
    // parse runs on to the end.
    return true;
  };
  auto j = parse_json_bounded_verbose(text, "settings.json", watch);
  // Both failures share one fixed text, so the parser's message, which can quote the input, goes
  // no further.
  if (!j || repeated) return err("not a JSON text without repeated keys");
  return j;
}

// ---- writing ----

Json number_or_null(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Can be neither copied nor moved, so one scope owns the descriptor. release() hands it out when
// the caller needs to see the result of close, which the destructor ignores.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered, so the part taken is cut from the front and the
    // rest offered again. An interrupted call wrote nothing and is simply repeated.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_text(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

void sync_folder(const fs::path& folder) {
  // A new or renamed entry survives a crash only once its folder is synced. Failure is ignored
  // because the file itself is already in place by then.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
}

// A new private file that nothing else can have prepared: never an existing file or a link.
// Answers the descriptor, or the negated errno.
int create_private(const fs::path& path) {
  // O_EXCL makes this fail when the name is taken, even by a dangling link, so an existing file is
  // never truncated or written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -errno;
  // The umask may have narrowed the mode; make it exactly owner read and write.
  ::fchmod(fd, 0600);
  return fd;
}

std::optional<std::string> write_durably(int fd, std::string_view bytes) {
  if (auto f = write_all(fd, bytes)) return f;
  // A successful write may only have reached the cache. After fsync the copy can be relied on
  // before the original is given up.
  if (::fsync(fd) != 0) return os_text(errno);
  return std::nullopt;
}

// ---- the file ----

struct FileRecord {
  Settings settings;
  // Set when the file has an api_keys entry at all, even one without usable keys, so that loading
  // knows there is something to remove from the file.
  bool had_api_keys = false;
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Keeps a copy of an unreadable file beside it, so that the next save cannot destroy what the
// user may still want.
Expected<fs::path> set_aside(const fs::path& path, const std::string& bytes) {
  auto stamp = now_ms();
  // A taken name is retried with the next millisecond, so 1000 becomes 1001. Attempts 0 to 15 may
  // go on, which makes 17 tries before the error is answered.
  for (int attempt = 0;; ++attempt, ++stamp) {
    fs::path copy = path;
    copy += ".unreadable-" + std::to_string(stamp);
    int fd = create_private(copy);
    if (fd < 0) {
      if (fd == -EEXIST && attempt < 16) continue;
      return err(os_text(-fd));
    }
    // Closes the descriptor when the write fails and the function leaves early.
    Fd owned(fd);
    if (auto f = write_durably(owned.fd, bytes)) {
      ::unlink(copy.c_str());
      return err(*f);
    }
    // Some file systems report a failed write only at close, so its result is checked before the
    // copy is counted as kept.
    if (::close(owned.release()) != 0) return err(os_text(errno));
    sync_folder(path.parent_path());
    return copy;
  }
}

// An earlier copy of exactly these bytes, if one is already beside the file.
Expected<fs::path> kept_aside(const fs::path& path, const std::string& bytes) {
  // Must match the name that set_aside builds, or earlier copies would not be found and each load
  // of the same bad file would add another.
  const std::string prefix = path.filename().string() + ".unreadable-";
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    // Comparing sizes first means that only copies of equal length are read. An entry that cannot
    // be examined is passed over.
    if (!it->is_regular_file(ec) || it->file_size(ec) != bytes.size() || ec) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string held(bytes.size(), '\0');
    if (in.read(held.data(), static_cast<std::streamsize>(held.size())) && held == bytes) return it->path();
  }
  // Also the answer when the folder cannot be listed; the caller then makes a fresh copy, at worst
  // a duplicate.
  return err("no earlier copy");
}

}  // namespace

Expected<std::optional<fs::path>> move_aside(const fs::path& path) {
  struct stat st {};
  // Looks at the entry itself, so a link is moved aside as a link, even a dangling one. An empty
  // optional tells the caller that there was nothing to move.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<fs::path>();
    return err(os_text(errno));
  }
  auto stamp = now_ms();
  for (int attempt = 0;; ++attempt, ++stamp) {
    fs::path aside = path;
    aside += ".unreadable-" + std::to_string(stamp);
    // A plain rename would replace an earlier copy of the same millisecond.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      sync_folder(path.parent_path());
      return std::optional<fs::path>(aside);
    }
    // Saved at once because the calls in the fallback below set errno themselves.
    int e = errno;
    // File systems without the flag: look first, then rename.
    if (e == EINVAL) {
      struct stat taken {};
      // A taken name is reported as EEXIST, just as the flag would have done, so both ways share
      // the retry below.
      if (::lstat(aside.c_str(), &taken) == 0)
        e = EEXIST;
      else if (::rename(path.c_str(), aside.c_str()) == 0) {
        sync_folder(path.parent_path());
        return std::optional<fs::path>(aside);
      } else
        e = errno;
    }
    if (e == EEXIST && attempt < 16) continue;
    // The file vanished between the first look and the rename, which gives the same answer as
    // never having found it.
    if (e == ENOENT) return std::optional<fs::path>();
    return err(os_text(e));
  }
}

namespace {

Expected<FileRecord> read_settings_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    // No file yet means the defaults. Any other failure is answered as an error, so that a file
    // which merely cannot be opened is not mistaken for an absent one and later overwritten.
    if (errno == ENOENT) return FileRecord{};
    return err(os_text(errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  FileRecord record;
  auto parsed = parse_without_repeats(text);
  // The reader's own message may quote the text, and the text may hold keys: it is not logged.
  Fault fault = parsed ? read_settings(*parsed, record.settings) : Fault(parsed.error());
  if (!fault) {
    record.had_api_keys = parsed->contains("api_keys");
    return record;
  }
  // The same unreadable text at every start (a save that never came) is kept once, not once per start.
  auto copy = kept_aside(path, text);
  // An existing copy is reused; a new one is made only when none holds exactly these bytes.
  if (!copy) copy = set_aside(path, text);
  // Without a copy the load fails instead of answering the defaults, since a save of those
  // defaults would then destroy the only text there is.
  if (!copy) return err("settings.json is not a readable settings record and could not be set aside: " + copy.error());
  log()->warn("settings.json is not a readable settings record ({}); kept it as {} and answering the defaults",
              logging::outside(*fault), copy->string());
  // A new record, not the one above, which may hold the fields that were read before the fault.
  return FileRecord{};
}

Expected<std::monostate> write_settings_file(const fs::path& path, const Settings& settings) {
  std::string text;
  // dump throws when a string is not valid UTF-8. Building the text before the replacement begins
  // keeps such a failure away from the file.
  try {
    // The one place where the file's text is made, so keys held in settings never reach the disk
    // from here.
    text = to_json(settings, WithKeys::No).dump(2);
  } catch (const Json::exception& e) {
    return err(e.what());
  }
  return replace_file_atomically(path, text);
}

Expected<fs::path> settings_path(const App& app) {
  // Creates the folder when it is missing, so merely asking for the path can change the disk.
  auto folder = config_folder(app);
  if (!folder) return err(folder.error());
  return *folder / "settings.json";
}

// ---- the keys ----

std::string keys_service(const App& app) { return app.identifier + ":provider-keys"; }

// Ties a keychain account to its member in ApiKeysSettings, so loading and saving treat the
// providers in one loop. A further provider needs a row in the table as well as its lines in
// read_keys and to_json.
struct Provider {
  const char* account;
  std::optional<std::string> ApiKeysSettings::*key;
};
constexpr Provider kProviders[] = {{"anthropic", &ApiKeysSettings::anthropic}, {"openai", &ApiKeysSettings::openai}};

std::optional<std::string> non_empty(const std::optional<std::string>& s) {
  // An empty key counts as no key: loading does not move it to the keychain, and saving it removes
  // the stored one.
  return s && !s->empty() ? s : std::nullopt;
}

}  // namespace

// The names written here must match those that read_settings asks for. A name spelled differently
// would raise no fault; the value would quietly fall back to its default at the next load.
Json to_json(const Settings& s, WithKeys keys) {
  Json j = Json::object();
  j["workspace_root"] = opt_text(s.workspace_root);
  Json window = Json::object();
  window["width"] = number_or_null(s.window.width);
  window["height"] = number_or_null(s.window.height);
  // JSON has no form for infinity or NaN, so such a position is written as null, like an unset
  // one, and reads back as unset.
  window["x"] = s.window.x ? number_or_null(*s.window.x) : Json(nullptr);
  window["y"] = s.window.y ? number_or_null(*s.window.y) : Json(nullptr);
  j["window"] = std::move(window);
  Json editor = Json::object();
  editor["open_paths"] = s.editor.open_paths;
  editor["active_path"] = opt_text(s.editor.active_path);
  j["editor"] = std::move(editor);
  Json agents = Json::object();
  agents["reviewer"] = s.agents.reviewer;
  agents["security"] = s.agents.security;
  agents["qa"] = s.agents.qa;
  j["agents"] = std::move(agents);
  Json theme = Json::object();
  theme["mode"] = s.theme.mode;
  j["theme"] = std::move(theme);
  // Without keys the whole entry is left out, not written as nulls; otherwise had_api_keys would
  // be set at every load and the file rewritten each time.
  if (keys == WithKeys::Yes) {
    Json k = Json::object();
    k["anthropic"] = opt_text(s.api_keys.anthropic);
    k["openai"] = opt_text(s.api_keys.openai);
    j["api_keys"] = std::move(k);
  }
  Json models = Json::object();
  models["anthropic"] = s.models.anthropic;
  models["openai"] = s.models.openai;
  j["models"] = std::move(models);
  Json routing = Json::object();
  for (const auto& [slot, e] : s.agent_routing) {
    Json entry = Json::object();
    entry["provider"] = e.provider;
    entry["model"] = e.model;
    routing[slot] = std::move(entry);
  }
  j["agent_routing"] = std::move(routing);
  Json nicknames = Json::object();
  for (const auto& [slot, name] : s.agent_nicknames) nicknames[slot] = name;
  j["agent_nicknames"] = std::move(nicknames);
  j["onboarding_complete"] = s.onboarding_complete;
  j["tour_completed"] = s.tour_completed;
  j["onboarded_workspaces"] = s.onboarded_workspaces;
  j["tour_prompted_workspaces"] = s.tour_prompted_workspaces;
  // null stands for no value set, which is different from 0 days; read_opt_u32 keeps the two
  // apart.
  j["checkpoint_retention_days"] = s.checkpoint_retention_days ? Json(*s.checkpoint_retention_days) : Json(nullptr);
  return j;
}

Expected<Settings> settings_from_json(const Json& value) {
  // Starts from the defaults, so a record with only some of the keys is complete after reading.
  Settings s;
  if (auto fault = read_settings(value, s)) return err(*fault);
  return s;
}

std::optional<std::string> settings_record_fault(const Json& value) {
  // Filled only to run the same checks as a real read, then thrown away. An empty answer means
  // that the record is acceptable.
  Settings s;
  return read_settings(value, s);
}

Expected<fs::path> config_folder(const App& app) {
  if (app.config_dir.empty()) return err("the application configuration folder is unknown");
  std::error_code ec;
  // Missing parents are made too, and a folder that already exists is no error.
  fs::create_directories(app.config_dir, ec);
  if (ec) return err(ec.message());
  return app.config_dir;
}

FileReplacement::FileReplacement(fs::path path, fs::path temp, int fd)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}

// A replacement dropped before its commit leaves the target untouched and removes the temporary
// file.
FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::abandon() {
  // A negative descriptor marks a replacement that is finished or given up, so a second call, or
  // the destructor after a commit, does nothing.
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  ::unlink(temp_.c_str());
}

Expected<std::unique_ptr<FileReplacement>> FileReplacement::begin(const fs::path& path) {
  fs::path temp = path;
  // Sits beside the target, as in settings.json.velmar-tmp, because a rename works only within one
  // file system. The fixed name allows one replacement of a given path at a time.
  temp += ".velmar-tmp";
  int fd = create_private(temp);
  // A sibling left by an earlier failed rename would block every later save.
  if (fd == -EEXIST && ::unlink(temp.c_str()) == 0) fd = create_private(temp);
  if (fd < 0) return err(os_text(-fd));
  return std::unique_ptr<FileReplacement>(new FileReplacement(path, temp, fd));
}

Expected<std::monostate> FileReplacement::write(std::string_view bytes) {
  // May be called several times to write in pieces. After one failure the temporary file is gone,
  // and later calls get this error instead of continuing a broken text.
  if (fd_ < 0) return err("the replacement was abandoned");
  if (auto f = write_all(fd_, bytes)) {
    abandon();
    return err(*f);
  }
  return std::monostate{};
}

Expected<std::monostate> FileReplacement::commit() {
  if (fd_ < 0) return err("the replacement was abandoned");
  // Has to come before the rename: after a crash the new name could otherwise lead to a file whose
  // contents never reached the disk.
  if (::fsync(fd_) != 0) {
    int e = errno;
    abandon();
    return err(os_text(e));
  }
  // The descriptor is marked as gone before close is called, since it must not be closed twice
  // even on failure. That also makes abandon() a no-op, so the temporary file is removed by hand
  // below.
  if (::close(std::exchange(fd_, -1)) != 0) {
    int e = errno;
    ::unlink(temp_.c_str());
    return err(os_text(e));
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return err(os_text(errno));
  // Comes after the rename because it is the folder's changed entry that has to reach the disk.
  sync_folder(path_.parent_path());
  return std::monostate{};
}

Expected<std::monostate> replace_file_atomically(const fs::path& path, std::string_view bytes) {
  auto file = FileReplacement::begin(path);
  if (!file) return err(file.error());
  // On an early return the unique_ptr destroys the replacement, and path still has its old
  // contents.
  if (auto w = (*file)->write(bytes); !w) return w;
  return (*file)->commit();
}

CommandResult settings_load(CommandContext& ctx) {
  auto path = settings_path(ctx.app);
  if (!path) return err(path.error());
  auto file = read_settings_file(*path);
  if (!file) return err(file.error());
  // A separate copy to receive the keychain's keys; file->settings stays as it was read and is
  // what gets written back.
  Settings result = file->settings;
  const std::string service = keys_service(ctx.app);
  bool file_keeps_keys = false;
  for (const auto& p : kProviders) {
    auto from_file = non_empty(file->settings.api_keys.*p.key);
    auto item = keychain_read(ctx.app, service, p.account);
    // With the keychain unreadable, the file's key is used for this session. It may be the only
    // copy, so the file must not be rewritten without it.
    if (!item) {
      log()->warn("reading the {} key from the keychain failed: {}", p.account, item.error());
      if (from_file) file_keeps_keys = true;
      result.api_keys.*p.key = from_file;
      continue;
    }
    // The keychain wins when both places hold a key, and the file's older copy goes with the
    // rewrite below.
    if (*item) {
      result.api_keys.*p.key = **item;
      continue;
    }
    if (from_file) {
      // The key is written to the keychain before it leaves the file, so a failure in between
      // leaves two copies and never none.
      if (auto moved = keychain_write(ctx.app, service, p.account, *from_file); !moved) {
        log()->warn("moving the {} key from settings.json to the keychain failed: {}", p.account, moved.error());
        file_keeps_keys = true;
      }
    }
    result.api_keys.*p.key = from_file;
  }
  // One key that still depends on the file keeps all of them there. If anthropic was moved and
  // openai failed, the next load finds the first in the keychain and tries the second again. A
  // failed rewrite is only logged and likewise retried at the next load.
  if (file->had_api_keys && !file_keeps_keys) {
    if (auto rewritten = write_settings_file(*path, file->settings); !rewritten)
      log()->warn("rewriting settings.json without its keys failed: {}", rewritten.error());
  }
  return to_json(result, WithKeys::Yes);
}

CommandResult settings_save(CommandContext& ctx) {
  // A malformed record is refused before the keychain or the file is touched.
  auto settings = settings_from_json(ctx.args.raw("settings"));
  if (!settings) return err(settings.error());
  auto path = settings_path(ctx.app);
  if (!path) return err(path.error());
  const std::string service = keys_service(ctx.app);
  // A session without a usable keyring (no session bus, no Secret Service, a prompt cancelled)
  // must not cost the user every other setting: the file is written whatever the keyring says,
  // and only then is its first refusal answered, so that the page can tell the user once.
  std::optional<std::string> keys_not_kept;
  for (const auto& p : kProviders) {
    // Empty here means that the user wants no key, so a stored one is removed below.
    auto wanted = non_empty(settings->api_keys.*p.key);
    auto item = keychain_read(ctx.app, service, p.account);
    if (!item) {
      // With no key to keep, a keyring that cannot be read loses nothing.
      if (wanted && !keys_not_kept) keys_not_kept = item.error();
      continue;
    }
    // Both sides are optional, so this also covers no key wanted and none stored. An unchanged key
    // causes no keychain write.
    if (*item == wanted) continue;
    auto changed =
        wanted ? keychain_write(ctx.app, service, p.account, *wanted) : keychain_remove(ctx.app, service, p.account);
    // Only the first refusal is kept, and the loop goes on so that the other provider's key still
    // gets its chance.
    if (!changed && !keys_not_kept) keys_not_kept = changed.error();
  }
  auto written = write_settings_file(*path, *settings);
  // A failed file write takes precedence over a keychain refusal, which is then not reported.
  if (!written) return err(written.error());
  if (keys_not_kept) return err(*keys_not_kept);
  return ok_null();
}

}  // namespace velmar
