#pragma once
// Blame of a workspace file as it is on disk: the committed history laid under the current
// contents, so lines changed since the last commit read as local.
#include "dispatcher.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

struct BlameLine {
  std::uint32_t line = 0;
  std::string sha;
  std::string sha_full;
  std::string author;
  std::string author_email;
  std::string summary;
  std::int64_t commit_time = 0;
  bool local_marker = false;
};
Json to_json(const BlameLine& b);

// At most 120 bytes, cut on a character boundary, with "…" when anything was cut.
std::string blame_summary(std::string_view summary);

CommandResult git_blame(CommandContext& ctx);

}  // namespace velmar
