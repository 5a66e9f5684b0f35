/*
 * Checks the shape and uniqueness of generated UUIDs, what the lower-case UUID check turns away,
 * and base64 against known pairs.
 */
#include "ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace velmar;

TEST(Ids, Uuidv4IsLowerCaseHyphenatedAndRandom) {
  // The fixed 4 is the version digit, and [89ab] holds the two variant bits.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    EXPECT_TRUE(is_lower_uuid(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  for (const char* bad : {"", "8C4A3E1F-0000-4000-8000-000000000000", "../../refs/heads/main",
                          "8c4a3e1f00004000800000000000000000", "8c4a3e1f-0000-4000-8000-00000000000g"})
    EXPECT_FALSE(is_lower_uuid(bad)) << bad;
}

TEST(Ids, Base64IsStandardAndPadded) {
  // The last input needs its explicit length because of the zero byte. Its sextets 63, 48, 3 and
  // 62 give /wD+.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}
