#include "workspace_files.h"

#include "git_cli.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace velmar;
using namespace velmar::testing;
namespace fs = std::filesystem;

namespace {

// What rg lists with the ignore rules of git, hidden files included, in a repository or not.
std::vector<std::string> rg_files(const fs::path& dir) {
  return sorted_lines(run_shell("cd " + shell_quote(dir.string()) +
                                " && rg --no-config --files --hidden --no-require-git --glob '!.git' --glob '!.velmar'")
                          .out);
}

// HOME with a global excludes file, so that core.excludesFile is one of the rules under test.
class WorkspaceFilesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    base_ = make_temp_dir("velmar-files");
    root_ = base_ / "ws";
    fs::create_directories(root_);
    home_.emplace(base_ / "home");
  }
  void TearDown() override {
    home_.reset();
    fs::remove_all(base_);
  }

  // The git CLI when the parameter says so, else the library.
  std::optional<fs::path> engine() const { return GetParam() ? git::cli::find() : std::nullopt; }

  void git(const std::string& args) {
    auto r = run_shell("cd " + shell_quote(root_.string()) + " && git -c user.name=t -c user.email=t@example.invalid " +
                       args);
    ASSERT_EQ(r.rc, 0) << args;
  }

  // Ignore rules of every kind: nested files, negations, folder-only and anchored patterns, "**".
  void write_rules_fixture() {
    write_file(root_ / ".gitignore", "*.log\n!keep.log\nbuild/\n/top-only.txt\n**/gen/*.ts\nnode_modules\n");
    write_file(root_ / "a.log", "x");
    write_file(root_ / "keep.log", "x");
    write_file(root_ / "top-only.txt", "x");
    write_file(root_ / "sub" / "top-only.txt", "x");
    write_file(root_ / "build" / "out.js", "x");
    write_file(root_ / "src" / "build", "a file named build is not a folder");
    write_file(root_ / "src" / "gen" / "made.ts", "x");
    write_file(root_ / "src" / "gen" / "made.js", "x");
    write_file(root_ / "node_modules" / "dep" / "index.js", "x");
    write_file(root_ / "pkg" / ".gitignore", "*.tmp\n!important.tmp\nlocal/\n");
    write_file(root_ / "pkg" / "a.tmp", "x");
    write_file(root_ / "pkg" / "important.tmp", "x");
    write_file(root_ / "pkg" / "local" / "x.ts", "x");
    write_file(root_ / "pkg" / "deep" / "b.tmp", "x");
    write_file(root_ / "other" / "a.tmp", "not under pkg's rules");
    write_file(root_ / "x.globally-ignored", "x");
    write_file(root_ / ".env", "dotfile");
    write_file(root_ / ".config" / "tool.json", "{}");
    write_file(root_ / "Dockerfile", "FROM scratch\n");
    write_file(root_ / "views" / "page.ejs", "<%= x %>\n");
    write_file(root_ / ".velmar" / "embeddings.json", "{}");
  }

  fs::path base_, root_;
  std::optional<HomeWithGlobalIgnore> home_;
};

TEST_P(WorkspaceFilesTest, ListsWhatRgListsInAFolderThatIsNoRepository) {
  if (GetParam()) {
    ASSERT_TRUE(git::cli::find()) << "git is not on PATH";
  }
  write_rules_fixture();
  auto listed = list_unignored_files(engine(), root_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(sorted(*listed), rg_files(root_));
  // The landmarks, so that both sides cannot agree on a wrong reading.
  for (const char* in : {"keep.log", "sub/top-only.txt", "src/build", "src/gen/made.js", "pkg/important.tmp",
                         "other/a.tmp", ".env", ".config/tool.json", "Dockerfile", "views/page.ejs"})
    EXPECT_NE(std::find(listed->begin(), listed->end(), in), listed->end()) << in;
  for (const char* out :
       {"a.log", "top-only.txt", "build/out.js", "src/gen/made.ts", "pkg/a.tmp", "pkg/deep/b.tmp", "pkg/local/x.ts",
        "x.globally-ignored", "node_modules/dep/index.js", ".velmar/embeddings.json"})
    EXPECT_EQ(std::find(listed->begin(), listed->end(), out), listed->end()) << out;
  // Nothing was written into the folder to lend it the rules.
  EXPECT_FALSE(fs::exists(root_ / ".git"));
}

TEST_P(WorkspaceFilesTest, ListsWhatRgListsInARepositoryWithItsExcludeFile) {
  write_rules_fixture();
  git("init -q");
  write_file(root_ / ".git" / "info" / "exclude", "*.excluded\n");
  write_file(root_ / "secret.excluded", "x");
  write_file(root_ / "committed.ts", "x");
  git("add committed.ts .gitignore");
  git("commit -qm first");
  write_file(root_ / "new-untracked.ts", "x");
  auto listed = list_unignored_files(engine(), root_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(sorted(*listed), rg_files(root_));
  EXPECT_NE(std::find(listed->begin(), listed->end(), "committed.ts"), listed->end());
  EXPECT_EQ(std::find(listed->begin(), listed->end(), "secret.excluded"), listed->end());
}

TEST_P(WorkspaceFilesTest, AFolderOfARepositoryHasTheRepositorysRulesAndATrackedIgnoredFileStays) {
  write_file(root_ / ".gitignore", "*.gen\n");
  write_file(root_ / "app" / "x.gen", "x");
  write_file(root_ / "app" / "tracked.gen", "committed before the rule matched it");
  write_file(root_ / "app" / "main.ts", "x");
  write_file(root_ / "app" / "gone.ts", "x");
  git("init -q");
  git("add -f app/tracked.gen app/gone.ts .gitignore");
  git("commit -qm first");
  fs::remove(root_ / "app" / "gone.ts");
  auto listed = list_unignored_files(engine(), root_ / "app");
  ASSERT_TRUE(listed.ok()) << listed.error();
  // git's own view of the folder is the oracle here: a tracked file is part of the project even
  // where a pattern matches it. A tracked file deleted from the disk is no longer listed by the
  // library; the CLI lists the index, whose missing file the search leaves out when it opens it.
  auto want = sorted_lines(
      run_shell("cd " + shell_quote((root_ / "app").string()) + " && git ls-files --cached --others --exclude-standard")
          .out);
  if (!GetParam()) std::erase(want, "gone.ts");
  EXPECT_EQ(sorted(*listed), want);
  EXPECT_NE(std::find(listed->begin(), listed->end(), "tracked.gen"), listed->end());
  EXPECT_EQ(std::find(listed->begin(), listed->end(), "x.gen"), listed->end());
}

TEST_P(WorkspaceFilesTest, ANestedRepositoryIsListedWithItsOwnRules) {
  write_file(root_ / "top.ts", "x");
  write_file(root_ / "inner" / ".gitignore", "*.cache\n");
  write_file(root_ / "inner" / "a.ts", "x");
  write_file(root_ / "inner" / "b.cache", "x");
  ASSERT_EQ(run_shell("cd " + shell_quote((root_ / "inner").string()) + " && git init -q").rc, 0);
  git("init -q");
  auto listed = list_unignored_files(engine(), root_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(sorted(*listed), rg_files(root_));
  EXPECT_NE(std::find(listed->begin(), listed->end(), "inner/a.ts"), listed->end());
}

INSTANTIATE_TEST_SUITE_P(Engines, WorkspaceFilesTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "GitCli" : "Library"; });

TEST(TextContent, AZeroByteAnywhereMakesAFileBinary) {
  struct Case {
    std::string bytes;
    bool text;
  };
  for (const Case& c : std::vector<Case>{{"", true},
                                         {"plain\n", true},
                                         {"latin-1 \xE9t\xE9\n", true},
                                         {std::string("\x89PNG\r\n\x1a\n\0\0", 10), false},
                                         {std::string(300'000, 'x') + std::string(1, '\0'), false}}) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    EXPECT_EQ(is_text_content(c.bytes), c.text);
  }
}

}  // namespace
