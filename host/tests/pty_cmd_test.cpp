/*
 * Runs small shell scripts in pseudo-terminals through the host's pty commands and checks the
 * events that come back. A started session is known by its id; its output and exit arrive
 * asynchronously in the harness's event record, which read_on gathers into a Stream per session
 * and wait_for polls until a condition holds. A test that needs more output than the window allows
 * must acknowledge chunks while it waits, or the host stops reading. Started sessions are waited
 * for until their exit event, mostly through finish, before the harness goes away. The login
 * arguments, the credit counter and the chunk encoder are also tested alone, without a shell.
 */
#include "pty_cmd.h"

#include "harness.h"
#include "ids.h"
#include "local_bridge.h"
#include "login_shell.h"
#include "process_cmd.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

using namespace velmar;
using velmar::testing::EnvVar;
using velmar::testing::Harness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Collects six bits per character and emits a byte whenever eight are there. For "TWFu", T is 19
// and W is 22, so after two characters acc is 19 * 64 + 22 = 1238 with 12 bits; shifted right by 4
// that is 77, 'M', and 4 bits remain for the next byte. Bad input is reported as a test failure,
// but decoding goes on.
std::string decode_base64(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  EXPECT_EQ(in.size() % 4, 0u) << "unpadded Base64";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    auto v = alphabet.find(c);
    EXPECT_NE(v, std::string::npos) << "not standard Base64: " << c;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// A temporary folder for the shell scripts that stand in for the user's shell.
class ScriptDir : public velmar::testing::TempDir {
 public:
  ScriptDir() : TempDir("velmar-pty") {}
  // The parent folder must exist already when the name contains a slash, since opening the file
  // creates no folders.
  fs::path script(const std::string& name, const std::string& body) const {
    auto p = path() / name;
    // The temporary stream closes at the end of this statement. The script is then fully written
    // and no longer open for writing, which would make Linux refuse to execute it.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
};

// What one session has reported so far.
struct Stream {
  // Decoded bytes of both event forms, joined in the order in which they were recorded.
  std::string output;
  // One decoded size per data event, so the length of this list is also the number of chunks that
  // can be acknowledged.
  std::vector<std::size_t> chunk_sizes;
  std::size_t text_chunks = 0;
  // A count and not a flag, so that a second exit event for the same session is noticed.
  int exits = 0;
  // Stays empty until an exit event brings a code that is not null.
  std::optional<int> code;
  bool data_after_exit = false;
  std::size_t events_seen = 0;  // of every session's, in the harness's record
};

// Adds to `s` the session's events recorded since `s` last looked.
void read_on(Harness& h, const std::string& id, Stream& s) {
  const auto events = h.sink.events_from(s.events_seen);
  // The position counts events of every session, so it moves on before the loop leaves out those
  // of others. Counting just this session's events would make the next call read some of them
  // twice.
  s.events_seen += events.size();
  for (const auto& [name, payload] : events) {
    if (payload.value("id", "") != id) continue;
    if (name == event::kPtyData) {
      // Relies on the record keeping the order of the events: an exit seen earlier means that this
      // data came too late.
      if (s.exits) s.data_after_exit = true;
      // Exactly one of the two forms.
      EXPECT_NE(payload.contains("data"), payload.contains("data_b64")) << payload.dump();
      std::string bytes;
      if (payload.contains("data")) {
        bytes = payload.at("data").get<std::string>();
        ++s.text_chunks;
      } else {
        bytes = decode_base64(payload.at("data_b64").get<std::string>());
      }
      s.chunk_sizes.push_back(bytes.size());
      s.output += bytes;
    } else if (name == event::kPtyExit) {
      ++s.exits;
      if (!payload.at("code").is_null()) s.code = payload.at("code").get<int>();
    }
  }
}

// Starts from an empty Stream and so reads the whole record again. This gives the full state at
// any moment without disturbing a wait_for that has its own position.
Stream stream_of(Harness& h, const std::string& id) {
  Stream s;
  read_on(h, id, s);
  return s;
}

// Keeps one Stream across the turns, so each turn reads just the new events while the condition
// sees everything so far. The condition runs on each turn, about every 10 ms, and may itself call
// the host, as the tests that acknowledge chunks do. Returns false when the limit passes.
bool wait_for(Harness& h, const std::string& id, const std::function<bool(const Stream&)>& done,
              std::chrono::seconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  Stream s;
  while (std::chrono::steady_clock::now() < until) {
    read_on(h, id, s);
    if (done(s)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Searches the joined output, so text that was split over two chunks is still found.
bool output_has(Harness& h, const std::string& id, const std::string& text) {
  return wait_for(h, id, [&](const Stream& s) { return s.output.find(text) != std::string::npos; });
}

bool exited(Harness& h, const std::string& id) {
  return wait_for(h, id, [](const Stream& s) { return s.exits > 0; });
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the id is empty.
std::string spawn(Harness& h, const fs::path& cwd, const fs::path& shell, int cols = 80, int rows = 24) {
  auto r = h.call("pty_spawn", {{"cwd", cwd.string()}, {"cols", cols}, {"rows", rows}, {"shell", shell.string()}});
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r.ok()) return "";
  return r->at("id").get<std::string>();
}

bool in_table(Harness& h, const std::string& id) {
  // The lock is held until the return, so the table cannot change during the lookup. A state that
  // cannot be locked counts as the session not being there.
  auto guard = h.state.lock();
  return guard && (*guard)->ptys.count(id) == 1;
}

// Ends a session and waits for its end, so no reader outlives the harness.
void finish(Harness& h, const std::string& id) {
  // Also works for a shell that has already ended: killing it is still accepted, and its earlier
  // exit event is found in the record.
  ASSERT_TRUE(h.call("pty_kill", {{"id", id}}).ok());
  ASSERT_TRUE(exited(h, id)) << "no pty:exit for " << id;
}

}  // namespace

TEST(PtyLoginArguments, OnlyKnownShellNamesRunAsLoginShells) {
  struct Case {
    const char* shell;
    bool login;
  };
  // The last part of the path decides, and case matters: "/opt/bash/run" is judged as "run" and
  // "/bin/Bash" is not bash. An unknown or empty name gives no arguments at all.
  for (auto c : {Case{"/bin/sh", true}, Case{"/usr/bin/bash", true}, Case{"/bin/zsh", true},
                 Case{"/usr/local/bin/fish", true}, Case{"zsh", true}, Case{"/bin/tcsh", false},
                 Case{"/bin/Bash", false}, Case{"/opt/bash/run", false}, Case{"/bin/dash", false}, Case{"", false}}) {
    EXPECT_EQ(login_arguments(c.shell), c.login ? std::vector<std::string>{"-l"} : std::vector<std::string>{})
        << c.shell;
  }
}

TEST(PtySpawn, WithoutCwdOrWorkspaceIsRefused) {
  Harness h;
  auto r = h.call("pty_spawn", {{"cols", 80}, {"rows", 24}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no workspace open");
  auto guard = h.state.lock();
  EXPECT_TRUE((*guard)->ptys.empty());
}

TEST(PtySpawn, ShellSeesItsArgumentsFolderLoginPathAndTerm) {
  ScriptDir dir;
  Harness h;
  // The brackets make an empty value visible: a shell started without arguments prints "ARGS[]".
  const std::string body = "printf 'ARGS[%s] CWD[%s] PATH[%s] TERM[%s]\\n' \"$*\" \"$(pwd)\" \"$PATH\" \"$TERM\"\n";
  struct Case {
    const char* name;
    const char* args;
  };
  EnvVar term("TERM", "screen");
  for (auto c : {Case{"bash", "-l"}, Case{"fish", "-l"}, Case{"tcsh", ""}}) {
    // The script is stored as bash/bash, fish/fish and so on, because the file name is what
    // selects the login argument. What runs is a plain sh script each time.
    fs::create_directories(dir.path() / c.name);
    auto id = spawn(h, dir.path(), dir.script(std::string(c.name) + "/" + c.name, body));
    const std::string want =
        std::string("ARGS[") + c.args + "] CWD[" + dir.path().string() + "] PATH[" + login_path() + "] TERM[screen]";
    EXPECT_TRUE(output_has(h, id, want)) << c.name << ": " << stream_of(h, id).output;
    finish(h, id);
  }
}

TEST(PtySpawn, TermDefaultsWhenTheHostHasNone) {
  ScriptDir dir;
  Harness h;
  EnvVar term("TERM", nullptr);
  auto id = spawn(h, dir.path(), dir.script("t", "printf 'TERM[%s]\\n' \"$TERM\"\n"));
  EXPECT_TRUE(output_has(h, id, "TERM[xterm-256color]")) << stream_of(h, id).output;
  finish(h, id);
}

TEST(PtySpawn, FailuresComeBackWithTheSystemTextAndLeaveNoSession) {
  ScriptDir dir;
  Harness h;
  struct Case {
    fs::path cwd;
    fs::path shell;
    std::string want;
  };
  auto shell = dir.script("ok", "exit 0\n");
  auto not_executable = dir.path() / "plain";
  std::ofstream(not_executable) << "data";
  // The last two cases use a working shell, so their errors can only come from the folder; the
  // first two use a good folder. In the last one an ordinary file is given as the folder.
  for (const auto& c : {Case{dir.path(), dir.path() / "missing-shell", "No such file or directory"},
                        Case{dir.path(), not_executable, "Permission denied"},
                        Case{dir.path() / "missing-dir", shell, "No such file or directory"},
                        Case{not_executable, shell, "Not a directory"}}) {
    auto r = h.call("pty_spawn", {{"cwd", c.cwd.string()}, {"cols", 80}, {"rows", 24}, {"shell", c.shell.string()}});
    ASSERT_FALSE(r.ok()) << c.shell;
    // A search and not an equality, so the message may say more than the system text.
    EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
  }
  auto guard = h.state.lock();
  EXPECT_TRUE((*guard)->ptys.empty());
}

TEST(PtySpawn, ChildGetsOnlyItsTerminalDefaultSignalsAndAnEmptyMask) {
  ScriptDir dir;
  // The dispatcher's threads inherit this mask and disposition; the shell must not.
  sigset_t block, saved_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  // Blocked before the harness exists, because a thread takes its mask from the thread that
  // creates it. The inner scope ends the harness before the mask and the disposition are put back.
  pthread_sigmask(SIG_BLOCK, &block, &saved_mask);
  auto saved_term = signal(SIGTERM, SIG_IGN);
  {
    Harness h;
    auto id = spawn(h, dir.path(),
                    dir.script("probe",
                               "printf 'FDS[%s]\\n' \"$(ls /proc/self/fd | sort -n | tr '\\n' ' ')\"\n"
                               "grep -E '^Sig(Blk|Ign):' /proc/self/status\n"));
    // The exit event follows the last data, so the output read after it is complete.
    EXPECT_TRUE(exited(h, id));
    // tr turns every newline into a space, the last one included, hence the space before the
    // closing bracket.
    auto out = stream_of(h, id).output;
    // ls itself holds one descriptor open on the folder it lists.
    EXPECT_NE(out.find("FDS[0 1 2 3 ]"), std::string::npos) << out;
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
    finish(h, id);
  }
  signal(SIGTERM, saved_term);
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
}

TEST(PtyWrite, InputReachesTheShellAndItsAnswerComesBack) {
  ScriptDir dir;
  Harness h;
  auto id = spawn(h, dir.path(), dir.script("echo", "while read line; do echo \"got:$line\"; done\n"));
  // An empty write is accepted and does nothing visible; the session still answers the next one.
  EXPECT_TRUE(h.call("pty_write", {{"id", id}, {"data", ""}}).ok());
  ASSERT_TRUE(h.call("pty_write", {{"id", id}, {"data", "héllo\n"}}).ok());
  // The terminal echoes the typed line as well. The "got:" prefix shows that this text came from
  // the shell.
  EXPECT_TRUE(output_has(h, id, "got:héllo")) << stream_of(h, id).output;
  finish(h, id);
}

TEST(PtyWrite, UnknownAndKilledSessionsAreRefused) {
  ScriptDir dir;
  Harness h;
  EXPECT_EQ(h.call("pty_write", {{"id", "nope"}, {"data", "x"}}).error(), "unknown pty");
  EXPECT_EQ(h.call("pty_resize", {{"id", "nope"}, {"cols", 1}, {"rows", 1}}).error(), "unknown pty");
  auto id = spawn(h, dir.path(), dir.script("idle", "while :; do sleep 1; done\n"));
  finish(h, id);
  // Killing is accepted for a session that is already gone or never existed, so callers may repeat
  // it. Writing and resizing need a live entry in the table and are refused.
  EXPECT_TRUE(h.call("pty_kill", {{"id", id}}).ok());
  EXPECT_TRUE(h.call("pty_kill", {{"id", "never-was"}}).ok());
  EXPECT_EQ(h.call("pty_write", {{"id", id}, {"data", "x"}}).error(), "unknown pty");
  EXPECT_EQ(h.call("pty_resize", {{"id", id}, {"cols", 1}, {"rows", 1}}).error(), "unknown pty");
  // The second kill of the same id must not produce another exit event.
  EXPECT_EQ(stream_of(h, id).exits, 1);
}

TEST(PtyWrite, AShellThatDoesNotReadHoldsUpNoCommand) {
  ScriptDir dir;
  Harness h;
  // exec replaces the shell with sleep, so nothing is left that would read the terminal.
  auto id = spawn(h, dir.path(), dir.script("deaf", "echo ready; exec sleep 1000\n"));
  ASSERT_TRUE(output_has(h, id, "ready"));
  const std::string line(1000, 'x');
  std::string big;
  for (int i = 0; i < 256; ++i) big += line + "\n";
  auto start = std::chrono::steady_clock::now();
  // Each write is 256 lines of 1001 bytes, 256256 in all, and three make 768768, far more than a
  // terminal queues for a program that does not read. The calls must therefore return before their
  // data has been taken, and the command after them must not wait either.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.call("pty_write", {{"id", id}, {"data", big}}).ok());
  EXPECT_TRUE(h.call("get_workspace").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  finish(h, id);
}

TEST(PtyResize, TheShellSeesTheNewSize) {
  ScriptDir dir;
  Harness h;
  auto id = spawn(h, dir.path(),
                  dir.script("size", "read a; echo \"S1[$(stty size)]\"; read b; echo \"S2[$(stty size)]\"\n"), 80, 24);
  // The script measures only after it has read a line, so each newline sets the moment: the first
  // size is taken before the resize and the second after it. stty prints rows before columns,
  // which turns 80 by 24 into "24 80".
  ASSERT_TRUE(h.call("pty_write", {{"id", id}, {"data", "\n"}}).ok());
  EXPECT_TRUE(output_has(h, id, "S1[24 80]")) << stream_of(h, id).output;
  ASSERT_TRUE(h.call("pty_resize", {{"id", id}, {"cols", 132}, {"rows", 50}}).ok());
  ASSERT_TRUE(h.call("pty_write", {{"id", id}, {"data", "\n"}}).ok());
  EXPECT_TRUE(output_has(h, id, "S2[50 132]")) << stream_of(h, id).output;
  finish(h, id);
}

TEST(PtyExit, AShellThatExitsReportsItsCodeOnceAndStaysInTheTable) {
  ScriptDir dir;
  Harness h;
  auto id = spawn(h, dir.path(), dir.script("bye", "echo leaving; exit 3\n"));
  ASSERT_TRUE(exited(h, id));
  auto s = stream_of(h, id);
  EXPECT_EQ(s.code, 3);
  EXPECT_NE(s.output.find("leaving"), std::string::npos);
  EXPECT_FALSE(s.data_after_exit);
  // The end of the shell does not remove the session; the kill that follows does.
  EXPECT_TRUE(in_table(h, id));
  ASSERT_TRUE(h.call("pty_kill", {{"id", id}}).ok());
  EXPECT_FALSE(in_table(h, id));
  // Leaves time for a second exit event to turn up, which the count would then show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stream_of(h, id).exits, 1);
}

TEST(PtyKill, HangsUpTheShellsWholeProcessGroup) {
  ScriptDir dir;
  Harness h;
  const auto marker = dir.path() / "hup";
  // The shell defers its trap until its foreground job ends: only a hang-up of the whole group
  // (the job included) lets it get there. The job itself says "ready", so it exists by then.
  auto id = spawn(h, dir.path(),
                  dir.script("trap", "trap 'echo hup > \"" + marker.string() +
                                         "\"' HUP\n"
                                         "sh -c 'echo ready; exec sleep 1000'\nexit 7\n"));
  ASSERT_TRUE(output_has(h, id, "ready"));
  ASSERT_TRUE(h.call("pty_kill", {{"id", id}}).ok());
  EXPECT_FALSE(in_table(h, id));
  ASSERT_TRUE(exited(h, id));
  // Code 7 comes from the script's own last line, so the shell outlived the hang-up, ran its trap
  // and went on. Had the signal ended it, the code would be 1, as in the next test.
  EXPECT_EQ(stream_of(h, id).code, 7);
  std::ifstream m(marker);
  std::string word;
  m >> word;
  EXPECT_EQ(word, "hup");
}

TEST(PtyKill, AShellEndedBySignalReportsCodeOne) {
  ScriptDir dir;
  Harness h;
  auto id = spawn(h, dir.path(), dir.script("plain", "echo ready; while :; do sleep 1; done\n"));
  ASSERT_TRUE(output_has(h, id, "ready"));
  finish(h, id);
  // The loop has no trap, so the hang-up ends the shell and there is no exit status to pass on; 1
  // is reported in its place.
  EXPECT_EQ(stream_of(h, id).code, 1);
}

// Reports every chunk seen so far as parsed, as the page does once its terminal has taken them.
void ack_all(Harness& h, const std::string& id, const Stream& s, std::size_t& acked) {
  const auto n = s.chunk_sizes.size();
  // Sends the difference only: with 7 chunks seen and 5 acknowledged before, it reports 2. The
  // caller keeps the count, since it has to last from one poll to the next, and it moves on only
  // after the call has succeeded.
  if (n > acked) {
    ASSERT_TRUE(h.call("pty_ack", {{"id", id}, {"chunks", n - acked}}).ok());
    acked = n;
  }
}

TEST(PtyData, TenMegabytesArriveCompleteInOrderInBoundedChunks) {
  ScriptDir dir;
  Harness h;
  std::string expected;
  expected.reserve(10 << 20);
  // Each line is 9 digits, a space, 26 letters and a newline, 37 bytes. The numbers differ, so a
  // lost, repeated or swapped piece changes the text. 283399 lines make 10485763 bytes, and the
  // resize below cuts the last 3 to reach exactly 10 MiB.
  for (int i = 0; expected.size() < (10u << 20); ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "%09d abcdefghijklmnopqrstuvwxyz\n", i);
    expected += line;
  }
  expected.resize(10u << 20);
  std::ofstream(dir.path() / "big", std::ios::binary) << expected;
  // Raw output: the terminal must not rewrite the newlines.
  auto id = spawn(h, dir.path(), dir.script("flood", "stty -opost; cat big; exit 0\n"));
  std::size_t acked = 0;
  ASSERT_TRUE(wait_for(
      h, id,
      [&](const Stream& s) {
        // Acknowledging has to happen during the wait. The output is much larger than the window,
        // so without it the host would stop reading, cat would block and the exit would never
        // come.
        ack_all(h, id, s, acked);
        return s.exits > 0;
      },
      120s));
  auto s = stream_of(h, id);
  EXPECT_EQ(s.output.size(), expected.size());
  // A plain comparison keeps a failure from printing both 10 MiB strings.
  EXPECT_TRUE(s.output == expected) << "the output differs from what the shell wrote";
  EXPECT_EQ(s.text_chunks, s.chunk_sizes.size()) << "plain text went as Base64";
  // No chunk may exceed one batch, so the total divided by the batch size is the least number of
  // chunks possible.
  EXPECT_GE(s.chunk_sizes.size(), (10u << 20) / kPtyOutputBatch);
  for (auto n : s.chunk_sizes) {
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, kPtyOutputBatch);
  }
  EXPECT_FALSE(s.data_after_exit);
  EXPECT_EQ(s.code, 0);
  finish(h, id);
}

TEST(PtyData, BytesThatAreNotUtf8ArriveIntactAndCharactersAreNeverSplit) {
  ScriptDir dir;
  Harness h;
  // Invalid bytes, an encoded surrogate, an overlong form, then many multi-byte characters, so
  // that batch ends fall inside characters.
  std::string expected =
      "A\xff\xfe"
      "B\xed\xa0\x80"
      "C\xc0\xaf"
      "D\n";
  // The 3, 4 and 2 byte characters take turns, so three of them make 9 bytes and the loop adds
  // 180000. Since the widths are mixed, a fixed read size will not keep landing between
  // characters.
  for (int i = 0; i < 60000; ++i)
    expected += (i % 3 == 0) ? "\xe2\x9c\x93" : (i % 3 == 1) ? "\xf0\x9f\x98\x80" : "\xc3\xa9";
  expected += "\nend\xe2\x9c";  // an unfinished character at the very end
  std::ofstream(dir.path() / "mixed.bin", std::ios::binary) << expected;
  auto id = spawn(h, dir.path(), dir.script("mixed", "stty -opost; cat mixed.bin; exit 0\n"));
  std::size_t acked = 0;
  ASSERT_TRUE(wait_for(
      h, id,
      [&](const Stream& s) {
        ack_all(h, id, s, acked);
        return s.exits > 0;
      },
      60s));
  auto s = stream_of(h, id);
  // This includes the unfinished character at the end: bytes held back for a continuation must
  // still be sent once the output is over.
  EXPECT_TRUE(s.output == expected) << "the bytes differ from what the shell wrote";
  EXPECT_GT(s.text_chunks, 0u);
  // One bad byte must not push the whole stream into Base64, so both forms have to occur.
  EXPECT_LT(s.text_chunks, s.chunk_sizes.size()) << "the invalid bytes must have gone as Base64";
  // Every text chunk is whole characters: the page can hand each to the terminal as it comes.
  for (const auto& [name, payload] : h.sink.events())
    if (name == event::kPtyData && payload.contains("data")) {
      const auto text = payload.at("data").get<std::string>();
      EXPECT_TRUE(is_valid_utf8(text));
      EXPECT_EQ(incomplete_utf8_tail(text), 0u);
    }
  finish(h, id);
}

TEST(PtyData, UnparsedOutputHoldsTheShellBackAndAcksLetItGoOn) {
  ScriptDir dir;
  Harness h;
  // 8 MiB of output, then a line read from the input while the flood still waits to be taken.
  auto id = spawn(h, dir.path(),
                  dir.script("flood",
                             "stty -opost; (head -c 8388608 /dev/zero | tr '\\0' x; echo; echo FLOOD_END) &\n"
                             "read line; echo \"$line\" > got; wait; exit 0\n"));
  auto received = [&] { return stream_of(h, id).output.size(); };
  // The window has to be full first, so that the input below is sent while the host is holding the
  // output back.
  ASSERT_TRUE(wait_for(h, id, [](const Stream& s) { return s.output.size() >= kPtyOutputWindow; }));
  // Without acks the host reads no further than the window and one more batch.
  ASSERT_TRUE(h.call("pty_write", {{"id", id}, {"data", "typed\n"}}).ok());
  const auto got = dir.path() / "got";
  for (int i = 0; i < 2000 && !fs::exists(got); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(fs::exists(got)) << "input did not reach the shell while its output waited";
  // Reading goes on while there is any room at all, so the last batch may start just below the
  // window and run past it by up to its own size.
  EXPECT_LE(received(), kPtyOutputWindow + kPtyOutputBatch);
  // The script waits for its background job, which is still blocked on the terminal, so it cannot
  // have ended yet.
  EXPECT_EQ(stream_of(h, id).exits, 0);

  std::size_t acked = 0;
  ASSERT_TRUE(wait_for(
      h, id,
      [&](const Stream& s) {
        ack_all(h, id, s, acked);
        return s.exits > 0;
      },
      60s));
  auto s = stream_of(h, id);
  EXPECT_NE(s.output.find("FLOOD_END"), std::string::npos);
  // 8 * 1024 * 1024 is 8388608. Neither the echoed "typed" nor "FLOOD_END" contains a small x, so
  // the count covers the flood alone.
  EXPECT_EQ(std::count(s.output.begin(), s.output.end(), 'x'), 8388608);
  finish(h, id);
}

TEST(PtyKill, EndsASessionWhoseOutputIsWaitingToBeParsed) {
  ScriptDir dir;
  Harness h;
  auto id = spawn(h, dir.path(), dir.script("yes", "exec yes\n"));
  ASSERT_TRUE(wait_for(h, id, [](const Stream& s) { return s.output.size() >= kPtyOutputWindow; }));
  // yes never ends by itself and nobody acknowledges here, so the kill has to get a session out of
  // its wait for room before the exit can be reported.
  finish(h, id);
  EXPECT_EQ(stream_of(h, id).exits, 1);
}

TEST(PtyHangUpAll, EndsEverySessionOfTheGoneDocumentStalledOrNot) {
  ScriptDir dir;
  Harness h;
  // One shell stalled at the window with nobody acknowledging, one idle.
  auto flooding = spawn(h, dir.path(), dir.script("yes", "exec yes\n"));
  auto idle = spawn(h, dir.path(), dir.script("idle", "echo READY; exec sleep 600\n"));
  ASSERT_TRUE(wait_for(h, flooding, [](const Stream& s) { return s.output.size() >= kPtyOutputWindow; }));
  ASSERT_TRUE(output_has(h, idle, "READY"));

  pty_hang_up_all(h.state);
  // The entries are gone as soon as the call returns, while the exit events may come later and are
  // waited for below.
  EXPECT_FALSE(in_table(h, flooding));
  EXPECT_FALSE(in_table(h, idle));
  EXPECT_TRUE(exited(h, flooding)) << "the stalled shell was not ended";
  EXPECT_TRUE(exited(h, idle)) << "the idle shell was not ended";
  EXPECT_EQ(stream_of(h, flooding).exits, 1);
  EXPECT_EQ(stream_of(h, idle).exits, 1);
  // The new document starts terminals as before.
  auto next = spawn(h, dir.path(), dir.script("next", "echo AGAIN; exit 0\n"));
  EXPECT_TRUE(output_has(h, next, "AGAIN"));
  ASSERT_TRUE(exited(h, next));
}

TEST(PtyAck, UnknownSessionsAreRefused) {
  Harness h;
  auto r = h.call("pty_ack", {{"id", "nope"}, {"chunks", 1}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unknown pty");
}

TEST(PtyOutputCredit, CountsTheBytesOfTheOldestChunksParsed) {
  // With a limit of 100, 60 + 30 = 90 leaves room, so another 20 may go out and bring the total to
  // 110, past the limit. One parsed chunk takes off the oldest, 60, and not the latest, which
  // leaves 50.
  PtyOutputCredit c(100);
  EXPECT_TRUE(c.has_room());
  c.sent(60);
  c.sent(30);
  EXPECT_TRUE(c.has_room());
  c.sent(20);
  EXPECT_FALSE(c.has_room());
  c.parsed(1);
  EXPECT_EQ(c.unacked(), 50u);
  EXPECT_TRUE(c.has_room());
  c.parsed(5);  // more than are out: all of them
  EXPECT_EQ(c.unacked(), 0u);
  c.sent(200);
  EXPECT_FALSE(c.has_room());
  // The 200 bytes are still unacknowledged, yet there is room again: releasing lifts the limit,
  // which lets a stalled session come to its end.
  c.release();
  EXPECT_TRUE(c.has_room());
}

TEST(PtyChunk, TextWhenValidBase64OtherwiseUnfinishedCharactersWait) {
  struct Case {
    std::string carry_before, read;
    PtyEncoding encoding;
    std::string data;  // decoded
    std::string carry_after;
  };
  // In the sixth case the last three bytes begin a four-byte character and are held back. The
  // rest, "x", FF and "y", is not valid text and goes as Base64. An unfinished end alone does not
  // force Base64: "ab" with E2 9C after it goes as text, and the two bytes wait for the next read.
  const Case cases[] = {
      {"", "plain", PtyEncoding::Text, "plain", ""},
      {"", "ab\xe2\x9c", PtyEncoding::Text, "ab", "\xe2\x9c"},
      {"\xe2\x9c", "\x93!", PtyEncoding::Text, "\xe2\x9c\x93!", ""},
      {"", "\xff", PtyEncoding::Base64, "\xff", ""},
      {"", "\xed\xa0\x80", PtyEncoding::Base64, "\xed\xa0\x80", ""},
      {"",
       "x\xff"
       "y\xf0\x9f\x98",
       PtyEncoding::Base64,
       "x\xff"
       "y",
       "\xf0\x9f\x98"},
      {"", std::string("a\0b", 3), PtyEncoding::Text, std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) {
    std::string carry = c.carry_before;
    std::size_t bytes = 0;
    auto chunk = pty_chunk(carry, c.read, bytes);
    EXPECT_EQ(chunk.encoding, c.encoding) << c.read;
    EXPECT_EQ(chunk.encoding == PtyEncoding::Text ? chunk.data : decode_base64(chunk.data), c.data) << c.read;
    // The count is of decoded bytes actually sent, without the carried ones and without the growth
    // that Base64 brings.
    EXPECT_EQ(bytes, c.data.size());
    EXPECT_EQ(carry, c.carry_after);
    // What goes as text survives the event's JSON unchanged.
    if (chunk.encoding == PtyEncoding::Text) {
      // This error handler puts U+FFFD in place of invalid bytes instead of throwing, so text that
      // was not valid would come back changed. The case with a NUL inside must come back whole
      // too.
      auto json =
          to_json(PtyData{"i", chunk.data, chunk.encoding}).dump(-1, ' ', false, Json::error_handler_t::replace);
      EXPECT_EQ(Json::parse(json).at("data").get<std::string>(), c.data);
    }
  }
  std::string carry = "\xe2";
  // Starts at 9 so that the zero below must have been written by the call.
  std::size_t bytes = 9;
  pty_chunk(carry, "\x9c", bytes);
  EXPECT_EQ(bytes, 0u) << "half a character is not sent";
  EXPECT_EQ(carry, "\xe2\x9c");
}

TEST(PtySpawn, TwoSessionsHaveTheirOwnIdsAndStreams) {
  ScriptDir dir;
  Harness h;
  auto a = spawn(h, dir.path(), dir.script("a", "while read l; do echo \"A:$l\"; done\n"));
  auto b = spawn(h, dir.path(), dir.script("b", "while read l; do echo \"B:$l\"; done\n"));
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_lower_uuid(a));
  EXPECT_TRUE(is_lower_uuid(b));
  ASSERT_TRUE(h.call("pty_write", {{"id", a}, {"data", "one\n"}}).ok());
  ASSERT_TRUE(h.call("pty_write", {{"id", b}, {"data", "two\n"}}).ok());
  EXPECT_TRUE(output_has(h, a, "A:one"));
  EXPECT_TRUE(output_has(h, b, "B:two"));
  // Checked after both answers have arrived, so text sent to the wrong session would have had its
  // chance to show up.
  EXPECT_EQ(stream_of(h, a).output.find("two"), std::string::npos);
  EXPECT_EQ(stream_of(h, b).output.find("one"), std::string::npos);
  finish(h, a);
  finish(h, b);
}
