// Outcome<T>: a value or the CommandError that explains why there is none; Status: success or
// a CommandError. Every fallible operation of the cloud-drive client answers with one of them.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "common/error/command_error.h"

namespace ovidra::cloud115 {

template <class T>
class Outcome {
 public:
  Outcome(T value) : value_(std::in_place_index<0>, std::move(value)) {}
  Outcome(CommandError error) : value_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(value_); }
  const T& value() const& { return std::get<0>(value_); }
  T&& value() && { return std::get<0>(std::move(value_)); }
  const CommandError& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, CommandError> value_;
};

using Status = std::optional<CommandError>;

}  // namespace ovidra::cloud115
