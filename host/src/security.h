#pragma once
// Confinement of page paths to the workspace, and the link-safe file-system steps that act on
// the confined result. A path is resolved once; the steps then walk it again with O_NOFOLLOW
// so a link planted after the check cannot redirect them.
#include "result.h"
#include "state.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

inline constexpr const char* kNulInPath = "path contains a NUL character";

// The operating system's own text for an errno value.
std::string os_text(int errnum);

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct RootPin {
  Fd fd;
};

// Pins the existing folder at the link-free path `dir`, for WorkspaceRoot::pin.
Expected<std::shared_ptr<const RootPin>> pin_folder(const std::filesystem::path& dir);

// realpath(3): the canonical form of an existing path, or the system's text.
Expected<std::filesystem::path> canonicalize(const std::filesystem::path& path);

// Component-wise prefix test: /w/app/x is inside /w/app, /w/app2 is not.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// What to do with a symbolic link in the last component of the path.
enum class FinalLink {
  Follow,  // resolve to the link's target (reads and writes of contents)
  Keep,    // name the link itself (rename and delete act on the entry the user picked)
};

// Resolves `path` (relative to the root, or absolute) and confines it to the workspace `root`.
// Links are resolved wherever they stand, also dangling ones in the part that does not exist
// yet, so the result never lies outside the root through a link that exists now.
// With a pinned root, the root's path must still name the pinned folder. A component that is
// shown with U+FFFD while its folder holds an entry whose real name is not valid UTF-8 and reads
// the same is refused (kNotUtf8Name): such a name cannot be told apart from a real U+FFFD.
Expected<std::filesystem::path> canonical_within_workspace(const WorkspaceRoot& root, std::string_view path,
                                                           FinalLink final_link = FinalLink::Follow);

// An error when the root's path no longer leads, through no link, to the folder pinned when the
// workspace was set (renamed away and replaced, by a link or another folder). A root that is
// simply gone is left to each command, as are roots without a pin.
std::optional<std::string> root_replaced(const WorkspaceRoot& root);

inline constexpr const char* kNotUtf8Name = "file name is not valid UTF-8, so it cannot be opened exactly: ";

// True when the path as written names a folder ("dir/", "dir/.", "..."), whatever exists there.
bool names_folder(std::string_view path);

// Opens the folder at an absolute, link-free path, refusing any link on the way.
Expected<Fd> open_dir_nofollow(const std::filesystem::path& dir);

// Like open_dir_nofollow, creating every missing folder of the path on the way.
Expected<Fd> make_dirs_nofollow(const std::filesystem::path& dir);

// The same for a resolved path inside `root`, walked beneath its pin when it has one.
Expected<Fd> open_dir_nofollow(const WorkspaceRoot& root, const std::filesystem::path& dir);
Expected<Fd> make_dirs_nofollow(const WorkspaceRoot& root, const std::filesystem::path& dir);

// An agent's write lands nowhere inside a git directory: its hooks and config run commands.
inline constexpr const char* kInsideGitDir = "refusing to write inside .git: ";

enum class MissingDirs {
  Probe,   // stop at the first folder that does not exist yet (the result is then not valid)
  Create,  // make every missing folder, as the write does
};

// The folder of an agent's write of the resolved `path` (inside `root`), walked beneath the root's
// pin without following links, so the folder checked is the one written in. Refused with
// kInsideGitDir and `given` when a component of the path is named .git (in any case, trailing dots
// or spaces ignored), or when the root or a folder on the way is a git directory: by its identity
// against the git directories that the `.git` entries on the way name (a folder, or a file's
// "gitdir:" with its common folder), or by its shape (HEAD with objects/ and refs/, or with
// commondir). Nothing is created before every existing folder has been checked; the root itself
// gives the system's "is a directory" text.
Expected<Fd> open_agent_dir(const WorkspaceRoot& root, const std::filesystem::path& path, std::string_view given,
                            MissingDirs missing);

// The largest file that a command reads whole on the user's behalf: a 50 MB source file opens,
// a huge or sparse one is refused before anything is read.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{64} << 20;

// Reads the regular file `name` of `dir_fd` whole, without following a final link. A FIFO,
// socket or device is refused at once (opened without blocking, never read), as is a file
// above `limit`; `shown` is the path named in those texts. The text is read in place into one
// buffer of the file's size.
Expected<std::string> read_regular_file_at(int dir_fd, const std::string& name, const std::string& shown,
                                           std::uint64_t limit = kMaxReadBytes);

// The same for a path, following links (files the host reads for its own views).
Expected<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit = kMaxReadBytes);

// Removes the entry `name` of `dir_fd`; a folder goes with everything in it. Links are removed,
// never followed.
Expected<bool> remove_tree_at(int dir_fd, const std::string& name);

}  // namespace velmar
