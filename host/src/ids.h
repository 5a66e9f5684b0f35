#pragma once
// Identifiers and encodings shared by the command modules.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

// A random version-4 UUID, lower-case and hyphenated.
std::string new_uuid_v4();

// True for a lower-case hyphenated UUID ("8-4-4-4-12" hexadecimal digits).
bool is_lower_uuid(std::string_view text);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace velmar
