#pragma once
// Typed reading of a command's JSON arguments, with the exact invalid-arguments texts the page
// relies on.
#include "result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

enum class ArgType {
  Text,
  OptText,
  Bool,
  OptBool,
  U16,
  U32,
  OptCount,
  TextList,
  JsonList,
  Record,  // a named record; its owner may add a validator
};

// A record validator returns the reader's description of what is wrong, or nothing.
using RecordValidator = std::optional<std::string> (*)(const Json& value);

struct Param {
  std::string key;
  ArgType type;
  RecordValidator validate = nullptr;
};

// The arguments of one call after every parameter was read successfully. Optional parameters
// that were absent or null hold JSON null.
class Args {
 public:
  Args() = default;
  Args(std::vector<std::string> keys, std::vector<Json> values) : keys_(std::move(keys)), values_(std::move(values)) {}

  const Json& raw(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // False when absent.
  bool opt_boolean(std::string_view key) const;
  std::uint16_t u16(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint64_t> opt_count(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;

 private:
  std::vector<std::string> keys_;
  std::vector<Json> values_;
};

// "invalid args `key` for command `name`: reason"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Reads `params` in order from `payload`; the first failing read names its key.
Expected<Args> read_args(std::string_view command, const std::vector<Param>& params, const Json& payload);

// The reader's description of a value that does not fit `type` (empty when it fits).
std::optional<std::string> describe_mismatch(const Json& value, ArgType type);

}  // namespace velmar
