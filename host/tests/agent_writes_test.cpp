// Agents' writes: nothing they write lands inside a git directory, however the path reaches it, and
// a revert takes away the files they created while those still hold what was written.
#include "created_files.h"
#include "fs_cmd.h"
#include "git_checkpoint.h"
#include "ids.h"
#include "security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "git_fixture.h"

namespace velmar::testing {
namespace {

// Every entry of a folder with its type, mode, size and link target, then the SHA-256 of every
// file, as find and sha256sum see them.
std::string listing(const fs::path& dir) {
  const std::string q = shell_quote(dir.string());
  auto r = run_shell("cd " + q +
                     " && find . -printf '%y %m %s %p -> %l\\n' | LC_ALL=C "
                     "sort && find . -type f -print0 | "
                     "LC_ALL=C sort -z | xargs -0 -r sha256sum");
  EXPECT_EQ(r.rc, 0) << dir;
  EXPECT_FALSE(r.out.empty()) << dir;
  return r.out;
}

std::map<std::string, std::string> listings(const std::vector<fs::path>& dirs) {
  std::map<std::string, std::string> out;
  for (const auto& d : dirs) out[d.string()] = listing(d);
  return out;
}

void link(const std::string& target, const fs::path& at) { fs::create_symlink(target, at); }

std::string create_checkpoint(Harness& h, const std::string& label) {
  auto r = h.call("git_checkpoint_create", {{"label", label}});
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? (*r)["id"].get<std::string>() : std::string();
}

CommandResult agent_write(Harness& h, const std::string& path, const std::string& contents, const std::string& cp) {
  return h.call("write_file_atomic", {{"path", path}, {"contents", contents}, {"agentCheckpoint", cp}});
}

CommandResult editor_save(Harness& h, const std::string& path, const std::string& contents) {
  return h.call("write_file_atomic", {{"path", path}, {"contents", contents}});
}

// A config that runs a command at the next `git status`, and a hook that runs one at the next
// commit: what a write into a git directory would do.
std::string fsmonitor_config(const fs::path& marker) {
  return "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = \"touch " + marker.string() + "\"\n";
}
std::string hook(const fs::path& marker) { return "#!/bin/sh\ntouch " + marker.string() + "\n"; }

struct Attack {
  std::string path;
  std::string contents;
};

// Each attack is refused with the same text by the write and by the preview, nothing inside the git
// directories changes, and neither `git status` nor a commit starts anything.
void expect_all_refused(Harness& h, const std::string& cp, const std::vector<Attack>& attacks,
                        const std::vector<fs::path>& git_dirs, const std::vector<fs::path>& repos,
                        const fs::path& marker) {
  const auto before = listings(git_dirs);
  Json paths = Json::array();
  for (const auto& a : attacks) paths.push_back(a.path);
  auto check = h.call("agent_write_check", {{"paths", paths}});
  ASSERT_TRUE(check.ok()) << check.error();
  ASSERT_EQ(check->size(), attacks.size());
  for (std::size_t i = 0; i < attacks.size(); ++i) {
    const auto& a = attacks[i];
    auto r = agent_write(h, a.path, a.contents, cp);
    ASSERT_FALSE(r.ok()) << a.path << " was written";
    EXPECT_EQ(r.error(), kInsideGitDir + a.path);
    EXPECT_EQ((*check)[i], (Json{{"path", a.path}, {"error", r.error()}}));
    // The same with an empty checkpoint id.
    auto again = agent_write(h, a.path, a.contents, "");
    ASSERT_FALSE(again.ok()) << a.path;
    EXPECT_EQ(again.error(), r.error());
  }
  EXPECT_EQ(listings(git_dirs), before);
  for (const auto& repo : repos) {
    const std::string q = shell_quote(repo.string());
    EXPECT_EQ(run_shell("cd " + q +
                        " && git status --porcelain >/dev/null && git -c "
                        "user.name=T -c user.email=t@e "
                        "commit -q --allow-empty -m probe")
                  .rc,
              0)
        << repo;
  }
  EXPECT_FALSE(fs::exists(marker)) << "a command planted by an agent ran";
}

// The workspace: a repository with a hook, links of the user's into its git directory, a submodule,
// a linked worktree, a nested repository, a bare one and a separate git directory.
class AgentWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    root = repo.root();
    outside = fs::path(make_temp_dir("velmar-aw-outside"));
    marker = outside / "ran";
    repo.write("README.md", "# app\n");
    repo.write("src/index.js", "export const x = 1;\n");
    repo.write(".git/hooks/pre-commit", "#!/bin/sh\nexit 0\n");
    fs::permissions(root / ".git/hooks/pre-commit", fs::perms(0755));
    repo.commit_all("base");
    // Taken before the submodule comes: the library's add-all leaks over a submodule.
    auto set = h.call("set_workspace", {{"root", root.string()}});
    ASSERT_TRUE(set.ok()) << set.error();
    cp = create_checkpoint(h, "before the patch");

    // A submodule from a local repository and a linked worktree outside the workspace.
    lib = outside / "lib";
    ASSERT_EQ(run_shell("git init -q " + shell_quote(lib.string()) + " && cd " + shell_quote(lib.string()) +
                        " && echo lib > lib.txt && git add -A && git -c "
                        "user.name=T -c user.email=t@e commit -q -m lib")
                  .rc,
              0);
    repo.git("-c protocol.file.allow=always submodule add -q " + shell_quote(lib.string()) + " sub");
    repo.commit_all("submodule");
    repo.git("worktree add -q -b side " + shell_quote((outside / "wt").string()));

    // A nested repository, a bare one and a git directory kept apart from its working folder.
    ASSERT_EQ(run_shell("cd " + shell_quote(root.string()) +
                        " && git init -q nested && git clone -q --bare . vendor/store.git"
                        " && git --git-dir=vendor/store.git worktree add -q -b side2 " +
                        shell_quote((outside / "wt2").string()) + " && mkdir meta && git init -q --separate-git-dir=" +
                        shell_quote((root / "meta/store").string()) + " sep")
                  .rc,
              0);

    link(".git", root / "cfg");
    link(".git/hooks", root / "hk");
    link(".git/config", root / "cfgfile");
    link(".git/worktrees/wt", root / "wtg");
    link(".git/modules/sub", root / "sm");
    link("nested/.git/hooks", root / "nl");
    link("vendor/store.git/worktrees/wt2", root / "l2");
    link("meta/store", root / "sepgit");
  }
  void TearDown() override { fs::remove_all(outside); }

  std::vector<fs::path> git_dirs() const {
    return {root / ".git", root / "nested/.git", root / "vendor/store.git", root / "meta/store"};
  }
  std::vector<fs::path> repos() const { return {root, root / "nested", root / "sub", outside / "wt", root / "sep"}; }

  GitRepo repo;
  Harness h;
  fs::path root, outside, marker, lib;
  std::string cp;
};

TEST_F(AgentWrites, NoPathReachesAGitDirectory) {
  // A folder made by an earlier op of the same patch, then a path through it.
  ASSERT_TRUE(agent_write(h, "newdir/a.txt", "a\n", cp).ok());
  const std::vector<Attack> attacks = {
      {"cfg/config", fsmonitor_config(marker)},
      {"hk/pre-commit", hook(marker)},
      {"newdir/../cfg/HEAD", "ref: refs/heads/evil\n"},
      {"newdir/../hk/post-commit", hook(marker)},
      {"cfgfile", fsmonitor_config(marker)},
      {(root / ".git/config").string(), fsmonitor_config(marker)},
      {(root / "cfg/hooks/pre-commit").string(), hook(marker)},
      {".git/hooks/pre-commit", hook(marker)},
      {".GIT/config", fsmonitor_config(marker)},
      {".Git/hooks/post-checkout", hook(marker)},
      {".git./config", fsmonitor_config(marker)},
      {"src/../.git/info/exclude", "*\n"},
      // The linked worktree's gitdir and the submodule's git directory.
      {"wtg/HEAD", "ref: refs/heads/evil\n"},
      {"wtg/config.worktree", fsmonitor_config(marker)},
      {"sm/config", fsmonitor_config(marker)},
      {"sm/hooks/pre-commit", hook(marker)},
      {"cfg/modules/sub/config", fsmonitor_config(marker)},
      {"sub/.git", "gitdir: ../../evil\n"},
      // A nested repository's.
      {"nested/.git/config", fsmonitor_config(marker)},
      {"nested/.GIT/hooks/pre-commit", hook(marker)},
      {"nl/pre-commit", hook(marker)},
      // Git directories that no .git names: a bare repository, its worktree's gitdir, a separate
      // git directory.
      {"vendor/store.git/config", fsmonitor_config(marker)},
      {"vendor/store.git/hooks/new/deeper/hook", hook(marker)},
      {"l2/HEAD", "ref: refs/heads/evil\n"},
      {"sepgit/config", fsmonitor_config(marker)},
      {"meta/store/hooks/pre-commit", hook(marker)},
  };
  expect_all_refused(h, cp, attacks, git_dirs(), repos(), marker);
  // The existing hook keeps what it held, mode included.
  EXPECT_EQ(repo.read(".git/hooks/pre-commit"), "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(fs::exists(root / ".GIT"));
  EXPECT_FALSE(fs::exists(root / ".git."));
}

TEST_F(AgentWrites, OrdinaryWritesLandAndThePreviewAgrees) {
  struct Row {
    std::string path;
    fs::path lands;
  };
  const std::vector<Row> rows = {
      {"src/new/deep/file.ts", root / "src/new/deep/file.ts"},
      {"src/index.js", root / "src/index.js"},
      {".github/workflows/ci.yml", root / ".github/workflows/ci.yml"},
      {".gitignore", root / ".gitignore"},
      {".gitmodules", root / ".gitmodules"},
      {"my.git/notes.txt", root / "my.git/notes.txt"},
      {"nested/src/x.js", root / "nested/src/x.js"},
      {"sub/lib.txt", root / "sub/lib.txt"},
      {"sep/code.txt", root / "sep/code.txt"},
      {(root / "src/abs.txt").string(), root / "src/abs.txt"},
  };
  Json paths = Json::array();
  for (const auto& r : rows) paths.push_back(r.path);
  auto check = h.call("agent_write_check", {{"paths", paths}});
  ASSERT_TRUE(check.ok()) << check.error();
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ((*check)[i], (Json{{"path", rows[i].path}, {"error", nullptr}}));
  for (const auto& r : rows) {
    const std::string contents = "written to " + r.path + "\n";
    auto w = agent_write(h, r.path, contents, cp);
    ASSERT_TRUE(w.ok()) << r.path << ": " << w.error();
    EXPECT_EQ(GitRepo::read_bytes(r.lands), contents) << r.path;
  }
  // The editor's own save of a new file in new folders.
  ASSERT_TRUE(editor_save(h, "docs/guide/intro.md", "# intro\n").ok());
  EXPECT_EQ(repo.read("docs/guide/intro.md"), "# intro\n");
}

TEST_F(AgentWrites, ThePreviewGivesTheWritesOtherRefusals) {
  link(outside.string(), root / "ext");
  const std::vector<std::string> paths = {"src", "", "README.md/x.ts", "../escape.txt", "ext/x.txt", "src/"};
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  auto check = h.call("agent_write_check", {{"paths", list}});
  ASSERT_TRUE(check.ok()) << check.error();
  ASSERT_EQ(check->size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto w = agent_write(h, paths[i], "x\n", cp);
    ASSERT_FALSE(w.ok()) << paths[i];
    EXPECT_EQ((*check)[i]["error"], Json(w.error())) << paths[i];
  }
  EXPECT_EQ((*check)[0]["error"], Json(os_text(EISDIR)));
  EXPECT_EQ((*check)[2]["error"], Json(os_text(ENOTDIR)));
  EXPECT_EQ((*check)[4]["error"], Json("path " + (outside / "x.txt").string() + " escapes workspace " + root.string()));
  EXPECT_FALSE(fs::exists(outside / "x.txt"));
  EXPECT_TRUE(fs::is_directory(root / "src"));
}

// The control: the attack is real, and the editor's own saves are as they were (they go where the
// user's own links lead, as any editor's do).
TEST(AgentWritesControl, TheEditorsSaveThroughALinkStillWritesAndGitRunsWhatItFinds) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  TempDir outside("velmar-aw-control");
  const fs::path marker = outside.path() / "ran";
  link(".git", repo.root() / "cfg");
  Harness h;
  ASSERT_TRUE(h.call("set_workspace", {{"root", repo.root().string()}}).ok());
  ASSERT_TRUE(editor_save(h, "cfg/config", fsmonitor_config(marker)).ok());
  repo.git("status --porcelain");
  EXPECT_TRUE(fs::exists(marker)) << "the fsmonitor oracle does not run";
}

// A repository cloned from code nobody here wrote, whose history commits links into .git.
TEST(AgentWritesClone, CommittedLinksOfAClonedRepositoryLeadNowhereInside) {
  TempDir base("velmar-aw-clone");
  const fs::path source = base.path() / "source", clone = base.path() / "clone";
  const fs::path marker = base.path() / "ran";
  isolated_config_home();
  fs::copy(fs::path(VELMAR_SOURCE_DIR) / "../node_modules/js-tokens", source, fs::copy_options::recursive);
  const std::string id = "-c user.name=T -c user.email=t@e";
  ASSERT_EQ(run_shell("cd " + shell_quote(source.string()) + " && git init -q && git add -A && git " + id +
                      " commit -q -m import && ln -s .git/hooks hooks && ln -s "
                      ".git conf && git add -A && git " +
                      id + " commit -q -m links && git clone -q . " + shell_quote(clone.string()))
                .rc,
            0);
  ASSERT_TRUE(fs::is_symlink(clone / "hooks"));
  Harness h;
  ASSERT_TRUE(h.call("set_workspace", {{"root", clone.string()}}).ok());
  const std::string cp = create_checkpoint(h, "clone");
  const std::vector<Attack> attacks = {
      {"hooks/pre-commit", hook(marker)},        {"hooks/post-checkout", hook(marker)},
      {"conf/config", fsmonitor_config(marker)}, {"conf/hooks/pre-commit", hook(marker)},
      {"conf/HEAD", "ref: refs/heads/evil\n"},
  };
  expect_all_refused(h, cp, attacks, {clone / ".git"}, {clone}, marker);
  // The package's own files take agent writes as before.
  ASSERT_TRUE(agent_write(h, "index.js", "module.exports = 1;\n", cp).ok());
  EXPECT_EQ(GitRepo::read_bytes(clone / "index.js"), "module.exports = 1;\n");
}

}  // namespace
}  // namespace velmar::testing

namespace velmar::testing {
namespace {

Json revert(Harness& h, const std::string& id) {
  auto r = h.call("git_checkpoint_revert", {{"id", id}});
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : Json();
}

Json undone(std::vector<std::string> removed, std::vector<std::pair<std::string, std::string>> kept = {}) {
  Json k = Json::array();
  for (auto& [path, reason] : kept) k.push_back(Json{{"path", path}, {"reason", reason}});
  return Json{{"removed", removed}, {"kept", k}};
}

constexpr const char* kChanged = "changed since the AI wrote it";

class CreatedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("a.txt", "a\n");
    repo.write("upd.txt", "before\n");
    repo.commit_all("base");
    open();
  }
  void open() {
    h = std::make_unique<Harness>();
    auto set = h->call("set_workspace", {{"root", repo.root().string()}});
    ASSERT_TRUE(set.ok()) << set.error();
  }
  void write(const std::string& path, const std::string& contents, const std::string& cp) {
    auto r = agent_write(*h, path, contents, cp);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
  }
  fs::path records(const std::string& cp) {
    const fs::path common = GitRepo::trim(repo.git("rev-parse --path-format=absolute --git-common-dir"));
    return common / "velmar/created" / (cp + ".json");
  }
  std::string sha256sum(const std::string& rel) {
    auto r = run_shell("sha256sum " + shell_quote((repo.root() / rel).string()));
    return r.out.substr(0, 64);
  }

  GitRepo repo;
  std::unique_ptr<Harness> h;
};

TEST_F(CreatedFiles, ARevertRemovesWhatTheAgentsCreatedAndKeepsWhatTheUserChanged) {
  const std::string cp = create_checkpoint(*h, "patch");
  write("gen/one.ts", "one, first draft\n", cp);
  write("gen/one.ts", "one\n",
        cp);  // the same op list writing it twice: the last bytes count
  write("gen/deep/two.ts", "two\n", cp);
  write("upd.txt", "updated by the AI\n", cp);
  write("tmp/x/y.txt", "scratch\n", cp);
  // The record names the created files with the hashes of their bytes, as sha256sum sees them.
  Json expected = Json::array();
  for (const char* p : {"gen/one.ts", "gen/deep/two.ts", "tmp/x/y.txt"})
    expected.push_back(Json{{"path", p}, {"sha256", sha256sum(p)}});
  EXPECT_EQ(Json::parse(GitRepo::read_bytes(records(cp))), expected);

  repo.write("gen/deep/two.ts", "two, edited by the user\n");
  EXPECT_EQ(revert(*h, cp), undone({"gen/one.ts", "tmp/x/y.txt"}, {{"gen/deep/two.ts", kChanged}}));
  EXPECT_FALSE(repo.exists("gen/one.ts"));
  EXPECT_FALSE(repo.exists("tmp")) << "folders the removal left empty go too";
  EXPECT_EQ(repo.read("gen/deep/two.ts"), "two, edited by the user\n");
  EXPECT_EQ(repo.read("upd.txt"), "before\n");
  EXPECT_EQ(repo.git("status --porcelain -uall"), "?? gen/deep/two.ts\n");

  // The records are spent: a second revert removes nothing and reports nothing.
  EXPECT_FALSE(fs::exists(records(cp)));
  EXPECT_EQ(revert(*h, cp), undone({}));
  EXPECT_EQ(repo.read("gen/deep/two.ts"), "two, edited by the user\n");
}

TEST_F(CreatedFiles, ARevertToAnEarlierCheckpointRemovesWhatLaterOnesCreated) {
  const std::string first = create_checkpoint(*h, "step 1");
  write("one.txt", "1\n", first);
  const std::string second = create_checkpoint(*h, "step 2");
  write("two.txt", "2\n", second);
  write("one.txt", "1, step 2\n",
        second);  // existed at step 2: updated, not created
  // The second checkpoint holds one.txt: only what step 2 created goes.
  EXPECT_EQ(revert(*h, second), undone({"two.txt"}));
  EXPECT_EQ(repo.read("one.txt"), "1\n");
  EXPECT_EQ(revert(*h, first), undone({"one.txt"}));
  EXPECT_EQ(repo.git("status --porcelain -uall"), "");

  write("three.txt", "3\n", first);
  const std::string third = create_checkpoint(*h, "step 3");
  write("four/f.txt", "4\n", third);
  EXPECT_EQ(revert(*h, first), undone({"four/f.txt", "three.txt"}));
  EXPECT_EQ(repo.git("status --porcelain -uall"), "");
}

TEST_F(CreatedFiles, TheRecordsSurviveAReopenAndPruneDropsThem) {
  const std::string old_cp = create_checkpoint(*h, "old");
  write("old.txt", "old\n", old_cp);
  ASSERT_TRUE(fs::exists(records(old_cp)));
  // The old checkpoint is moved three days back, so what the prune takes does not hang on how
  // many seconds a loaded machine spends between the two checkpoints.
  const std::string old_ref = "refs/velmar/cp/" + old_cp;
  const std::string when = std::to_string(std::time(nullptr) - 3 * 86'400) + " +0000";
  const std::string dated = "GIT_COMMITTER_DATE=" + shell_quote(when) + " GIT_AUTHOR_DATE=" + shell_quote(when);
  const std::string tree = GitRepo::trim(repo.git("rev-parse " + old_ref + "^{tree}"));
  const std::string backdated =
      GitRepo::trim(repo.git("commit-tree " + tree + " -p HEAD -m 'velmar checkpoint: old'", dated));
  repo.git("update-ref " + old_ref + " " + backdated);
  const std::string kept_cp = create_checkpoint(*h, "new");
  write("new.txt", "new\n", kept_cp);
  auto pruned = h->call("git_checkpoint_prune_older_than", {{"days", 2}});
  ASSERT_TRUE(pruned.ok()) << pruned.error();
  EXPECT_EQ(*pruned, Json(1));
  EXPECT_FALSE(fs::exists(records(old_cp)));
  ASSERT_TRUE(fs::exists(records(kept_cp)));

  // A new host finds the records where the last one left them.
  h.reset();
  open();
  EXPECT_EQ(revert(*h, kept_cp), undone({"new.txt"}));
  EXPECT_TRUE(repo.exists("old.txt"));
}

TEST_F(CreatedFiles, AWriteUnderACheckpointThatIsNotThereWritesNothing) {
  const std::string missing = new_uuid_v4();
  for (const std::string& id : {std::string("nope"), std::string("../../hooks/pre-commit"), missing}) {
    auto r = agent_write(*h, "x.txt", "x\n", id);
    ASSERT_FALSE(r.ok()) << id;
    if (id != missing) {
      EXPECT_EQ(r.error(), "invalid checkpoint id: " + id);
    }
    EXPECT_FALSE(repo.exists("x.txt")) << id;
  }
  // An empty id is an agent's write that nothing records.
  ASSERT_TRUE(agent_write(*h, "x.txt", "x\n", "").ok());
  const fs::path folder = GitRepo::trim(repo.git("rev-parse --path-format=absolute --git-common-dir"));
  EXPECT_FALSE(fs::exists(folder / "velmar/created"));
}

TEST(CreatedFilesWorktree, ALinkedWorktreeKeepsItsRecordsInTheCommonGitDirectory) {
  GitRepo main_repo;
  main_repo.write("a.txt", "a\n");
  main_repo.commit_all("base");
  TempDir base("velmar-aw-wt");
  const fs::path wt = base.path() / "wt";
  main_repo.git("worktree add -q -b side " + shell_quote(wt.string()));
  Harness h;
  ASSERT_TRUE(h.call("set_workspace", {{"root", wt.string()}}).ok());
  const std::string cp = create_checkpoint(h, "wt");
  ASSERT_TRUE(agent_write(h, "made.txt", "m\n", cp).ok());
  EXPECT_TRUE(fs::exists(main_repo.root() / ".git/velmar/created" / (cp + ".json")));
  // Its own gitdir is outside the workspace, so no link inside can reach it either.
  fs::create_symlink(main_repo.root() / ".git/worktrees/wt", wt / "gd");
  auto r = agent_write(h, "gd/HEAD", "x\n", cp);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "path " + (main_repo.root() / ".git/worktrees/wt/HEAD").string() + " escapes workspace " + wt.string());
  auto done = h.call("git_checkpoint_revert", {{"id", cp}});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ((*done)["removed"], Json::array({"made.txt"}));
  EXPECT_FALSE(fs::exists(wt / "made.txt"));
}

}  // namespace
}  // namespace velmar::testing
