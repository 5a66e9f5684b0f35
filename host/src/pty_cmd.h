#pragma once
// Terminal sessions: the user's shell on a pseudo-terminal of its own, typed into, resized and
// ended by the page; its output and its end reach the page as "pty:data" and "pty:exit".
#include "dispatcher.h"
#include "events.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// Output is read in batches of up to this much and sent as one "pty:data" each. Each event and
// its ack cost the page a fixed amount, whatever their size; four batches still fit the window.
inline constexpr std::size_t kPtyOutputBatch = 128 * 1024;
// The most output the page may have been sent without having reported it parsed (`pty_ack`);
// beyond it the terminal is not read, so a flood waits in the shell instead of in queues.
inline constexpr std::size_t kPtyOutputWindow = 512 * 1024;

// The bytes of each chunk sent to the page and not yet reported parsed, oldest first.
class PtyOutputCredit {
 public:
  explicit PtyOutputCredit(std::size_t window);
  bool has_room() const;
  void sent(std::size_t bytes);
  // The page has parsed its `chunks` oldest outstanding chunks.
  void parsed(std::size_t chunks);
  // From now on nothing holds the output back.
  void release();
  std::size_t unacked() const;

 private:
  mutable std::mutex m_;
  std::size_t window_;
  std::size_t unacked_ = 0;
  bool unlimited_ = false;
  std::deque<std::size_t> in_flight_;
};

struct PtyChunk {
  std::string data;
  PtyEncoding encoding;
};

// One chunk of output to send: `carry` (the unfinished UTF-8 sequence left by the previous
// chunk) and `read`, less an unfinished sequence at its end, which stays in `carry`. Valid UTF-8
// travels as text; anything else as Base64, so that no byte is replaced on the way. `bytes` is
// the number of output bytes the chunk carries (0: nothing to send yet).
PtyChunk pty_chunk(std::string& carry, std::string_view read, std::size_t& bytes);

// "-l" for sh, bash, zsh and fish (by the last path component), so that they read the login
// profile; nothing for any other program.
std::vector<std::string> login_arguments(const std::string& shell);

CommandResult pty_spawn(CommandContext& ctx);
CommandResult pty_write(CommandContext& ctx);
CommandResult pty_resize(CommandContext& ctx);
CommandResult pty_kill(CommandContext& ctx);
CommandResult pty_ack(CommandContext& ctx);

// Ends every session. A new document in the window cannot reach the old one's terminals: nobody
// would read, acknowledge or end them, and a shell writing output would stall at the window.
void pty_hang_up_all(SharedState& state);

}  // namespace velmar
