// libFuzzer target for the bridge's request reader and parser. The first input byte chooses how
// the rest is cut into reads, as a peer's segments would arrive.
#include "local_bridge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  local_bridge::RequestReader reader;
  for (std::size_t at = 0; at < input.size() && !reader.done(); at += step) reader.feed(input.substr(at, step));
  if (reader.bytes().size() > local_bridge::kBufferSize) std::abort();

  auto request = local_bridge::parse_request(reader.bytes());
  if (request) {
    if (request->method.empty() || request->target.empty()) std::abort();
    for (const char* key : {"id", "b", kTokenParam}) {
      auto value = local_bridge::query_param(request->target, key);
      // Decoded text is valid UTF-8: decoding it again changes nothing.
      if (value && decode_utf8_lossy(*value) != *value) std::abort();
    }
  }
  const std::string text = decode_utf8_lossy(input);
  if (decode_utf8_lossy(text) != text) std::abort();
  if (incomplete_utf8_tail(input) > 3) std::abort();
  return 0;
}
