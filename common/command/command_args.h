// CommandArgs: the arguments of one command call, read from the JSON payload the page sent. The
// program's dispatcher and the desktop layer's own commands both read their arguments with it.
//
// Each argument is read by its camelCase key and converted to the declared type (json_fields.h).
// When it cannot be read, ArgumentError is thrown; its what() is the bridge's text
//   invalid args `{key}` for command `{command}`: {reader message}
// (invalid_args_text), which goes to the page as a plain string (not a CommandError). A payload
// that is not JSON, or not a JSON object, fails every read with the reader's message for it; a
// command that reads nothing never looks at it. Bodies read their arguments first, in their
// declared order, so the first unreadable one is reported and the body does nothing. Read-only
// after construction; any thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/command/json_fields.h"
#include "common/json/value.h"

namespace ovidra::command {

class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bridge's text for an argument `key` of `command` that cannot be read, `message` saying why.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message);

class CommandArgs {
 public:
  CommandArgs(std::string_view command, std::string_view payload);

  template <class T>
  T required(std::string_view key) const {
    return read<T>(key, /*optional=*/false);
  }

  // Absent and null are both nothing.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    return read<std::optional<T>>(key, /*optional=*/true);
  }

  const std::string& command() const { return command_; }

 private:
  template <class T>
  T read(std::string_view key, bool optional) const {
    try {
      const json::Value* value = member(key, optional);
      if (value == nullptr) return T{};
      return read_json<T>(*value);
    } catch (const FieldError& error) {
      throw ArgumentError(invalid_args_text(key, command_, error.what()));
    }
  }

  // The member, nothing for an absent optional one; throws FieldError for a missing required one
  // and for every key of a payload that is not a JSON object.
  const json::Value* member(std::string_view key, bool optional) const;

  std::string command_;
  json::Value payload_;
  std::string payload_error_;  // set when the payload is not a JSON object
};

}  // namespace ovidra::command
