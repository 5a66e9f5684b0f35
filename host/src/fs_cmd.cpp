#include "fs_cmd.h"

#include "created_files.h"
#include "events.h"
#include "ids.h"
#include "json_text.h"
#include "process_cmd.h"
#include "security.h"
#include "workspace_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

namespace velmar {
namespace fs = std::filesystem;

namespace {

void announce(CommandContext& ctx, FsChangeKind kind, const fs::path& path) {
  ctx.app.emit(event::kFsChange, FsChange{kind, lossy_utf8(path.string())});
}

bool lexists(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A confined path with the root it was confined to, whose pin the file steps walk beneath.
struct Resolved {
  WorkspaceRoot root;
  fs::path path;
};

Expected<Resolved> resolve(CommandContext& ctx, std::string_view key, FinalLink final_link = FinalLink::Follow) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto path = canonical_within_workspace(*root, ctx.args.text(key), final_link);
  if (!path) return err(path.error());
  return Resolved{std::move(*root), std::move(*path)};
}

// A pinned root is canonical and checked already; it must not be looked up again by its path.
Expected<fs::path> canonical_root(const WorkspaceRoot& root) {
  // NOLINTNEXTLINE(cppcoreguidelines-slicing): only the path is wanted; the pin stays with the root
  return root.pin ? Expected<fs::path>(fs::path(root)) : canonicalize(root);
}

// A temporary of our own in `dir_fd`: a short random name that no user file is derived from,
// created exclusively so that nothing already there is ever written or removed.
struct Temporary {
  std::string name;
  Fd fd;
};

Expected<Temporary> create_temporary(int dir_fd, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return err(os_text(errno));
    std::string name = temp_name(bytes);
    Fd fd(openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid()) return Temporary{std::move(name), std::move(fd)};
    if (errno != EEXIST || attempt == 8) return err(os_text(errno));
  }
}

Expected<bool> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Full Unicode lower-casing needs a UTF-8 character type; the process locale may be "C".
std::string lower_case(const std::string& text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out = text;
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) {
    std::string out = text;
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  locale_t previous = uselocale(utf8);
  std::string out;
  std::mbstate_t in_state{}, out_state{};
  const char* p = text.data();
  const char* end = p + text.size();
  char buf[MB_LEN_MAX];
  while (p < end) {
    wchar_t wc = 0;
    std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &in_state);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      out.push_back(*p++);
      in_state = std::mbstate_t{};
      continue;
    }
    std::size_t m = std::wcrtomb(buf, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wc))), &out_state);
    if (m == static_cast<std::size_t>(-1))
      out.append(p, n);
    else
      out.append(buf, m);
    p += n;
  }
  uselocale(previous);
  return out;
}

}  // namespace

Json to_json(const DirEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["is_dir"] = e.is_dir;
  j["size"] = e.size;
  j["modified_ms"] = e.modified_ms ? Json(*e.modified_ms) : Json(nullptr);
  return j;
}

std::string temp_name(const unsigned char (&random)[8]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".";
  for (unsigned char b : random) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return name + kTempSuffix;
}

bool is_temp_name(std::string_view name) {
  constexpr std::size_t kLen = 1 + 16 + std::string_view(kTempSuffix).size();
  if (name.size() != kLen || name[0] != '.' || !name.ends_with(kTempSuffix)) return false;
  return std::all_of(name.begin() + 1, name.begin() + 17,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

CommandResult set_workspace(CommandContext& ctx) {
  std::string root = ctx.args.text("root");
  if (root.find('\0') != std::string::npos) return err(kNulInPath);
  auto canon = canonicalize(root);
  if (!canon) return err(canon.error());
  struct stat st {};
  if (stat(canon->c_str(), &st) != 0) return err(os_text(errno));
  if (!S_ISDIR(st.st_mode)) return err("not a directory: " + canon->string());
  auto pin = pin_folder(*canon);
  if (!pin) return err(pin.error());
  {
    auto guard = ctx.state.lock();
    if (!guard) return err(guard.error());
    (*guard)->workspace_root = *canon;
    (*guard)->workspace_pin = std::move(*pin);
  }
  return Json(lossy_utf8(canon->string()));
}

CommandResult get_workspace(CommandContext& ctx) {
  auto guard = ctx.state.lock();
  if (!guard) return err(guard.error());
  const auto& root = (*guard)->workspace_root;
  return root ? Json(lossy_utf8(root->string())) : Json(nullptr);
}

CommandResult get_home_dir(CommandContext&) {
  const char* home = std::getenv("HOME");
  if (!home || !is_valid_utf8(home)) return err("HOME env var not set");
  return Json(std::string(home));
}

namespace {

// One name of a folder as the listing found it: where its text and its sort key lie in the scan's
// text. A record, not strings: a folder of 200,000 names is sorted and kept as one block.
struct Listed {
  std::uint32_t at = 0;      // the name on disk, followed by a NUL
  std::uint32_t key_at = 0;  // the lower-cased shown name, the sort key (often the name itself)
  std::uint16_t size = 0;
  std::uint16_t key_size = 0;
  bool is_dir = false;
};

// A folder's names, folders first, then by lower-cased name (stable).
struct Scan {
  std::string text;
  std::vector<Listed> names;

  const char* c_name(const Listed& l) const { return text.data() + l.at; }
  std::string_view name(const Listed& l) const { return {text.data() + l.at, l.size}; }
  std::string_view key(const Listed& l) const { return {text.data() + l.key_at, l.key_size}; }
  // The name as entries show it: a name that is not valid UTF-8 with stand-ins.
  std::string shown(const Listed& l) const {
    const std::string_view raw = name(l);
    return is_valid_utf8(raw) ? std::string(raw) : lossy_utf8(raw);
  }
};

// Whether lower-casing can change `raw` (or a stand-in for it): only ASCII without capitals cannot.
bool may_lower(std::string_view raw) {
  return std::any_of(raw.begin(), raw.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c & 0x80); });
}

// Sorting small records costs a fraction of sorting names, which a merge sort moves some twenty
// times over in a folder of 200,000. A record holds the key's first 16 bytes, padded with zero
// bytes (which no name holds, so a shorter key still sorts first), and the position, which breaks
// ties: the order is the stable one.
void sort_scan(Scan& scan) {
  struct Sortable {
    std::uint64_t head = 0, next = 0;
    std::uint32_t index = 0;
    bool is_dir = false;
    bool longer = false;  // the key goes on past the 16 bytes held here
  };
  const auto big_endian = [](std::string_view bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
    return v;
  };
  const auto& names = scan.names;
  std::vector<Sortable> order(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view key = scan.key(names[i]);
    order[i] = {big_endian(key), big_endian(key.size() > 8 ? key.substr(8) : std::string_view{}),
                static_cast<std::uint32_t>(i), names[i].is_dir, key.size() > 16};
  }
  std::sort(order.begin(), order.end(), [&scan](const Sortable& a, const Sortable& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    if (a.longer || b.longer) {
      if (const int c = scan.key(scan.names[a.index]).compare(scan.key(scan.names[b.index])); c != 0) return c < 0;
    }
    return a.index < b.index;
  });
  std::vector<Listed> sorted;
  sorted.reserve(names.size());
  for (const Sortable& o : order) sorted.push_back(names[o.index]);
  scan.names = std::move(sorted);
}

// The names of the open folder `dir_fd`, sorted. Only what sorting needs is read here: the type
// comes with the listing on most file systems.
Expected<Scan> scan_open_dir(int dir_fd) {
  // The listing reads through a copy of the descriptor, which closedir closes.
  const int listing_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return err(os_text(errno));
  DIR* dir = fdopendir(listing_fd);
  if (!dir) {
    const int e = errno;
    close(listing_fd);
    return err(os_text(e));
  }
  Scan scan;
  std::optional<std::string> failure;
  for (;;) {
    errno = 0;
    dirent* ent = readdir(dir);
    if (!ent) {
      if (errno != 0) failure = os_text(errno);
      break;
    }
    const std::string_view raw = ent->d_name;
    if (raw == "." || raw == ".." || raw == ".git" || raw == ".DS_Store") continue;
    Listed l;
    if (ent->d_type != DT_UNKNOWN) {
      l.is_dir = ent->d_type == DT_DIR;
    } else {
      struct statx st {};
      if (statx(dirfd(dir), ent->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st) != 0) {
        // Removed between the listing and the look at it: no longer part of the folder.
        if (errno == ENOENT) continue;
        failure = os_text(errno);
        break;
      }
      l.is_dir = S_ISDIR(st.stx_mode);
    }
    // Offsets are 32-bit: a folder whose names fill 4 GiB is refused rather than misread.
    if (scan.text.size() > std::numeric_limits<std::uint32_t>::max() - 4096) {
      failure = os_text(EOVERFLOW);
      break;
    }
    // A name is at most NAME_MAX bytes; its key, with stand-ins and lower-cased, a few times that.
    l.at = l.key_at = static_cast<std::uint32_t>(scan.text.size());
    l.size = l.key_size = static_cast<std::uint16_t>(raw.size());
    scan.text.append(raw);
    scan.text.push_back('\0');
    if (may_lower(raw)) {
      const std::string key = lower_case(is_valid_utf8(raw) ? std::string(raw) : lossy_utf8(raw));
      if (key != raw) {
        l.key_at = static_cast<std::uint32_t>(scan.text.size());
        l.key_size = static_cast<std::uint16_t>(key.size());
        scan.text.append(key);
      }
    }
    scan.names.push_back(l);
  }
  closedir(dir);
  if (failure) return err(*failure);
  sort_scan(scan);
  return scan;
}

// The entries for `count` names of `scan` from `first` on (a scan of `dir_fd`, whose shown path is
// `prefix`). A name removed since the scan is left out; any other failure to look at one fails the whole.
Expected<std::vector<DirEntry>> describe_listed(int dir_fd, std::string prefix, const Scan& scan, std::size_t first,
                                                std::size_t count) {
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::vector<DirEntry> out;
  out.reserve(count);
  for (std::size_t i = first; i < first + count; ++i) {
    const Listed& l = scan.names[i];
    struct statx st {};
    if (statx(dir_fd, scan.c_name(l), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_SIZE | STATX_MTIME, &st) != 0) {
      if (errno == ENOENT) continue;
      return err(os_text(errno));
    }
    DirEntry e;
    e.name = scan.shown(l);
    e.path.reserve(prefix.size() + e.name.size());
    e.path = prefix;
    e.path += e.name;
    e.is_dir = l.is_dir;
    e.size = st.stx_size;
    if ((st.stx_mask & STATX_MTIME) && st.stx_mtime.tv_sec >= 0)
      e.modified_ms = static_cast<std::uint64_t>(st.stx_mtime.tv_sec) * 1000 + st.stx_mtime.tv_nsec / 1000000;
    out.push_back(std::move(e));
  }
  return out;
}

// The entries of the open folder `dir_fd`, whose shown path is `prefix`; the descriptor stays open.
Expected<std::vector<DirEntry>> list_open_dir(int dir_fd, std::string prefix) {
  auto scan = scan_open_dir(dir_fd);
  if (!scan) return err(scan.error());
  return describe_listed(dir_fd, std::move(prefix), *scan, 0, scan->names.size());
}

// An entry's name as the listing shows it may be a stand-in: a name that is not valid UTF-8 is
// shown with U+FFFD and must be refused as its path would be, never opened as another entry.
bool shown_as_is(const DirEntry& e) { return e.name.find("\xEF\xBF\xBD") == std::string::npos; }

}  // namespace

Expected<std::vector<DirEntry>> list_workspace_dir(const WorkspaceRoot& root, std::string_view path) {
  auto resolved = canonical_within_workspace(root, path);
  if (!resolved) return err(resolved.error());
  auto dir_fd = open_dir_nofollow(root, *resolved);
  if (!dir_fd) return err(dir_fd.error());
  return list_open_dir(dir_fd->get(), lossy_utf8(resolved->string()));
}

Expected<OpenDir> open_workspace_dir(const WorkspaceRoot& root, std::string_view path) {
  auto resolved = canonical_within_workspace(root, path);
  if (!resolved) return err(resolved.error());
  auto dir_fd = open_dir_nofollow(root, *resolved);
  if (!dir_fd) return err(dir_fd.error());
  auto fd = std::make_shared<const Fd>(std::move(*dir_fd));
  auto entries = list_open_dir(fd->get(), lossy_utf8(resolved->string()));
  if (!entries) return err(entries.error());
  return OpenDir{std::move(fd), std::move(*entries)};
}

Expected<OpenDir> open_workspace_subdir(const WorkspaceRoot& root, const OpenDir& parent, const DirEntry& entry) {
  // Beneath the parent and without following a link, the folder is where its path leads; anything
  // else (a link, a name shown with U+FFFD, a folder replaced meanwhile) goes the long way.
  if (shown_as_is(entry)) {
    Fd fd(openat(parent.fd->get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) {
      auto shared = std::make_shared<const Fd>(std::move(fd));
      auto entries = list_open_dir(shared->get(), entry.path);
      if (entries) return OpenDir{std::move(shared), std::move(*entries)};
    }
  }
  return open_workspace_dir(root, entry.path);
}

Expected<std::string> read_workspace_text_in(const WorkspaceRoot& root, const Fd& dir, const DirEntry& entry) {
  if (shown_as_is(entry)) {
    // A failure goes the long way below, which also gives the code index its own bound.
    if (auto text = read_regular_file_at(dir.get(), entry.name, entry.path)) {
      if (!is_valid_utf8(*text)) return err("stream did not contain valid UTF-8");
      return std::move(*text);
    }
  }
  // A link (resolved and confined by its path) or a file that changed since the listing.
  return read_workspace_text(root, entry.path);
}

std::vector<std::uint8_t> dir_entries_json(const std::vector<DirEntry>& entries) {
  std::vector<std::uint8_t> out;
  std::size_t estimate = 2;
  for (const auto& e : entries) estimate += e.name.size() + e.path.size() + 96;
  reserve_large(out, estimate);
  auto put = [&out](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& e = entries[i];
    // Key order and forms as to_json(DirEntry) writes them.
    put(i ? R"(,{"name":)" : R"({"name":)");
    append_json_string(out, e.name);
    put(R"(,"path":)");
    append_json_string(out, e.path);
    put(e.is_dir ? R"(,"is_dir":true,"size":)" : R"(,"is_dir":false,"size":)");
    put(std::to_string(e.size));
    put(R"(,"modified_ms":)");
    put(e.modified_ms ? std::to_string(*e.modified_ms) : std::string("null"));
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

Expected<std::string> read_workspace_text(const WorkspaceRoot& root, std::string_view path) {
  auto resolved = canonical_within_workspace(root, path);
  if (!resolved) return err(resolved.error());
  // The root's parent lies outside the workspace, so the root must be told apart before it is opened.
  if (auto canon_root = canonical_root(root); canon_root && *resolved == *canon_root) return err(os_text(EISDIR));
  const std::string shown = lossy_utf8(resolved->string());
  auto dir = open_dir_nofollow(root, resolved->parent_path());
  if (!dir) return err(dir.error());
  const std::string name = resolved->filename().string();
  // "a.txt/" names a folder that is not there; the file must not be read in its place.
  if (struct stat st{};
      names_folder(path) && fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    return err(os_text(ENOTDIR));
  std::uint64_t limit = kMaxReadBytes;
  if (auto canon_root = canonical_root(root); canon_root && *resolved == *canon_root / kCodeIndexFile)
    limit = kMaxCodeIndexBytes;
  auto text = read_regular_file_at(dir->get(), name, shown, limit);
  if (!text) return err(text.error());
  if (!is_valid_utf8(*text)) return err("stream did not contain valid UTF-8");
  return std::move(*text);
}

namespace {

// A folder's sorted names as one paged listing found them, with the folder kept open: every page
// is a slice of the same order, whatever happens in the folder meanwhile.
struct PagedListing {
  std::string id;
  std::string shown;  // the folder's resolved path, as entries' paths begin
  std::shared_ptr<const Fd> fd;
  Scan scan;
};

// The listings still being paged through. One is let go after its last page, and the oldest
// when too many are open (each may hold the names of a very large folder).
class PagedListings {
 public:
  static constexpr std::size_t kOpen = 8;

  std::shared_ptr<const PagedListing> add(PagedListing listing) {
    auto shared = std::make_shared<const PagedListing>(std::move(listing));
    std::lock_guard lock(mutex_);
    if (open_.size() >= kOpen) open_.erase(open_.begin());
    open_.push_back(shared);
    return shared;
  }
  std::shared_ptr<const PagedListing> find(std::string_view id) {
    std::lock_guard lock(mutex_);
    for (const auto& l : open_)
      if (l->id == id) return l;
    return nullptr;
  }
  void drop(std::string_view id) {
    std::lock_guard lock(mutex_);
    std::erase_if(open_, [id](const auto& l) { return l->id == id; });
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<const PagedListing>> open_;
};

PagedListings& paged_listings() {
  static auto* listings = new PagedListings();
  return *listings;
}

// {"listing":…,"total":…,"offset":…, to be followed by the rest of the page's fields.
std::vector<std::uint8_t> page_frame(const PagedListing& listing, std::size_t first, std::size_t reserve) {
  std::vector<std::uint8_t> out;
  reserve_large(out, reserve + listing.id.size() + 96);
  auto put = [&out](std::string_view t) { out.insert(out.end(), t.begin(), t.end()); };
  put(R"({"listing":)");
  append_json_string(out, listing.id);
  put(R"(,"total":)");
  put(std::to_string(listing.scan.names.size()));
  put(R"(,"offset":)");
  put(std::to_string(first));
  return out;
}

// A page of names alone: what a tree of the folder needs, a seventh of the entries' text and no
// look at each entry. Folders come first in the listing, so the page says how many of its names
// are folders.
CommandResult names_page(const PagedListing& listing, std::size_t first, std::size_t count) {
  const Scan& scan = listing.scan;
  std::size_t bytes = 0, dirs = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    bytes += scan.names[i].size + 3;
    if (scan.names[i].is_dir) ++dirs;
  }
  auto out = page_frame(listing, first, bytes);
  auto put = [&out](std::string_view t) { out.insert(out.end(), t.begin(), t.end()); };
  put(R"(,"dirs":)");
  put(std::to_string(dirs));
  put(R"(,"names":[)");
  for (std::size_t i = first; i < first + count; ++i) {
    if (i > first) out.push_back(',');
    const std::string_view raw = scan.name(scan.names[i]);
    if (is_valid_utf8(raw))
      append_json_string(out, raw);
    else
      append_json_string(out, lossy_utf8(raw));
  }
  put("]}");
  return raw_json(std::move(out));
}

CommandResult read_dir_page(const WorkspaceRoot& root, std::string_view path, std::uint64_t limit, std::uint64_t offset,
                            const std::optional<std::string>& id, bool names_only) {
  auto resolved = canonical_within_workspace(root, path);
  if (!resolved) return err(resolved.error());
  const std::string shown = lossy_utf8(resolved->string());
  std::shared_ptr<const PagedListing> listing;
  if (id) {
    listing = paged_listings().find(*id);
    if (!listing) return err(kListingGone);
    // Also refuses a listing of the same path in a workspace opened since.
    if (listing->shown != shown) return err("listing " + *id + " is not of " + shown);
  } else {
    auto dir_fd = open_dir_nofollow(root, *resolved);
    if (!dir_fd) return err(dir_fd.error());
    auto fd = std::make_shared<const Fd>(std::move(*dir_fd));
    auto scan = scan_open_dir(fd->get());
    if (!scan) return err(scan.error());
    listing = paged_listings().add(PagedListing{new_uuid_v4(), shown, std::move(fd), std::move(*scan)});
  }
  const std::size_t total = listing->scan.names.size();
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(offset, total));
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, total - first));
  if (names_only) {
    if (first + count >= total) paged_listings().drop(listing->id);
    return names_page(*listing, first, count);
  }
  auto entries = describe_listed(listing->fd->get(), shown, listing->scan, first, count);
  if (!entries) return err(entries.error());
  if (first + count >= total) paged_listings().drop(listing->id);

  const auto list = dir_entries_json(*entries);
  auto out = page_frame(*listing, first, list.size());
  auto put = [&out](std::string_view t) { out.insert(out.end(), t.begin(), t.end()); };
  put(R"(,"entries":)");
  out.insert(out.end(), list.begin(), list.end());
  out.push_back('}');
  return raw_json(std::move(out));
}

}  // namespace

CommandResult read_dir(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  const auto limit = ctx.args.opt_count("limit");
  const auto offset = ctx.args.opt_count("offset");
  const auto listing = ctx.args.opt_text("listing");
  const bool names_only = ctx.args.opt_boolean("namesOnly");
  if (limit) return read_dir_page(*root, ctx.args.text("path"), *limit, offset.value_or(0), listing, names_only);
  if (offset || listing || names_only) return err(kPageWithoutLimit);
  auto entries = list_workspace_dir(*root, ctx.args.text("path"));
  if (!entries) return err(entries.error());
  return raw_json(dir_entries_json(*entries));
}

CommandResult read_file(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto text = read_workspace_text(*root, ctx.args.text("path"));
  if (!text) return err(text.error());
  return Json(std::move(*text));
}

namespace {

// Why an agent's write of `given`, resolved to `path`, would be refused, found without writing.
std::optional<std::string> agent_write_refusal(const WorkspaceRoot& root, const fs::path& path,
                                               std::string_view given) {
  auto dir = open_agent_dir(root, path, given, MissingDirs::Probe);
  if (!dir) return dir.error();
  if (auto canon_root = canonical_root(root); (canon_root && *canon_root == path) || names_folder(given))
    return os_text(EISDIR);
  // Replacing a folder fails at the rename, after the temporary was written.
  if (struct stat st{}; dir->valid() && fstatat(dir->get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(st.st_mode))
    return os_text(EISDIR);
  return std::nullopt;
}

}  // namespace

CommandResult write_file_atomic(CommandContext& ctx) {
  auto r = resolve(ctx, "path");
  if (!r) return err(r.error());
  const fs::path& path = r->path;
  const std::string given = ctx.args.text("path");
  // Present, even empty, when the write is an agent's; the editor's own saves send none.
  const std::optional<std::string> agent = ctx.args.opt_text("agentCheckpoint");
  if (agent) {
    if (auto refused = open_agent_dir(r->root, path, given, MissingDirs::Probe); !refused) return err(refused.error());
  }
  // The root's own name lies in the folder above the workspace; "new/." must not become a file "new".
  if (auto canon_root = canonical_root(r->root); (canon_root && *canon_root == path) || names_folder(given))
    return err(os_text(EISDIR));
  auto dir = agent ? open_agent_dir(r->root, path, given, MissingDirs::Create)
                   : make_dirs_nofollow(r->root, path.parent_path());
  if (!dir) return err(dir.error());
  const std::string name = path.filename().string();

  struct stat st {};
  const bool existed = fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  bool keep_mode = existed && S_ISREG(st.st_mode);
  // Dotenv files hold secrets: a new one is the owner's alone; an existing one keeps its mode.
  const bool dotenv = name == ".env" || name.starts_with(".env.");
  mode_t mode = keep_mode ? (st.st_mode & 07777) : dotenv ? 0600 : 0666;
  // The record of what this checkpoint's agents created, read before anything is written.
  std::optional<created_files::Log> created, created_before;
  if (agent && !agent->empty()) {
    auto log = created_files::load_for_checkpoint(r->root, *agent);
    if (!log) return err(log.error());
    created_before = *log;
    auto canon_root = canonical_root(r->root);
    if (!canon_root) return err(canon_root.error());
    const std::string rel = path.lexically_relative(*canon_root).generic_string();
    auto it = std::find_if(log->entries.begin(), log->entries.end(),
                           [&](const created_files::Entry& e) { return e.path == rel; });
    const std::string sha = created_files::sha256_hex(ctx.args.text("contents"));
    if (it != log->entries.end()) {
      it->sha256 = sha;
      created = std::move(*log);
    } else if (!existed) {
      log->entries.push_back({rel, sha});
      created = std::move(*log);
    }
  }
  auto tmp = create_temporary(dir->get(), mode);
  if (!tmp) return err(tmp.error());

  auto fail = [&](const std::string& text) -> CommandResult {
    unlinkat(dir->get(), tmp->name.c_str(), 0);
    return err(text);
  };
  if (keep_mode && fchmod(tmp->fd.get(), mode) != 0) return fail(os_text(errno));
  if (auto wrote = write_all(tmp->fd.get(), ctx.args.text("contents")); !wrote) return fail(wrote.error());
  if (fsync(tmp->fd.get()) != 0) return fail(os_text(errno));
  if (close(tmp->fd.release()) != 0) return fail(os_text(errno));
  // Recorded before the file is in place, so that no file the AI made goes unrecorded.
  if (created) {
    if (auto saved = created_files::save(*created); !saved) return fail(saved.error());
  }
  if (renameat(dir->get(), tmp->name.c_str(), dir->get(), name.c_str()) != 0) {
    const std::string why = os_text(errno);
    if (created) (void)created_files::save(*created_before);
    return fail(why);
  }
  // Without it the rename itself may not survive a crash.
  fsync(dir->get());
  announce(ctx, FsChangeKind::Modify, path);
  return ok_null();
}

CommandResult agent_write_check(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  Json out = Json::array();
  for (const auto& given : ctx.args.text_list("paths")) {
    Json row = Json::object();
    row["path"] = given;
    auto path = canonical_within_workspace(*root, given);
    std::optional<std::string> refusal = path ? agent_write_refusal(*root, *path, given) : path.error();
    row["error"] = refusal ? Json(*refusal) : Json(nullptr);
    out.push_back(std::move(row));
  }
  return out;
}

CommandResult create_file(CommandContext& ctx) {
  auto r = resolve(ctx, "path");
  if (!r) return err(r.error());
  const fs::path& path = r->path;
  const std::string exists = "path already exists: " + path.string();
  if (lexists(path)) return err(exists);
  if (names_folder(ctx.args.text("path"))) return err(os_text(EISDIR));
  auto dir = make_dirs_nofollow(r->root, path.parent_path());
  if (!dir) return err(dir.error());
  // Written aside and then put in place without replacing: a full disk or a failed write
  // leaves no truncated file under the user's name.
  auto tmp = create_temporary(dir->get(), 0666);
  if (!tmp) return err(tmp.error());
  auto fail = [&](const std::string& text) -> CommandResult {
    unlinkat(dir->get(), tmp->name.c_str(), 0);
    return err(text);
  };
  if (auto contents = ctx.args.opt_text("contents")) {
    if (auto wrote = write_all(tmp->fd.get(), *contents); !wrote) return fail(wrote.error());
  }
  if (close(tmp->fd.release()) != 0) return fail(os_text(errno));
  const std::string name = path.filename().string();
  if (renameat2(dir->get(), tmp->name.c_str(), dir->get(), name.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    // Some file systems cannot rename without replacing; a hard link cannot replace either.
    if (e == EINVAL && linkat(dir->get(), tmp->name.c_str(), dir->get(), name.c_str(), 0) == 0) {
      unlinkat(dir->get(), tmp->name.c_str(), 0);
    } else {
      if (e == EINVAL) e = errno;
      return fail(e == EEXIST ? exists : os_text(e));
    }
  }
  announce(ctx, FsChangeKind::Create, path);
  return ok_null();
}

CommandResult create_dir(CommandContext& ctx) {
  auto r = resolve(ctx, "path");
  if (!r) return err(r.error());
  auto dir = make_dirs_nofollow(r->root, r->path);
  if (!dir) return err(dir.error());
  announce(ctx, FsChangeKind::Create, r->path);
  return ok_null();
}

CommandResult create_dir_unscoped(CommandContext& ctx) {
  std::string path = ctx.args.text("path");
  if (path.find('\0') != std::string::npos) return err(kNulInPath);
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return err(ec.message());
  return ok_null();
}

CommandResult rename_path(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto from = canonical_within_workspace(*root, ctx.args.text("from"), FinalLink::Keep);
  if (!from) return err(from.error());
  auto to = canonical_within_workspace(*root, ctx.args.text("to"), FinalLink::Keep);
  if (!to) return err(to.error());
  if (!lexists(*from)) return err("source does not exist: " + from->string());
  const std::string taken = "destination already exists: " + to->string();
  if (lexists(*to)) return err(taken);
  auto to_dir = make_dirs_nofollow(*root, to->parent_path());
  if (!to_dir) return err(to_dir.error());
  auto from_dir = open_dir_nofollow(*root, from->parent_path());
  if (!from_dir) return err(from_dir.error());
  if (renameat2(from_dir->get(), from->filename().c_str(), to_dir->get(), to->filename().c_str(), RENAME_NOREPLACE) !=
      0)
    return err(errno == EEXIST ? taken : os_text(errno));
  announce(ctx, FsChangeKind::Rename, *to);
  return ok_null();
}

CommandResult delete_path(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto path = canonical_within_workspace(*root, ctx.args.text("path"), FinalLink::Keep);
  if (!path) return err(path.error());
  if (!lexists(*path)) return err("path does not exist: " + path->string());
  auto canon_root = canonical_root(*root);
  if (!canon_root) return err(canon_root.error());
  if (*path == *canon_root) return err("refusing to delete the workspace root");
  auto dir = open_dir_nofollow(*root, path->parent_path());
  if (!dir) return err(dir.error());
  auto removed = remove_tree_at(dir->get(), path->filename().string());
  if (!removed) return err(removed.error());
  announce(ctx, FsChangeKind::Remove, *path);
  return ok_null();
}

CommandResult path_exists(CommandContext& ctx) {
  auto r = resolve(ctx, "path");
  if (!r) {
    if (r.error() == kNoWorkspace || r.error() == kPoisonedLock) return err(r.error());
    return Json(false);
  }
  return Json(lexists(r->path));
}

CommandResult path_exists_unscoped(CommandContext& ctx) {
  std::string path = ctx.args.text("path");
  if (path.find('\0') != std::string::npos) return Json(false);
  struct stat st {};
  return Json(stat(path.c_str(), &st) == 0);
}

CommandResult watch_workspace(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  // The pin keeps a removed root's inode alive, so its watch hears of the removal only later.
  const bool root_intact = canonical_within_workspace(*root, "").ok();
  std::unique_ptr<WatcherHandle> old;
  {
    auto guard = ctx.state.lock();
    if (!guard) return err(guard.error());
    auto* current = dynamic_cast<WorkspaceWatcher*>((*guard)->watcher.get());
    // Walking a large tree again (dependency folders) on every re-open costs seconds.
    if (current && current->root() == *root && current->watching() && root_intact) return ok_null();
    old = std::move((*guard)->watcher);
  }
  // Its thread may be inside its window; it is joined here, outside the lock.
  old.reset();

  const App* app = &ctx.app;
  std::string root_text = lossy_utf8(root->string());
  WatcherOptions options;
  options.on_partial = [app, root_text](const PartialWatch& partial) {
    app->emit(event::kFsWatchPartial, FsWatchPartial{root_text, partial.watched});
  };
  auto watcher = start_workspace_watcher(
      *root,
      [app, root_text] {
        app->emit(event::kFsChange, FsChange{FsChangeKind::Modify, root_text});
      },
      std::move(options));
  if (!watcher) return err(watcher.error());
  {
    auto guard = ctx.state.lock();
    if (!guard) return err(guard.error());
    old = std::move((*guard)->watcher);
    (*guard)->watcher = std::move(*watcher);
  }
  old.reset();
  return ok_null();
}

}  // namespace velmar
