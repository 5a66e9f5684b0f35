#pragma once
// The files that text search, replace and quick open cover: every file of the workspace that
// the ignore rules git applies leave in (the .gitignore files at every level, negations
// included, .git/info/exclude and core.excludesFile). A folder that is not a repository, or not
// yet, still has its .gitignore files honoured. The IDE's own .velmar folder is left out: it
// holds caches such as the embeddings of every source file.
#include "result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// The paths below `dir` (an absolute folder without links), "/"-separated and relative to it, in
// git's order (byte order of the path). `git` is the git program to ask; without one, libgit2
// applies the same rules. A nested repository or an initialised submodule is listed with its own
// rules; an uninitialised submodule has no files.
Expected<std::vector<std::string>> list_unignored_files(const std::optional<std::filesystem::path>& git,
                                                        const std::filesystem::path& dir);

// The same with git from the PATH when there is one.
Expected<std::vector<std::string>> list_unignored_files(const std::filesystem::path& dir);

// Content that is searched as text: no NUL byte, which is how search tools tell a binary file.
bool is_text_content(std::string_view bytes);

}  // namespace velmar
