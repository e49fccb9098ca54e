/*
 * Builds the reader's error texts and holds the integer checks behind the JsonReader
 * specialisations. The throwing helpers pass the offending value through describe_unexpected and
 * raise FieldError, which CommandArgs::read turns into an ArgumentError. A wrong JSON type and an
 * out-of-range number get different texts.
 */
#include "common/command/json_fields.h"

#include "common/json/writer.h"

namespace ovidra::command {

std::string describe_unexpected(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
      return "integer `" + json::write_compact(value) + "`";
    case json::Value::value_t::number_float:
      return "floating point `" + json::write_compact(value) + "`";
    case json::Value::value_t::string:
      // The compact writer supplies the quotes and escapes, so no backticks are added here.
      return "string " + json::write_compact(value);
    case json::Value::value_t::array:
      return "sequence";
    case json::Value::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

void throw_invalid_type(const json::Value& value, std::string_view expected) {
  throw FieldError("invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected));
}

void throw_invalid_value(const json::Value& value, std::string_view expected) {
  throw FieldError("invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected));
}

void throw_missing_field(std::string_view key) { throw FieldError("missing field `" + std::string(key) + "`"); }

// The reference points into the object, so it must not outlive it.
const json::Value& require_key(const json::Value& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) throw_missing_field(key);
  return *found;
}

void require_object(const json::Value& value) {
  if (!value.is_object()) throw_invalid_type(value, "a map");
}

std::int64_t read_integer(const json::Value& value, std::int64_t min, std::int64_t max, std::string_view name) {
  // Unsigned numbers are handled first because one above the int64 maximum would not survive the
  // signed read below. Only max is compared here, so callers must pass a min of zero or less and a
  // max that is not negative. Reading 3000000000 as i32 exceeds 2147483647 and gives "invalid
  // value: integer `3000000000`, expected i32".
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(max)) throw_invalid_value(value, name);
    return static_cast<std::int64_t>(number);
  }
  // A float is refused even when it is whole, so 1.0 is an invalid type, not 1.
  if (!value.is_number_integer()) throw_invalid_type(value, name);
  const std::int64_t number = value.get<std::int64_t>();
  if (number < min || number > max) throw_invalid_value(value, name);
  return number;
}

std::uint64_t read_unsigned(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A number stored as signed can still be zero or more, and is then accepted; only a negative one
  // is out of range.
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
    throw_invalid_value(value, "u64");
  }
  throw_invalid_type(value, "u64");
}

}  // namespace ovidra::command
