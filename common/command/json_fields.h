// Typed reading of JSON values, with the reader texts the command bridge passes to the page.
//
// read_json<T>(value) converts one value or throws FieldError whose message is the reader's text:
//   "missing field `title`"                           a required key is absent (require_key)
//   "invalid type: string \"x\", expected a boolean"  the value has another JSON type
//   "invalid value: integer `-1`, expected u64"       a number outside the type's range
// Supported: std::string, bool, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, double (any JSON
// number), json::Value (anything), std::vector<T> (an array), std::optional<T> (null is nothing),
// and records that specialise command::JsonReader<T>. Pure; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"

namespace ovidra::command {

class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the reader names a value it did not expect: `integer `5``, `string "x"`, `null`, `map` ...
std::string describe_unexpected(const json::Value& value);
[[noreturn]] void throw_invalid_type(const json::Value& value, std::string_view expected);
[[noreturn]] void throw_invalid_value(const json::Value& value, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view key);

// The member `key` of `object`; throws the missing-field text when it is absent.
const json::Value& require_key(const json::Value& object, std::string_view key);
// Throws the invalid-type text ("expected a map") unless `value` is an object.
void require_object(const json::Value& value);

template <class T>
struct JsonReader;

template <class T>
T read_json(const json::Value& value) {
  return JsonReader<T>::read(value);
}

template <>
struct JsonReader<std::string> {
  static std::string read(const json::Value& value) {
    if (!value.is_string()) throw_invalid_type(value, "a string");
    return value.get<std::string>();
  }
};

template <>
struct JsonReader<bool> {
  static bool read(const json::Value& value) {
    if (!value.is_boolean()) throw_invalid_type(value, "a boolean");
    return value.get<bool>();
  }
};

template <>
struct JsonReader<double> {
  static double read(const json::Value& value) {
    if (!value.is_number()) throw_invalid_type(value, "f64");
    return value.get<double>();
  }
};

template <>
struct JsonReader<json::Value> {
  static json::Value read(const json::Value& value) { return value; }
};

// Integers: exact JSON integers only, within the type's range.
std::int64_t read_integer(const json::Value& value, std::int64_t min, std::int64_t max, std::string_view name);
std::uint64_t read_unsigned(const json::Value& value);

template <>
struct JsonReader<std::int32_t> {
  static std::int32_t read(const json::Value& value) {
    return static_cast<std::int32_t>(
        read_integer(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32"));
  }
};

template <>
struct JsonReader<std::uint32_t> {
  static std::uint32_t read(const json::Value& value) {
    return static_cast<std::uint32_t>(read_integer(value, 0, std::numeric_limits<std::uint32_t>::max(), "u32"));
  }
};

template <>
struct JsonReader<std::int64_t> {
  static std::int64_t read(const json::Value& value) {
    return read_integer(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                        "i64");
  }
};

template <>
struct JsonReader<std::uint64_t> {
  static std::uint64_t read(const json::Value& value) { return read_unsigned(value); }
};

template <class T>
struct JsonReader<std::optional<T>> {
  static std::optional<T> read(const json::Value& value) {
    if (value.is_null()) return std::nullopt;
    return read_json<T>(value);
  }
};

template <class T>
struct JsonReader<std::vector<T>> {
  static std::vector<T> read(const json::Value& value) {
    if (!value.is_array()) throw_invalid_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const json::Value& element : value) items.push_back(read_json<T>(element));
    return items;
  }
};

// A required member: absent is the missing-field text.
template <class T>
T read_required_key(const json::Value& object, std::string_view key) {
  return read_json<T>(require_key(object, key));
}

// A member that may be absent (then T{}) but never null.
template <class T>
T read_key_or_default(const json::Value& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return T{};
  return read_json<T>(*found);
}

// An optional member: absent and null are both nothing.
template <class T>
std::optional<T> read_optional_key(const json::Value& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return read_json<std::optional<T>>(*found);
}

}  // namespace ovidra::command
