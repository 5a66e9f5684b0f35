/*
 * Runs the git commands by name through a Harness against real temporary repositories and checks
 * what they return and what they leave behind. A typical test builds a state with GitRepo, opens
 * its root as the workspace, calls one command with JSON arguments, and then reads the repository
 * back through the git command line. The CLI serves as the reference: the result is compared with
 * its output on the same repository, or with a twin copy where the CLI did the same work. Such a
 * twin has to be copied after the state is built and before the command runs, or the two would not
 * start equal. Failing calls are checked for their error text and, where a repository could have
 * been altered, for having left it alone.
 */
#include "git_cmd.h"
#include "git_checkpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "git_fixture.h"

namespace velmar::testing {
namespace {

// Turns a JSON array into a plain vector, so that the status list can be sorted-checked, looped
// over and compared as a whole with the oracle's list.
std::vector<Json> as_vector(const Json& array) { return std::vector<Json>(array.begin(), array.end()); }

TEST(GitStatus, CleanTreeIsEmpty) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("one");
  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_status");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json::array());
}

TEST(GitStatus, MatchesTheCliOnEveryKindOfChange) {
  GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  // As a glob, src/[id].tsx matches src/i.tsx, because the brackets stand for one of the letters i
  // or d. Keeping both files tracked shows whether a path is wrongly taken as a pattern.
  for (const char* f : {"mod.txt", "del.txt", "staged_del.txt", "both.txt", "moved.txt", "exec.sh", "src/[id].tsx",
                        "src/i.tsx", "link_target.txt", "typechange.txt"})
    repo.write(f, std::string(f) + "\n");
  repo.commit_all("base");

  repo.write("mod.txt", "changed\n");
  repo.remove("del.txt");
  repo.git("rm -q staged_del.txt");
  // Staged once and then edited again, so the index differs from HEAD and the working file differs
  // from the index; the entry needs a letter on both sides.
  repo.write("both.txt", "staged\n");
  repo.git("add both.txt");
  repo.write("both.txt", "and again\n");
  repo.git("mv moved.txt moved_to.txt");
  repo.write("new_staged.txt", "n\n");
  repo.git("add new_staged.txt");
  repo.write("new_staged.txt", "n2\n");
  repo.write("untracked/deep/er/file.txt", "u\n");
  repo.write("ignored.log", "i\n");
  repo.write("src/[id].tsx", "edited\n");
  repo.write("vendor/nested/x.txt", "x\n");
  // Makes the folder a repository of its own after its file is written; status then reports the
  // folder and does not descend to x.txt.
  run_shell("cd " + shell_quote((repo.root() / "vendor/nested").string()) + " && git init -q");
  // Changes the mode alone; the content stays as committed.
  fs::permissions(repo.root() / "exec.sh", fs::perms::owner_exec, fs::perm_options::add);
  // The file has to go first, since create_symlink fails on an existing path. The link replaces a
  // tracked regular file, which gives a type change rather than a content edit.
  repo.remove("typechange.txt");
  fs::create_symlink("link_target.txt", repo.root() / "typechange.txt");

  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_status");
  ASSERT_TRUE(r.ok()) << r.error();
  auto ours = as_vector(*r);
  EXPECT_TRUE(
      std::is_sorted(ours.begin(), ours.end(), [](const Json& a, const Json& b) { return a["path"] < b["path"]; }));
  EXPECT_EQ(ours, oracle_status(repo));

  // The Part's worked examples, spelled out so that a shared mistake with the oracle shows.
  std::map<std::string, Json> by_path;
  // Looking up a path that is absent yields a null value here, so a missing entry fails the
  // comparisons below instead of crashing the test.
  for (const auto& e : ours) by_path[e["path"]] = e;
  // Both sides have a letter, A in the index and M in the working tree, and the combined status
  // takes the working tree's.
  EXPECT_EQ(by_path["new_staged.txt"],
            (Json{{"path", "new_staged.txt"}, {"index_status", "A"}, {"wt_status", "M"}, {"status", "M"}}));
  // With no working tree letter, the combined status falls back to the index letter D.
  EXPECT_EQ(by_path["staged_del.txt"],
            (Json{{"path", "staged_del.txt"}, {"index_status", "D"}, {"wt_status", ""}, {"status", "D"}}));
  EXPECT_EQ(by_path["untracked/deep/er/file.txt"]["status"], "??");
  // A single question mark means that no letter applies; it is distinct from the double one for
  // untracked paths.
  EXPECT_EQ(by_path["typechange.txt"]["status"], "?");
  // Uses count because operator[] would insert the missing key.
  EXPECT_EQ(by_path.count("ignored.log"), 0u);
  EXPECT_EQ(by_path["vendor/nested/"]["status"], "??");  // a nested repository stays one folder entry
}

// Calls status_entry directly with flag combinations, some of which are hard to produce in a real
// repository. On the index side new beats modified and modified beats deleted; on the working tree
// side new beats modified and modified beats deleted. The combined status is the working tree
// letter if there is one, else the index letter, else "?".
TEST(GitStatus, StatusEntryLettersFollowTheirPrecedence) {
  struct Case {
    unsigned flags;
    const char* index;
    const char* wt;
    const char* status;
  } cases[] = {
      {GIT_STATUS_INDEX_NEW | GIT_STATUS_WT_MODIFIED, "A", "M", "M"},
      {GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED, "A", "", "A"},
      {GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED, "M", "", "M"},
      {GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED, "", "??", "??"},
      {GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED, "", "M", "M"},
      {GIT_STATUS_INDEX_TYPECHANGE, "", "", "?"},
      {GIT_STATUS_CONFLICTED, "", "", "?"},
  };
  for (const auto& c : cases) {
    auto e = status_entry("p", c.flags);
    // The flags are streamed as a decimal bit mask to tell which row failed.
    EXPECT_EQ(e.index_status, c.index) << c.flags;
    EXPECT_EQ(e.wt_status, c.wt) << c.flags;
    EXPECT_EQ(e.status, c.status) << c.flags;
  }
  // The byte 0xff cannot occur in UTF-8, and such a path comes back as an empty string.
  EXPECT_EQ(status_entry("bad\xff", GIT_STATUS_WT_NEW).path, "");
}

TEST(GitStatus, FailsWithoutWorkspaceOrRepository) {
  Harness h;
  auto r = h.call("git_status");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no workspace open");

  // A folder with no repository in it or above it.
  GitRepo folder(Init::Folder);
  folder.write("sub/x.txt", "x\n");
  // Opens the subfolder, so the search for a repository has parents to climb through before it
  // gives up.
  open_workspace(h, folder.root() / "sub");
  r = h.call("git_status");
  ASSERT_FALSE(r.ok());
  // Checks the fixed tail with class and code, leaving the wording before it open.
  EXPECT_NE(r.error().find("; class=Repository (6); code=NotFound (-3)"), std::string::npos) << r.error();
  // Asking for the status must not create a repository, unlike git_commit, which does so for a
  // plain folder.
  EXPECT_FALSE(fs::exists(folder.root() / "sub/.git"));
}

TEST(GitDiff, EqualsTheCliPatchAndTakesPathsLiterally) {
  GitRepo repo;
  repo.write("src/[id].tsx", "one\ntwo\nthree\n");
  repo.write("src/i.tsx", "i\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("base");
  repo.write("src/[id].tsx", "one\n2\nthree\nfour\n");
  // This edit would slip into the single-path diff below if src/[id].tsx were matched as a
  // pattern.
  repo.write("src/i.tsx", "I\n");
  repo.remove("b.txt");
  repo.write("untracked.txt", "u\n");

  Harness h;
  open_workspace(h, repo.root());
  auto all = h.call("git_diff", Json::object());
  ASSERT_TRUE(all.ok()) << all.error();
  // The command's text carries a letter for the origin of each piece, so it goes through
  // as_git_patch before it can equal the CLI patch.
  EXPECT_EQ(as_git_patch(all->get<std::string>()), repo.git("diff --no-color --no-ext-diff --no-renames"));
  // The leading F is the origin letter of a file header. The deleted b.txt comes first because it
  // sorts before src/.
  EXPECT_EQ(all->get<std::string>().rfind("Fdiff --git a/b.txt b/b.txt\n", 0), 0u);

  auto one = h.call("git_diff", {{"path", "src/[id].tsx"}});
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(as_git_patch(one->get<std::string>()), repo.git("diff --no-color -- ':(literal)src/[id].tsx'"));
  // This fragment would occur in the header "diff --git a/src/i.tsx b/src/i.tsx", but not in the
  // one for src/[id].tsx.
  EXPECT_EQ(one->get<std::string>().find("i.tsx b/src/i.tsx"), std::string::npos);

  // An untracked path is no error; it simply has an empty diff.
  auto none = h.call("git_diff", {{"path", "untracked.txt"}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
}

TEST(GitDiff, MarksMissingFinalNewlineAndBinaryFiles) {
  GitRepo repo;
  repo.write("t.txt", "a\nb");
  // The explicit length is needed because the data begins with a zero byte, where a plain C string
  // would end. That byte also makes git treat the file as binary.
  repo.write("bin.dat", std::string("\0\1\2", 3));
  repo.commit_all("base");
  repo.write("t.txt", "a\nc");
  repo.write("bin.dat", std::string("\0\1\3", 3));
  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_diff", Json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string text = *r;
  // The library's own origins: ">" after an old side without a final newline, "<" after a new one.
  EXPECT_NE(text.find("\n-b>\n\\ No newline at end of file\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n+c<\n\\ No newline at end of file\n"), std::string::npos) << text;
  // B is the origin letter of the binary notice, placed directly before its text.
  EXPECT_NE(text.find("BBinary files a/bin.dat and b/bin.dat differ\n"), std::string::npos) << text;
}

TEST(GitShowHead, ReadsCommittedTextOrExplainsWhyNot) {
  GitRepo repo;
  Harness h;
  open_workspace(h, repo.root());
  // HEAD has no commit yet, which counts as empty text rather than as an error.
  auto unborn = h.call("git_show_head", {{"path", "a.txt"}});
  ASSERT_TRUE(unborn.ok()) << unborn.error();
  EXPECT_EQ(*unborn, "");

  repo.write("a.txt", "committed\n");
  repo.write("dir/x.txt", "x\n");
  repo.write("bin.dat", std::string("ab\0cd", 5));
  // The zero byte sits at offset 8192, just after the first 8192 bytes, and the file is still read
  // as text. In bin.dat the zero at offset 2 gets the file refused as binary.
  repo.write("late_zero.dat", std::string(8192, 'x') + std::string("\0", 1));
  // A lone 0xe9 followed by a newline is not valid UTF-8, though the file has no zero byte.
  repo.write("latin1.txt", "caf\xe9\n");
  repo.commit_all("base");
  // Makes the disk differ from HEAD, so that reading the working file by mistake would show.
  repo.write("a.txt", "on disk\n");

  struct Case {
    const char* path;
    bool ok;
    // Holds the text for a successful row and the error message for a failing one. It is a
    // std::string because one expected text contains a zero byte.
    std::string expected;
  } cases[] = {
      {"a.txt", true, "committed\n"},
      {"added_later.txt", true, ""},
      {"dir", false, "path at HEAD is not a blob (directory or submodule)"},
      {"bin.dat", false, "binary file — diff not supported"},
      {"late_zero.dat", true, std::string(8192, 'x') + std::string("\0", 1)},
      {"latin1.txt", false, "file at HEAD is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = h.call("git_show_head", {{"path", c.path}});
    // Stops on a wrong outcome, so the next line reads the value or the error only when that side
    // exists.
    ASSERT_EQ(r.ok(), c.ok) << c.path << ": " << (r.ok() ? r->dump() : r.error());
    EXPECT_EQ(c.ok ? r->get<std::string>() : r.error(), c.expected) << c.path;
  }
}

TEST(GitStage, MatchesGitAddOnModifiedDeletedAndNewPaths) {
  GitRepo repo;
  repo.write("m.txt", "m\n");
  repo.write("d.txt", "d\n");
  repo.write("src/i.tsx", "i\n");
  repo.commit_all("base");
  repo.write("m.txt", "m2\n");
  repo.remove("d.txt");
  repo.write("src/[id].tsx", "new\n");
  // Changed but left out of the staged paths; staging src/[id].tsx as a pattern would pick it up
  // too.
  repo.write("src/i.tsx", "i2\n");

  // The same steps through the CLI, in a copy of the repository.
  TempDir twin_dir;
  const fs::path twin = twin_dir.path() / "w";
  // Copied before anything is staged, with .git included, so both repositories start from the same
  // index.
  fs::copy(repo.root(), twin, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  run_shell("cd " + shell_quote(twin.string()) + " && git add -- m.txt d.txt ':(literal)src/[id].tsx'");

  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_stage", {{"paths", {"m.txt", "d.txt", "src/[id].tsx"}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(repo.git("diff --cached --name-status --no-renames"), "D\td.txt\nM\tm.txt\nA\tsrc/[id].tsx\n");
  // The -s listing includes mode and blob id, so this compares the staged content and not just the
  // names.
  EXPECT_EQ(repo.git("ls-files -s"), run_shell("cd " + shell_quote(twin.string()) + " && git ls-files -s").out);
}

TEST(GitStage, AFailingPathStagesNothing) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.write("a.txt", "a2\n");
  repo.write("folder/x.txt", "x\n");
  // Keeps the raw bytes, so that even a rewrite of the index with the same entries would be
  // noticed.
  const std::string index_before = repo.read(".git/index");

  Harness h;
  open_workspace(h, repo.root());
  // The bad path comes last on purpose: a.txt is stageable by itself and must still not reach the
  // index. The error names ../outside.txt, so the folder entry before it did not cause the
  // failure.
  auto r = h.call("git_stage", {{"paths", {"a.txt", "folder", "../outside.txt"}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("stage ../outside.txt: ", 0), 0u) << r.error();
  EXPECT_EQ(repo.read(".git/index"), index_before);
  EXPECT_EQ(repo.git("diff --cached --name-only"), "");
}

TEST(GitStage, EmptyListNeedsNoWorkspace) {
  Harness h;
  // No workspace is opened, so success shows that an empty list is answered before a workspace is
  // asked for.
  for (const char* cmd : {"git_stage", "git_unstage"}) {
    auto r = h.call(cmd, {{"paths", Json::array()}});
    ASSERT_TRUE(r.ok()) << cmd << ": " << r.error();
    EXPECT_EQ(*r, nullptr);
  }
}

TEST(GitUnstage, MatchesALiteralResetPathByPath) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string reset_args;  // the same unstaging through the CLI
  } cases[] = {
      {"bracket name", {"src/[id].tsx"}, "':(literal)src/[id].tsx'"},
      {"new file", {"new.txt"}, "new.txt"},
      {"staged deletion", {"gone.txt"}, "gone.txt"},
      {"folder", {"src"}, "src"},
      {"several", {"new.txt", "src/i.tsx", "gone.txt"}, "new.txt src/i.tsx gone.txt"},
  };
  // Each row gets a fresh repository, since unstaging changes the index. Together the rows cover a
  // path that goes back to its HEAD entry, a new one that leaves the index, a deletion that is
  // undone there, and a folder that stands for what lies beneath it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    repo.write("src/[id].tsx", "id\n");
    repo.write("src/i.tsx", "i\n");
    repo.write("src/deep/k.txt", "k\n");
    repo.write("gone.txt", "g\n");
    repo.commit_all("base");
    repo.write("src/[id].tsx", "id2\n");
    repo.write("src/i.tsx", "i2\n");
    repo.write("src/deep/k.txt", "k2\n");
    repo.write("src/added.txt", "a\n");
    repo.write("new.txt", "n\n");
    repo.git("rm -q gone.txt");
    // Stages everything, so whatever is not named in the row's paths must remain staged
    // afterwards.
    repo.git("add -A");

    TempDir twin_dir;
    const fs::path twin = twin_dir.path() / "w";
    fs::copy(repo.root(), twin, fs::copy_options::recursive);
    const std::string cd = "cd " + shell_quote(twin.string()) + " && ";
    run_shell(cd + "git reset -q -- " + c.reset_args);

    Harness h;
    open_workspace(h, repo.root());
    auto r = h.call("git_unstage", {{"paths", c.paths}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(repo.git("ls-files -s"), run_shell(cd + "git ls-files -s").out);
    EXPECT_EQ(repo.git("diff --cached --name-status"), run_shell(cd + "git diff --cached --name-status").out);
    EXPECT_EQ(repo.read("new.txt"), "n\n");  // working files are never touched
  }
}

TEST(GitUnstage, WithoutCommitsRemovesFromTheIndex) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.git("add a.txt b.txt");
  Harness h;
  open_workspace(h, repo.root());
  // There is no HEAD entry to go back to, so a.txt is dropped from the index. The path that was
  // never staged is passed over without an error.
  auto r = h.call("git_unstage", {{"paths", {"a.txt", "never-there.txt"}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(repo.git("ls-files"), "b.txt\n");
  EXPECT_TRUE(repo.exists("a.txt"));
}

TEST(GitCommit, CommitsTheIndexWithTheTrimmedMessage) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  const std::string parent = repo.head();
  repo.write("a.txt", "a2\n");
  repo.write("b.txt", "unstaged and untracked\n");
  repo.git("add a.txt");
  // Writes the index as a tree before the commit and keeps its id; the commit's tree must be the
  // same one, which rules out changes from the working files.
  const std::string staged_tree = GitRepo::trim(repo.git("write-tree"));

  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_commit", {{"message", "\n\n  Fix the thing  \n\n"}});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string head = repo.head();
  // The command returns the first seven characters of the new commit id.
  EXPECT_EQ(r->get<std::string>(), head.substr(0, 7));
  EXPECT_EQ(repo.git("log -1 --format=%B"), "Fix the thing\n");
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse HEAD^")), parent);
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse HEAD^{tree}")), staged_tree);
  // Checks that the branch itself moved along with HEAD.
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse main")), head);
  EXPECT_EQ(repo.git("log -1 --format=%an/%ae/%cn/%ce"), "Ada Tester/ada@example.com/Ada Tester/ada@example.com\n");
  EXPECT_EQ(repo.git("status --porcelain"), "?? b.txt\n");
}

TEST(GitCommit, RefusesEmptyMessagesAndEmptyCommits) {
  Harness h;
  // No workspace is open yet, so getting the message error shows that the message is checked
  // first. It holds nothing but whitespace and is empty once trimmed.
  auto r = h.call("git_commit", {{"message", " \n\t "}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "commit message cannot be empty");

  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  // The edit stays out of the index, which therefore still equals HEAD and leaves nothing to
  // commit.
  repo.write("a.txt", "unstaged\n");
  const std::string head = repo.head();
  open_workspace(h, repo.root());
  r = h.call("git_commit", {{"message", "nothing"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "nothing staged to commit");
  EXPECT_EQ(repo.head(), head);
}

TEST(GitCommit, WithoutCommitsMakesARootCommitOfTheStagedFilesOnly) {
  GitRepo repo;
  repo.write("staged.txt", "s\n");
  repo.write("loose.txt", "l\n");
  repo.git("add staged.txt");
  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_commit", {{"message", "first"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(repo.git("rev-list --count HEAD"), "1\n");
  EXPECT_EQ(repo.git("log --format=%s"), "first\n");
  EXPECT_EQ(repo.git("ls-tree -r --name-only HEAD"), "staged.txt\n");
  EXPECT_EQ(repo.git("status --porcelain"), "?? loose.txt\n");
}

TEST(GitCommit, WithoutCommitsAndNothingStagedCommitsNothing) {
  GitRepo repo;
  repo.write("loose.txt", "l\n");
  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_commit", {{"message", "first"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "nothing staged to commit");
  // Uses the exit code because the lookup is meant to fail: HEAD must still point to no commit.
  EXPECT_NE(repo.git_rc("rev-parse -q --verify HEAD").rc, 0);
}

TEST(GitCommit, AFolderWithoutRepositoryGetsOneWithItsBaseline) {
  GitRepo folder(Init::Folder);
  folder.write("a.txt", "a\n");
  folder.write("node_modules/x/index.js", "x\n");
  folder.write(".env", "SECRET=1\n");
  folder.write(".env.local", "SECRET=2\n");
  folder.write("dist/out.js", "o\n");
  Harness h;
  open_workspace(h, folder.root());
  // The call first creates the repository and commits the folder's files as a baseline. After that
  // nothing is left staged, so the user's own commit is refused although a commit now exists.
  auto r = h.call("git_commit", {{"message", "mine"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "nothing staged to commit");
  EXPECT_EQ(folder.git("log --format=%s"), "Initial commit (Velmar baseline)\n");
  // The exclusions must be in force before the baseline is taken, or the .env files, node_modules
  // and dist would be listed here.
  EXPECT_EQ(folder.git("ls-tree -r --name-only HEAD"), "a.txt\n");
  EXPECT_EQ(folder.git("status --porcelain"), "");
  const auto exclude = lines_of(folder.read(".git/info/exclude"));
  // Each pattern has to appear exactly once, including build/ and .next/, which have no matching
  // files here.
  for (const char* line : {"node_modules/", ".env", ".env.*", "dist/", "build/", ".next/"})
    EXPECT_EQ(std::count(exclude.begin(), exclude.end(), line), 1) << line;
}

// The isolated configuration home stands for a HOME without any git configuration.
TEST(GitCommit, WithoutAnIdentityIsRefusedWithGitsAdviceAndCommitsNothing) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  // The identity is removed only after the base commit, which the CLI could not make without one.
  repo.git("config --unset user.name");
  repo.git("config --unset user.email");
  repo.write("a.txt", "a2\n");
  repo.git("add a.txt");
  const std::string head = repo.head();

  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_commit", {{"message", "mine"}});
  ASSERT_FALSE(r.ok());
  for (const char* advice :
       {"*** Please tell me who you are.", R"(git config --global user.email "you@example.com")",
        R"(git config --global user.name "Your Name")", "Omit --global to set the identity only in this repository."})
    EXPECT_NE(r.error().find(advice), std::string::npos) << advice << " in " << r.error();
  EXPECT_EQ(repo.head(), head);
  EXPECT_EQ(repo.git("rev-list --count HEAD"), "1\n");
  // M in the first column means that the change is still staged, so the refusal cost the user
  // nothing.
  EXPECT_EQ(repo.git("status --porcelain"), "M  a.txt\n");

  // Only a name, or only an address, is not an identity either.
  repo.git("config user.name " + shell_quote("Ada Tester"));
  r = h.call("git_commit", {{"message", "mine"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(repo.head(), head);
}

TEST(GitCommit, AuthorIsTheUserOfTheGlobalConfiguration) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.git("config --unset user.name");
  repo.git("config --unset user.email");
  repo.write("b.txt", "b\n");
  repo.git("add b.txt");
  const fs::path global = isolated_config_home() / ".gitconfig";
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // the command reads it.
  std::ofstream(global) << "[user]\n\tname = Grace Global\n\temail = grace@example.org\n";

  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_commit", {{"message", "global identity"}});
  // Removed before the assertion, because a failing ASSERT leaves the test at once and the file
  // would give later tests an identity.
  fs::remove(global);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(repo.git("log -1 --format=%an/%ae/%cn/%ce/%s"),
            "Grace Global/grace@example.org/Grace Global/grace@example.org/global identity\n");
}

TEST(GitCommit, CheckpointsAndTheBaselineKeepTheirOwnSignatureWithoutAnIdentity) {
  GitRepo folder(Init::Folder);
  folder.write("a.txt", "a\n");
  Harness h;
  open_workspace(h, folder.root());
  // Creating a checkpoint in a plain folder also makes the repository and its baseline, which is
  // why HEAD can be read below.
  auto cp = h.call("git_checkpoint_create", {{"label", "before"}});
  ASSERT_TRUE(cp.ok()) << cp.error();
  EXPECT_EQ(folder.git("log -1 --format=%an/%ae HEAD"), std::string(kFallbackName) + "/" + kFallbackEmail + "\n");
  const std::string ref = GitRepo::trim(folder.git("for-each-ref --format='%(refname)' refs/velmar/cp/"));
  // With an empty ref the next log command would fall back to HEAD and pass on the baseline's
  // signature.
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(folder.git("log -1 --format=%an/%ae " + ref), std::string(kFallbackName) + "/" + kFallbackEmail + "\n");

  folder.write("b.txt", "b\n");
  // Something must be staged, or the commit could be refused for that reason instead of the
  // missing identity.
  folder.git("add b.txt");
  auto r = h.call("git_commit", {{"message", "mine"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Please tell me who you are"), std::string::npos);
  // The one commit is the baseline; the checkpoint hangs on its own ref and is not reachable from
  // HEAD.
  EXPECT_EQ(folder.git("rev-list --count HEAD"), "1\n");
}

}  // namespace
}  // namespace velmar::testing
