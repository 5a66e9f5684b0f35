/*
 * Checks how the names in a folder decide find_render_node's answer: each case fills a fresh
 * temporary folder with empty files and compares the result, and a last check passes a path that
 * was never created.
 */
#include "platform/linux/render_node.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

using testing::TempDir;
using testing::write_file;

struct Case {
  const char* name;
  std::vector<std::string> entries;  // created inside the folder; empty name: no folder at all
  RenderNode expected;
};

TEST(RenderNode, TellsARenderNodeFromOtherDeviceNodes) {
  const std::vector<Case> cases = {
      {"render node beside a card", {"card0", "renderD128"}, RenderNode::Present},
      {"second render node only", {"renderD129"}, RenderNode::Present},
      {"display card only", {"card0", "by-path/pci-0000:00:02.0-card"}, RenderNode::Absent},
      {"empty folder", {}, RenderNode::Absent},
      {"a name that only contains it", {"xrenderD128"}, RenderNode::Absent},
  };
  for (const auto& c : cases) {
    TempDir dir("velmar-dri");
    for (const auto& e : c.entries) write_file(dir.path() / e, "");
    EXPECT_EQ(find_render_node(dir.path()), c.expected) << c.name;
  }
  // Here dir itself exists and only its child is missing, unlike the "empty folder" case, where
  // the folder exists but holds nothing.
  TempDir dir("velmar-dri");
  EXPECT_EQ(find_render_node(dir.path() / "missing"), RenderNode::Absent) << "no such folder";
}

}  // namespace
}  // namespace velmar
