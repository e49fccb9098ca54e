// Outcome<T>: a value, or the CommandError that says why there is none; Status: success, or the
// CommandError of the failure. Every fallible operation of the program answers with one of them.
//
// An Outcome is a std::variant<T, CommandError> (so std::get and std::visit read it as before)
// with names for the two sides: ok() or the bool test, value() and error(). Reading the side that
// is not there throws std::bad_variant_access. A plain value; any thread.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "common/error/command_error.h"

namespace ovidra {

template <class T>
class Outcome : public std::variant<T, CommandError> {
 public:
  using std::variant<T, CommandError>::variant;

  bool ok() const { return this->index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(*this); }
  const T& value() const& { return std::get<0>(*this); }
  T&& value() && { return std::get<0>(std::move(*this)); }
  const CommandError& error() const { return std::get<1>(*this); }
};

using Status = std::optional<CommandError>;

}  // namespace ovidra
