#pragma once
// JSON written straight as text, for the answers and events that are large: a file's contents,
// a long listing, a search's hits. Building them as a tree first and serialising it again cost
// more than the work itself.
#include "result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// The JSON text of a valid UTF-8 string, byte for byte what the JSON library writes for it.
void append_json_string(std::string& out, std::string_view text);
void append_json_string(std::vector<std::uint8_t>& out, std::string_view text);

// How many bytes append_json_string adds for `text`.
std::size_t json_string_size(std::string_view text);

// A command's answer already written as JSON text; the envelope carries it unchanged. Only
// valid JSON may go in (the writers above and numbers, literals and punctuation).
Json raw_json(std::vector<std::uint8_t> text);
// The text of a value made by raw_json, or nothing for any other value.
std::optional<std::string_view> raw_json_text(const Json& value);

// One member of a JSON object: its key, decoded, and its value's text.
struct JsonMember {
  std::string key;
  std::string_view value;
};

// Whether `text` is one JSON document that the JSON library accepts (the same grammar, UTF-8 and
// surrogate rules, an optional byte order mark first), checked without building anything.
bool is_valid_json(std::string_view text);

// The members of the object that `text` is, in order, each key and value checked as
// is_valid_json checks them; nothing when the text is not one valid JSON object. Values are left
// as text, to be parsed, or passed on, as the caller needs.
std::optional<std::vector<JsonMember>> json_object_members(std::string_view text);

// Reserves `bytes` in `buffer` and, when that is large, asks for huge pages before the first
// touch: each fresh 4 KiB page otherwise costs a fault, which dominated reading a large file.
void reserve_large(std::string& buffer, std::size_t bytes);
void reserve_large(std::vector<std::uint8_t>& buffer, std::size_t bytes);

}  // namespace velmar
