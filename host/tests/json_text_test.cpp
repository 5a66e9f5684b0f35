#include "json_text.h"

#include "channel.h"
#include "harness.h"
#include "json_limits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace velmar;

namespace {

bool library_accepts(std::string_view text) {
  return !Json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded();
}

// Texts on the edges of the grammar; NUL bytes are refused before either reader sees them.
const std::vector<std::string>& edge_texts() {
  static const std::vector<std::string> texts = {
      "",
      " ",
      "{}",
      "[]",
      "{",
      "}",
      "[1,]",
      "[,1]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1}  \r\n\t",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB{}",
      "0",
      "-0",
      "01",
      "1.",
      ".5",
      "1e",
      "1e+",
      "1E-7",
      "-",
      "--1",
      "1.5e3",
      "123456789012345678901234567890",
      "true",
      "tru",
      "truex",
      "null",
      "nul",
      "false",
      "\"\"",
      "\"a",
      "\"\\\"",
      "\"\\u00e9\"",
      "\"\\u00G9\"",
      "\"\\ud83d\\ude00\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\\ud83dx\"",
      "\"\\x\"",
      "\"\\/\"",
      "\"tab\there\"",
      "\"\x7f\"",
      "\"\xC3\xA9\"",
      "\"\xC3\"",
      "\"\xE9\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xC0\xAF\"",
      "\"\xF0\x9F\x98\x80\"",
      "[\"a\" \"b\"]",
      "{\"a\":{\"b\":[1,{\"c\":null}]}}",
      "[1] [2]",
      "{\"a\":1}x",
      "\f{}",
      "[\v]",
      "{\"\\u0000\":1}",
  };
  return texts;
}

}  // namespace

TEST(JsonText, ValidatesExactlyAsTheJsonLibraryReads) {
  std::vector<std::string> texts = edge_texts();
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(VELMAR_SOURCE_DIR) / "fuzz" / "json_corpus")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    texts.push_back(ss.str());
  }
  // Every single-byte change of a few documents, bytes drawn from what JSON is made of.
  const std::string seeds[] = {R"({"token":"t","cmd":"x","args":{"a":[1,-2.5e3,true,null,"\u00e9\n"]}})",
                               "[\"\xC3\xA9\\ud83d\\ude00\",{}]"};
  const std::string alphabet = "{}[]\",:\\ u0123456789abcdefe.-+tnrl\x80\xC3\xED\xEF\x7f\t\n";
  std::mt19937 rng(24);
  for (const auto& seed : seeds)
    for (std::size_t i = 0; i < seed.size(); ++i)
      for (int k = 0; k < 6; ++k) {
        std::string t = seed;
        t[i] = alphabet[rng() % alphabet.size()];
        texts.push_back(t);
        texts.push_back(seed.substr(0, i));
      }
  std::size_t accepted = 0;
  for (const auto& t : texts) {
    if (t.find('\0') != std::string::npos || json_nesting_depth(t) > kMaxJsonDepth) continue;
    SCOPED_TRACE(t);
    EXPECT_EQ(is_valid_json(t), library_accepts(t));
    accepted += library_accepts(t);
  }
  EXPECT_GT(accepted, 20u);
}

// Long strings are scanned a word at a time: every byte that matters, at every offset of a word
// and across its edge, must still be seen as the reader and the depth count see it.
TEST(JsonText, LongStringsJudgedAsTheLibraryJudgesThemAtEveryOffset) {
  const std::string specials[] = {
      "\"",       "\\",   "\\\"", "\\n",          "\\u00e9",          "\\x", "\x01", "\x1f",  " ", "\x7f",
      "\xC3\xA9", "\xC3", "\xE9", "\xED\xA0\x80", "\xF0\x9F\x98\x80", "[",   "]{",   "\\\\\""};
  std::size_t accepted = 0;
  for (const auto& special : specials)
    for (std::size_t at = 0; at < 20; ++at)
      for (std::size_t tail : {0, 1, 7, 8, 9, 23}) {
        const std::string text = "[\"" + std::string(at, 'a') + special + std::string(tail, 'b') + "\"]";
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(is_valid_json(text), library_accepts(text));
        accepted += library_accepts(text);
        // Brackets inside a string never count, wherever the string ends.
        EXPECT_EQ(json_nesting_depth(text), 1u);
        EXPECT_EQ(json_nesting_depth("[" + text + "]"), 2u);
      }
  EXPECT_GT(accepted, 200u);

  // A quote that closes the string early exposes the brackets after it to the depth count.
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string text = "\"" + std::string(at, 'a') + "\"[[[\"" + std::string(at, 'c') + "\"]]]";
    EXPECT_EQ(json_nesting_depth(text), 3u) << at;
    const std::string escaped = "\"" + std::string(at, 'a') + "\\\"[[[\"";
    EXPECT_EQ(json_nesting_depth(escaped), 0u) << at;
  }
}

TEST(JsonText, ObjectMembersInOrderWithTheirValuesAsText) {
  auto m = json_object_members(R"( {"a" : [1, {"x":2}] ,"b\u00e9":"s","a":null} )");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].key, "a");
  EXPECT_EQ((*m)[0].value, R"([1, {"x":2}])");
  EXPECT_EQ((*m)[1].key, "b\xC3\xA9");
  EXPECT_EQ((*m)[1].value, R"("s")");
  EXPECT_EQ((*m)[2].value, "null");
  EXPECT_FALSE(json_object_members("[1]"));
  EXPECT_TRUE(json_object_members("{}")->empty());
  // Only a whole valid document splits: what follows the object, or an invalid value, refuses it.
  for (const char* bad : {"{} x", "{\"a\":1}}", "{\"a\":1} [", "{\"a\":\"\xC3\"}", "{\"a\":01}", "{\"\\x\":1}"})
    EXPECT_FALSE(json_object_members(bad)) << bad;
  EXPECT_EQ(json_object_members("\xEF\xBB\xBF {\"a\":1} \r\n")->size(), 1u);
}

TEST(JsonText, WritesStringsAsTheLibraryDoes) {
  std::vector<std::string> texts = {"", "plain", "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f", "\xC3\xA9\xF0\x9F\x98\x80"};
  // Long runs are copied a word at a time: each byte that needs an escape, at every offset.
  for (const char* special : {"\"", "\\", "\n", "\x01", "\x1f", " ", "\x7f", "\xC3\xA9", "\"\\\t"})
    for (std::size_t at = 0; at < 20; ++at)
      for (std::size_t tail : {0, 1, 7, 8, 9})
        texts.push_back(std::string(at, 'a') + special + std::string(tail, 'b') + special);
  for (const std::string& s : texts) {
    std::string out;
    append_json_string(out, s);
    EXPECT_EQ(out, Json(s).dump());
    EXPECT_EQ(json_string_size(s), out.size());
  }
  EXPECT_EQ(raw_json_text(raw_json({'[', '1', ']'})), std::optional<std::string_view>("[1]"));
  EXPECT_FALSE(raw_json_text(Json::binary({1, 2})));
  EXPECT_FALSE(raw_json_text(Json("[1]")));
}

// A large message goes through the text checks: the same refusals as a small one, and an emitted
// event's payload reaches the page as the very text the page sent.
TEST(JsonText, LargeMessagesKeepTheChannelsChecksAndPassPayloadsThrough) {
  velmar::testing::Harness h;
  const std::string big(100'000, 'x');
  const std::string payload = R"({"data":")" + big + R"(","n":[1,2.50,{"k":"\u00e9"}]})";
  h.post(R"({"token":"test-token","cmd":"plugin:event|emit","args":{"event":"e","payload":)" + payload + "}}");
  ASSERT_EQ(h.facilities.calls.size(), 1u);
  const Json& args = h.facilities.calls[0].second;
  EXPECT_EQ(args.at("event"), "e");
  EXPECT_EQ(raw_json_text(args.at("payload")), std::optional<std::string_view>(payload));
  EXPECT_EQ(framed_event_text("e", args.at("payload")), "1:e" + payload);

  const std::string pad(70'000, ' ');
  struct Case {
    std::string raw, error;
  };
  for (const Case& c : std::vector<Case>{
           {pad + "[1]", "invalid message: not an object"},
           {pad + "{\"cmd\":", "invalid message: not valid JSON"},
           {"{\"token\":\"test-token\",\"cmd\":\"get_workspace\",\"x\":\"" + big + "\xC3\"}",
            "invalid message: not valid JSON"},
           {"{\"cmd\":\"get_workspace\",\"x\":\"" + big + "\"}", kCallRefused},
           {"{\"token\":\"test-token\",\"cmd\":\"get_workspace\",\"x\":\"" + big + "\"} {}",
            "invalid message: not valid JSON"},
           {"{\"token\":\"test-token\",\"cmd\":\"get_workspace\",\"x\":[\"" + big + "\",]}",
            "invalid message: not valid JSON"},
           {"{\"token\":\"test-token\",\"cmd\":\"get_workspace\",\"x\":\"" + big + "\"}" + std::string(1, '\0'),
            "invalid message: not valid JSON"},
           {pad + std::string(300, '[') + std::string(300, ']'), "invalid message: nested deeper than 256 levels"},
       }) {
    SCOPED_TRACE(c.error);
    Json env = Json::parse(h.post(c.raw));
    EXPECT_EQ(env.at("error"), c.error);
  }
  Json ok = Json::parse(h.post("{\"token\":\"test-token\",\"cmd\":\"get_workspace\",\"x\":\"" + big + "\"}"));
  EXPECT_EQ(ok.at("ok"), true);
}
