#include "ship_cmd.h"

#include "git_fixture.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace velmar;
using namespace velmar::testing;
namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// A folder of fake tools that record their arguments; it is the whole PATH the Ship commands
// see, with the real git linked in.
class FakeTools {
 public:
  FakeTools() {
    auto git = ship::find_in_path(std::getenv("PATH") ? std::getenv("PATH") : "", "git");
    if (!git) throw std::runtime_error("git is needed on PATH for these tests");
    fs::create_symlink(*git, dir_.path() / "git");
  }

  // A shell script `name` that records each argument on a line of `name`.log, then runs `body`.
  void add(const std::string& name, const std::string& body = "exit 0", bool executable = true) {
    const fs::path p = dir_.path() / name;
    fs::remove(p);
    // The system folders come after the fakes, for the scripts' own `sleep`.
    std::ofstream(p) << "#!/bin/sh\n"
                     << "PATH=\"$PATH:/usr/bin:/bin\"\n"
                     << "log=" << shell_quote(log_path(name).string()) << "\n"
                     << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                     << "printf '%s\\n' '--end--' >> \"$log\"\n"
                     << body << "\n";
    fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
  }

  Calls calls(const std::string& name) const {
    Calls all;
    std::vector<std::string> one;
    for (const auto& line : lines_of(GitRepo::read_bytes(log_path(name)))) {
      if (line == "--end--") {
        all.push_back(one);
        one.clear();
      } else {
        one.push_back(line);
      }
    }
    return all;
  }

  bool ran(const std::string& name) const { return fs::exists(log_path(name)); }
  std::string path() const { return dir_.path().string(); }
  const fs::path& dir() const { return dir_.path(); }

 private:
  fs::path log_path(const std::string& name) const { return dir_.path() / (name + ".log"); }
  TempDir dir_;
};

using WithTools = CommandResult (*)(CommandContext&, const ship::ToolPath&);

// The real catalogue with the Ship commands' tools on `search_path`.
std::vector<CommandSpec> ship_catalogue(const std::string& search_path) {
  const std::map<std::string, WithTools> handlers = {
      {"ship_status", ship_status_with},
      {"ship_commit_push", ship_commit_push_with},
      {"ship_create_github_repo", ship_create_github_repo_with},
      {"ship_list_gh_owners", ship_list_gh_owners_with},
      {"ship_deploy_vercel", ship_deploy_vercel_with},
      {"ship_open_url", ship_open_url_with},
  };
  auto specs = command_catalogue();
  for (auto& s : specs) {
    auto it = handlers.find(s.name);
    if (it == handlers.end()) continue;
    ship::ToolPath tools{[search_path] { return search_path; }};
    s.handler = [fn = it->second, tools](CommandContext& ctx) { return fn(ctx, tools); };
  }
  return specs;
}

class ShipCommand : public ::testing::Test {
 protected:
  ShipCommand() : h(ship_catalogue(tools.path()), {}) {}

  Json call_ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = h.call(cmd, args);
    if (!r) {
      ADD_FAILURE() << cmd << " failed: " << r.error();
      return Json();
    }
    return *r;
  }

  FakeTools tools;
  Harness h;
};

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// --- pure routines ---

TEST(ShipText, ExtractVercelUrlTable) {
  struct Case {
    std::string text;
    std::optional<std::string> url;
  } cases[] = {
      {"Production: https://my-app-abc.vercel.app [2s]", "https://my-app-abc.vercel.app"},
      {"Ready at https://my-app.vercel.app.", "https://my-app.vercel.app"},
      {"(see https://my-app.vercel.app);,.)", "https://my-app.vercel.app"},
      {"Inspect: https://vercel.com/team/app/123\nPreview: https://app-git.vercel.app", "https://app-git.vercel.app"},
      {"http://my-app.vercel.app only", std::nullopt},
      {"https://example.com https://other.dev", std::nullopt},
      {"\thttps://a.vercel.app/path\r\n", "https://a.vercel.app/path"},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ship::extract_vercel_url(c.text), c.url) << c.text;
}

TEST(ShipText, DetectFrameworkTable) {
  struct Case {
    std::string package_json;
    std::optional<std::string> framework;
  } cases[] = {
      {R"({"dependencies":{"vite":"5"},"scripts":{"dev":"next"}})", "next"},
      {R"({"dependencies":{"vite":"5"}})", "vite"},
      {R"({"dependencies":{"nextjs-helper":"1","vite":"5"}})", "vite"},
      {R"({"dependencies":{"nuxt":"3"}})", "nuxt"},
      {R"({"dependencies":{"@remix-run/react":"2","vite":"5"}})", "remix"},
      {R"({"dependencies":{"astro":"4"}})", "astro"},
      {R"({"devDependencies":{"@sveltejs/kit":"2","vite":"5"}})", "sveltekit"},
      {R"({"dependencies":{"react-scripts":"5"}})", "create-react-app"},
      {R"({"dependencies":{"@angular/core":"17"}})", "angular"},
      {R"({"dependencies":{"express":"4"}})", std::nullopt},
      {R"({"name":"vite-plugin"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ship::detect_framework(c.package_json), c.framework) << c.package_json;
}

TEST(ShipText, GithubNameTable) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"my-app", true}, {"My.App_2", true}, {"a", true},     {"x-", true},        {"", false},
      {"-R", false},    {"--help", false},  {"a b", false},  {"acme/app", false}, {"$(touch x)", false},
      {"a;b", false},   {"'a'", false},     {"a\nb", false}, {"ä", false},        {"`id`", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ship::is_github_name(c.text), c.valid) << c.text;
}

TEST(ShipFindInPath, TakesTheFirstExecutableRegularFileOfAnAbsoluteEntry) {
  TempDir base;
  const fs::path a = base.path() / "a", b = base.path() / "b", c = base.path() / "c", d = base.path() / "d";
  for (const auto& dir : {a, b, c, d}) fs::create_directories(dir);
  write_file(a / "tool", "#!/bin/sh\n");  // not executable
  fs::permissions(a / "tool", fs::perms(0644));
  fs::create_directories(b / "tool");  // a folder
  write_file(c / "tool", "#!/bin/sh\n");
  fs::permissions(c / "tool", fs::perms(0755));
  fs::create_symlink(c / "tool", d / "tool");
  fs::create_symlink(base.path() / "missing", d / "dangling");

  EXPECT_EQ(ship::find_in_path(a.string() + ":" + b.string() + ":" + c.string(), "tool"), c / "tool");
  EXPECT_EQ(ship::find_in_path("::" + d.string() + ":" + c.string(), "tool"), d / "tool");
  EXPECT_EQ(ship::find_in_path(a.string() + ":" + b.string(), "tool"), std::nullopt);
  EXPECT_EQ(ship::find_in_path(d.string(), "dangling"), std::nullopt);
  EXPECT_EQ(ship::find_in_path("", "tool"), std::nullopt);

  // A relative entry would resolve against whatever folder the host runs in.
  const fs::path before = fs::current_path();
  fs::current_path(base.path());
  auto relative = ship::find_in_path("c", "tool");
  fs::current_path(before);
  EXPECT_EQ(relative, std::nullopt);
}

TEST(ShipRunDirect, GivesNothingForAMissingOrUnstartableProgram) {
  TempDir bin, root;
  EXPECT_FALSE(ship::run_direct(root.path(), bin.path().string(), "nope", {}).has_value());
  write_file(bin.path() / "broken", "#!/nonexistent/interpreter\n");
  fs::permissions(bin.path() / "broken", fs::perms(0755));
  EXPECT_FALSE(ship::run_direct(root.path(), bin.path().string(), "broken", {}).has_value());
}

TEST(ShipRunDirect, RunsInTheRootWithTheToolEnvironment) {
  FakeTools tools;
  TempDir root;
  tools.add("probe",
            "printf '%s|%s|%s|%s|%s' \"$(pwd)\" \"$PATH\" \"$FORCE_COLOR\" \"$CI\" \"$GIT_CEILING_DIRECTORIES\"\n"
            "printf 'oops\\377' >&2; exit 7");
  auto out = ship::run_direct(root.path(), tools.path(), "probe", {"x y", "$(z)"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out,
            root.path().string() + "|" + tools.path() + ":/usr/bin:/bin|0|1|" + root.path().parent_path().string());
  EXPECT_EQ(out->err, "oops\xEF\xBF\xBD");
  EXPECT_EQ(out->exit_code, 7);
  EXPECT_FALSE(out->ok());
  EXPECT_EQ(tools.calls("probe"), (Calls{{"x y", "$(z)"}}));
  EXPECT_EQ(to_json(*out).dump(),
            Json({{"stdout", out->out}, {"stderr", out->err}, {"exit_code", 7}, {"ok", false}}).dump());
}

TEST(ShipRunDirect, LargeOutputOnBothStreamsDoesNotStall) {
  FakeTools tools;
  TempDir root;
  // Far beyond a pipe's buffer, the error stream first: read one after the other, both would
  // wait for ever.
  tools.add("loud", "head -c 400000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o");
  auto out = ship::run_direct(root.path(), tools.path(), "loud", {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->err, std::string(400000, 'e'));
  EXPECT_EQ(out->out, std::string(300000, 'o'));
  EXPECT_TRUE(out->ok());
}

TEST(ShipRunDirect, ASignalGivesANullExitCode) {
  FakeTools tools;
  TempDir root;
  tools.add("dies", "kill -9 $$");
  auto out = ship::run_direct(root.path(), tools.path(), "dies", {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->exit_code, std::nullopt);
  EXPECT_EQ(to_json(*out)["exit_code"], Json(nullptr));
  EXPECT_EQ(to_json(*out)["ok"], false);
}

// --- ship_status ---

TEST_F(ShipCommand, StatusFieldsMatchTheGitCli) {
  GitRepo repo;
  repo.write("a.txt", "1\n");
  repo.write("b.txt", "1\n");
  repo.commit_all("first");
  repo.git("checkout -q -b feature/x");
  repo.git("remote add origin https://example.com/acme/app.git");
  repo.write("a.txt", "2\n");
  repo.write("b.txt", "2\n");
  repo.write("new.txt", "n\n");
  tools.add("gh", "exit 0");
  open_workspace(h, repo.root());

  auto s = call_ok("ship_status");
  EXPECT_EQ(s["is_git_repo"], true);
  EXPECT_EQ(s["branch"], GitRepo::trim(repo.git("branch --show-current")));
  EXPECT_EQ(s["remote_url"], GitRepo::trim(repo.git("remote get-url origin")));
  EXPECT_EQ(s["dirty_files"], lines_of(repo.git("status --porcelain")).size());
  EXPECT_EQ(s["dirty_files"], 3);
  EXPECT_EQ(s["gh_installed"], true);
  EXPECT_EQ(s["gh_authed"], true);
  EXPECT_EQ(s["vercel_installed"], false);
  EXPECT_EQ(s["detected_framework"], nullptr);
  EXPECT_EQ(tools.calls("gh"), (Calls{{"auth", "status"}}));
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"is_git_repo", "branch", "remote_url", "dirty_files", "gh_installed",
                                            "gh_authed", "vercel_installed", "detected_framework"}));
}

// The probes run at every change of the workspace; one that rewrote the index would hold its
// lock meanwhile, and a `git add` the user runs then fails on it.
TEST_F(ShipCommand, StatusLeavesTheIndexAsItWas) {
  GitRepo repo;
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  // Same bytes, older stat data: a refreshing status would write the index anew.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (repo.root() / "a.txt").c_str(), old_times, 0), 0);
  const fs::path index = repo.root() / ".git" / "index";
  const std::string before = GitRepo::read_bytes(index);
  open_workspace(h, repo.root());

  auto s = call_ok("ship_status");
  EXPECT_EQ(s["dirty_files"], 0);
  EXPECT_EQ(GitRepo::read_bytes(index), before);
  // The case is one git itself would rewrite the index for.
  repo.git("status --porcelain");
  EXPECT_NE(GitRepo::read_bytes(index), before);
}

TEST_F(ShipCommand, StatusOfACleanRepositoryWithoutRemoteOnADetachedHead) {
  GitRepo repo;
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  repo.git("checkout -q --detach");
  tools.add("gh", "exit 1");
  open_workspace(h, repo.root());

  auto s = call_ok("ship_status");
  EXPECT_EQ(s["is_git_repo"], true);
  EXPECT_EQ(s["branch"], nullptr);
  EXPECT_EQ(s["remote_url"], nullptr);
  EXPECT_EQ(s["dirty_files"], 0);
  EXPECT_EQ(s["gh_installed"], true);
  EXPECT_EQ(s["gh_authed"], false);
}

TEST_F(ShipCommand, StatusOfAFolderWithoutRepositoryIgnoresWhatTheProbesPrint) {
  TempDir root;
  tools.add("git",
            "case \"$1\" in rev-parse) echo 'fatal: not a git repository' >&2; exit 128;; esac\n"
            "printf 'main\\n?? a\\n?? b\\n'; exit 0");
  open_workspace(h, root.path());
  auto s = call_ok("ship_status");
  EXPECT_EQ(s["is_git_repo"], false);
  EXPECT_EQ(s["branch"], nullptr);
  EXPECT_EQ(s["remote_url"], nullptr);
  EXPECT_EQ(s["dirty_files"], 0);
  EXPECT_EQ(tools.calls("git").size(), 4u);
}

TEST_F(ShipCommand, StatusDoesNotUseARepositoryOfAParentFolder) {
  GitRepo parent;
  parent.write("sub/file.txt", "x\n");
  parent.commit_all("first");
  parent.write("sub/file.txt", "changed\n");
  open_workspace(h, parent.root() / "sub");

  ASSERT_EQ(parent.git_rc("-C sub rev-parse --is-inside-work-tree").rc, 0);  // what plain git would do
  auto s = call_ok("ship_status");
  EXPECT_EQ(s["is_git_repo"], false);
  EXPECT_EQ(s["branch"], nullptr);
  EXPECT_EQ(s["dirty_files"], 0);
}

TEST_F(ShipCommand, StatusProbesRunAtTheSameTime) {
  TempDir root;
  tools.add("git", "sleep 1; exit 0");
  tools.add("gh", "sleep 1; exit 0");
  open_workspace(h, root.path());
  auto start = std::chrono::steady_clock::now();
  auto s = call_ok("ship_status");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s["is_git_repo"], true);
  EXPECT_EQ(s["gh_authed"], true);
  // One after another the five probes would take five seconds.
  EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
}

TEST_F(ShipCommand, StatusWithoutAnExecutableGhStartsNoGh) {
  TempDir root;
  tools.add("gh", "exit 0", /*executable=*/false);
  open_workspace(h, root.path());
  auto s = call_ok("ship_status");
  EXPECT_EQ(s["gh_installed"], false);
  EXPECT_EQ(s["gh_authed"], false);
  EXPECT_EQ(call_ok("ship_list_gh_owners"), Json::array());
  EXPECT_FALSE(tools.ran("gh"));
}

TEST_F(ShipCommand, StatusFindsVercelInThePathOrInTheProject) {
  TempDir root;
  open_workspace(h, root.path());
  EXPECT_EQ(call_ok("ship_status")["vercel_installed"], false);
  write_file(root.path() / "node_modules/.bin/vercel", "");
  EXPECT_EQ(call_ok("ship_status")["vercel_installed"], true);
  fs::remove_all(root.path() / "node_modules");
  tools.add("vercel");
  EXPECT_EQ(call_ok("ship_status")["vercel_installed"], true);
}

TEST_F(ShipCommand, StatusReadsTheFrameworkFromPackageJson) {
  TempDir root;
  open_workspace(h, root.path());
  write_file(root.path() / "package.json", R"({"devDependencies":{"vite":"5"},"scripts":{"x":"next"}})");
  EXPECT_EQ(call_ok("ship_status")["detected_framework"], "next");
  write_file(root.path() / "package.json", "{\"vite\": \"\xff\"}");  // not UTF-8
  EXPECT_EQ(call_ok("ship_status")["detected_framework"], nullptr);
}

// --- ship_commit_push ---

class ShipPush : public ShipCommand {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_shell("git init -q --bare " + shell_quote(remote.path().string())).rc, 0);
    repo.write("a.txt", "1\n");
    repo.commit_all("first");
    repo.git("remote add origin " + shell_quote(remote.path().string()));
    repo.git("push -q -u origin main");
    open_workspace(h, repo.root());
  }
  std::string remote_head() {
    return GitRepo::trim(run_shell("git --git-dir=" + shell_quote(remote.path().string()) + " rev-parse main").out);
  }

  TempDir remote;
  GitRepo repo;
};

TEST_F(ShipPush, CommitsEveryChangeAndPushes) {
  repo.write("a.txt", "2\n");
  repo.write("dir/new.txt", "new\n");
  auto out = call_ok("ship_commit_push", {{"message", "Ship it"}});
  EXPECT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["exit_code"], 0);
  EXPECT_EQ(repo.git("status --porcelain"), "");
  EXPECT_EQ(repo.git("log -1 --format=%B"), "Ship it\n\n");
  EXPECT_EQ(remote_head(), repo.head());
  EXPECT_EQ(repo.git("show --name-only --format= HEAD"), "a.txt\ndir/new.txt\n");
}

TEST_F(ShipPush, AMessageWithShellSyntaxIsCommittedLiterally) {
  const std::string message = "fix $(touch PWNED) `touch PWNED2` it's \"quoted\"; touch PWNED3 && exit 1";
  repo.write("a.txt", "2\n");
  auto out = call_ok("ship_commit_push", {{"message", message}});
  EXPECT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(repo.git("log -1 --format=%B"), message + "\n\n");
  for (const char* name : {"PWNED", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(repo.exists(name)) << name;
    EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
  }
  EXPECT_EQ(remote_head(), repo.head());
}

TEST_F(ShipPush, ABlankMessageFailsBeforeAnyProcessStarts) {
  tools.add("git");
  for (const char* message : {"", "   ", "\t\n"}) {
    auto r = h.call("ship_commit_push", {{"message", message}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "commit message cannot be empty");
  }
  EXPECT_FALSE(tools.ran("git"));
}

TEST_F(ShipPush, AFailedPushIsAResultWithTheToolsComplaint) {
  repo.git("remote set-url origin " + shell_quote((remote.path() / "missing").string()));
  repo.write("a.txt", "2\n");
  const std::string before = repo.head();
  auto out = call_ok("ship_commit_push", {{"message", "local only"}});
  EXPECT_EQ(out["ok"], false);
  EXPECT_NE(out["exit_code"], 0);
  EXPECT_NE(out["stderr"].get<std::string>(), "");
  EXPECT_NE(repo.head(), before);  // the commit before the push stands
  EXPECT_EQ(repo.git("log -1 --format=%s"), "local only\n");
}

TEST_F(ShipPush, NothingToCommitStopsBeforeThePush) {
  tools.add("git", "case \"$1\" in commit) echo 'nothing to commit'; exit 1;; esac; exit 0");
  auto out = call_ok("ship_commit_push", {{"message", "noop"}});
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["exit_code"], 1);
  EXPECT_EQ(out["stdout"], "nothing to commit\n");
  EXPECT_EQ(tools.calls("git"), (Calls{{"add", "-A"}, {"commit", "-m", "noop"}}));
}

TEST_F(ShipCommand, CommitPushDoesNotUseARepositoryOfAParentFolder) {
  GitRepo parent;
  parent.write("sub/file.txt", "x\n");
  parent.commit_all("first");
  parent.write("sub/file.txt", "changed\n");
  const std::string head = parent.head();
  const std::string status = parent.git("status --porcelain");
  open_workspace(h, parent.root() / "sub");

  auto out = call_ok("ship_commit_push", {{"message", "wrong repo"}});
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(parent.head(), head);
  EXPECT_EQ(parent.git("status --porcelain"), status);
}

TEST_F(ShipCommand, CommitPushWithoutGitReportsItInTheOutput) {
  fs::remove(tools.dir() / "git");
  TempDir root;
  open_workspace(h, root.path());
  auto out = call_ok("ship_commit_push", {{"message", "m"}});
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["exit_code"], nullptr);
  EXPECT_EQ(out["stdout"], "");
  EXPECT_EQ(out["stderr"], "spawn error: `git` was not found on the login-shell PATH");
}

// --- ship_create_github_repo ---

TEST_F(ShipCommand, CreateRepoPassesOwnerNameAndVisibilityAsArguments) {
  GitRepo repo;
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  tools.add("gh", "echo created; exit 0");
  open_workspace(h, repo.root());

  auto out = call_ok("ship_create_github_repo", {{"name", "my-app"}, {"private", true}, {"owner", "  acme  "}});
  EXPECT_EQ(out, Json({{"stdout", "created\n"}, {"stderr", ""}, {"exit_code", 0}, {"ok", true}}));
  call_ok("ship_create_github_repo", {{"name", "my-app"}, {"private", false}, {"owner", nullptr}});
  call_ok("ship_create_github_repo", {{"name", "my-app"}, {"private", false}, {"owner", "   "}});
  EXPECT_EQ(tools.calls("gh"),
            (Calls{{"repo", "create", "acme/my-app", "--private", "--source", ".", "--push", "--remote", "origin"},
                   {"repo", "create", "my-app", "--public", "--source", ".", "--push", "--remote", "origin"},
                   {"repo", "create", "my-app", "--public", "--source", ".", "--push", "--remote", "origin"}}));
}

TEST_F(ShipCommand, CreateRepoRefusesNamesAndOwnersThatAreNotGithubNames) {
  TempDir root;
  tools.add("gh");
  open_workspace(h, root.path());
  struct Case {
    std::string name;
    Json owner;
    std::string error;
  } cases[] = {
      {"", nullptr, "repo name cannot be empty"},
      {"   ", "acme", "repo name cannot be empty"},
      {"$(touch PWNED)", nullptr, "invalid repo name: $(touch PWNED)"},
      {"--help", nullptr, "invalid repo name: --help"},
      {"-R", nullptr, "invalid repo name: -R"},
      {" my-app", nullptr, "invalid repo name:  my-app"},
      {"acme/app", nullptr, "invalid repo name: acme/app"},
      {"app", "`touch PWNED`", "invalid owner: `touch PWNED`"},
      {"app", "-acme", "invalid owner: -acme"},
      {"app", "ac me", "invalid owner: ac me"},
      {"app", "acme/x", "invalid owner: acme/x"},
  };
  for (const auto& c : cases) {
    auto r = h.call("ship_create_github_repo", {{"name", c.name}, {"private", false}, {"owner", c.owner}});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(tools.ran("gh"));
  EXPECT_FALSE(fs::exists(root.path() / ".git"));
  EXPECT_FALSE(fs::exists(root.path() / "PWNED"));
}

TEST_F(ShipCommand, CreateRepoGivesAFolderItsOwnRepositoryWithACommit) {
  GitRepo parent;
  parent.write("keep.txt", "x\n");
  parent.commit_all("parent");
  const std::string parent_head = parent.head();
  const fs::path root = parent.root() / "app";
  write_file(root / "index.html", "<p>hi</p>\n");
  tools.add("gh", "git rev-parse --show-toplevel");
  open_workspace(h, root);

  auto out = call_ok("ship_create_github_repo", {{"name", "app"}, {"private", true}, {"owner", nullptr}});
  EXPECT_EQ(out["ok"], true) << out.dump();
  // gh's own git sees the workspace's repository, not the parent's.
  EXPECT_EQ(out["stdout"], root.string() + "\n");
  EXPECT_TRUE(fs::is_directory(root / ".git"));
  auto tracked = run_shell("git -C " + shell_quote(root.string()) + " ls-files");
  EXPECT_EQ(tracked.rc, 0);
  EXPECT_NE(tracked.out.find("index.html"), std::string::npos);
  EXPECT_EQ(parent.head(), parent_head);
}

TEST_F(ShipCommand, CreateRepoWithoutGhReportsItInTheOutput) {
  TempDir root;
  open_workspace(h, root.path());
  auto out = call_ok("ship_create_github_repo", {{"name", "app"}, {"private", false}, {"owner", nullptr}});
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["stderr"], "spawn error: `gh` was not found on the login-shell PATH");
}

// --- ship_list_gh_owners ---

TEST_F(ShipCommand, ListOwnersGivesTheUserThenTheOrganisations) {
  TempDir root;
  open_workspace(h, root.path());
  tools.add("gh",
            "case \"$*\" in\n"
            "  'api user --jq .login') printf '  ada \\n' ;;\n"
            "  'api --paginate user/orgs --jq .[].login') printf 'acme\\r\\n\\n  beta  \\n' ;;\n"
            "  *) exit 2 ;;\n"
            "esac");
  EXPECT_EQ(call_ok("ship_list_gh_owners"), Json::parse(R"([{"login":"ada","kind":"user"},
      {"login":"acme","kind":"org"},{"login":"beta","kind":"org"}])"));
  EXPECT_EQ(tools.calls("gh"),
            (Calls{{"api", "user", "--jq", ".login"}, {"api", "--paginate", "user/orgs", "--jq", ".[].login"}}));
}

TEST_F(ShipCommand, ListOwnersFailuresOnlyShortenTheList) {
  TempDir root;
  open_workspace(h, root.path());
  tools.add("gh", "case \"$2\" in user) echo 'not logged in' >&2; exit 1;; esac; printf 'acme\\n'");
  EXPECT_EQ(call_ok("ship_list_gh_owners"), Json::parse(R"([{"login":"acme","kind":"org"}])"));
  tools.add("gh", "case \"$2\" in user) printf 'ada\\n';; *) printf 'acme\\n'; exit 1;; esac");
  EXPECT_EQ(call_ok("ship_list_gh_owners"), Json::parse(R"([{"login":"ada","kind":"user"}])"));
}

// --- ship_deploy_vercel ---

TEST_F(ShipCommand, DeployRunsTheInstalledClientAndFindsTheAddress) {
  TempDir root;
  open_workspace(h, root.path());
  tools.add("vercel",
            "echo 'Inspect: https://vercel.com/acme/app/abc' >&2\n"
            "echo 'Production: https://app-abc.vercel.app.'");
  auto out = call_ok("ship_deploy_vercel", {{"production", true}});
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["url"], "https://app-abc.vercel.app");
  call_ok("ship_deploy_vercel", {{"production", false}});
  EXPECT_EQ(tools.calls("vercel"), (Calls{{"--prod", "--yes"}, {"--yes"}}));
  std::vector<std::string> keys;
  for (auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"stdout", "stderr", "exit_code", "ok", "url"}));
}

TEST_F(ShipCommand, DeployTakesTheAddressFromTheErrorOutputOnlyWhenTheOutputHasNone) {
  TempDir root;
  open_workspace(h, root.path());
  tools.add("vercel", "echo 'Preview: https://err.vercel.app' >&2; echo 'see http://plain.vercel.app'; exit 1");
  auto out = call_ok("ship_deploy_vercel", {{"production", false}});
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["exit_code"], 1);
  EXPECT_EQ(out["url"], "https://err.vercel.app");
  // A piece that begins with a bracket is not an address; the error output is not consulted.
  tools.add("vercel",
            "echo 'https://err.vercel.app' >&2\n"
            "echo 'Ready (https://out.vercel.app)'; echo 'https://later.vercel.app'");
  EXPECT_EQ(call_ok("ship_deploy_vercel", {{"production", false}})["url"], "https://later.vercel.app");
  tools.add("vercel", "echo 'Error: not linked' >&2; exit 1");
  EXPECT_EQ(call_ok("ship_deploy_vercel", {{"production", false}})["url"], nullptr);
}

TEST_F(ShipCommand, DeployWithoutAnInstalledClientUsesNpxWithoutInstalling) {
  TempDir root;
  open_workspace(h, root.path());
  tools.add("npx", "echo 'https://via-npx.vercel.app'");
  auto out = call_ok("ship_deploy_vercel", {{"production", true}});
  EXPECT_EQ(out["url"], "https://via-npx.vercel.app");
  EXPECT_EQ(tools.calls("npx"), (Calls{{"--no-install", "vercel", "--prod", "--yes"}}));
}

TEST_F(ShipCommand, DeployWithNeitherClientNorNpxReportsItInTheOutput) {
  TempDir root;
  open_workspace(h, root.path());
  auto out = call_ok("ship_deploy_vercel", {{"production", false}});
  EXPECT_EQ(out, Json({{"stdout", ""},
                       {"stderr", "spawn error: neither `vercel` nor `npx` was found on the login-shell PATH"},
                       {"exit_code", nullptr},
                       {"ok", false},
                       {"url", nullptr}}));
}

// --- ship_open_url ---

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Zombies among this process's children whose command name is `comm`.
int zombie_children(const std::string& comm) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state == 'Z' && stat.substr(open + 1, close - open - 1) == comm) ++count;
  }
  return count;
}

TEST_F(ShipCommand, OpenUrlRefusesEverythingButHttpAndHttps) {
  tools.add("xdg-open");
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"", "empty url"},
      {"file:///etc/passwd", "refusing to open non-http(s) URL: file:///etc/passwd"},
      {"mailto:ada@example.com", "refusing to open non-http(s) URL: mailto:ada@example.com"},
      {"HTTPS://EXAMPLE.COM", "refusing to open non-http(s) URL: HTTPS://EXAMPLE.COM"},
      {"javascript:alert(1)", "refusing to open non-http(s) URL: javascript:alert(1)"},
      {" https://example.com", "refusing to open non-http(s) URL:  https://example.com"},
      {"velmar://open", "refusing to open non-http(s) URL: velmar://open"},
  };
  for (const auto& c : cases) {
    auto r = h.call("ship_open_url", {{"url", c.url}});
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(tools.ran("xdg-open"));
}

TEST_F(ShipCommand, OpenUrlLaunchesXdgOpenAndLeavesNoZombie) {
  tools.add("xdg-open", "exit 0");
  auto r = h.call("ship_open_url", {{"url", "http://localhost:5173/"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, nullptr);
  ASSERT_TRUE(wait_for([&] { return tools.ran("xdg-open") && tools.calls("xdg-open").size() == 1; }));
  EXPECT_EQ(tools.calls("xdg-open"), (Calls{{"http://localhost:5173/"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(zombie_children("xdg-open"), 0);
}

TEST_F(ShipCommand, OpenUrlDoesNotWaitForTheBrowser) {
  tools.add("xdg-open", "sleep 5");
  auto start = std::chrono::steady_clock::now();
  auto r = h.call("ship_open_url", {{"url", "https://example.com/a?b=$(touch PWNED)"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(wait_for([&] { return tools.ran("xdg-open") && tools.calls("xdg-open").size() == 1; }));
  EXPECT_EQ(tools.calls("xdg-open"), (Calls{{"https://example.com/a?b=$(touch PWNED)"}}));
}

TEST_F(ShipCommand, OpenUrlFallsBackToGio) {
  tools.add("gio");
  ASSERT_TRUE(h.call("ship_open_url", {{"url", "https://example.com"}}).ok());
  ASSERT_TRUE(wait_for([&] { return tools.ran("gio") && tools.calls("gio").size() == 1; }));
  EXPECT_EQ(tools.calls("gio"), (Calls{{"open", "https://example.com"}}));
}

TEST_F(ShipCommand, OpenUrlReportsALaunchFailure) {
  auto r = h.call("ship_open_url", {{"url", "https://example.com"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to launch `open`: No such file or directory");
  write_file(tools.dir() / "xdg-open", "#!/nonexistent/interpreter\n");
  fs::permissions(tools.dir() / "xdg-open", fs::perms(0755));
  r = h.call("ship_open_url", {{"url", "https://example.com"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to launch `open`: No such file or directory");
}

// --- the commands as bound in the catalogue ---

TEST(ShipCatalogue, CommandsNeedAWorkspace) {
  Harness h;
  for (auto [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"ship_status", Json::object()},
           {"ship_commit_push", {{"message", "m"}}},
           {"ship_create_github_repo", {{"name", "app"}, {"private", false}, {"owner", nullptr}}},
           {"ship_list_gh_owners", Json::object()},
           {"ship_deploy_vercel", {{"production", false}}},
       }) {
    auto r = h.call(cmd, args);
    ASSERT_FALSE(r.ok()) << cmd;
    EXPECT_EQ(r.error(), "no workspace open") << cmd;
  }
  auto r = h.call("ship_open_url", {{"url", "file:///x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refusing to open non-http(s) URL: file:///x");
}

}  // namespace
