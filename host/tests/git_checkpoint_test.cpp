/*
 * Runs the git_checkpoint commands through a Harness and checks their answers, the references
 * under refs/velmar/cp/ and the stored trees against the git CLI. In the usual course a test puts
 * the working tree into some state, oracle_tree gives the tree the CLI would make of it, create
 * takes the checkpoint, and rev-parse reads back the tree it holds. The oracle describes the disk
 * at the moment it is asked, so it must be asked again after a change. Later tests repeat
 * checkpoints, which go through an index cached in .git, and some do so without git to exercise
 * the library's own path.
 */
#include "git_checkpoint.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <functional>

#include "git_fixture.h"
#include "ids.h"
#include "logging.h"

namespace velmar::testing {
namespace {

// A repository with every kind of working-tree state a checkpoint must capture.
void mixed_changes(GitRepo& repo) {
  repo.write(".gitignore", "*.log\nbuild/\n");
  repo.write("tracked.txt", "t\n");
  repo.write("gone.txt", "g\n");
  repo.write("staged.txt", "s\n");
  repo.write("tracked_but_ignored.log", "keep tracking me\n");
  // The brackets would be a character class in a git pathspec, so the file is captured only if its
  // name is taken literally.
  repo.write("src/[id].tsx", "id\n");
  repo.commit_all("base");
  // -f is needed because the name matches *.log. Once tracked, the file must go on being captured
  // in spite of the pattern.
  repo.git("add -f tracked_but_ignored.log");
  repo.git("commit -q -m ignored-tracked");
  repo.write("tracked.txt", "t unstaged\n");
  repo.remove("gone.txt");
  repo.write("staged.txt", "s staged\n");
  repo.git("add staged.txt");
  // staged.txt now has three texts, in HEAD, in the index and on disk; the snapshot has to hold
  // the one on disk.
  repo.write("staged.txt", "s staged then edited\n");
  repo.write("tracked_but_ignored.log", "edited\n");
  repo.write("new/deep/untracked.txt", "u\n");
  // This file and build/out.bin are ignored and untracked, so they must stay out of the snapshot.
  repo.write("ignored.log", "i\n");
  repo.write("build/out.bin", "b\n");
  repo.write("src/[id].tsx", "id edited\n");
}

// What a checkpoint must not disturb: the raw bytes of the index and of HEAD, the commit main
// points to, and the status. The defaulted operator compares these four members.
struct GitState {
  std::string index, head_file, branch, status;
  bool operator==(const GitState&) const = default;
};

// HEAD and refs/heads/main are read separately, so a detached HEAD shows as well as a moved
// branch. -uall lists untracked files one by one instead of only their folder.
GitState git_state(GitRepo& repo) {
  return {repo.read(".git/index"), repo.read(".git/HEAD"), repo.git("rev-parse refs/heads/main"),
          repo.git("status --porcelain=v2 -uall")};
}

// Gives the whole answer, or a null Json after a recorded failure; is_object tells the two apart
// before a field is taken.
Json create(Harness& h, const std::string& label) {
  auto r = h.call("git_checkpoint_create", {{"label", label}});
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : Json();
}

Json list(Harness& h) {
  auto r = h.call("git_checkpoint_list");
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : Json();
}

TEST(CheckpointCreate, SnapshotsTheWorkingTreeAndLeavesGitStateAlone) {
  GitRepo repo;
  mixed_changes(repo);
  const std::string head = repo.head();
  const GitState before = git_state(repo);
  // Asked before the checkpoint, so the expectation cannot be influenced by anything the command
  // does.
  const std::string expected_tree = oracle_tree(repo);

  Harness h;
  open_workspace(h, repo.root());
  Json cp = create(h, "before patch\nsecond line");
  ASSERT_TRUE(cp.is_object());
  const std::string id = cp["id"];
  EXPECT_TRUE(is_lower_uuid(id)) << id;
  EXPECT_EQ(cp["ref"], "refs/velmar/cp/" + id);
  // Compares the first two keys in iteration order: `id` has to come before `ref`.
  EXPECT_EQ(std::vector<std::string>({"id", "ref"}),
            (std::vector<std::string>{cp.begin().key(), std::next(cp.begin()).key()}));

  const std::string ref = cp["ref"];
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + ref + "^{tree}")), expected_tree);
  // The parent is the commit HEAD pointed to, which is what the diff and the list later measure
  // against.
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + ref + "^")), head);
  EXPECT_EQ(repo.git("log -1 --format=%B " + ref), "velmar checkpoint: before patch\nsecond line\n");
  // Author and committer are both the user configured in the repository.
  EXPECT_EQ(repo.git("log -1 --format=%an/%ae/%cn/%ce " + ref),
            "Ada Tester/ada@example.com/Ada Tester/ada@example.com\n");
  // symbolic-ref fails on an ordinary reference, so the shell goes on to `echo direct`: the
  // checkpoint reference must hold the commit's id itself.
  EXPECT_EQ(repo.git("symbolic-ref -q " + ref + " || echo direct"), "direct\n");
  EXPECT_EQ(git_state(repo), before);
  // A strict fsck also checks the form of the objects that the command wrote.
  EXPECT_EQ(repo.git_rc("fsck --strict --no-progress").rc, 0);
  // The branch and the one checkpoint: no helper reference may be left behind.
  EXPECT_EQ(repo.git("for-each-ref --format='%(refname)'"), "refs/heads/main\n" + ref + "\n");
}

// Wherever a file may be converted on its way in (line endings from the configuration or from
// attributes in any of their places), the snapshot is still the tree `git add -A` makes.
TEST(CheckpointCreate, ConvertedFilesGiveTheCliTree) {
  // `setup` puts one conversion rule in place. The rest of the test is the same for each case, so
  // a failure points to the rule named in the trace.
  struct Case {
    const char* name;
    std::function<void(GitRepo&)> setup;
  };
  const std::vector<Case> cases = {
      {"nothing converts", [](GitRepo&) {}},
      {"core.autocrlf", [](GitRepo& r) { r.git("config core.autocrlf true"); }},
      {"tracked .gitattributes",
       [](GitRepo& r) {
         r.write(".gitattributes", "*.txt text\n");
         r.commit_all("attributes");
       }},
      {"ignored .gitattributes in a subfolder",
       [](GitRepo& r) {
         r.write(".gitignore", "deep/.gitattributes\n");
         r.commit_all("ignore");
         r.write("deep/.gitattributes", "*.txt text\n");
       }},
      {"info/attributes", [](GitRepo& r) { r.write(".git/info/attributes", "*.txt text\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    repo.write("tracked.txt", "one\n");
    repo.write("deep/kept.txt", "kept\n");
    repo.commit_all("base");
    // Runs after the base commit and before the CRLF files are written, so the rule is in force
    // when the oracle and the command read them.
    c.setup(repo);
    repo.write("tracked.txt", "one\r\ntwo\r\n");
    repo.write("deep/new.txt", "new\r\nfile\r\n");
    for (int i = 0; i < 50; ++i) repo.write("many/f" + std::to_string(i) + ".txt", "line\r\n");
    const std::string expected = oracle_tree(repo);

    Harness h;
    open_workspace(h, repo.root());
    Json cp = create(h, "converted");
    ASSERT_TRUE(cp.is_object());
    const std::string ref = cp["ref"];
    EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + ref + "^{tree}")), expected);
    // Taken again from the cached scratch index, after one more change.
    repo.write("deep/new.txt", "changed\r\n");
    // deep/new.txt has changed since the first oracle, so the expected tree has to be worked out
    // anew.
    const std::string expected_again = oracle_tree(repo);
    Json again = create(h, "again");
    ASSERT_TRUE(again.is_object());
    EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + std::string(again["ref"]) + "^{tree}")), expected_again);
  }
}

TEST(CheckpointCreate, TwoCreatesWithoutChangesShareTreeAndChanges) {
  GitRepo repo;
  mixed_changes(repo);
  Harness h;
  open_workspace(h, repo.root());
  // Each call gets a reference of its own even when nothing changed in between; only the trees are
  // equal.
  const std::string a = create(h, "a")["ref"], b = create(h, "b")["ref"];
  EXPECT_NE(a, b);
  EXPECT_EQ(repo.git("rev-parse " + a + "^{tree}"), repo.git("rev-parse " + b + "^{tree}"));
  Json entries = list(h);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["files_changed"], entries[1]["files_changed"]);
  // Measured against HEAD, as the CLI sees it.
  const auto cli = lines_of(repo.git("diff-tree -r --no-renames --name-only " + a + "^ " + a));
  EXPECT_EQ(entries[0]["files_changed"], Json(cli));
  // Deleted and untracked paths are listed along with the edited ones, in name order. ignored.log
  // and build/out.bin are absent, but the tracked .log file is there.
  EXPECT_EQ(entries[0]["files_changed"], Json({"gone.txt", "new/deep/untracked.txt", "src/[id].tsx", "staged.txt",
                                               "tracked.txt", "tracked_but_ignored.log"}));
}

TEST(CheckpointCreate, AFolderWithoutRepositoryGetsRepositoryAndBaseline) {
  std::ostringstream logged;
  // Sends the log to a string for the length of the call. The sink keeps a reference to `logged`,
  // so logging has to be reset again before that stream goes out of scope.
  logging::reset_for_tests();
  ASSERT_FALSE(
      logging::init_with_sink(*logging::parse_filter("info"), std::make_shared<spdlog::sinks::ostream_sink_mt>(logged))
          .has_value());
  GitRepo folder(Init::Folder);
  folder.write("a.txt", "a\n");
  folder.write("node_modules/pkg/index.js", "x\n");
  folder.write(".env.production", "SECRET=1\n");
  Harness h;
  open_workspace(h, folder.root());
  Json cp = create(h, "first");
  // Flushed first, so that what was logged during the call is in the string before the sink is
  // dropped.
  logging::flush();
  logging::reset_for_tests();
  EXPECT_NE(logged.str().find("workspace has no .git; auto-initializing"), std::string::npos) << logged.str();

  EXPECT_EQ(folder.git("log --format=%s"), "Initial commit (Velmar baseline)\n");
  // node_modules and .env.production are on disk but must not get into the baseline.
  EXPECT_EQ(folder.git("ls-tree -r --name-only HEAD"), "a.txt\n");
  EXPECT_EQ(folder.git("log -1 --format=%an " + cp["ref"].get<std::string>() + "^"), "Velmar\n");
  EXPECT_EQ(folder.git("rev-parse " + cp["ref"].get<std::string>() + "^"), folder.git("rev-parse HEAD"));
  // Empty although those two are still on disk: they are ignored and not merely left untracked.
  EXPECT_EQ(folder.git("status --porcelain"), "");
  Json entries = list(h);
  ASSERT_EQ(entries.size(), 1u);
  // The baseline was made from the same files just before, so the checkpoint differs from it in
  // nothing.
  EXPECT_EQ(entries[0]["files_changed"], Json::array());
  EXPECT_EQ(entries[0]["author"], "Velmar");
}

TEST(CheckpointCreate, AnUnbornBranchGetsItsBaselineOfStagedAndUnstagedFiles) {
  GitRepo repo;
  repo.write("staged.txt", "s\n");
  repo.write("loose.txt", "l\n");
  repo.git("add staged.txt");
  Harness h;
  open_workspace(h, repo.root());
  // HEAD names main, which has no commit yet, so the first checkpoint has to make one to serve as
  // its parent.
  create(h, "x");
  EXPECT_EQ(repo.git("log --format=%s main"), "Initial commit (Velmar baseline)\n");
  EXPECT_EQ(repo.git("ls-tree -r --name-only HEAD"), "loose.txt\nstaged.txt\n");
  EXPECT_EQ(repo.git("diff --cached --name-only"), "");  // the index was written to match
}

TEST(CheckpointCreate, AnUntrackedNestedRepositoryIsSkipped) {
  GitRepo folder(Init::Folder);
  folder.write("a.txt", "a\n");
  folder.write("vendor/lib/x.txt", "x\n");
  // Turns the subfolder into a repository of its own. Having no commit, it cannot be recorded as a
  // submodule link either, so leaving it out is the only way for the checkpoint to succeed.
  run_shell("cd " + shell_quote((folder.root() / "vendor/lib").string()) + " && git init -q");
  Harness h;
  open_workspace(h, folder.root());
  Json cp = create(h, "with nested");
  ASSERT_TRUE(cp.is_object());
  EXPECT_EQ(folder.git("ls-tree -r --name-only HEAD"), "a.txt\n");
  folder.write("b.txt", "b\n");
  Json again = create(h, "again");
  ASSERT_TRUE(again.is_object());
  // The second snapshot takes up the new b.txt and still passes over the nested repository.
  EXPECT_EQ(folder.git("ls-tree -r --name-only " + again["ref"].get<std::string>()), "a.txt\nb.txt\n");
}

TEST(CheckpointCreate, AWorkspaceInsideALargerRepositoryUsesIt) {
  GitRepo outer;
  outer.write("inner/a.txt", "a\n");
  outer.commit_all("outer");
  outer.write("inner/a.txt", "a2\n");
  Harness h;
  open_workspace(h, outer.root() / "inner");
  // The list is asked for first and must already find the outer repository, giving an empty array
  // and not an error.
  auto listed = h.call("git_checkpoint_list");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, Json::array());
  Json cp = create(h, "inner");
  // The outer repository was used, so none was made in the subfolder; the reference therefore
  // appears in the outer one.
  EXPECT_FALSE(fs::exists(outer.root() / "inner/.git"));
  EXPECT_EQ(outer.git("for-each-ref --format='%(refname)'"), "refs/heads/main\n" + cp["ref"].get<std::string>() + "\n");
}

TEST(CheckpointList, LabelsTimesAndSkippedReferences) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  Harness h;
  open_workspace(h, repo.root());
  create(h, "  padded label \n\n");
  // A foreign commit under the namespace, older, without the prefix.
  const std::string tree = GitRepo::trim(repo.git("rev-parse HEAD^{tree}"));
  // commit-tree makes a commit without touching the index or a branch, which lets the test choose
  // its message, author and date.
  const std::string foreign =
      GitRepo::trim(repo.git("commit-tree " + tree + " -p HEAD -m '  hand made  '",
                             "GIT_COMMITTER_DATE='1600000000 +0000' GIT_AUTHOR_NAME='Bob' GIT_AUTHOR_EMAIL=b@x"));
  const std::string foreign_id = new_uuid_v4();
  repo.git("update-ref refs/velmar/cp/" + foreign_id + " " + foreign);
  // A symbolic reference, and below it one to a blob, also lie in the namespace. Neither leads
  // directly to a commit, so both must be skipped and two entries remain.
  repo.git("symbolic-ref refs/velmar/cp/" + new_uuid_v4() + " refs/heads/main");
  const std::string blob = GitRepo::trim(repo.git("rev-parse HEAD:a.txt"));
  repo.git("update-ref refs/velmar/cp/" + new_uuid_v4() + " " + blob);

  Json entries = list(h);
  ASSERT_EQ(entries.size(), 2u) << entries.dump();
  // Only the message's ends are trimmed: the label's own leading spaces follow the prefix.
  EXPECT_EQ(entries[0]["label"], "  padded label");
  EXPECT_EQ(entries[0]["author"], "Ada Tester");
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The tolerance covers the time between the checkpoint and this check. The value comes from a
  // commit time in whole seconds, so its last three digits are zero, as the next check requires.
  EXPECT_LE(std::abs(entries[0]["timestamp_ms"].get<std::int64_t>() - now_ms), 5000);
  EXPECT_EQ(entries[0]["timestamp_ms"].get<std::int64_t>() % 1000, 0);
  // Without the prefix the whole trimmed message is the label. The commit has its parent's tree,
  // so it lists no changed files.
  EXPECT_EQ(entries[1], (Json{{"id", foreign_id},
                              {"label", "hand made"},
                              {"timestamp_ms", 1600000000000},
                              {"author", "Bob"},
                              {"files_changed", Json::array()}}));

  GitRepo empty;
  empty.write("a.txt", "a\n");
  empty.commit_all("base");
  // The same harness moves to a second repository; the entries of the first must not show there.
  open_workspace(h, empty.root());
  EXPECT_EQ(list(h), Json::array());
}

TEST(CheckpointDiff, EqualsTheCliPatchFromTheParent) {
  GitRepo repo;
  mixed_changes(repo);
  Harness h;
  open_workspace(h, repo.root());
  Json cp = create(h, "d");
  const std::string ref = cp["ref"];
  auto r = h.call("git_checkpoint_diff", {{"id", cp["id"]}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(as_git_patch(*r), repo.git("diff --no-color --no-renames " + ref + "^ " + ref));

  Json same = create(h, "same");
  // Moves main onto the checkpoint's own commit. The next checkpoint then has a parent that
  // already holds what is on disk, so its diff is the empty string.
  repo.git("update-ref refs/heads/main " + same["ref"].get<std::string>());
  Json unchanged = create(h, "nothing since");
  r = h.call("git_checkpoint_diff", {{"id", unchanged["id"]}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "");
}

TEST(CheckpointFile, BeforeAndAfterOfEachKindOfPath) {
  GitRepo repo;
  repo.write("mod.txt", "old\n");
  repo.write("del.txt", "d\n");
  repo.write("latin1.txt", "ok\n");
  repo.write("dir/x.txt", "x\n");
  repo.commit_all("base");
  repo.write("mod.txt", "new\n");
  repo.remove("del.txt");
  repo.write("add.txt", "a\n");
  repo.write("latin1.txt", "caf\xe9\n");
  Harness h;
  open_workspace(h, repo.root());
  const std::string id = create(h, "f")["id"];
  // null means that there is no text to show: the path is absent on that side, is a folder, or
  // holds bytes that are not UTF-8. `/mod.txt` gives null as well, since paths are taken from the
  // repository's root without a leading slash. None of these is an error.
  struct Case {
    const char* path;
    Json before, after;
  } cases[] = {
      {"mod.txt", "old\n", "new\n"},   {"add.txt", nullptr, "a\n"}, {"del.txt", "d\n", nullptr},
      {"latin1.txt", "ok\n", nullptr}, {"dir", nullptr, nullptr},   {"missing.txt", nullptr, nullptr},
      {"/mod.txt", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = h.call("git_checkpoint_file", {{"id", id}, {"path", c.path}});
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
    EXPECT_EQ(*r, (Json{{"before", c.before}, {"after", c.after}})) << c.path;
  }
}

TEST(CheckpointIds, UnknownOrMalformedIdsFailAndChangeNothing) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.write("a.txt", "edited\n");
  Harness h;
  open_workspace(h, repo.root());
  const std::string unknown = new_uuid_v4();
  // The first id has the right form and fails only when it is looked up. The others fail on their
  // form: a path leading to another reference, upper-case digits and an empty string.
  struct Case {
    std::string id;
    std::string error_part;
  } cases[] = {
      {unknown, "; class=Reference (4); code=NotFound (-3)"},
      {"../../heads/main", "invalid checkpoint id"},
      {"ABCDEF00-0000-4000-8000-000000000000", "invalid checkpoint id"},
      {"", "invalid checkpoint id"},
  };
  for (const auto& c : cases) {
    for (const char* cmd : {"git_checkpoint_diff", "git_checkpoint_revert", "git_checkpoint_file"}) {
      Json args = {{"id", c.id}};
      // This command needs a path as well; without one it could fail for that reason and not for
      // the id.
      if (std::string(cmd) == "git_checkpoint_file") args["path"] = "a.txt";
      auto r = h.call(cmd, args);
      ASSERT_FALSE(r.ok()) << cmd << " " << c.id;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << cmd << ": " << r.error();
    }
  }
  // A revert that went ahead in spite of its bad id would have overwritten this uncommitted edit.
  EXPECT_EQ(repo.read("a.txt"), "edited\n");
}

TEST(CheckpointRevert, RestoresCheckpointFilesAndKeepsUntrackedAndIgnored) {
  GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("base");
  repo.write("a.txt", "a at checkpoint\n");
  // Ignored, so the checkpoint does not contain it; a revert has no older text to put back.
  repo.write("cache.log", "ignored at checkpoint\n");
  Harness h;
  open_workspace(h, repo.root());
  Json cp = create(h, "r");
  const std::string head = repo.head();

  repo.write("a.txt", "agent broke it\n");
  repo.remove("b.txt");
  repo.write("later_untracked.txt", "mine\n");
  repo.write("later_staged.txt", "staged\n");
  repo.git("add later_staged.txt");
  repo.write("cache.log", "ignored, changed later\n");

  auto r = h.call("git_checkpoint_revert", {{"id", cp["id"]}});
  ASSERT_TRUE(r.ok()) << r.error();
  // No agent wrote here: nothing is removed beyond what the checkout removes.
  EXPECT_EQ(*r, (Json{{"removed", Json::array()}, {"kept", Json::array()}}));
  EXPECT_EQ(repo.read("a.txt"), "a at checkpoint\n");
  // Deleted since the checkpoint and restored from it.
  EXPECT_EQ(repo.read("b.txt"), "b\n");
  EXPECT_EQ(repo.read("later_untracked.txt"), "mine\n");
  // In the index but not in the checkpoint, so the checkout deletes it. later_untracked.txt, which
  // the index never knew, stays.
  EXPECT_FALSE(repo.exists("later_staged.txt"));
  EXPECT_EQ(repo.read("cache.log"), "ignored, changed later\n");
  // Only files and index go back: the branch keeps its commit and HEAD stays attached to main.
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ(repo.read(".git/HEAD"), "ref: refs/heads/main\n");

  // Reverting does not consume the checkpoint.
  repo.write("a.txt", "again\n");
  ASSERT_TRUE(h.call("git_checkpoint_revert", {{"id", cp["id"]}}).ok());
  EXPECT_EQ(repo.read("a.txt"), "a at checkpoint\n");
}

class CheckpointPrune : public ::testing::Test {
 protected:
  // A checkpoint reference to a commit made `age` seconds before `now_`.
  std::string backdated(std::int64_t age) {
    // The old commit reuses HEAD's tree, so only its dates set it apart from a fresh checkpoint.
    const std::string tree = GitRepo::trim(repo_.git("rev-parse HEAD^{tree}"));
    const std::string when = std::to_string(now_ - age) + " +0000";
    const std::string commit =
        GitRepo::trim(repo_.git("commit-tree " + tree + " -p HEAD -m 'velmar checkpoint: old'",
                                "GIT_COMMITTER_DATE=" + shell_quote(when) + " GIT_AUTHOR_DATE=" + shell_quote(when)));
    const std::string name = "refs/velmar/cp/" + new_uuid_v4();
    repo_.git("update-ref " + name + " " + commit);
    return name;
  }
  // --verify wants the full name of the reference, so a similar name elsewhere cannot match.
  bool exists(const std::string& name) { return repo_.git_rc("show-ref -q --verify " + name).rc == 0; }
  void SetUp() override {
    repo_.write("a.txt", "a\n");
    repo_.commit_all("base");
  }
  GitRepo repo_;
  // A fixed moment keeps ages at the exact cutoff from drifting while the test runs; the test of
  // the command replaces it with the real time.
  std::int64_t now_ = 1'750'000'000;
};

TEST_F(CheckpointPrune, DeletesOnlyCheckpointsStrictlyOlderThanTheCutoff) {
  constexpr std::int64_t day = 86'400;
  // The limit is strict: with 7 days, an age of 604,800 seconds stays and 604,801 goes. With 0
  // days one second is already enough, but a commit made at `now_` itself stays.
  struct Case {
    std::uint32_t days;
    std::int64_t age;
    bool pruned;
  } cases[] = {
      {7, 7 * day + 1, true}, {7, 7 * day, false}, {7, 7 * day - 1, false},
      {0, 1, true},           {0, 0, false},       {1, 400 * day, true},
  };
  for (const auto& c : cases) {
    const std::string name = backdated(c.age);
    const std::string branch = repo_.head();
    const std::string symbolic = "refs/velmar/cp/" + new_uuid_v4();
    // A symbolic reference to the same commit lies beside the checkpoint. It must not be counted,
    // so the result stays at 1 even where its target is deleted.
    repo_.git("symbolic-ref " + symbolic + " " + name);
    auto repo = git::open_exact(repo_.root());
    ASSERT_TRUE(repo.ok());
    // Called directly because the function takes the time as an argument, which the command does
    // not offer.
    auto count = git::prune_checkpoints(repo->get(), c.days, now_);
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, c.pruned ? 1u : 0u) << c.days << " " << c.age;
    EXPECT_EQ(exists(name), !c.pruned) << c.days << " " << c.age;
    EXPECT_EQ(repo_.head(), branch);
    // --no-deref deletes the symbolic reference itself and leaves what it points to.
    repo_.git("update-ref -d --no-deref " + symbolic);
    // A survivor has to go before the next case: one aged 7 days, for example, would be deleted
    // and counted as well once the limit is 0 days.
    if (!c.pruned) repo_.git("update-ref -d " + name);
  }
}

TEST_F(CheckpointPrune, TheCommandUsesTheClockAndCountsDeletions) {
  // The command goes by the system clock, so the ages have to be counted back from the real time.
  now_ = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Three and ten days lie beyond the limit of two, one hour within it, which gives the count of
  // 2.
  const std::string old1 = backdated(3 * 86'400), old2 = backdated(10 * 86'400), young = backdated(3600);
  Harness h;
  open_workspace(h, repo_.root());
  auto r = h.call("git_checkpoint_prune_older_than", {{"days", 2}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 2);
  EXPECT_FALSE(exists(old1));
  EXPECT_FALSE(exists(old2));
  EXPECT_TRUE(exists(young));
  EXPECT_EQ(repo_.git("log --format=%s"), "base\n");
}

TEST(CheckpointCommands, NeedAWorkspace) {
  Harness h;
  // The arguments are complete and well formed, so the missing workspace is the only reason to
  // refuse.
  const std::pair<const char*, Json> calls[] = {
      {"git_checkpoint_create", {{"label", "x"}}},
      {"git_checkpoint_list", Json::object()},
      {"git_checkpoint_diff", {{"id", new_uuid_v4()}}},
      {"git_checkpoint_file", {{"id", new_uuid_v4()}, {"path", "a"}}},
      {"git_checkpoint_revert", {{"id", new_uuid_v4()}}},
      {"git_checkpoint_prune_older_than", {{"days", 1}}},
  };
  for (const auto& [cmd, args] : calls) {
    auto r = h.call(cmd, args);
    ASSERT_FALSE(r.ok()) << cmd;
    EXPECT_EQ(r.error(), "no workspace open") << cmd;
  }
}

TEST(CheckpointCreate, AFailedBaselineLeavesACheckpointWithoutParent) {
  std::ostringstream logged;
  logging::reset_for_tests();
  ASSERT_FALSE(
      logging::init_with_sink(*logging::parse_filter("info"), std::make_shared<spdlog::sinks::ostream_sink_mt>(logged))
          .has_value());
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("dir/b.txt", "b\n");
  repo.git("add a.txt");
  // Another writer holds the branch: the baseline cannot move it, the checkpoint needs not to.
  fs::create_directories(repo.root() / ".git/refs/heads");
  // Git locks a reference by creating this file, so its presence alone makes an update of main
  // fail.
  repo.write(".git/refs/heads/main.lock", "");
  const std::string index_before = repo.read(".git/index");
  const std::string expected_tree = oracle_tree(repo);
  Harness h;
  open_workspace(h, repo.root());
  Json cp = create(h, "orphan");
  logging::flush();
  logging::reset_for_tests();
  ASSERT_TRUE(cp.is_object());
  EXPECT_NE(logged.str().find("baseline commit failed: "), std::string::npos) << logged.str();

  const std::string ref = cp["ref"];
  // The branch is still without a commit, which shows that the baseline did not get through.
  EXPECT_NE(repo.git_rc("rev-parse -q --verify HEAD").rc, 0);
  // One commit in the whole history of the reference, and below an empty %P: the checkpoint has no
  // parent.
  EXPECT_EQ(repo.git("rev-list --count " + ref), "1\n");
  EXPECT_EQ(repo.git("log -1 --format=%P " + ref), "\n");
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + ref + "^{tree}")), expected_tree);
  // The baseline would also have written the index; after its failure the user's staged state has
  // to be byte for byte the same.
  EXPECT_EQ(repo.read(".git/index"), index_before);
  Json entries = list(h);
  ASSERT_EQ(entries.size(), 1u);
  // Measured against the empty tree: every file of the snapshot.
  EXPECT_EQ(entries[0]["files_changed"], Json({"a.txt", "dir/b.txt"}));
  auto file = h.call("git_checkpoint_file", {{"id", cp["id"]}, {"path", "dir/b.txt"}});
  ASSERT_TRUE(file.ok()) << file.error();
  // Without a parent there is no earlier side, so `before` is null even for a file that has long
  // been on disk.
  EXPECT_EQ(*file, (Json{{"before", nullptr}, {"after", "b\n"}}));
}

TEST(CheckpointList, EqualTimesKeepTheRepositoryOrder) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  const std::string tree = GitRepo::trim(repo.git("rev-parse HEAD^{tree}"));
  // Made in an order unlike their names, most of them within one second.
  const std::pair<const char*, std::int64_t> made[] = {
      {"c0000000-0000-4000-8000-000000000000", 1'700'000'000}, {"a0000000-0000-4000-8000-000000000000", 1'700'000'000},
      {"f0000000-0000-4000-8000-000000000000", 1'699'999'999}, {"b0000000-0000-4000-8000-000000000000", 1'700'000'000},
      {"e0000000-0000-4000-8000-000000000000", 1'700'000'001}, {"d0000000-0000-4000-8000-000000000000", 1'700'000'000},
  };
  for (const auto& [id, when] : made) {
    const std::string date = std::to_string(when) + " +0000";
    // The id doubles as the label, so the labels alone show the order in which the list puts these
    // commits.
    const std::string commit =
        GitRepo::trim(repo.git("commit-tree " + tree + " -p HEAD -m 'velmar checkpoint: " + std::string(id) + "'",
                               "GIT_COMMITTER_DATE=" + shell_quote(date)));
    repo.git("update-ref refs/velmar/cp/" + std::string(id) + " " + commit);
  }
  Harness h;
  open_workspace(h, repo.root());
  // Three of ours in quick succession share their second more often than not.
  for (int i = 0; i < 3; ++i) create(h, "ours " + std::to_string(i));

  // The CLI lists the references by name; equal times must keep that order, newest first.
  std::vector<std::pair<std::int64_t, std::string>> expected;
  for (const auto& line :
       lines_of(repo.git("for-each-ref --format='%(committerdate:unix) %(refname:lstrip=3)' refs/velmar/cp/"))) {
    // A line reads `seconds id`, as lstrip=3 removes refs/velmar/cp. The seconds are multiplied by
    // 1000 to match timestamp_ms.
    const auto space = line.find(' ');
    expected.emplace_back(std::stoll(line.substr(0, space)) * 1000, line.substr(space + 1));
  }
  // A stable sort is essential: it keeps the name order among equal times, which std::sort does
  // not promise.
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json entries = list(h);
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i]["id"], expected[i].second) << i;
    EXPECT_EQ(entries[i]["timestamp_ms"], expected[i].first) << i;
  }
  std::vector<std::string> hand_made;
  // The three made through the command carry the present time and come first, so the hand-made
  // ones begin at index 3.
  for (std::size_t i = 3; i < entries.size(); ++i) hand_made.push_back(entries[i]["label"]);
  // e is one second newer and leads, a to d share a second and stay in name order, and f, one
  // second older, comes last.
  EXPECT_EQ(hand_made,
            (std::vector<std::string>{"e0000000-0000-4000-8000-000000000000", "a0000000-0000-4000-8000-000000000000",
                                      "b0000000-0000-4000-8000-000000000000", "c0000000-0000-4000-8000-000000000000",
                                      "d0000000-0000-4000-8000-000000000000", "f0000000-0000-4000-8000-000000000000"}));
}

// Repeated checkpoints reuse what the previous one read; the trees must still be the CLI's.
TEST(CheckpointRepeat, TreesMatchTheCliAfterEveryKindOfChange) {
  GitRepo repo;
  mixed_changes(repo);
  repo.write("untracked/one.txt", "1111\n");
  repo.write("untracked/two.txt", "2222\n");
  repo.write("soon_ignored.tmp", "t\n");
  repo.write("file_then_folder", "f\n");
  Harness h;
  open_workspace(h, repo.root());
  // The steps build on each other and must run in this order: each checkpoint meets the cache left
  // by the one before.
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"first", [] {}},
      {"unchanged", [] {}},
      // Same sizes, written right after the previous checkpoint: stat data alone cannot tell.
      {"same-size edits",
       [&] {
         // `1111` becomes `1112`, so the size stays at five bytes and only the content differs.
         repo.write("untracked/one.txt", "1112\n");
         repo.write("tracked.txt", "t unstagex\n");
       }},
      {"deletions",
       [&] {
         repo.remove("untracked/two.txt");
         repo.remove("staged.txt");
       }},
      {"new untracked", [&] { repo.write("fresh/deeper/new.txt", "n\n"); }},
      {"now ignored", [&] { repo.write(".gitignore", "*.log\nbuild/\n*.tmp\n"); }},
      {"force-added ignored", [&] { repo.git("add -f ignored.log"); }},
      {"untracked again", [&] { repo.git("rm -q --cached tracked.txt tracked_but_ignored.log"); }},
      {"file becomes folder",
       [&] {
         // Changes of kind in both directions: a file gives way to a folder of the same name, and
         // a folder to a file.
         repo.remove("file_then_folder");
         repo.write("file_then_folder/inside.txt", "i\n");
         repo.remove("untracked");
         repo.write("untracked", "now a file\n");
       }},
      {"staged and committed",
       [&] {
         repo.git("add fresh");
         repo.git("commit -q -m more");
         // Edited after the commit, so the file is tracked but differs from the new HEAD.
         repo.write("fresh/deeper/new.txt", "n2\n");
       }},
      {"executable bit",
       [&] { fs::permissions(repo.root() / "a_script.sh", fs::perms::owner_exec, fs::perm_options::add); }},
  };
  // The lambdas above have not run yet, so the script exists from the first checkpoint on and the
  // last step changes nothing but its mode.
  repo.write("a_script.sh", "#!/bin/sh\n");
  for (const auto& [name, change] : steps) {
    change();
    // Read after the change, because some steps run `git add`, `git rm` or `git commit`, which
    // alter the index themselves.
    const std::string index_before = repo.read(".git/index");
    const std::string expected = oracle_tree(repo);
    Json cp = create(h, name);
    ASSERT_TRUE(cp.is_object()) << name;
    EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + cp["ref"].get<std::string>() + "^{tree}")), expected) << name;
    EXPECT_EQ(repo.read(".git/index"), index_before) << name;
  }
  // One check at the end covers the objects from all the steps, since their references still hold
  // them.
  EXPECT_EQ(repo.git_rc("fsck --strict --no-progress").rc, 0);
}

// The library's own stat cache, which serves when git is not on PATH.
TEST(CheckpointRepeat, AFileWhoseStatDataIsUnchangedIsNotReadAgain) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  // Without the change time, size and modification time are all that tell a file has changed.
  repo.git("config core.trustctime false");
  const fs::path loose = repo.root() / "loose.txt";
  repo.write("loose.txt", "before\n");
  // The time has to lie well before the checkpoint: an entry modified as late as the index was
  // written is not trusted by its stat data and would be read again.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(loose, long_ago);
  Harness h;
  open_workspace(h, repo.root());
  const std::string first = without_git([&] { return create(h, "first"); })["ref"];
  EXPECT_EQ(repo.git("show " + first + ":loose.txt"), "before\n");

  // `after!` is as long as `before`, and the old modification time is put back, so the file's stat
  // data match the cached entry while its content does not.
  repo.write("loose.txt", "after!\n");
  fs::last_write_time(loose, long_ago);
  const std::string second = without_git([&] { return create(h, "second"); })["ref"];
  // The CLI, starting from the user's index, has no record of the file and reads it.
  EXPECT_NE(GitRepo::trim(repo.git("rev-parse " + second + "^{tree}")), oracle_tree(repo));
  // The old text in the new snapshot proves that the cached entry was used and the file was not
  // opened again.
  EXPECT_EQ(repo.git("show " + second + ":loose.txt"), "before\n");

  // A changed size is noticed without any help.
  repo.write("loose.txt", "after, longer\n");
  fs::last_write_time(loose, long_ago);
  const std::string third = without_git([&] { return create(h, "third"); })["ref"];
  EXPECT_EQ(repo.git("show " + third + ":loose.txt"), "after, longer\n");
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + third + "^{tree}")), oracle_tree(repo));
}

TEST(CheckpointRepeat, ADamagedCacheIsRebuilt) {
  GitRepo repo;
  mixed_changes(repo);
  Harness h;
  open_workspace(h, repo.root());
  // This first checkpoint is what writes the cache file that is damaged below.
  without_git([&] { return create(h, "first"); });
  const fs::path cache = repo.root() / ".git/velmar-checkpoint-index";
  ASSERT_TRUE(fs::exists(cache));
  // Begins with the signature of an index but goes on with text, so the damage shows only when the
  // rest is parsed.
  repo.write(".git/velmar-checkpoint-index", "DIRC not really an index");
  // Changed together with the cache, so the right tree needs a real look at the disk.
  repo.write("new/deep/untracked.txt", "changed\n");
  const std::string expected = oracle_tree(repo);
  Json cp = without_git([&] { return create(h, "second"); });
  ASSERT_TRUE(cp.is_object());
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + cp["ref"].get<std::string>() + "^{tree}")), expected);
  // The CLI can read the cache file as an index again, so the damaged one was replaced and not
  // just passed over.
  EXPECT_EQ(repo.git_rc("ls-files", "GIT_INDEX_FILE=" + shell_quote(cache.string())).rc, 0);
}

}  // namespace
}  // namespace velmar::testing
