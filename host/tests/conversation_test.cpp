/*
 * Checks how conversations are stored, one JSON file per workspace root in a "conversations"
 * folder, by sending commands by name with JSON arguments through a harness and then looking at
 * the files themselves. A list travels whole (load, save) or in pieces: a read answers an id and a
 * count and its pieces are fetched by index, while a write is begun, fed pieces in order from 0
 * and committed with their number. Failed loads lead to the set-aside command, which renames the
 * file so that saving can go on. Throughout, a refused or unfinished save must leave the last
 * saved file as it was.
 */
#include "conversation.h"

#include "harness.h"
#include "json_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

class ConfigHarness : public velmar::testing::ConfigHarness {
 public:
  // The folder need not exist yet when this path is asked for. Tests that plant a file in it first
  // run a load or make the folder themselves, since opening an output stream makes no parent
  // folders.
  fs::path folder() const { return config_dir() / "conversations"; }
};

// Reads in binary so that comparisons are byte for byte. A file that is missing or cannot be
// opened also gives "", so a match with an empty text does not by itself prove that the file is
// there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(ConversationPath, FileNameIsTheSipHashOfTheRootAsGiven) {
  EXPECT_EQ(conversation_file_name("/tmp/demo"), "f1e9e0b91720f74f.json");
  // The root is hashed as it is spelled, with no path clean-up: a trailing slash names another
  // conversation. The save test relies on the same rule when it loads "/tmp/demo/" and gets an
  // empty list.
  EXPECT_NE(conversation_file_name("/tmp/demo/"), conversation_file_name("/tmp/demo"));
  // Roots longer than one 8-byte block, and exactly one block with the 0xFF byte.
  for (const char* root : {"", "/a", "/abcdef", "/home/user/projects/a-rather-long-workspace-name"}) {
    auto name = conversation_file_name(root);
    // 21 characters are 16 hex digits and the 5 of ".json". The first character outside the
    // lower-case hex digits must therefore be the dot at index 16, which also shows that small
    // hashes keep their leading zeros.
    ASSERT_EQ(name.size(), 21u) << root;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << name;
  }
}

TEST(ConversationLoad, NeverSavedRootIsEmptyAndCreatesTheFolder) {
  ConfigHarness h;
  auto r = h.call("conversation_load", {{"workspaceRoot", "/tmp/demo"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json::array());
  // Many tests below lean on this side effect: they load "/w" once, before anything is saved, just
  // to have the folder made, and then put their own file in it.
  EXPECT_TRUE(fs::is_directory(h.folder()));
}

// A slow read (a file of tens of megabytes; here a pipe nobody has written yet) holds no other call.
TEST(ConversationLoad, ASlowReadHoldsNoOtherCall) {
  ConfigHarness h;
  ASSERT_TRUE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << std::strerror(errno);
  // The pipe has no writer, so the load of "/w" cannot finish while the save and load of "/other"
  // run. Were the read done under a lock the other commands need, the next call would not come
  // back.
  auto loaded = h.call_async("conversation_load", {{"workspaceRoot", "/w"}});
  auto saved = h.call("conversation_save", {{"workspaceRoot", "/other"}, {"messages", Json::array({"kept"})}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  auto other = h.call("conversation_load", {{"workspaceRoot", "/other"}});
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(*other, Json::array({"kept"}));
  // A wait of zero only asks for the state. A timeout here proves that the first load was still
  // pending after the other two calls had completed, so they did not merely run after it.
  EXPECT_EQ(loaded.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Opening a pipe for writing blocks until a reader has it open, so this line meets the pending
  // load. Closing it after the three bytes of "[1]" is what gives the reader its end of file;
  // without the close, the load would go on waiting for more.
  int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, "[1]", 3), 3);
  ::close(fd);
  // The bound turns a load that never ends into a failed assertion, where calling get() straight
  // away would hang.
  ASSERT_EQ(loaded.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = loaded.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json::array({1}));
}

// What cannot be read as a list fails rather than reading as empty, so that the page sets it
// aside instead of saving a new conversation over it.
TEST(ConversationLoad, ContentThatIsNotAListFails) {
  ConfigHarness h;
  ASSERT_TRUE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  const std::pair<const char*, const char*> cases[] = {
      {"{\"a\": 1}", "invalid conversation file: not a list"},
      {"\"a string\"", "invalid conversation file: not a list"},
      {"42", "invalid conversation file: not a list"},
      {"not json", "invalid conversation file: not valid JSON"},
      {"", "invalid conversation file: not valid JSON"},
      {"[1, 2", "invalid conversation file: not valid JSON"},
      {"[\"\\ud800\"]", "invalid conversation file: not valid JSON"},
      {"<<<<<<< HEAD\n[]\n=======\n[{\"id\": \"a\"}]\n>>>>>>> theirs\n", "invalid conversation file: not valid JSON"},
  };
  for (const auto& [text, error] : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    auto r = h.call("conversation_load", {{"workspaceRoot", "/w"}});
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), error) << text;
    // The load must not repair, truncate or remove what it refused, because the set-aside command
    // still has to find the bytes as they were.
    EXPECT_EQ(slurp(file), text);
  }
}

TEST(ConversationLoad, UnreadableFileFailsWithTheSystemText) {
  ConfigHarness h;
  ASSERT_TRUE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  // A folder at the file's path gives a read error that does not depend on permissions, so the
  // check holds for root as well. It has to be removed before a file can be written at the same
  // path below.
  fs::create_directory(file);
  auto r = h.call("conversation_load", {{"workspaceRoot", "/w"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
  fs::remove(file);
  // 0xC3 opens a two-byte UTF-8 sequence, but the next byte is the closing quote, which cannot
  // continue it. Only the mention of UTF-8 is checked, not the whole message.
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
  // Gives n lists one inside the other, so nested(257) is one level over the limit of 256 and
  // nested(256) would be exactly at it.
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // The same depth made of objects: one list around 100,000 objects, so a count that followed
  // square brackets alone would see a depth of 1. The last text in the loop below puts 100,000
  // brackets in a string and then nested(300) in the same list, so the scan has to skip the string
  // and still count what follows it.
  std::string objects = "[";
  for (int i = 0; i < 100'000; ++i) objects += R"({"content":)";
  objects += "1" + std::string(100'000, '}') + "]";
  for (const std::string& text :
       {nested(100'000), nested(257), objects,
        R"([{"role":"user","content":")" + std::string(100'000, '[') + R"("}, )" + nested(300) + "]"}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    auto r = h.call("conversation_load", {{"workspaceRoot", "/w"}});
    // Some of these texts run to hundreds of thousands of bytes; the first 40 are enough to tell
    // them apart in a failure message.
    ASSERT_FALSE(r.ok()) << text.substr(0, 40);
    EXPECT_EQ(r.error(), "invalid conversation file: nested deeper than 256 levels");
    EXPECT_EQ(slurp(file), text);
  }
  // Brackets inside strings do not count, and nesting up to the limit loads.
  const std::string fine = R"([{"content":")" + std::string(100'000, '[') + R"("}, )" + nested(254) + "]";
  // The outer list adds one level to nested(254), which makes 255, within the limit of 256. The
  // 100,000 brackets in the string would go far past it if they counted.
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
  // The keys go in as role, id, content, and the expected file has content, id, role. The order on
  // disk must come from sorting and not from the order of insertion, so that equal lists give
  // equal files. The same holds at each depth, as "card" before "z" and "a" before "b" show.
  Json message = Json::object();
  message["role"] = "user";
  message["id"] = "m1";
  message["content"] = "hi";
  Json nested = Json::object();
  nested["z"] = 1;
  nested["card"] = Json::object({{"kind", "plan"}, {"data", Json::object({{"b", true}, {"a", nullptr}})}});
  const Case cases[] = {
      {Json::array(), "[]"},
      {Json::array({message}), "[\n  {\n    \"content\": \"hi\",\n    \"id\": \"m1\",\n    \"role\": \"user\"\n  }\n]"},
      {Json::array({nested, 2.5, "x"}),
       "[\n  {\n    \"card\": {\n      \"data\": {\n        \"a\": null,\n        \"b\": true\n      },\n"
       "      \"kind\": \"plan\"\n    },\n    \"z\": 1\n  },\n  2.5,\n  \"x\"\n]"},
  };
  // No load has run, so the first save in the loop has to make the folder itself. The later rounds
  // overwrite the file of the round before, which covers replacing as well as creating.
  const auto file = h.folder() / conversation_file_name("/tmp/demo");
  for (const auto& c : cases) {
    auto saved = h.call("conversation_save", {{"workspaceRoot", "/tmp/demo"}, {"messages", c.messages}});
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, Json(nullptr));
    EXPECT_EQ(slurp(file), c.file);
    // The new text is written to a sibling named with ".velmar-tmp" and takes the place of the
    // file at the end, so after a successful save that name must be free again.
    EXPECT_FALSE(fs::exists(fs::path(file.string() + ".velmar-tmp")));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the owner may read or write a conversation. The mask drops the file type bits of
    // st_mode and keeps the nine permission bits.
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
  // The link stands where the save wants its temporary file. Opening that name for writing in the
  // ordinary way would follow the link and overwrite "victim", so the save has to get rid of the
  // link and make a file of its own.
  fs::create_symlink(victim, file.string() + ".velmar-tmp");
  ASSERT_TRUE(h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", Json::array({1})}}).ok());
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_EQ(slurp(file), "[\n  1\n]");
  // symlink_status looks at the name itself and not at its target. Had the link been kept and
  // renamed into place, the file would show up here as a symbolic link even though reading it gave
  // the right text.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
}

TEST(ConversationSave, FailsWithTheSystemTextWhenTheFolderCannotBeMade) {
  ConfigHarness h;
  fs::create_directories(h.app().config_dir);
  // A regular file takes the folder's name, so nothing can be created below it and the system
  // answers "Not a directory". The config folder is made first because this stream would not make
  // it.
  std::ofstream(h.folder()) << "a file where the folder belongs";
  auto r = h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", Json::array()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory");
  // The load needs the folder too and must report the failure; an empty list here would pass for a
  // conversation that was never saved.
  EXPECT_FALSE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
}

namespace {

// Returns a value, so it cannot use the ASSERT macros, which need a void function. A failed call
// is recorded as a test failure and gives a null Json, so the test goes on but cannot pass, even
// where null is the answer it expects.
Json text_answer(const Expected<Json>& r) {
  if (!r.ok()) ADD_FAILURE() << r.error();
  return r.ok() ? r.value() : Json();
}

// True for a name in the same folder made of the file's full name, ".unreadable-" and at least one
// digit with nothing after the digits, such as "x.json.unreadable-17" for "x.json". The size check
// rejects a bare prefix, for which the search for a non-digit would find nothing and so succeed.
bool named_as_aside_of(const fs::path& aside, const fs::path& file) {
  const std::string prefix = file.filename().string() + ".unreadable-";
  const std::string name = aside.filename().string();
  return aside.parent_path() == file.parent_path() && name.rfind(prefix, 0) == 0 && name.size() > prefix.size() &&
         name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace

// Each damaged file goes aside whole, byte for byte, and a save then starts a new one in its place.
TEST(ConversationSetAside, ADamagedFileIsMovedAsideUnchangedAndSavingResumes) {
  ConfigHarness h;
  ASSERT_TRUE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  // One text for each way a load can fail on content: leftover merge markers, a file cut short,
  // broken UTF-8, nesting past 256, a raw zero byte and an empty file. The zero byte is why that
  // text is given its length of 7; built from the literal alone, the string would stop after the
  // "a".
  const std::string cases[] = {
      "<<<<<<< HEAD\n[{\"id\": \"a\", \"role\": \"user\", \"content\": \"x\"}]\n=======\n[]\n>>>>>>> b\n",
      "[{\"id\": \"a\", \"role\": \"us",
      std::string("[\"caf\xc3\"]"),
      std::string(300, '[') + std::string(300, ']'),
      std::string("[\"a\0b\"]", 7),
      "",
  };
  for (const auto& text : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ASSERT_FALSE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
    Json aside = text_answer(h.call("conversation_set_aside", {{"workspaceRoot", "/w"}}));
    ASSERT_TRUE(aside.is_string()) << aside.dump();
    const fs::path kept = aside.get<std::string>();
    EXPECT_TRUE(named_as_aside_of(kept, file)) << kept;
    EXPECT_EQ(slurp(kept), text);
    // symlink_status also sees a link whose target is gone, so this asks that nothing at all is
    // left under the name. The load that follows then finds no file and answers an empty list, as
    // for a root never saved.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_EQ(text_answer(h.call("conversation_load", {{"workspaceRoot", "/w"}})), Json::array());
    Json one = Json::array({Json::object({{"content", "new"}, {"id", "n"}, {"role", "user"}})});
    ASSERT_TRUE(h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", one}}).ok());
    EXPECT_EQ(text_answer(h.call("conversation_load", {{"workspaceRoot", "/w"}})), one);
    EXPECT_EQ(slurp(kept), text) << "the save must not touch the copy";
    fs::remove(file);
  }
  // Every damaged file of one millisecond or not keeps its own copy.
  std::size_t copies = 0;
  // Each match adds 1. Two rounds can fall within the same millisecond, and if their copies took
  // the same name the later would replace the earlier and the count would fall below the number of
  // cases. It also proves that the copy of the empty text exists, which comparing its content
  // cannot.
  for (const auto& e : fs::directory_iterator(h.folder())) copies += named_as_aside_of(e.path(), file);
  EXPECT_EQ(copies, std::size(cases));
}

TEST(ConversationSetAside, WithNoFileThereIsNothingToMove) {
  ConfigHarness h;
  // Null is the answer when nothing was there to move, as opposed to the string path of a copy.
  EXPECT_EQ(text_answer(h.call("conversation_set_aside", {{"workspaceRoot", "/w"}})), Json(nullptr));
  // The iterator throws on a missing folder, so this line needs the folder to have been made by
  // the call and to hold nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.folder()), fs::directory_iterator()), 0);
}

// A folder in the file's place is moved aside with all it holds, so the conversation can be saved.
TEST(ConversationSetAside, AFolderInTheFilesPlaceIsMovedAsideWhole) {
  ConfigHarness h;
  ASSERT_TRUE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  fs::create_directories(file / "inner");
  std::ofstream(file / "inner" / "note.txt") << "someone's note";
  auto r = h.call("conversation_load", {{"workspaceRoot", "/w"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
  Json aside = text_answer(h.call("conversation_set_aside", {{"workspaceRoot", "/w"}}));
  ASSERT_TRUE(aside.is_string());
  // The note is read through the path the command answered, which shows that the whole tree moved
  // under the new name and that the answer is a path that can be used as it is.
  EXPECT_EQ(slurp(fs::path(aside.get<std::string>()) / "inner" / "note.txt"), "someone's note");
  ASSERT_TRUE(h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", Json::array({1})}}).ok());
  EXPECT_EQ(slurp(file), "[\n  1\n]");
}

namespace {

// Runs `body` in a child process as an ordinary user (root reads and renames anything): the
// child ends with 0 when every check held, else prints what failed.
template <typename Body>
void as_ordinary_user(Body body) {
  // The statement runs in a child process, so giving up root there leaves the test process as it
  // was. The group is changed before the user, because without root the group could no longer be
  // set. Failed gtest checks in the child would not reach the parent; hence the body returns a
  // text, empty for success, and the exit code carries the result: 0 held, 1 failed, 2 could not
  // change user. The body's locals are destroyed before exit is called.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
          std::fprintf(stderr, "could not become an ordinary user\n");
          std::exit(2);
        }
        std::string failed = body();
        if (!failed.empty()) std::fprintf(stderr, "%s\n", failed.c_str());
        std::exit(failed.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// A file the user may not read is moved, not copied, so the copy needs no read access either.
TEST(ConversationSetAside, AFileTheUserMayNotReadIsMovedAsideUnchanged) {
  // In this style the child starts the test program afresh and runs up to this statement, instead
  // of carrying on from a bare fork, which is fragile when other threads exist. The harness is
  // built inside the body so that its folder is made by the ordinary user.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  as_ordinary_user([]() -> std::string {
    ConfigHarness h;
    if (!h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok()) return "the first load failed";
    const auto file = h.folder() / conversation_file_name("/w");
    const std::string text = R"([{"content": "mine", "id": "a", "role": "user"}])";
    std::ofstream(file, std::ios::binary) << text;
    // With all permission bits gone the load is refused, but renaming needs write access to the
    // folder and none to the file. That is why the set-aside can still succeed, and why a way of
    // copying and deleting would fail here.
    fs::permissions(file, fs::perms::none);
    auto r = h.call("conversation_load", {{"workspaceRoot", "/w"}});
    if (r.ok() || r.error() != "Permission denied") return "load: " + (r.ok() ? std::string("ok") : r.error());
    auto aside = h.call("conversation_set_aside", {{"workspaceRoot", "/w"}});
    if (!aside.ok() || !aside.value().is_string())
      return "set aside: " + (aside.ok() ? aside.value().dump() : aside.error());
    const fs::path kept = aside.value().get<std::string>();
    if (!named_as_aside_of(kept, file)) return "named " + kept.string();
    // The move keeps the file's permissions, so the copy is unreadable too until its owner grants
    // read access again for the comparison.
    fs::permissions(kept, fs::perms::owner_read);
    if (slurp(kept) != text) return "the copy differs";
    if (fs::exists(fs::symlink_status(file))) return "the file is still there";
    return "";
  });
}

TEST(ConversationSetAside, FailsWithTheSystemTextWhenTheFolderRefusesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  as_ordinary_user([]() -> std::string {
    ConfigHarness h;
    if (!h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok()) return "the first load failed";
    const auto file = h.folder() / conversation_file_name("/w");
    std::ofstream(file, std::ios::binary) << "not json";
    // Without write permission on the folder no name in it can be changed, so the rename fails
    // although the file itself is writable. Search permission stays, so that the file can still be
    // reached.
    fs::permissions(h.folder(), fs::perms::owner_read | fs::perms::owner_exec);
    auto r = h.call("conversation_set_aside", {{"workspaceRoot", "/w"}});
    // Given back before any result is checked, so that every way out of the body leaves the folder
    // writable.
    fs::permissions(h.folder(), fs::perms::owner_all);
    if (r.ok() || r.error() != "Permission denied") return "set aside: " + (r.ok() ? r.value().dump() : r.error());
    if (slurp(file) != "not json") return "the file changed";
    return "";
  });
}

namespace {

// A small file system of its own mounted on a folder, for as long as the object lives.
class SmallDisk {
 public:
  // Mounting needs privileges the test may lack, so a refusal is kept for the caller to ask about
  // through mounted() and error(). errno is read in the very next statement, before another call
  // can change it. The 64k size lets the disk be filled with a few writes.
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    error_ = mounted_ ? 0 : errno;
  }
  // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree at once,
  // even if some file on it is still open.
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

  // Fills what is left with one file; its path.
  fs::path fill() {
    // Writes blocks of 4096 bytes until the system accepts no more; at most 16 of them fit in 64k.
    // The file's path is returned so that the caller can make room again by removing it.
    const fs::path filler = at_ / "filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {}
    ::close(fd);
    return filler;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

// A full disk refuses the save with the system's text and leaves the saved file whole; once there
// is room again the same save goes through.
void expect_a_full_disk_refused_then_saving_resumed(
    const std::function<CommandResult(ConfigHarness&, const Json&)>& save) {
  // The harness is declared before the disk, so the disk is destroyed first and is unmounted while
  // the harness still exists. The way of saving comes in as a parameter, which holds the one-call
  // save and the save in pieces to the same rules.
  ConfigHarness h;
  fs::create_directories(h.app().config_dir);
  SmallDisk disk(h.folder());
  // A refused mount skips the test instead of failing it, since it says nothing about saving.
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs was refused: " << std::strerror(disk.error());
  const auto file = h.folder() / conversation_file_name("/w");
  Json first = Json::array({Json::object({{"content", "before"}, {"id", "a"}, {"role", "user"}})});
  // The first list is saved while there is still room, and only then is the disk filled. This
  // gives the failing save an existing file that it could damage.
  ASSERT_TRUE(save(h, first).ok());
  const std::string before = slurp(file);
  const auto filler = disk.fill();
  Json second = first;
  // The 8000 added bytes need two more blocks of 4096, and the filler has left none, so the new
  // temporary file cannot be written in full.
  second.push_back(Json::object({{"content", std::string(8000, 'y')}, {"id", "b"}, {"role", "user"}}));
  auto r = save(h, second);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No space left on device");
  EXPECT_EQ(slurp(file), before);
  // The failed save must also take its temporary away; left behind, it would hold on to space on a
  // disk that has none.
  EXPECT_FALSE(fs::exists(file.string() + ".velmar-tmp"));
  EXPECT_EQ(text_answer(h.call("conversation_load", {{"workspaceRoot", "/w"}})), first);
  fs::remove(filler);
  ASSERT_TRUE(save(h, second).ok());
  EXPECT_EQ(text_answer(h.call("conversation_load", {{"workspaceRoot", "/w"}})), second);
}

}  // namespace

TEST(ConversationSave, AFullDiskKeepsTheFileIntactAndSavingResumesWithRoom) {
  expect_a_full_disk_refused_then_saving_resumed([](ConfigHarness& h, const Json& list) {
    return h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", list}});
  });
}

namespace {

// The page's reading of the pieces, written again here as the oracle for what they carry.
Json assemble(const std::vector<std::vector<std::uint8_t>>& pieces, std::size_t budget, std::size_t slice) {
  // `open` holds the paths of the current entry's long strings that have not come yet, in the
  // order of its "long" list, and `text` gathers the slices of the first of them. For an entry
  // {"c":""} with "long" [["c"]], the slices "ab" and then "cd" marked last put "abcd" at "c".
  // Both live across pieces, because a string may start in one piece and end in another.
  Json entries = Json::array();
  std::vector<Json> open;
  std::string text;
  for (const auto& bytes : pieces) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // One step alone may pass the budget; a piece of several never does.
    Json piece = Json::parse(raw);
    EXPECT_TRUE(piece.is_array());
    if (piece.size() > 1) {
      EXPECT_LE(raw.size(), budget);
    }
    // A step is either an entry or a slice of text. An entry may only begin once the strings of
    // the one before are complete, as slices name no target and belong to the first open path.
    for (const auto& step : piece) {
      if (step.contains("entry")) {
        EXPECT_TRUE(open.empty()) << "an entry began before the strings of the one before had come";
        entries.push_back(step["entry"]);
        if (step.contains("long"))
          for (const auto& p : step["long"]) open.push_back(p);
        continue;
      }
      const auto& part = step["text"].get_ref<const std::string&>();
      EXPECT_LE(part.size(), slice);
      text += part;
      // "last" is left out on all but the final slice of a string, and its absence reads as false.
      if (!step.value("last", false)) continue;
      EXPECT_FALSE(open.empty());
      // The check above it records the failure but does not leave the function, so this keeps
      // front() from being called on an empty vector.
      if (open.empty()) continue;
      Json* at = &entries.back();
      // Follows the path down from the newest entry: a string key picks an object member, a number
      // picks a list element. An empty path means the entry is itself the long string.
      for (const auto& key : open.front())
        at = key.is_string() ? &(*at)[key.get<std::string>()] : &(*at)[key.get<std::size_t>()];
      // The sender leaves "" where a long string belongs. Anything else there means the path is
      // wrong or the place has been filled already.
      EXPECT_EQ(*at, "");
      *at = text;
      text.clear();
      open.erase(open.begin());
    }
  }
  EXPECT_TRUE(open.empty());
  return entries;
}

// Repeats whole units until at least `bytes` is reached, so the result may run over but never ends
// inside a unit: two-byte characters asked for 1,001 bytes give 501 of them, 1,002 bytes. The unit
// must not be empty, or the loop would not end.
std::string cycled(std::string_view unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

}  // namespace

// Small budgets, so that each edge shows with a few kilobytes.
TEST(ConversationPieces, EveryEntryComesBackWholeAndNoCharacterIsCut) {
  // A slice of 64 bytes holds at most 21 three-byte characters, 63 bytes, so a cut at the full 64
  // would split the next one. Four-byte characters fit 64 exactly, which is why those texts are
  // shifted by one and by two leading letters.
  constexpr std::size_t budget = 600, slice = 64;
  Json many = Json::array();
  for (int i = 0; i < 200; ++i) many.push_back({{"id", "m" + std::to_string(i)}, {"role", "user"}, {"content", "hi"}});
  const struct {
    const char* name;
    Json list;
  } cases[] = {
      {"empty", Json::array()},
      {"many small", many},
      {"one huge message", Json::array({{{"id", "a"}, {"role", "assistant"}, {"content", cycled("prose. ", 10'000)}}})},
      // Two, three and four bytes per character, so that a slice's end falls inside one at every offset.
      {"accents", Json::array({{{"content", cycled("\xc3\xa9", 1'001)}}})},
      {"CJK", Json::array({{{"content", cycled("\xe6\xbc\xa2", 1'001)}}})},
      {"astral, a surrogate pair in the page", Json::array({{{"content", "a" + cycled("\xf0\x9f\x98\x80", 1'001)}},
                                                            {{"content", "ab" + cycled("\xf0\x9f\x98\x80", 999)}}})},
      {"escapes", Json::array({{{"content", cycled("\"\\\n\x01", 5'000)}}})},
      {"long strings deep in a card, and short ones beside them",
       Json::array({{{"id", "p"},
                     {"content", ""},
                     {"card",
                      {{"kind", "patch"},
                       {"data",
                        {{"ops", Json::array({{{"path", "a"}, {"content", cycled("x", 700)}},
                                              {{"path", "b"}, {"content", "short"}},
                                              {{"path", "c"}, {"content", cycled("y\n", 300)}}})}}}}}},
                    {{"id", "after"}, {"content", "the next"}}})},
      {"entries that are not messages",
       Json::array({nullptr, 5, "str", cycled("s", 100), Json::array({cycled("z", 100)}), {{"role", 7}}})},
      {"a long key stays in its entry", Json::array({{{cycled("k", 200), "v"}}})},
  };
  for (const auto& c : cases) {
    auto pieces = conversation_pieces(c.list, budget, slice);
    ASSERT_FALSE(pieces.empty()) << c.name;
    EXPECT_EQ(assemble(pieces, budget, slice), c.list) << c.name;
  }
  // Many small entries go several to a piece, and a long text in slices across pieces.
  EXPECT_LT(conversation_pieces(many, budget, slice).size(), 200u / 4);
  // Index 2 is the case of one huge message, so a case added before it would change what this line
  // tests. 10,000 bytes of text at a budget of 600 need at least 16 pieces by whole-number
  // division.
  EXPECT_GE(conversation_pieces(cases[2].list, budget, slice).size(), 10'000u / budget);
  // An empty list still gives one piece, so a reader always has something to fetch and needs no
  // special case.
  EXPECT_EQ(conversation_pieces(Json::array(), budget, slice).size(), 1u);
}

TEST(ConversationRead, GivesWhatTheWholeLoadGivesEachPieceOnce) {
  ConfigHarness h;
  Json list = Json::array(
      {{{"id", "before"}, {"role", "user"}, {"content", "ask"}},
       {{"id", "big"}, {"role", "assistant"}, {"content", cycled("0123456789abcdef\n", 3 * kConversationPieceBytes)}},
       {{"id", "after"}, {"role", "user"}, {"content", "thanks"}}});
  ASSERT_TRUE(h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", list}}).ok());
  auto whole = h.call("conversation_load", {{"workspaceRoot", "/w"}});
  ASSERT_TRUE(whole.ok()) << whole.error();

  auto read = h.call("conversation_read", {{"workspaceRoot", "/w"}});
  ASSERT_TRUE(read.ok()) << read.error();
  const auto id = (*read)["read"].get<std::string>();
  const auto count = (*read)["pieces"].get<std::uint32_t>();
  // The middle message is three times the piece size, so it cannot fit in fewer than three pieces.
  // The steps below need that: after piece 0 is taken, the read must still have others to give.
  EXPECT_GE(count, 3u);
  std::vector<std::vector<std::uint8_t>> pieces;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto piece = h.call("conversation_read_piece", {{"read", id}, {"piece", i}});
    ASSERT_TRUE(piece.ok()) << piece.error();
    auto text = raw_json_text(*piece);
    ASSERT_TRUE(text.has_value());
    EXPECT_LE(text->size(), kConversationPieceBytes + 64);
    pieces.emplace_back(text->begin(), text->end());
    // Asked while later pieces are still waiting, so the refusal is about this piece and not about
    // the read being over.
    if (i == 0) {
      EXPECT_FALSE(h.call("conversation_read_piece", {{"read", id}, {"piece", 0}}).ok()) << "a piece is given once";
    }
  }
  EXPECT_EQ(assemble(pieces, kConversationPieceBytes, kConversationSliceBytes), *whole);
  // Taken whole, the read is gone.
  auto gone = h.call("conversation_read_piece", {{"read", id}, {"piece", 0}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "no such conversation read: " + id);

  // A second read of the root, as after a reload, replaces one left half taken.
  auto first = h.call("conversation_read", {{"workspaceRoot", "/w"}});
  auto second = h.call("conversation_read", {{"workspaceRoot", "/w"}});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_FALSE(h.call("conversation_read_piece", {{"read", (*first)["read"]}, {"piece", 0}}).ok());
  EXPECT_TRUE(h.call("conversation_read_piece", {{"read", (*second)["read"]}, {"piece", 0}}).ok());
  EXPECT_FALSE(h.call("conversation_read_piece", {{"read", (*second)["read"]}, {"piece", count}}).ok());
}

// The reads fail as the whole load does, so the page sets the same files aside.
TEST(ConversationRead, ADamagedFileFailsAsTheWholeLoadFails) {
  ConfigHarness h;
  ASSERT_TRUE(h.call("conversation_load", {{"workspaceRoot", "/w"}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  for (const char* text : {"<<<<<<< HEAD\n[]\n=======\n[]\n>>>>>>> theirs\n", "[1, 2", "{}", "[\"caf\xc3\"]"}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    auto whole = h.call("conversation_load", {{"workspaceRoot", "/w"}});
    auto read = h.call("conversation_read", {{"workspaceRoot", "/w"}});
    ASSERT_FALSE(whole.ok());
    ASSERT_FALSE(read.ok()) << text;
    // The two ways of loading are compared with each other and not with fixed texts, so they must
    // stay the same even if the wording changes.
    EXPECT_EQ(read.error(), whole.error());
    EXPECT_EQ(slurp(file), text);
  }
  fs::remove(file);
  auto none = h.call("conversation_read", {{"workspaceRoot", "/w"}});
  ASSERT_TRUE(none.ok()) << none.error();
  // A missing file reads as an empty conversation here too: one piece whose text is "[]".
  EXPECT_EQ((*none)["pieces"], 1);
  auto piece = h.call("conversation_read_piece", {{"read", (*none)["read"]}, {"piece", 0}});
  ASSERT_TRUE(piece.ok());
  EXPECT_EQ(*raw_json_text(*piece), "[]");
}

namespace {

std::string piece_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Saves `list` through a write session, pieces made as a read makes them; the commit's answer.
CommandResult save_in_pieces(ConfigHarness& h, const std::string& root, const Json& list, std::size_t budget,
                             std::size_t slice) {
  // The order a client must keep: begin to get an id, send the pieces from 0 upwards, then commit
  // with their number. The first refused call ends the save and its answer is returned, so callers
  // see the real cause and not the later complaint about an unknown write.
  auto begun = h.call("conversation_write", {{"workspaceRoot", root}});
  if (!begun.ok()) return begun;
  const Json id = (*begun)["write"];
  auto pieces = conversation_pieces(list, budget, slice);
  for (std::uint32_t i = 0; i < pieces.size(); ++i) {
    auto r = h.call("conversation_write_piece", {{"write", id}, {"piece", i}, {"steps", piece_text(pieces[i])}});
    if (!r.ok()) return r;
  }
  // The number of pieces lets the commit notice that some at the end never came, which their order
  // alone cannot show.
  return h.call("conversation_write_commit", {{"write", id}, {"pieces", pieces.size()}});
}

bool temporary_left(const fs::path& file) { return fs::exists(file.string() + ".velmar-tmp"); }

}  // namespace

// Whatever the pieces, the file is the one the one-call save writes.
TEST(ConversationWrite, WritesByteForByteWhatTheOneCallSaveWrites) {
  ConfigHarness h;
  Json many = Json::array();
  for (int i = 0; i < 50; ++i)
    many.push_back({{"role", "user"}, {"id", "m" + std::to_string(i)}, {"content", "hi \xc3\xa9"}});
  const struct {
    const char* name;
    Json list;
  } cases[] = {
      {"empty", Json::array()},
      {"many small", many},
      {"long texts across pieces, astral and escapes",
       Json::array(
           {{{"id", "a"},
             {"content", cycled("\xf0\x9f\x98\x80 \"q\"\\\n\x01", 3'000)},
             {"card", {{"z", {{"b", cycled("x", 500)}, {"a", Json::array({1, cycled("y", 300), Json::object()})}}}}}},
            {{"id", "b"}, {"content", ""}}})},
      {"entries that are not messages",
       Json::array({nullptr, 5, 2.5, "str", cycled("s", 100), Json::array(), {{"role", 7}}})},
  };
  const auto file = h.folder() / conversation_file_name("/w");
  for (const auto& c : cases) {
    ASSERT_TRUE(h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", c.list}}).ok()) << c.name;
    const std::string whole = slurp(file);
    // The file of the one-call save is removed first; otherwise a write in pieces that did nothing
    // would still pass the comparison.
    fs::remove(file);
    auto saved = save_in_pieces(h, "/w", c.list, 600, 64);
    ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error();
    EXPECT_EQ(*saved, Json(nullptr));
    EXPECT_EQ(slurp(file), whole) << c.name;
    EXPECT_FALSE(temporary_left(file)) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A refused step ends the write: the file keeps the last saved list and no temporary is left.
TEST(ConversationWrite, ARefusedStepEndsTheWriteAndLeavesTheFileAlone) {
  ConfigHarness h;
  const Json before = Json::array({{{"id", "old"}, {"content", "kept"}}});
  ASSERT_TRUE(h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", before}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  const std::string old = slurp(file);
  const std::string entry = R"([{"entry":{"id":"new"}}])";
  using Steps = std::vector<std::pair<std::uint32_t, std::string>>;
  // The error belongs to the first call that is refused, and a case whose pieces are all accepted
  // must fail at its commit. Sending piece 0 twice is refused at the second, as the write by then
  // expects 1. Where the error is left empty, the text is only required to mention a conversation
  // piece.
  const struct {
    const char* name;
    Steps pieces;
    std::uint32_t commit;
    std::string error;  // of the first refused call, piece or commit
  } cases[] = {
      {"a piece out of order", {{1, entry}}, 1, "piece 1 of the conversation write out of order, expected 0"},
      {"a piece sent twice", {{0, entry}, {0, entry}}, 2, "piece 0 of the conversation write out of order, expected 1"},
      {"a piece missing at the commit", {{0, entry}}, 2, "the conversation write has 1 pieces, not 2"},
      {"a commit naming fewer", {{0, entry}, {1, "[]"}}, 1, "the conversation write has 2 pieces, not 1"},
      {"ended inside a long string",
       {{0, R"([{"entry":{"c":""},"long":[["c"]]},{"text":"ab"}])"}},
       1,
       "invalid conversation piece: the conversation ended inside an entry"},
      {"a slice with no entry open",
       {{0, R"([{"text":"ab","last":true}])"}},
       1,
       "invalid conversation piece: a slice of text outside a long string"},
      {"a path to no string",
       {{0, R"([{"entry":{"c":5},"long":[["c"]]},{"text":"ab","last":true}])"}},
       1,
       "invalid conversation piece: a long string's path leads nowhere"},
      {"a long string's place not left empty",
       {{0, R"([{"entry":{"c":"x"},"long":[["c"]]},{"text":"ab","last":true}])"}},
       1,
       "invalid conversation piece: a long string's path leads nowhere"},
      {"one place for two long strings",
       {{0, R"([{"entry":{"c":""},"long":[["c"],["c"]]},{"text":"ab","last":true},{"text":"cd","last":true}])"}},
       1,
       "invalid conversation piece: a long string's path leads nowhere"},
      {"not a list", {{0, R"({"entry":1})"}}, 1, "invalid conversation piece: not a list of steps"},
      {"not JSON", {{0, "[{"}}, 1, ""},
      {"too deep", {{0, std::string(300, '[') + std::string(300, ']')}}, 1, ""},
  };
  for (const auto& c : cases) {
    auto begun = h.call("conversation_write", {{"workspaceRoot", "/w"}});
    ASSERT_TRUE(begun.ok()) << begun.error();
    const Json id = (*begun)["write"];
    std::optional<std::string> refused;
    for (const auto& [index, steps] : c.pieces) {
      auto r = h.call("conversation_write_piece", {{"write", id}, {"piece", index}, {"steps", steps}});
      if (!r.ok()) {
        refused = r.error();
        break;
      }
    }
    // Sent even after a refused piece. The refusal must have ended the write, so its id is no
    // longer known; a commit that still went through would save a list with a part missing.
    auto commit = h.call("conversation_write_commit", {{"write", id}, {"pieces", c.commit}});
    ASSERT_FALSE(commit.ok()) << c.name;
    if (!refused)
      refused = commit.error();
    else
      EXPECT_EQ(commit.error(), "no such conversation write: " + id.get<std::string>()) << c.name;
    if (c.error.empty()) {
      EXPECT_NE(refused->find("conversation piece"), std::string::npos) << c.name << ": " << *refused;
    } else {
      EXPECT_EQ(*refused, c.error) << c.name;
    }
    EXPECT_EQ(slurp(file), old) << c.name;
    EXPECT_FALSE(temporary_left(file)) << c.name;
  }
  // A commit with no pieces at all is the empty list's file.
  auto begun = h.call("conversation_write", {{"workspaceRoot", "/w"}});
  ASSERT_TRUE(begun.ok());
  ASSERT_TRUE(h.call("conversation_write_commit", {{"write", (*begun)["write"]}, {"pieces", 0}}).ok());
  EXPECT_EQ(slurp(file), "[]");
}

// Only the latest save of a root counts: a newer write or a one-call save drops the one before,
// and writes of other roots go on.
TEST(ConversationWrite, ANewerSaveOfTheRootDropsTheWriteBefore) {
  ConfigHarness h;
  const auto file = h.folder() / conversation_file_name("/w");
  const std::string steps = R"([{"entry":{"id":"x"}}])";
  // Both ways of starting a newer save are tried, and the write to "/other" beside them must still
  // commit.
  for (const char* newer : {"conversation_write", "conversation_save"}) {
    auto old = h.call("conversation_write", {{"workspaceRoot", "/w"}});
    auto other = h.call("conversation_write", {{"workspaceRoot", "/other"}});
    ASSERT_TRUE(old.ok() && other.ok());
    ASSERT_TRUE(h.call("conversation_write_piece", {{"write", (*old)["write"]}, {"piece", 0}, {"steps", steps}}).ok());
    Json args = {{"workspaceRoot", "/w"}};
    if (std::string_view(newer) == "conversation_save") args["messages"] = Json::array({"newest"});
    auto next = h.call(newer, args);
    ASSERT_TRUE(next.ok()) << next.error();
    // The old write has its one piece and the commit names the right number, so being replaced is
    // the only reason left for it to fail.
    auto late = h.call("conversation_write_commit", {{"write", (*old)["write"]}, {"pieces", 1}});
    ASSERT_FALSE(late.ok()) << newer;
    EXPECT_EQ(late.error(), "no such conversation write: " + (*old)["write"].get<std::string>());
    EXPECT_TRUE(h.call("conversation_write_commit", {{"write", (*other)["write"]}, {"pieces", 0}}).ok());
    // A one-call save is finished by now, but a newer write has only begun and still needs its
    // piece and commit. After that both ways must have left the same file.
    if (std::string_view(newer) == "conversation_write") {
      ASSERT_TRUE(h.call("conversation_write_piece",
                         {{"write", (*next)["write"]}, {"piece", 0}, {"steps", R"([{"entry":"newest"}])"}})
                      .ok());
      ASSERT_TRUE(h.call("conversation_write_commit", {{"write", (*next)["write"]}, {"pieces", 1}}).ok());
    }
    EXPECT_EQ(slurp(file), "[\n  \"newest\"\n]") << newer;
  }
}

// Until the commit the file holds the list saved before, so a process killed mid-save leaves it
// whole; the temporary it leaves is replaced by the next write.
TEST(ConversationWrite, MidSaveTheFileIsTheOldOneAndAStaleTemporaryIsReplaced) {
  ConfigHarness h;
  const Json before = Json::array({{{"id", "old"}}});
  ASSERT_TRUE(h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", before}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  const std::string old = slurp(file);
  auto begun = h.call("conversation_write", {{"workspaceRoot", "/w"}});
  ASSERT_TRUE(begun.ok());
  ASSERT_TRUE(h.call("conversation_write_piece",
                     {{"write", (*begun)["write"]}, {"piece", 0}, {"steps", R"([{"entry":{"id":"new"}}])"}})
                  .ok());
  EXPECT_EQ(slurp(file), old);
  EXPECT_EQ(text_answer(h.call("conversation_load", {{"workspaceRoot", "/w"}})), before);
  // The temporary already exists before the commit, so the file was left alone because the new
  // text goes elsewhere, not because nothing had been written.
  EXPECT_TRUE(temporary_left(file));
  // As a crashed process leaves it: a half-written sibling nobody holds.
  std::ofstream(file.string() + ".velmar-tmp", std::ios::binary | std::ios::trunc) << "[\n  {\"id\": \"ha";
  const Json after = Json::array({{{"id", "new"}}, cycled("z", 2'000)});
  // The write begun above was never committed; this begins another for the same root, which drops
  // it. The 2,000-byte string is an entry by itself and goes out in slices, so the half-written
  // text must be gone before the first of them lands.
  ASSERT_TRUE(save_in_pieces(h, "/w", after, 600, 64).ok());
  EXPECT_EQ(text_answer(h.call("conversation_load", {{"workspaceRoot", "/w"}})), after);
  EXPECT_FALSE(temporary_left(file));
}

// A long string goes to the temporary file as its slices come, in its place in the entry: no one
// call lays out the whole of a huge message.
TEST(ConversationWrite, ALongStringIsWrittenAsItsSlicesCome) {
  ConfigHarness h;
  const Json list = Json::array({{{"role", "assistant"}, {"content", "first \"half\"\n second"}, {"id", "a"}}});
  ASSERT_TRUE(h.call("conversation_save", {{"workspaceRoot", "/w"}, {"messages", list}}).ok());
  const auto file = h.folder() / conversation_file_name("/w");
  const std::string whole = slurp(file);
  auto begun = h.call("conversation_write", {{"workspaceRoot", "/w"}});
  ASSERT_TRUE(begun.ok());
  const Json id = (*begun)["write"];
  // In this raw literal \" and \n are JSON escapes, so the slice holds real quotes and a real line
  // break, which the file must show escaped again. No slice is marked last yet.
  const std::string first =
      R"([{"entry":{"role":"assistant","content":"","id":"a"},"long":[["content"]]},{"text":"first \"half\"\n"}])";
  ASSERT_TRUE(h.call("conversation_write_piece", {{"write", id}, {"piece", 0}, {"steps", first}}).ok());
  // The temporary must hold exactly the finished file up to the point where " second" comes. In
  // sorted order "content" precedes "id" and "role", so neither of these keys nor the closing
  // quote may be there yet. The text is read through a separate stream, so it must have reached
  // the file and not sit in a buffer of the writer.
  EXPECT_EQ(slurp(file.string() + ".velmar-tmp"), whole.substr(0, whole.find(" second")));
  ASSERT_TRUE(h.call("conversation_write_piece",
                     {{"write", id}, {"piece", 1}, {"steps", R"([{"text":" second","last":true}])"}})
                  .ok());
  ASSERT_TRUE(h.call("conversation_write_commit", {{"write", id}, {"pieces", 2}}).ok());
  EXPECT_EQ(slurp(file), whole);
}

TEST(ConversationWrite, AFullDiskKeepsTheFileIntactAndSavingResumesWithRoom) {
  // Here the lack of room may show at any piece or at the commit; save_in_pieces returns whichever
  // call fails first, and each has to carry the system's text.
  expect_a_full_disk_refused_then_saving_resumed(
      [](ConfigHarness& h, const Json& list) { return save_in_pieces(h, "/w", list, 600, 64); });
}
