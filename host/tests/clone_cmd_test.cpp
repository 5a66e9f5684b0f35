/*
 * Runs the clone command against real git repositories, small fake git scripts and servers inside
 * this process, and compares answers, error texts and what is left on disk. Each fixture test gets
 * a temporary tree with a bare repository to clone from, an empty work folder and its own HOME.
 * Requests go through the harness channel, or straight to clone_with_path where the test chooses
 * the search path. Loopback servers accept on a thread of their own and must outlive the clone
 * that talks to them. The tests of names, addresses and messages at the middle need no repository.
 */
#include "clone_cmd.h"

#include "harness.h"
#include "process_cmd.h"
#include "test_files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;
using namespace velmar::testing;

namespace {

// The git CLI is the oracle and the fixture maker.
ChildOutput sh(const std::string& script) {
  // The fixed identity lets commits succeed without any user configuration. A shell that cannot be
  // started throws, while a failing script is returned with its exit code for the caller to check.
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c", script};
  spec.env = environment_with({{"GIT_AUTHOR_NAME", "T"},
                               {"GIT_AUTHOR_EMAIL", "t@example.com"},
                               {"GIT_COMMITTER_NAME", "T"},
                               {"GIT_COMMITTER_EMAIL", "t@example.com"},
                               {"GIT_CONFIG_NOSYSTEM", "1"}});
  auto r = run_captured(spec);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

// Single quotes keep the shell from touching characters in the path; the path itself must not
// contain one.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Begins with the quote that closes the folder name, so it fits the message whatever the folder is
// called.
const std::string kAlreadyExists = "\" already exists in ";

// Owns the temporary tree and the HOME variable for one test. HOME belongs to the whole process,
// so TearDown has to put it back before the next test runs.
class CloneCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    base = make_temp_dir("velmar-clone");
    // No user git configuration or slow login profile leaks in from the developer's HOME.
    if (const char* home = std::getenv("HOME")) saved_home = home;
    fs::create_directories(base / "home");
    setenv("HOME", (base / "home").c_str(), 1);
    // An '@' in the folder lets a file:// address pass the scp-like test of the URL check.
    origin = base / "origin@local" / "app.git";
    work = base / "work";
    fs::create_directories(work);
    // Because of set -e, any failing step shows up in the exit code checked below. The branch is
    // pushed as main and HEAD of the bare repository is pointed at it, so a clone checks out
    // README.md whatever default branch name git was set up with.
    auto made = sh("set -e; git init -q --bare " + q(origin) + "; git init -q " + q(base / "seed") + "; cd " +
                   q(base / "seed") +
                   "; echo hello > README.md; git add README.md; git commit -q -m 'first commit';"
                   " git push -q " +
                   q(origin) + " HEAD:refs/heads/main; git -C " + q(origin) + " symbolic-ref HEAD refs/heads/main");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    url = "file://" + origin.string();
  }
  void TearDown() override {
    // A HOME that was unset is unset again, not left as an empty string.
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
  // Empty when HOME was not set at all, which differs from HOME being an empty string.
  std::optional<std::string> saved_home;
};

TEST_F(CloneCommand, ClonesIntoANewFolderNamedAfterTheRepository) {
  // Blanks and a tab around both values must be trimmed: the path in the answer is compared
  // exactly.
  auto r = clone("  " + url + "  ", " " + work.string() + "\t");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json((work / "app").string()));
  auto log = sh("git -C " + q(work / "app") + " log --format=%s");
  EXPECT_EQ(log.out, "first commit\n");
  // The one-off settings must not stay in the user's new repository.
  auto askpass = sh("git -C " + q(work / "app") + " config --local --get core.askPass");
  // git config --get exits with a non-zero code when the key is missing, so failure is the wanted
  // outcome here.
  EXPECT_NE(askpass.exit_code, 0) << askpass.out;

  // The second attempt must fail without touching the first clone, whose history is read once more
  // below.
  auto again = clone(url, work.string());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(),
            "A folder named \"app\" already exists in " + work.string() + ".\n\nMove or rename it, then try again.");
  EXPECT_EQ(sh("git -C " + q(work / "app") + " log --format=%s").out, "first commit\n");
}

TEST_F(CloneCommand, AFailedCloneLeavesNoFolderBehind) {
  auto missing_url = "file://" + (base / "origin@local" / "missing.git").string();
  auto r = clone(missing_url, work.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("git clone failed.\n\n", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("missing.git"), std::string::npos) << r.error();
  // symlink_status does not follow links, so even a dangling link with this name would count as
  // something left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "missing")));
  EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(CloneCommand, TwoClonesIntoOneFolderKeepTheWinner) {
  auto msg = [&] {
    return velmar::testing::Harness::message("clone_repo", {{"url", url}, {"targetDir", work.string()}});
  };
  // Both requests are posted before either answer is awaited, so they can overlap.
  auto a = h.post_async(msg());
  auto b = h.post_async(msg());
  Json ra = Json::parse(a.get()), rb = Json::parse(b.get());
  // The two booleans add up to the number of successful clones, and the folder may go to just one
  // of them.
  int wins = ra.at("ok").get<bool>() + rb.at("ok").get<bool>();
  ASSERT_EQ(wins, 1) << ra.dump() << rb.dump();
  // Which request wins is left open; the other must get the ordinary message about an existing
  // folder.
  const Json& loser = ra.at("ok").get<bool>() ? rb : ra;
  EXPECT_NE(loser.at("error").get<std::string>().find(kAlreadyExists), std::string::npos) << loser.dump();
  // A clean tree makes git status print nothing, so the output is the content of README.md alone.
  // This shows that the losing request did not remove or alter the winner's files.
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
  // Each row passes the checks that come before the one it fails. The last row names a remote
  // host, yet gets the folder message because the check is made before git is started.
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
  // The search path names a folder that does not exist and then two empty entries. The empty ones
  // must not be taken as the current directory, as a shell would do.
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
  // The script has two roles. Asked for config it runs config_answer, which exits; otherwise it
  // creates a partial repository at its last argument, prints its arguments and environment to
  // stderr and exits with 1. That failure is what carries the printed text back in the error
  // message.
  auto fake = [&](const std::string& config_answer) {
    std::ofstream(bin / "git") << "#!/bin/sh\n"
                                  "if [ \"$1\" = config ]; then "
                               << config_answer
                               << "; fi\n"
                                  "for a in \"$@\"; do last=$a; done\n"
                                  "/bin/mkdir -p \"$last/.git\" && : > \"$last/.git/partial\"\n"
                                  "echo \"args: $*\" >&2\n"
                                  "echo \"ssh: $GIT_SSH_COMMAND|$GIT_TERMINAL_PROMPT|$GIT_ASKPASS|"
                                  "$GIT_HTTP_LOW_SPEED_LIMIT/$GIT_HTTP_LOW_SPEED_TIME|$PATH\" >&2\n"
                                  "exit 1\n";
    fs::permissions(bin / "git", fs::perms::owner_all);
  };
  const std::string dest = (work / "app").string();
  // The two -c settings apply to this one run. The first turns off git's ext transport, which
  // starts commands named in an address, and the -- keeps an address from being read as an option.
  const std::string args =
      "args: -c protocol.ext.allow=never -c core.askPass=true clone --progress -- " + url + " " + dest;
  // If git config has no answer, the ssh command that never prompts is supplied. If it prints a
  // command of the user's own, GIT_SSH_COMMAND stays empty so that the user's setting is not
  // overridden.
  const std::pair<std::string, std::string> cases[] = {
      {"exit 1", "ssh: ssh -o BatchMode=yes -o ConnectTimeout=20|0|/bin/true|1000/60|" + bin.string()},
      {"echo 'ssh -i ~/.ssh/work'; exit 0", "ssh: |0|/bin/true|1000/60|" + bin.string()},
  };
  for (const auto& [config_answer, env_line] : cases) {
    // The script is rewritten for each case. The second case also needs the destination gone,
    // which the check at the end of the first one confirms.
    fake(config_answer);
    auto r = clone_with_path(url, work.string(), bin.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "git clone failed.\n\n" + args + "\n" + env_line);
    EXPECT_FALSE(fs::exists(work / "app")) << "the folder this call made is removed with git's partial work";
  }
}

TEST(CloneNames, DeriveRepoName) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://github.com/team/app.git", "app"},
      {"git@github.com:team/app.git/", "app"},
      {"git@github.com:", std::nullopt},
      {"https://github.com/team/app/.git", std::nullopt},
      {"https://host/team/repo.git.git", "repo"},
      {"https://host/team/my app", "my app"},
      {"plain", "plain"},
      {"https://host/team/app///", "app"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(derive_repo_name(url), name) << url;
}

TEST(CloneNames, LooksLikeGitUrl) {
  // An address with a scheme may contain spaces, and its scheme must be in lower case. Without
  // one, both an @ and a colon are needed and blanks are refused. The length 9 in the last row
  // keeps the zero byte and the x after it, which a plain literal would lose.
  const std::pair<std::string, bool> cases[] = {
      {"https://github.com/u/r.git", true}, {"http://h/r", true},         {"git://h/r", true},
      {"ssh://git@h/r.git", true},          {"git@h:u/r.git", true},      {"h:u/r.git", false},
      {"me@h:u/my repo.git", false},        {"https://h/u/my app", true}, {"HTTPS://h/r", false},
      {"file:///tmp/r.git", false},         {"/tmp/r.git", false},        {std::string("git@h:r\0x", 9), false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(looks_like_git_url(url), ok) << url;
}

TEST(CloneNames, FailureMessages) {
  const std::string url = "https://h/u/r.git";
  const std::string auth_head =
      "Authentication failed.\n\nFor private repos, make sure you've signed in to git:\n"
      "  \u2022 SSH: your key needs to be in `ssh-agent`\n"
      "  \u2022 HTTPS: GitHub CLI (`gh auth login`) is the easiest setup\n\nGit said: ";
  // A lower-case "repository not found" wins over "Permission denied", as the third row shows; the
  // fourth has other capitals and so gets the sign-in help. Those two messages quote the last line
  // that is not blank, while the general one carries the whole trimmed text.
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
  auto dir = make_temp_dir("velmar-clone");
  fs::create_directories(dir / "a" / "git");  // a folder named git does not count
  fs::create_directories(dir / "b");
  // The file has no execute permission and is still found: what counts is that it is a regular
  // file.
  std::ofstream(dir / "b" / "git") << "";
  fs::create_directories(dir / "c");
  fs::create_symlink(dir / "b" / "git", dir / "c" / "git");
  // Skips two empty entries and the folder named git in a, then stops at b.
  EXPECT_EQ(find_git("::" + (dir / "a").string() + ":" + (dir / "b").string()), dir / "b" / "git");
  // A link to a regular file counts, and the path of the link is returned, not its target.
  EXPECT_EQ(find_git((dir / "c").string()), dir / "c" / "git");
  EXPECT_EQ(find_git((dir / "a").string()), std::nullopt);
  EXPECT_EQ(find_git(""), std::nullopt);
  fs::remove_all(dir);
}

}  // namespace

// Loopback servers: git's own daemon and smart HTTP backend behind a socket of this process,
// a port that refuses, and a server that accepts and then says nothing.
namespace {

// Accepts connections on one background thread and runs the handler on that same thread, so they
// are served one after another. The destructor waits for the thread, so a handler that never
// returns would hang the test.
class LoopbackServer {
 public:
  // `serve` gets each accepted connection and must close it.
  explicit LoopbackServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
    // Close-on-exec keeps this socket out of the git processes that the tests start.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is left at 0, so the system picks a free one, which getsockname then reads back.
    // Listening starts before the port is known to anyone, so a client cannot come too early.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe2(stop_, O_CLOEXEC) != 0)
      throw std::runtime_error("loopback server: " + std::string(strerror(errno)));
    port_ = ntohs(addr.sin_port);
    // Started last, because loop() reads the socket and the pipe set up above.
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopbackServer() {
    // A byte in the pipe wakes the poll in loop(). The thread is joined before anything is closed,
    // so it cannot use a descriptor that is gone, and held_ can then be read without the lock.
    char b = 0;
    (void)!write(stop_[1], &b, 1);
    thread_.join();
    for (int c : held_) close(c);
    close(fd_);
    close(stop_[0]);
    close(stop_[1]);
  }
  int port() const { return port_; }
  // Connections that `serve` keeps open until the server goes.
  void hold(int conn) {
    // Handlers call this on the server thread.
    std::lock_guard<std::mutex> lk(mutex_);
    held_.push_back(conn);
  }

 private:
  void loop() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // A poll interrupted by a signal is simply tried again.
      if (poll(fds, 2, -1) < 0) continue;
      // The stop pipe is looked at before the listening socket, so connections still waiting at
      // shutdown are not served.
      if (fds[1].revents) return;
      int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) serve_(conn);
    }
  }
  std::function<void(int)> serve_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> held_;
  std::thread thread_;
};

// Starts `argv` with the connection (or `in`, when given) as standard input and `out` as
// standard output, and waits for it.
int run_on(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out) {
  // The duplicates on 0 and 1 lose the close-on-exec flag, so the child keeps them while the
  // originals close. Passing the same socket for both gives it a two-way conversation.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  // The backend's complaints (a missing repository) reach the client through its answer.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // These arrays only point into the strings of argv and env, which outlive the spawn.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a full path.
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // -1 means the program did not start; otherwise the raw wait status is returned, not the exit
  // code.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Reads until end of file; a read error ends the loop the same way, with what has arrived so far.
std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a client
// that has gone away into an error return; without it SIGPIPE would end the test process.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct HttpRequest {
  std::string method, path, query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Reads the head, then a chunked or counted body, and returns false if the connection ends before
// the request is complete.
bool read_request(int conn, HttpRequest& req) {
  std::string data;
  char buf[65536];
  std::size_t head_end;
  // The search runs over all the data so far, because the blank line can be split between two
  // reads.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(conn, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream head(data.substr(0, head_end));
  std::string target, version, line;
  head >> req.method >> target >> version;
  // Drops the carriage return left after the version, so the loop starts at the first header.
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Header names may come in any case and are looked up in lower case. The cast to unsigned char
    // is needed because tolower is undefined for negative values.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    req.headers[name] = trim_unicode(line.substr(colon + 1));
  }
  auto q = target.find('?');
  // Without a question mark q is npos, and substr then takes the whole target.
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.query = target.substr(q + 1);
  // Part of the body may have arrived together with the head and must not be lost.
  std::string rest = data.substr(head_end + 4);
  auto more = [&] {
    ssize_t n = recv(conn, buf, sizeof buf, 0);
    if (n <= 0) return false;
    rest.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  // git sends a large request body in chunks, without a Content-Length.
  if (req.headers["transfer-encoding"] == "chunked") {
    for (;;) {
      std::size_t eol;
      while ((eol = rest.find("\r\n")) == std::string::npos)
        if (!more()) return false;
      // The size is hexadecimal, and stoul stops at the first other character, so a chunk
      // extension is ignored.
      std::size_t size = std::stoul(rest.substr(0, eol), nullptr, 16);
      // A chunk is its size line, the data and a line break after each. For "5\r\nhello\r\n", eol
      // is 1 and size is 5: the data starts at 3, and 1 + 2 + 5 + 2 = 10 bytes are erased.
      while (rest.size() < eol + 2 + size + 2)
        if (!more()) return false;
      req.body += rest.substr(eol + 2, size);
      rest.erase(0, eol + 2 + size + 2);
      if (size == 0) return true;
    }
  }
  // A request without the header, such as a GET, has no body.
  std::size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
  while (rest.size() < length)
    if (!more()) return false;
  req.body = rest.substr(0, length);
  return true;
}

// One request per connection, handed to git's smart HTTP backend as CGI; paths under /private/
// demand credentials the way a private repository on a hosting site does.
void serve_http_backend(int conn, const fs::path& project_root) {
  HttpRequest req;
  if (!read_request(conn, req)) {
    close(conn);
    return;
  }
  // Answered before git is started, so no such repository has to exist; the Basic challenge is
  // what makes git look for credentials.
  if (req.path.rfind("/private/", 0) == 0) {
    send_all(conn,
             "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"git\"\r\nContent-Length: 0\r\n"
             "Connection: close\r\n\r\n");
    close(conn);
    return;
  }
  // This is the child's whole environment. CONTENT_LENGTH is taken from the body as read, because
  // the chunk sizes have been removed by now. GIT_HTTP_EXPORT_ALL serves repositories that carry
  // no export marker file.
  std::vector<std::string> env = {"GIT_PROJECT_ROOT=" + project_root.string(),
                                  "GIT_HTTP_EXPORT_ALL=1",
                                  "REQUEST_METHOD=" + req.method,
                                  "PATH_INFO=" + req.path,
                                  "QUERY_STRING=" + req.query,
                                  "CONTENT_LENGTH=" + std::to_string(req.body.size()),
                                  "GIT_CONFIG_NOSYSTEM=1",
                                  "HOME=" + project_root.string(),
                                  "PATH=/usr/bin:/bin",
                                  "REMOTE_ADDR=127.0.0.1"};
  // Passed on only if the client sent them. Git-Protocol selects the protocol version, and
  // Content-Encoding tells the backend that the body is compressed.
  for (const auto& [header, var] : {std::pair<std::string, std::string>{"content-type", "CONTENT_TYPE"},
                                    {"git-protocol", "HTTP_GIT_PROTOCOL"},
                                    {"content-encoding", "HTTP_CONTENT_ENCODING"}})
    if (req.headers.count(header)) env.push_back(var + "=" + req.headers[header]);
  // The body goes through a file: a pipe could fill while git's answer is not yet read.
  char body_name[] = "/tmp/velmar-cgi-XXXXXX";
  int body_fd = mkostemp(body_name, O_CLOEXEC);
  // The open descriptor keeps the file alive without a name, so it vanishes on close whatever
  // happens in between.
  unlink(body_name);
  (void)!write(body_fd, req.body.data(), req.body.size());
  // The child shares the file offset. Without going back to the start, it would begin reading at
  // the end and see an empty body.
  lseek(body_fd, 0, SEEK_SET);
  char out_name[] = "/tmp/velmar-cgi-XXXXXX";
  int out_fd = mkostemp(out_name, O_CLOEXEC);
  unlink(out_name);
  run_on({"/usr/bin/git", "http-backend"}, env, body_fd, out_fd);
  // The child's writes moved the shared offset to the end of the answer.
  lseek(out_fd, 0, SEEK_SET);
  std::string cgi = read_all(out_fd);
  close(body_fd);
  close(out_fd);
  auto split = cgi.find("\r\n\r\n");
  std::size_t sep = 4;
  // The head may end with either kind of blank line, and the earlier one counts, since the binary
  // body can contain the other by chance. With neither present, split stays npos and the body is
  // empty.
  if (split == std::string::npos || cgi.find("\n\n") < split) split = cgi.find("\n\n"), sep = 2;
  // A CGI answer without a Status line means success.
  std::string status = "200 OK", headers;
  std::istringstream lines(cgi.substr(0, split));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Status is meant for the server and not the client: "Status: 404 Not Found" becomes the first
    // line "HTTP/1.1 404 Not Found".
    if (line.rfind("Status:", 0) == 0)
      status = trim_unicode(line.substr(7));
    else if (!line.empty())
      headers += line + "\r\n";
  }
  std::string body = split == std::string::npos ? "" : cgi.substr(split + sep);
  // The length is computed from the body, and the connection closes after it, matching the one
  // request read per connection.
  send_all(conn, "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
  close(conn);
}

// Adds clones with an explicit search path and one shared check of a successful result.
class CloneLoopback : public CloneCommand {
 protected:
  // Searched as the login-shell PATH would be; no login shell is started for these.
  CommandResult clone_here(const std::string& u) {
    return clone_with_path(u, work.string(), std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  }
  void expect_cloned(CommandResult r) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json((work / "app").string()));
    EXPECT_EQ(sh("git -C " + q(work / "app") + " log --format=%s").out, "first commit\n");
    EXPECT_EQ(sh("cat " + q(work / "app" / "README.md")).out, "hello\n");
  }
};

TEST_F(CloneLoopback, ClonesFromGitsOwnDaemon) {
  const fs::path served = origin.parent_path();
  LoopbackServer daemon([&](int conn) {
    // With --inetd the daemon holds a single conversation over standard input and output, so the
    // connection is passed as both. The base path turns /app.git into the repository in the
    // fixture's folder.
    run_on({"/usr/bin/git", "daemon", "--inetd", "--export-all", "--base-path=" + served.string()},
           {"PATH=/usr/bin:/bin", "HOME=" + served.string(), "GIT_CONFIG_NOSYSTEM=1"}, conn, conn);
    close(conn);
  });
  const std::string at = "git://127.0.0.1:" + std::to_string(daemon.port());
  expect_cloned(clone_here(at + "/app.git"));

  // The same server is used again, so the failure is due to the name and not to the connection.
  auto missing = clone_here(at + "/missing.git");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("git clone failed.\n\n", 0), 0u) << missing.error();
  EXPECT_NE(missing.error().find("/missing.git"), std::string::npos) << missing.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "missing")));
}

TEST_F(CloneLoopback, ClonesOverSmartHttpAndExplainsMissingAndPrivateRepositories) {
  const fs::path served = origin.parent_path();
  LoopbackServer server([&](int conn) { serve_http_backend(conn, served); });
  const std::string at = "http://127.0.0.1:" + std::to_string(server.port());
  expect_cloned(clone_here(at + "/app.git"));
  // The new repository must remember the address exactly as it was given.
  EXPECT_EQ(sh("git -C " + q(work / "app") + " remote get-url origin").out, at + "/app.git\n");

  struct Case {
    std::string url, folder, head, said;
  };
  const Case cases[] = {
      {at + "/missing.git", "missing", "Repository not found.\n\nDouble-check the URL: " + at + "/missing.git\n\n",
       "not found"},
      // No prompt may ever appear: the call fails at once with the sign-in help.
      {at + "/private/secret.git", "secret",
       "Authentication failed.\n\nFor private repos, make sure you've signed in to git:\n",
       "Git said: fatal: Authentication failed for '" + at + "/private/secret.git/'"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto r = clone_here(c.url);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().rfind(c.head, 0), 0u) << r.error();
    EXPECT_NE(r.error().find("Git said: "), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.said), std::string::npos) << r.error();
    // A hidden prompt would wait for input, so the time limit catches it even if the final text
    // were right.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.url;
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / c.folder))) << c.folder;
  }
}

TEST_F(CloneLoopback, AClosedPortFailsAtOnceWithGitsText) {
  // Bound but not listening: the port stays ours and every connection is refused.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  // The two schemes use different transports in git, and both must fail quickly and leave the work
  // folder empty.
  for (const std::string scheme : {"http", "git"}) {
    const std::string u = scheme + "://127.0.0.1:" + port + "/app.git";
    auto start = std::chrono::steady_clock::now();
    auto r = clone_here(u);
    ASSERT_FALSE(r.ok()) << u;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << u;
    EXPECT_EQ(r.error().rfind("git clone failed.\n\n", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos) << r.error();
    // Transports word the failure differently; "onnect" matches both "Connect" and "connect".
    EXPECT_TRUE(r.error().find("refused") != std::string::npos || r.error().find("onnect") != std::string::npos)
        << r.error();
    EXPECT_TRUE(fs::is_empty(work)) << u;
  }
  close(fd);
}

TEST_F(CloneLoopback, AServerThatNeverAnswersIsGivenUpAfterTheLowSpeedTime) {
  // The handler refers to the object being constructed, which works because it runs only once a
  // client has connected, after the port is known. Holding the connection open without an answer
  // is what makes git wait.
  LoopbackServer silent([&](int conn) { silent.hold(conn); });
  // The limits git itself reads; the host's defaults only apply when they are unset.
  setenv("GIT_HTTP_LOW_SPEED_LIMIT", "1000", 1);
  // With a limit of 2 seconds, the lower bound below proves that git really waited. The upper
  // bound of 12 is far below the 60 seconds the host would otherwise set.
  setenv("GIT_HTTP_LOW_SPEED_TIME", "2", 1);
  auto start = std::chrono::steady_clock::now();
  auto r = clone_here("http://127.0.0.1:" + std::to_string(silent.port()) + "/app.git");
  auto took = std::chrono::steady_clock::now() - start;
  // Removed before the first ASSERT, since a failure there would leave the test early and pass the
  // limits on to later ones.
  unsetenv("GIT_HTTP_LOW_SPEED_LIMIT");
  unsetenv("GIT_HTTP_LOW_SPEED_TIME");
  ASSERT_FALSE(r.ok());
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(12));
  EXPECT_EQ(r.error().rfind("git clone failed.\n\n", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("too slow"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_empty(work));
}

// Processes whose command line mentions `needle`; a zombie's command line is empty.
std::vector<std::string> processes_mentioning(const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    // Only the entries in /proc made up of digits are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may exit between the listing and the read: its cmdline then reads as an error
    // (ESRCH), which the stream reader turns into an exception.
    std::string cmdline;
    const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) cmdline.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // Arguments are separated by zero bytes. With spaces instead, a needle that spans two
    // arguments, such as a program and its parameter, can match.
    for (auto& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(needle) != std::string::npos) found.push_back(pid + ": " + cmdline);
  }
  return found;
}

// Dying processes take a moment to leave /proc after their signal; this only waits for it.
std::vector<std::string> lingering(const std::string& needle) {
  auto left = processes_mentioning(needle);
  // Up to 100 waits of 50 ms, so 5 seconds; whatever is still there afterwards is returned for the
  // failure message.
  for (int i = 0; i < 100 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = processes_mentioning(needle);
  }
  return left;
}

bool wait_for_file(const fs::path& p) {
  // Gives up after 400 waits of 50 ms, which is 20 seconds.
  for (int i = 0; i < 400; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(CloneLoopback, CancelEndsTheCloneThatIsWaitingForTheServer) {
  // Nothing to cancel: null, and no cancel is kept for the next clone.
  auto idle = h.call("clone_cancel");
  ASSERT_TRUE(idle.ok()) << idle.error();
  EXPECT_EQ(*idle, Json(nullptr));
  const fs::path served = origin.parent_path();
  {
    LoopbackServer server([&](int conn) { serve_http_backend(conn, served); });
    // This clone runs right after the idle cancel and must succeed, which shows that the cancel
    // was not saved up.
    expect_cloned(h.call("clone_repo", {{"url", "http://127.0.0.1:" + std::to_string(server.port()) + "/app.git"},
                                        {"targetDir", work.string()}}));
  }
  fs::remove_all(work / "app");
  // A file of the user's next to the clone shows that the cleanup removes the new folder only.
  std::ofstream(work / "keep.txt") << "mine\n";

  // Declared before the server so that they outlive its thread, which uses them in the handler.
  std::mutex m;
  std::condition_variable cv;
  bool connected = false;
  LoopbackServer stalled([&](int conn) {
    stalled.hold(conn);
    std::lock_guard<std::mutex> lk(m);
    connected = true;
    cv.notify_all();
  });
  // The port makes this text specific to the clone under test, so it also serves to find its
  // processes.
  const std::string at = "127.0.0.1:" + std::to_string(stalled.port());
  // Posted without waiting, because the cancel has to be sent while the clone is still running.
  auto answer = h.post_async(velmar::testing::Harness::message(
      "clone_repo", {{"url", "http://" + at + "/app.git"}, {"targetDir", work.string()}}));
  {
    std::unique_lock<std::mutex> lk(m);
    // The condition is checked before sleeping, so a connection made before this point is not
    // missed.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return connected; }));
  }
  // git has written its repository skeleton before it asks the server anything.
  EXPECT_TRUE(fs::exists(work / "app" / ".git"));
  // Proves that the search does find the running git; otherwise the empty list expected after the
  // cancel would mean nothing.
  EXPECT_FALSE(processes_mentioning(at).empty());

  auto cancelled = h.call("clone_cancel");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(*cancelled, Json(nullptr));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Json env = Json::parse(answer.get());
  EXPECT_EQ(env, Json({{"ok", false}, {"error", "Clone cancelled"}}));
  EXPECT_EQ(lingering(at), std::vector<std::string>{}) << "git or a helper of it outlived the cancel";
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "app")));
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_EQ(sh("cat " + q(work / "keep.txt")).out, "mine\n");
  // ls -A also lists hidden names, so a leftover temporary folder would show up.
  EXPECT_EQ(sh("ls -A " + q(work)).out, "keep.txt\n");
}

// A git that ignores SIGTERM, as a wedged helper would, and leaves its partial files behind.
TEST_F(CloneCommand, CancelKillsAGitThatIgnoresTheSignalAndRemovesWhatItLeft) {
  auto bin = base / "fakebin";
  fs::create_directories(bin);
  // The script writes this file after setting its trap and creating its partial files, so once it
  // exists the cancel meets a git in exactly that state. It lies outside the work folder, which
  // must end up empty.
  const fs::path started = base / "started";
  // A sleep no other run on the machine has: a stray one from elsewhere must not fail this test.
  const std::string stuck = "/bin/sleep 600." + std::to_string(::getpid());
  // An ignored signal stays ignored across exec, so the sleep that replaces the shell does not
  // react to SIGTERM either. Programs are given by full path because the search path holds only
  // the fake folder.
  std::ofstream(bin / "git") << "#!/bin/sh\n"
                                "if [ \"$1\" = config ]; then exit 1; fi\n"
                                "trap '' TERM\n"
                                "for a in \"$@\"; do last=$a; done\n"
                                "/bin/mkdir -p \"$last/.git/objects\" && : > \"$last/.git/objects/partial\"\n"
                                "echo velmar-stuck-git > "
                             << q(started)
                             << "\n"
                                "exec "
                             << stuck << "\n";
  fs::permissions(bin / "git", fs::perms::owner_all);
  // Runs on another thread so that this one can send the cancel through the channel. The cancel
  // reaches a clone started directly as well.
  auto answer = std::async(std::launch::async, [&] { return clone_with_path(url, work.string(), bin.string()); });
  ASSERT_TRUE(wait_for_file(started));
  auto cancelled = h.call("clone_cancel");
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  // The sleep would last over 600 seconds, so an answer within 30 means it was ended by force.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Clone cancelled");
  EXPECT_EQ(lingering(stuck), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(work)) << "the folder the clone made goes, with what git left in it";
}

}  // namespace
