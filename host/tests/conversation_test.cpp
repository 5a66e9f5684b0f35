#include "conversation.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

class ConfigHarness : public velmar::testing::ConfigHarness {
 public:
  fs::path folder() const { return config_dir() / "conversations"; }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(ConversationPath, FileNameIsTheSipHashOfTheRootAsGiven) {
  EXPECT_EQ(conversation_file_name("/tmp/demo"), "f1e9e0b91720f74f.json");
  EXPECT_NE(conversation_file_name("/tmp/demo/"), conversation_file_name("/tmp/demo"));
  // Roots longer than one 8-byte block, and exactly one block with the 0xFF byte.
  for (const char* root : {"", "/a", "/abcdef", "/home/user/projects/a-rather-long-workspace-name"}) {
    auto name = conversation_file_name(root);
    ASSERT_EQ(name.size(), 21u) << root;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << name;
  }
}

TEST(ConversationLoad, NeverSavedRootIsEmptyAndCreatesTheFolder) {
  ConfigHarness h;
  auto r = h.call("conversation_load", {{"workspaceRoot", "/tmp/demo"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json::array());
  EXPECT_TRUE(fs::is_directory(h.folder()));
}

TEST(ConversationLoad, ContentThatIsNotAListReadsAsEmpty) {
  ConfigHarness h;
  ASSERT_TRUE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  for (const char* text : {"{\"a\": 1}", "\"a string\"", "not json", "", "[1, 2", "42"}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    auto r = h.call("conversation_load", {{"workspaceRoot", "/w"}});
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r, Json::array()) << text;
  }
}

TEST(ConversationLoad, UnreadableFileFailsWithTheSystemText) {
  ConfigHarness h;
  ASSERT_TRUE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  fs::create_directory(file);
  auto r = h.call("conversation_load", {{"workspaceRoot", "/w"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << "[\"caf\xc3\"]";
  r = h.call("conversation_load", {{"workspaceRoot", "/w"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("UTF-8"), std::string::npos) << r.error();
}

// A file nested beyond the limit is refused before it is parsed, and with an error rather than as
// an empty conversation, so that nothing saves over it; the file stays as it was.
TEST(ConversationLoad, ADeeplyNestedFileFailsAndIsLeftAlone) {
  ConfigHarness h;
  ASSERT_TRUE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  std::string objects = "[";
  for (int i = 0; i < 100'000; ++i) objects += R"({"content":)";
  objects += "1" + std::string(100'000, '}') + "]";
  for (const std::string& text : {nested(100'000), nested(257), objects, R"([{"role":"user","content":")" +
                                  std::string(100'000, '[') + R"("}, )" + nested(300) + "]"}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    auto r = h.call("conversation_load", {{"workspaceRoot", "/w"}});
    ASSERT_FALSE(r.ok()) << text.substr(0, 40);
    EXPECT_EQ(r.error(), "invalid conversation file: nested deeper than 256 levels");
    EXPECT_EQ(slurp(file), text);
  }
  // Brackets inside strings do not count, and nesting up to the limit loads.
  const std::string fine = R"([{"content":")" + std::string(100'000, '[') + R"("}, )" + nested(254) + "]";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << fine;
  auto r = h.call("conversation_load", {{"workspaceRoot", "/w"}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].dump(), nested(254));
}

TEST(ConversationSave, WritesSortedPrettyJsonAtomicallyAndLoadsItBack) {
  ConfigHarness h;
  struct Case {
    Json messages;
    std::string file;
  };
  Json message = Json::object();
  message["role"] = "user";
  message["id"] = "m1";
  message["content"] = "hi";
  Json nested = Json::object();
  nested["z"] = 1;
  nested["card"] = Json::object({{"kind", "plan"}, {"data", Json::object({{"b", true}, {"a", nullptr}})}});
  const Case cases[] = {
      {Json::array(), "[]"},
      {Json::array({message}),
       "[\n  {\n    \"content\": \"hi\",\n    \"id\": \"m1\",\n    \"role\": \"user\"\n  }\n]"},
      {Json::array({nested, 2.5, "x"}),
       "[\n  {\n    \"card\": {\n      \"data\": {\n        \"a\": null,\n        \"b\": true\n      },\n"
       "      \"kind\": \"plan\"\n    },\n    \"z\": 1\n  },\n  2.5,\n  \"x\"\n]"},
  };
  const auto file = h.folder() / conversation_file_name("/tmp/demo");
  for (const auto& c : cases) {
    auto saved = h.call("conversation_save", {{"workspaceRoot", "/tmp/demo"}, {"messages", c.messages}});
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, Json(nullptr));
    EXPECT_EQ(slurp(file), c.file);
    EXPECT_FALSE(fs::exists(fs::path(file.string() + ".velmar-tmp")));
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto loaded = h.call("conversation_load", {{"workspaceRoot", "/tmp/demo"}});
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->dump(), Json::parse(c.file).dump());
  }
  EXPECT_EQ(file.filename(), "f1e9e0b91720f74f.json");
  auto other = h.call("conversation_load", {{"workspaceRoot", "/tmp/demo/"}});
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, Json::array());
}

TEST(ConversationSave, AStaleTemporaryLinkIsReplacedNotFollowed) {
  ConfigHarness h;
  ASSERT_TRUE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  const auto victim = h.folder() / "victim";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, file.string() + ".velmar-tmp");
  ASSERT_TRUE(h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", Json::array({1})}}).ok());
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_EQ(slurp(file), "[\n  1\n]");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
}

TEST(ConversationSave, FailsWithTheSystemTextWhenTheFolderCannotBeMade) {
  ConfigHarness h;
  fs::create_directories(h.app().config_dir);
  std::ofstream(h.folder()) << "a file where the folder belongs";
  auto r = h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", Json::array()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory");
  EXPECT_FALSE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
}
