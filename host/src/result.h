#pragma once
// Errors are values at the command boundary: a handler answers either a JSON value or one
// human-readable error text. No exceptions cross the dispatcher.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmar {

using Json = nlohmann::ordered_json;

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Expected(Error error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

// What a command answers: a JSON value (null for "nothing") or an error text.
using CommandResult = Expected<Json>;

inline CommandResult ok_null() { return Json(nullptr); }

}  // namespace velmar
