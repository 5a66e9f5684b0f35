#include "json_limits.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmar;

namespace {

std::string nested(std::size_t n, char open = '[', char close = ']') {
  return std::string(n, open) + std::string(n, close);
}

TEST(JsonLimits, DepthCountsOnlyStructureOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"1", 0},
      {"[]", 1},
      {R"({"a":[{"b":[]}]})", 4},
      {R"(["[[[[", "\"[[", "\\"])", 1},
      {R"({"k]}":"}}}}[[[["})", 1},
      {"[[],[[]],[]]", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
}

TEST(JsonLimits, RefusesDeepDocumentsBeforeParsing) {
  auto at_limit = parse_json_bounded(nested(kMaxJsonDepth), "message");
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();

  auto deep = parse_json_bounded(nested(kMaxJsonDepth + 1, '{', '}'), "message");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "invalid message: nested deeper than 256 levels");

  // A hostile 100,000-level document is refused after scanning only its first levels.
  auto hostile = parse_json_bounded(std::string(100000, '[') , "request body");
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error(), "invalid request body: nested deeper than 256 levels");

  auto broken = parse_json_bounded(R"({"a":)", "message");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "invalid message: not valid JSON");
}

}  // namespace
