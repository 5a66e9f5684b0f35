// Checkpoints in repository states where the library and the CLI part ways: sparse checkouts,
// operations in progress, a locked index, type changes, undecodable text and links that lead
// out of the workspace.
#include "git_checkpoint.h"
#include "process_cmd.h"

#include <gtest/gtest.h>

#include "git_fixture.h"

namespace velmar::testing {
namespace {

// Gives the id alone, or an empty string after a failed call, which is recorded here without
// ending the test.
std::string create(Harness& h, const std::string& label) {
  auto r = h.call("git_checkpoint_create", {{"label", label}});
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? (*r)["id"].get<std::string>() : std::string();
}

// `^{tree}` peels the checkpoint's commit to the id of its tree, so whole snapshots can be
// compared as one hash.
std::string checkpoint_tree(GitRepo& repo, const std::string& id) {
  return GitRepo::trim(repo.git("rev-parse refs/velmar/cp/" + id + "^{tree}"));
}

// With the cone set to lib, the top-level file and lib/ stay on disk, while the files in docs/ and
// tools/ leave the disk but remain in the index.
class SparseRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"top.txt", "lib/a.txt", "lib/b.txt", "docs/c.txt", "tools/x/d.txt"})
      repo.write(f, std::string(f) + "\n");
    repo.commit_all("base");
    repo.git("sparse-checkout set --cone lib");
    // Makes sure that the sparse checkout took effect; with the file still there, the tests would
    // say nothing about absent ones.
    ASSERT_FALSE(repo.exists("docs/c.txt"));
    open_workspace(h, repo.root());
  }
  GitRepo repo;
  Harness h;
};

TEST_F(SparseRepo, TheCheckpointTreeKeepsTheFilesOutsideTheCone) {
  repo.write("lib/a.txt", "edited\n");
  repo.write("lib/new.txt", "n\n");
  // One oracle serves both rounds, because nothing on disk changes between them.
  const std::string expected = oracle_tree(repo);
  // Twice: the second checkpoint goes through the cached stat data of the first.
  for (int round = 0; round < 2; ++round) {
    const std::string id = create(h, "sparse");
    EXPECT_EQ(checkpoint_tree(repo, id), expected) << "round " << round;
    // The file is absent from disk, yet the snapshot must hold its committed text and not record a
    // deletion.
    EXPECT_EQ(repo.git("show refs/velmar/cp/" + id + ":docs/c.txt"), "docs/c.txt\n");
  }
}

TEST_F(SparseRepo, RevertStagesNoDeletionAndWritesNothingOutsideTheCone) {
  repo.write("lib/a.txt", "at checkpoint\n");
  const std::string id = create(h, "sparse");
  repo.write("lib/a.txt", "agent broke it\n");
  repo.remove("lib/b.txt");
  auto r = h.call("git_checkpoint_revert", {{"id", id}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(repo.read("lib/a.txt"), "at checkpoint\n");
  // Deleted after the checkpoint and written back; SetUp gave the file its own path as text.
  EXPECT_EQ(repo.read("lib/b.txt"), "lib/b.txt\n");
  for (const char* outside : {"docs/c.txt", "tools/x/d.txt"}) EXPECT_FALSE(repo.exists(outside)) << outside;
  // The written file is staged as it now is on disk; nothing else is.
  EXPECT_EQ(repo.git("diff --cached --name-status"), "M\tlib/a.txt\n");
  // An M in the first column and a blank in the second: the index differs from HEAD and the disk
  // agrees with the index. lib/b.txt is back at its committed text and so is not listed.
  EXPECT_EQ(repo.git("status --porcelain"), "M  lib/a.txt\n");
  // `S` is the tag of a skip-worktree entry: the revert must leave that bit set, or the absent
  // file would look deleted.
  EXPECT_EQ(repo.git("ls-files -t docs/c.txt"), "S docs/c.txt\n");
}

// Stops `other` half-way into main with a conflict in f.txt, by the given git command.
void conflicted(GitRepo& repo, const std::string& command) {
  // Both branches rewrite the only line of f.txt from a common base, which is what makes the later
  // command stop.
  repo.git("checkout -q -b other");
  repo.write("f.txt", "theirs\n");
  repo.commit_all("other");
  repo.git("checkout -q main");
  repo.write("f.txt", "ours\n");
  repo.commit_all("main");
  // A command that stops on a conflict exits non-zero; zero would mean that the state the test
  // needs was never reached.
  EXPECT_NE(repo.git_rc(command).rc, 0) << command;
}

TEST(CheckpointRevertStates, RefusesDuringAnOperationInProgressAndChangesNothing) {
  struct Case {
    const char* command;
    const char* words;
  } cases[] = {
      {"merge -q other", "a merge is in progress"},
      {"cherry-pick other", "a cherry-pick is in progress"},
      {"rebase -q other", "a rebase is in progress"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    GitRepo repo;
    repo.write("f.txt", "base\n");
    repo.write("g.txt", "g\n");
    repo.commit_all("base");
    Harness h;
    open_workspace(h, repo.root());
    repo.write("g.txt", "g at checkpoint\n");
    const std::string id = create(h, "before");
    // The checkpoint has captured the edit by now. The tree has to be clean again, since a rebase
    // refuses to start over unstaged changes.
    repo.git("checkout -q -- g.txt");
    conflicted(repo, c.command);
    // Read after the conflict has arisen. The index is compared as raw bytes, so refreshed stat
    // data would count as a change too.
    const std::string index = repo.read(".git/index"), f = repo.read("f.txt"), g = repo.read("g.txt");
    const std::string status = repo.git("status --porcelain=v2");
    auto r = h.call("git_checkpoint_revert", {{"id", id}});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.words), std::string::npos) << r.error();
    EXPECT_EQ(repo.read(".git/index"), index);
    EXPECT_EQ(repo.read("f.txt"), f);
    EXPECT_EQ(repo.read("g.txt"), g);
    EXPECT_EQ(repo.git("status --porcelain=v2"), status);
  }
}

TEST(CheckpointRevertStates, ALockedIndexFailsBeforeAnyFileIsTouched) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  Harness h;
  open_workspace(h, repo.root());
  repo.write("a.txt", "at checkpoint\n");
  const std::string id = create(h, "cp");
  repo.write("a.txt", "later\n");
  // Git claims the index by creating this file, so its mere presence, even empty, means that
  // another writer is at work.
  repo.write(".git/index.lock", "");
  auto r = h.call("git_checkpoint_revert", {{"id", id}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("index.lock"), std::string::npos) << r.error();
  EXPECT_EQ(repo.read("a.txt"), "later\n");
  // With the lock gone the same id works, so the refused attempt left the checkpoint usable.
  repo.remove(".git/index.lock");
  ASSERT_TRUE(h.call("git_checkpoint_revert", {{"id", id}}).ok());
  EXPECT_EQ(repo.read("a.txt"), "at checkpoint\n");
}

TEST(CheckpointListStates, AFileReplacedByALinkIsListedOnce) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("target.txt", "t\n");
  repo.commit_all("base");
  repo.remove("a.txt");
  fs::create_symlink("target.txt", repo.root() / "a.txt");
  Harness h;
  open_workspace(h, repo.root());
  create(h, "link");
  auto r = h.call("git_checkpoint_list");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  // A file turned into a link can appear in a diff as a deletion and an addition of one path; the
  // list must still name it once.
  EXPECT_EQ((*r)[0]["files_changed"], Json::array({"a.txt"}));
}

TEST(CheckpointDiffStates, LinesThatAreNotUtf8KeepTheirPlace) {
  GitRepo repo;
  // A lone 0xE9 is é in Latin-1 but not valid UTF-8, so this line cannot go into a JSON string as
  // it is.
  repo.write("latin1.txt", "first\ncaf\xe9 old\nlast\n");
  repo.commit_all("base");
  repo.write("latin1.txt", "first\ncaf\xe9 new\nlast\n");
  Harness h;
  open_workspace(h, repo.root());
  const std::string id = create(h, "latin1");
  auto r = h.call("git_checkpoint_diff", {{"id", id}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The CLI prints the raw bytes, so its patch gets the lossy conversion before the two are
  // compared.
  EXPECT_EQ(as_git_patch(*r), lossy_utf8(repo.git("diff --no-color HEAD refs/velmar/cp/" + id)));
}

TEST(CheckpointFileStates, APathThroughALinkOutOfTheWorkspaceIsRefused) {
  GitRepo repo;
  repo.write("linkdir/secret.txt", "committed\n");
  repo.commit_all("base");
  Harness h;
  open_workspace(h, repo.root());
  const std::string id = create(h, "cp");
  TempDir outside;
  std::ofstream(outside.path() / "secret.txt") << "outside\n";
  repo.remove("linkdir");
  fs::create_symlink(outside.path(), repo.root() / "linkdir");
  // The path is an ordinary file in the checkpoint, but the link now on disk decides, and the
  // request is refused.
  auto r = h.call("git_checkpoint_file", {{"id", id}, {"path", "linkdir/secret.txt"}});
  ASSERT_FALSE(r.ok()) << r->dump();
  EXPECT_NE(r.error().find("escapes workspace"), std::string::npos) << r.error();
  // The link itself lies inside the workspace and may be named; only going through it is refused.
  // In the checkpoint this path is a folder, so neither side has text.
  auto inside = h.call("git_checkpoint_file", {{"id", id}, {"path", "linkdir"}});
  ASSERT_TRUE(inside.ok()) << inside.error();
  EXPECT_EQ(*inside, (Json{{"before", nullptr}, {"after", nullptr}}));
}

}  // namespace
}  // namespace velmar::testing
