/*
 * Feeds hand-made texts to the depth counter and to the two bounded readers, then checks the value
 * or the exact error text that comes back. Both readers are held to the same order of checks:
 * nesting depth and NUL bytes give fixed messages, and only a text that passes those can fail as
 * broken JSON. The label passed as the second argument reappears in each fixed message.
 */
#include "json_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmar;

namespace {

// With n = 2 this gives "[[]]", which is valid JSON, but with braces it gives "{{}}", which is
// not: an object needs keys.
std::string nested(std::size_t n, char open = '[', char close = ']') {
  return std::string(n, open) + std::string(n, close);
}

// The depth is the deepest point reached, not a total: "[[],[[]],[]]" opens five arrays but counts
// 3. An escaped quote keeps its string open, while the quote after an escaped backslash closes it.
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

  // One level too many, in a text that is also invalid JSON, so the depth message shows which
  // check answers first.
  auto deep = parse_json_bounded(nested(kMaxJsonDepth + 1, '{', '}'), "message");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "invalid message: nested deeper than 256 levels");

  // A hostile 100,000-level document is refused after scanning only its first levels.
  auto hostile = parse_json_bounded(std::string(100000, '['), "request body");
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error(), "invalid request body: nested deeper than 256 levels");

  auto broken = parse_json_bounded(R"({"a":)", "message");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "invalid message: not valid JSON");
}

// The JSON library stops reading at a NUL byte, so without a check of its own the reader would
// take a valid beginning for the whole text (found by the JSON fuzz target).
TEST(JsonLimits, ANulByteAnywhereMakesTheTextInvalid) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after each NUL; a plain literal would be cut there and several of
  // these would become valid.
  for (const std::string& text :
       {"7\0garbage"s, "{}\0"s, "[1,\0 2]"s, "\"a\0b\""s, "\0"s, "{\"cmd\":\"x\"}\0{\"cmd\":\"y\"}"s}) {
    auto r = parse_json_bounded(text, "message");
    ASSERT_FALSE(r.ok()) << r->dump();
    EXPECT_EQ(r.error(), "invalid message: not valid JSON");
  }
  // The raw literal holds the six characters of the escape and no NUL byte, so the text is
  // accepted and the NUL appears only in the decoded string.
  auto escaped = parse_json_bounded(R"(["a\u0000b"])", "message");
  ASSERT_TRUE(escaped.ok()) << escaped.error();
  EXPECT_EQ((*escaped)[0].get<std::string>(), "a\0b"s);
}

// The readers that answer the library's own message get the same bounds.
TEST(JsonLimits, TheVerboseReaderHasTheSameBounds) {
  using namespace std::string_literals;
  auto deep = parse_json_bounded_verbose(std::string(100000, '['), "index");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "invalid index: nested deeper than 256 levels");
  auto nul = parse_json_bounded_verbose("{}\0{}"s, "index");
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "invalid index: not valid JSON");
  auto broken = parse_json_bounded_verbose(R"({"a":)", "index");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();

  std::vector<std::string> keys;
  // Returning true keeps every parsed value; the callback only records keys.
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key) keys.push_back(parsed.get<std::string>());
    return true;
  };
  auto watched = parse_json_bounded_verbose(R"({"a":{"b":1},"a":2})", "settings.json", watch);
  ASSERT_TRUE(watched.ok()) << watched.error();
  // The callback sees the repeated "a" as it is read, although the finished object can hold that
  // key only once.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(parse_json_bounded_verbose(nested(kMaxJsonDepth), "index").ok(), true);
}

}  // namespace
