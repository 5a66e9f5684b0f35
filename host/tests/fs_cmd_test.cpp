/*
 * Runs the file commands against a real temporary folder and then compares three things: the
 * answer or exact error text, what is on disk, and the fs:change events the harness recorded. The
 * fixture opens base/app as the workspace before a test body runs, because the confined commands
 * fail until set_workspace has succeeded; base/outside holds a file whose contents show whether
 * anything got out. Calls go by command name and JSON arguments through the harness, whose state
 * keeps the open workspace and the paged listings between calls. Some tests add pressure from the
 * side: a second thread that swaps folders for links, a lowered file-size limit, or special files
 * that would block a reader.
 */
#include "fs_cmd.h"

#include "harness.h"
#include "security.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "channel.h"

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

using namespace velmar;
namespace fs = std::filesystem;
using namespace velmar::testing;

namespace {

// The names in a folder, sorted, temporaries included.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory_iterator has no defined order, so the names are sorted before they are compared
  // with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the order of the listing, unlike entries_of, so comparing its result also checks how
// read_dir sorted.
std::vector<std::string> names_of(const Json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing) out.push_back(e.at("name").get<std::string>());
  return out;
}

// base/app is the workspace; base/app2 and base/outside sit beside it.
class FsCommands : public ::testing::Test {
 protected:
  // The folders come first because set_workspace rejects a missing root. A failed ASSERT here
  // makes the test framework skip the test body, so no test runs without a workspace. The last
  // check matters to the whole fixture: expected paths are built from root, which holds only if
  // the command answers with that very spelling.
  void SetUp() override {
    base = make_temp_dir("velmar-fs");
    root = base / "app";
    fs::create_directories(root / "src");
    fs::create_directories(base / "outside");
    // The sentinel of the escape tests: its text must still be "secret" after commands have tried
    // to write or delete through links.
    write_file(base / "outside" / "secret.txt", "secret");
    auto set = h.call("set_workspace", {{"root", root.string()}});
    ASSERT_TRUE(set.ok()) << set.error();
    ASSERT_EQ(*set, Json(root.string()));
  }
  // remove_all takes links away without following them, so links that tests planted towards other
  // places do no harm here.
  void TearDown() override { fs::remove_all(base); }

  // Returns the change events since the start of the test, in the order they were sent. Nothing
  // clears the sink, so a second comparison in one test must list the earlier events too.
  std::vector<Json> fs_events() {
    std::vector<Json> out;
    for (auto& [name, payload] : h.sink.events())
      if (name == "fs:change") out.push_back(payload);
    return out;
  }
  static Json change(const std::string& kind, const fs::path& p) { return Json{{"kind", kind}, {"path", p.string()}}; }

  velmar::testing::Harness h;
  fs::path base, root;
};

using FsConfinement = FsCommands;

// Calls canonical_within_workspace directly, without a command in between, so that the resolved
// path itself can be compared. Links that end inside the workspace, outside it, nowhere and in a
// circle are laid out first.
TEST_F(FsConfinement, ResolvesAndConfinesPaths) {
  write_file(root / "README.md", "readme");
  write_file(base / "app2" / "x.ts", "");
  fs::create_directory_symlink(base / "outside", root / "out");
  fs::create_symlink(base / "outside" / "nothing.txt", root / "dangling");
  // A link to a folder that does not exist: a path below it must still be resolved to where it
  // would land, base/outside/newdir/x.txt, and be refused for that.
  fs::create_symlink(base / "outside" / "newdir", root / "dangdir");
  fs::create_directory_symlink(root / "src", root / "inlink");
  fs::create_symlink(root / "src" / "new.txt", root / "dangin");
  // A relative target counts from the link's own folder: from app/src, two steps up lead to base,
  // so the link means base/outside/x.
  fs::create_symlink("../../outside/x", root / "src" / "relout");
  fs::create_symlink("loop", root / "loop");

  const std::string r = root.string();
  // The message names the place the path resolves to, not the text that was asked for:
  // "out/new.txt" is reported as base/outside/new.txt.
  auto escapes = [&](const fs::path& p) { return "path " + p.string() + " escapes workspace " + r; };
  // A row expects success when resolved is set and then ignores error; without it, error must
  // match in full.
  struct Case {
    std::string path;
    FinalLink final_link;
    std::optional<fs::path> resolved;
    std::string error;
  };
  // A ".." is accepted after a real folder ("src/..") but not after a missing name or a file,
  // which give "no parent". base/app2 begins with the same characters as base/app, so a plain
  // comparison of string prefixes would let it in. With Keep the last name stays a link ("out"
  // gives root/out), yet links before it are still followed, so "out/secret.txt" escapes. The
  // explicit length 3 keeps the NUL byte, at which a C string would end.
  const Case cases[] = {
      {"", FinalLink::Follow, root, ""},
      {r, FinalLink::Follow, root, ""},
      {r + "/", FinalLink::Follow, root, ""},
      {"src/../README.md", FinalLink::Follow, root / "README.md", ""},
      {"./src//./x.ts", FinalLink::Follow, root / "src" / "x.ts", ""},
      {".velmar/standards.md", FinalLink::Follow, root / ".velmar" / "standards.md", ""},
      {"README.md/x", FinalLink::Follow, root / "README.md" / "x", ""},
      {"../outside.txt", FinalLink::Follow, std::nullopt, escapes(base / "outside.txt")},
      {"../outside/secret.txt", FinalLink::Follow, std::nullopt, escapes(base / "outside" / "secret.txt")},
      {(base / "app2" / "x.ts").string(), FinalLink::Follow, std::nullopt, escapes(base / "app2" / "x.ts")},
      {"/etc/passwd", FinalLink::Follow, std::nullopt, escapes(fs::canonical("/etc/passwd"))},
      {"newdir/../file.txt", FinalLink::Follow, std::nullopt, "no parent"},
      {"README.md/..", FinalLink::Follow, std::nullopt, "no parent"},
      {"out/new.txt", FinalLink::Follow, std::nullopt, escapes(base / "outside" / "new.txt")},
      {"out", FinalLink::Follow, std::nullopt, escapes(base / "outside")},
      // A dangling link must not pass as a plain missing name: a create would follow it out.
      {"dangling", FinalLink::Follow, std::nullopt, escapes(base / "outside" / "nothing.txt")},
      {"dangdir/x.txt", FinalLink::Follow, std::nullopt, escapes(base / "outside" / "newdir" / "x.txt")},
      {"src/relout", FinalLink::Follow, std::nullopt, escapes(base / "outside" / "x")},
      {"inlink/a.ts", FinalLink::Follow, root / "src" / "a.ts", ""},
      {"dangin", FinalLink::Follow, root / "src" / "new.txt", ""},
      {"out", FinalLink::Keep, root / "out", ""},
      {"dangling", FinalLink::Keep, root / "dangling", ""},
      {"out/secret.txt", FinalLink::Keep, std::nullopt, escapes(base / "outside" / "secret.txt")},
      {std::string("a\0b", 3), FinalLink::Follow, std::nullopt, kNulInPath},
      {"loop", FinalLink::Follow, std::nullopt, os_text(ELOOP)},
  };
  for (const auto& c : cases) {
    auto got = canonical_within_workspace(root, c.path, c.final_link);
    if (c.resolved) {
      // The assertion is fatal because the next line reads the value; the streamed error text is
      // evaluated only when the check fails.
      ASSERT_TRUE(got.ok()) << c.path << ": " << got.error();
      EXPECT_EQ(*got, *c.resolved) << c.path;
    } else {
      ASSERT_FALSE(got.ok()) << c.path << " -> " << got->string();
      EXPECT_EQ(got.error(), c.error) << c.path;
    }
  }
}

// An absolute path that goes through a link to the root counts as inside, since it is compared
// after resolution. Setting the workspace through that link stores the real path, and
// get_workspace answers with it.
TEST_F(FsConfinement, RootOpenedThroughALinkAndRemovedRoot) {
  fs::create_directory_symlink(root, base / "applink");
  auto via_link = canonical_within_workspace(root, (base / "applink" / "src").string());
  ASSERT_TRUE(via_link.ok()) << via_link.error();
  EXPECT_EQ(*via_link, root / "src");

  auto set = h.call("set_workspace", {{"root", (base / "applink").string()}});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(*set, Json(root.string()));
  EXPECT_EQ(*h.call("get_workspace"), Json(root.string()));

  // With the root gone, the error concerns the workspace and carries its prefix; "x" does not
  // exist either, but a plain ENOENT for it would hide the real cause.
  fs::remove_all(root);
  const std::string gone = "workspace: " + os_text(ENOENT);
  for (const char* cmd : {"read_dir", "read_file", "create_dir", "delete_path"})
    EXPECT_EQ(h.call(cmd, {{"path", "x"}}).error(), gone) << cmd;
}

// Uses a harness of its own because the fixture would open a workspace. Several paths would get
// another answer with one open: "/etc" escapes, and path_exists on "../x" is false instead of an
// error. Getting "no workspace open" for them shows that this check comes first.
TEST(FsNoWorkspace, ConfinedCommandsFailBeforeLookingAtThePath) {
  velmar::testing::Harness h;
  const Json cases[] = {
      Json{{"cmd", "read_dir"}, {"args", {{"path", "/etc"}}}},
      Json{{"cmd", "read_file"}, {"args", {{"path", "/etc/passwd"}}}},
      Json{{"cmd", "write_file_atomic"}, {"args", {{"path", "x"}, {"contents", ""}}}},
      Json{{"cmd", "create_file"}, {"args", {{"path", "x"}}}},
      Json{{"cmd", "create_dir"}, {"args", {{"path", "x"}}}},
      Json{{"cmd", "rename_path"}, {"args", {{"from", "x"}, {"to", "y"}}}},
      Json{{"cmd", "delete_path"}, {"args", {{"path", "x"}}}},
      Json{{"cmd", "path_exists"}, {"args", {{"path", "../x"}}}},
      Json{{"cmd", "watch_workspace"}, {"args", Json::object()}},
      Json{{"cmd", "run_command_capture"}, {"args", {{"command", "true"}}}},
  };
  for (const auto& c : cases) {
    auto r = h.call(c["cmd"].get<std::string>(), c["args"]);
    ASSERT_FALSE(r.ok()) << c.dump();
    EXPECT_EQ(r.error(), "no workspace open") << c.dump();
  }
  // Asking for the workspace is not a failure when there is none: the answer is null.
  EXPECT_EQ(*h.call("get_workspace"), Json(nullptr));
}

// Both refusals leave the earlier workspace open, as the last check shows. A file is named in the
// message, while a missing folder gives just the system's text.
TEST_F(FsCommands, SetWorkspaceRejectsFilesAndMissingFolders) {
  write_file(root / "f.txt", "");
  EXPECT_EQ(h.call("set_workspace", {{"root", (root / "f.txt").string()}}).error(),
            "not a directory: " + (root / "f.txt").string());
  EXPECT_EQ(h.call("set_workspace", {{"root", (base / "nope").string()}}).error(), os_text(ENOENT));
  EXPECT_EQ(*h.call("get_workspace"), Json(root.string()));
}

TEST_F(FsCommands, HomeDirComesFromHome) {
  const char* saved = std::getenv("HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*h.call("get_home_dir"), Json("/home/someone"));
  unsetenv("HOME");
  EXPECT_EQ(h.call("get_home_dir").error(), "HOME env var not set");
  if (saved) setenv("HOME", saved, 1);
}

TEST_F(FsCommands, ReadDirListsFoldersFirstThenByLowerCaseName) {
  // The literals are split because a \x escape takes in as many hex digits as follow: in "\x89b"
  // the letter b would become part of the escape.
  for (const char* f : {".DS_Store", ".gitignore", "b.txt", "A.txt",
                        "\xC3\x89"
                        "b",
                        "\xC3\xA9"
                        "a"})
    write_file(root / f, "12345");
  // Of the names made here, .git and .DS_Store are absent from the expected listing, while
  // .gitignore stays.
  fs::create_directories(root / ".git");
  fs::create_directories(root / "Zeta");
  fs::create_directory_symlink(root / "Zeta", root / "zlink");

  auto listing = h.call("read_dir", {{"path", ""}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  // "éa" before "Éb": the order of the lower-cased names, not of the raw bytes.
  EXPECT_EQ(names_of(*listing), (std::vector<std::string>{"src", "Zeta", ".gitignore", "A.txt", "b.txt", "zlink",
                                                          "\xC3\xA9"
                                                          "a",
                                                          "\xC3\x89"
                                                          "b"}));
  const Json& a = (*listing)[3];
  struct stat st {};
  ASSERT_EQ(stat((root / "A.txt").c_str(), &st), 0);
  // Comparing dumps checks the order of the keys as well as their values. The time is whole
  // milliseconds: seconds times 1000 plus nanoseconds divided by 1,000,000, cut off and not
  // rounded up.
  EXPECT_EQ(a.dump(), (Json{{"name", "A.txt"},
                            {"path", (root / "A.txt").string()},
                            {"is_dir", false},
                            {"size", 5},
                            {"modified_ms", static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                                                static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000}})
                          .dump());
  EXPECT_TRUE((*listing)[1].at("is_dir").get<bool>());
  EXPECT_FALSE((*listing)[5].at("is_dir").get<bool>()) << "a link to a folder is not a folder";

  // The absolute spelling of a folder works like the relative one, and an empty folder gives an
  // empty list, not an error.
  auto by_abs = h.call("read_dir", {{"path", (root / "src").string()}});
  ASSERT_TRUE(by_abs.ok());
  EXPECT_TRUE(by_abs->empty());
  EXPECT_EQ(h.call("read_dir", {{"path", "A.txt"}}).error(), os_text(ENOTDIR));
  EXPECT_EQ(h.call("read_dir", {{"path", "missing"}}).error(), os_text(ENOENT));
}

// find stats each entry itself: its type, size and time are the oracle for every field of the
// listing, whatever the file system's listing already says of the type.
TEST_F(FsCommands, ReadDirFieldsAgreeWithFind) {
  const fs::path dir = root / "mixed";
  write_file(dir / "empty.txt", "");
  write_file(dir / "some.ts", std::string(4097, 'x'));
  fs::create_directories(dir / "sub" / "deeper");
  // The links cover a file, a folder and a missing target. A listing that followed them would
  // report the target's size and type, or fail on the dangling one.
  fs::create_symlink("some.ts", dir / "file-link");
  fs::create_directory_symlink(dir / "sub", dir / "dir-link");
  fs::create_symlink(dir / "missing", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  // A time before the epoch has no milliseconds; one with a fraction is rounded down.
  struct timespec old_times[2] = {{0, UTIME_OMIT}, {-5, 0}};
  // The first element is the access time, which UTIME_OMIT leaves alone; the second sets the
  // modification time, here five seconds before the epoch.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "empty.txt").c_str(), old_times, 0), 0);
  struct timespec fraction[2] = {{0, UTIME_OMIT}, {1'700'000'000, 987'654'321}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "some.ts").c_str(), fraction, 0), 0);

  auto listing = h.call("read_dir", {{"path", "mixed"}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::string found;
  {
    // The depth options keep find to the direct entries of dir. %y gives a link as a link, so
    // is_dir must be false for dir-link, and %s is the link's own size: 7 for file-link, the
    // length of "some.ts". The rows are split at white space below, so names in this folder must
    // not contain any.
    FILE* p = popen(("find '" + dir.string() + "' -mindepth 1 -maxdepth 1 -printf '%y %s %T@ %f\\n'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) found.append(buf, n);
    pclose(p);
  }
  std::map<std::string, Json> expected;
  std::istringstream rows(found);
  for (std::string type, size, time, name; rows >> type >> size >> time >> name;) {
    const auto dot = time.find('.');
    const long long secs = std::stoll(time.substr(0, dot));
    // The padding gives three digits even when the fraction is short. For 1700000000.987654321 the
    // first three are 987, so the expected value is 1700000000 * 1000 + 987 = 1700000000987.
    const std::string frac = (time.substr(dot + 1) + "000").substr(0, 3);
    // A negative second count, -5 for empty.txt, is expected as null because the value is unsigned
    // milliseconds since the epoch.
    Json ms = secs < 0 ? Json(nullptr) : Json(static_cast<std::uint64_t>(secs) * 1000 + std::stoull(frac));
    expected[name] = Json{{"name", name},
                          {"path", (dir / name).string()},
                          {"is_dir", type == "d"},
                          {"size", std::stoull(size)},
                          {"modified_ms", ms}};
  }
  // Guards against an empty comparison: had find failed or printed nothing, the loop below would
  // have no entry to check. The count is fatal for that reason.
  ASSERT_EQ(expected.size(), 7u);
  ASSERT_EQ(listing->size(), expected.size());
  for (const auto& e : *listing) {
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e.dump(), expected.at(e.at("name").get<std::string>()).dump());
  }
  EXPECT_EQ(expected.at("empty.txt").at("modified_ms"), Json(nullptr));
  EXPECT_EQ(expected.at("some.ts").at("modified_ms"), Json(1'700'000'000'987ULL));
  EXPECT_EQ(names_of(*listing),
            (std::vector<std::string>{"sub", "dangling", "dir-link", "empty.txt", "file-link", "pipe", "some.ts"}));
}

namespace {

// Every page of a paged listing, from the first on, as one list; checks each page's frame.
std::vector<Json> all_pages(Harness& h, const std::string& path, std::uint64_t limit, std::string* id_out = nullptr) {
  std::vector<Json> out;
  auto first = h.call("read_dir", {{"path", path}, {"limit", limit}});
  // Throws because a fatal assertion needs a function that returns void; the test framework
  // reports the exception as a failure of the calling test.
  if (!first.ok()) throw std::runtime_error(first.error());
  // The first request carries no listing id and receives one; the later requests hand it back,
  // which ties the pages to one fixed order.
  const std::string id = first->at("listing").get<std::string>();
  const std::size_t total = first->at("total").get<std::size_t>();
  if (id_out) *id_out = id;
  Json page = *first;
  for (std::size_t offset = 0;;) {
    EXPECT_EQ(page.at("listing"), id);
    EXPECT_EQ(page.at("total").get<std::size_t>(), total);
    EXPECT_EQ(page.at("offset").get<std::size_t>(), offset);
    EXPECT_LE(page.at("entries").size(), limit);
    for (auto& e : page.at("entries")) out.push_back(e);
    // Advances by the limit, not by the number of entries received, so that a page shortened by a
    // removed file does not shift the next one. For 14 entries and a limit of 3 the offsets are 0,
    // 3, 6, 9 and 12, and 15 ends the loop. A limit of 0 would not end for a folder with entries.
    offset += limit;
    if (offset >= total) break;
    auto next = h.call("read_dir", {{"path", path}, {"limit", limit}, {"offset", offset}, {"listing", id}});
    if (!next.ok()) throw std::runtime_error(next.error());
    page = *next;
  }
  return out;
}

}  // namespace

TEST_F(FsCommands, PagesOfAListingAreTheWholeListingInOrder) {
  // Cases and scripts that sort differently as bytes and as lower-cased names, split across pages.
  for (const char* f : {".DS_Store", ".env", "b.txt", "A.txt",
                        "\xC3\x89"
                        "b",
                        "\xC3\xA9"
                        "a",
                        "Zed.md", "a.TXT", "_under", "10.txt", "9.txt"})
    write_file(root / "big" / f, "x");
  for (const char* d : {"Lib", "docs", "ZZ", ".git"}) fs::create_directories(root / "big" / d);
  fs::create_directory_symlink(root / "big" / "docs", root / "big" / "docs-link");
  auto whole = h.call("read_dir", {{"path", "big"}});
  ASSERT_TRUE(whole.ok()) << whole.error();
  // Ten of the eleven files, three of the four folders and the link: .DS_Store and .git are left
  // out of the count as well as of the list.
  ASSERT_EQ(whole->size(), 14u);

  // The limits cover one entry per page, uneven splits, a last page with a single entry (13 of
  // 14), an exact fit, and a page larger than the folder.
  for (std::uint64_t limit : {1u, 3u, 13u, 14u, 500u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    std::string id;
    const auto pages = all_pages(h, "big", limit, &id);
    // The joined pages must match the unpaged answer to the byte, so a duplicate, a gap or a
    // changed field at a page border would show.
    EXPECT_EQ(Json(pages).dump(), whole->dump());
    // Let go after its last page.
    EXPECT_EQ(h.call("read_dir", {{"path", "big"}, {"limit", 1}, {"offset", 0}, {"listing", id}}).error(),
              kListingGone);
  }
  // A page past the end is empty; a limit of 0 still tells the total.
  auto none = h.call("read_dir", {{"path", "big"}, {"limit", 0}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->at("total"), 14);
  EXPECT_TRUE(none->at("entries").empty());
  auto past = h.call("read_dir", {{"path", "big"}, {"limit", 5}, {"offset", 99}});
  ASSERT_TRUE(past.ok());
  // The answer holds the offset that was used, cut down to the total: 99 becomes 14.
  EXPECT_EQ(past->at("offset"), 14);
  EXPECT_TRUE(past->at("entries").empty());
}

// Later pages by name alone carry each entry's name and whether it is a folder, in the order and
// with the names of the whole listing, whatever page the first was and wherever pages split.
TEST_F(FsCommands, PagesOfNamesAreTheNamesOfTheWholeListing) {
  for (const char* f : {".env", "b.txt", "A.txt",
                        "\xC3\x89"
                        "b",
                        "bad\xFFname", "Zed.md", "a.TXT", "10.txt", "9.txt"})
    write_file(root / "big" / f, "x");
  for (const char* d : {"Lib", "docs", "ZZ"}) fs::create_directories(root / "big" / d);
  fs::create_directory_symlink(root / "big" / "docs", root / "big" / "docs-link");
  auto whole = h.call("read_dir", {{"path", "big"}});
  ASSERT_TRUE(whole.ok()) << whole.error();
  // Nine files, three folders and one link. The name with the byte 0xFF is among them, so that
  // names which need replacement text are compared between both forms of the answer.
  ASSERT_EQ(whole->size(), 13u);

  // A first limit of 0 opens a listing without taking entries from it, so the pages of names then
  // cover the whole folder from offset 0.
  for (std::uint64_t first_limit : {0u, 2u, 5u}) {
    for (std::uint64_t limit : {1u, 3u, 4u, 100u}) {
      SCOPED_TRACE("first page " + std::to_string(first_limit) + ", then " + std::to_string(limit));
      auto first = h.call("read_dir", {{"path", "big"}, {"limit", first_limit}});
      ASSERT_TRUE(first.ok()) << first.error();
      const std::string id = first->at("listing").get<std::string>();
      // Pairs of name and folder flag, begun with the full entries of the first page and continued
      // with the pages of names, so the two forms must join without a seam.
      std::vector<std::pair<std::string, bool>> got;
      for (const auto& e : first->at("entries"))
        got.emplace_back(e.at("name").get<std::string>(), e.at("is_dir").get<bool>());
      for (std::size_t offset = first_limit; offset < 13; offset += limit) {
        auto page = h.call(
            "read_dir", {{"path", "big"}, {"limit", limit}, {"offset", offset}, {"listing", id}, {"namesOnly", true}});
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_EQ(page->at("listing"), id);
        EXPECT_EQ(page->at("total"), 13);
        EXPECT_EQ(page->at("offset"), offset);
        EXPECT_FALSE(page->contains("entries"));
        const auto& names = page->at("names");
        // The last page may be short: after a first page of 2, a limit of 4 gives offsets 2, 6 and
        // 10, and the last holds 13 - 10 = 3 names.
        EXPECT_EQ(names.size(), std::min<std::size_t>(limit, 13 - offset));
        // The page says how many of its names are folders, and since folders sort first these are
        // the leading ones. With three folders in all, a page at offset 2 with four names has dirs
        // = 1: the first name is a folder and the other three are not.
        const std::size_t dirs = page->at("dirs").get<std::size_t>();
        ASSERT_LE(dirs, names.size());
        for (std::size_t i = 0; i < names.size(); ++i) got.emplace_back(names[i].get<std::string>(), i < dirs);
      }
      std::vector<std::pair<std::string, bool>> want;
      for (const auto& e : *whole) want.emplace_back(e.at("name").get<std::string>(), e.at("is_dir").get<bool>());
      EXPECT_EQ(got, want);
      // Let go after its last page, as a listing of entries is.
      EXPECT_EQ(h.call("read_dir", {{"path", "big"}, {"limit", 1}, {"listing", id}, {"namesOnly", true}}).error(),
                kListingGone);
    }
  }
  // Pages of names exist only within a paged request, so the flag without a limit is refused like
  // an offset without one.
  EXPECT_EQ(h.call("read_dir", {{"path", "big"}, {"namesOnly", true}}).error(), kPageWithoutLimit);
  // Asked for with false, the whole listing comes as it always did.
  auto plain = h.call("read_dir", {{"path", "big"}, {"namesOnly", false}});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->size(), 13u);
}

// The names run from f100 to f129, so a name tells its place in the first order: f115 is at offset
// 15 and f125 at offset 25.
TEST_F(FsCommands, AFolderChangingBetweenPagesKeepsTheOrderOfItsFirstPage) {
  for (int i = 0; i < 30; ++i) write_file(root / "d" / ("f" + std::to_string(100 + i)), "x");
  auto first = h.call("read_dir", {{"path", "d"}, {"limit", 10}});
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string id = first->at("listing").get<std::string>();
  EXPECT_EQ(first->at("total"), 30);
  // Meanwhile: one entry of a later page goes, one appears before the first page, one among the
  // later pages, and a file becomes a folder.
  fs::remove(root / "d" / "f115");
  write_file(root / "d" / "a-new", "x");
  write_file(root / "d" / "f120b", "x");
  fs::remove(root / "d" / "f125");
  fs::create_directories(root / "d" / "f125");

  // Starts with the first page, read before the changes, and adds the two later pages, read after
  // them. The middle page comes back one entry short because f115 is gone, while the total still
  // says 30.
  std::vector<std::string> seen = names_of(first->at("entries"));
  for (std::uint64_t offset : {10u, 20u}) {
    auto page = h.call("read_dir", {{"path", "d"}, {"limit", 10}, {"offset", offset}, {"listing", id}});
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page->at("total"), 30);
    for (auto& n : names_of(page->at("entries"))) seen.push_back(n);
  }
  std::vector<std::string> expected;
  // f125 stays in the expected list at its old place although it is a folder by now: the order is
  // that of the first page and is not sorted again.
  for (int i = 0; i < 30; ++i)
    if (i != 15) expected.push_back("f" + std::to_string(100 + i));
  EXPECT_EQ(seen, expected) << "the removed entry is left out; nothing new, nothing twice";

  // A new listing sees the folder as it is now.
  auto now = all_pages(h, "d", 7);
  std::vector<std::string> names;
  for (auto& e : now) names.push_back(e.at("name").get<std::string>());
  EXPECT_EQ(names.front(), "f125") << "folders first";
  EXPECT_EQ(names[1], "a-new");
  // 30 names less f115, plus a-new and f120b, make 31; f125 was replaced and does not change the
  // count.
  EXPECT_EQ(names.size(), 31u);
  EXPECT_NE(std::find(names.begin(), names.end(), "f120b"), names.end());
}

TEST_F(FsCommands, PagedListingRefusals) {
  write_file(root / "one" / "x.txt", "x");
  write_file(root / "two" / "y.txt", "x");
  write_file(root / "file.txt", "x");
  // A limit of 0 yields a listing id while its single entry has not been handed out, so the
  // listing is still held for the cases below.
  auto first = h.call("read_dir", {{"path", "one"}, {"limit", 0}});
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string id = first->at("listing").get<std::string>();
  // A second workspace with a folder also called "one", for the check at the end that a listing
  // belongs to a full path and not to a relative name.
  const fs::path other = base / "other";
  fs::create_directories(other / "one");

  struct Case {
    const char* what;
    Json args;
    std::string error;
  };
  // These refusals do not use up the listing: the final request of the test still gets "is not of"
  // for the same id instead of kListingGone, even after the workspace has changed.
  const std::vector<Case> cases = {
      {"unknown listing", {{"path", "one"}, {"limit", 5}, {"offset", 0}, {"listing", "nope"}}, kListingGone},
      {"listing of another folder",
       {{"path", "two"}, {"limit", 5}, {"listing", id}},
       "listing " + id + " is not of " + (root / "two").string()},
      {"offset without limit", {{"path", "one"}, {"offset", 3}}, kPageWithoutLimit},
      {"listing without limit", {{"path", "one"}, {"listing", id}}, kPageWithoutLimit},
      {"a file", {{"path", "file.txt"}, {"limit", 5}}, os_text(ENOTDIR)},
      {"missing", {{"path", "gone"}, {"limit", 5}}, os_text(ENOENT)},
      {"outside",
       {{"path", "../outside"}, {"limit", 5}},
       "path " + (base / "outside").string() + " escapes workspace " + root.string()},
      {"negative limit",
       {{"path", "one"}, {"limit", -1}},
       "invalid args `limit` for command `read_dir`: invalid value: integer `-1`, expected usize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h.call("read_dir", c.args).error(), c.error);
  }
  // The same relative path in a workspace opened since is another folder.
  ASSERT_TRUE(h.call("set_workspace", {{"root", other.string()}}).ok());
  EXPECT_EQ(h.call("read_dir", {{"path", "one"}, {"limit", 5}, {"listing", id}}).error(),
            "listing " + id + " is not of " + (other / "one").string());
}

TEST_F(FsCommands, ReadFileNeedsUtf8Text) {
  write_file(root / "ok.txt", "h\xC3\xA9llo\n");
  write_file(root / "bad.bin",
             "a\xFF"
             "b");
  // Valid text comes back unaltered with its final newline. An invalid byte fails the read as a
  // whole; it is not replaced as it would be in a listed name, because saving such text again
  // would change the file.
  EXPECT_EQ(*h.call("read_file", {{"path", "ok.txt"}}), Json("h\xC3\xA9llo\n"));
  EXPECT_EQ(h.call("read_file", {{"path", "bad.bin"}}).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(h.call("read_file", {{"path", "src"}}).error(), os_text(EISDIR));
  EXPECT_EQ(h.call("read_file", {{"path", "nope"}}).error(), os_text(ENOENT));
  // The root is a folder like any other, whichever way it is named.
  for (const std::string& path :
       {std::string(), std::string("."), std::string("src/.."), root.string(), root.string() + "/"})
    EXPECT_EQ(h.call("read_file", {{"path", path}}).error(), os_text(EISDIR)) << path;
}

TEST(FsTempName, ShortRandomAndRecognisable) {
  // Eight bytes become sixteen lower-case hex digits, two per byte with the leading zero kept:
  // 0x09 gives "09". With the dot and the suffix the name has 1 + 16 + 11 = 28 characters.
  const unsigned char zero[8] = {}, mixed[8] = {0x00, 0x1f, 0xa0, 0xff, 0x10, 0x09, 0xc3, 0x7e};
  EXPECT_EQ(temp_name(zero), ".0000000000000000.velmar-tmp");
  EXPECT_EQ(temp_name(mixed), ".001fa0ff1009c37e.velmar-tmp");
  // The false rows come close on purpose: no hex part, capital digits, 15 digits, an extra letter
  // after the 16, another first character, another last one. A looser match would take a user's
  // own file for a temporary.
  const std::pair<std::string, bool> cases[] = {
      {temp_name(mixed), true},
      {"notes.txt.velmar-tmp", false},
      {"main.ts.velmar-tmp", false},
      {"Makefile..velmar-tmp", false},
      {".001FA0FF1009C37E.velmar-tmp", false},
      {".001fa0ff1009c37.velmar-tmp", false},
      {".001fa0ff1009c37ez.velmar-tmp", false},
      {"x001fa0ff1009c37e.velmar-tmp", false},
      {".001fa0ff1009c37e.velmar-tmq", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_temp_name(name), expected) << name;
}

TEST_F(FsCommands, WriteFileAtomicCreatesFoldersAndLeavesNoTemporary) {
  // Neither new nor new/deep exists yet; both are made on the way. The one event is a "modify" for
  // the file, although the file is new, and the folders get none.
  auto r = h.call("write_file_atomic", {{"path", "new/deep/main.ts"}, {"contents", "export {}\n"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(slurp(root / "new/deep/main.ts"), "export {}\n");
  EXPECT_EQ(entries_of(root / "new/deep"), std::vector<std::string>{"main.ts"});
  EXPECT_EQ(fs_events(), (std::vector<Json>{change("modify", root / "new/deep/main.ts")}));
}

// Names that the temporary once was derived from belong to the user now: saving never touches them.
TEST_F(FsCommands, WriteFileAtomicKeepsModeAndTheUsersOwnFiles) {
  write_file(root / "run.sh", "old");
  // The mode is 0740, which differs from that of a freshly created file, so a save that lost the
  // old mode would be noticed.
  fs::permissions(root / "run.sh", fs::perms::owner_all | fs::perms::group_read);
  write_file(root / "run.sh.velmar-tmp", "mine");
  write_file(root / "notes.txt.velmar-tmp", "my notes backup");
  write_file(root / "Makefile..velmar-tmp", "mine too");
  ASSERT_TRUE(h.call("write_file_atomic", {{"path", "run.sh"}, {"contents", "new"}}).ok());
  ASSERT_TRUE(h.call("write_file_atomic", {{"path", "notes.txt"}, {"contents", "notes"}}).ok());
  // Covers create_file too, since it must leave names with the temporary's ending alone just as a
  // save does.
  ASSERT_TRUE(h.call("create_file", {{"path", "Makefile"}, {"contents", "all:\n"}}).ok());
  EXPECT_EQ(slurp(root / "run.sh"), "new");
  EXPECT_EQ(fs::status(root / "run.sh").permissions(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(slurp(root / "run.sh.velmar-tmp"), "mine");
  EXPECT_EQ(slurp(root / "notes.txt.velmar-tmp"), "my notes backup");
  EXPECT_EQ(slurp(root / "Makefile..velmar-tmp"), "mine too");
  EXPECT_EQ(entries_of(root), (std::vector<std::string>{"Makefile", "Makefile..velmar-tmp", "notes.txt",
                                                        "notes.txt.velmar-tmp", "run.sh", "run.sh.velmar-tmp", "src"}));
}

// Dotenv files hold secrets: a new one is created for the owner alone, an existing one keeps its mode.
TEST_F(FsCommands, WriteFileAtomicCreatesDotenvFilesPrivate) {
  // Mode 0640: wider than the private mode of a new dotenv file, so a save that forced the private
  // mode on an existing file would fail the check.
  const fs::perms group_read = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  write_file(root / ".env.production", "A=1\n");
  fs::permissions(root / ".env.production", group_read);
  // The last part of the path decides: sub/.env.test counts as a dotenv file in a folder that is
  // made by the same call, while .environment and app.env do not count.
  for (const char* name : {".env", ".env.local", ".env.production", ".environment", "app.env", "sub/.env.test"}) {
    ASSERT_TRUE(h.call("write_file_atomic", {{"path", name}, {"contents", "SECRET=x\n"}}).ok()) << name;
  }
  const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms mask = fs::perms::all;
  const auto mode = [&](const char* name) { return fs::status(root / name).permissions() & mask; };
  EXPECT_EQ(mode(".env"), owner);
  EXPECT_EQ(mode(".env.local"), owner);
  EXPECT_EQ(mode("sub/.env.test"), owner);
  EXPECT_EQ(mode(".env.production"), group_read);
  // Names that only look alike get the usual mode (0666 less the umask, so readable by others).
  EXPECT_NE(mode(".environment") & fs::perms::others_read, fs::perms::none);
  // Holds under a umask that leaves others the right to read, such as 022; with 077 even an
  // ordinary new file would have no such bit.
  EXPECT_NE(mode("app.env") & fs::perms::others_read, fs::perms::none);
  EXPECT_EQ(slurp(root / ".env.production"), "SECRET=x\n");
}

// The temporary's name does not grow with the target's: the longest names the system allows save.
TEST_F(FsCommands, SavesNamesUpToTheSystemsLimit) {
  // 255 bytes is the longest name on the usual Linux file systems. A temporary called after its
  // target would add the 11 characters of ".velmar-tmp" and fail there with 266.
  for (std::size_t len : {200u, 240u, 251u, 255u}) {
    const std::string name(len, 'n');
    ASSERT_TRUE(h.call("write_file_atomic", {{"path", name}, {"contents", "v1"}}).ok()) << len;
    // The first save creates the file and this one replaces it, so both ways are tried at each
    // length.
    auto again = h.call("write_file_atomic", {{"path", name}, {"contents", "v2"}});
    ASSERT_TRUE(again.ok()) << len << ": " << again.error();
    EXPECT_EQ(slurp(root / name), "v2") << len;
    const std::string created(len, 'c');
    auto made = h.call("create_file", {{"path", "src/" + created}, {"contents", "body"}});
    ASSERT_TRUE(made.ok()) << len << ": " << made.error();
    EXPECT_EQ(slurp(root / "src" / created), "body") << len;
    fs::remove(root / name);
    fs::remove(root / "src" / created);
  }
  EXPECT_EQ(entries_of(root), std::vector<std::string>{"src"});
  EXPECT_TRUE(entries_of(root / "src").empty());
}

TEST_F(FsCommands, AFailedAtomicWriteLeavesNoTemporaryAndNoEvent) {
  // "src" is a folder and the empty path is the root itself; neither can be replaced by a file.
  for (const char* path : {"src", ""}) {
    auto r = h.call("write_file_atomic", {{"path", path}, {"contents", "x"}});
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), os_text(EISDIR)) << path;
  }
  EXPECT_TRUE(fs::is_directory(root / "src"));
  EXPECT_EQ(entries_of(root), std::vector<std::string>{"src"});
  // A temporary for the root would be placed beside it, in base, so that folder is checked as
  // well.
  EXPECT_EQ(entries_of(base), (std::vector<std::string>{"app", "outside"}));
  EXPECT_TRUE(fs_events().empty());
}

TEST_F(FsCommands, WritesNeverLeaveTheWorkspaceThroughLinks) {
  fs::create_symlink(base / "outside" / "planted.txt", root / "dangling");
  fs::create_directory_symlink(base / "outside", root / "out");
  fs::create_symlink(root / "src" / "real.txt", root / "inlink");
  struct Case {
    std::string cmd;
    Json args;
  };
  // Covers the two ways out: a last name that is a dangling link, where a create would make
  // planted.txt at the far end, and a folder link in the middle of the path. The rename has a
  // source inside and just its destination outside.
  const Case cases[] = {
      {"write_file_atomic", {{"path", "dangling"}, {"contents", "x"}}},
      {"create_file", {{"path", "dangling"}, {"contents", "x"}}},
      {"create_file", {{"path", "out/made.txt"}}},
      {"create_dir", {{"path", "out/newdir"}}},
      {"write_file_atomic", {{"path", "out/secret.txt"}, {"contents", "pwned"}}},
      {"rename_path", {{"from", "src"}, {"to", "out/src"}}},
      {"delete_path", {{"path", "out/secret.txt"}}},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args);
    ASSERT_FALSE(r.ok()) << c.cmd << " " << c.args.dump();
    EXPECT_NE(r.error().find(" escapes workspace "), std::string::npos) << r.error();
  }
  EXPECT_FALSE(fs::exists(base / "outside" / "planted.txt"));
  EXPECT_FALSE(fs::exists(base / "outside" / "made.txt"));
  EXPECT_FALSE(fs::exists(base / "outside" / "newdir"));
  EXPECT_EQ(slurp(base / "outside" / "secret.txt"), "secret");
  EXPECT_TRUE(fs_events().empty());

  // A link that stays inside writes its target and stays a link.
  ASSERT_TRUE(h.call("write_file_atomic", {{"path", "inlink"}, {"contents", "via link"}}).ok());
  EXPECT_TRUE(fs::is_symlink(root / "inlink"));
  EXPECT_EQ(slurp(root / "src" / "real.txt"), "via link");
  // The event carries the path of the file that was written, not the link through which it was
  // asked for.
  EXPECT_EQ(fs_events(), (std::vector<Json>{change("modify", root / "src" / "real.txt")}));
}

// An existing name is refused whether it is a file or a folder, and the file's text stays.
// Contents may be left out, which makes an empty file. Missing parents are made, but the one event
// per success names the file alone.
TEST_F(FsCommands, CreateFileIsExclusive) {
  write_file(root / "a.txt", "keep");
  EXPECT_EQ(h.call("create_file", {{"path", "a.txt"}, {"contents", "new"}}).error(),
            "path already exists: " + (root / "a.txt").string());
  EXPECT_EQ(h.call("create_file", {{"path", "src"}}).error(), "path already exists: " + (root / "src").string());
  EXPECT_EQ(slurp(root / "a.txt"), "keep");
  ASSERT_TRUE(h.call("create_file", {{"path", "d/b.txt"}, {"contents", "hi"}}).ok());
  ASSERT_TRUE(h.call("create_file", {{"path", "empty.txt"}}).ok());
  EXPECT_EQ(slurp(root / "d/b.txt"), "hi");
  EXPECT_EQ(fs::file_size(root / "empty.txt"), 0u);
  EXPECT_EQ(fs_events(), (std::vector<Json>{change("create", root / "d/b.txt"), change("create", root / "empty.txt")}));
}

// Making a folder that is there already succeeds. One call gives one event for the path asked for,
// so a/b/c brings no events for a and a/b, and the failed call below a file brings none.
TEST_F(FsCommands, CreateDirAnnouncesAlsoAnExistingFolder) {
  ASSERT_TRUE(h.call("create_dir", {{"path", "src"}}).ok());
  ASSERT_TRUE(h.call("create_dir", {{"path", "a/b/c"}}).ok());
  EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
  write_file(root / "file", "");
  EXPECT_FALSE(h.call("create_dir", {{"path", "file/sub"}}).ok());
  EXPECT_EQ(fs_events(), (std::vector<Json>{change("create", root / "src"), change("create", root / "a/b/c")}));
}

// The target lies beside the workspace. The second call finds it in place and succeeds too, and
// this command sends no change events.
TEST_F(FsCommands, CreateDirUnscopedWorksAnywhere) {
  auto target = base / "elsewhere" / "x" / "y";
  ASSERT_TRUE(h.call("create_dir_unscoped", {{"path", target.string()}}).ok());
  ASSERT_TRUE(h.call("create_dir_unscoped", {{"path", target.string()}}).ok());
  EXPECT_TRUE(fs::is_directory(target));
  write_file(base / "plain", "");
  EXPECT_FALSE(h.call("create_dir_unscoped", {{"path", (base / "plain" / "sub").string()}}).ok());
  EXPECT_TRUE(fs_events().empty());
}

// A destination counts as taken when its name exists, even as a dangling link, for which a check
// that follows links would say there is nothing. The event carries the new path and not the old
// one.
TEST_F(FsCommands, RenameRefusesToReplaceAndActsOnLinks) {
  write_file(root / "a.txt", "A");
  write_file(root / "b.txt", "B");
  EXPECT_EQ(h.call("rename_path", {{"from", "a.txt"}, {"to", "b.txt"}}).error(),
            "destination already exists: " + (root / "b.txt").string());
  EXPECT_EQ(slurp(root / "a.txt"), "A");
  EXPECT_EQ(slurp(root / "b.txt"), "B");
  EXPECT_EQ(h.call("rename_path", {{"from", "nope"}, {"to", "c.txt"}}).error(),
            "source does not exist: " + (root / "nope").string());

  // The missing folders moved/into are made for the destination before the move.
  ASSERT_TRUE(h.call("rename_path", {{"from", "a.txt"}, {"to", "moved/into/a.txt"}}).ok());
  EXPECT_EQ(slurp(root / "moved/into/a.txt"), "A");
  EXPECT_FALSE(fs::exists(root / "a.txt"));

  fs::create_symlink(root / "b.txt", root / "blink");
  ASSERT_TRUE(h.call("rename_path", {{"from", "blink"}, {"to", "blink2"}}).ok());
  EXPECT_TRUE(fs::is_symlink(root / "blink2"));
  EXPECT_EQ(slurp(root / "b.txt"), "B") << "the link's target stays where it is";

  fs::create_symlink(base / "outside" / "gone", root / "dangling");
  EXPECT_EQ(h.call("rename_path", {{"from", "b.txt"}, {"to", "dangling"}}).error(),
            "destination already exists: " + (root / "dangling").string());
  EXPECT_EQ(fs_events(),
            (std::vector<Json>{change("rename", root / "moved/into/a.txt"), change("rename", root / "blink2")}));
}

TEST_F(FsCommands, DeleteRemovesLinksNotTargetsAndNeverTheRoot) {
  EXPECT_EQ(h.call("delete_path", {{"path", ""}}).error(), "refusing to delete the workspace root");
  EXPECT_EQ(h.call("delete_path", {{"path", root.string()}}).error(), "refusing to delete the workspace root");
  EXPECT_EQ(h.call("delete_path", {{"path", "nope"}}).error(), "path does not exist: " + (root / "nope").string());

  fs::create_directory_symlink(base / "outside", root / "out");
  ASSERT_TRUE(h.call("delete_path", {{"path", "out"}}).ok());
  // symlink_status looks at the name itself; a plain exists would follow a link and answer for its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "out")));

  write_file(root / "tree" / "sub" / "f.txt", "f");
  // A link deep inside the tree: a recursive delete that followed it would empty base/outside.
  fs::create_directory_symlink(base / "outside", root / "tree" / "sub" / "escape");
  ASSERT_TRUE(h.call("delete_path", {{"path", "tree"}}).ok());
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_EQ(slurp(base / "outside" / "secret.txt"), "secret");

  write_file(root / "one.txt", "");
  ASSERT_TRUE(h.call("delete_path", {{"path", (root / "one.txt").string()}}).ok());
  EXPECT_EQ(fs_events(), (std::vector<Json>{change("remove", root / "out"), change("remove", root / "tree"),
                                            change("remove", root / "one.txt")}));
}

TEST_F(FsCommands, PathExistsAnswersFalseOutsideTheWorkspace) {
  write_file(root / "here.txt", "");
  fs::create_symlink(root / "gone.txt", root / "dangling");
  // An outside path gives false even when the file is there, as with ../outside/secret.txt, so the
  // answer does not tell what exists beyond the root. Malformed paths, such as one with a NUL
  // byte, also give false and not an error. A dangling link is false because the question is about
  // its target.
  const std::pair<std::string, bool> cases[] = {
      {"here.txt", true},
      {"", true},
      {"nope", false},
      {"../outside/secret.txt", false},
      {"../anything", false},
      {"dangling", false},
      {"newdir/../here.txt", false},
      {std::string("he\0re", 5), false},
  };
  for (const auto& [path, expected] : cases) {
    auto r = h.call("path_exists", {{"path", path}});
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    EXPECT_EQ(*r, Json(expected)) << path;
  }
}

TEST_F(FsCommands, PathExistsUnscopedFollowsLinks) {
  fs::create_symlink(base / "missing", base / "dangling");
  const std::pair<fs::path, bool> cases[] = {
      {base / "outside" / "secret.txt", true},
      {base / "outside", true},
      {base / "dangling", false},
      {base / "missing", false},
  };
  // Unlike path_exists this needs no workspace confinement, so the file in base/outside is found;
  // a dangling link still counts as missing.
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(*h.call("path_exists_unscoped", {{"path", path.string()}}), Json(expected)) << path;
}

}  // namespace

namespace {

// Links planted where a temporary might go are neither written through nor removed.
TEST_F(FsCommands, APlantedTemporaryLinkIsNotWrittenThrough) {
  write_file(root / "a.txt", "old");
  fs::create_symlink(base / "outside" / "secret.txt", root / "a.txt.velmar-tmp");
  fs::create_symlink(base / "outside" / "planted.txt", root / "Makefile..velmar-tmp");
  // This link leads to a folder, where a careless write could place a file below it and not over
  // its target.
  fs::create_directory_symlink(base / "outside", root / "src" / "x.ts.velmar-tmp");
  struct Case {
    std::string path, tmp, contents;
  };
  const Case cases[] = {{"a.txt", "a.txt.velmar-tmp", "new"},
                        {"Makefile", "Makefile..velmar-tmp", "all:\n"},
                        {"src/x.ts", "src/x.ts.velmar-tmp", "export {}\n"}};
  for (const auto& [path, tmp, contents] : cases) {
    auto r = h.call("write_file_atomic", {{"path", path}, {"contents", contents}});
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    EXPECT_EQ(slurp(root / path), contents) << path;
    // Had the planted link been taken for the temporary and moved over the target, the target
    // would now be a link.
    EXPECT_FALSE(fs::is_symlink(root / path)) << path;
    EXPECT_TRUE(fs::is_symlink(root / tmp)) << tmp;
  }
  EXPECT_EQ(slurp(base / "outside" / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(base / "outside" / "planted.txt"));
  EXPECT_FALSE(fs::exists(base / "outside" / "x.ts"));
  // Counts what is in base/outside instead of asking for certain names, so a file under an
  // unexpected name would be noticed as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(base / "outside"), fs::directory_iterator()), 1);
}

// A folder swapped for a link to outside between the check and the use: every write and delete
// lands inside the workspace or fails, however the swaps fall.
TEST_F(FsCommands, AFolderSwappedForALinkDuringWritesKeepsEveryByteInside) {
  fs::create_directories(root / "d");
  write_file(root / "d" / "secret.txt", "inside");
  // "swap" starts as the link and "d" as the real folder; the thread below trades the two names
  // back and forth.
  fs::create_directory_symlink(base / "outside", root / "swap");
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread flipper([&] {
    while (!stop.load()) {
      // RENAME_EXCHANGE swaps both names in one step, so "d" exists at any moment, either as the
      // folder or as the link. Removing and making it anew would leave gaps in which calls fail
      // for a missing name and test nothing.
      if (renameat2(AT_FDCWD, (root / "d").c_str(), AT_FDCWD, (root / "swap").c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int succeeded = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    // A single call may fail, depending on which of the two stood at "d" at that moment, so
    // results are only counted. What must hold is checked on disk afterwards.
    const Json calls[] = {
        Json{{"cmd", "write_file_atomic"}, {"args", {{"path", "d/secret.txt"}, {"contents", "pwned " + n}}}},
        Json{{"cmd", "write_file_atomic"}, {"args", {{"path", "d/w" + n + ".txt"}, {"contents", "pwned"}}}},
        Json{{"cmd", "create_file"}, {"args", {{"path", "d/c" + n + ".txt"}, {"contents", "pwned"}}}},
        Json{{"cmd", "create_dir"}, {"args", {{"path", "d/dir" + n + "/sub"}}}},
        Json{{"cmd", "delete_path"}, {"args", {{"path", "d/secret.txt"}}}},
    };
    for (const auto& c : calls) succeeded += h.call(c["cmd"].get<std::string>(), c["args"]).ok();
  }
  stop = true;
  // Joined before the checks so that nothing moves while the disk is read, and before the first
  // ASSERT, because leaving the function with a running thread object would end the program.
  flipper.join();
  // Without enough swaps, or without one success, the test would pass while proving nothing.
  ASSERT_GT(swaps.load(), 10) << "the folder was hardly swapped";
  EXPECT_GT(succeeded, 0) << "no call ever reached the real folder";
  std::vector<std::string> outside;
  // Goes through base/outside recursively, since create_dir asks for a nested path that could have
  // landed there.
  for (const auto& e : fs::recursive_directory_iterator(base / "outside"))
    outside.push_back(e.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(slurp(base / "outside" / "secret.txt"), "secret");
}

}  // namespace

namespace {

// A FIFO, a socket or a device in the workspace must not hold the command thread, nor be read.
TEST_F(FsCommands, ReadsRefuseSpecialFilesAtOnce) {
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (root / "sock").string();
  // The socket address has a small fixed field for the path. The comparison is strict because
  // strcpy also writes the ending NUL.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  // Binding creates the socket's name in the workspace, which is what read_file then meets.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::vector<std::string> specials = {"pipe", "sock"};
  // A character device of its own (the null device's numbers) needs the right to make nodes.
  if (mknod((root / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) specials.push_back("null");

  for (const auto& name : specials) {
    // Posted without waiting, because opening a FIFO for reading normally blocks until a writer
    // comes. A plain call would hang the test; here the wait ends after ten seconds with a
    // failure.
    auto answer = h.post_async(velmar::testing::Harness::message("read_file", {{"path", name}}));
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the blocked read go so that the test can end.
      int w = open((root / name).c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) close(w);
      FAIL() << "read_file of " << name << " did not answer";
    }
    // The posted call answers with the finished envelope, so the expected error is wrapped in the
    // same way before the comparison.
    EXPECT_EQ(answer.get(), envelope(err("not a regular file: " + (root / name).string()))) << name;
  }
  close(sock);
  // The command thread is free for the next call.
  write_file(root / "after.txt", "still here");
  EXPECT_EQ(*h.call("read_file", {{"path", "after.txt"}}), Json("still here"));
}

TEST_F(FsCommands, ReadsStopAtTheSizeLimit) {
  // Makes a file of a given size without writing its bytes, replacing an earlier one of that name.
  // A failed ASSERT in here leaves the lambda, not the test.
  const auto sized = [&](const std::string& name, std::uint64_t size) {
    Fd fd(open((root / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  };
  const std::string limit = std::to_string(kMaxReadBytes);
  struct Case {
    std::string name;
    std::uint64_t size;
  };
  // Sparse: holes cost nothing on disk, and a read that went ahead would still fill memory.
  const Case too_large[] = {{"just-over", kMaxReadBytes + 1}, {"huge", std::uint64_t{1} << 40}};
  for (const auto& c : too_large) {
    sized(c.name, c.size);
    // One byte over is enough to be refused, and 2^40 bytes must be refused by size, before an
    // attempt to hold them in memory.
    EXPECT_EQ(h.call("read_file", {{"path", c.name}}).error(), "file too large to open: " + (root / c.name).string() +
                                                                   " is " + std::to_string(c.size) +
                                                                   " bytes, the limit is " + limit + " bytes")
        << c.name;
  }

  // The semantic index's own cache, at the workspace's root only, has a bound of its own.
  fs::create_directories(root / ".velmar");
  fs::create_directories(root / "sub" / ".velmar");
  const std::uint64_t over = kMaxReadBytes + 1;
  // The larger bound needs the exact path: another name in .velmar, or the same name below sub,
  // stays at the common limit. The cache itself is refused one byte beyond its own bound.
  const Case refused[] = {{".velmar/other.json", over},
                          {"sub/.velmar/embeddings.json", over},
                          {".velmar/embeddings.json", kMaxCodeIndexBytes + 1}};
  for (const auto& c : refused) {
    sized(c.name, c.size);
    // The two rows of size kMaxReadBytes + 1 are below the cache's bound and so expect the common
    // limit; the third row exceeds it and expects kMaxCodeIndexBytes.
    const std::string bound = c.size > kMaxCodeIndexBytes ? std::to_string(kMaxCodeIndexBytes) : limit;
    EXPECT_EQ(h.call("read_file", {{"path", c.name}}).error(), "file too large to open: " + (root / c.name).string() +
                                                                   " is " + std::to_string(c.size) +
                                                                   " bytes, the limit is " + bound + " bytes")
        << c.name;
  }
  // Cuts the cache file down to a size that an ordinary file could not have, which must now be
  // read. Its holes read as NUL bytes, which are valid UTF-8, so the text check passes as well.
  sized(".velmar/embeddings.json", over);
  {
    App app;
    // The handler gets its arguments as names with matching values. This one uses the absolute
    // path, so the cache's bound must apply to that spelling too.
    const Args args({"path"}, {Json((root / ".velmar" / "embeddings.json").string())});
    CommandContext ctx{h.state, app, args};
    auto index = read_file(ctx);
    ASSERT_TRUE(index.ok()) << index.error();
    EXPECT_EQ(index->get_ref<const std::string&>().size(), over);
  }

  // A large source file still opens, whole and unchanged.
  std::string source;
  const std::string line = "export const value = 'a line of a generated source file';\n";
  while (source.size() + line.size() <= 50'000'000) source += line;
  // The loop stops before the text would pass 50,000,000 bytes, so this test relies on
  // kMaxReadBytes being no smaller than the text.
  write_file(root / "big.ts", source);
  // The handler itself: through the channel the test would time the envelope's parse instead.
  App app;
  const Args args({"path"}, {Json("big.ts")});
  CommandContext ctx{h.state, app, args};
  auto big = read_file(ctx);
  ASSERT_TRUE(big.ok()) << big.error();
  // Compares through a plain truth value, so that a mismatch does not print two texts of nearly 50
  // million bytes.
  EXPECT_TRUE(big->get_ref<const std::string&>() == source);
}

// The root is replaced by a link to another folder (and by another real folder) after it was
// set: no command reaches what now stands at its path.
TEST_F(FsCommands, ReplacingTheRootCannotRedirectCommands) {
  write_file(root / "secret.txt", "inside");
  // README.md exists in base/outside but not in the root, so a read that followed the replaced
  // root would succeed visibly.
  write_file(base / "outside" / "README.md", "outside readme");
  const std::string replaced = "workspace: " + root.string() + " is no longer the folder that was opened";
  struct Swap {
    std::string what;
    std::function<void()> make;
  };
  const Swap swaps[] = {
      {"a link", [&] { fs::create_directory_symlink(base / "outside", root); }},
      {"a folder",
       [&] {
         fs::create_directories(root);
         write_file(root / "secret.txt", "decoy");
       }},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.what);
    // Opens the folder anew in each round, before it is moved away, so that the command state
    // refers to the real folder when the swap happens.
    auto set = h.call("set_workspace", {{"root", root.string()}});
    ASSERT_TRUE(set.ok()) << set.error();
    // The opened folder lives on under another name while something else takes its old path.
    // Comparing paths alone would not notice this.
    fs::rename(root, base / "moved");
    swap.make();
    struct Case {
      std::string cmd;
      Json args;
    };
    // Each case would succeed or fail differently if it acted on what stands at the path now. The
    // last three do not use the path as a file argument but start something in the root, which the
    // same check must cover.
    const Case cases[] = {
        {"read_file", {{"path", "secret.txt"}}},
        {"read_file", {{"path", (root / "README.md").string()}}},
        {"read_dir", {{"path", ""}}},
        {"write_file_atomic", {{"path", "secret.txt"}, {"contents", "pwned"}}},
        {"create_file", {{"path", "made.txt"}, {"contents", "pwned"}}},
        {"create_dir", {{"path", "newdir"}}},
        {"rename_path", {{"from", "secret.txt"}, {"to", "renamed.txt"}}},
        {"delete_path", {{"path", "secret.txt"}}},
        // Commands that hand the root's path to git, a shell or a terminal.
        {"git_status", Json::object()},
        {"run_command_capture", {{"command", "touch pwned"}}},
        {"pty_spawn", {{"cols", 80}, {"rows", 24}}},
    };
    for (const auto& c : cases) {
      auto r = h.call(c.cmd, c.args);
      ASSERT_FALSE(r.ok()) << c.cmd << " " << c.args.dump();
      EXPECT_EQ(r.error(), replaced) << c.cmd;
    }
    // path_exists keeps to its rule of answering false, though a secret.txt does stand at that
    // path now. get_workspace still gives the old path, since it reports what was opened.
    EXPECT_EQ(*h.call("path_exists", {{"path", "secret.txt"}}), Json(false));
    EXPECT_EQ(*h.call("get_workspace"), Json(root.string()));
    // The list would also show the file "pwned" if the shell command had run behind the link.
    EXPECT_EQ(entries_of(base / "outside"), (std::vector<std::string>{"README.md", "secret.txt"}));
    EXPECT_EQ(slurp(base / "outside" / "secret.txt"), "secret");
    EXPECT_EQ(slurp(base / "moved" / "secret.txt"), "inside");
    fs::remove_all(root);  // the link itself, or the decoy folder
    // Comes after the removal because a folder cannot be renamed onto a non-empty one; the next
    // round then begins with the folder in its place.
    fs::rename(base / "moved", root);
  }
  EXPECT_TRUE(fs_events().empty());
  // Opened again, the folder works as before.
  ASSERT_TRUE(h.call("set_workspace", {{"root", root.string()}}).ok());
  EXPECT_EQ(*h.call("read_file", {{"path", "secret.txt"}}), Json("inside"));
}

// The root itself swapped for a link to outside while commands run: every write lands in the
// pinned folder or fails, however the swaps fall between the check and the steps.
TEST_F(FsCommands, ARootSwappedForALinkDuringWritesKeepsEveryByteInside) {
  fs::create_directory_symlink(base / "outside", base / "swap");
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread flipper([&] {
    while (!stop.load()) {
      // Here the root's own path alternates between folder and link, so a command that resolved it
      // afresh at a later step could end up in base/outside.
      if (renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, (base / "swap").c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int succeeded = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    const Json calls[] = {
        Json{{"cmd", "write_file_atomic"}, {"args", {{"path", "secret.txt"}, {"contents", "pwned " + n}}}},
        Json{{"cmd", "create_file"}, {"args", {{"path", "c" + n + ".txt"}, {"contents", "pwned"}}}},
        Json{{"cmd", "create_dir"}, {"args", {{"path", "dir" + n}}}},
        Json{{"cmd", "delete_path"}, {"args", {{"path", "secret.txt"}}}},
    };
    for (const auto& c : calls) succeeded += h.call(c["cmd"].get<std::string>(), c["args"]).ok();
  }
  stop = true;
  flipper.join();
  // After an odd number of swaps the link stands at the root's path and the folder at base/swap;
  // one more exchange puts both back.
  if (fs::is_symlink(root)) {
    ASSERT_EQ(renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, (base / "swap").c_str(), RENAME_EXCHANGE), 0);
  }
  ASSERT_GT(swaps.load(), 10) << "the root was hardly swapped";
  EXPECT_GT(succeeded, 0) << "no call ever reached the real folder";
  // The folders made by this test are one level deep, so looking at the direct entries is enough
  // to find one that got out.
  EXPECT_EQ(entries_of(base / "outside"), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(slurp(base / "outside" / "secret.txt"), "secret");
}

// Names that are not valid UTF-8 are listed with U+FFFD; the listed text must never act on
// another file (one really named with U+FFFD), so every command on such a text fails.
TEST_F(FsCommands, ANameThatIsNotUtf8IsListedButNeverStandsForAnotherFile) {
  // The three bytes EF BF BD are U+FFFD in UTF-8. The file made next has the single byte FF in
  // that place, so both files are listed under the same text.
  const std::string shown = "a\xEF\xBF\xBD.txt";
  write_file(root / "a\xFF.txt", "raw bytes");
  write_file(root / shown, "really U+FFFD");
  fs::create_directories(root / "d\xFE");
  write_file(root / "d\xFE" / "inner.txt", "inner");
  // C3 begins a two-byte character that is cut short by the end of the name. No file here really
  // has the name that is shown for it.
  write_file(root / "lone\xC3", "lone");

  auto listing = h.call("read_dir", {{"path", ""}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  // The text "shown" appears twice, once for each file, so a client cannot tell the two apart by
  // name.
  EXPECT_EQ(names_of(*listing), (std::vector<std::string>{"d\xEF\xBF\xBD", "src", shown, shown, "lone\xEF\xBF\xBD"}));

  // The error names the part of the path that is ambiguous: for a file inside the folder d it is
  // the folder, not the file.
  const auto refused = [&](const std::string& name) { return kNotUtf8Name + (root / name).string(); };
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  // Renaming towards such a text is refused as well as renaming from it. Creating "lone" with
  // U+FFFD is refused although no file has that name, because the listing would then show two
  // entries alike.
  const Case cases[] = {
      {"read_file", {{"path", shown}}, refused(shown)},
      {"read_file", {{"path", (root / shown).string()}}, refused(shown)},
      {"write_file_atomic", {{"path", shown}, {"contents", "x"}}, refused(shown)},
      {"delete_path", {{"path", shown}}, refused(shown)},
      {"rename_path", {{"from", shown}, {"to", "b.txt"}}, refused(shown)},
      {"rename_path", {{"from", "src"}, {"to", shown}}, refused(shown)},
      {"read_file", {{"path", "lone\xEF\xBF\xBD"}}, refused("lone\xEF\xBF\xBD")},
      {"create_file", {{"path", "lone\xEF\xBF\xBD"}, {"contents", "twin"}}, refused("lone\xEF\xBF\xBD")},
      {"read_dir", {{"path", "d\xEF\xBF\xBD"}}, refused("d\xEF\xBF\xBD")},
      {"read_file", {{"path", "d\xEF\xBF\xBD/inner.txt"}}, refused("d\xEF\xBF\xBD")},
      {"delete_path", {{"path", "d\xEF\xBF\xBD"}}, refused("d\xEF\xBF\xBD")},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.cmd, c.args).error(), c.error) << c.cmd << " " << c.args.dump();
  EXPECT_EQ(*h.call("path_exists", {{"path", shown}}), Json(false));

  EXPECT_EQ(slurp(root / "a\xFF.txt"), "raw bytes");
  EXPECT_EQ(slurp(root / shown), "really U+FFFD");
  EXPECT_EQ(slurp(root / "d\xFE" / "inner.txt"), "inner");
  EXPECT_EQ(slurp(root / "lone\xC3"), "lone");
  EXPECT_TRUE(fs::is_directory(root / "src"));
  // Two files shown as "a", the folder d, "lone" and src: no command added or removed a name.
  EXPECT_EQ(entries_of(root).size(), 5u);
  EXPECT_TRUE(fs_events().empty());

  // A real U+FFFD name without such a twin is an ordinary name.
  write_file(root / "src" / shown, "alone");
  // The refusal depends on the folder: src holds no badly encoded name that shows as the same
  // text, so the file opens there.
  EXPECT_EQ(*h.call("read_file", {{"path", "src/" + shown}}), Json("alone"));
}

// A path that names a folder ("new/", "new/.") never creates or reads a file in its place.
TEST_F(FsCommands, APathNamingAFolderIsNeverAFile) {
  write_file(root / "a.txt", "text");
  struct Case {
    std::string cmd;
    Json args;
    int errnum;
  };
  // Writing gives EISDIR whether the name before the slash is missing, a folder or a file; reading
  // gives ENOTDIR when it is a file. Dropping the slash or dot would instead create newdir as a
  // file or overwrite a.txt.
  const Case cases[] = {
      {"write_file_atomic", {{"path", "newdir/."}, {"contents", "x"}}, EISDIR},
      {"write_file_atomic", {{"path", "newdir/"}, {"contents", "x"}}, EISDIR},
      {"write_file_atomic", {{"path", "src/."}, {"contents", "x"}}, EISDIR},
      {"write_file_atomic", {{"path", "a.txt/"}, {"contents", "x"}}, EISDIR},
      {"create_file", {{"path", "newdir/"}, {"contents", "x"}}, EISDIR},
      {"create_file", {{"path", "other/."}}, EISDIR},
      {"read_file", {{"path", "a.txt/"}}, ENOTDIR},
      {"read_file", {{"path", "a.txt/."}}, ENOTDIR},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.cmd, c.args).error(), os_text(c.errnum)) << c.args.dump();
  EXPECT_EQ(entries_of(root), (std::vector<std::string>{"a.txt", "src"}));
  EXPECT_EQ(slurp(root / "a.txt"), "text");
  EXPECT_TRUE(fs_events().empty());
}

// Writes beyond the file-size limit fail as on a full disk.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because SIGXFSZ by default ends the process;
  // once ignored, a write beyond the limit fails with EFBIG. Lowering just the soft limit lets the
  // destructor raise it again without special rights.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  // Both settings belong to the whole process, so they also reach the thread that runs the
  // commands. An instance should live no longer than the calls it is meant for; the limit is
  // restored before the signal handler.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(FsCommands, AWriteThatRunsOutOfSpaceLeavesNothingBehind) {
  write_file(root / "kept.txt", "the old contents");
  // 256 KiB against a limit of 64 KiB: the write starts and fails part of the way, when a
  // temporary already holds data.
  const std::string body(256 * 1024, 'x');
  std::vector<std::string> errors;
  {
    // The inner block ends the limit right after the three calls, and the errors are kept for
    // checking once it is lifted.
    FileSizeLimit limit(64 * 1024);
    errors.push_back(h.call("create_file", {{"path", "new.txt"}, {"contents", body}}).error());
    errors.push_back(h.call("create_file", {{"path", "deep/er/new.txt"}, {"contents", body}}).error());
    errors.push_back(h.call("write_file_atomic", {{"path", "kept.txt"}, {"contents", body}}).error());
  }
  for (const auto& e : errors) EXPECT_EQ(e, os_text(EFBIG));
  // The folders deep and deep/er remain although their file could not be written; what must be
  // gone are the file and its temporary.
  EXPECT_EQ(entries_of(root), (std::vector<std::string>{"deep", "kept.txt", "src"}));
  EXPECT_TRUE(entries_of(root / "deep" / "er").empty());
  // The failed save did not touch the target, because the new text is moved over it only after it
  // has been written in full.
  EXPECT_EQ(slurp(root / "kept.txt"), "the old contents");
  EXPECT_TRUE(fs_events().empty());
  // With room again the same create succeeds.
  ASSERT_TRUE(h.call("create_file", {{"path", "new.txt"}, {"contents", body}}).ok());
  EXPECT_EQ(slurp(root / "new.txt"), body);
}

}  // namespace
