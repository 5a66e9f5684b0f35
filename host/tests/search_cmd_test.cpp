#include "search_cmd.h"

#include "test_files.h"

#include "harness.h"
#include "json_text.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;
using namespace velmar::testing;

namespace {

using Line = std::tuple<std::string, std::size_t, std::string>;  // path, number, text

// rg's matching lines in `files`, as path, line number and text.
std::set<Line> rg_lines(const std::vector<fs::path>& files, const std::string& needle, bool case_sensitive) {
  std::string cmd = "rg --no-config --fixed-strings --text --line-number --no-heading --with-filename --color never "
                    "--no-messages ";
  cmd += case_sensitive ? "--case-sensitive " : "--ignore-case ";
  cmd += "-e " + shell_quote(needle) + " --";
  for (const auto& f : files) cmd += " " + shell_quote(f.string());
  std::set<Line> out;
  const std::string text = run_shell(cmd).out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(at, end - at);
    at = end + 1;
    // path:number:text, where the paths are the fixture's own and hold no colon.
    auto c1 = row.find(':');
    auto c2 = row.find(':', c1 + 1);
    out.emplace(row.substr(0, c1), std::stoul(row.substr(c1 + 1, c2 - c1 - 1)), row.substr(c2 + 1));
  }
  return out;
}

struct Outcome {
  CommandResult answer;
  std::vector<std::string> files;  // in the order the events named them
  std::set<Line> lines;
};

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = make_temp_dir("velmar-search");
    root_ = base_ / "ws";
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  void open() { ASSERT_TRUE(h_.call("set_workspace", {{"root", root_.string()}}).ok()); }

  Outcome search(const std::string& id, const std::string& needle, bool case_sensitive, const std::string& start = "") {
    Outcome o{h_.call("search_text", {{"id", id},
                                       {"root", start.empty() ? root_.string() : start},
                                       {"needle", needle},
                                       {"caseSensitive", case_sensitive}}),
              {},
              {}};
    for (const auto& [name, sent] : h_.sink.events()) {
      if (name != event::kSearchHits) continue;
      // Written as JSON text for the page; it must be exactly one JSON document.
      auto raw = raw_json_text(sent);
      EXPECT_TRUE(raw);
      if (!raw) continue;
      const Json payload = Json::parse(*raw);
      if (payload.at("id") != id) continue;
      for (const auto& f : payload.at("files")) {
        const auto path = f.at("path").get<std::string>();
        o.files.push_back(path);
        // The lines' texts joined by line feeds, one number per line.
        const auto numbers = f.at("numbers").get<std::vector<std::size_t>>();
        const auto text = f.at("text").get<std::string>();
        std::vector<std::string> texts;
        for (std::size_t at = 0;;) {
          const auto nl = text.find('\n', at);
          texts.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
          if (nl == std::string::npos) break;
          at = nl + 1;
        }
        EXPECT_EQ(texts.size(), numbers.size()) << path;
        for (std::size_t i = 0; i < std::min(texts.size(), numbers.size()); ++i) o.lines.emplace(path, numbers[i], texts[i]);
      }
    }
    return o;
  }

  fs::path base_, root_;
  velmar::testing::Harness h_;
};

TEST_F(SearchTest, WalksThePagesFilesInListingOrderAndSendsTheLinesRgFinds) {
  // Listed folders first, then files by lower-cased name; depth first.
  write_file(root_ / "Zeta" / "inner.ts", "const needle = 1;\n");
  write_file(root_ / "alpha" / "deep" / "x.py", "# NEEDLE here\nplain\n");
  write_file(root_ / "B.md", "needle\r\nnot this\nNeedle and needle\n");
  write_file(root_ / "a.TS", "last line needle");
  write_file(root_ / "c.txt", "no match at all\n");
  write_file(root_ / "k.\xE2\x84\xAAt", "kelvin needle\n");  // the Kelvin sign lower-cases to "k": "kt"
  // Left out as the page leaves them out.
  write_file(root_ / "node_modules" / "m.js", "needle\n");
  write_file(root_ / ".hidden" / "h.ts", "needle\n");
  write_file(root_ / "dist" / "d.ts", "needle\n");
  write_file(root_ / "image.png", "needle\n");
  write_file(root_ / "Makefile", "needle\n");
  write_file(root_ / "big.ts", std::string(kSearchMaxFileBytes, 'x') + "needle\n");
  write_file(root_ / "latin1.ts", "needle \xE9\n");
  write_file(base_ / "outside.ts", "needle\n");
  fs::create_symlink(base_ / "outside.ts", root_ / "link-out.ts");
  open();

  const std::vector<fs::path> walked = {root_ / "alpha" / "deep" / "x.py", root_ / "Zeta" / "inner.ts",
                                        root_ / "a.TS",  root_ / "B.md", root_ / "c.txt",
                                        root_ / "k.\xE2\x84\xAAt"};
  for (bool case_sensitive : {false, true}) {
    SCOPED_TRACE(case_sensitive);
    auto o = search(case_sensitive ? "cs" : "ci", "needle", case_sensitive);
    ASSERT_TRUE(o.answer.ok()) << o.answer.error();
    EXPECT_EQ(o.answer.value().at("files"), walked.size());
    EXPECT_EQ(o.lines, rg_lines(walked, "needle", case_sensitive));
    std::vector<std::string> expected_order;
    for (const auto& f : walked)
      if (std::any_of(o.lines.begin(), o.lines.end(), [&](const Line& l) { return std::get<0>(l) == f.string(); }))
        expected_order.push_back(f.string());
    EXPECT_EQ(o.files, expected_order);
  }
}

// The files the page reads with read_dir and read_file in its own walk, in its order.
std::vector<std::string> page_walk(velmar::testing::Harness& h, const std::string& dir) {
  std::vector<std::string> out;
  auto listed = h.call("read_dir", {{"path", dir}});
  if (!listed.ok()) return out;
  const Json entries = raw_json_text(*listed) ? Json::parse(*raw_json_text(*listed)) : *listed;
  for (const auto& e : entries) {
    const auto name = e.at("name").get<std::string>(), path = e.at("path").get<std::string>();
    if (e.at("is_dir").get<bool>()) {
      if (!is_search_skipped_folder(name) && !name.starts_with('.')) {
        auto inner = page_walk(h, path);
        out.insert(out.end(), inner.begin(), inner.end());
      }
    } else if (is_search_text_name(name) && e.at("size").get<std::uint64_t>() <= kSearchMaxFileBytes &&
               h.call("read_file", {{"path", path}}).ok()) {
      out.push_back(path);
    }
  }
  return out;
}

// Folders are kept open during the walk and their files read beneath them; what is read must
// still be exactly what the page's read_dir and read_file reach, links and odd names included.
TEST_F(SearchTest, ReadsExactlyTheFilesThatReadFileReadsInThePagesWalk) {
  write_file(root_ / "src" / "a.ts", "needle a\n");
  write_file(root_ / "src" / "deeper" / "b.ts", "needle b\n");
  fs::create_symlink(root_ / "src" / "a.ts", root_ / "src" / "to-a.ts");            // read through the link
  fs::create_symlink("deeper/b.ts", root_ / "src" / "rel-b.ts");                     // a relative one too
  fs::create_directory_symlink(root_ / "src" / "deeper", root_ / "src" / "dirlink");  // not walked into
  fs::create_directory_symlink(root_ / "src" / "deeper", root_ / "src" / "dir.ts");   // a folder by a text name
  write_file(base_ / "outside.ts", "needle out\n");
  fs::create_symlink(base_ / "outside.ts", root_ / "src" / "out.ts");
  fs::create_symlink(root_ / "src" / "gone.ts", root_ / "src" / "dangling.ts");
  // A name that is not UTF-8 is shown with U+FFFD, the same as a real U+FFFD beside it.
  write_file(root_ / "odd" / "n\xFF.ts", "needle raw\n");
  write_file(root_ / "odd" / "n\xEF\xBF\xBD.ts", "needle replacement\n");
  write_file(root_ / "odd" / "plain.ts", "needle plain\n");
  write_file(root_ / "bad\xFE" / "in.ts", "needle in a folder named with raw bytes\n");
  write_file(root_ / "fine\xEF\xBF\xBD" / "in.ts", "needle in a folder named with U+FFFD\n");
  ASSERT_EQ(mkfifo((root_ / "src" / "pipe.ts").c_str(), 0600), 0);
  open();

  const auto expected = page_walk(h_, root_.string());
  ASSERT_FALSE(expected.empty());
  auto o = search("walk", "needle", true);
  ASSERT_TRUE(o.answer.ok()) << o.answer.error();
  EXPECT_EQ(o.answer.value().at("files"), expected.size());
  EXPECT_EQ(o.files, expected);
  std::set<Line> want;
  for (const auto& path : expected) {
    auto text = h_.call("read_file", {{"path", path}});
    ASSERT_TRUE(text.ok());
    want.emplace(path, 1, text->get<std::string>().substr(0, text->get<std::string>().find('\n')));
  }
  EXPECT_EQ(o.lines, want);
}

TEST_F(SearchTest, FoldsCaseAsUnicodesSimpleFolding) {
  write_file(root_ / "f.txt",
        "Straße\n"            // ß
        "STRAẞE\n"            // capital sharp s, folds to ß
        "\xE2\x84\xAA" "ey\n"  // Kelvin sign, folds to k
        "KEY\n"
        "none\n");
  open();
  struct Case {
    const char* needle;
    std::vector<std::size_t> lines;
  };
  for (const Case& c : std::vector<Case>{{"straße", {1, 2}}, {"key", {3, 4}}, {"ẞ", {1, 2}}, {"zzz", {}}}) {
    SCOPED_TRACE(c.needle);
    auto o = search(std::string("fold-") + c.needle, c.needle, false);
    ASSERT_TRUE(o.answer.ok()) << o.answer.error();
    std::vector<std::size_t> got;
    for (const auto& l : o.lines) got.push_back(std::get<1>(l));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(o.lines, rg_lines({root_ / "f.txt"}, c.needle, false));
  }
}

TEST_F(SearchTest, StopsAtTheFileLimitCountingOnlyReadableFiles) {
  // Names sort as they are numbered; an unreadable file early on does not count.
  write_file(root_ / "a-bad.txt", "needle \xFF\n");
  for (std::size_t i = 0; i <= kSearchMaxFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05zu.txt", i);
    write_file(root_ / name, "needle\n");
  }
  open();
  auto o = search("limit", "needle", true);
  ASSERT_TRUE(o.answer.ok()) << o.answer.error();
  EXPECT_EQ(o.answer.value().at("files"), kSearchMaxFiles);
  ASSERT_EQ(o.files.size(), kSearchMaxFiles);
  char last[32];
  std::snprintf(last, sizeof last, "f%05zu.txt", kSearchMaxFiles - 1);
  EXPECT_EQ(o.files.back(), (root_ / last).string());
  const auto events = h_.sink.events();
  EXPECT_EQ(o.answer.value().at("batches"),
            std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == event::kSearchHits; }));
}

TEST_F(SearchTest, ChecksItsArgumentsLikeEveryCommand) {
  EXPECT_EQ(search("x", "needle", false).answer.error(), "no workspace open");
  write_file(base_ / "elsewhere" / "a.txt", "needle\n");
  open();
  struct Case {
    std::string id, needle, start, error;
  };
  const std::string escapes = "path " + (base_ / "elsewhere").string() + " escapes workspace " + root_.string();
  for (const Case& c : std::vector<Case>{
           {"", "needle", "", "search id must be 1 to 64 bytes"},
           {std::string(65, 'i'), "needle", "", "search id must be 1 to 64 bytes"},
           {"a", "", "", "search text must be 1 to 4096 bytes"},
           {"a", std::string(kSearchMaxNeedleBytes + 1, 'n'), "", "search text must be 1 to 4096 bytes"},
           {"a", "two\nlines", "", "search text must be one line"},
           {"a", "needle", "../elsewhere", escapes},
       }) {
    SCOPED_TRACE(c.error);
    auto o = search(c.id, c.needle, false, c.start.empty() ? "" : c.start);
    ASSERT_FALSE(o.answer.ok());
    EXPECT_EQ(o.answer.error(), c.error);
    EXPECT_TRUE(o.files.empty());
  }
  // The largest needle still searches.
  EXPECT_TRUE(search("max", std::string(kSearchMaxNeedleBytes, 'n'), false).answer.ok());
}

TEST_F(SearchTest, CancellingAnUnknownSearchIsNoError) {
  open();
  auto r = h_.call("search_text_cancel", {{"id", "never-started"}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().is_null());
}

TEST(SearchNames, TextExtensionsAndSkippedFoldersAsThePageHasThem) {
  struct Case {
    const char* name;
    bool text;
  };
  for (const Case& c : std::vector<Case>{{"a.ts", true},
                                         {"A.TSX", true},
                                         {".ts", true},
                                         {"a.ts.png", false},
                                         {"Makefile", false},
                                         {"a.", false},
                                         {"x.\xE2\x84\xAAt", true},   // Kelvin sign + t: "kt"
                                         {"x.f\xC4\xB0sh", false}}) {  // İ lower-cases to two characters
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_search_text_name(c.name), c.text);
  }
  EXPECT_TRUE(is_search_skipped_folder("node_modules"));
  EXPECT_TRUE(is_search_skipped_folder("__pycache__"));
  EXPECT_FALSE(is_search_skipped_folder("Node_modules"));
  EXPECT_FALSE(is_search_skipped_folder("src"));
}

TEST(LineFilterTest, ReportsEachLineWithAMatchOnceWithItsNumber) {
  const std::string text = "one needle\r\n\nneedle needle\nnone\nlast needle";
  struct Case {
    const char* needle;
    LineFilter::Case mode;
    std::vector<std::pair<std::size_t, std::string>> lines;
  };
  for (const Case& c : std::vector<Case>{
           {"needle", LineFilter::Case::Sensitive, {{1, "one needle\r"}, {3, "needle needle"}, {5, "last needle"}}},
           {"NEEDLE", LineFilter::Case::Sensitive, {}},
           {"NEEDLE", LineFilter::Case::Insensitive, {{1, "one needle\r"}, {3, "needle needle"}, {5, "last needle"}}},
           {"e\r", LineFilter::Case::Sensitive, {{1, "one needle\r"}}},
           {"o", LineFilter::Case::Sensitive, {{1, "one needle\r"}, {4, "none"}}},
       }) {
    SCOPED_TRACE(c.needle);
    LineFilter f(c.needle, c.mode);
    ASSERT_TRUE(f.ok());
    std::vector<std::pair<std::size_t, std::string>> got;
    for (const auto& l : f.lines(text)) got.emplace_back(l.number, std::string(l.text));
    EXPECT_EQ(got, c.lines);
  }
}

}  // namespace
