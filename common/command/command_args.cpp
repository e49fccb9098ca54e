/*
 * Parses the payload once and keeps a failure as text, because the constructor has no argument key
 * to report it under. member raises that text on each read, and read adds the key and command to
 * it.
 */
#include "common/command/command_args.h"

#include "common/json/strict_reader.h"

namespace ovidra::command {

CommandArgs::CommandArgs(std::string_view command, std::string_view payload) : command_(command) {
  json::ParseError parse_error;
  std::optional<json::Value> parsed = json::parse_strict(payload, &parse_error);
  if (!parsed) {
    payload_error_ = parse_error.message + "，位置 " + std::to_string(parse_error.offset);
    return;
  }
  if (!parsed->is_object()) {
    // A payload of [1] gives "invalid type: sequence, expected a map".
    payload_error_ = "invalid type: " + describe_unexpected(*parsed) + ", expected a map";
    return;
  }
  payload_ = std::move(*parsed);
}

const json::Value* CommandArgs::member(std::string_view key, bool optional) const {
  // Tested before the lookup, since payload_ was never filled when parsing failed.
  if (!payload_error_.empty()) throw FieldError(payload_error_);
  const auto found = payload_.find(key);
  if (found != payload_.end()) return &*found;
  if (optional) return nullptr;
  throw_missing_field(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

}  // namespace ovidra::command
