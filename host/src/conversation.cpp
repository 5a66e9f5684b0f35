#include "conversation.h"

#include "ids.h"
#include "json_limits.h"
#include "json_text.h"
#include "logging.h"
#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace velmar {
namespace {

namespace fs = std::filesystem;

auto& log() {
  static auto logger = logging::get("velmar_lib::conversation");
  return logger;
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// A generic JSON object of the store keeps its keys in ascending byte order at every depth.
nlohmann::json sorted(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = sorted(*it);
      return out;
    }
    case Json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : v) out.push_back(sorted(item));
      return out;
    }
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>();
    case Json::value_t::number_float: return v.get<double>();
    default: return nullptr;
  }
}

std::string os_text(int code) { return std::generic_category().message(code); }

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;
  const std::size_t n = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + static_cast<std::size_t>(k)];
    s.compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string conversation_file_name(std::string_view workspace_root) {
  std::string message(workspace_root);
  message += '\xff';
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(message)));
  return std::string(hex) + ".json";
}

Expected<fs::path> conversation_path(const App& app, std::string_view workspace_root) {
  auto config = config_folder(app);
  if (!config) return err(config.error());
  fs::path folder = *config / "conversations";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  return folder / conversation_file_name(workspace_root);
}

namespace {

// The stored list, or the error of the step that failed; a file that is missing is an empty list.
Expected<Json> read_list(const App& app, std::string_view workspace_root) {
  auto path = conversation_path(app, workspace_root);
  if (!path) return err(path.error());
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return Json::array();
    return err(os_text(errno));
  }
  // Whatever cannot be read as a list is an error, never an empty conversation: the page sets
  // such a file aside before anything is saved in its place.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_text(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err(os_text(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!valid_utf8(text)) return err("stream did not contain valid UTF-8");
  auto list = parse_json_bounded(text, "conversation file");
  if (!list) return err(list.error());
  if (!list->is_array()) return err("invalid conversation file: not a list");
  return std::move(*list);
}

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Splits the entries into pieces of about `budget` bytes of JSON each.
class Piecer {
 public:
  Piecer(std::size_t budget, std::size_t slice) : budget_(budget), slice_(slice) {}

  void entry(const Json& value) {
    std::vector<Json> paths;
    std::vector<const std::string*> texts;
    Json path = Json::array();
    Json kept = strip(value, path, paths, texts);
    if (texts.empty()) {
      std::string op = R"({"entry":)";
      op += dump(value);
      op += '}';
      add(op);
      return;
    }
    std::string op = R"({"entry":)";
    op += dump(kept);
    op += R"(,"long":)";
    op += dump(Json(paths));
    op += '}';
    add(op);
    for (const std::string* text : texts) slices(*text);
  }

  std::vector<Bytes> finish() {
    if (count_ > 0 || pieces_.empty()) close();
    return std::move(pieces_);
  }

 private:
  // The value with every string longer than a slice left empty; the paths and the strings taken
  // out, in the order in which they are sent.
  Json strip(const Json& v, Json& path, std::vector<Json>& paths, std::vector<const std::string*>& texts) const {
    if (v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      if (text.size() <= slice_) return v;
      paths.push_back(path);
      texts.push_back(&text);
      return "";
    }
    if (v.is_object()) {
      Json out = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        path.push_back(it.key());
        out[it.key()] = strip(*it, path, paths, texts);
        path.erase(path.size() - 1);
      }
      return out;
    }
    if (v.is_array()) {
      Json out = Json::array();
      for (std::size_t i = 0; i < v.size(); ++i) {
        path.push_back(i);
        out.push_back(strip(v[i], path, paths, texts));
        path.erase(path.size() - 1);
      }
      return out;
    }
    return v;
  }

  // Cut on character boundaries: the page joins the slices as they come.
  void slices(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = std::min(text.size(), at + slice_);
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
      std::string op = R"({"text":)";
      std::string_view part = text.substr(at, end - at);
      op.reserve(op.size() + json_string_size(part) + 16);
      append_json_string(op, part);
      if (end == text.size()) op += R"(,"last":true)";
      op += '}';
      add(op);
      at = end;
    }
  }

  void add(std::string_view op) {
    if (count_ > 0 && current_.size() + op.size() + 2 > budget_) close();
    current_.push_back(count_ == 0 ? '[' : ',');
    append(current_, op);
    ++count_;
  }

  void close() {
    if (count_ == 0) current_.push_back('[');
    current_.push_back(']');
    pieces_.push_back(std::move(current_));
    current_.clear();
    count_ = 0;
  }

  std::size_t budget_, slice_;
  Bytes current_;
  std::size_t count_ = 0;
  std::vector<Bytes> pieces_;
};

// Reads handed out and not yet taken whole. A page that reloads mid-read leaves one behind, so
// only the latest few are kept, and a new read of a root replaces the one before.
struct PendingRead {
  std::string root;
  std::vector<Bytes> pieces;
  std::size_t taken = 0;
};

constexpr std::size_t kKeptReads = 4;

std::mutex g_reads_mutex;
std::deque<std::pair<std::string, PendingRead>> g_reads;

// An entry as the one-call save lays it out inside its list: one level in, keys sorted.
std::string entry_text(const Json& entry) {
  nlohmann::json one = nlohmann::json::array();
  one.push_back(sorted(entry));
  const std::string list = one.dump(2);
  return list.substr(4, list.size() - 6);  // without "[\n  " and "\n]"
}

// Where `path` leads inside `entry`, or null when it leads to no string.
Json* string_at(Json& entry, const Json& path) {
  Json* at = &entry;
  for (const auto& key : path) {
    if (key.is_string() ? !at->is_object() || !at->contains(key.get_ref<const std::string&>())
                        : !at->is_array() || key.get<std::size_t>() >= at->size())
      return nullptr;
    at = key.is_string() ? &(*at)[key.get<std::string>()] : &(*at)[key.get<std::size_t>()];
  }
  return at->is_string() ? at : nullptr;
}

// A text's JSON without its quotes: a slice of a long string as the whole string's JSON holds it.
void append_escaped(std::string& out, std::string_view text) {
  std::string quoted;
  quoted.reserve(json_string_size(text));
  append_json_string(quoted, text);
  out.append(quoted, 1, quoted.size() - 2);
}

// The pieces' steps read back into the file's text, the host's side of the page's
// ConversationAssembly. An entry's long strings are written out as their slices come, into the
// places the entry's layout leaves for them, so that no call lays out a whole entry of tens of
// megabytes at once.
// The check lays the json members' throwing conversions on the implicit special members, which never convert.
class Assembly {  // NOLINT(bugprone-exception-escape)
 public:
  // Takes one piece and adds the file's text it makes to `out`. An error ends the assembly.
  std::optional<std::string> take(const Json& piece, std::string& out) {
    if (!piece.is_array()) return "not a list of steps";
    for (const auto& step : piece)
      if (auto f = this->step(step, out)) return f;
    return std::nullopt;
  }
  bool inside_entry() const { return sent_ < holes_.size(); }
  std::size_t entries() const { return entries_; }

 private:
  std::optional<std::string> step(const Json& step, std::string& out) {
    if (!step.is_object()) return "a step is not an object";
    if (step.contains("entry")) {
      if (inside_entry()) return "an entry began before the long strings of the one before";
      const Json none = Json::array();
      const Json& paths = step.contains("long") ? step["long"] : none;
      if (!paths.is_array()) return "invalid long strings";
      for (const auto& path : paths)
        if (!path.is_array() || !std::all_of(path.begin(), path.end(),
                                             [](const Json& k) { return k.is_string() || k.is_number_unsigned(); }))
          return "invalid long string path";
      out += entries_++ == 0 ? "[\n  " : ",\n  ";
      if (paths.empty()) {
        out += entry_text(step["entry"]);
        return std::nullopt;
      }
      return open(step["entry"], paths, out);
    }
    const auto text = step.find("text");
    if (text == step.end() || !text->is_string() || !inside_entry()) return "a slice of text outside a long string";
    Hole& hole = holes_[order_[sent_]];
    append_escaped(order_[sent_] == written_ ? out : hole.early, text->get_ref<const std::string&>());
    const auto last = step.find("last");
    if (last == step.end() || *last != true) return std::nullopt;
    hole.whole = true;
    ++sent_;
    // The layout as far as the strings have come whole, in the layout's order.
    while (written_ < holes_.size() && holes_[written_].whole) {
      out += holes_[written_].early;
      out += holes_[written_].after;
      ++written_;
    }
    if (!inside_entry()) {
      holes_.clear();
      order_.clear();
      sent_ = written_ = 0;
    }
    return std::nullopt;
  }

  // Lays out the entry with a mark of its own in each long string's place, and writes it up to
  // the first of them.
  std::optional<std::string> open(const Json& entry, const Json& paths, std::string& out) {
    const std::string seed = new_uuid_v4();
    Json marked = entry;
    std::vector<std::string> marks;
    for (const auto& path : paths) {
      Json* at = string_at(marked, path);
      // Each long string has a place of its own, left empty: a second string for one would be lost.
      if (!at || !at->get_ref<const std::string&>().empty()) return "a long string's path leads nowhere";
      marks.push_back("\"" + seed + "-" + std::to_string(marks.size()) + "\"");
      *at = marks.back().substr(1, marks.back().size() - 2);
    }
    const std::string text = entry_text(marked);
    std::vector<std::pair<std::size_t, std::size_t>> found;  // where, and which path's
    for (std::size_t i = 0; i < marks.size(); ++i) found.emplace_back(text.find(marks[i]), i);
    std::sort(found.begin(), found.end());
    holes_.resize(marks.size());
    order_.resize(marks.size());
    std::size_t at = 0;
    for (std::size_t h = 0; h < found.size(); ++h) {
      const auto [where, path] = found[h];
      (h == 0 ? out : holes_[h - 1].after).append(text, at, where + 1 - at);
      at = where + marks[path].size() - 1;
      order_[path] = h;
    }
    holes_.back().after.assign(text, at);
    return std::nullopt;
  }

  // A long string's place in the entry's layout, in the layout's order: what has come of its text
  // while a place before it is still open, and the layout up to the next place.
  struct Hole {
    std::string early;
    std::string after;
    bool whole = false;
  };
  std::vector<Hole> holes_;
  std::vector<std::size_t> order_;  // the place of each long string, in the order the strings come
  std::size_t sent_ = 0;            // long strings come whole
  std::size_t written_ = 0;         // places written out
  std::size_t entries_ = 0;
};

// A save in pieces: the file's new text goes to a temporary sibling as the pieces come.
// Only the latest write of a root is kept; a newer write or a one-call save drops it.
struct PendingWrite {
  std::string root;
  std::unique_ptr<FileReplacement> file;
  Assembly assembly;
  std::uint32_t pieces = 0;
};

std::mutex g_writes_mutex;
std::map<std::string, PendingWrite> g_writes;

void drop_writes_of(const std::string& root) {
  std::erase_if(g_writes, [&](const auto& w) { return w.second.root == root; });
}

}  // namespace

std::vector<std::vector<std::uint8_t>> conversation_pieces(const Json& list, std::size_t budget, std::size_t slice) {
  Piecer piecer(budget, slice);
  for (const auto& entry : list) piecer.entry(entry);
  return piecer.finish();
}

CommandResult conversation_load(CommandContext& ctx) {
  auto list = read_list(ctx.app, ctx.args.text("workspaceRoot"));
  if (!list) return err(list.error());
  return std::move(*list);
}

CommandResult conversation_read(CommandContext& ctx) {
  const std::string root(ctx.args.text("workspaceRoot"));
  auto list = read_list(ctx.app, root);
  if (!list) return err(list.error());
  PendingRead read{root, conversation_pieces(*list, kConversationPieceBytes, kConversationSliceBytes), 0};
  const std::size_t count = read.pieces.size();
  std::string id = new_uuid_v4();
  {
    std::lock_guard lock(g_reads_mutex);
    std::erase_if(g_reads, [&](const auto& r) { return r.second.root == root; });
    if (g_reads.size() >= kKeptReads) g_reads.pop_front();
    g_reads.emplace_back(id, std::move(read));
  }
  Json out = Json::object();
  out["read"] = id;
  out["pieces"] = count;
  return out;
}

CommandResult conversation_read_piece(CommandContext& ctx) {
  const std::string id(ctx.args.text("read"));
  const std::uint32_t index = ctx.args.u32("piece");
  std::lock_guard lock(g_reads_mutex);
  auto it = std::find_if(g_reads.begin(), g_reads.end(), [&](const auto& r) { return r.first == id; });
  if (it == g_reads.end()) return err("no such conversation read: " + id);
  auto& read = it->second;
  if (index >= read.pieces.size() || read.pieces[index].empty())
    return err("no such piece of the conversation read: " + std::to_string(index));
  Json piece = raw_json(std::move(read.pieces[index]));
  if (++read.taken == read.pieces.size()) g_reads.erase(it);
  return piece;
}

CommandResult conversation_set_aside(CommandContext& ctx) {
  auto path = conversation_path(ctx.app, ctx.args.text("workspaceRoot"));
  if (!path) return err(path.error());
  auto aside = move_aside(*path);
  if (!aside) return err(aside.error());
  if (!*aside) return ok_null();
  log()->warn("set the conversation file {} aside as {}", path->string(), (*aside)->string());
  return Json((*aside)->string());
}

CommandResult conversation_save(CommandContext& ctx) {
  const std::string root(ctx.args.text("workspaceRoot"));
  auto path = conversation_path(ctx.app, root);
  if (!path) return err(path.error());
  std::string text;
  try {
    text = sorted(ctx.args.raw("messages")).dump(2);
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
  std::lock_guard lock(g_writes_mutex);
  drop_writes_of(root);
  auto written = replace_file_atomically(*path, text);
  if (!written) return err(written.error());
  return ok_null();
}

CommandResult conversation_write(CommandContext& ctx) {
  const std::string root(ctx.args.text("workspaceRoot"));
  auto path = conversation_path(ctx.app, root);
  if (!path) return err(path.error());
  std::lock_guard lock(g_writes_mutex);
  // Before the new temporary file is made: the older write's is the same sibling.
  drop_writes_of(root);
  auto file = FileReplacement::begin(*path);
  if (!file) return err(file.error());
  std::string id = new_uuid_v4();
  g_writes.emplace(id, PendingWrite{root, std::move(*file), {}, 0});
  Json out = Json::object();
  out["write"] = id;
  return out;
}

CommandResult conversation_write_piece(CommandContext& ctx) {
  const std::string id(ctx.args.text("write"));
  const std::uint32_t index = ctx.args.u32("piece");
  // Parsed before the lock: a megabyte of steps holds no other write.
  auto steps = parse_json_bounded(ctx.args.text("steps"), "conversation piece");
  std::lock_guard lock(g_writes_mutex);
  auto it = g_writes.find(id);
  if (it == g_writes.end()) return err("no such conversation write: " + id);
  auto& write = it->second;
  auto fail = [&](const std::string& why) -> CommandResult {
    g_writes.erase(it);
    return err(why);
  };
  if (!steps) return fail(steps.error());
  if (index != write.pieces)
    return fail("piece " + std::to_string(index) + " of the conversation write out of order, expected " +
                std::to_string(write.pieces));
  ++write.pieces;
  std::string text;
  try {
    if (auto f = write.assembly.take(*steps, text)) return fail("invalid conversation piece: " + *f);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (auto w = write.file->write(text); !w) return fail(w.error());
  return ok_null();
}

CommandResult conversation_write_commit(CommandContext& ctx) {
  const std::string id(ctx.args.text("write"));
  const std::uint32_t pieces = ctx.args.u32("pieces");
  std::lock_guard lock(g_writes_mutex);
  auto it = g_writes.find(id);
  if (it == g_writes.end()) return err("no such conversation write: " + id);
  PendingWrite write = std::move(it->second);
  g_writes.erase(it);
  if (pieces != write.pieces)
    return err("the conversation write has " + std::to_string(write.pieces) + " pieces, not " + std::to_string(pieces));
  if (write.assembly.inside_entry()) return err("invalid conversation piece: the conversation ended inside an entry");
  if (auto w = write.file->write(write.assembly.entries() == 0 ? "[]" : "\n]"); !w) return err(w.error());
  auto done = write.file->commit();
  if (!done) return err(done.error());
  return ok_null();
}

}  // namespace velmar
