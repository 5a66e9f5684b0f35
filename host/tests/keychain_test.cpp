/*
 * Drives the keychain commands through the test harness and compares their answers with what a
 * separate client, secret-tool, finds in the Secret Service. The fixture gives each test a fresh
 * service name and notes the accounts it touches, so that its items can be removed afterwards. The
 * index is itself an item, stored under kIndexAccount as a JSON array of account names, which lets
 * the tests read it or spoil it like any secret. Tests that need a working store begin with
 * REQUIRE_SECRET_SERVICE; the name checks run without one.
 */
#include "keychain.h"

#include "harness.h"
#include "ids.h"
#include "secret_service_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

using namespace velmar;
using velmar::testing::Harness;
using velmar::testing::secret_service_unusable;

namespace {

// The Secret Service as another client sees it: `secret-tool lookup`, nothing when missing.
std::optional<std::string> oracle_lookup(const std::string& service, const std::string& account) {
  const std::string cmd = "secret-tool lookup service '" + service + "' account '" + account + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  // A pipe that cannot be opened and a command that exits with an error both read as no item.
  if (!p) return std::nullopt;
  std::string out;
  // Output is appended by byte count, so a secret with a NUL inside or one longer than the buffer
  // comes back whole.
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  if (status != 0) return std::nullopt;
  return out;
}

// A service of this application's own namespace that no other test run uses; its items are
// removed afterwards.
class KeychainTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too. Removal goes straight to the store, and its result is
  // ignored because a noted account may never have been stored or may already be gone.
  void TearDown() override {
    if (secret_service_unusable()) return;
    for (const auto& account : used_) [[maybe_unused]] auto r = system_credential_store().remove(service, account);
  }
  // The account is noted before the command runs, so an item is cleaned up even when the command
  // reports a failure after writing. Calls made directly on h are not noted.
  CommandResult call(const std::string& cmd, Json args) {
    if (args.contains("account")) used_.push_back(args["account"].get<std::string>());
    return h.call(cmd, args);
  }
  Harness h;
  // The part up to the colon puts the name inside the accepted namespace. GoogleTest builds a new
  // fixture for each test, so no two tests share a service.
  const std::string service = "app.velmar.ide:test-" + new_uuid_v4();
  // Starts with the index account because the index commands write that item without naming it in
  // their arguments.
  std::vector<std::string> used_{kIndexAccount};
};

}  // namespace

TEST_F(KeychainTest, ForeignOrEmptyNamesAreRefusedBeforeTheStore) {
  const std::string outside = "keychain entry: service is outside this application's namespace";
  struct Case {
    std::string service, account, want;
  };
  // The last four sit just outside the namespace: another prefix, the right name without its
  // colon, a longer name, and the right name not at the start.
  const Case cases[] = {
      {"", "a", "keychain entry: service cannot be empty"},
      {service, "", "keychain entry: account cannot be empty"},
      {"other.app:x", "a", outside},
      {"app.velmar.ide", "a", outside},
      {"app.velmar.idex:y", "a", outside},
      {"xapp.velmar.ide:y", "a", outside},
  };
  for (const auto& c : cases) {
    const Json pair = {{"service", c.service}, {"account", c.account}};
    Json with_secret = pair;
    // keychain_set gets a complete set of arguments, so the name is the only thing left to refuse.
    with_secret["secret"] = "leak";
    for (const auto& [cmd, args] :
         {std::pair{"keychain_get", pair}, std::pair{"keychain_set", with_secret}, std::pair{"keychain_delete", pair},
          std::pair{"keychain_index_add", pair}, std::pair{"keychain_index_remove", pair}}) {
      auto r = h.call(cmd, args);
      ASSERT_FALSE(r.ok()) << cmd << " " << c.service;
      EXPECT_EQ(r.error(), c.want) << cmd << " " << c.service << "/" << c.account;
    }
    // Listing takes no account, so the case whose only fault is an empty account does not apply to
    // it.
    if (!c.account.empty()) {
      auto r = h.call("keychain_list", {{"service", c.service}});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
    if (!secret_service_unusable() && !c.service.empty() && !c.account.empty()) {
      EXPECT_FALSE(oracle_lookup(c.service, c.account)) << "a refused write reached the store";
    }
  }
}

TEST_F(KeychainTest, MissingItemsReadAsNullAndDeleteQuietly) {
  REQUIRE_SECRET_SERVICE();
  // A missing item is a success holding null, which callers can tell apart from an error.
  auto got = call("keychain_get", {{"service", service}, {"account", "never"}});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->is_null());
  auto deleted = call("keychain_delete", {{"service", service}, {"account", "never"}});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(deleted->is_null());
}

TEST_F(KeychainTest, SetReplacesGetReadsDeleteRemoves) {
  REQUIRE_SECRET_SERVICE();
  const Json pair = {{"service", service}, {"account", "token"}};
  // The second secret is 12 bytes: 1 for s, 2 for é, 1 for the NUL, 4 for "cond", 1 for the space
  // and 3 for the check mark. The explicit length carries it past the NUL, and storing it over
  // "first" tests replacement.
  for (const auto& secret : std::vector<std::string>{"first", std::string("sé\0cond ✓", 12)}) {
    Json args = pair;
    args["secret"] = secret;
    ASSERT_TRUE(call("keychain_set", args).ok());
    auto got = call("keychain_get", pair);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, Json(secret));
    // Another client must see the same bytes, so the secret is stored as given, with no wrapping
    // or encoding.
    EXPECT_EQ(oracle_lookup(service, "token"), secret);
  }
  ASSERT_TRUE(call("keychain_delete", pair).ok());
  EXPECT_FALSE(oracle_lookup(service, "token"));
  EXPECT_TRUE(call("keychain_get", pair)->is_null());
}

TEST_F(KeychainTest, IndexKeepsFirstAddOrderWithoutRepeats) {
  REQUIRE_SECRET_SERVICE();
  auto empty = call("keychain_list", {{"service", service}});
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, Json::array());
  EXPECT_FALSE(oracle_lookup(service, kIndexAccount)) << "listing must not create the index";

  // The second "A" succeeds but neither adds an entry nor moves the first one behind "B".
  for (const char* name : {"A", "B", "A"})
    ASSERT_TRUE(call("keychain_index_add", {{"service", service}, {"account", name}}).ok());
  EXPECT_EQ(oracle_lookup(service, kIndexAccount), R"(["A","B"])");
  auto listed = call("keychain_list", {{"service", service}});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->dump(), R"([{"account":"A","has_value":true},{"account":"B","has_value":true}])");

  // The list reports the index, not the items: neither name was ever set.
  ASSERT_TRUE(call("keychain_index_remove", {{"service", service}, {"account", "zz"}}).ok());
  EXPECT_EQ(oracle_lookup(service, kIndexAccount), R"(["A","B"])");
  ASSERT_TRUE(call("keychain_index_remove", {{"service", service}, {"account", "A"}}).ok());
  EXPECT_EQ(oracle_lookup(service, kIndexAccount), R"(["B"])");
  ASSERT_TRUE(call("keychain_index_remove", {{"service", service}, {"account", "B"}}).ok());
  // Removing the last name leaves an empty array in the store; the item itself is not deleted.
  EXPECT_EQ(oracle_lookup(service, kIndexAccount), "[]");
  EXPECT_EQ(*call("keychain_list", {{"service", service}}), Json::array());
}

TEST_F(KeychainTest, RemovingFromAMissingIndexWritesNothing) {
  REQUIRE_SECRET_SERVICE();
  ASSERT_TRUE(call("keychain_index_remove", {{"service", service}, {"account", "A"}}).ok());
  EXPECT_FALSE(oracle_lookup(service, kIndexAccount));
}

TEST_F(KeychainTest, AnIndexThatIsNotAListOfNamesFailsEachIndexCommand) {
  REQUIRE_SECRET_SERVICE();
  // Three ways to fail: text that is not JSON, JSON that is not an array, and an array with one
  // element that is not a string.
  for (const char* text : {"not json", R"({"a":1})", R"(["a",2])"}) {
    // The index account is open to keychain_set like any other, which is how the bad text gets in.
    ASSERT_TRUE(call("keychain_set", {{"service", service}, {"account", kIndexAccount}, {"secret", text}}).ok());
    struct Case {
      const char* cmd;
      const char* prefix;
    };
    for (auto c : {Case{"keychain_list", "keychain index parse: "}, Case{"keychain_index_add", "index parse: "},
                   Case{"keychain_index_remove", "index parse: "}}) {
      Json args = {{"service", service}};
      if (std::string(c.cmd) != "keychain_list") args["account"] = "A";
      auto r = call(c.cmd, args);
      ASSERT_FALSE(r.ok()) << c.cmd << " " << text;
      // Searching backwards from position 0 can match only at the start, so this tests for the
      // prefix. The rest of the message depends on the bad text and only has to be present.
      EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
      EXPECT_GT(r.error().size(), std::string(c.prefix).size()) << "no reader message";
    }
    EXPECT_EQ(oracle_lookup(service, kIndexAccount), text) << "a failed command changed the index";
  }
}

// The index comes from the Secret Service, which any program of the user's session can write.
TEST_F(KeychainTest, ADeeplyNestedIndexIsRefusedBeforeItIsParsed) {
  REQUIRE_SECRET_SERVICE();
  // The brackets balance, so this is valid JSON 50,001 levels deep and only the depth limit can
  // refuse it.
  const std::string text = "[\"a\"," + std::string(50'000, '[') + std::string(50'000, ']') + "]";
  ASSERT_TRUE(call("keychain_set", {{"service", service}, {"account", kIndexAccount}, {"secret", text}}).ok());
  // Each error is the command's own prefix followed by the bounded reader's message, whose label
  // is "index".
  const std::pair<const char*, const char*> cases[] = {
      {"keychain_list", "keychain index parse: invalid index: nested deeper than 256 levels"},
      {"keychain_index_add", "index parse: invalid index: nested deeper than 256 levels"},
      {"keychain_index_remove", "index parse: invalid index: nested deeper than 256 levels"},
  };
  for (const auto& [cmd, error] : cases) {
    Json args = {{"service", service}};
    if (std::string(cmd) != "keychain_list") args["account"] = "a";
    auto r = call(cmd, args);
    ASSERT_FALSE(r.ok()) << cmd;
    EXPECT_EQ(r.error(), error);
  }
  // The add and remove commands must stop at the failed read and not replace the unreadable index
  // with a new one.
  EXPECT_EQ(oracle_lookup(service, kIndexAccount), text) << "a failed command changed the index";
}
