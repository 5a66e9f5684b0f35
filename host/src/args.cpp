/*
 * Checks a command's JSON payload against its declared parameters and yields either typed
 * arguments or a text naming the first key that fails. read_args walks the declarations in order,
 * looks each key up, tests it with describe_mismatch and then runs the parameter's own validator,
 * if it has one. Accepted values are copied as JSON into two parallel lists, and the getters
 * convert them when a handler asks. The getters do no checking of their own, so each must match
 * the type its key was declared with.
 */
#include "args.h"

#include <limits>
#include <stdexcept>

namespace velmar {
namespace {

// How the reader names a value it did not expect.
std::string unexpected(const Json& v) {
  // Scalars are shown with their value, while arrays and objects are named by kind alone, which
  // keeps a large payload out of the message.
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      std::string s = v.dump();
      // The suffix keeps a float from reading like an integer; a dump such as 1e+20 already shows
      // what it is.
      if (s.find_first_of(".eE") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::optional<std::string> check_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  // This branch must come first, because is_number_integer is also true for unsigned values, and
  // one above the int64 range would turn negative in the signed branch and be refused. With the
  // u16 limit, 65536 gives "invalid value: integer `65536`, expected u16", whereas 1.5 falls
  // through to "invalid type".
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max) return "invalid value: " + unexpected(v) + ", expected " + std::string(name);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // The sign is tested before the cast, since -1 as an unsigned number would be the largest
    // uint64 and pass the limit used for OptCount.
    if (i < 0 || static_cast<std::uint64_t>(i) > max)
      return "invalid value: " + unexpected(v) + ", expected " + std::string(name);
    return std::nullopt;
  }
  return invalid_type(v, name);
}

}  // namespace

std::optional<std::string> describe_mismatch(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::Text:
      if (v.is_string()) return std::nullopt;
      return invalid_type(v, "a string");
    case ArgType::OptText:
      if (v.is_string() || v.is_null()) return std::nullopt;
      return invalid_type(v, "a string");
    case ArgType::Bool:
      if (v.is_boolean()) return std::nullopt;
      return invalid_type(v, "a boolean");
    case ArgType::OptBool:
      if (v.is_boolean() || v.is_null()) return std::nullopt;
      return invalid_type(v, "a boolean");
    case ArgType::U16: return check_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16");
    case ArgType::U32: return check_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    case ArgType::OptCount:
      if (v.is_null()) return std::nullopt;
      return check_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
    case ArgType::TextList:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // The message describes the offending item, not the list: ["a", 1] reports integer `1`. An
      // empty list fits.
      for (const auto& item : v)
        if (!item.is_string()) return invalid_type(item, "a string");
      return std::nullopt;
    case ArgType::JsonList:
      if (v.is_array()) return std::nullopt;
      return invalid_type(v, "a sequence");
    case ArgType::Record:
      // Only the outer shape is tested here; the record's fields are left to Param::validate.
      if (v.is_object()) return std::nullopt;
      return invalid_type(v, "a map");
  }
  return std::nullopt;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

Expected<Args> read_args(std::string_view command, const std::vector<Param>& params, const Json& payload) {
  std::vector<std::string> keys;
  std::vector<Json> values;
  keys.reserve(params.size());
  values.reserve(params.size());
  for (const auto& p : params) {
    // Tested per parameter so that the error can name a key; a command without parameters
    // therefore accepts any payload. A null payload counts as an object with no keys.
    if (!payload.is_object() && !payload.is_null()) {
      return err(invalid_args_text(command, p.key,
                                   "command " + std::string(command) + " expected a value for key " + p.key +
                                       " but the IPC call used a bytes payload"));
    }
    const bool optional = p.type == ArgType::OptText || p.type == ArgType::OptCount || p.type == ArgType::OptBool;
    const Json* found = nullptr;
    if (payload.is_object()) {
      auto it = payload.find(p.key);
      if (it != payload.end()) found = &*it;
    }
    if (!found) {
      if (optional) {
        // The key is stored with null even when absent, because raw throws for a key it can't
        // find. Optional getters thus treat absent and null alike.
        keys.push_back(p.key);
        values.emplace_back(nullptr);
        continue;
      }
      return err(
          invalid_args_text(command, p.key, "command " + std::string(command) + " missing required key " + p.key));
    }
    if (auto why = describe_mismatch(*found, p.type)) return err(invalid_args_text(command, p.key, *why));
    // Runs after the type test, so a validator can rely on the outer type. It is skipped for an
    // absent optional parameter but not for an explicit null.
    if (p.validate) {
      if (auto why = p.validate(*found)) return err(invalid_args_text(command, p.key, *why));
    }
    keys.push_back(p.key);
    values.push_back(*found);
  }
  return Args(std::move(keys), std::move(values));
}

// The returned reference points into this object and must not outlive it.
const Json& Args::raw(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return values_[i];
  // A handler asking for a key it did not declare is a programming fault, caught by the
  // dispatcher like any other throw.
  throw std::logic_error("undeclared argument " + std::string(key));
}

std::string Args::text(std::string_view key) const { return raw(key).get<std::string>(); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const auto& v = raw(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

bool Args::boolean(std::string_view key) const { return raw(key).get<bool>(); }
bool Args::opt_boolean(std::string_view key) const {
  const auto& v = raw(key);
  return !v.is_null() && v.get<bool>();
}
// The JSON library converts without a range check, so the key must be declared U16: under U32, a
// value of 65537 would come back as 1.
std::uint16_t Args::u16(std::string_view key) const { return raw(key).get<std::uint16_t>(); }
std::uint32_t Args::u32(std::string_view key) const { return raw(key).get<std::uint32_t>(); }

std::optional<std::uint64_t> Args::opt_count(std::string_view key) const {
  const auto& v = raw(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint64_t>();
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  return raw(key).get<std::vector<std::string>>();
}

}  // namespace velmar
