// The everyday git commands in repository states where the library and the CLI part ways:
// merges with conflicts, sparse checkouts, intent-to-add entries, undecodable text, folders,
// and links that lead out of the workspace.
#include "git_cmd.h"
#include "process_cmd.h"

#include <gtest/gtest.h>

#include <map>

#include "git_fixture.h"

namespace velmar::testing {
namespace {

std::vector<Json> as_vector(const Json& array) { return std::vector<Json>(array.begin(), array.end()); }

// Keyed by path, so a path listed twice would keep only its last code.
std::map<std::string, std::string> codes_of(const Json& status) {
  std::map<std::string, std::string> codes;
  for (const auto& e : status) codes[e["path"]] = e["status"];
  return codes;
}

// A merge of `other` into `main` that stops with one conflict of every kind two sides can make.
void conflicted_merge(GitRepo& repo) {
  // The common base of both branches. both_added.txt is not in it, since a file with a base
  // version could not count as added by both sides.
  repo.write("both_mod.txt", "a\nb\nc\n");
  repo.write("del_by_them.txt", "x\n");
  repo.write("del_by_us.txt", "x\n");
  repo.write("clean.txt", "clean\n");
  repo.commit_all("base");
  repo.git("checkout -q -b other");
  // Both branches change the same middle line, which git cannot merge: UU.
  repo.write("both_mod.txt", "a\nB-other\nc\n");
  // Deleted here and changed on main gives UD. del_by_us.txt is the reverse, changed here and
  // deleted on main, and gives DU.
  repo.git("rm -q del_by_them.txt");
  repo.write("del_by_us.txt", "theirs\n");
  repo.write("both_added.txt", "theirs\n");
  repo.commit_all("other");
  repo.git("checkout -q main");
  repo.write("both_mod.txt", "a\nB-main\nc\n");
  repo.write("del_by_them.txt", "ours\n");
  repo.git("rm -q del_by_us.txt");
  repo.write("both_added.txt", "ours\n");
  repo.commit_all("main");
  // A merge that went through would exit with 0 and leave no conflict stages in the index for the
  // tests to look at.
  EXPECT_NE(repo.git_rc("merge -q other").rc, 0);
}

TEST(GitStatusStates, ConflictsCarryTheCodesGitGivesThem) {
  GitRepo repo;
  conflicted_merge(repo);
  repo.write("untracked.txt", "u\n");
  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_status");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(as_vector(*r), oracle_status(repo));
  const auto codes = codes_of(*r);
  EXPECT_EQ(codes.at("both_mod.txt"), "UU");
  EXPECT_EQ(codes.at("del_by_them.txt"), "UD");
  EXPECT_EQ(codes.at("del_by_us.txt"), "DU");
  EXPECT_EQ(codes.at("both_added.txt"), "AA");
  for (const auto& e : *r) {
    if (e["path"] == "both_mod.txt") {
      EXPECT_EQ(e, (Json{{"path", "both_mod.txt"}, {"index_status", "U"}, {"wt_status", "U"}, {"status", "UU"}}));
    }
  }
}

TEST(GitStatusStates, SparseCheckoutListsNoFileOutsideTheCone) {
  GitRepo repo;
  for (const char* f : {"top.txt", "lib/a.txt", "lib/deep/b.txt", "docs/c.txt", "tools/x/d.txt"})
    repo.write(f, std::string(f) + "\n");
  repo.commit_all("base");
  repo.git("sparse-checkout set --cone lib");
  // Git must have taken the files outside lib off the disk, or the empty status below would prove
  // nothing.
  ASSERT_FALSE(repo.exists("docs/c.txt"));

  Harness h;
  open_workspace(h, repo.root());
  auto clean = h.call("git_status");
  ASSERT_TRUE(clean.ok()) << clean.error();
  // docs/c.txt and tools/x/d.txt are still in the index but not on disk, and must not show as
  // deleted.
  EXPECT_EQ(*clean, Json::array());

  repo.write("lib/a.txt", "edited\n");
  repo.write("lib/new.txt", "n\n");
  auto changed = h.call("git_status");
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(as_vector(*changed), oracle_status(repo));
  EXPECT_EQ(changed->size(), 2u);
}

TEST(GitStatusStates, IntentToAddIsAnUnstagedAddition) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.write("kept.txt", "k\n");
  repo.write("gone.txt", "g\n");
  // With -N the index gets the path but not the content, so the addition still counts as a change
  // in the working tree.
  repo.git("add -N kept.txt gone.txt");
  // Now gone.txt has an index entry and no file, which gives D where kept.txt gives A. Both codes
  // are a single letter because the index side has no change to report.
  repo.remove("gone.txt");
  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_status");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(as_vector(*r), oracle_status(repo));
  EXPECT_EQ(codes_of(*r), (std::map<std::string, std::string>{{"gone.txt", "D"}, {"kept.txt", "A"}}));
}

// Our patch text in the CLI's form, with the CLI's notes on unmerged paths left out.
std::string cli_patch(GitRepo& repo, const std::string& args) {
  std::string out;
  // With position 0, rfind matches only at the start of the line, so a line that has these words
  // further in is kept.
  for (const auto& line : lines_of(repo.git(args)))
    if (line.rfind("* Unmerged path ", 0) != 0) out += line + "\n";
  return out;
}

TEST(GitDiffStates, AConflictedFileIsComparedWithOurStage) {
  GitRepo repo;
  conflicted_merge(repo);
  Harness h;
  open_workspace(h, repo.root());
  // del_by_us.txt is the case without a stage of ours, as main deleted it. both_added.txt has our
  // stage but no base.
  for (const char* path : {"both_mod.txt", "both_added.txt", "del_by_them.txt", "del_by_us.txt"}) {
    auto r = h.call("git_diff", {{"path", path}});
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    EXPECT_EQ(as_git_patch(*r), cli_patch(repo, std::string("diff --no-color --ours -- ") + path)) << path;
  }
  auto mod = h.call("git_diff", {{"path", "both_mod.txt"}});
  ASSERT_TRUE(mod.ok());
  // The merge wrote its markers into the working file. Our stage does not have them, so the
  // separator must appear as an added line.
  EXPECT_NE(mod->get<std::string>().find("\n+=======\n"), std::string::npos) << mod->get<std::string>();
}

TEST(GitDiffStates, AnIntentToAddFileIsANewFile) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("z.txt", "z\n");
  repo.commit_all("base");
  repo.write("ita.txt", "one\ntwo\n");
  repo.git("add -N ita.txt");
  // a.txt and z.txt lie on either side of ita.txt in path order, so the new file's patch has to
  // come between theirs for the texts to match.
  repo.write("a.txt", "a2\n");
  repo.write("z.txt", "z2\n");
  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_diff", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(as_git_patch(*r), repo.git("diff --no-color"));
  EXPECT_NE(r->get<std::string>().find("new file mode 100644\n"), std::string::npos) << r->get<std::string>();
}

TEST(GitDiffStates, LinesThatAreNotUtf8KeepTheirPlace) {
  GitRepo repo;
  // The byte e9 opens a three-byte sequence in UTF-8, but the space after it cannot continue one.
  // That byte alone becomes U+FFFD, written ef bf bd, and the rest of the line stays.
  repo.write("latin1.txt", "first\ncaf\xe9 old\nlast\n");
  repo.commit_all("base");
  repo.write("latin1.txt", "first\ncaf\xe9 new\nlast\n");
  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_diff", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(as_git_patch(*r), lossy_utf8(repo.git("diff --no-color")));
  EXPECT_NE(r->get<std::string>().find("\n-caf\xef\xbf\xbd old\n+caf\xef\xbf\xbd new\n"), std::string::npos);
}

TEST(GitStageStates, AFolderIsStagedLikeGitAdd) {
  GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  repo.write("dir/kept.txt", "k\n");
  repo.write("dir/mod.txt", "m\n");
  repo.write("dir/gone.txt", "g\n");
  // dir2 begins with the same letters as dir, so matching paths by bare text prefix would stage
  // its changes too.
  repo.write("dir2/other.txt", "o\n");
  repo.commit_all("base");
  repo.write("dir/mod.txt", "m2\n");
  repo.remove("dir/gone.txt");
  repo.write("dir/sub/new.txt", "n\n");
  repo.write("dir/skip.log", "ignored\n");
  repo.write("dir2/other.txt", "o2\n");
  repo.write("dir2/new.txt", "n\n");

  TempDir twin_dir;
  const fs::path twin = twin_dir.path() / "w";
  // The copy includes .git and is taken before anything is staged, so git add in the twin and
  // git_stage in the original start from the same index and files.
  fs::copy(repo.root(), twin, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  run_shell("cd " + shell_quote(twin.string()) + " && git add -- dir");

  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_stage", {{"paths", {"dir"}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(repo.git("ls-files -s"), run_shell("cd " + shell_quote(twin.string()) + " && git ls-files -s").out);
  // The removed file is staged as a deletion, while skip.log and both changes in dir2 stay out.
  EXPECT_EQ(repo.git("diff --cached --name-status --no-renames"),
            "D\tdir/gone.txt\nM\tdir/mod.txt\nA\tdir/sub/new.txt\n");
}

// A folder outside the workspace with a link to it inside; the outside file is also committed
// at the same path, so that reading HEAD would find it if the path were not confined.
struct EscapeFixture {
  GitRepo repo;
  TempDir outside;
  EscapeFixture() {
    repo.write("a.txt", "a\n");
    repo.write("linkdir/secret.txt", "committed\n");
    repo.commit_all("base");
    // The folder has to go before a link can take its name. The index still holds
    // linkdir/secret.txt, now reachable on disk only through the link.
    repo.remove("linkdir");
    std::ofstream(outside.path() / "secret.txt") << "outside secret\n";
    fs::create_symlink(outside.path(), repo.root() / "linkdir");
  }
};

TEST(GitPathConfinement, NoCommandReachesThroughALinkOutOfTheWorkspace) {
  EscapeFixture fx;
  Harness h;
  open_workspace(h, fx.repo.root());
  const std::string index_before = fx.repo.read(".git/index");
  const std::string abs_outside = (fx.outside.path() / "secret.txt").string();
  struct Case {
    const char* cmd;
    Json args;
  };
  const std::vector<Case> cases = {
      {"git_stage", {{"paths", {"linkdir/secret.txt"}}}},
      {"git_stage", {{"paths", {abs_outside}}}},
      {"git_unstage", {{"paths", {"linkdir/secret.txt"}}}},
      {"git_show_head", {{"path", "linkdir/secret.txt"}}},
      {"git_diff", {{"path", "linkdir/secret.txt"}}},
      {"git_blame", {{"path", "linkdir/secret.txt"}}},
      {"git_show_head", {{"path", "../x.txt"}}},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args);
    EXPECT_FALSE(r.ok()) << c.cmd << " " << c.args.dump() << " answered " << (r.ok() ? r->dump() : "");
    if (!r.ok()) {
      // The refusal must name the workspace. ../x.txt is never created here, so a plain
      // missing-file error would also fail the call without showing that the path was confined.
      EXPECT_NE(r.error().find("workspace"), std::string::npos) << c.cmd << ": " << r.error();
    }
  }
  EXPECT_EQ(fx.repo.read(".git/index"), index_before);
  // linkdir/secret.txt is still tracked: no command took the link in place of the folder for a
  // deletion.
  EXPECT_EQ(fx.repo.git("ls-files"), "a.txt\nlinkdir/secret.txt\n");
  // A link that stays inside is staged as the link itself, as git add does.
  fs::create_symlink("a.txt", fx.repo.root() / "inside_link");
  // This call does change the index, so it has to come after the comparison with index_before.
  auto inside = h.call("git_stage", {{"paths", {"inside_link"}}});
  ASSERT_TRUE(inside.ok()) << inside.error();
  // 120000 is git's mode for a symbolic link. A regular file's mode would mean that the content of
  // a.txt had been staged.
  EXPECT_EQ(fx.repo.git("ls-files -s inside_link").rfind("120000 ", 0), 0u);
}

}  // namespace
}  // namespace velmar::testing
