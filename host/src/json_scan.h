#pragma once
// Skipping the plain part of a JSON string eight bytes at a time. What crosses the channel is
// mostly long strings (a file's contents, an echoed payload), and a byte loop over them was most
// of a megabyte call's cost in the host.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmar::json_scan {

// Which bytes end a run, besides the quote and the backslash, which always do.
enum class Stop {
  Escapes,              // only those two: finding where a string ends
  ControlsAndNonAscii,  // also bytes below 0x20 and from 0x80: checking a string as the reader does
  Controls,             // also bytes below 0x20: the same once the string is known not to be ASCII
};

// The first position from `i` that holds a byte `stop` names, or the text's size.
template <Stop stop>
inline std::size_t skip_plain(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  // Whether any byte of `w` is zero; exact for the word as a whole, which is all that is asked.
  auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, 8);
    std::uint64_t hit = has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
    // Bytes below 0x20 (as has_zero, with 0x20 in place of 1); high bytes are masked by ~w.
    if constexpr (stop != Stop::Escapes) hit |= (w - kOnes * 0x20) & ~w & kHighs;
    if constexpr (stop == Stop::ControlsAndNonAscii) hit |= w & kHighs;
    if (hit) break;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') return i;
    if (stop != Stop::Escapes && c < 0x20) return i;
    if (stop == Stop::ControlsAndNonAscii && c >= 0x80) return i;
  }
  return i;
}

}  // namespace velmar::json_scan
