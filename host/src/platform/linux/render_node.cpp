/*
 * Lists a folder in search of a render node; a folder that cannot be opened or read sets `ec`,
 * which ends the loop and gives Absent.
 */
#include "platform/linux/render_node.h"

#include <string_view>
#include <system_error>

namespace velmar {

RenderNode find_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    std::string_view name = it->path().filename().native();
    if (name.starts_with("renderD")) return RenderNode::Present;
  }
  return RenderNode::Absent;
}

}  // namespace velmar
