#pragma once
// A walk of a folder that leaves out what git's ignore rules leave out (the .gitignore file of
// every folder, negations included, .git/info/exclude and core.excludesFile), on several threads,
// handing each file on as soon as its folder is read: search starts reading the first files while
// the walk goes on, as a search tool does. The rules are git's, matched here rather than by asking
// git, whose listing comes only once its whole walk is done. Folders named .git, links and
// anything but regular files and folders are left out; a folder holding a .git of its own is a
// repository of its own, with only its own rules.
#include "result.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// The patterns of one ignore file, compiled. `base` is the folder they are relative to, "" or
// ending in "/", relative to the same top folder as the paths asked about.
class IgnoreFile {
 public:
  enum class Verdict { None, Ignored, Kept };
  IgnoreFile(std::string_view text, std::string base);
  ~IgnoreFile();
  IgnoreFile(const IgnoreFile&) = delete;
  IgnoreFile& operator=(const IgnoreFile&) = delete;

  bool empty() const;
  // The last pattern that matches `path` (relative to the top folder, below `base`) decides.
  Verdict match(std::string_view path, bool is_dir) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A glob of an ignore file as an RE2 pattern for the whole text it is matched against; "" for
// a pattern that can match nothing.
std::string ignore_glob_to_regex(std::string_view glob);

struct WalkVisit {
  std::string_view rel;   // the file's path relative to the walk's folder, "/"-separated
  int dir_fd;             // its folder, open for the length of the call
  std::string_view name;  // its name in that folder
  std::size_t worker;     // which thread calls, from 0 to threads - 1
};

struct WalkOptions {
  std::size_t threads = 1;
  // Checked between folders; set, the walk ends early.
  const std::atomic<bool>* stop = nullptr;
  // The folder above which the rules of parent folders are not looked for (the workspace root),
  // when there is no repository around the walk's folder.
  std::filesystem::path top;
};

// Walks `dir` (absolute, without links), calling `visit` for every file the rules leave in, from
// `threads` threads at once. Folders that cannot be read are skipped.
Expected<std::size_t> walk_unignored(const std::filesystem::path& dir, const WalkOptions& options,
                                     const std::function<void(const WalkVisit&)>& visit);

// Every such file's path relative to `dir`, folders' files before their subfolders', each depth in
// byte order.
Expected<std::vector<std::string>> list_unignored_shallow_first(const std::filesystem::path& dir,
                                                                const WalkOptions& options);

// The walk's threads on this machine: one per core, as many as a search tool uses.
std::size_t walk_threads();

}  // namespace velmar
