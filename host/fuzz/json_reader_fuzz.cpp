// libFuzzer target for the bounded JSON reader and the readers that take its documents: bridge
// beacons and selections, acceptance records and the settings record. A first byte with its high
// bit set makes the input a pattern "head|unit|tail" whose unit is repeated (the rest of the
// byte, times 64), so that a few bytes stand for a document nested thousands of levels deep, an
// object thousands of keys wide or a long string.
#include "bridge_state.h"
#include "json_limits.h"
#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace velmar;

namespace {

std::string expand(std::string_view input) {
  if (input.empty() || !(static_cast<unsigned char>(input[0]) & 0x80)) return std::string(input);
  const std::size_t times = (static_cast<unsigned char>(input[0]) & 0x7f) * std::size_t{64};
  input.remove_prefix(1);
  std::string_view parts[3];
  std::size_t n = 0;
  for (; n < 2; ++n) {
    auto bar = input.find('|');
    if (bar == std::string_view::npos) break;
    parts[n] = input.substr(0, bar);
    input.remove_prefix(bar + 1);
  }
  parts[n] = input;
  // head|unit|tail, unit|tail, or unit alone.
  std::string_view head = n == 2 ? parts[0] : "", unit = n == 2 ? parts[1] : parts[0],
                   tail = n == 2   ? parts[2]
                          : n == 1 ? parts[1]
                                   : "";
  std::string out(head);
  out.reserve(head.size() + unit.size() * times + tail.size());
  for (std::size_t i = 0; i < times; ++i) out += unit;
  out += tail;
  return out;
}

// The depth of a built value, measured without recursion.
std::size_t depth_of(const Json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (d + 1 > deepest) deepest = d + 1;
    for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = expand(std::string_view(reinterpret_cast<const char*>(data), size));

  const std::size_t unbounded = json_nesting_depth(text, text.size() + 1);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{8}, kMaxJsonDepth}) {
    // The early stop only ever shortens the count past the limit.
    const std::size_t bounded = json_nesting_depth(text, limit);
    check((bounded > limit) == (unbounded > limit));
    check(bounded <= unbounded);
  }
  check(json_depth_fault(text, "x").has_value() == (unbounded > kMaxJsonDepth));

  auto parsed = parse_json_bounded(text, "document");
  if (unbounded > kMaxJsonDepth) {
    check(!parsed && parsed.error() == "invalid document: nested deeper than 256 levels");
    return 0;
  }
  // The library alone, with JSON's rule against raw NUL bytes (the library stops at one).
  const Json plain = text.find('\0') == std::string::npos ? Json::parse(text, nullptr, /*allow_exceptions=*/false)
                                                          : Json(Json::value_t::discarded);
  if (!parsed) {
    check(parsed.error() == "invalid document: not valid JSON" && plain.is_discarded());
    return 0;
  }
  check(!plain.is_discarded() && *parsed == plain);
  // In valid JSON the brackets outside strings are exactly the structure that was built.
  check(depth_of(*parsed) == unbounded);

  // Everything a bridge body or a settings file can reach, on a value within the limit.
  const Json& value = *parsed;
  if (auto beacon = read_uat_beacon_body(value)) {
    (void)read_uat_result(beacon->data);
    (void)read_uat_console_entry(beacon->data);
  }
  (void)read_uat_command(value);
  if (auto selection = read_ui_editor_selection(value))
    (void)selection->dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto settings = settings_from_json(value)) (void)to_json(*settings, WithKeys::Yes).dump();
  (void)settings_record_fault(value);
  (void)value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
