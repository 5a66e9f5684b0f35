#include "clone_cmd.h"
#include "harness.h"
#include "process_cmd.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "velmar-clone-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return fs::canonical(made);
}

// The git CLI is the oracle and the fixture maker.
ChildOutput sh(const std::string& script) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c", script};
  spec.env = environment_with({{"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
                               {"GIT_COMMITTER_NAME", "T"}, {"GIT_COMMITTER_EMAIL", "t@example.com"},
                               {"GIT_CONFIG_NOSYSTEM", "1"}});
  auto r = run_captured(spec);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

const std::string kAlreadyExists = "\" already exists in ";

class CloneCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    base = make_temp_dir();
    // No user git configuration or slow login profile leaks in from the developer's HOME.
    if (const char* home = std::getenv("HOME")) saved_home = home;
    fs::create_directories(base / "home");
    setenv("HOME", (base / "home").c_str(), 1);
    // An '@' in the folder lets a file:// address pass the scp-like test of the URL check.
    origin = base / "origin@local" / "app.git";
    work = base / "work";
    fs::create_directories(work);
    auto made = sh("set -e; git init -q --bare " + q(origin) + "; git init -q " + q(base / "seed") + "; cd " +
                   q(base / "seed") + "; echo hello > README.md; git add README.md; git commit -q -m 'first commit';"
                   " git push -q " + q(origin) + " HEAD:refs/heads/main; git -C " + q(origin) +
                   " symbolic-ref HEAD refs/heads/main");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    url = "file://" + origin.string();
  }
  void TearDown() override {
    if (saved_home)
      setenv("HOME", saved_home->c_str(), 1);
    else
      unsetenv("HOME");
    fs::remove_all(base);
  }

  CommandResult clone(const std::string& u, const std::string& target) {
    return h.call("clone_repo", {{"url", u}, {"targetDir", target}});
  }

  velmar::testing::Harness h;
  fs::path base, origin, work;
  std::string url;
  std::optional<std::string> saved_home;
};

TEST_F(CloneCommand, ClonesIntoANewFolderNamedAfterTheRepository) {
  auto r = clone("  " + url + "  ", " " + work.string() + "\t");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json((work / "app").string()));
  auto log = sh("git -C " + q(work / "app") + " log --format=%s");
  EXPECT_EQ(log.out, "first commit\n");
  // The one-off settings must not stay in the user's new repository.
  auto askpass = sh("git -C " + q(work / "app") + " config --local --get core.askPass");
  EXPECT_NE(askpass.exit_code, 0) << askpass.out;

  auto again = clone(url, work.string());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "A folder named \"app\" already exists in " + work.string() +
                               ".\n\nMove or rename it, then try again.");
  EXPECT_EQ(sh("git -C " + q(work / "app") + " log --format=%s").out, "first commit\n");
}

TEST_F(CloneCommand, AFailedCloneLeavesNoFolderBehind) {
  auto missing_url = "file://" + (base / "origin@local" / "missing.git").string();
  auto r = clone(missing_url, work.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("git clone failed.\n\n", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("missing.git"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "missing")));
  EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(CloneCommand, TwoClonesIntoOneFolderKeepTheWinner) {
  auto msg = [&] { return velmar::testing::Harness::message("clone_repo", {{"url", url}, {"targetDir", work.string()}}); };
  auto a = h.post_async(msg());
  auto b = h.post_async(msg());
  Json ra = Json::parse(a.get()), rb = Json::parse(b.get());
  int wins = ra.at("ok").get<bool>() + rb.at("ok").get<bool>();
  ASSERT_EQ(wins, 1) << ra.dump() << rb.dump();
  const Json& loser = ra.at("ok").get<bool>() ? rb : ra;
  EXPECT_NE(loser.at("error").get<std::string>().find(kAlreadyExists), std::string::npos) << loser.dump();
  auto status = sh("git -C " + q(work / "app") + " status --porcelain && cat " + q(work / "app" / "README.md"));
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, "hello\n");
}

TEST_F(CloneCommand, ChecksComeBeforeGitInOrder) {
  std::ofstream(work / "file.txt") << "";
  fs::create_directories(work / "taken");
  const std::string bad_url_text =
      "That doesn't look like a git URL: not a url\n\nExpected something like:\nhttps://github.com/user/"
      "repo.git\ngit@github.com:user/repo.git\nssh://git@github.com/user/repo.git";
  struct Case {
    std::string url, target, error;
  };
  const Case cases[] = {
      {"  ", work.string(), "Repository URL is required."},
      {"not a url", work.string(), bad_url_text},
      {url, " ", "Destination folder is required."},
      {url, (work / "nope").string(), "Destination folder doesn't exist: " + (work / "nope").string()},
      {url, (work / "file.txt").string(), "Destination folder doesn't exist: " + (work / "file.txt").string()},
      {"git@github.com:", work.string(), "Couldn't infer a folder name from URL: git@github.com:"},
      {"https://example.com/team/taken.git", work.string(),
       "A folder named \"taken\" already exists in " + work.string() + ".\n\nMove or rename it, then try again."},
  };
  for (const auto& c : cases) {
    auto r = clone(c.url, c.target);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
}

TEST_F(CloneCommand, WithoutGitOnThePathNothingIsCreated) {
  auto r = clone_with_path(url, work.string(), (base / "empty-bin").string() + "::");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Couldn't find `git` on your PATH.\n\nInstall it with: sudo apt install git\n(or your distribution's "
            "package manager)");
  EXPECT_TRUE(fs::is_empty(work));
}

// A stand-in git on the search path shows what the real one would be handed.
TEST_F(CloneCommand, GitGetsSafeArgumentsAndEnvironment) {
  auto bin = base / "fakebin";
  fs::create_directories(bin);
  auto fake = [&](const std::string& config_answer) {
    std::ofstream(bin / "git") << "#!/bin/sh\n"
                                  "if [ \"$1\" = config ]; then " << config_answer << "; fi\n"
                                  "for a in \"$@\"; do last=$a; done\n"
                                  "/bin/mkdir -p \"$last/.git\" && : > \"$last/.git/partial\"\n"
                                  "echo \"args: $*\" >&2\n"
                                  "echo \"ssh: $GIT_SSH_COMMAND|$GIT_TERMINAL_PROMPT|$GIT_ASKPASS|"
                                  "$GIT_HTTP_LOW_SPEED_LIMIT/$GIT_HTTP_LOW_SPEED_TIME|$PATH\" >&2\n"
                                  "exit 1\n";
    fs::permissions(bin / "git", fs::perms::owner_all);
  };
  const std::string dest = (work / "app").string();
  const std::string args = "args: -c protocol.ext.allow=never -c core.askPass=true clone --progress -- " + url +
                           " " + dest;
  const std::pair<std::string, std::string> cases[] = {
      {"exit 1", "ssh: ssh -o BatchMode=yes -o ConnectTimeout=20|0|/bin/true|1000/60|" + bin.string()},
      {"echo 'ssh -i ~/.ssh/work'; exit 0", "ssh: |0|/bin/true|1000/60|" + bin.string()},
  };
  for (const auto& [config_answer, env_line] : cases) {
    fake(config_answer);
    auto r = clone_with_path(url, work.string(), bin.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "git clone failed.\n\n" + args + "\n" + env_line);
    EXPECT_FALSE(fs::exists(work / "app")) << "the folder this call made is removed with git's partial work";
  }
}

TEST(CloneNames, DeriveRepoName) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://github.com/team/app.git", "app"}, {"git@github.com:team/app.git/", "app"},
      {"git@github.com:", std::nullopt},          {"https://github.com/team/app/.git", std::nullopt},
      {"https://host/team/repo.git.git", "repo"}, {"https://host/team/my app", "my app"},
      {"plain", "plain"},                         {"https://host/team/app///", "app"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(derive_repo_name(url), name) << url;
}

TEST(CloneNames, LooksLikeGitUrl) {
  const std::pair<std::string, bool> cases[] = {
      {"https://github.com/u/r.git", true}, {"http://h/r", true},  {"git://h/r", true},
      {"ssh://git@h/r.git", true},          {"git@h:u/r.git", true}, {"h:u/r.git", false},
      {"me@h:u/my repo.git", false},        {"https://h/u/my app", true}, {"HTTPS://h/r", false},
      {"file:///tmp/r.git", false},         {"/tmp/r.git", false}, {std::string("git@h:r\0x", 9), false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(looks_like_git_url(url), ok) << url;
}

TEST(CloneNames, FailureMessages) {
  const std::string url = "https://h/u/r.git";
  const std::string auth_head =
      "Authentication failed.\n\nFor private repos, make sure you've signed in to git:\n"
      "  \u2022 SSH: your key needs to be in `ssh-agent`\n"
      "  \u2022 HTTPS: GitHub CLI (`gh auth login`) is the easiest setup\n\nGit said: ";
  const std::pair<std::string, std::string> cases[] = {
      {"Cloning...\nfatal: Authentication failed for 'x'\n\n", auth_head + "fatal: Authentication failed for 'x'"},
      {"fatal: could not read Username for 'https://h': terminal prompts disabled\r\n",
       auth_head + "fatal: could not read Username for 'https://h': terminal prompts disabled"},
      {"git@h: Permission denied (publickey).\nfatal: repository not found",
       "Repository not found.\n\nDouble-check the URL: " + url + "\n\nGit said: fatal: repository not found"},
      {"x: Permission denied, repository Not Found", auth_head + "x: Permission denied, repository Not Found"},
      {"  fatal: unable to access: Could not resolve host: h\n  ",
       "git clone failed.\n\nfatal: unable to access: Could not resolve host: h"},
      {"", "git clone failed.\n\n"},
  };
  for (const auto& [stderr_text, message] : cases) EXPECT_EQ(clone_failure_message(url, stderr_text), message);
}

TEST(CloneNames, FindGitWantsARegularFile) {
  auto dir = make_temp_dir();
  fs::create_directories(dir / "a" / "git");  // a folder named git does not count
  fs::create_directories(dir / "b");
  std::ofstream(dir / "b" / "git") << "";
  fs::create_directories(dir / "c");
  fs::create_symlink(dir / "b" / "git", dir / "c" / "git");
  EXPECT_EQ(find_git("::" + (dir / "a").string() + ":" + (dir / "b").string()), dir / "b" / "git");
  EXPECT_EQ(find_git((dir / "c").string()), dir / "c" / "git");
  EXPECT_EQ(find_git((dir / "a").string()), std::nullopt);
  EXPECT_EQ(find_git(""), std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
