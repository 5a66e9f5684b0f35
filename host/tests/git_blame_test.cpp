/*
 * Checks the git_blame command by sending it through a Harness and comparing its JSON answer, line
 * by line, with what `git blame --porcelain` prints for the same file on disk. oracle_blame turns
 * the CLI's text into CliLine records, and blame makes the call and reports a failure to the
 * running test. BlameHistory supplies a three-commit history, while the other tests build their
 * own. An all-zero id from the CLI stands for a local line, which the command reports with an
 * empty sha and local_marker true. The tests that change PATH do so through ScopedPath, so that
 * the oracle and later tests still find git.
 */
#include "git_blame.h"
#include "security.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>

#include "git_fixture.h"

namespace velmar::testing {
namespace {

// The expected values for one line of the file; `time` is the committer's, in seconds, and `email`
// comes without its angle brackets.
struct CliLine {
  std::string sha, author, email, summary;
  std::int64_t time = 0;
};

// `git blame --porcelain` of the file as it is on disk, one record per line.
std::vector<CliLine> oracle_blame(GitRepo& repo, const std::string& path, const std::string& config = "") {
  // `config` goes ahead of the subcommand because git accepts `-c key=value` only there.
  const auto lines = lines_of(repo.git(config + " blame --porcelain -- " + shell_quote(path)));
  // Porcelain output gives a commit's author, mail, time and summary only where the commit first
  // appears, so the details are kept here by id and copied for its later lines.
  std::map<std::string, CliLine> commits;
  std::vector<CliLine> out;
  std::string current;
  for (const auto& l : lines) {
    if (l.empty()) continue;
    // The tab marks the line's own text, which ends the record: the headers of its commit have
    // been read by now, so the copy is complete.
    if (l[0] == '\t') {
      out.push_back(commits[current]);
      continue;
    }
    const auto sp = l.find(' ');
    // A header without a space, such as `boundary`, becomes a key with an empty value, since
    // substr(0, npos) takes the whole line.
    const std::string key = l.substr(0, sp), value = sp == std::string::npos ? "" : l.substr(sp + 1);
    // A full 40-digit lower-case id opens a record. The all-zero id of an uncommitted line passes
    // too, so local lines get an entry like any other.
    if (key.size() == 40 && key.find_first_not_of("0123456789abcdef") == std::string::npos) {
      current = key;
      commits[current].sha = key;
    } else if (key == "author") {
      commits[current].author = value;
    } else if (key == "author-mail") {
      commits[current].email = value.substr(1, value.size() - 2);
    } else if (key == "committer-time") {
      // The command's commit_time is compared with the committer's time, not the author's.
      commits[current].time = std::stoll(value);
    } else if (key == "summary") {
      commits[current].summary = value;
    }
  }
  return out;
}

// Builds shell assignments to put before a git command. Author and committer date both become
// `when`, in UTC, so that the times in the history are fixed. The email is inserted unquoted and
// must hold no character special to the shell.
std::string env_for(const std::string& name, const std::string& email, std::int64_t when) {
  const std::string date = shell_quote(std::to_string(when) + " +0000");
  return "GIT_AUTHOR_NAME=" + shell_quote(name) + " GIT_AUTHOR_EMAIL=" + email + " GIT_AUTHOR_DATE=" + date +
         " GIT_COMMITTER_DATE=" + date;
}

// EXPECT is used because ASSERT cannot return from a function with a result. After a failure the
// caller gets a null Json, whose size is 0, so a size check that follows fails as well.
Json blame(Harness& h, const std::string& path) {
  auto r = h.call("git_blame", {{"path", path}});
  EXPECT_TRUE(r.ok()) << path << ": " << r.error();
  return r.ok() ? *r : Json();
}

class BlameHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text;
    for (int i = 1; i <= 12; ++i) text += "line " + std::to_string(i) + "\n";
    repo.write("src/app.ts", text);
    repo.commit_all("first version", env_for("Alice", "alice@example.com", 1'700'000'000));

    repo.write("src/app.ts",
               "line 1\nline 2\nline three\nline 4\nline 5\ninserted a\ninserted b\nline 6\nline 7\nline 8\n"
               "line 9\nline 10\nline 11\nline 12\n");
    repo.commit_all("second: rename three, insert two", env_for("Bob", "bob@example.com", 1'700'100'000));

    repo.write("src/app.ts",
               "line 1\nline 2\nline three\nline 4\nline 5\ninserted a\ninserted b\nline 6\nline 7\n"
               "line 9\nline 10\nline 11\nline 12\nappended\n");
    repo.commit_all(long_summary, env_for("Carol", "carol@example.com", 1'700'200'000));
  }
  GitRepo repo;
  // 130 characters, more than the 120 the command keeps, so the third commit's summary has to come
  // back cut.
  const std::string long_summary = std::string(130, 's');
};

TEST_F(BlameHistory, CommittedFileMatchesTheCliLineByLine) {
  Harness h;
  open_workspace(h, repo.root());
  Json ours = blame(h, "src/app.ts");
  const auto cli = oracle_blame(repo, "src/app.ts");
  ASSERT_EQ(ours.size(), cli.size());
  // 12 + 2 - 1 + 1 lines. The fixed number keeps two equally wrong or empty answers from passing
  // as a match.
  ASSERT_EQ(cli.size(), 14u);
  for (std::size_t i = 0; i < cli.size(); ++i) {
    const Json& b = ours[i];
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(b["line"], i + 1);
    EXPECT_EQ(b["sha_full"], cli[i].sha);
    EXPECT_EQ(b["sha"], cli[i].sha.substr(0, 7));
    EXPECT_EQ(b["author"], cli[i].author);
    EXPECT_EQ(b["author_email"], cli[i].email);
    EXPECT_EQ(b["commit_time"], cli[i].time);
    EXPECT_EQ(b["local_marker"], false);
    // Leaves out the third commit, whose summary the CLI prints in full; its shortened form is
    // checked after the loop.
    if (cli[i].summary.size() <= 120) {
      EXPECT_EQ(b["summary"], cli[i].summary);
    }
  }
  EXPECT_EQ(ours[13]["summary"], std::string(120, 's') + "\u2026");
  std::vector<std::string> keys;
  // Collected in iteration order, so the comparison below fixes the sequence of the keys as well
  // as their names.
  for (auto it = ours[0].begin(); it != ours[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"line", "sha", "sha_full", "author", "author_email", "summary",
                                            "commit_time", "local_marker"}));
}

// One line is reworded and one inserted after `line three`, so the committed lines from there on
// move down by one: 14 + 1 = 15. The numbers in the answer must follow the file on disk, not the
// commit.
TEST_F(BlameHistory, LocalEditsAreMarkedAndTheRestRenumbered) {
  repo.write("src/app.ts",
             "line 1\nline 2 edited\nline three\nnew local line\nline 4\nline 5\ninserted a\ninserted b\nline 6\n"
             "line 7\nline 9\nline 10\nline 11\nline 12\nappended");  // and no final newline
  Harness h;
  open_workspace(h, repo.root());
  Json ours = blame(h, "src/app.ts");
  const auto cli = oracle_blame(repo, "src/app.ts");
  ASSERT_EQ(ours.size(), cli.size());
  ASSERT_EQ(cli.size(), 15u);
  const std::string zero(40, '0');
  for (std::size_t i = 0; i < cli.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const Json& b = ours[i];
    EXPECT_EQ(b["line"], i + 1);
    // The whole object is compared for a local line, so a leftover commit detail or an additional
    // key would show.
    if (cli[i].sha == zero) {
      EXPECT_EQ(b, (Json{{"line", i + 1},
                         {"sha", ""},
                         {"sha_full", ""},
                         {"author", ""},
                         {"author_email", ""},
                         {"summary", ""},
                         {"commit_time", 0},
                         {"local_marker", true}}));
    } else {
      EXPECT_EQ(b["sha_full"], cli[i].sha);
      EXPECT_EQ(b["local_marker"], false);
    }
  }
  EXPECT_EQ(ours[1]["local_marker"], true);
  EXPECT_EQ(ours[3]["local_marker"], true);
}

TEST_F(BlameHistory, EveryKindOfLocalEditMatchesTheCli) {
  const char* variants[] = {
      "",  // placeholder for the committed text itself, set below
      "new top\nline 1\nline 2\nline three\nline 4\nline 5\ninserted a\ninserted b\nline 6\nline 7\nline 9\n"
      "line 10\nline 11\nline 12\nappended\n",
      "line 2\nline three\nline 4\nline 5\ninserted a\ninserted b\nline 6\nline 7\nline 9\nline 10\n",
      "line 1\nline 2\nX\nY\nZ\nW\ninserted b\nline 6\nline 7\nline 9\nline 10\nline 11\nline 12\nappended\n",
      "line 1\nline 9\nline 10\nnew\nline 11\nline 12\nappended\nmore\n",
      "appended\nline 12\nline 11\nline 10\n",
      "line 1\nline 2\nline three\n\n\nline 4\nline 5\ninserted a\ninserted b\nline 6\nline 7\nline 9\n"
      "line 10\nline 11\nline 12\nappended\n",
  };
  Harness h;
  open_workspace(h, repo.root());
  // Has to be read before the loop, which overwrites the file on each pass.
  const std::string committed = repo.read("src/app.ts");
  // A copy for each pass, so the placeholder can be replaced without changing the table.
  for (std::string text : variants) {
    if (text.empty()) text = committed;
    SCOPED_TRACE(text);
    repo.write("src/app.ts", text);
    // One harness serves all variants: an answer remembered from the previous text would fail
    // here.
    Json ours = blame(h, "src/app.ts");
    const auto cli = oracle_blame(repo, "src/app.ts");
    ASSERT_EQ(ours.size(), cli.size());
    for (std::size_t i = 0; i < cli.size(); ++i) {
      const bool local = cli[i].sha == std::string(40, '0');
      EXPECT_EQ(ours[i]["local_marker"], local) << "line " << i + 1;
      EXPECT_EQ(ours[i]["sha_full"], local ? "" : cli[i].sha) << "line " << i + 1;
    }
  }
}

// These paths give a successful empty array rather than an error: an untracked, an empty and a
// missing file, a folder, a FIFO and an enormous file.
TEST_F(BlameHistory, GivesNothingWhereThereIsNothingToBlame) {
  repo.write("untracked.ts", "x\n");
  repo.write("empty.ts", "");
  repo.git("add empty.ts");
  repo.git("commit -q -m empty");
  repo.write("empty.ts", "");
  // A plain blocking open of a FIFO without a writer would never return, so this also proves that
  // the command does not get stuck on one.
  ASSERT_EQ(::mkfifo((repo.root() / "pipe").c_str(), 0600), 0);
  // Sparse: reading it whole would take all memory.
  repo.write("src/huge.ts", "");
  // 1 << 40 bytes is 1 TiB, made by setting the size alone, without writing any data.
  std::filesystem::resize_file(repo.root() / "src" / "huge.ts", std::uintmax_t{1} << 40);
  Harness h;
  open_workspace(h, repo.root());
  for (const char* path : {"untracked.ts", "empty.ts", "no/such/file.ts", "src", "pipe", "src/huge.ts"})
    EXPECT_EQ(blame(h, path), Json::array()) << path;
  // A file that history knows but the disk no longer has counts as nothing to blame too.
  repo.remove("src/app.ts");
  EXPECT_EQ(blame(h, "src/app.ts"), Json::array());
}

TEST_F(BlameHistory, AbsolutePathsInsideAreAcceptedAndOutsideRefused) {
  Harness h;
  open_workspace(h, repo.root());
  EXPECT_EQ(blame(h, (repo.root() / "src/app.ts").string()).size(), 14u);
  // The `..` still resolves to a place inside the workspace, so the path is good although it
  // contains one.
  EXPECT_EQ(blame(h, "src/../src/app.ts").size(), 14u);
  TempDir outside;
  std::ofstream(outside.path() / "x.ts") << "x\n";
  // The link's own path lies inside the workspace, so a check of the text of `out/x.ts` alone
  // would not notice that it leads out.
  fs::create_symlink(outside.path(), repo.root() / "out");
  // Three ways out: an absolute path, a climb through the parent and a link. They must give the
  // same error.
  for (const std::string& path :
       {(outside.path() / "x.ts").string(), std::string("../x.ts"), std::string("out/x.ts")}) {
    auto r = h.call("git_blame", {{"path", path}});
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "path is outside the workspace") << path;
  }
}

TEST_F(BlameHistory, RefusesBinaryContentNearTheStartOnly) {
  // The length is given because the text holds a NUL, at which a plain C string would end: 7 + 1 +
  // 7 = 15 bytes.
  repo.write("src/app.ts", std::string("line 1\n\0line 2\n", 15));
  Harness h;
  open_workspace(h, repo.root());
  auto r = h.call("git_blame", {{"path", "src/app.ts"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "binary file — blame not supported");

  // Here the NUL comes at offset 7 + 8192 = 8199, and the same file is accepted as text.
  repo.write("src/app.ts", "line 1\n" + std::string(8192, 'x') + std::string("\0\n", 2));
  r = h.call("git_blame", {{"path", "src/app.ts"}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The NUL does not end a line: the long run, the NUL and the newline after it are one line.
  EXPECT_EQ(r->size(), 2u);
}

TEST(Blame, FinalNewlineChangesMatchTheCli) {
  struct Case {
    const char* committed;
    const char* on_disk;
  } cases[] = {
      {"a\nb\n", "a\nb"},    {"a\nb", "a\nb\n"},  {"a\nb", "a\nb"}, {"a\nb", "a\nc"},    {"a\nb\n", "a\nb\nc"},
      {"a\nb\nc\n", "a\nc"}, {"a\nb", "x\na\nb"}, {"a\n", "a\n\n"}, {"a\nb\nc", "a\nc"}, {"a", "b"},
      {"a\n", "a\nb\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.committed << " -> " << c.on_disk);
    GitRepo repo;
    repo.write("f.txt", c.committed);
    repo.commit_all("c");
    repo.write("f.txt", c.on_disk);
    Harness h;
    open_workspace(h, repo.root());
    Json ours = blame(h, "f.txt");
    const auto cli = oracle_blame(repo, "f.txt");
    ASSERT_EQ(ours.size(), cli.size());
    for (std::size_t i = 0; i < cli.size(); ++i)
      EXPECT_EQ(ours[i]["local_marker"], cli[i].sha == std::string(40, '0')) << "line " << i + 1;
  }
}

TEST(Blame, NeedsWorkspaceRepositoryAndCommits) {
  Harness h;
  auto r = h.call("git_blame", {{"path", "a"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no workspace open");

  // A folder with no repository is an error that carries the library's NotFound code, whereas a
  // repository without commits, further down, gives an empty answer.
  GitRepo folder(Init::Folder);
  open_workspace(h, folder.root());
  r = h.call("git_blame", {{"path", "a"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("code=NotFound (-3)"), std::string::npos) << r.error();

  GitRepo unborn;
  unborn.write("a.txt", "a\n");
  open_workspace(h, unborn.root());
  EXPECT_EQ(blame(h, "a.txt"), Json::array());
  EXPECT_FALSE(fs::exists(folder.root() / ".git"));  // blame never creates a repository
}

// Our commit for every line against the CLI's, the all-zero id standing for a local line.
void expect_same_commits(Harness& h, GitRepo& repo, const std::string& path) {
  Json ours = blame(h, path);
  const auto cli = oracle_blame(repo, path);
  // With an empty oracle and an empty answer the loop below would compare nothing and still pass.
  ASSERT_FALSE(cli.empty());
  // A failed ASSERT leaves this helper only; the calling test goes on with its next statement.
  ASSERT_EQ(ours.size(), cli.size());
  for (std::size_t i = 0; i < cli.size(); ++i) {
    const bool local = cli[i].sha == std::string(40, '0');
    EXPECT_EQ(ours[i]["line"], i + 1);
    EXPECT_EQ(ours[i]["sha_full"], local ? "" : cli[i].sha) << "line " << i + 1;
    EXPECT_EQ(ours[i]["local_marker"], local) << "line " << i + 1;
  }
}

TEST(BlameCli, AShallowCloneAttributesEveryLineToItsBoundary) {
  GitRepo origin;
  origin.write("f.txt", "one\ntwo\n");
  origin.commit_all("first");
  origin.write("f.txt", "one\ntwo\nthree\n");
  origin.commit_all("second");
  GitRepo clone(Init::Folder);
  fs::remove_all(clone.root());
  ASSERT_EQ(run_shell("git clone -q --depth 1 " + shell_quote("file://" + origin.root().string()) + " " +
                      shell_quote(clone.root().string()))
                .rc,
            0);
  clone.write("f.txt", "one\ntwo\nthree\nlocal\n");
  Harness h;
  open_workspace(h, clone.root());
  expect_same_commits(h, clone, "f.txt");
  Json ours = blame(h, "f.txt");
  ASSERT_EQ(ours.size(), 4u);
  EXPECT_EQ(ours[0]["sha_full"], clone.head());
  EXPECT_EQ(ours[0]["summary"], "second");
}

TEST(BlameCli, RepeatedLinesAndMergedHistoryMatchTheCli) {
  GitRepo repo;
  std::string text;
  // The six blocks differ only in their doc line. A diff can match such repeated lines in several
  // ways, and the commits agree only if the command picks the same one as the CLI.
  for (int i = 0; i < 6; ++i) text += "/**\n * doc " + std::to_string(i) + "\n */\nif (x) {\n} else {\n}\n";
  repo.write("src/a.c", text);
  repo.commit_all("base");
  repo.git("checkout -q -b side");
  std::string side;
  // The side branch rewords the doc lines of blocks 1, 3 and 5 and puts three lines, again like
  // the repeated ones, after block 2.
  for (int i = 0; i < 6; ++i)
    side += "/**\n * doc " + std::to_string(i) + (i % 2 ? " side" : "") + "\n */\nif (x) {\n} else {\n}\n" +
            (i == 2 ? "/**\n */\n} else {\n" : "");
  repo.write("src/a.c", side);
  repo.commit_all("side edits");
  repo.git("checkout -q main");
  // Main adds lines at the two ends only, apart from the side branch's edits, so the merge below
  // can join both without a conflict.
  repo.write("src/a.c", "/**\n * header\n */\n" + text + "else\n}\n");
  repo.commit_all("main edits");
  repo.git("merge -q --no-edit side");
  Harness h;
  open_workspace(h, repo.root());
  expect_same_commits(h, repo, "src/a.c");
  // The local lines at both ends repeat lines found throughout the file, which invites matching
  // them with the wrong committed line.
  repo.write("src/a.c", "} else {\n/**\n" + repo.read("src/a.c") + "/**\n */\n");
  expect_same_commits(h, repo, "src/a.c");
}

// PATH set for the life of a test, restored after it.
class ScopedPath {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv gave. PATH
  // belongs to the whole process, so the change also reaches git runs made by the test itself.
  explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }
  // A copy would set PATH a second time when it is destroyed, possibly long after the scope that
  // meant to change it.
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string old_;
};

TEST_F(BlameHistory, WithoutGitOnThePathTheLibraryAnswers) {
  repo.write("src/app.ts", "new top\n" + repo.read("src/app.ts"));
  // The library's diff has no indent heuristic.
  const auto cli = oracle_blame(repo, "src/app.ts", "-c diff.indentHeuristic=false");
  Harness h;
  open_workspace(h, repo.root());
  Json ours;
  {
    // Limited to the one call: the oracle above needs the real git and has already run, and PATH
    // is back before the comparison.
    ScopedPath empty("/nonexistent");
    ours = blame(h, "src/app.ts");
  }
  ASSERT_EQ(ours.size(), cli.size());
  for (std::size_t i = 0; i < cli.size(); ++i) {
    const bool local = cli[i].sha == std::string(40, '0');
    EXPECT_EQ(ours[i]["sha_full"], local ? "" : cli[i].sha) << "line " << i + 1;
    EXPECT_EQ(ours[i]["author"], local ? "" : cli[i].author) << "line " << i + 1;
  }
}

// A git on the PATH whose first blame stalls until it is stopped, telling the test through a
// FIFO that it has started; later calls go to the real git.
struct StallingGit {
  TempDir dir;
  // The read end of the FIFO; it becomes readable once the script has written to it.
  Fd started;
  // Declared last and so destroyed first: PATH stops naming `dir` before `dir` itself goes. It is
  // a pointer because the value is known only at the end of the constructor.
  std::unique_ptr<ScopedPath> path;
  StallingGit() {
    // Looked up before PATH changes. Afterwards `git` would name the script, which would then exec
    // itself over and over.
    const std::string real = GitRepo::trim(run_shell("command -v git").out);
    const fs::path fifo = dir.path() / "started";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With O_NONBLOCK the open returns although nobody writes yet, and since a reader now exists,
    // the script's `echo` into the FIFO does not block either.
    started = Fd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const fs::path script = dir.path() / "git";
    // mkdir succeeds for one caller only. The first run therefore reports and sleeps for 60
    // seconds, and later ones, finding the folder there, exec the real git. The script does not
    // look at its arguments, so the first call stalls whatever its subcommand.
    std::ofstream(script) << "#!/bin/sh\nif mkdir " << shell_quote((dir.path() / "once").string())
                          << " 2>/dev/null; then echo started > " << shell_quote(fifo.string())
                          << "; exec sleep 60; fi\nexec " << shell_quote(real) << " \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // The folder comes first so that its git wins; the rest of PATH stays because the script needs
    // mkdir and sleep.
    path = std::make_unique<ScopedPath>(dir.path().string() + ":" + std::getenv("PATH"));
  }
  // Waits up to 20 seconds and gives false when they pass without a report.
  bool wait_started() {
    pollfd p{started.get(), POLLIN, 0};
    return ::poll(&p, 1, 20'000) == 1;
  }
};

TEST_F(BlameHistory, ABlameInProgressHoldsNoOtherCommandAndANewerOneSupersedesIt) {
  StallingGit stall;
  Harness h;
  open_workspace(h, repo.root());
  auto first = h.post_async(Harness::message("git_blame", {{"path", "src/app.ts"}}));
  // Going on earlier could let a later call be the one that stalls, and the test would then hang
  // on the wrong request.
  ASSERT_TRUE(stall.wait_started());

  // Both commands must be answered while the first blame is still asleep, which the zero-length
  // wait below confirms.
  auto status = h.call("git_status");
  ASSERT_TRUE(status.ok()) << status.error();
  auto read = h.call("read_file", {{"path", "src/app.ts"}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_NE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  // A second blame of the same path gets its full, correct answer from the real git and in doing
  // so ends the first one.
  expect_same_commits(h, repo, "src/app.ts");
  // 20 seconds is well below the script's 60, so an answer in time means that the first blame was
  // stopped, not that it ran out its sleep.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Json env = Json::parse(first.get());
  EXPECT_EQ(env["ok"], false);
  EXPECT_EQ(env["error"], "blame superseded by a newer request for the same file");
}

// The limit is 120 bytes, but a character is never split. 119 letters and a two-byte é make 121
// bytes, so the cut moves back to 119; after 118 letters the é ends exactly at byte 120 and stays.
TEST(Blame, SummaryIsCutAtACharacterBoundary) {
  const std::string e_acute = "\xc3\xa9";
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(121, 'a'), std::string(120, 'a') + "\u2026"},
      {std::string(119, 'a') + e_acute, std::string(119, 'a') + "\u2026"},  // byte 120 is inside é
      {std::string(118, 'a') + e_acute + "b", std::string(118, 'a') + e_acute + "\u2026"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(blame_summary(c.in), c.out) << c.in.size();
}

}  // namespace
}  // namespace velmar::testing
