#pragma once
// Workspace text search in the host. The page's search read every text file of the workspace
// through the channel to match it there; here the host walks the same files in the same order
// (the listing of read_dir, the page's folder, extension, size and count limits) and sends the
// page only the lines that can hold a match, in "search:hits" events. The page matches those
// lines with its own matcher, so its hits stay exactly what they were.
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

// The page's walk limits (src/search/textSearch.ts states the same numbers).
inline constexpr std::size_t kSearchMaxFiles = 5'000;
inline constexpr std::uint64_t kSearchMaxFileBytes = 204'800;

inline constexpr std::size_t kSearchMaxIdBytes = 64;
inline constexpr std::size_t kSearchMaxNeedleBytes = 4'096;
inline constexpr std::size_t kSearchMaxRunning = 8;

// Whether the page's walk searches a file of this name (by its extension) and descends into a
// folder of this name.
bool is_search_text_name(std::string_view name);
bool is_search_skipped_folder(std::string_view name);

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

// `search_text` {id, root, needle, caseSensitive}: walks from `root` (inside the workspace) and
// emits "search:hits" {id, files: [{path, lines: [[number, text], ...]}]} for the files with
// candidate lines, in walk order; answers {files, batches} (files read, events sent) at the end,
// or "search cancelled".
CommandResult search_text(CommandContext& ctx);
// `search_text_cancel` {id}: stops that search between two files; an unknown id is no error.
CommandResult search_text_cancel(CommandContext& ctx);

}  // namespace velmar
