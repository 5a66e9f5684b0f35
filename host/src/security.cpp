/*
 * Confines paths to a workspace and carries out the file-system steps on the confined result. Text
 * from a page goes through canonical_within_workspace, which follows links by hand and only then
 * tests containment; the resolved path is then walked again from a folder descriptor, one
 * component at a time, with links refused. When the root has a pin, both halves hang on that open
 * descriptor: the root's path must still lead to it, and the walks start beneath it. Resolving
 * must come first, since the walks treat a link as an error and the containment test compares
 * names only. Agent writes take a stricter walk that also looks for git directories at each level.
 */
#include "security.h"

#include "json_text.h"
#include "process_cmd.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace velmar {
namespace fs = std::filesystem;

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Empty pieces are dropped, so //a///b/ gives a and b. The names . and .. come through unchanged
// and are left to the caller.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

Expected<std::string> read_link(const fs::path& link, std::size_t hint) {
  // readlink neither ends the text with a zero nor reports that it was cut, so only a result
  // shorter than the buffer is known to be whole. The extra byte makes a correct hint fit at the
  // first try; a hint of 0 starts with one byte and doubles until the target fits.
  std::string buf(hint + 1, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return err(os_text(errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// True when `dir` holds an entry whose real name is not valid UTF-8 but is shown as `name`.
bool has_lossy_twin(const fs::path& dir, const std::string& name) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool twin = false;
  while (dirent* ent = readdir(d)) {
    std::string_view raw = ent->d_name;
    // An entry stored with exactly the requested bytes is no twin. Only an entry with invalid
    // bytes whose shown form equals the name counts.
    if (raw != name && !is_valid_utf8(raw) && lossy_utf8(raw) == name) {
      twin = true;
      break;
    }
  }
  closedir(d);
  return twin;
}

// Follows the absolute path component by component. Existing components must be looked at
// one by one: realpath(3) gives up on a dangling link, and treating such a link as a plain
// missing name would let a later create go through it to wherever it points.
Expected<fs::path> resolve(std::string_view absolute, FinalLink final_link) {
  // A queue open at the front, because the components of a link's target have to be handled before
  // whatever followed the link.
  std::deque<std::string> todo;
  for (auto& p : split(absolute)) todo.push_back(std::move(p));
  fs::path cur = "/";
  // Once set, nothing more is looked up: the remaining names are appended as text, which gives the
  // path that a create would use.
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // The parent of a name that does not exist cannot be known.
      if (missing) return err("no parent");
      // The parent of / is / again, so surplus .. components stop at the top. Since cur holds no
      // links by now, dropping its last name gives the real parent.
      cur = cur.parent_path();
      continue;
    }
    fs::path next = cur / name;
    if (missing) {
      cur = std::move(next);
      continue;
    }
    // Has to come before lstat: the name as shown usually has no entry of its own, so lstat would
    // only mark it missing and a create would make a second file beside the real one.
    if (name.find(kReplacement) != std::string::npos && has_lossy_twin(cur, name))
      return err(kNotUtf8Name + lossy_utf8(next.string()));
    struct stat st {};
    if (lstat(next.c_str(), &st) != 0) {
      missing = true;
      cur = std::move(next);
      continue;
    }
    // Keep spares a link only when nothing is left to do. With a/b where both are links, a is
    // still followed and b is returned as itself.
    if (S_ISLNK(st.st_mode) && !(final_link == FinalLink::Keep && todo.empty())) {
      // Counts over the whole resolution, not per component, so two links that point at each other
      // end with ELOOP at the 41st step.
      if (++links > kMaxLinks) return err(os_text(ELOOP));
      auto target = read_link(next, static_cast<std::size_t>(st.st_size));
      if (!target) return err(target.error());
      auto parts = split(*target);
      // For /w/l/x with l pointing to ../d, cur is still /w and the queue becomes .., d, x, which
      // gives /d/x. A relative target thus starts from the folder that holds the link.
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (!target->empty() && (*target)[0] == '/') cur = "/";
      continue;
    }
    cur = std::move(next);
    // Nothing can exist beneath a file, so the rest counts as missing and a following .. is
    // refused instead of being applied to the file's name.
    if (!S_ISDIR(st.st_mode) && !todo.empty()) missing = true;
  }
  return cur;
}

Expected<Fd> open_path_root() {
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(os_text(errno));
  return Fd(fd);
}

enum class Missing { Fail, Create };

// Takes over the starting descriptor. Each step replaces it with the next folder's, which closes
// the one before, so one folder at a time is held. An error already in cur is passed on, which
// lets callers hand in an open that may have failed.
Expected<Fd> walk_dirs(Expected<Fd> cur, const std::vector<std::string>& names, Missing missing) {
  if (!cur) return cur;
  for (const auto& name : names) {
    // With O_PATH and O_NOFOLLOW a link would be opened as itself; O_DIRECTORY then turns it down,
    // because a link is no folder.
    int fd = openat(cur->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && missing == Missing::Create) {
      // EEXIST means that something else made the name since the failed open. The second open
      // decides whether it is a real folder.
      if (mkdirat(cur->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return err(os_text(errno));
      fd = openat(cur->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return err(os_text(errno));
    *cur = Fd(fd);
  }
  // O_PATH descriptors cannot be listed or fsync'd.
  int fd = openat(cur->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(os_text(errno));
  return Fd(fd);
}

Expected<Fd> walk_beneath(const WorkspaceRoot& root, const fs::path& dir, Missing missing) {
  if (!root.pin) return walk_dirs(open_path_root(), split(dir.string()), missing);
  if (!is_within(dir, root)) return err("path " + dir.string() + " escapes workspace " + root.string());
  // Opens the pinned folder anew through the name . because walk_dirs closes the descriptor it is
  // given, and the pin must stay open.
  Expected<Fd> start = Fd(openat(root.pin->fd.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  // The Expected holds a value even when openat failed, so the descriptor inside has to be tested.
  if (!start->valid()) return err(os_text(errno));
  // When dir is the root itself the relative path is . and the walk simply opens the same folder
  // again.
  return walk_dirs(std::move(start), split(dir.lexically_relative(root).string()), missing);
}

// An O_PATH descriptor of the folder at `path`, refusing a link in any component. Kernels before
// 5.6 lack openat2; there only the last component is checked (the walks refuse links anyway).
Fd open_folder_without_links(const fs::path& path) {
  // Starts zeroed because openat2 rejects a mode that is not zero when no file is being created.
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  Fd fd(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  if (!fd.valid() && errno == ENOSYS) fd = Fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Callers read errno after an invalid result, so nothing that could change it may be put between
  // the open and this return.
  return fd;
}

// Inode numbers are unique only within one device, so both have to match. The open pin keeps its
// inode in use, so a new folder cannot be given the same number meanwhile.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The root's path must lead, through no link at all, to the folder pinned when it was set.
Expected<bool> check_pinned(const WorkspaceRoot& root) {
  // Needs a root with a pin; callers test that first. The path is opened afresh each time and
  // compared by identity, so a folder put there under the same name is noticed.
  Fd now = open_folder_without_links(root);
  const std::string replaced = "workspace: " + root.string() + " is no longer the folder that was opened";
  if (!now.valid()) {
    // A link or a non-folder on the way means that the path was replaced. Other failures, such as
    // ENOENT, get a different text, and root_replaced relies on that difference.
    if (errno == ELOOP || errno == ENOTDIR) return err(replaced);
    return err("workspace: " + os_text(errno));
  }
  struct stat a {
  }, b{};
  if (fstat(now.get(), &a) != 0 || fstat(root.pin->fd.get(), &b) != 0) return err("workspace: " + os_text(errno));
  if (!same_file(a, b)) return err(replaced);
  return true;
}

// Works on the open descriptor, so the file that is checked is the file that is read, whatever
// happens to its name. The descriptor is closed on return.
Expected<std::string> read_open_file(Fd fd, const std::string& shown, std::uint64_t limit) {
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return err(os_text(errno));
  if (S_ISDIR(st.st_mode)) return err(os_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return err("not a regular file: " + shown);
  const auto too_large = [&](const std::string& size) {
    return err("file too large to open: " + shown + " is " + size + " bytes, the limit is " + std::to_string(limit) +
               " bytes");
  };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Tested before the buffer is sized, so a huge sparse file costs no memory.
  if (size > limit) return too_large(std::to_string(size));
  std::string text;
  reserve_large(text, static_cast<std::size_t>(size));
  text.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  for (;;) {
    // True at once for a file of size 0. For a file of 10 bytes that grows to 15, the first 10
    // fill the buffer, the probe adds 5, and the next probe reads 0 and ends the loop.
    if (got == text.size()) {
      // At the size fstat gave: one small read tells the end from a file that grew meanwhile.
      char probe[4096];
      ssize_t n = read(fd.get(), probe, sizeof probe);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return err(os_text(errno));
      if (n == 0) break;
      // The limit is applied again here because the size from fstat no longer bounds a file that
      // keeps growing.
      if (got + static_cast<std::uint64_t>(n) > limit) return too_large("more than " + std::to_string(limit));
      text.append(probe, static_cast<std::size_t>(n));
      got = text.size();
      continue;
    }
    ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the unused zero bytes when the file shrank after fstat.
  text.resize(got);
  return text;
}

}  // namespace

std::string os_text(int errnum) { return std::system_category().message(errnum); }

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number, which might
  // soon belong to another file.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

// Every component must exist, unlike in resolve, which accepts a missing tail. The text from
// realpath is allocated with malloc, hence the free.
Expected<fs::path> canonicalize(const fs::path& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return err(os_text(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// Compares names only and does not apply .. components: /w/app/../x would count as inside /w/app.
// Both paths should therefore be resolved beforehand.
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Expected<std::shared_ptr<const RootPin>> pin_folder(const fs::path& dir) {
  Fd fd = open_folder_without_links(dir);
  if (!fd.valid()) return err(os_text(errno));
  // The descriptor stays open until the last holder of the shared pin lets go.
  return std::make_shared<const RootPin>(RootPin{std::move(fd)});
}

bool names_folder(std::string_view path) {
  if (!path.empty() && path.back() == '/') return true;
  // Takes what follows the last slash, or the whole text without one. Both a/.. and .. count,
  // while a.. and an empty path do not.
  auto last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  return last == "." || last == "..";
}

Expected<fs::path> canonical_within_workspace(const WorkspaceRoot& root, std::string_view path, FinalLink final_link) {
  // Comes first, since resolving against a root that now leads elsewhere would confine the path to
  // the wrong folder.
  if (root.pin) {
    if (auto same = check_pinned(root); !same) return err(same.error());
  }
  // NOLINTNEXTLINE(cppcoreguidelines-slicing): only the path is wanted; the pin stays with the root
  auto canon_root = root.pin ? Expected<fs::path>(fs::path(root)) : canonicalize(root);
  if (!canon_root) return err("workspace: " + canon_root.error());
  // System calls stop at the first NUL, so the name they used would be shorter than the one
  // checked here.
  if (path.find('\0') != std::string_view::npos) return err(kNulInPath);
  // An absolute path is taken as it stands, not placed beneath the root; the test after resolving
  // judges both kinds alike.
  std::string candidate =
      (!path.empty() && path[0] == '/') ? std::string(path) : canon_root->string() + "/" + std::string(path);
  auto resolved = resolve(candidate, final_link);
  if (!resolved) return resolved;
  // With the root /w/app, the path ../x has become /w/x by now and is refused. Testing the text
  // before resolving would miss links.
  if (!is_within(*resolved, *canon_root))
    return err("path " + resolved->string() + " escapes workspace " + canon_root->string());
  return resolved;
}

Expected<Fd> open_dir_nofollow(const fs::path& dir) {
  return walk_dirs(open_path_root(), split(dir.string()), Missing::Fail);
}

Expected<Fd> make_dirs_nofollow(const fs::path& dir) {
  return walk_dirs(open_path_root(), split(dir.string()), Missing::Create);
}

Expected<Fd> open_dir_nofollow(const WorkspaceRoot& root, const fs::path& dir) {
  return walk_beneath(root, dir, Missing::Fail);
}

Expected<Fd> make_dirs_nofollow(const WorkspaceRoot& root, const fs::path& dir) {
  return walk_beneath(root, dir, Missing::Create);
}

Expected<std::string> read_regular_file_at(int dir_fd, const std::string& name, const std::string& shown,
                                           std::uint64_t limit) {
  // Looked at first so that a device is never opened; the descriptor is checked again.
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err(os_text(errno));
  if (S_ISDIR(st.st_mode)) return err(os_text(EISDIR));
  // A link passes here and is turned down by O_NOFOLLOW in the open, so the caller gets the
  // system's own text for it.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return err("not a regular file: " + shown);
  // If a FIFO or terminal took the name after the check, O_NONBLOCK keeps the open from waiting
  // for a writer and O_NOCTTY keeps the terminal from becoming the controlling one.
  Fd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return err(os_text(errno));
  return read_open_file(std::move(fd), shown, limit);
}

Expected<std::string> read_regular_file(const fs::path& path, std::uint64_t limit) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return err(os_text(errno));
  if (S_ISDIR(st.st_mode)) return err(os_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return err("not a regular file: " + lossy_utf8(path.string()));
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return err(os_text(errno));
  return read_open_file(std::move(fd), lossy_utf8(path.string()), limit);
}

// Goes depth first and stops at the first failure; what was removed by then stays removed. Each
// level of nesting keeps one folder open.
Expected<bool> remove_tree_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err(os_text(errno));
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(dir_fd, name.c_str(), 0) != 0) return err(os_text(errno));
    return true;
  }
  // If a link took the folder's place after fstatat, this open fails instead of leading the
  // removal to the link's target.
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(os_text(errno));
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int e = errno;
    // After a failed fdopendir the descriptor is still ours to close; after a successful one
    // closedir does it. errno is saved first because close may change it.
    close(fd);
    return err(os_text(e));
  }
  // Names are gathered before anything is removed, since what readdir returns is not defined for
  // entries that change during the scan.
  std::vector<std::string> children;
  // readdir answers null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call.
  errno = 0;
  while (dirent* ent = readdir(dir)) {
    std::string child = ent->d_name;
    if (child != "." && child != "..") children.push_back(std::move(child));
    errno = 0;
  }
  int read_errno = errno;
  Expected<bool> result = true;
  if (read_errno != 0) result = err(os_text(read_errno));
  for (const auto& child : children) {
    if (!result) break;
    result = remove_tree_at(dirfd(dir), child);
  }
  closedir(dir);
  if (!result) return result;
  // Fails if something new was put in the folder meanwhile, so nothing unseen is removed.
  if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return err(os_text(errno));
  return true;
}

namespace {

bool dotgit_name(std::string_view name) {
  // Some file systems drop trailing dots and spaces, and many fold case.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  if (name.size() != 4 || name[0] != '.') return false;
  for (std::size_t i = 1; i < 4; ++i) {
    // Setting this bit turns an ASCII capital into its small letter: G is 0x47 and becomes 0x67.
    // The x in the text below only fills place 0, so that the indexes line up.
    const char c = static_cast<char>(name[i] | 0x20);
    if (c != "xgit"[i]) return false;
  }
  return true;
}

using FileId = std::pair<dev_t, ino_t>;

bool is_kind_at(int dir_fd, const char* name, mode_t kind) {
  // Follows links, so a HEAD or objects entry that is a link to the right kind of thing counts as
  // well.
  struct stat st {};
  return fstatat(dir_fd, name, &st, 0) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The shape git itself looks for when it asks whether a folder is a repository.
bool shaped_like_git_dir(int dir_fd) {
  // The git directory of a linked worktree has HEAD and commondir but keeps its objects and refs
  // in the common folder, hence the second shape.
  if (!is_kind_at(dir_fd, "HEAD", S_IFREG)) return false;
  return (is_kind_at(dir_fd, "objects", S_IFDIR) && is_kind_at(dir_fd, "refs", S_IFDIR)) ||
         is_kind_at(dir_fd, "commondir", S_IFREG);
}

std::string first_line_of(const fs::path& file) {
  auto text = read_regular_file(file, 4096);
  // An unreadable file, or one above 4096 bytes, gives an empty line, which the callers take as
  // naming nothing.
  if (!text) return {};
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// A git directory and the common folder it points to, by identity.
void add_git_dir(const fs::path& dir, std::set<FileId>& ids) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ids.insert({st.st_dev, st.st_ino});
  const std::string common = first_line_of(dir / "commondir");
  // A relative entry counts from the git directory: ../.. in /r/.git/worktrees/a leads to /r/.git.
  // An absolute one replaces dir in the join.
  if (!common.empty() && stat((dir / common).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    ids.insert({st.st_dev, st.st_ino});
}

// The git directories that the `.git` entry of the folder `dir_fd`, at `dir`, names.
void discover_git_dirs(int dir_fd, const fs::path& dir, std::set<FileId>& ids) {
  struct stat st {};
  if (fstatat(dir_fd, ".git", &st, 0) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    add_git_dir(dir / ".git", ids);
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  const std::string line = first_line_of(dir / ".git");
  constexpr std::string_view kGitdir = "gitdir:";
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  if (line.rfind(kGitdir, 0) != 0) return;
  std::string target = line.substr(kGitdir.size());
  // When only blanks follow the prefix, the search finds nothing, the whole text is erased and no
  // directory is added.
  target.erase(0, target.find_first_not_of(" \t"));
  if (!target.empty()) add_git_dir(dir / target, ids);
}

}  // namespace

Expected<Fd> open_agent_dir(const WorkspaceRoot& root, const fs::path& path, std::string_view given,
                            MissingDirs missing) {
  const auto refused = [&] { return err(kInsideGitDir + std::string(given)); };
  // Covers the whole path, the root's own components and the file's name included, so a file
  // called .git is refused too.
  for (const auto& part : path)
    if (dotgit_name(part.native())) return refused();
  if (!is_within(path, root)) return err("path " + path.string() + " escapes workspace " + root.string());

  Expected<Fd> cur = root.pin ? Expected<Fd>(Fd(openat(root.pin->fd.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC)))
                              : walk_dirs(open_path_root(), split(root.string()), Missing::Fail);
  if (!cur) return cur;
  if (!cur->valid()) return err(os_text(errno));
  // Grows on the way down. If the root's .git file says gitdir: store, the identity of store is
  // recorded at the root and the walk refuses that folder when it reaches it, although its name
  // gives nothing away.
  std::set<FileId> git_dirs;
  fs::path at = root;  // NOLINT(cppcoreguidelines-slicing): the walk's position, a path
  // The folder at `at`, open as `cur`: a git directory refuses the write, and its `.git` entry
  // names the git directories that the folders beneath it must not be.
  const auto inside_git_dir = [&] {
    struct stat st {};
    if (fstat(cur->get(), &st) != 0) return false;
    // The folder is judged before its own .git entry is read, since what that entry names concerns
    // the folders further down.
    if (git_dirs.count({st.st_dev, st.st_ino}) || shaped_like_git_dir(cur->get())) return true;
    discover_git_dirs(cur->get(), at, git_dirs);
    return false;
  };
  if (inside_git_dir()) return refused();
  const fs::path rel = path.lexically_relative(root);
  // The root itself is no file to write.
  if (rel.empty() || rel == ".") return err(os_text(EISDIR));
  // The last component is the file to be written and is not opened here. For a/b.txt only a is
  // walked; for b.txt the root's own folder is returned.
  for (const auto& part : rel.parent_path()) {
    const std::string name = part.string();
    if (name == "." || name == ".." || name.empty())
      return err("path " + path.string() + " escapes workspace " + root.string());
    int fd = openat(cur->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // A success that holds no descriptor: a probing caller has to test valid() as well as the
      // Expected.
      if (missing == MissingDirs::Probe) return Fd();
      if (mkdirat(cur->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return err(os_text(errno));
      fd = openat(cur->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return err(os_text(errno));
    *cur = Fd(fd);
    at /= name;
    // A folder made just now is checked too: something may have been put in its place.
    if (inside_git_dir()) return refused();
  }
  int fd = openat(cur->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(os_text(errno));
  return Fd(fd);
}

std::optional<std::string> root_replaced(const WorkspaceRoot& root) {
  if (!root.pin) return std::nullopt;
  auto same = check_pinned(root);
  // Recognises the case by the wording that check_pinned builds, so the two texts must be changed
  // together.
  if (same || same.error().find(" is no longer the folder that was opened") == std::string::npos) return std::nullopt;
  return same.error();
}

}  // namespace velmar
