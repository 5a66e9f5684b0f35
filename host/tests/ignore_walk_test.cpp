/*
 * Compares the file walk with the listings of git and, where there is no repository, of ripgrep,
 * over small trees built for each test. The fixture gives every test its own workspace and its own
 * HOME with a global ignore file, then points libgit2 at that HOME before any walk. Helpers run
 * the walk and the oracle on the same folder and return relative paths, which the tests sort
 * before comparing unless order is the point. Other tests cover threads, visit counts and stopping
 * early, and the last one checks the translation from glob to regex without touching the disk.
 */
#include "ignore_walk.h"

#include "test_files.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace velmar;
using namespace velmar::testing;
namespace fs = std::filesystem;

namespace {

class IgnoreWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = make_temp_dir("velmar-walk");
    root_ = base_ / "ws";
    fs::create_directories(root_);
    home_.emplace(base_ / "home");
    // The library keeps where it found the user's configuration; it is to look in this HOME.
    git_libgit2_init();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, nullptr);
  }
  // The search path is set again once home_ is gone and while the library is still initialised, as
  // options have to come before the shutdown that pairs with the init in SetUp. base_ goes last
  // because the home folder lies inside it.
  void TearDown() override {
    home_.reset();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, nullptr);
    git_libgit2_shutdown();
    fs::remove_all(base_);
  }

  // The identity is passed on the command line, so no user configuration is needed. A failed
  // ASSERT here leaves only this helper; the calling test runs on.
  void git(const fs::path& dir, const std::string& args) {
    auto r =
        run_shell("cd " + shell_quote(dir.string()) + " && git -c user.name=t -c user.email=t@example.invalid " + args);
    ASSERT_EQ(r.rc, 0) << args;
  }

  // git's own listing of what its rules leave in, links and nested repositories left out as the
  // walk leaves them: the oracle.
  std::vector<std::string> git_files(const fs::path& dir) {
    // With -z git writes names unquoted and ends each with a zero byte, so names with spaces or
    // special characters compare as they are.
    auto listed = sorted_lines(
        run_shell("cd " + shell_quote(dir.string()) + " && git ls-files -z --cached --others --exclude-standard").out,
        '\0');
    std::erase_if(listed, [&](const std::string& p) {
      // Git lists an untracked nested repository as a single entry ending in a slash, with none of
      // its files.
      return p.ends_with('/') || fs::is_symlink(dir / p) || p.starts_with(".velmar/");
    });
    return listed;
  }

  std::vector<std::string> rg_files(const fs::path& dir) {
    // By default rg heeds .gitignore files only inside a repository and skips dot files;
    // --no-require-git and --hidden lift both limits, and --no-config shuts out the user's own
    // settings.
    return sorted_lines(
        run_shell("cd " + shell_quote(dir.string()) +
                  " && rg --no-config --files --hidden --no-require-git --glob '!.git' --glob '!.velmar'")
            .out);
  }

  std::vector<std::string> walk(const fs::path& dir, std::size_t threads = 4) {
    // root_ is passed even when dir lies below it; the test on app/ expects the rules in root_ to
    // hold there.
    auto listed = list_unignored_shallow_first(dir, WalkOptions{threads, nullptr, root_});
    EXPECT_TRUE(listed.ok()) << listed.error();
    // After a failure the test goes on with an empty list, so its comparisons fail too instead of
    // reading a missing value.
    return listed ? *listed : std::vector<std::string>{};
  }

  fs::path base_, root_;
  std::optional<HomeWithGlobalIgnore> home_;
};

// Patterns of every kind gitignore(5) names, each with files it must take and files it must
// leave: git decides which.
TEST_F(IgnoreWalkTest, LeavesOutWhatGitLeavesOutForEveryKindOfPattern) {
  write_file(root_ / ".gitignore",
             "# a comment\n"
             "\\#hash.txt\n"
             "\\!bang.txt\n"
             "*.log\n"
             "!keep.log\n"
             "build/\n"
             "/top-only.txt\n"
             "**/gen/*.ts\n"
             "deep/**/x.md\n"
             "inside/**\n"
             "!inside/kept.txt\n"
             "tmp?.c\n"
             "[abc]class.txt\n"
             "[!d-f]neg.txt\n"
             "trailing.txt   \n"
             "space\\ .txt\n"
             "*.o\r\n"
             "docs/*.pdf\n"
             "node_modules\n");
  // Many names come in pairs around one rule: src/build is a plain file, so build/ leaves it in,
  // while build/out.js goes. dneg.txt stays because [!d-f] does not match d, and aneg.txt goes.
  for (const char* rel : {"#hash.txt",
                          "!bang.txt",
                          "a.log",
                          "keep.log",
                          "sub/b.log",
                          "sub/keep.log",
                          "build/out.js",
                          "src/build",
                          "top-only.txt",
                          "sub/top-only.txt",
                          "src/gen/made.ts",
                          "gen/top.ts",
                          "src/gen/made.js",
                          "src/gen/x/y.ts",
                          "deep/x.md",
                          "deep/a/b/x.md",
                          "other/deep/x.md",
                          "inside/a.txt",
                          "inside/kept.txt",
                          "inside/z/k.txt",
                          "tmp1.c",
                          "tmp12.c",
                          "aclass.txt",
                          "dclass.txt",
                          "aneg.txt",
                          "dneg.txt",
                          "trailing.txt",
                          "space .txt",
                          "space.txt",
                          "main.o",
                          "docs/a.pdf",
                          "docs/sub/b.pdf",
                          "node_modules/dep/index.js",
                          "lib/node_modules/x.js",
                          "x.globally-ignored",
                          ".env",
                          ".config/tool.json",
                          "Dockerfile",
                          "views/page.ejs",
                          ".velmar/embeddings.json"})
    write_file(root_ / rel, "x");
  // These rules hold only below pkg, so other/a.tmp stays. The leading slash ties anchored.txt to
  // pkg itself: pkg/anchored.txt goes and pkg/deep/anchored.txt stays.
  write_file(root_ / "pkg" / ".gitignore", "*.tmp\n!important.tmp\nlocal/\n/anchored.txt\n");
  for (const char* rel : {"pkg/a.tmp", "pkg/important.tmp", "pkg/local/x.ts", "pkg/deep/b.tmp", "pkg/anchored.txt",
                          "pkg/deep/anchored.txt", "other/a.tmp"})
    write_file(root_ / rel, "x");
  git(root_, "init -q");
  // A further source of rules, kept outside the work tree's .gitignore files. It is written after
  // git init, which creates .git.
  write_file(root_ / ".git" / "info" / "exclude", "*.excluded\n");
  write_file(root_ / "secret.excluded", "x");
  const auto want = git_files(root_);
  // The landmarks, so that both sides cannot agree on a wrong reading.
  for (const char* in : {"keep.log", "sub/top-only.txt", "src/build", "src/gen/made.js", "pkg/important.tmp",
                         "other/a.tmp", "inside/kept.txt", "dneg.txt", ".env", "Dockerfile"})
    EXPECT_NE(std::find(want.begin(), want.end(), in), want.end()) << in;
  for (const char* out :
       {"#hash.txt", "!bang.txt", "a.log", "top-only.txt", "build/out.js", "src/gen/made.ts", "deep/a/b/x.md",
        "inside/a.txt", "pkg/a.tmp", "x.globally-ignored", "secret.excluded", "trailing.txt", "space .txt"})
    EXPECT_EQ(std::find(want.begin(), want.end(), out), want.end()) << out;
  // One worker and eight must find the same files. Only the set is compared, as the walk does not
  // list in sorted order.
  for (std::size_t threads : {1, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(sorted(walk(root_, threads)), want);
  }
}

TEST_F(IgnoreWalkTest, AFolderThatIsNoRepositoryKeepsItsGitignoreFilesAndTheUsersExcludes) {
  write_file(root_ / ".gitignore", "*.gen\nout/\n");
  write_file(root_ / "sub" / ".gitignore", "!keep.gen\n");
  for (const char* rel : {"a.ts", "b.gen", "sub/keep.gen", "sub/c.gen", "out/x.ts", "x.globally-ignored"})
    write_file(root_ / rel, "x");
  // Git lists nothing outside a repository, so rg is the oracle here, and the next line pins the
  // result by hand. The deeper !keep.gen overrules *.gen from the top for sub/keep.gen only;
  // sub/c.gen stays out.
  EXPECT_EQ(sorted(walk(root_)), rg_files(root_));
  EXPECT_EQ(sorted(walk(root_)), (std::vector<std::string>{".gitignore", "a.ts", "sub/.gitignore", "sub/keep.gen"}));
  // The walk must not turn the user's folder into a repository.
  EXPECT_FALSE(fs::exists(root_ / ".git"));
}

TEST_F(IgnoreWalkTest, AFolderBelowTheTopHasTheRulesOfTheFoldersAboveIt) {
  write_file(root_ / ".gitignore", "*.gen\n/app/skip/\n");
  write_file(root_ / "app" / ".gitignore", "*.local\n");
  for (const char* rel : {"app/a.ts", "app/b.gen", "app/c.local", "app/skip/x.ts", "app/deeper/skip/y.ts"})
    write_file(root_ / rel, "x");
  git(root_, "init -q");
  EXPECT_EQ(sorted(walk(root_ / "app")), git_files(root_ / "app"));
  // A folder that the rules above leave out has nothing in it.
  EXPECT_TRUE(walk(root_ / "app" / "skip").empty());
}

TEST_F(IgnoreWalkTest, ANestedRepositoryHasOnlyItsOwnRulesAndLinksAreNotFollowed) {
  write_file(root_ / ".gitignore", "*.cache\n");
  write_file(root_ / "top.ts", "x");
  write_file(root_ / "top.cache", "x");
  write_file(root_ / "inner" / ".gitignore", "*.tmp\n");
  for (const char* rel : {"inner/a.ts", "inner/b.tmp", "inner/c.cache"}) write_file(root_ / rel, "x");
  git(root_ / "inner", "init -q");
  git(root_, "init -q");
  write_file(base_ / "outside" / "o.ts", "x");
  fs::create_directory_symlink(base_ / "outside", root_ / "linked");
  fs::create_symlink(root_ / "top.ts", root_ / "link.ts");
  auto listed = sorted(walk(root_));
  // The listing for root_ has none of inner's files, so inner is listed by itself and its paths
  // get the prefix before the two are joined.
  std::vector<std::string> want = git_files(root_);
  for (const auto& p : git_files(root_ / "inner")) want.push_back("inner/" + p);
  EXPECT_EQ(listed, sorted(want));
  // *.cache from the outer folder stops at the inner repository, so inner/c.cache is listed
  // although top.cache is not.
  EXPECT_NE(std::find(listed.begin(), listed.end(), "inner/c.cache"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "inner/b.tmp"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "link.ts"), listed.end());
}

TEST_F(IgnoreWalkTest, ListsShallowerFilesFirstAndVisitsEachFileOnceFromEveryThread) {
  for (int i = 0; i < 300; ++i) write_file(root_ / "big" / ("f" + std::to_string(i) + ".ts"), "x");
  write_file(root_ / "z.ts", "x");
  write_file(root_ / "a" / "b" / "c.ts", "x");
  const auto listed = walk(root_);
  ASSERT_EQ(listed.size(), 302u);
  // Depth decides before the name: z.ts lies at the top, the 300 files one folder down and
  // a/b/c.ts two down, so it comes last although a sorts first.
  EXPECT_EQ(listed.front(), "z.ts");
  EXPECT_EQ(listed.back(), "a/b/c.ts");
  std::mutex m;
  // A multiset keeps repeats, so 302 entries here and 302 in the set made from it mean that no
  // file was visited twice.
  std::multiset<std::string> seen;
  std::set<std::size_t> workers;
  auto walked = walk_unignored(root_, WalkOptions{8, nullptr, root_}, [&](const WalkVisit& v) {
    // The visitor runs on several worker threads at once, so the lock guards both containers.
    std::lock_guard lock(m);
    seen.emplace(v.rel);
    workers.insert(v.worker);
  });
  ASSERT_TRUE(walked.ok());
  EXPECT_EQ(*walked, 302u);
  EXPECT_EQ(seen.size(), 302u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 302u);
  // Worker numbers start at 0 and stay below the thread count, so a visitor can use them as an
  // index. Not every worker need have had a file.
  for (auto w : workers) EXPECT_LT(w, 8u);
}

TEST_F(IgnoreWalkTest, StopsWhenAskedTo) {
  for (int d = 0; d < 50; ++d) write_file(root_ / ("d" + std::to_string(d)) / "f.ts", "x");
  std::atomic<bool> stop{false};
  std::atomic<int> visited{0};
  // With a single worker no other visit can be under way when the first one sets the flag, so the
  // count is exactly 1 out of 50. A walk that was stopped still returns a value, not an error.
  auto walked = walk_unignored(root_, WalkOptions{1, &stop, root_}, [&](const WalkVisit&) {
    visited++;
    stop = true;
  });
  ASSERT_TRUE(walked.ok());
  EXPECT_EQ(visited.load(), 1);
}

TEST(IgnoreGlob, TranslatesGitsWildcards) {
  struct Case {
    const char* glob;
    const char* regex;
  };
  for (const Case& c : std::vector<Case>{{"*.log", "[^/]*\\.log"},
                                         {"a?c", "a[^/]c"},
                                         {"**/x", "(?:[^/]*/)*x"},
                                         {"a/**", "a/.*"},
                                         {"a/**/b", "a/(?:[^/]*/)*b"},
                                         {"a**b", "a[^/]*b"},
                                         {"[!a-c]x", "[^a-c/]x"},
                                         {"[]]", "[\\]]"},
                                         {"[unclosed", "\\[unclosed"},
                                         {"\\*lit", "\\*lit"},
                                         {"trailing\\", ""},
                                         {"under_score", "under_score"}}) {
    SCOPED_TRACE(c.glob);
    EXPECT_EQ(ignore_glob_to_regex(c.glob), c.regex);
  }
}

}  // namespace
