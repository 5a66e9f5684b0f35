/*
 * Runs the text search, its cancel command and the quick-open listing through a harness on real
 * files in a temporary folder, taking ripgrep's output as the expected lines in several tests.
 * Hits arrive as events while the command's answer carries the totals, so the fixture's search()
 * gathers both into one Outcome. A test writes its files, calls open() to set the workspace and
 * then searches; before open() the commands answer "no workspace open". The last test drives
 * LineFilter directly on text in memory. The comparisons need rg to be runnable from the shell.
 */
#include "search_cmd.h"

#include "test_files.h"

#include "harness.h"
#include "json_text.h"
#include "process_cmd.h"
#include "security.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// rg's matching lines in `files`, as path, line number and text (read as the host reads text
// that is not UTF-8). With `walk`, rg walks `files` itself with git's ignore rules, hidden files
// included, and leaves binary files out as it does.
std::set<Line> rg_lines(const std::vector<fs::path>& files, const std::string& needle, bool case_sensitive,
                        bool walk = false) {
  // --no-config keeps a user's own ripgrep settings out of the result, and --with-filename with
  // --no-heading puts the path on each row even when a single file is searched, which the parsing
  // below relies on.
  std::string cmd =
      "rg --no-config --fixed-strings --line-number --no-heading --with-filename --color never "
      "--no-messages ";
  // The temporary folder is no git repository, so without --no-require-git rg would not apply its
  // .gitignore. --hidden would also bring in .git, hence the glob that leaves it out.
  cmd += walk ? "--hidden --no-require-git --glob '!.git' --glob '!.velmar' " : "--text ";
  cmd += case_sensitive ? "--case-sensitive " : "--ignore-case ";
  // -e keeps a needle that starts with a dash from being read as an option, and -- does the same
  // for the paths.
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
    // Only the first two colons split the row, since the text may hold more:
    // "/t/ws/Makefile:1:needle:" gives the path, 1 and "needle:".
    auto c2 = row.find(':', c1 + 1);
    out.emplace(lossy_utf8(row.substr(0, c1)), std::stoul(row.substr(c1 + 1, c2 - c1 - 1)),
                lossy_utf8(row.substr(c2 + 1)));
  }
  return out;
}

// What one search produced. files is a vector so that a file sent twice stays visible, while lines
// is a set so that it compares with rg's result whatever order the hits came in.
struct Outcome {
  CommandResult answer;
  std::vector<std::string> files;  // in the order the events named them
  std::set<Line> lines;
};

// The workspace is a subfolder of the temporary folder, so a test can place files beside it,
// outside the workspace, and TearDown still removes them.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = make_temp_dir("velmar-search");
    root_ = base_ / "ws";
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  // A failed ASSERT returns from open() only; the calling test records the failure and goes on.
  void open() { ASSERT_TRUE(h_.call("set_workspace", {{"root", root_.string()}}).ok()); }

  // Runs one search and returns once its answer is there, then picks its hits out of the harness's
  // sink. An empty start means the workspace root. Hits are matched by id, so searches within one
  // test need different ids to be kept apart.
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
      // EXPECT and continue rather than ASSERT, because gtest's fatal assertions need a function
      // that returns void.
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
        // Splits so that there is one text more than there are line feeds: "a\nb" with numbers {3,
        // 7} becomes (3, "a") and (7, "b"). An empty text still gives one empty entry.
        for (std::size_t at = 0;;) {
          const auto nl = text.find('\n', at);
          texts.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
          if (nl == std::string::npos) break;
          at = nl + 1;
        }
        EXPECT_EQ(texts.size(), numbers.size()) << path;
        // The smaller size keeps the indexing in range when the counts differ, which the check
        // above has already reported.
        for (std::size_t i = 0; i < std::min(texts.size(), numbers.size()); ++i)
          o.lines.emplace(path, numbers[i], texts[i]);
      }
    }
    return o;
  }

  fs::path base_, root_;
  velmar::testing::Harness h_;
};

TEST_F(SearchTest, SearchesEveryFileRgSearchesUnderTheIgnoreRules) {
  // The last matching rule wins in a .gitignore, so app.min.js stays ignored while keep.min.js is
  // brought back.
  write_file(root_ / ".gitignore", "dist/\n*.min.js\n!keep.min.js\n");
  write_file(root_ / "Zeta" / "inner.ts", "const needle = 1;\n");
  write_file(root_ / "alpha" / "deep" / "x.py", "# NEEDLE here\nplain\n");
  write_file(root_ / "B.md", "needle\r\nnot this\nNeedle and needle\n");
  write_file(root_ / "c.txt", "no match at all\n");
  // Names no extension list knew, dotfiles and dot-folders, a large file: all text.
  write_file(root_ / "Dockerfile", "RUN echo needle\n");
  write_file(root_ / "Makefile", "needle:\n");
  write_file(root_ / "views" / "page.ejs", "<p><%= needle %></p>\n");
  write_file(root_ / ".env", "NEEDLE=1\n");
  write_file(root_ / ".github" / "ci.yml", "run: needle\n");
  write_file(root_ / "big.ts", std::string(300'000, 'x') + "\nneedle\n");
  write_file(root_ / "latin1.ts", "needle \xE9t\xE9\n");
  write_file(root_ / "node_modules" / "m.js", "needle\n");  // no rule names it
  // Left out: ignored, binary by content, and links (not followed, as rg does not follow them).
  write_file(root_ / "dist" / "d.ts", "needle\n");
  write_file(root_ / "app.min.js", "needle\n");
  write_file(root_ / "keep.min.js", "needle\n");
  // The explicit lengths here and for notes.txt are needed because a string built from the bare
  // literal would end at the zero byte, losing the very byte that makes the content binary.
  write_file(root_ / "image.png", std::string("\x89PNG\0needle\n", 12));
  write_file(root_ / "notes.txt", std::string("needle\0\n", 8));
  write_file(base_ / "outside.ts", "needle\n");
  fs::create_symlink(base_ / "outside.ts", root_ / "link-out.ts");
  fs::create_symlink(root_ / "B.md", root_ / "link-in.ts");
  open();

  for (bool case_sensitive : {false, true}) {
    SCOPED_TRACE(case_sensitive);
    auto o = search(case_sensitive ? "cs" : "ci", "needle", case_sensitive);
    ASSERT_TRUE(o.answer.ok()) << o.answer.error();
    const auto want = rg_lines({root_}, "needle", case_sensitive, true);
    EXPECT_EQ(o.lines, want);
    std::set<std::string> files;
    // The two name lists below are checked against rg's own result. Since o.lines has to equal it,
    // they hold for the host too, and two empty results could not pass as agreement. The first
    // list names only files with a lower-case needle, as it must hold in both modes; .env and x.py
    // match only when case is ignored.
    for (const auto& l : want) files.insert(std::get<0>(l));
    for (const char* rel : {"Dockerfile", "Makefile", "views/page.ejs", ".github/ci.yml", "big.ts", "latin1.ts",
                            "node_modules/m.js", "keep.min.js"})
      EXPECT_TRUE(files.count((root_ / rel).string())) << rel;
    for (const char* rel : {"dist/d.ts", "app.min.js", "image.png", "notes.txt", "link-out.ts", "link-in.ts"})
      EXPECT_FALSE(files.count((root_ / rel).string())) << rel;
    // Equal sizes mean that no file was named twice across the events.
    EXPECT_EQ(std::set<std::string>(o.files.begin(), o.files.end()).size(), o.files.size());
    EXPECT_EQ(o.answer.value().at("oversize"), 0);
    EXPECT_EQ(o.answer.value().at("unreadable"), 0);
  }
}

TEST_F(SearchTest, AFileOverTheReadBoundIsCountedNotRead) {
  write_file(root_ / "small.txt", "needle\n");
  // Growing the file keeps the needle at its start and adds zero bytes. Those could also mark it
  // as binary, so it is the oversize count that shows it was left out for its size.
  write_file(root_ / "huge.log", "needle\n");
  // Sparse: over the bound without the disk holding it.
  fs::resize_file(root_ / "huge.log", kMaxReadBytes + 1);
  open();
  auto o = search("big", "needle", true);
  ASSERT_TRUE(o.answer.ok()) << o.answer.error();
  EXPECT_EQ(o.answer.value().at("oversize"), 1);
  EXPECT_EQ(o.answer.value().at("files"), 1);
  EXPECT_EQ(o.files, std::vector<std::string>{(root_ / "small.txt").string()});
}

TEST_F(SearchTest, FoldsCaseAsUnicodesSimpleFolding) {
  // The Kelvin sign's literal is split before "ey" because a hex escape takes in every hex digit
  // that follows, and "e" is one. Simple folding maps one character to one, so ß matches ẞ.
  write_file(root_ / "f.txt",
             "Straße\n"  // ß
             "STRAẞE\n"  // capital sharp s, folds to ß
             "\xE2\x84\xAA"
             "ey\n"  // Kelvin sign, folds to k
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

TEST_F(SearchTest, HasNoBoundOnTheNumberOfFiles) {
  constexpr std::size_t kFiles = 6'000;
  for (std::size_t i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%zu/f%05zu.txt", i % 7, i);
    write_file(root_ / name, "needle\n");
  }
  open();
  auto o = search("many", "needle", true);
  ASSERT_TRUE(o.answer.ok()) << o.answer.error();
  EXPECT_EQ(o.answer.value().at("files"), kFiles);
  EXPECT_EQ(o.files.size(), kFiles);
  const auto events = h_.sink.events();
  // Counting every hits event without looking at the id works only because this test runs a single
  // search.
  EXPECT_EQ(o.answer.value().at("batches"),
            std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == event::kSearchHits; }));
  // Quick open lists the same files.
  auto listed = h_.call("list_workspace_files", Json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  // The listing may come as ready-made JSON text or as a plain value; both are brought to the same
  // form before the checks.
  const Json list = raw_json_text(*listed) ? Json::parse(*raw_json_text(*listed)) : *listed;
  EXPECT_EQ(list.at("root"), root_.string());
  // The listing holds paths relative to the root and the hits hold full ones, so each is joined to
  // root_ below. Together with the equal counts this compares the two sets of files.
  EXPECT_EQ(list.at("files").size(), kFiles);
  std::set<std::string> searched(o.files.begin(), o.files.end());
  for (const auto& rel : list.at("files")) EXPECT_TRUE(searched.count((root_ / rel.get<std::string>()).string()));
}

TEST_F(SearchTest, SendsTheFirstHitsWhileTheWalkGoesOn) {
  // A large tree with a match in every file: the first event must come long before the end, so
  // cancelling the search from that event stops it there.
  constexpr std::size_t kFiles = 4'000;
  for (std::size_t i = 0; i < kFiles; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "d%zu/e%zu/f%05zu.txt", i % 40, i % 7, i);
    write_file(root_ / name, "needle\n");
  }
  open();
  std::atomic<int> hits_events{0};
  h_.sink.set_on_emit([&](std::string_view name, const Json&) {
    // The event name is tested first, so other events leave the counter alone. The first hits
    // event sees 0 and goes on to cancel; the second sees 1 and returns, so the cancel is sent
    // once.
    if (name != event::kSearchHits || hits_events++ > 0) return;
    // The answer still has to come: the search is running.
    EXPECT_TRUE(h_.call("search_text_cancel", {{"id", "early"}}).ok());
  });
  auto o = search("early", "needle", true);
  // The harness outlives this test's locals, so the handler, which refers to hits_events, has to
  // be removed before the test ends.
  h_.sink.set_on_emit(nullptr);
  EXPECT_EQ(o.answer.error(), "search cancelled");
  EXPECT_GE(hits_events.load(), 1);
  // Files can still be reported before the cancel takes hold, so the bound is a loose 2,000 of
  // 4,000 rather than an exact count.
  EXPECT_LT(o.files.size(), kFiles / 2);
  // Searched to its end, the same tree counts every file.
  auto all = search("late", "needle", true);
  ASSERT_TRUE(all.answer.ok()) << all.answer.error();
  EXPECT_EQ(all.answer.value().at("files"), kFiles);
  EXPECT_EQ(all.files.size(), kFiles);
}

// The files are written deepest first, so creation order cannot pass for the expected one: names
// at the root in order, then a/mid.ts one folder down, then b/c/deep.ts two down.
TEST_F(SearchTest, QuickOpenListsShallowerFilesFirst) {
  write_file(root_ / ".gitignore", "ignored/\n");
  write_file(root_ / "b" / "c" / "deep.ts", "");
  write_file(root_ / "a" / "mid.ts", "");
  write_file(root_ / "z.ts", "");
  write_file(root_ / "ignored" / "x.ts", "");
  write_file(root_ / "logo.png", std::string("\x89PNG\0", 5));  // the page leaves binary names out
  EXPECT_EQ(h_.call("list_workspace_files", Json::object()).error(), "no workspace open");
  open();
  auto listed = h_.call("list_workspace_files", Json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  const Json list = raw_json_text(*listed) ? Json::parse(*raw_json_text(*listed)) : *listed;
  EXPECT_EQ(list.at("files"), Json({".gitignore", "logo.png", "z.ts", "a/mid.ts", "b/c/deep.ts"}));
}

TEST_F(SearchTest, ChecksItsArgumentsLikeEveryCommand) {
  EXPECT_EQ(search("x", "needle", false).answer.error(), "no workspace open");
  write_file(base_ / "elsewhere" / "a.txt", "needle\n");
  open();
  struct Case {
    std::string id, needle, start, error;
  };
  // The folder beside the workspace really exists, so the refusal comes from where it lies and not
  // from a missing path. The message names the resolved path, not the "../elsewhere" that was
  // sent.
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
