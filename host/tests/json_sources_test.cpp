// Every JSON text the host reads from outside (the page, the previewed page, the release feed,
// files and keychain items) is parsed through the depth-bounded readers of json_limits: a direct
// call of the JSON library's parser is a stack overflow waiting for a deep enough document. This
// test reads the host's sources and fails on any such call that is not one of the few internal
// uses listed here with their reasons.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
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
// parser, the binary formats, the string literal operator and the stream extraction, however the
// type is spelled. (A hand-made scanner: std::regex trips GCC 12's uninitialised-use warning.)
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string word_before(const std::string& line, std::size_t end) {
  while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
  if (end > 0 && line[end - 1] == '>') {  // basic_json<...>
    int depth = 0;
    while (end > 0) {
      char c = line[--end];
      if (c == '>') ++depth;
      if (c == '<' && --depth == 0) break;
    }
    while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
  }
  std::size_t begin = end;
  while (begin > 0 && ident_char(line[begin - 1])) --begin;
  return line.substr(begin, end - begin);
}

std::string word_after(const std::string& line, std::size_t begin) {
  while (begin < line.size() && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
  std::size_t end = begin;
  while (end < line.size() && ident_char(line[end])) ++end;
  return line.substr(begin, end - begin);
}

bool is_json_type(const std::string& w) {
  return w == "json" || w == "ordered_json" || w == "Json" || w == "basic_json";
}

bool parses_directly(const std::string& line) {
  static const std::set<std::string> builders = {"parse",       "sax_parse",   "from_cbor", "from_msgpack",
                                                 "from_ubjson", "from_bjdata", "from_bson"};
  for (auto at = line.find("::"); at != std::string::npos; at = line.find("::", at + 2))
    if (builders.count(word_after(line, at + 2)) && is_json_type(word_before(line, at))) return true;
  for (auto at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1))
    if (word_after(line, at + 1) == "_json") return true;
  for (auto at = line.find("operator"); at != std::string::npos; at = line.find("operator", at + 1)) {
    auto rest = line.find_first_not_of(" \t", at + 8);
    if (rest == std::string::npos || line.compare(rest, 2, ">>") != 0) continue;
    for (std::size_t i = rest + 2; i < line.size(); ++i)
      if (ident_char(line[i]) && (i == 0 || !ident_char(line[i - 1])) && is_json_type(word_after(line, i))) return true;
  }
  return false;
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
    if (parses_directly(line)) out.push_back({n, trim(line)});
  return out;
}

// file (relative to host/src) -> the lines allowed there, each with why it needs no bound of its own.
const std::map<std::string, std::map<std::string, const char*>>& allowed() {
  static const std::map<std::string, std::map<std::string, const char*>> list = {
      {"json_limits.cpp",
       {{"Json parsed = text.find('\\0') == std::string_view::npos ? Json::parse(text, nullptr, "
         "/*allow_exceptions=*/false)",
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
      {"auto j = nlohmann::basic_json<std::map, std::vector>::parse(text);", true},
      {"in >> value;  // a number, not JSON", false},
      {"std::string s = \"_jsonish\";", false},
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
