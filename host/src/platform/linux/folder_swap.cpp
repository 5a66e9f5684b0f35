/*
 * Exchanges two paths with a single renameat2 call: RENAME_EXCHANGE has the kernel trade both
 * names atomically, and a refusal comes back as error text.
 */
#include "platform/linux/folder_swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

namespace velmar {

Expected<bool> swap_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return err("renameat2(RENAME_EXCHANGE) of " + a.string() + " and " + b.string() + ": " +
               std::error_code(errno, std::generic_category()).message());
  return true;
}

}  // namespace velmar
