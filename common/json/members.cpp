/*
 * Looks up object members and copies a value out only when its JSON type is exactly the wanted
 * one, with no conversion; otherwise the output stays untouched.
 */
#include "common/json/members.h"

namespace ovidra::json {

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool read_value(const Value& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_value(const Value& value, std::uint64_t& out) {
  // A negative number or 1.0 is refused, not converted.
  if (!value.is_number_unsigned()) return false;
  out = value.get<std::uint64_t>();
  return true;
}

bool read_value(const Value& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

}  // namespace ovidra::json
