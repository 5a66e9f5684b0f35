#pragma once
// Whether the machine offers a GPU render node (/dev/dri/renderD*), without opening it.
#include <filesystem>

namespace velmar {

enum class RenderNode { Present, Absent };

RenderNode find_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace velmar
