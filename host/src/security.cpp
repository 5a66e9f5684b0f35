#include "security.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <vector>

namespace velmar {
namespace fs = std::filesystem;

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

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

// Follows the absolute path component by component. Existing components must be looked at
// one by one: realpath(3) gives up on a dangling link, and treating such a link as a plain
// missing name would let a later create go through it to wherever it points.
Expected<fs::path> resolve(std::string_view absolute, FinalLink final_link) {
  std::deque<std::string> todo;
  for (auto& p : split(absolute)) todo.push_back(std::move(p));
  fs::path cur = "/";
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // The parent of a name that does not exist cannot be known.
      if (missing) return err("no parent");
      cur = cur.parent_path();
      continue;
    }
    fs::path next = cur / name;
    if (missing) {
      cur = std::move(next);
      continue;
    }
    struct stat st {};
    if (lstat(next.c_str(), &st) != 0) {
      missing = true;
      cur = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode) && !(final_link == FinalLink::Keep && todo.empty())) {
      if (++links > kMaxLinks) return err(os_text(ELOOP));
      auto target = read_link(next, static_cast<std::size_t>(st.st_size));
      if (!target) return err(target.error());
      auto parts = split(*target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (!target->empty() && (*target)[0] == '/') cur = "/";
      continue;
    }
    cur = std::move(next);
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

Expected<Fd> walk_dirs(const fs::path& dir, Missing missing) {
  auto cur = open_path_root();
  if (!cur) return cur;
  for (const auto& name : split(dir.string())) {
    int fd = openat(cur->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && missing == Missing::Create) {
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

}  // namespace

std::string os_text(int errnum) { return std::system_category().message(errnum); }

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

Expected<fs::path> canonicalize(const fs::path& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return err(os_text(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Expected<fs::path> canonical_within_workspace(const fs::path& root, std::string_view path,
                                              FinalLink final_link) {
  auto canon_root = canonicalize(root);
  if (!canon_root) return err("workspace: " + canon_root.error());
  if (path.find('\0') != std::string_view::npos) return err(kNulInPath);
  std::string candidate = (!path.empty() && path[0] == '/') ? std::string(path)
                                                             : canon_root->string() + "/" + std::string(path);
  auto resolved = resolve(candidate, final_link);
  if (!resolved) return resolved;
  if (!is_within(*resolved, *canon_root))
    return err("path " + resolved->string() + " escapes workspace " + canon_root->string());
  return resolved;
}

Expected<Fd> open_dir_nofollow(const fs::path& dir) { return walk_dirs(dir, Missing::Fail); }

Expected<Fd> make_dirs_nofollow(const fs::path& dir) { return walk_dirs(dir, Missing::Create); }

Expected<bool> remove_tree_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err(os_text(errno));
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(dir_fd, name.c_str(), 0) != 0) return err(os_text(errno));
    return true;
  }
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(os_text(errno));
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int e = errno;
    close(fd);
    return err(os_text(e));
  }
  std::vector<std::string> children;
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
  if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return err(os_text(errno));
  return true;
}

}  // namespace velmar
