#include "json_text.h"

#include <sys/mman.h>

#include <cstring>

namespace velmar {
namespace {

constexpr std::uint64_t kRawJsonSubtype = 0x4A;  // 'J'

inline bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

template <typename Out>
void append(Out& out, const char* data, std::size_t n) {
  out.insert(out.end(), data, data + n);
}

template <typename Out>
void append_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    append(out, text.data() + run, i - run);
    run = i + 1;
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default: break;
    }
    if (esc) {
      append(out, esc, 2);
    } else {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      append(out, u, sizeof u);
    }
  }
  append(out, text.data() + run, text.size() - run);
  out.push_back('"');
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

void advise_huge(void* data, std::size_t bytes) {
  if (bytes < 2 * kHugePage) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  // Only a hint: where the system has no transparent huge pages the buffer is as before.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }
void append_json_string(std::vector<std::uint8_t>& out, std::string_view text) { append_string(out, text); }

std::size_t json_string_size(std::string_view text) {
  std::size_t n = text.size() + 2;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!needs_escape(c)) continue;
    const bool short_form = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
    n += short_form ? 1 : 5;
  }
  return n;
}

Json raw_json(std::vector<std::uint8_t> text) { return Json::binary(std::move(text), kRawJsonSubtype); }

std::optional<std::string_view> raw_json_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bin = value.get_binary();
  if (!bin.has_subtype() || bin.subtype() != kRawJsonSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size());
}

void reserve_large(std::string& buffer, std::size_t bytes) {
  if (bytes <= buffer.capacity()) return;
  buffer.reserve(bytes);
  advise_huge(buffer.data(), buffer.capacity());
}

void reserve_large(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
  if (bytes <= buffer.capacity()) return;
  buffer.reserve(bytes);
  advise_huge(buffer.data(), buffer.capacity());
}

}  // namespace velmar
