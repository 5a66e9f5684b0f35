// A generated repository of the size of a real project, checked against the CLI.
#include "git_checkpoint.h"
#include "git_cmd.h"

#include <gtest/gtest.h>

#include "git_fixture.h"

namespace velmar::testing {
namespace {

constexpr int kFiles = 50'000;
constexpr int kCommits = 40;

// The repository is generated once and shared through repo_, so what one test changes the next one
// sees. The second test leaves it dirty, so the one that expects an empty status has to run first.
class LargeRepo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    repo_ = new GitRepo();
    generate_repo(*repo_, kFiles, kCommits);
  }
  static void TearDownTestSuite() {
    delete repo_;
    repo_ = nullptr;
  }
  static GitRepo* repo_;
};
GitRepo* LargeRepo::repo_ = nullptr;

TEST_F(LargeRepo, TheGeneratorMadeWhatItWasAskedFor) {
  GitRepo& repo = *repo_;
  EXPECT_EQ(repo.git("rev-list --count main"), std::to_string(kCommits) + "\n");
  EXPECT_EQ(repo.git("ls-files | wc -l"), std::to_string(kFiles) + "\n");
  EXPECT_EQ(repo.git("status --porcelain"), "");
  EXPECT_EQ(repo.read(generated_path(kFiles - 1)), "file " + std::to_string(kFiles - 1) + "\nbody\n");
}

TEST_F(LargeRepo, StatusAndCheckpointsMatchTheCli) {
  GitRepo& repo = *repo_;
  repo.write(".gitignore", "*.log\n");
  // The edits hit files 0, 1601 and so on up to 46429, below kFiles, so none repeats. The
  // deletions hit 1, 3204 up to 28828, none of them a multiple of 1601, so the two groups never
  // meet.
  for (int i = 0; i < 30; ++i) repo.write(generated_path(i * 1601 % kFiles), "modified " + std::to_string(i) + "\n");
  for (int i = 0; i < 10; ++i) repo.remove(generated_path(i * 3203 % kFiles + 1));
  repo.git("add " + shell_quote(generated_path(1601)) + " " + shell_quote(generated_path(2 * 1601)));
  repo.write(generated_path(2 * 1601), "staged, then modified again\n");
  // The file stays on disk: deleted in the index and untracked at once.
  repo.git("rm -q --cached " + shell_quote(generated_path(7)));
  for (int i = 0; i < 300; ++i) repo.write("new/n" + std::to_string(i % 7) + "/x" + std::to_string(i) + ".txt", "u\n");
  repo.write("src/m3/p4/cache.log", "ignored\n");

  Harness h;
  open_workspace(h, repo.root());
  auto status = h.call("git_status");
  ASSERT_TRUE(status.ok()) << status.error();
  const auto expected_status = oracle_status(repo);
  const std::vector<Json> ours(status->begin(), status->end());
  EXPECT_EQ(ours.size(), expected_status.size());
  // A difference in size does not end the test, so the loop stops at the shorter list and reports
  // only the first differing entry.
  for (std::size_t i = 0; i < std::min(ours.size(), expected_status.size()); ++i)
    if (ours[i] != expected_status[i]) {
      ADD_FAILURE() << "first difference at " << i << ": " << ours[i].dump() << " vs " << expected_status[i].dump();
      break;
    }
  // The 300 files under new/ must be listed one by one, not folded into their folders.
  EXPECT_GT(expected_status.size(), 300u);

  const std::string index_before = repo.read(".git/index");
  for (int round = 0; round < 2; ++round) {
    // These changes touch tracked and untracked files the first checkpoint held, so a tree carried
    // over from round 0 would not match.
    if (round == 1) {
      repo.write(generated_path(99), "edited after the first checkpoint\n");
      repo.remove("new/n0/x0.txt");
      repo.write("new/n0/x7.txt", "v\n");
      repo.write("newer/deep/y.txt", "y\n");
    }
    const std::string expected = oracle_tree(repo);
    auto cp = h.call("git_checkpoint_create", {{"label", "large"}});
    ASSERT_TRUE(cp.ok()) << cp.error();
    const std::string ref = (*cp)["ref"];
    EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + ref + "^{tree}")), expected) << round;
    // HEAD is the parent in both rounds: the second checkpoint does not stack on the first.
    EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + ref + "^")), repo.head());
  }
  // Checkpoints must leave the user's own index, staged entries included, as it was byte for byte.
  EXPECT_EQ(repo.read(".git/index"), index_before);
}

}  // namespace
}  // namespace velmar::testing
