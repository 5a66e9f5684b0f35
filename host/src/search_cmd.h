#pragma once
// Workspace text search in the host: it reads every file that the ignore rules leave in and
// that is text by its content (ignore_walk.h, workspace_files.h), and sends the page only the lines that can
// hold a match, in "search:hits" events. The page matches those lines with its own matcher, so
// its hits are what a match over the whole text gives.
#include "dispatcher.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

namespace event {
inline constexpr const char* kSearchHits = "search:hits";
}

inline constexpr std::size_t kSearchMaxIdBytes = 64;
inline constexpr std::size_t kSearchMaxNeedleBytes = 4'096;
inline constexpr std::size_t kSearchMaxRunning = 8;

// A line that may hold a match: its number from 1 and its text without the line feed.
struct CandidateLine {
  std::size_t number;
  std::string_view text;
};

// Finds the lines of a text that hold the needle: byte for byte, or under Unicode's simple case
// folding, which is how the page folds case (a superset of its whole-word folding).
class LineFilter {
 public:
  enum class Case { Sensitive, Insensitive };
  LineFilter(std::string needle, Case mode);
  ~LineFilter();
  LineFilter(const LineFilter&) = delete;
  LineFilter& operator=(const LineFilter&) = delete;

  bool ok() const;
  std::vector<CandidateLine> lines(std::string_view text) const;

 private:
  struct Impl;
  std::string needle_;
  Case mode_;
  std::unique_ptr<Impl> impl_;
};

// `search_text` {id, root, needle, caseSensitive}: walks the files below `root` (inside the
// workspace, ignore_walk.h) on one thread per core, each reading and filtering the files of the
// folders it lists, and emits "search:hits" {id, files: [{path, numbers, text}]} for the files
// with candidate lines in the order they are found, the first at once; answers {files, batches,
// oversize, unreadable} at the end (text files read, events sent, files over the read bound and
// files that could not be read, both left unsearched), or "search cancelled".
CommandResult search_text(CommandContext& ctx);
// `search_text_cancel` {id}: stops that search between two files; an unknown id is no error.
CommandResult search_text_cancel(CommandContext& ctx);

// `list_workspace_files` {}: the files of the workspace that search covers, for quick open:
// {root, files} with `files` relative to the root, shallower paths first, then in byte order.
CommandResult list_workspace_files(CommandContext& ctx);

}  // namespace velmar
