#pragma once
// Exchanging two folders in one step, so that a reader (or a crash) sees one whole folder or the
// other and never neither: the updater's install and the disk-image move use it.
#include "result.h"

#include <filesystem>

namespace velmar {

// Both paths must exist on one file system; afterwards each names what the other did.
Expected<bool> swap_folders(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velmar
