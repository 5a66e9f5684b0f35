// Every JSON text the host reads from outside (the page, the previewed page, the release feed,
// files and keychain items) is parsed through the depth-bounded readers of json_limits: a direct
// call of the JSON library's parser is a stack overflow waiting for a deep enough document. This
// test reads the host's sources and fails on any such call that is not one of the few internal
// uses listed here with their reasons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef VELMAR_SOURCE_DIR
#define VELMAR_SOURCE_DIR ""
#endif

namespace fs = std::filesystem;

namespace {

// The library's entry points that build a value from text or bytes: the parsers, the SAX
// parser, the binary formats, and the string literal operator, however the type is spelled.
const std::regex& direct_parse() {
  static const std::regex re(
      R"((\b(json|ordered_json|Json|basic_json\s*<[^>]*>)\s*::\s*(parse|sax_parse|from_cbor|from_msgpack|from_ubjson|from_bjdata|from_bson)\b)|("\s*_json\b)|(\boperator\s*>>\s*\(\s*[^,]*,\s*(nlohmann::)?(json|ordered_json|Json)\b))");
  return re;
}

struct Hit {
  int line;
  std::string text;  // the line, trimmed
};

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  auto e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<Hit> direct_parses(const std::string& source) {
  std::vector<Hit> out;
  std::istringstream in(source);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (std::regex_search(line, direct_parse())) out.push_back({n, trim(line)});
  return out;
}

// file (relative to host/src) -> the lines allowed there, each with why it needs no bound of its own.
const std::map<std::string, std::map<std::string, const char*>>& allowed() {
  static const std::map<std::string, std::map<std::string, const char*>> list = {
      {"json_limits.cpp",
       {{"Json parsed = text.find('\\0') == std::string_view::npos ? Json::parse(text, nullptr, /*allow_exceptions=*/false)",
         "the bounded reader itself, after its depth check"},
        {"return Json::parse(text, watch);", "the bounded reader itself, after its depth check"}}},
      {"channel.cpp",
       {{"auto parse = [](std::string_view text) { return Json::parse(text, nullptr, /*allow_exceptions=*/false); };",
         "members of a page message whose whole text has just passed json_depth_fault and the validating "
         "splitter: no member nests deeper than the whole"}}},
      {"json_text.cpp",
       {{"Json key = Json::parse(text.substr(i, key_end - i), nullptr, /*allow_exceptions=*/false);",
         "one string token the checker has just delimited; a string cannot nest"}}},
  };
  return list;
}

TEST(JsonSources, TheScanFindsEveryFormOfDirectParse) {
  struct Case {
    const char* code;
    bool found;
  } cases[] = {
      {"Json j = Json::parse(text);", true},
      {"auto j = nlohmann::json::parse(body, nullptr, false);", true},
      {"auto j = nlohmann::ordered_json :: parse(s);", true},
      {"Json::sax_parse(text, &handler);", true},
      {"auto v = Json::from_cbor(bytes);", true},
      {"auto v = nlohmann::basic_json<>::from_msgpack(bytes);", true},
      {"auto v = R\"({\"a\":1})\"_json;", true},
      {"std::istream& operator>>(std::istream& i, Json& j);", true},
      {"auto parsed = parse_json_bounded(text, \"message\");", false},
      {"auto parsed = parse_json_bounded_verbose(text, \"index\", watch);", false},
      {"auto v = parse_semver(text);", false},
      {"Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {", false},
      {"std::string dump = j.dump();", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!direct_parses(c.code).empty(), c.found) << c.code;
}

TEST(JsonSources, HostReadsOutsideJsonOnlyThroughTheBoundedReaders) {
  const fs::path src = fs::path(VELMAR_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  std::set<std::pair<std::string, std::string>> used;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".cc")) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string rel = entry.path().lexically_relative(src).generic_string();
    for (const auto& hit : direct_parses(ss.str())) {
      auto file = allowed().find(rel);
      bool ok = file != allowed().end() && file->second.count(hit.text) > 0;
      EXPECT_TRUE(ok) << "host/src/" << rel << ":" << hit.line << " parses JSON directly; read it with "
                      << "parse_json_bounded (json_limits.h), or list it here with the reason it needs no bound:\n  "
                      << hit.text;
      if (ok) used.insert({rel, hit.text});
    }
  }
  EXPECT_GT(files, 50u);
  // An entry whose line is gone must go too, or the list stops saying what is allowed.
  for (const auto& [file, lines] : allowed())
    for (const auto& [line, why] : lines)
      EXPECT_TRUE(used.count({file, line})) << "stale allowance in " << file << " (" << why << "):\n  " << line;
}

}  // namespace
