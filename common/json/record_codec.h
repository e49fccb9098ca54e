// The record codec: one field table per stored record, which both writes and reads it.
//
// A record opts in by specialising json::RecordFields<Record> with a static `fields` tuple of
// fields, in the key order of the record's files:
//   required(key, &Record::member)  the key must be there;
//   optional(key, &Record::member)  an absent key leaves the member as the record starts it (or
//                                   gives the field's absent_as value); null is refused unless the
//                                   member is a std::optional;
//   nullable(key, &Record::member)  an absent key and null both leave the member as it starts.
// A std::optional member always takes null as none. The table may set `static constexpr bool
// kArrayForm = true`: the record then also reads from an array of its values in table order.
// A value with a form of its own (a tagged variant, a record with a constant key) specialises
// json::OwnForm<T> with static `Value write(const T&)` and `bool read(const Value&, T&)`; fields of
// that type then use it, ahead of any table.
//
// write_record gives an object with every field in table order: an absent optional as null, a
// non-finite double as null, a list as an array, a record with a table as its object; a field marked
// unless_empty is left out while empty. write_fields_into appends the fields to an object that
// already holds other keys (a tag written first).
//
// read_record reads an object, matching keys exactly and skipping unknown ones. Each value must have
// exactly its JSON type: a string; a boolean; an integer within the member's range (a float is no
// integer); any number for a double; an array for a list (vector, deque, set); an object for a
// record with a table. Anything else, or a value that is no object, reads as nothing; the record's
// own caller turns that into its error. Duplicate keys are refused earlier, by the strict reader.
// encode and decode do the same for any value the codec knows (a list of records, a list of texts).
// A read that fails leaves its `out` as it was. Pure; any thread.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/json/value.h"

namespace ovidra::json {

enum class Presence { kRequired, kOptional, kNullable };

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  Presence presence = Presence::kRequired;
  std::optional<Member> absent_value;
  bool omit_empty = false;

  // The value an absent optional key reads as, instead of the member's starting value.
  Field absent_as(Member value) const {
    Field copy = *this;
    copy.absent_value = std::move(value);
    return copy;
  }
  // Written only when the member is not empty.
  Field unless_empty() const {
    Field copy = *this;
    copy.omit_empty = true;
    return copy;
  }
};

template <class Record, class Member>
Field<Record, Member> required(std::string_view key, Member Record::*member) {
  return {key, member, Presence::kRequired, std::nullopt, false};
}

template <class Record, class Member>
Field<Record, Member> optional(std::string_view key, Member Record::*member) {
  return {key, member, Presence::kOptional, std::nullopt, false};
}

template <class Record, class Member>
Field<Record, Member> nullable(std::string_view key, Member Record::*member) {
  return {key, member, Presence::kNullable, std::nullopt, false};
}

template <class Record>
struct RecordFields;

template <class T>
struct OwnForm;

namespace codec_detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
concept Tabled = requires {
  RecordFields<T>::fields;
};

template <class T>
concept HasOwnForm = requires(const T& value, const Value& json, T& out) {
  { OwnForm<T>::write(value) } -> std::same_as<Value>;
  { OwnForm<T>::read(json, out) } -> std::same_as<bool>;
};

template <class T>
concept List = !std::same_as<T, std::string> && requires(T list, typename T::value_type item) {
  list.begin();
  list.end();
  list.insert(list.end(), std::move(item));
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

template <class Record>
constexpr bool array_form() {
  if constexpr (requires { RecordFields<Record>::kArrayForm; }) {
    return RecordFields<Record>::kArrayForm;
  } else {
    return false;
  }
}

}  // namespace codec_detail

template <codec_detail::Tabled Record>
Value write_record(const Record& record);
template <codec_detail::Tabled Record>
bool read_into(const Value& value, Record& out);

template <class T>
Value encode(const T& value) {
  using namespace codec_detail;
  if constexpr (kIsOptional<T>) {
    return value ? encode(*value) : Value(nullptr);
  } else if constexpr (codec_detail::HasOwnForm<T>) {
    return OwnForm<T>::write(value);
  } else if constexpr (Tabled<T>) {
    return write_record(value);
  } else if constexpr (List<T>) {
    Value list = Value::array();
    for (const auto& item : value) list.push_back(encode(item));
    return list;
  } else if constexpr (std::same_as<T, double>) {
    return std::isfinite(value) ? Value(value) : Value(nullptr);
  } else {
    return Value(value);
  }
}

template <class T>
bool decode(const Value& value, T& out) {
  using namespace codec_detail;
  if constexpr (kIsOptional<T>) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type item{};
    if (!decode(value, item)) return false;
    out = std::move(item);
    return true;
  } else if constexpr (codec_detail::HasOwnForm<T>) {
    return OwnForm<T>::read(value, out);
  } else if constexpr (Tabled<T>) {
    return read_into(value, out);
  } else if constexpr (List<T>) {
    if (!value.is_array()) return false;
    T list;
    for (const Value& element : value) {
      typename T::value_type item{};
      if (!decode(element, item)) return false;
      list.insert(list.end(), std::move(item));
    }
    out = std::move(list);
    return true;
  } else if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
  } else if constexpr (std::same_as<T, bool>) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
  } else if constexpr (std::same_as<T, double>) {
    if (!value.is_number()) return false;
    out = value.get<double>();
    return true;
  } else {
    static_assert(Integer<T>, "the codec reads strings, booleans, numbers, lists and tabled records");
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(number);
      return true;
    }
    if (!value.is_number_integer()) return false;
    const auto number = value.get<std::int64_t>();
    if (!std::in_range<T>(number)) return false;
    out = static_cast<T>(number);
    return true;
  }
}

template <class Record, class Member>
bool read_field(const Value& object, const Field<Record, Member>& field, Record& out) {
  const auto found = object.find(field.key);
  const bool absent = found == object.end() || (field.presence == Presence::kNullable && found->is_null());
  if (!absent) return decode(*found, out.*field.member);
  if (field.presence == Presence::kRequired) return false;
  if (field.absent_value) out.*field.member = *field.absent_value;
  return true;
}

template <class Record, class Member>
void write_field(Value& out, const Field<Record, Member>& field, const Record& record) {
  const Member& value = record.*field.member;
  if constexpr (requires { value.empty(); }) {
    if (field.omit_empty && value.empty()) return;
  }
  auto& members = out.get_ref<Value::object_t&>();
  const auto found = members.find(field.key);
  if (found != members.end()) {
    found->second = encode(value);
    return;
  }
  // Straight onto the member vector: the map's own insert would search for the key again.
  members.Value::object_t::Container::emplace_back(std::string(field.key), encode(value));
}

template <codec_detail::Tabled Record>
void write_fields_into(Value& out, const Record& record) {
  std::apply([&](const auto&... field) { (write_field(out, field, record), ...); }, RecordFields<Record>::fields);
}

template <codec_detail::Tabled Record>
Value write_record(const Record& record) {
  Value out = Value::object();
  out.get_ref<Value::object_t&>().reserve(
      std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<Record>::fields)>>);
  write_fields_into(out, record);
  return out;
}

template <codec_detail::Tabled Record>
bool read_into(const Value& value, Record& out) {
  const auto& fields = RecordFields<Record>::fields;
  if constexpr (codec_detail::array_form<Record>()) {
    if (value.is_array()) {
      if (value.size() != std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>) return false;
      Value object = Value::object();
      std::size_t index = 0;
      std::apply([&](const auto&... field) { ((object[std::string(field.key)] = value[index++]), ...); }, fields);
      return read_into(object, out);
    }
  }
  if (!value.is_object()) return false;
  Record record{};
  const bool reads =
      std::apply([&](const auto&... field) { return (read_field(value, field, record) && ...); }, fields);
  if (reads) out = std::move(record);
  return reads;
}

// The record `value` holds; nothing when it does not read.
template <codec_detail::Tabled Record>
std::optional<Record> read_record(const Value& value) {
  Record record{};
  if (!read_into(value, record)) return std::nullopt;
  return record;
}

}  // namespace ovidra::json
