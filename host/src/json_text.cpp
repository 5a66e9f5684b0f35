/*
 * Writes strings as JSON text and checks or splits JSON text without building a tree. The writers
 * and the checker share skip_plain to jump over plain bytes, and json_string_size repeats the
 * writer's escape rules to give its exact length. Checker walks the grammar by position;
 * is_valid_json runs it over a whole document, json_object_members over each key and value of one
 * object. Finished text travels inside a Json value as tagged binary, put in by raw_json and taken
 * out by raw_json_text.
 */
#include "json_text.h"

#include "json_scan.h"
#include "process_cmd.h"

#include <sys/mman.h>

#include <cstring>

namespace velmar {
namespace {

// Tells text wrapped by raw_json from other binary values; raw_json_text accepts this subtype
// alone.
constexpr std::uint64_t kRawJsonSubtype = 0x4A;  // 'J'

template <typename Out>
void append(Out& out, const char* data, std::size_t n) {
  out.insert(out.end(), data, data + n);
}

// Bytes from 0x80 are copied as they are, unchecked, so the text has to be valid UTF-8 already. A
// change to what is escaped here must be made in json_string_size too.
template <typename Out>
void append_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // `run` is the first byte not yet written. For a"b the scan stops at 1: the a is copied, the
  // escape follows, and `run` becomes 2, from where the copy after the loop takes the b.
  std::size_t run = 0;
  for (std::size_t i = 0; (i = json_scan::skip_plain<json_scan::Stop::Controls>(text, i)) < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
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

// Below 4 MiB nothing is asked. From there on at least one whole 2 MiB page lies inside the
// buffer, however it is aligned.
void advise_huge(void* data, std::size_t bytes) {
  if (bytes < 2 * kHugePage) return;
  // The start is rounded up and the end down, so memory beside the buffer is not touched by the
  // advice. A buffer at 3 MiB that is 5 MiB long gives the range from 4 to 8 MiB. The mask needs a
  // page size that is a power of two.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  // Only a hint: where the system has no transparent huge pages the buffer is as before.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the buffer's own address, rounded in to whole huge pages
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A recursive-descent check of RFC 8259 as the JSON library reads it. Callers bound the nesting
// first (json_limits), so the recursion is bounded too.
class Checker {
 public:
  // Holds only a view, so the text must outlive the checker. The methods take a position and
  // return the one just past what they read, or npos; whoever calls decides whether what follows
  // is allowed.
  explicit Checker(std::string_view s) : s_(s) {}

  // The end of the value that starts at `i` (after white space), or npos.
  std::size_t value(std::size_t i) const {
    i = space(i);
    if (i >= s_.size()) return npos;
    switch (s_[i]) {
      case '{': return object(i);
      case '[': return array(i);
      case '"': return string(i);
      case 't': return literal(i, "true");
      case 'f': return literal(i, "false");
      case 'n': return literal(i, "null");
      // Anything else must be a number, so a stray byte such as ] or x fails there for want of a
      // digit.
      default: return number(i);
    }
  }
  std::size_t space(std::size_t i) const {
    while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\t' || s_[i] == '\n' || s_[i] == '\r')) ++i;
    return i;
  }
  // The end of the string that starts at the quote at `i`, or npos.
  std::size_t string(std::size_t i) const {
    std::size_t run = ++i;
    bool ascii = true;
    for (;; ++i) {
      // Bytes from 0x80 stop the scan only until the first: then the whole text is checked as UTF-8.
      i = ascii ? json_scan::skip_plain<json_scan::Stop::ControlsAndNonAscii>(s_, i)
                : json_scan::skip_plain<json_scan::Stop::Controls>(s_, i);
      if (i >= s_.size()) return npos;
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"') {
        // Checked once, at the closing quote. Finding the end first is sound because no byte of a
        // multi-byte UTF-8 character equals a quote or a backslash.
        if (!ascii && !is_valid_utf8(s_.substr(run, i - run))) return npos;
        return i + 1;
      }
      if (c < 0x20) return npos;
      // Such a byte is not an escape, so the loop goes on past it, from now on with the scan that
      // lets high bytes through.
      if (c >= 0x80) ascii = false;
      if (c != '\\') continue;
      if (++i >= s_.size()) return npos;
      switch (s_[i]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        case 'u': {
          unsigned unit = 0;
          if (!hex4(i + 1, unit)) return npos;
          // Leaves `i` on the last hex digit; the loop's own step moves past it.
          i += 4;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return npos;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low = 0;
            if (i + 2 >= s_.size() || s_[i + 1] != '\\' || s_[i + 2] != 'u' || !hex4(i + 3, low) || low < 0xDC00 ||
                low > 0xDFFF)
              return npos;
            // Six bytes, the backslash, the u and four digits, again ending on the last digit.
            i += 6;
          }
          break;
        }
        default: return npos;
      }
    }
  }
  static constexpr std::size_t npos = std::string_view::npos;

 private:
  bool hex4(std::size_t i, unsigned& out) const {
    if (i + 4 > s_.size()) return false;
    out = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      const char c = s_[k];
      unsigned d = c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : 16;
      // 16 is no hex digit's value, so it marks any other character.
      if (d == 16) return false;
      out = out * 16 + d;
    }
    return true;
  }
  // Does not look at what follows the word: for "truex" it returns the position of the x, which
  // the caller then refuses.
  std::size_t literal(std::size_t i, std::string_view word) const {
    return s_.substr(i, word.size()) == word ? i + word.size() : npos;
  }
  bool digit(std::size_t i) const { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; }
  std::size_t number(std::size_t i) const {
    if (i < s_.size() && s_[i] == '-') ++i;
    if (!digit(i)) return npos;
    // A leading zero stands alone. For "01" the number ends before the 1, and the caller refuses
    // that digit because it expects a comma, a closer or the end.
    if (s_[i] == '0')
      ++i;
    else
      while (digit(i)) ++i;
    if (i < s_.size() && s_[i] == '.') {
      if (!digit(++i)) return npos;
      while (digit(i)) ++i;
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      ++i;
      if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
      if (!digit(i)) return npos;
      while (digit(i)) ++i;
    }
    return i;
  }
  // Only an empty array may close here. After a comma the loop demands another value, so "[1,]"
  // fails.
  std::size_t array(std::size_t i) const {
    i = space(i + 1);
    if (i < s_.size() && s_[i] == ']') return i + 1;
    for (;;) {
      i = value(i);
      if (i == npos) return npos;
      i = space(i);
      if (i >= s_.size()) return npos;
      if (s_[i] == ']') return i + 1;
      if (s_[i] != ',') return npos;
      ++i;
    }
  }
  // As for arrays, a trailing comma fails, since a quote must follow it. Duplicate keys are not
  // looked for.
  std::size_t object(std::size_t i) const {
    i = space(i + 1);
    if (i < s_.size() && s_[i] == '}') return i + 1;
    for (;;) {
      i = space(i);
      if (i >= s_.size() || s_[i] != '"') return npos;
      i = string(i);
      if (i == npos) return npos;
      i = space(i);
      if (i >= s_.size() || s_[i] != ':') return npos;
      i = value(i + 1);
      if (i == npos) return npos;
      i = space(i);
      if (i >= s_.size()) return npos;
      if (s_[i] == '}') return i + 1;
      if (s_[i] != ',') return npos;
      ++i;
    }
  }

  std::string_view s_;
};

std::size_t after_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

}  // namespace

bool is_valid_json(std::string_view text) {
  Checker c(text);
  const std::size_t end = c.value(after_bom(text));
  // Only white space may follow the value, so "{} {}" is not one document.
  return end != Checker::npos && c.space(end) == text.size();
}

// The values are views into `text`, which must outlive them. Duplicate keys stay as separate
// members, in order; {"a":1,"a":2} gives two.
std::optional<std::vector<JsonMember>> json_object_members(std::string_view text) {
  Checker c(text);
  std::size_t i = c.space(after_bom(text));
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  std::vector<JsonMember> out;
  i = c.space(i + 1);
  if (i < text.size() && text[i] == '}')
    return c.space(i + 1) == text.size() ? std::optional(std::move(out)) : std::nullopt;
  for (;;) {
    i = c.space(i);
    const std::size_t key_end = c.string(i);
    if (key_end == Checker::npos) return std::nullopt;
    // The checker's string() steps over the first byte without looking at it. A key that does not
    // open with a quote, as in {xa":1}, therefore gets this far and fails to parse.
    Json key = Json::parse(text.substr(i, key_end - i), nullptr, /*allow_exceptions=*/false);
    if (!key.is_string()) return std::nullopt;
    i = c.space(key_end);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    const std::size_t begin = c.space(i + 1);
    const std::size_t end = c.value(begin);
    if (end == Checker::npos) return std::nullopt;
    out.push_back({key.get<std::string>(), text.substr(begin, end - begin)});
    i = c.space(end);
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '}') return c.space(i + 1) == text.size() ? std::optional(std::move(out)) : std::nullopt;
    if (text[i] != ',') return std::nullopt;
    ++i;
  }
}

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }
void append_json_string(std::vector<std::uint8_t>& out, std::string_view text) { append_string(out, text); }

std::size_t json_string_size(std::string_view text) {
  std::size_t n = text.size() + 2;
  for (std::size_t i = 0; (i = json_scan::skip_plain<json_scan::Stop::Controls>(text, i)) < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool short_form = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
    n += short_form ? 1 : 5;
  }
  return n;
}

Json raw_json(std::vector<std::uint8_t> text) { return Json::binary(std::move(text), kRawJsonSubtype); }

// The view points into `value` and holds only while that value lives unchanged.
std::optional<std::string_view> raw_json_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bin = value.get_binary();
  if (!bin.has_subtype() || bin.subtype() != kRawJsonSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size());
}

// Does nothing when the capacity is already there. The advice has to follow the reserve, which may
// move the buffer, and it covers the whole capacity, which can exceed `bytes`.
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
