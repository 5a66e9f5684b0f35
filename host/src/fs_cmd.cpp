#include "fs_cmd.h"

#include "events.h"
#include "process_cmd.h"
#include "security.h"
#include "workspace_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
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

Expected<fs::path> resolve(CommandContext& ctx, std::string_view key,
                           FinalLink final_link = FinalLink::Follow) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  return canonical_within_workspace(*root, ctx.args.text(key), final_link);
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

std::optional<std::uint64_t> millis(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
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

std::string temp_sibling_name(const std::string& name) {
  // The extension is what follows the last dot, unless that dot leads the name (".env").
  auto dot = name.rfind('.');
  bool has_ext = dot != std::string::npos && dot > 0;
  if (!has_ext) return name + "..velmar-tmp";
  if (!is_valid_utf8(std::string_view(name).substr(dot + 1))) return name.substr(0, dot) + "..velmar-tmp";
  return name + ".velmar-tmp";
}

CommandResult set_workspace(CommandContext& ctx) {
  std::string root = ctx.args.text("root");
  if (root.find('\0') != std::string::npos) return err(kNulInPath);
  auto canon = canonicalize(root);
  if (!canon) return err(canon.error());
  struct stat st {};
  if (stat(canon->c_str(), &st) != 0) return err(os_text(errno));
  if (!S_ISDIR(st.st_mode)) return err("not a directory: " + canon->string());
  {
    auto guard = ctx.state.lock();
    if (!guard) return err(guard.error());
    (*guard)->workspace_root = *canon;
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

CommandResult read_dir(CommandContext& ctx) {
  auto dir_path = resolve(ctx, "path");
  if (!dir_path) return err(dir_path.error());
  auto dir_fd = open_dir_nofollow(*dir_path);
  if (!dir_fd) return err(dir_fd.error());
  DIR* dir = fdopendir(dir_fd->get());
  if (!dir) return err(os_text(errno));
  dir_fd->release();

  std::vector<std::pair<std::string, DirEntry>> keyed;
  std::optional<std::string> failure;
  for (;;) {
    errno = 0;
    dirent* ent = readdir(dir);
    if (!ent) {
      if (errno != 0) failure = os_text(errno);
      break;
    }
    std::string raw = ent->d_name;
    if (raw == "." || raw == ".." || raw == ".git" || raw == ".DS_Store") continue;
    struct stat st {};
    if (fstatat(dirfd(dir), raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Removed between the listing and the look at it: no longer part of the folder.
      if (errno == ENOENT) continue;
      failure = os_text(errno);
      break;
    }
    DirEntry e;
    e.name = lossy_utf8(raw);
    e.path = lossy_utf8((*dir_path / raw).string());
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.modified_ms = millis(st.st_mtim);
    keyed.emplace_back(lower_case(e.name), std::move(e));
  }
  closedir(dir);
  if (failure) return err(*failure);

  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
    return a.first < b.first;
  });
  Json out = Json::array();
  for (const auto& [key, e] : keyed) out.push_back(to_json(e));
  return out;
}

CommandResult read_file(CommandContext& ctx) {
  auto path = resolve(ctx, "path");
  if (!path) return err(path.error());
  auto dir = open_dir_nofollow(path->parent_path());
  if (!dir) return err(dir.error());
  Fd fd(openat(dir->get(), path->filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return err(os_text(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
  return Json(std::move(text));
}

CommandResult write_file_atomic(CommandContext& ctx) {
  auto root = require_root(ctx.state);
  if (!root) return err(root.error());
  auto path = canonical_within_workspace(*root, ctx.args.text("path"));
  if (!path) return err(path.error());
  // The root's own name lies in the folder above the workspace.
  if (auto canon_root = canonicalize(*root); canon_root && *canon_root == *path) return err(os_text(EISDIR));
  auto dir = make_dirs_nofollow(path->parent_path());
  if (!dir) return err(dir.error());
  const std::string name = path->filename().string();
  const std::string tmp = temp_sibling_name(name);

  // A stale sibling from an earlier crash would make the exclusive create fail for ever.
  unlinkat(dir->get(), tmp.c_str(), 0);
  struct stat st {};
  bool keep_mode = fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  mode_t mode = keep_mode ? (st.st_mode & 07777) : 0666;
  Fd fd(openat(dir->get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return err(os_text(errno));

  auto fail = [&](int errnum) -> CommandResult {
    unlinkat(dir->get(), tmp.c_str(), 0);
    return err(os_text(errnum));
  };
  if (keep_mode && fchmod(fd.get(), mode) != 0) return fail(errno);
  if (auto wrote = write_all(fd.get(), ctx.args.text("contents")); !wrote) {
    unlinkat(dir->get(), tmp.c_str(), 0);
    return err(wrote.error());
  }
  if (fsync(fd.get()) != 0) return fail(errno);
  if (close(fd.release()) != 0) return fail(errno);
  if (renameat(dir->get(), tmp.c_str(), dir->get(), name.c_str()) != 0) return fail(errno);
  // Without it the rename itself may not survive a crash.
  fsync(dir->get());
  announce(ctx, FsChangeKind::Modify, *path);
  return ok_null();
}

CommandResult create_file(CommandContext& ctx) {
  auto path = resolve(ctx, "path");
  if (!path) return err(path.error());
  const std::string exists = "path already exists: " + path->string();
  if (lexists(*path)) return err(exists);
  auto dir = make_dirs_nofollow(path->parent_path());
  if (!dir) return err(dir.error());
  Fd fd(openat(dir->get(), path->filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               0666));
  if (!fd.valid()) return err(errno == EEXIST ? exists : os_text(errno));
  if (auto contents = ctx.args.opt_text("contents")) {
    auto wrote = write_all(fd.get(), *contents);
    if (!wrote) return err(wrote.error());
  }
  announce(ctx, FsChangeKind::Create, *path);
  return ok_null();
}

CommandResult create_dir(CommandContext& ctx) {
  auto path = resolve(ctx, "path");
  if (!path) return err(path.error());
  auto dir = make_dirs_nofollow(*path);
  if (!dir) return err(dir.error());
  announce(ctx, FsChangeKind::Create, *path);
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
  auto to_dir = make_dirs_nofollow(to->parent_path());
  if (!to_dir) return err(to_dir.error());
  auto from_dir = open_dir_nofollow(from->parent_path());
  if (!from_dir) return err(from_dir.error());
  if (renameat2(from_dir->get(), from->filename().c_str(), to_dir->get(), to->filename().c_str(),
                RENAME_NOREPLACE) != 0)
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
  auto canon_root = canonicalize(*root);
  if (!canon_root) return err(canon_root.error());
  if (*path == *canon_root) return err("refusing to delete the workspace root");
  auto dir = open_dir_nofollow(path->parent_path());
  if (!dir) return err(dir.error());
  auto removed = remove_tree_at(dir->get(), path->filename().string());
  if (!removed) return err(removed.error());
  announce(ctx, FsChangeKind::Remove, *path);
  return ok_null();
}

CommandResult path_exists(CommandContext& ctx) {
  auto path = resolve(ctx, "path");
  if (!path) {
    if (path.error() == kNoWorkspace || path.error() == kPoisonedLock) return err(path.error());
    return Json(false);
  }
  return Json(lexists(*path));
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
  std::unique_ptr<WatcherHandle> old;
  {
    auto guard = ctx.state.lock();
    if (!guard) return err(guard.error());
    auto* current = dynamic_cast<WorkspaceWatcher*>((*guard)->watcher.get());
    // Walking a large tree again (dependency folders) on every re-open costs seconds.
    if (current && current->root() == *root && current->watching()) return ok_null();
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
      *root, [app, root_text] { app->emit(event::kFsChange, FsChange{FsChangeKind::Modify, root_text}); },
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
