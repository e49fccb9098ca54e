// The members of a JSON object that may be missing: finding one, writing an absent value, and
// all-or-nothing field readers for replies read field by field (stored records have their field
// tables in common/json/record_codec.h).
//
// member: the member `key` of `object`; null when it is absent or `object` is no object.
// or_null: an absent optional is written as null, a present one as its value.
// read_member: fills `out` from the member `key` and says whether the record still reads. A plain
// field needs the member, of exactly its JSON type: a string, a non-negative integer (uint64), a
// boolean. An optional field takes a missing member and null as nothing (leaving `out` alone) and
// refuses every other type. When it returns false, `out` is unchanged. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace ovidra::json {

const Value* member(const Value& object, std::string_view key);

template <class T>
Value or_null(const std::optional<T>& value) {
  return value ? Value(*value) : Value(nullptr);
}

bool read_value(const Value& value, std::string& out);
bool read_value(const Value& value, std::uint64_t& out);
bool read_value(const Value& value, bool& out);

template <class T>
bool read_member(const Value& object, std::string_view key, T& out) {
  const Value* found = member(object, key);
  return found != nullptr && read_value(*found, out);
}

template <class T>
bool read_member(const Value& object, std::string_view key, std::optional<T>& out) {
  const Value* found = member(object, key);
  if (found == nullptr || found->is_null()) return true;
  T value{};
  if (!read_value(*found, value)) return false;
  out = std::move(value);
  return true;
}

}  // namespace ovidra::json
