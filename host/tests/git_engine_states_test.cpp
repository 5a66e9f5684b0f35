// Status, diff and checkpoints in the repository states where only the user's own git knows
// the answer (filters, LFS, sparse indexes, core.* settings, submodules, odd names), each state
// built with the git CLI and checked against it, with git on PATH and, where the library can
// hold the state, without it.
#include "git_cli.h"
#include "git_cmd.h"
#include "process_cmd.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "git_fixture.h"

namespace velmar::testing {
namespace {

// Picks who answers a command. Nothing passes this choice to the host: call() only decides whether
// git can be found while the command runs.
enum class Engine { Cli, Library };

// Runs one host command with the chosen engine. For Library only h.call sits inside without_git,
// so the git commands a test runs before and after it, to build or check the repository, still
// find git.
CommandResult call(Harness& h, Engine engine, const std::string& name, const Json& args = Json::object()) {
  if (engine == Engine::Library) return without_git([&] { return h.call(name, args); });
  return h.call(name, args);
}

// What a command must leave as it was: the index, HEAD and every reference but checkpoints,
// wherever the repository keeps them (a linked worktree has its own index and HEAD).
std::map<std::string, std::string> user_state(GitRepo& repo) {
  std::map<std::string, std::string> state;
  // In an ordinary checkout git prints the relative ".git", in a linked worktree an absolute path.
  // Joining works for both, because an absolute right-hand side of operator/ replaces the left.
  const fs::path own = repo.root() / GitRepo::trim(repo.git("rev-parse --git-dir"));
  const fs::path common = repo.root() / GitRepo::trim(repo.git("rev-parse --git-common-dir"));
  // A file that does not exist gets no key, so an index that a command creates shows up in the
  // comparison just like one that it changes.
  for (const char* f : {"index", "HEAD"})
    if (fs::exists(own / f)) state[f] = GitRepo::read_bytes(own / f);
  // This file is compared whole, unlike the loose references below, which are filtered by name.
  if (fs::exists(common / "packed-refs")) state["packed-refs"] = GitRepo::read_bytes(common / "packed-refs");
  if (fs::exists(common / "refs"))
    for (const auto& e : fs::recursive_directory_iterator(common / "refs")) {
      // The key is the path below the common directory, such as "refs/heads/main", so it does not
      // depend on where that directory lies.
      const std::string rel = e.path().lexically_relative(common).generic_string();
      if (rel.rfind("refs/velmar", 0) == 0 || !e.is_regular_file()) continue;
      state[rel] = GitRepo::read_bytes(e.path());
    }
  return state;
}

// Repositories a state needs besides the one under test (the main checkout of a linked
// worktree, a git directory kept elsewhere); they live until the next state is built.
std::vector<std::unique_ptr<GitRepo>>& companions() {
  static std::vector<std::unique_ptr<GitRepo>> kept;
  return kept;
}

// Turns the JSON array into the type oracle() returns, so that one EXPECT_EQ compares length,
// order and entries.
std::vector<Json> status_of(const Json& array) { return std::vector<Json>(array.begin(), array.end()); }

// The CLI's status, with names that are not UTF-8 as the page receives them.
std::vector<Json> oracle(GitRepo& repo) {
  auto out = oracle_status(repo);
  // Only the path is blanked. The entry stays in the list with its status letters, so a file with
  // such a name must still be reported, and in the same position.
  for (auto& e : out)
    if (!is_valid_utf8(e["path"].get<std::string>())) e["path"] = "";
  return out;
}

// Our patch text as git prints it, the library's markers of a missing final newline undone.
std::string as_cli_patch(const std::string& ours) {
  // as_git_patch does the general conversion. What is left are the origin characters standing in
  // front of the missing-newline note.
  std::string text = as_git_patch(ours);
  const std::string note = "\n\\ No newline at end of file\n";
  for (std::size_t at = text.find(note); at != std::string::npos; at = text.find(note, at + 1))
    if (at > 0 && (text[at - 1] == '>' || text[at - 1] == '<' || text[at - 1] == '=')) text.erase(at - 1, 1);
  return text;
}

// One row of states(). The rows fill the fields by position: "false, false, false" sets
// library_holds, makes_baseline and revert_holds in that order, and a row that stops after the
// first flag gets the defaults of the other two.
struct State {
  const char* name;
  // Gets a fresh repository and leaves it in the state to test. A second repository that this
  // state still needs afterwards must go into companions(), since locals of the lambda end with
  // it.
  std::function<void(GitRepo&)> build;
  bool library_holds;  // the fallback answers like git in this state
  // Without a commit yet, the first checkpoint makes the baseline commit on the user's branch.
  bool makes_baseline = false;
  // When false, the test stops after checking the checkpoint's tree and runs no revert.
  bool revert_holds = true;  // a revert restores every file of the checkpoint
};

// One record of git ls-tree: "100644 blob <id>", a tab, then the path from the repository's root.
struct TreeFile {
  std::string mode, id, path;
};

// The files (not submodules) of a checkpoint's tree.
std::vector<TreeFile> files_of(GitRepo& repo, const std::string& ref) {
  std::vector<TreeFile> files;
  // With -z the records end in a NUL and names are printed raw. Without it git would quote names
  // with newlines or non-ASCII bytes, and the paths would not match those on disk.
  const std::string z = repo.git("ls-tree -r -z " + ref);
  for (std::size_t pos = 0; pos < z.size();) {
    // Each record ends with its own NUL, the last one too, so pos reaches z.size() after the last
    // record and the loop ends. An empty tree gives an empty string and no turn at all.
    const std::size_t end = z.find('\0', pos);
    const std::string rec = z.substr(pos, end - pos);
    pos = end + 1;
    // The first tab ends the fixed part. A tab inside the file name comes later and so stays in
    // the path.
    const std::size_t tab = rec.find('\t');
    std::istringstream head(rec.substr(0, tab));
    TreeFile f;
    std::string type;
    // The fixed part holds no spaces within a field, so the stream can split it. The path is cut
    // from the record instead, because a name may contain spaces.
    head >> f.mode >> type >> f.id;
    f.path = rec.substr(tab + 1);
    // A submodule is listed with the type "commit". Its id names a commit of another repository,
    // which cannot be compared with the content of a file.
    if (type == "blob") files.push_back(f);
  }
  return files;
}

// The blob git would store for the file now on disk at `f.path`: its filters and line endings
// applied, a link as its target.
std::string stored_as(GitRepo& repo, const TreeFile& f) {
  const fs::path p = repo.root() / f.path;
  // A link needs its own way: hash-object would follow it and hash the file it points to, while
  // git stores the text of the target.
  if (fs::is_symlink(p)) {
    const std::string target = fs::read_symlink(p).string();
    git_oid id;
    // Computes the id without writing an object, so the check leaves the object store as it was.
    git_odb_hash(&id, target.data(), target.size(), GIT_OBJECT_BLOB);
    // One byte more than the hex digits, for the terminator that git_oid_tostr writes.
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &id);
    return hex;
  }
  // --path makes git apply the attributes of that path, filters and line endings included. Without
  // -w the blob is hashed but not stored.
  return GitRepo::trim(repo.git("hash-object --path=" + shell_quote(f.path) + " -- " + shell_quote(f.path)));
}

// The common start of many states and sequences: one tracked file at the root and one in a folder,
// both committed. Later steps rely on the names a.txt and src/b.txt and on their content.
void base(GitRepo& r) {
  r.write("a.txt", "a\n");
  r.write("src/b.txt", "b\n");
  r.commit_all("base");
}

void touch(GitRepo& r, const std::string& rel) {
  // A new modification time with the same bytes: git's stat cache must not call it a change.
  const fs::path p = r.root() / rel;
  // The shift is counted from the file's own time, so the result differs from the time recorded in
  // the index however quickly the test runs.
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
}

// The rows for EngineStates. Tests are parameterised by a row's position, and the returned
// reference stays valid because the table is a function-local static, built once.
const std::vector<State>& states() {
  static const std::vector<State> table = {
      {"rot13 clean and smudge filters",
       [](GitRepo& r) {
         // rot13 undoes itself, so clean and smudge are the same command. "Hello World" on disk is
         // stored as "Uryyb Jbeyq", and comparing raw bytes with the blob would report a change
         // that git does not see.
         r.git("config filter.rot13.clean \"tr A-Za-z N-ZA-Mn-za-m\"");
         r.git("config filter.rot13.smudge \"tr A-Za-z N-ZA-Mn-za-m\"");
         r.write(".gitattributes", "*.r13 filter=rot13\n");
         r.write("secret.r13", "Hello World\n");
         r.commit_all("filtered");
         // The new time defeats git's stat shortcut, so the file has to be read through the clean
         // filter before it can be called unchanged.
         touch(r, "secret.r13");
         // An untracked file under the filter: the checkpoint's tree must hold its cleaned form,
         // not the bytes on disk.
         r.write("new.r13", "Fresh Text\n");
       },
       false},
      {"git-lfs pointers",
       [](GitRepo& r) {
         // --local puts the filter settings into this repository's own configuration instead of
         // the user's global one.
         r.git("lfs install --local");
         r.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
         // The commit stores a short pointer for these 300,000 bytes. An engine that skips the
         // filter would compare the pointer with the full content.
         r.write("big.bin", std::string(300'000, 'L'));
         r.commit_all("lfs");
         touch(r, "big.bin");
         r.write("other.bin", std::string(200'000, 'M'));
       },
       false},
      {"sparse index",
       [](GitRepo& r) {
         for (const char* f : {"top.txt", "lib/a.txt", "lib/deep/b.txt", "docs/c.txt"})
           r.write(f, std::string(f) + "\n");
         r.commit_all("base");
         // With a sparse index, folders outside the cone shrink to one directory entry each, here
         // docs/, instead of one entry per file.
         r.git("sparse-checkout init --cone --sparse-index");
         // This takes docs/c.txt off the disk, while top.txt stays, as cone mode keeps the files
         // at the root. The missing file must not be reported as deleted, and the checkpoint's
         // tree must still hold it.
         r.git("sparse-checkout set lib");
         r.write("lib/a.txt", "changed\n");
         r.write("lib/new.txt", "n\n");
       },
       false},
      {"a split index",
       [](GitRepo& r) {
         base(r);
         // A split index keeps most entries in a shared file beside .git/index and only the
         // differences in the index itself, so reading the one file is not enough. The edits below
         // come after the split.
         r.git("update-index --split-index");
         r.write("a.txt", "split\n");
         r.write("src/new.txt", "n\n");
         r.remove("src/b.txt");
       },
       false},
      {"core.fileMode=false",
       [](GitRepo& r) {
         base(r);
         // git now ignores the executable bit on disk. The bit added to a.txt is no change, and
         // the new run.sh goes into the tree as an ordinary 100644 file.
         r.git("config core.fileMode false");
         r.write("run.sh", "#!/bin/sh\n");
         fs::permissions(r.root() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
         fs::permissions(r.root() / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
       },
       false},
      {"core.symlinks=false with a link checked out as a file",
       [](GitRepo& r) {
         base(r);
         fs::create_symlink("a.txt", r.root() / "link");
         r.commit_all("link");
         // Set after the link is committed, so the index holds a real link entry. With this
         // setting a plain file at that path stands for the link and its text is the target: the
         // change is from "a.txt" to "src/b.txt", not a change of type.
         r.git("config core.symlinks false");
         r.remove("link");
         r.write("link", "src/b.txt");
       },
       false},
      {"core.ignorecase=true and a renamed case",
       [](GitRepo& r) {
         r.write("LICENSE", "l\n");
         r.commit_all("license");
         r.git("config core.ignorecase true");
         fs::rename(r.root() / "LICENSE", r.root() / "License");
       },
       // The tree keeps the name the disk no longer has: nothing of it is on disk to scribble over.
       false, false, false},
      {"a folder with a broken .git file",
       [](GitRepo& r) {
         base(r);
         // The path behind gitdir does not exist, so git finds no repository in broken/. What
         // becomes of inner.txt is taken from the oracle, not spelled out here.
         r.write("broken/.git", "gitdir: /nonexistent\n");
         r.write("broken/inner.txt", "i\n");
       },
       false},
      {"a submodule with only an untracked file",
       [](GitRepo& r) {
         base(r);
         // Serves only as the source to clone from and may go when the lambda ends, because the
         // submodule added below has a clone of its own.
         GitRepo lib;
         lib.write("lib.txt", "lib\n");
         lib.commit_all("lib");
         // git refuses file paths as the source of a submodule clone by default. The -c setting
         // lifts that for this one command and the processes it starts.
         r.git("-c protocol.file.allow=always submodule add -q " + shell_quote(lib.root().string()) + " sub");
         r.git("commit -q -m sub");
         // The commit checked out in sub does not move, so the checkpoint's tree must keep the
         // same entry for it.
         r.write("sub/scratch.txt", "s\n");
       },
       false},
      {"a name with a space",
       [](GitRepo& r) {
         r.write("a b.txt", "one\n");
         r.commit_all("space");
         // For a name with a space git ends the "---" and "+++" lines of a patch with a tab. The
         // diff is compared byte for byte, so the tab has to be there.
         r.write("a b.txt", "two\n");
       },
       false},
      {"an intent-to-add file deleted from disk",
       [](GitRepo& r) {
         base(r);
         r.write("promised.txt", "p\n");
         // add -N records only that the path is to be added, without content. Once the file is
         // gone as well, there is nothing left for a tree to hold.
         r.git("add -N promised.txt");
         r.remove("promised.txt");
       },
       false},
      {"core.autocrlf=true with CRLF files",
       [](GitRepo& r) {
         // Set before the commit, so the blob holds "one\ntwo\n" while the disk keeps its CRLF
         // endings. After touch() the content is read again, and raw bytes would differ by two
         // carriage returns.
         r.git("config core.autocrlf true");
         r.write("win.txt", "one\r\ntwo\r\n");
         r.commit_all("crlf");
         touch(r, "win.txt");
         r.write("new.txt", "x\r\ny\r\n");
       },
       false},
      {"text eol=lf",
       [](GitRepo& r) {
         // Under this attribute "b\r\n" on disk is stored as "b\n", so the tree differs from a
         // plain copy of the bytes.
         r.write(".gitattributes", "*.txt text eol=lf\n");
         r.write("a.txt", "a\n");
         r.commit_all("eol");
         r.write("b.txt", "b\r\n");
       },
       false},
      {"a detached HEAD with changes",
       [](GitRepo& r) {
         base(r);
         r.write("a.txt", "a2\n");
         r.commit_all("second");
         // HEAD now holds a commit id instead of a branch name. user_state() compares that file
         // too, so a checkpoint that moved or reattached HEAD would fail.
         r.git("checkout -q --detach HEAD~1");
         r.write("src/b.txt", "b2\n");
         r.write("new.txt", "n\n");
       },
       true},
      {"names with newlines, non-UTF-8 bytes and accents",
       [](GitRepo& r) {
         base(r);
         // A newline in a name breaks any reading of git's output line by line, which is why
         // files_of() asks for NUL-terminated records.
         r.write("line\nbreak.txt", "n\n");
         // The byte 0xE9 alone is not valid UTF-8, so oracle() expects an empty path for this
         // file. The accented name below is valid UTF-8 and must come through unchanged.
         r.write("caf\xe9.txt", "latin1\n");
         r.write("\xc3\xa9t\xc3\xa9.txt", "utf8\n");
       },
       true},
      {"a stash and core.excludesFile",
       [](GitRepo& r) {
         base(r);
         r.write("a.txt", "stashed\n");
         // Puts a.txt back to its committed text and creates refs/stash, which user_state() then
         // guards like a branch.
         r.git("stash -q");
         r.write("local.secret", "s\n");
         // Kept inside .git, so the excludes file does not show up as an untracked file of its
         // own. Its rule hides local.secret and leaves kept.txt visible.
         r.write(".git/my-excludes", "*.secret\n");
         r.git("config core.excludesFile " + shell_quote((r.root() / ".git/my-excludes").string()));
         r.write("kept.txt", "k\n");
       },
       true},
      {"a linked worktree",
       [](GitRepo& r) {
         auto main = std::make_unique<GitRepo>();
         base(*main);
         // The directory under test becomes the linked worktree: git accepts an empty one.
         fs::remove_all(r.root() / ".git");
         // Makes the new branch "side", since git does not check out a branch twice and main is
         // already checked out in the other repository. The .git in r is now a file that points
         // into main's git directory.
         main->git("worktree add -q -b side " + shell_quote(r.root().string()));
         r.write("a.txt", "in the worktree\n");
         r.write("wt-new.txt", "w\n");
         r.git("add wt-new.txt");
         r.write("untracked.txt", "u\n");
         // The index, HEAD and objects of the worktree live in main's git directory, so main has
         // to outlive this lambda.
         companions().push_back(std::move(main));
       },
       true},
      {"an ongoing rebase stopped on a conflict",
       [](GitRepo& r) {
         base(r);
         r.git("checkout -q -b topic");
         r.write("a.txt", "topic\n");
         r.write("src/b.txt", "topic b\n");
         r.commit_all("topic");
         r.git("checkout -q main");
         r.write("a.txt", "main\n");
         r.commit_all("main");
         r.git("checkout -q topic");
         // Both branches changed the same line of a.txt, so the rebase must fail. Were it to
         // succeed, the row would test an ordinary repository without anybody noticing.
         EXPECT_NE(r.git_rc("rebase -q main").rc, 0) << "the rebase was meant to stop";
         r.write("extra.txt", "e\n");
       },
       // A revert waits for the rebase to end.
       true, false, false},
      {"an unborn branch",
       [](GitRepo& r) {
         base(r);
         // The new branch has no commit, but the index keeps its entries for a.txt and src/b.txt.
         // The first checkpoint therefore starts with a baseline commit.
         r.git("checkout -q --orphan fresh");
         r.write("a.txt", "orphan edit\n");
         r.write("orphan-new.txt", "o\n");
       },
       true, true},
      {"an empty repository", [](GitRepo& r) { r.write("first.txt", "f\n"); }, true, true},
      {"an initialised submodule with changes",
       [](GitRepo& r) {
         base(r);
         auto lib = std::make_unique<GitRepo>();
         lib->write("lib.txt", "lib\n");
         lib->commit_all("lib");
         r.git("-c protocol.file.allow=always submodule add -q " + shell_quote(lib->root().string()) + " sub");
         r.git("commit -q -m sub");
         // Changes a tracked file inside the submodule without a commit there: sub is dirty, yet
         // the commit the outer tree records for it stays the same.
         r.write("sub/lib.txt", "changed inside\n");
         r.write("a.txt", "top change\n");
         companions().push_back(std::move(lib));
       },
       false},
      {"a submodule not initialised",
       [](GitRepo& r) {
         base(r);
         auto lib = std::make_unique<GitRepo>();
         lib->write("lib.txt", "lib\n");
         lib->commit_all("lib");
         r.git("-c protocol.file.allow=always submodule add -q " + shell_quote(lib->root().string()) + " sub");
         r.git("commit -q -m sub");
         // Empties the folder of the submodule but leaves its entry in the index, so a bare folder
         // must not be taken for a deletion.
         r.git("submodule deinit -q -f sub");
         r.write("a.txt", "top change\n");
         companions().push_back(std::move(lib));
       },
       // The library's answer is right, but each diff of a deinitialised submodule leaks its
       // regex match data inside the library.
       false},
      {"a .git file pointing to a repository elsewhere",
       [](GitRepo& r) {
         base(r);
         auto store = std::make_unique<GitRepo>(Init::Folder);
         const fs::path gitdir = store->root() / "kept.git";
         // The directory has to move away first, because the next line writes a file with the same
         // name, .git. The index and references now lie outside the work tree, where user_state()
         // finds them through rev-parse.
         fs::rename(r.root() / ".git", gitdir);
         r.write(".git", "gitdir: " + gitdir.string() + "\n");
         r.write("a.txt", "elsewhere\n");
         r.write("new.txt", "n\n");
         companions().push_back(std::move(store));
       },
       true},
      {"staged, unstaged and untracked changes",
       [](GitRepo& r) {
         // Covers an addition in the index, an edit and a deletion on disk, and an untracked file
         // two folders deep.
         base(r);
         r.write("staged.txt", "s\n");
         r.git("add staged.txt");
         r.write("a.txt", "edited\n");
         r.remove("src/b.txt");
         r.write("untracked/deep/u.txt", "u\n");
       },
       true},
  };
  return table;
}

// The parameter is a row of states() and the engine to run it with, as paired by engine_runs().
class EngineStates : public ::testing::TestWithParam<std::tuple<std::size_t, Engine>> {};

// Status and diff are compared with the CLI first, then a checkpoint's tree with the one git would
// write, and last a revert over overwritten files. Each part also takes care that commands of the
// test's own are not blamed on the host.
TEST_P(EngineStates, StatusDiffAndCheckpointAgreeWithGit) {
  const auto [index, engine] = GetParam();
  const State& state = states()[index];
  SCOPED_TRACE(state.name);
  // Drops the repositories of the previous row. This has to come before build, which may add those
  // that this row needs until the end of the test.
  companions().clear();
  GitRepo repo;
  state.build(repo);
  Harness h;
  open_workspace(h, repo.root());

  // Taken once the workspace is open, so it measures the two reading commands and nothing before
  // them.
  const auto before = user_state(repo);
  auto status = call(h, engine, "git_status");
  ASSERT_TRUE(status.ok()) << status.error();
  auto diff = call(h, engine, "git_diff");
  ASSERT_TRUE(diff.ok()) << diff.error();
  // Has to come before oracle(): git's own status may rewrite the index, and that would look like
  // a change made by our commands.
  EXPECT_EQ(user_state(repo), before) << "the index, HEAD or a reference changed";
  EXPECT_EQ(status_of(*status), oracle(repo));
  // A conflicted path is shown against our side: the patch text has one column of origins.
  // git's "* Unmerged path" notes are not patch text.
  std::string cli_diff = repo.git("diff --no-color --ours");
  // Cuts a note from its first character through its newline, then searches again from the start
  // of the shortened text until none is left.
  for (std::size_t at = cli_diff.find("* Unmerged path "); at != std::string::npos;
       at = cli_diff.find("* Unmerged path "))
    cli_diff.erase(at, cli_diff.find('\n', at) + 1 - at);
  // The patch travels as JSON text, so bytes that are not UTF-8 are replaced there. git's output
  // gets the same treatment before the comparison.
  EXPECT_EQ(as_cli_patch(*diff), lossy_utf8(cli_diff));
  // Worked out before the checkpoint exists, so the expectation cannot be influenced by what the
  // checkpoint does.
  const std::string tree = oracle_tree(repo);
  const auto refreshed = user_state(repo);  // git's own status may refresh the index's stat data

  auto cp = call(h, engine, "git_checkpoint_create", {{"label", "state"}});
  ASSERT_TRUE(cp.ok()) << cp.error();
  // A baseline commit moves the branch and so changes the user's state on purpose. The subject of
  // the new commit is checked instead of the snapshot.
  if (state.makes_baseline)
    EXPECT_EQ(GitRepo::trim(repo.git("log -1 --format=%s HEAD")), "Initial commit (Velmar baseline)");
  else
    EXPECT_EQ(user_state(repo), refreshed) << "the index, HEAD or a reference changed";
  const std::string ref = (*cp)["ref"];
  // ^{tree} turns the checkpoint's reference into the id of its tree. Equal ids mean equal names,
  // modes and contents throughout, so one comparison covers all the files.
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + ref + "^{tree}")), tree);
  if (!state.revert_holds) return;

  // A revert brings every file of the checkpoint back over later edits, as git stores it.
  std::vector<TreeFile> files;
  // symlink_status looks at a link itself, so a dangling one still counts as present. Files that
  // are not on disk, such as those outside a sparse cone, are left out. So are names that begin
  // with ".git", which keeps .gitattributes and its filters in force for stored_as().
  for (auto& f : files_of(repo, ref))
    if (fs::exists(fs::symlink_status(repo.root() / f.path)) && f.path.rfind(".git", 0) != 0) files.push_back(f);
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    // The file is removed first, because writing to a link would change the file it points to and
    // leave the link itself intact.
    repo.remove(f.path);
    repo.write(f.path, "scribbled over\n");
  }
  auto reverted = call(h, engine, "git_checkpoint_revert", {{"id", (*cp)["id"]}});
  ASSERT_TRUE(reverted.ok()) << reverted.error();
  // Compares blob ids instead of bytes: with filters or line endings in play, the file on disk
  // rightly differs from the stored content.
  for (const auto& f : files) EXPECT_EQ(stored_as(repo, f), f.id) << f.path;
}

// Test names may hold only letters, digits and underscores and must be unique. "a split index"
// becomes "a_split_index_cli"; the ending keeps the two engines of one state apart. Two rows whose
// names differ only in punctuation would collide.
std::string state_name(const ::testing::TestParamInfo<EngineStates::ParamType>& info) {
  std::string name;
  for (const char c : std::string(states()[std::get<0>(info.param)].name))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + (std::get<1>(info.param) == Engine::Cli ? "_cli" : "_library");
}

// Every state with git's own engine; with the library only the states it holds (the rest are why git runs).
std::vector<std::tuple<std::size_t, Engine>> engine_runs() {
  std::vector<std::tuple<std::size_t, Engine>> runs;
  for (std::size_t i = 0; i < states().size(); ++i) {
    runs.emplace_back(i, Engine::Cli);
    // A state marked true appears twice, once per engine; one marked false appears with git alone.
    if (states()[i].library_holds) runs.emplace_back(i, Engine::Library);
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(All, EngineStates, ::testing::ValuesIn(engine_runs()), state_name);

TEST(EngineStates, LfsCheckpointsKeepLargeFilesOutOfTheObjectStore) {
  GitRepo repo;
  repo.git("lfs install --local");
  repo.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
  repo.commit_all("attributes");
  repo.write("huge.bin", std::string(500'000, 'Z'));
  Harness h;
  open_workspace(h, repo.root());
  auto cp = h.call("git_checkpoint_create", {{"label", "lfs"}});
  ASSERT_TRUE(cp.ok()) << cp.error();
  // The id the file would have if stored without its filter. hash-object without -w writes
  // nothing, so asking for it does not create the object looked for next.
  const std::string raw_id = GitRepo::trim(repo.git("hash-object huge.bin --no-filters"));
  // cat-file -e exits with an error when the object does not exist, which is the wanted outcome
  // here.
  EXPECT_NE(repo.git_rc("cat-file -e " + raw_id).rc, 0) << "the raw large file went into the object store";
  const std::string stored = repo.git("cat-file -p " + (*cp)["ref"].get<std::string>() + ":huge.bin");
  // rfind with position 0 tests for a prefix: the checkpoint must hold the text of an LFS pointer
  // in place of the 500,000 bytes.
  EXPECT_EQ(stored.rfind("version https://git-lfs.github.com/spec/v1\n", 0), 0u) << stored;
}

// EngineStates compares stored ids after a revert; here the bytes on disk are compared, so the
// smudge side of both filters is tested as well.
TEST(EngineStates, ARevertWritesFilteredFilesAsGitWould) {
  GitRepo repo;
  repo.git("lfs install --local");
  repo.git("config filter.rot13.clean \"tr A-Za-z N-ZA-Mn-za-m\"");
  repo.git("config filter.rot13.smudge \"tr A-Za-z N-ZA-Mn-za-m\"");
  repo.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n*.r13 filter=rot13\n");
  repo.write("big.bin", std::string(300'000, 'B'));
  repo.write("note.r13", "Plain Words\n");
  repo.commit_all("filtered");
  // Changed between the commit and the checkpoint, so that the final checks can tell a revert to
  // the checkpoint ('C') from one to HEAD ('B').
  repo.write("big.bin", std::string(300'000, 'C'));
  repo.write("note.r13", "Other Words\n");
  Harness h;
  open_workspace(h, repo.root());
  auto cp = h.call("git_checkpoint_create", {{"label", "filtered"}});
  ASSERT_TRUE(cp.ok()) << cp.error();
  repo.write("big.bin", "edited later\n");
  repo.write("note.r13", "Edited Later\n");
  auto reverted = h.call("git_checkpoint_revert", {{"id", (*cp)["id"]}});
  ASSERT_TRUE(reverted.ok()) << reverted.error();
  EXPECT_EQ(repo.read("big.bin"), std::string(300'000, 'C'));
  // The checkpoint stores "Bgure Jbeqf". A revert that wrote the blob as it is, without the smudge
  // filter, would leave that on disk.
  EXPECT_EQ(repo.read("note.r13"), "Other Words\n");
}

// A checkpoint keeps its private index for the next one. Each row changes the work tree, the
// ignore rules, the settings or the user's index between checkpoints; every checkpoint must
// still be what `git add -A` gives over a fresh copy of the user's index, and leave the user's
// index, HEAD and references as they were.
struct Step {
  // Runs just before its checkpoint and works on what the earlier steps left behind.
  std::function<void(GitRepo&)> change;
  Engine engine = Engine::Cli;
};

// One row of sequences(). A first checkpoint is taken on the built state before any step, so two
// steps make three checkpoints.
struct Sequence {
  const char* name;
  std::function<void(GitRepo&)> build;
  std::vector<Step> steps;  // each change is followed by one more checkpoint
};

// git reads a file again if its time is not older than the index that recorded it. Dating it back
// 30 seconds makes the recorded stat data trustworthy, so a later read has to have another reason.
void set_in_the_past(GitRepo& r, const std::string& rel) {
  const fs::path p = r.root() / rel;
  fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(30));
}

// The rows for KeptIndexSequences. No expected trees are written down: the oracle works each one
// out from the repository as it stands at that step.
const std::vector<Sequence>& sequences() {
  static const std::vector<Sequence> table = {
      {"an untracked folder that becomes ignored, and is let in again",
       [](GitRepo& r) {
         base(r);
         r.write("notes/todo.txt", "t\n");
         r.write("keep.txt", "k\n");
       },
       {{[](GitRepo& r) { r.write(".gitignore", "notes/\n"); }},
        {[](GitRepo& r) { r.remove(".gitignore"); }},
        {[](GitRepo& r) { r.write(".git/info/exclude", "keep.txt\n"); }}}},
      {"a tracked file matching an ignore rule, deleted and restored",
       [](GitRepo& r) {
         // gen.log is committed before the rule exists, so the rule does not apply to it. After
         // the deletion a kept index no longer has the file, but the user's index still tracks it,
         // and so it must return despite *.log.
         base(r);
         r.write("gen.log", "g\n");
         r.commit_all("log");
         r.write(".gitignore", "*.log\n");
         r.commit_all("ignore logs");
       },
       {{[](GitRepo& r) { r.remove("gen.log"); }}, {[](GitRepo& r) { r.write("gen.log", "back\n"); }}}},
      {"the user's index changing between checkpoints",
       [](GitRepo& r) {
         // The steps stage, drop, commit and stash, each of which rewrites the user's index behind
         // a kept one.
         base(r);
         r.write("u.txt", "u\n");
         r.write("v.txt", "v\n");
       },
       {{[](GitRepo& r) { r.git("add u.txt"); }},
        {[](GitRepo& r) {
          // u.txt is now staged with one text and on disk with another, and the tree must take the
          // one on disk. a.txt leaves the index but not the disk, so it comes in again as an
          // untracked file.
          r.write("u.txt", "u2\n");
          r.git("rm -q --cached a.txt");
        }},
        {[](GitRepo& r) { r.git("commit -q -m staged"); }},
        {[](GitRepo& r) { r.git("stash -q -u"); }}}},
      {"an untracked file rewritten at once with the same size",
       [](GitRepo& r) {
         // Size and name stay equal and the writes may fall within one tick of the clock, so stat
         // data alone cannot show that the content is new.
         base(r);
         r.write("same.txt", "aaaa\n");
       },
       {{[](GitRepo& r) { r.write("same.txt", "bbbb\n"); }}, {[](GitRepo& r) { r.write("same.txt", "cccc\n"); }}}},
      {"a filter attribute added for files already read",
       [](GitRepo& r) {
         // The files never change after the first checkpoint, but the rules for storing them do:
         // first for deep/ alone, then for the whole tree, then through .git/info/attributes.
         // Blobs recorded earlier are out of date although the stat data still matches.
         base(r);
         r.git("config filter.rot13.clean \"tr A-Za-z N-ZA-Mn-za-m\"");
         r.write("plain.r13", "Hello World\n");
         r.write("deep/er.r13", "Deeper Words\n");
         set_in_the_past(r, "plain.r13");
         set_in_the_past(r, "deep/er.r13");
       },
       {{[](GitRepo& r) { r.write("deep/.gitattributes", "*.r13 filter=rot13\n"); }},
        {[](GitRepo& r) { r.write(".gitattributes", "*.r13 filter=rot13\n"); }},
        {[](GitRepo& r) { r.remove("deep/.gitattributes"); }},
        {[](GitRepo& r) {
          // The rule moves from a file in the work tree to one inside .git. The blob of plain.r13
          // stays the filtered one while .gitattributes leaves the tree.
          r.remove(".gitattributes");
          r.write(".git/info/attributes", "*.r13 filter=rot13\n");
        }}}},
      {"a filter defined in the settings for files already read",
       [](GitRepo& r) {
         // An attribute that names an undefined filter does nothing, so plain.r13 is first stored
         // as it is. Defining the command in the configuration later changes its blob, though no
         // file in the work tree was touched.
         r.write(".gitattributes", "*.r13 filter=rot13\n");
         r.commit_all("attributes");
         r.write("plain.r13", "Hello World\n");
         set_in_the_past(r, "plain.r13");
       },
       {{[](GitRepo& r) { r.git("config filter.rot13.clean \"tr A-Za-z N-ZA-Mn-za-m\""); }},
        {[](GitRepo& r) { r.git("config core.autocrlf true"); }}}},
      {"an untracked folder that becomes a repository of its own",
       [](GitRepo& r) {
         base(r);
         // First stored as an ordinary file. Once vendor/lib is a repository, git records a commit
         // for the folder instead, and the entry for x.txt must give way to it.
         r.write("vendor/lib/x.txt", "x\n");
       },
       {{[](GitRepo& r) {
         r.git("-C vendor/lib -c init.defaultBranch=main init -q");
         // git refuses to add a nested repository without a commit. --allow-empty gives it one
         // without staging x.txt.
         r.git("-C vendor/lib -c user.name=a -c user.email=a@x commit -q --allow-empty -m inner");
       }}}},
      {"a file that becomes a folder and a file again",
       [](GitRepo& r) {
         // An index cannot hold a.txt and a.txt/inner.txt together, so the old entry must go when
         // the new one arrives, in both directions. a.txt is tracked and loose.txt is not, so both
         // origins are covered.
         base(r);
         r.write("loose.txt", "l\n");
       },
       {{[](GitRepo& r) {
          r.remove("a.txt");
          r.write("a.txt/inner.txt", "i\n");
          r.remove("loose.txt");
          r.write("loose.txt/in.txt", "j\n");
        }},
        {[](GitRepo& r) {
          r.remove("a.txt");
          r.write("a.txt", "a file again\n");
          r.remove("loose.txt");
          r.write("loose.txt", "loose again\n");
        }}}},
      {"core.symlinks=false and an untracked link replaced by a file",
       [](GitRepo& r) {
         base(r);
         // With core.symlinks=false git lets a plain file keep the link mode of its index entry. A
         // kept index still has such an entry for ln, but the user's index has none, so the
         // replacement has to be stored as an ordinary file.
         r.git("config core.symlinks false");
         fs::create_symlink("a.txt", r.root() / "ln");
       },
       {{[](GitRepo& r) {
         r.remove("ln");
         r.write("ln", "now a file\n");
       }}}},
      {"core.fileMode=false and an executable turned into a link and back",
       [](GitRepo& r) {
         // With core.fileMode=false the mode comes from the index entry, and the user's index says
         // 100755. A kept index has seen run.sh as a link in between and lost that bit, so the
         // last checkpoint must go back to the user's entry for it.
         base(r);
         r.write("run.sh", "#!/bin/sh\n");
         fs::permissions(r.root() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
         r.commit_all("script");
         r.git("config core.fileMode false");
       },
       {{[](GitRepo& r) {
          r.remove("run.sh");
          fs::create_symlink("a.txt", r.root() / "run.sh");
        }},
        {[](GitRepo& r) {
          r.remove("run.sh");
          r.write("run.sh", "#!/bin/sh\necho again\n");
        }}}},
      {"files removed and brought back",
       [](GitRepo& r) {
         base(r);
         r.write("u/one.txt", "1\n");
         r.write("u/two.txt", "2\n");
       },
       {{[](GitRepo& r) {
          r.remove("src/b.txt");
          r.remove("u/one.txt");
        }},
        {[](GitRepo& r) {
          r.write("src/b.txt", "b is back\n");
          r.write("u/one.txt", "1 is back\n");
          r.remove("u");
        }}}},
      {"an index of version 4, whose names share their prefixes",
       [](GitRepo& r) {
         for (const char* f : {"src/app/main.c", "src/app/main.h", "src/app/util/strings.c", "src/lib.c", "z.txt"})
           r.write(f, std::string(f) + "\n");
         r.commit_all("base");
         // Version 4 stores a name as the number of bytes to drop from the end of the previous
         // name plus a new ending: src/app/main.h after src/app/main.c is "drop 1, add h". A
         // reader that misses this gets the wrong paths.
         r.git("update-index --index-version 4");
         r.write("src/app/untracked.c", "u\n");
       },
       {{[](GitRepo& r) {
          r.write("src/app/main.h", "edited\n");
          r.remove("src/lib.c");
          r.write("src/app/util/new.c", "n\n");
        }},
        {[](GitRepo& r) {
          // new.c is now in the user's index, and the new rule hides untracked.c, which the
          // earlier checkpoints had taken in.
          r.git("add src/app/util/new.c");
          r.write(".gitignore", "untracked.c\n");
        }}}},
      {"ignore files deep above untracked files, and in folders of tracked files only",
       [](GitRepo& r) {
         base(r);
         r.write("lib/core/util/u.txt", "u\n");
         r.write("lib/core/v.txt", "v\n");
         r.write("docs/guide.md", "g\n");
         r.commit_all("docs");
       },
       {{[](GitRepo& r) { r.write("lib/core/.gitignore", "util/\n"); }},
        {[](GitRepo& r) {
          r.write("docs/.gitignore", "*.md\n");
          // Holds just an empty line and so ignores nothing. The file itself stays out of the tree
          // while lib/core/.gitignore hides util/, and comes in when that file is removed in the
          // next step.
          r.write("lib/core/util/.gitignore", "\n");
        }},
        {[](GitRepo& r) { r.remove("lib/core/.gitignore"); }},
        {[](GitRepo& r) { r.write("lib/.gitignore", "v.txt\n"); }},
        {[](GitRepo& r) { r.write(".gitignore", "/lib/\n"); }}}},
      {"the library's checkpoint between two of git's",
       [](GitRepo& r) {
         // The second checkpoint runs without git and takes in u2.txt. The third runs with git
         // again and must leave u2.txt out, as it is ignored by then, and read u1.txt anew.
         base(r);
         r.write("u1.txt", "1\n");
       },
       {{[](GitRepo& r) { r.write("u2.txt", "2\n"); }, Engine::Library}, {[](GitRepo& r) {
          r.write("u1.txt", "1 changed\n");
          r.write(".gitignore", "u2.txt\n");
        }}}},
  };
  return table;
}

// The parameter is a row of sequences(). The engine is not part of it, since each step names its
// own.
class KeptIndexSequences : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KeptIndexSequences, EveryCheckpointAgreesWithGit) {
  const Sequence& seq = sequences()[GetParam()];
  SCOPED_TRACE(seq.name);
  GitRepo repo;
  seq.build(repo);
  Harness h;
  open_workspace(h, repo.root());
  // A step that changes nothing comes first, so that the state as built gets a checkpoint for the
  // later ones to build on.
  std::vector<Step> steps = {{[](GitRepo&) {}}};
  steps.insert(steps.end(), seq.steps.begin(), seq.steps.end());
  for (std::size_t n = 0; n < steps.size(); ++n) {
    SCOPED_TRACE("checkpoint " + std::to_string(n + 1));
    steps[n].change(repo);
    // Both the expected tree and the snapshot are taken after the change. The snapshot comes
    // second, so anything git's own commands do to the index is already in it.
    const std::string tree = oracle_tree(repo);
    const auto before = user_state(repo);
    auto cp = call(h, steps[n].engine, "git_checkpoint_create", {{"label", "step"}});
    // ASSERT ends the whole sequence here, because later steps depend on this checkpoint having
    // been made.
    ASSERT_TRUE(cp.ok()) << cp.error();
    EXPECT_EQ(user_state(repo), before) << "the index, HEAD or a reference changed";
    EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + (*cp)["ref"].get<std::string>() + "^{tree}")), tree);
  }
}

INSTANTIATE_TEST_SUITE_P(All, KeptIndexSequences, ::testing::Range<std::size_t>(0, sequences().size()),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(sequences()[info.param].name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// A clean filter that counts the files git reads through it.
struct CountingFilter {
  // The script adds a line to the count file and passes the content through unchanged, so blobs
  // are the same as without a filter. Script and count file lie inside .git, where they do not
  // become files of the work tree.
  explicit CountingFilter(GitRepo& r) : count(r.root() / ".git/filter-count") {
    const fs::path script = r.root() / ".git/count-filter.sh";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is made executable and run.
    std::ofstream(script) << "#!/bin/sh\necho read >> '" << count.string() << "'\ncat\n";
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    r.git("config filter.count.clean " + shell_quote(script.string()));
  }
  // Returns the number of reads since the last call and starts again from zero by removing the
  // file. If no read took place the file does not exist, the loop does not run and the result is
  // 0.
  int reads() {
    std::ifstream in(count);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    fs::remove(count);
    return n;
  }
  fs::path count;
};

TEST(KeptIndex, ARepeatedCheckpointReadsOnlyWhatChanged) {
  GitRepo repo;
  repo.write(".gitattributes", "*.c filter=count\n");
  repo.commit_all("attributes");
  CountingFilter filter(repo);
  for (const char* f : {"one.c", "two.c", "three.c"}) {
    repo.write(f, std::string(f) + "\n");
    // Without this the files could be as new as the index itself, and git would read them again
    // for that reason alone, which would spoil the counts.
    set_in_the_past(repo, f);
  }
  Harness h;
  open_workspace(h, repo.root());
  auto checkpoint = [&] {
    // Throws away reads from outside the checkpoint, such as those of oracle_tree() at the end of
    // the previous round.
    filter.reads();
    auto cp = h.call("git_checkpoint_create", {{"label", "count"}});
    EXPECT_TRUE(cp.ok()) << cp.error();
    // Must be read before oracle_tree() below, which can run the same filter and add to the count.
    const int reads = filter.reads();
    if (cp.ok()) {
      EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + (*cp)["ref"].get<std::string>() + "^{tree}")), oracle_tree(repo));
    }
    return reads;
  };
  // Three untracked files match *.c and none has been seen before, so each is read once.
  EXPECT_EQ(checkpoint(), 3);
  EXPECT_EQ(checkpoint(), 0) << "unchanged untracked files were read again";
  // Dated back, so that git has no reason to read it twice: a file changed within the tick the
  // index is written in is checked again by git itself.
  repo.write("one.c", "one edited\n");
  set_in_the_past(repo, "one.c");
  EXPECT_EQ(checkpoint(), 1);
  // A new index from the user: the files it does not hold are read again.
  repo.git("add two.c");
  filter.reads();
  // two.c is now in the user's index along with its blob. That leaves one.c and three.c to be read
  // again, and the checkpoint after this one finds nothing left to do.
  EXPECT_EQ(checkpoint(), 2);
  EXPECT_EQ(checkpoint(), 0);
}

// The git processes a checkpoint runs, through a `git` ahead of the real one on PATH.
struct GitCalls {
  explicit GitCalls(const fs::path& dir) : log(dir / "git-calls"), saved(std::getenv("PATH")) {
    // The real git has to be found before PATH changes. Looked up later, the search would find the
    // wrapper, which would then call itself.
    const auto real = git::cli::find();
    EXPECT_TRUE(real.has_value());
    fs::create_directories(dir / "bin");
    const fs::path script = dir / "bin/git";
    // The wrapper logs its arguments on one line and then becomes the real git. "$@" passes the
    // arguments on unaltered, and exec keeps the exit code, input and output those of git.
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> " << shell_quote(log.string()) << "\nexec "
                          << shell_quote(real ? real->string() : "git") << " \"$@\"\n";
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    ::setenv("PATH", ((dir / "bin").string() + ":" + saved).c_str(), 1);
  }
  ~GitCalls() { ::setenv("PATH", saved.c_str(), 1); }
  // A copy would put PATH back at the end of its own life, while the original is still meant to be
  // recording.
  GitCalls(const GitCalls&) = delete;
  GitCalls& operator=(const GitCalls&) = delete;
  // Hands over the commands logged so far and removes the log, so the next call starts with an
  // empty list.
  std::vector<std::string> take() {
    std::vector<std::string> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    fs::remove(log);
    return calls;
  }
  fs::path log;
  std::string saved;
};

TEST(KeptIndex, AnUnchangedTreeOfManyFoldersIsOnlyAddedAgain) {
  GitRepo repo;
  base(repo);
  // Thousands of folders of untracked files: what the kept index records of their ignore files
  // runs to well over a hundred kilobytes.
  for (int i = 0; i < 4000; ++i)
    repo.write("vendor/packages/a-package-with-a-long-name-" + std::to_string(i) + "/x.txt", "x\n");
  // A file changed within the last seconds is not trusted to be unchanged, so none is left.
  fs::remove(repo.root() / ".git/info/exclude");
  // The wrapper and its log go into .git, because in the work tree they would be untracked files
  // that change between checkpoints.
  GitCalls calls(repo.root() / ".git");
  Harness h;
  open_workspace(h, repo.root());
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("checkpoint " + std::to_string(n));
    auto cp = h.call("git_checkpoint_create", {{"label", "many"}});
    ASSERT_TRUE(cp.ok()) << cp.error();
    EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + (*cp)["ref"].get<std::string>() + "^{tree}")), oracle_tree(repo));
    const auto ran = calls.take();
    // Only the third round is held to this; the first two may still ask git about ignore files
    // while the record is being built up.
    if (n == 3) {
      for (const auto& c : ran) EXPECT_EQ(c.find("check-ignore"), std::string::npos) << "asked again: " << c;
      // With an empty log the loop above would pass without having checked anything.
      EXPECT_FALSE(ran.empty());
    }
  }
}

TEST(EngineStates, WithoutGitTheLibraryAnswers) {
  // The engine must know when git is missing rather than fail.
  EXPECT_FALSE(without_git([] { return git::cli::find(); }).has_value());
  // Also shows that without_git has put the environment back, on which the checks after each
  // library call depend.
  EXPECT_TRUE(git::cli::find().has_value());
}

// A workspace that is a folder of a larger repository (a package of a monorepo).
class InsideARepository : public ::testing::TestWithParam<Engine> {};

// The workspace is lib/, with changes both in it and beside it. Paths go in and come out relative
// to lib/, the tree is that of the enclosing repository, and a revert must not reach beyond the
// folder.
TEST_P(InsideARepository, UsesTheEnclosingRepositoryAndOnlyItsFolder) {
  const Engine engine = GetParam();
  GitRepo repo;
  repo.write("README.md", "r\n");
  repo.write("lib/a.txt", "a\n");
  repo.write("lib/gone.txt", "g\n");
  repo.write("app/x.txt", "x\n");
  repo.commit_all("monorepo");
  repo.write("lib/a.txt", "a2\n");
  repo.remove("lib/gone.txt");
  repo.write("lib/new/n.txt", "n\n");
  repo.write("app/x.txt", "x2\n");
  repo.write("top.txt", "t\n");
  Harness h;
  open_workspace(h, repo.root() / "lib");

  const auto before = user_state(repo);
  auto status = call(h, engine, "git_status");
  ASSERT_TRUE(status.ok()) << status.error();
  // The changes to app/x.txt and top.txt are missing on purpose, and the paths have lost their
  // "lib/".
  EXPECT_EQ(*status, (Json{{{"path", "a.txt"}, {"index_status", ""}, {"wt_status", "M"}, {"status", "M"}},
                           {{"path", "gone.txt"}, {"index_status", ""}, {"wt_status", "D"}, {"status", "D"}},
                           {{"path", "new/n.txt"}, {"index_status", ""}, {"wt_status", "??"}, {"status", "??"}}}));
  auto diff = call(h, engine, "git_diff", {{"path", "a.txt"}});
  ASSERT_TRUE(diff.ok()) << diff.error();
  // The newline in front pins the '+' to the start of a line, so "+a2" in the middle of some other
  // line would not count.
  EXPECT_NE(diff->get<std::string>().find("\n+a2\n"), std::string::npos) << diff->get<std::string>();

  auto cp = call(h, engine, "git_checkpoint_create", {{"label", "in lib"}});
  ASSERT_TRUE(cp.ok()) << cp.error();
  EXPECT_FALSE(fs::exists(repo.root() / "lib/.git")) << "a repository was made inside the user's";
  EXPECT_EQ(user_state(repo), before);
  const std::string ref = (*cp)["ref"];
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + ref + "^{tree}")), oracle_tree(repo));

  auto list = call(h, engine, "git_checkpoint_list");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  // Relative to the workspace and limited to it, although the tree checked above is compared with
  // the repository's own.
  EXPECT_EQ((*list)[0]["files_changed"], (Json{"a.txt", "gone.txt", "new/n.txt"}));
  auto file = call(h, engine, "git_checkpoint_file", {{"id", (*cp)["id"]}, {"path", "a.txt"}});
  ASSERT_TRUE(file.ok()) << file.error();
  // "before" is the text in HEAD and "after" the one in the checkpoint.
  EXPECT_EQ(*file, (Json{{"before", "a\n"}, {"after", "a2\n"}}));

  // A revert restores the folder and leaves the rest of the repository alone.
  repo.write("lib/a.txt", "later\n");
  // The checkpoint holds "x2" for this file. A revert of the whole repository would bring that
  // back, so "x3" below shows that the revert kept to lib/.
  repo.write("app/x.txt", "x3\n");
  repo.write("lib/gone.txt", "back again\n");
  // The checkpoint was made while this file was deleted. It is now in the index again, so the
  // revert has to take it away.
  repo.git("add lib/gone.txt");
  auto reverted = call(h, engine, "git_checkpoint_revert", {{"id", (*cp)["id"]}});
  ASSERT_TRUE(reverted.ok()) << reverted.error();
  EXPECT_EQ(repo.read("lib/a.txt"), "a2\n");
  EXPECT_FALSE(repo.exists("lib/gone.txt"));
  EXPECT_EQ(repo.read("app/x.txt"), "x3\n");
  EXPECT_EQ(repo.read("top.txt"), "t\n");
}

// The commands are given paths from lib/, while the checks run git with paths from the
// repository's root, so a missing or doubled prefix would show.
TEST_P(InsideARepository, StageUnstageShowHeadAndBlameTakePathsFromTheFolder) {
  const Engine engine = GetParam();
  GitRepo repo;
  repo.write("lib/a.txt", "a\n");
  repo.write("lib/gone.txt", "g\n");
  repo.write("lib/hist.txt", "one\ntwo\n");
  repo.write("app/x.txt", "x\n");
  repo.commit_all("monorepo");
  repo.write("lib/hist.txt", "one\ntwo changed\nthree\n");
  repo.commit_all("history");
  repo.write("lib/a.txt", "a2\n");
  repo.remove("lib/gone.txt");
  repo.write("lib/new/n.txt", "n\n");
  repo.write("app/x.txt", "x2\n");
  Harness h;
  open_workspace(h, repo.root() / "lib");

  // gone.txt no longer exists, so staging it must record its deletion instead of failing on a
  // missing file.
  auto staged = call(h, engine, "git_stage", {{"paths", {"a.txt", "gone.txt", "new/n.txt"}}});
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(repo.git("diff --cached --name-status --no-renames"), "M\tlib/a.txt\nD\tlib/gone.txt\nA\tlib/new/n.txt\n");

  auto unstaged = call(h, engine, "git_unstage", {{"paths", {"a.txt", "new/n.txt"}}});
  ASSERT_TRUE(unstaged.ok()) << unstaged.error();
  EXPECT_EQ(repo.git("diff --cached --name-status --no-renames"), "D\tlib/gone.txt\n");
  // n.txt is absent because unstaging made it untracked again, and git diff does not list
  // untracked files.
  EXPECT_EQ(repo.git("diff --name-only"), "app/x.txt\nlib/a.txt\n");

  auto head = call(h, engine, "git_show_head", {{"path", "a.txt"}});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(*head, repo.git("show HEAD:lib/a.txt"));

  auto blame = call(h, engine, "git_blame", {{"path", "hist.txt"}});
  ASSERT_TRUE(blame.ok()) << blame.error();
  std::vector<std::string> ours, cli;
  for (const auto& line : *blame) ours.push_back(line["sha_full"]);
  // --line-porcelain repeats the full header for each line of the file, so there is one commit id
  // per line, in order.
  const std::string porcelain = repo.git("blame --line-porcelain -- lib/hist.txt");
  std::istringstream in(porcelain);
  // A header starts with 40 hex digits and a space. The file's own lines are printed after a tab,
  // so their text cannot be mistaken for one.
  for (std::string l; std::getline(in, l);)
    if (l.size() > 41 && l[40] == ' ' && l.find_first_not_of("0123456789abcdef") == 40) cli.push_back(l.substr(0, 40));
  EXPECT_EQ(ours, cli);
  ASSERT_EQ(cli.size(), 3u);
  // The first line comes from the first commit and the second from the next one. If both had the
  // same id, the comparison above could not tell whether lines are matched to the right commits.
  EXPECT_NE(cli[0], cli[1]);
}

INSTANTIATE_TEST_SUITE_P(Engines, InsideARepository, ::testing::Values(Engine::Cli, Engine::Library),
                         [](const auto& info) { return info.param == Engine::Cli ? "cli" : "library"; });

// A file HEAD tracks while neither the index nor the checkpoint holds it is untracked to git,
// whose own restore of the checkpoint leaves it: the user's file, not one of the checkpoint's.
struct OnlyHeadTracks {
  const char* name;
  const char* folder;  // the workspace, in the repository
  // The first takes lib/f.txt out of the index so that the checkpoint lacks it; the second puts
  // the user's own text at that path.
  std::function<void(GitRepo&)> before_checkpoint, after_checkpoint;
};

const OnlyHeadTracks kOnlyHeadTracks[] = {
    {"written again after its deletion was staged", "", [](GitRepo& r) { r.git("rm -q lib/f.txt"); },
     [](GitRepo& r) { r.write("lib/f.txt", "mine, written after the checkpoint\n"); }},
    {"ignored once git rm --cached let it go", "",
     [](GitRepo& r) {
       // --cached leaves the file on disk, where a checkpoint would take it in as untracked. The
       // ignore rule on the next line keeps it out.
       r.git("rm -q --cached lib/f.txt");
       r.write(".gitignore", "f.txt\n");
     },
     [](GitRepo& r) { r.write("lib/f.txt", "my own settings\n"); }},
    {"written again in a workspace folder", "lib", [](GitRepo& r) { r.git("rm -q lib/f.txt"); },
     [](GitRepo& r) { r.write("lib/f.txt", "mine, written after the checkpoint\n"); }},
};

class RevertOfAFileOnlyHeadTracks : public ::testing::TestWithParam<std::tuple<std::size_t, Engine>> {};

// git restore runs in a copy of the repository and our revert in the repository itself, from the
// same starting point. Files and status must then agree, which makes git's behaviour the measure.
TEST_P(RevertOfAFileOnlyHeadTracks, LeavesItAsGitsOwnRestoreDoes) {
  const auto [index, engine] = GetParam();
  const OnlyHeadTracks& c = kOnlyHeadTracks[index];
  SCOPED_TRACE(c.name);
  GitRepo repo;
  repo.write("lib/f.txt", "committed\n");
  repo.write("lib/a.txt", "a\n");
  repo.write("top.txt", "t\n");
  repo.commit_all("base");
  c.before_checkpoint(repo);
  Harness h;
  open_workspace(h, repo.root() / c.folder);
  auto cp = call(h, engine, "git_checkpoint_create", {{"label", "without f"}});
  ASSERT_TRUE(cp.ok()) << cp.error();
  const std::string ref = (*cp)["ref"];
  // Makes sure the case is the one intended: if the checkpoint held the file, overwriting it would
  // be right.
  ASSERT_NE(repo.git_rc("cat-file -e " + ref + ":lib/f.txt").rc, 0) << "the checkpoint holds the file";
  c.after_checkpoint(repo);
  // Gives the revert something it must restore, so that a revert that does nothing cannot pass.
  repo.write("lib/a.txt", "scribbled over\n");
  const std::string mine = repo.read("lib/f.txt");

  // git's answer, on a copy of the repository as it stands now.
  TempDir twin_dir;
  const fs::path twin = twin_dir.path() / "repo";
  // Made after the edits and before the revert. It includes .git, so the checkpoint's reference
  // and objects exist in the copy too.
  fs::copy(repo.root(), twin, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  auto in_twin = [&](const std::string& args) {
    auto r = run_shell("cd " + shell_quote(twin.string()) + " && git " + args);
    EXPECT_EQ(r.rc, 0) << "git " << args;
    return r.out;
  };
  // Restores both index and work tree, limited to the workspace folder, as the revert is expected
  // to do.
  in_twin("restore --source=" + ref + " --staged --worktree -- " + shell_quote(git::cli::literal_spec(c.folder)));
  ASSERT_EQ(GitRepo::read_bytes(twin / "lib/f.txt"), mine) << "git's own restore took the file away";

  auto reverted = call(h, engine, "git_checkpoint_revert", {{"id", (*cp)["id"]}});
  ASSERT_TRUE(reverted.ok()) << reverted.error();
  // The file must not be listed as removed, and not as kept either: it is none of the checkpoint's
  // business.
  EXPECT_EQ(*reverted, (Json{{"removed", Json::array()}, {"kept", Json::array()}}));
  EXPECT_TRUE(repo.exists("lib/f.txt"));
  for (const char* path : {"lib/f.txt", "lib/a.txt", "top.txt"})
    EXPECT_EQ(repo.read(path), GitRepo::read_bytes(twin / path)) << path;
  // Format v2 prints the modes and ids of HEAD and index for changed files, so equal output covers
  // the index as well. --ignored brings in the row whose file is hidden by a rule.
  const std::string status = "status --porcelain=v2 -uall --ignored";
  EXPECT_EQ(repo.git(status), in_twin(status));
}

INSTANTIATE_TEST_SUITE_P(Cases, RevertOfAFileOnlyHeadTracks,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kOnlyHeadTracks)),
                                            ::testing::Values(Engine::Cli, Engine::Library)),
                         [](const auto& info) {
                           std::string name;
                           for (const char ch : std::string(kOnlyHeadTracks[std::get<0>(info.param)].name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name + (std::get<1>(info.param) == Engine::Cli ? "_cli" : "_library");
                         });

// Indexes whose mandatory extensions libgit2 1.5 cannot read: every command that reads or
// writes the user's index must go through git, and do what git does.
struct UnreadableIndex {
  const char* name;
  // With the quotes, as the text appears in the library's error message.
  const char* extension;  // the library's complaint
  std::function<void(GitRepo&)> make;
};

// The order matters: the tests treat row 0 as the sparse one.
const UnreadableIndex kUnreadable[] = {
    {"sparse", "'sdir'",
     [](GitRepo& r) {
       r.git("sparse-checkout init --cone --sparse-index");
       r.git("sparse-checkout set lib");
     }},
    {"split", "'link'", [](GitRepo& r) { r.git("update-index --split-index"); }},
};

class UnreadableIndexCommands : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Two commits, the second changing docs/ only; the work tree stands at the first.
  void SetUp() override {
    for (const char* f : {"top.txt", "lib/a.txt", "lib/b.txt", "lib/hist.txt", "docs/c.txt", "tools/x/d.txt"})
      repo.write(f, std::string(f) + "\n");
    repo.commit_all("base");
    repo.write("lib/hist.txt", "lib/hist.txt\nsecond line\n");
    repo.commit_all("history");
    repo.git("checkout -q -b later");
    repo.write("docs/c.txt", "docs changed later\n");
    repo.commit_all("later docs");
    repo.git("checkout -q main");
    // Done last, after the commits and checkouts, so the index gets its special form in the state
    // in which the tests start.
    kind().make(repo);
    open_workspace(h, repo.root());
  }
  const UnreadableIndex& kind() const { return kUnreadable[GetParam()]; }
  // Shows that the row tests what it claims: the library opens the repository but fails on its
  // index, naming this extension. A failed ASSERT leaves only this method, so the calling test
  // still runs on, marked as failed.
  void expect_library_cannot_read() {
    git::Repo lib;
    ASSERT_EQ(git_repository_open(git::out(lib), repo.root().c_str()), 0);
    git::Index index;
    const int rc = git_repository_index(git::out(index), lib.get());
    ASSERT_LT(rc, 0) << "the fixture's index is one the library reads";
    EXPECT_NE(git::error_text(rc).find(kind().extension), std::string::npos) << git::error_text(rc);
  }
  // The extension is still there: the commands wrote the index as git writes it.
  void expect_index_kept_its_kind() {
    if (GetParam() == 0) {
      // --sparse prints a collapsed folder as one entry with a slash at the end. If the index had
      // been written out in full, docs/c.txt would be listed instead.
      EXPECT_NE(repo.git("ls-files --sparse").find("docs/\n"), std::string::npos) << "the index is no longer sparse";
    }
    expect_library_cannot_read();
  }
  // Declared before the harness and therefore destroyed after it, so the repository still exists
  // while the harness shuts down.
  GitRepo repo;
  Harness h;
};

TEST_P(UnreadableIndexCommands, StageUnstageAndCommitAsGitDoes) {
  expect_library_cannot_read();
  repo.write("lib/a.txt", "a changed\n");
  repo.write("lib/new.txt", "new\n");
  repo.write("lib/ignored.log", "forced\n");
  repo.write(".gitignore", "*.log\n");
  repo.remove("lib/b.txt");
  // ignored.log matches the *.log rule, yet it is staged because it is named outright. .gitignore
  // is not named and so does not appear in the result.
  auto staged = h.call("git_stage", {{"paths", {"lib/a.txt", "lib/new.txt", "lib/b.txt", "lib/ignored.log"}}});
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(repo.git("diff --cached --name-status --no-renames"),
            "M\tlib/a.txt\nD\tlib/b.txt\nA\tlib/ignored.log\nA\tlib/new.txt\n");

  auto unstaged = h.call("git_unstage", {{"paths", {"lib/new.txt", "lib/ignored.log"}}});
  ASSERT_TRUE(unstaged.ok()) << unstaged.error();
  EXPECT_EQ(repo.git("diff --cached --name-status --no-renames"), "M\tlib/a.txt\nD\tlib/b.txt\n");
  expect_index_kept_its_kind();

  // A path git refuses stages nothing at all, the earlier ones included.
  repo.git("init -q lib/inner");
  const std::string index_before = repo.read(".git/index");
  // "lib" contains lib/inner, a repository without a commit, which git will not add. lib/new.txt
  // would be fine alone, so an unchanged index shows that nothing was staged halfway.
  auto refused = h.call("git_stage", {{"paths", {"lib/new.txt", "lib"}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("stage lib: ", 0), 0u) << refused.error();
  EXPECT_NE(refused.error().find("does not have a commit checked out"), std::string::npos) << refused.error();
  EXPECT_EQ(repo.read(".git/index"), index_before);
  // Removed so that the nested repository plays no part in the commit checks below.
  repo.remove("lib/inner");

  const std::string branch_before = repo.head();
  auto committed = h.call("git_commit", {{"message", "  staged work \n"}});
  ASSERT_TRUE(committed.ok()) << committed.error();
  // The command returns the first seven digits of the new commit's id.
  EXPECT_EQ(committed->get<std::string>(), repo.head().substr(0, 7));
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse HEAD~1")), branch_before);
  // The subject shows that the spaces and the newline around the message were trimmed. new.txt and
  // ignored.log are missing because they had been unstaged.
  EXPECT_EQ(repo.git("show --name-status --no-renames --format=%s HEAD"),
            "staged work\n\nM\tlib/a.txt\nD\tlib/b.txt\n");
  // The outside of the cone is committed as it stood, not as deleted.
  EXPECT_EQ(repo.git("show HEAD:docs/c.txt"), "docs/c.txt\n");
  auto again = h.call("git_commit", {{"message", "nothing"}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "nothing staged to commit");
}

TEST_P(UnreadableIndexCommands, BlameAndTheCheckpointCommandsAsGitDoes) {
  // The new line goes between two committed ones, so the blame has three different answers: the
  // first commit, no commit yet, and the second commit.
  repo.write("lib/hist.txt", "lib/hist.txt\nedited\nsecond line\n");
  repo.write("lib/new.txt", "n\n");
  auto blame = h.call("git_blame", {{"path", "lib/hist.txt"}});
  ASSERT_TRUE(blame.ok()) << blame.error();
  std::vector<std::string> ours, cli;
  for (const auto& line : *blame) ours.push_back(line["sha_full"]);
  std::istringstream porcelain(repo.git("blame --line-porcelain -- lib/hist.txt"));
  // git marks a line that is not committed with an id of forty zeros, while our command gives an
  // empty string. The zeros are turned into "" before the lists are compared.
  for (std::string l; std::getline(porcelain, l);)
    if (l.size() > 41 && l[40] == ' ' && l.find_first_not_of("0123456789abcdef") == 40)
      cli.push_back(l.rfind(std::string(40, '0'), 0) == 0 ? "" : l.substr(0, 40));  // a line not committed yet
  EXPECT_EQ(ours, cli);
  ASSERT_EQ(cli.size(), 3u);
  EXPECT_EQ(cli[1], "");

  const std::string tree = oracle_tree(repo);
  // Taken after git's own commands above, which may refresh the index's stat data.
  const auto before = user_state(repo);
  auto cp = h.call("git_checkpoint_create", {{"label", "unreadable"}});
  ASSERT_TRUE(cp.ok()) << cp.error();
  const std::string ref = (*cp)["ref"];
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse " + ref + "^{tree}")), tree);
  EXPECT_EQ(user_state(repo), before) << "the index, HEAD or a reference changed";

  auto list = h.call("git_checkpoint_list");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["files_changed"], (Json{"lib/hist.txt", "lib/new.txt"}));
  auto diff = h.call("git_checkpoint_diff", {{"id", (*cp)["id"]}});
  ASSERT_TRUE(diff.ok()) << diff.error();
  EXPECT_EQ(as_git_patch(*diff), repo.git("diff --no-color HEAD " + ref));
  auto file = h.call("git_checkpoint_file", {{"id", (*cp)["id"]}, {"path", "lib/new.txt"}});
  ASSERT_TRUE(file.ok()) << file.error();
  // HEAD does not have this file, so "before" is null, which is distinct from the empty string of
  // an empty file.
  EXPECT_EQ(*file, (Json{{"before", nullptr}, {"after", "n\n"}}));
  // The same snapshot again, this time for the list, diff and file commands.
  EXPECT_EQ(user_state(repo), before) << "the index, HEAD or a reference changed";
}

TEST_P(UnreadableIndexCommands, RevertRestoresTheFolderAndKeepsTheConeAndTheBranch) {
  repo.write("lib/a.txt", "at the checkpoint\n");
  repo.write("lib/new.txt", "new at the checkpoint\n");
  auto cp = h.call("git_checkpoint_create", {{"label", "before the agent"}});
  ASSERT_TRUE(cp.ok()) << cp.error();
  // The branch moves on, changing docs/c.txt in the index, out of the cone for a sparse one.
  repo.git("reset -q later");
  // From here on lib/ differs from the checkpoint in each way a revert must handle: an edited
  // file, a deleted one, a missing one that HEAD lacks, a staged addition and an untracked file.
  repo.write("lib/a.txt", "the agent broke it\n");
  repo.remove("lib/b.txt");
  repo.remove("lib/new.txt");
  repo.write("lib/staged.txt", "s\n");
  repo.git("add lib/staged.txt");
  repo.write("lib/untracked.txt", "u\n");
  // HEAD and both branches are recorded, since the revert must bring back files without moving any
  // of them.
  const std::string head = repo.git("rev-parse HEAD later main");
  const std::string docs_entry = repo.git("ls-files -s -- docs/c.txt");

  auto reverted = h.call("git_checkpoint_revert", {{"id", (*cp)["id"]}});
  ASSERT_TRUE(reverted.ok()) << reverted.error();
  EXPECT_EQ(repo.read("lib/a.txt"), "at the checkpoint\n");
  EXPECT_EQ(repo.read("lib/b.txt"), "lib/b.txt\n");
  EXPECT_EQ(repo.read("lib/new.txt"), "new at the checkpoint\n");
  EXPECT_FALSE(repo.exists("lib/staged.txt")) << "a staged file the checkpoint lacks stays";
  // An untracked file that the checkpoint does not know belongs to the user and stays, while the
  // staged one above is removed.
  EXPECT_EQ(repo.read("lib/untracked.txt"), "u\n");
  EXPECT_EQ(repo.git("rev-parse HEAD later main"), head);
  EXPECT_EQ(GitRepo::trim(repo.git("symbolic-ref HEAD")), "refs/heads/main");
  // What the checkout wrote is staged as it is now on disk, as the library's checkout stages it.
  EXPECT_EQ(repo.git("diff --name-only"), "");
  // Measured against HEAD, which by now is the later commit. b.txt is absent because its restored
  // text equals the committed one. The check is limited to lib because docs/c.txt turns out
  // differently for the two kinds.
  EXPECT_EQ(repo.git("diff --cached --name-status --no-renames -- lib"), "M\tlib/a.txt\nA\tlib/new.txt\n");
  if (GetParam() == 0) {
    // Outside the cone nothing is written and the index keeps the user's entry.
    EXPECT_FALSE(repo.exists("docs/c.txt"));
    EXPECT_FALSE(repo.exists("tools"));
    EXPECT_EQ(repo.git("ls-files -s -- docs/c.txt"), docs_entry);
    // 'S' marks an entry that git skips in the work tree, so the missing file is still not taken
    // for a deletion.
    EXPECT_EQ(repo.git("ls-files -t -- docs/c.txt"), "S docs/c.txt\n");
  } else {
    // Without a cone the revert covers the whole tree, so this file has the checkpoint's text and
    // not that of the later commit.
    EXPECT_EQ(repo.read("docs/c.txt"), "docs/c.txt\n");
  }
  expect_index_kept_its_kind();
}

TEST_P(UnreadableIndexCommands, TheBaselineOfANewBranchStagesThroughGit) {
  repo.git("checkout -q --orphan fresh");
  repo.write("lib/a.txt", "orphan edit\n");
  const std::string tree = oracle_tree(repo);
  auto cp = h.call("git_checkpoint_create", {{"label", "first"}});
  ASSERT_TRUE(cp.ok()) << cp.error();
  EXPECT_EQ(GitRepo::trim(repo.git("log -1 --format=%s fresh")), "Initial commit (Velmar baseline)");
  // The baseline holds the work tree as it stands, "orphan edit" included, and not the files as
  // last committed on main.
  EXPECT_EQ(GitRepo::trim(repo.git("rev-parse fresh^{tree}")), tree);
  // The baseline has to update the index along with the commit. Otherwise a.txt would still show
  // as changed.
  EXPECT_EQ(repo.git("status --porcelain"), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableIndexCommands, ::testing::Range<std::size_t>(0, std::size(kUnreadable)),
                         [](const auto& info) { return std::string(kUnreadable[info.param].name); });

// The form that as_cli_patch() turns back into git's: F before a file header, H before a hunk and
// B before a binary note. '>' after a removed line and '<' after an added one stand before the
// newline that opens the missing-newline note. The other lines keep git's own first character.
TEST(GitCliPatchText, MarksHeadersHunksAndMissingNewlines) {
  const std::string git =
      "diff --git a/t.txt b/t.txt\nindex 1..2 100644\n--- a/t.txt\n+++ b/t.txt\n@@ -1,2 +1,2 @@\n a\n-b\n"
      "\\ No newline at end of file\n+c\n\\ No newline at end of file\n"
      "diff --git a/bin b/bin\nindex 3..4 100644\nBinary files a/bin and b/bin differ\n";
  EXPECT_EQ(git::cli::to_patch_text(git),
            "Fdiff --git a/t.txt b/t.txt\nindex 1..2 100644\n--- a/t.txt\n+++ b/t.txt\nH@@ -1,2 +1,2 @@\n a\n-b>\n"
            "\\ No newline at end of file\n+c<\n\\ No newline at end of file\n"
            "Fdiff --git a/bin b/bin\nindex 3..4 100644\nBBinary files a/bin and b/bin differ\n");
}

}  // namespace
}  // namespace velmar::testing
