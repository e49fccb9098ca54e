/*
 * Reads loosely typed JSON, where a number may come as a string and a field under several names.
 * The scalar readers turn one value into a bool, an integer or text and give nothing when it does
 * not fit; the field readers find a member and mostly pass it to them. Optional readers answer an
 * unusable value with nothing, required ones with missing_field's error. The recursive searches
 * visit an object's members in sorted order, so the result does not depend on the order in which
 * they were sent.
 */
#include "cloud/json_readers.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "common/json/members.h"
#include "common/text/integer_text.h"
#include "common/text/white_space.h"
#include "common/url/percent_encoding.h"

namespace ovidra::cloud115 {

namespace {

std::vector<const json::Value*> values_by_key(const json::Value& object) {
  std::vector<const json::Value*> values;
  for (const auto& member : members_by_key(object)) values.push_back(member.second);
  return values;
}

}  // namespace

// The service's member order is not ours to rely on.
std::vector<std::pair<std::string_view, const json::Value*>> members_by_key(const json::Value& object) {
  std::vector<std::pair<std::string_view, const json::Value*>> members;
  if (!object.is_object()) return members;
  // The names and pointers refer into object, so it must outlive the result unchanged.
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return members;
}

CommandError missing_field(std::string_view key) {
  return CommandError{"missing_" + std::string(key), "115 响应缺少 " + std::string(key), false};
}

std::optional<bool> json_bool(const json::Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Numbers are tested by their integer kinds only, so 1.0, a float, gives nothing.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

std::optional<std::int64_t> json_i64(const json::Value& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // The cast below would turn 9223372036854775808, one past the signed maximum, into a negative
    // number; it gives nothing instead.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_string()) return std::nullopt;
  return text::parse_integer<std::int64_t>(value.get_ref<const std::string&>(), {.plus_sign = true});
}

std::optional<std::uint64_t> json_u64(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // Without this test -1 would become 18446744073709551615.
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  return text::parse_integer<std::uint64_t>(value.get_ref<const std::string&>(), {.plus_sign = true});
}

std::optional<bool> bool_field(const json::Value& object, std::string_view key) {
  const json::Value* found = json::member(object, key);
  if (!found) return std::nullopt;
  return json_bool(*found);
}

// The pointer refers into value, which must outlive it. A member of another type is reported as
// missing, the same as an absent one.
Outcome<const json::Value*> object_field(const json::Value& value, std::string_view key) {
  const json::Value* found = json::member(value, key);
  if (!found || !found->is_object()) return missing_field(key);
  return found;
}

std::optional<std::string> value_string(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) {
    if (const auto number = json_i64(value)) return std::to_string(*number);
  }
  return std::nullopt;
}

Outcome<std::string> required_string(const json::Value& object, std::string_view key) {
  const json::Value* found = json::member(object, key);
  if (found) {
    // An integer counts as text, so an id sent as the number 0 gives "0" and is not missing.
    if (auto text = value_string(*found); text && !text::is_blank(*text)) return std::move(*text);
  }
  return missing_field(key);
}

std::optional<std::string> https_url(const json::Value& object, std::string_view key) {
  const json::Value* found = json::member(object, key);
  if (!found) return std::nullopt;
  std::optional<std::string> text = value_string(*found);
  if (!text) return std::nullopt;
  if (text->starts_with("//")) text->insert(0, "https:");
  if (!text->starts_with("https://") || text->size() <= 8) return std::nullopt;
  return text;
}

std::optional<std::string> nested_url(const json::Value& value) {
  if (value.is_array()) {
    for (const json::Value& element : value)
      if (auto found = nested_url(element)) return found;
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  if (const json::Value* url = json::member(value, "url")) {
    // Even an empty string ends the search here, unlike in first_string_field.
    if (url->is_string()) return url->get<std::string>();
    if (url->is_object()) {
      if (auto found = nested_url(*url)) return found;
    }
  }
  // Reached when "url" is absent, is neither string nor object, or held nothing. An array under
  // "url" is searched only here.
  for (const json::Value* child : values_by_key(value))
    if (auto found = nested_url(*child)) return found;
  return std::nullopt;
}

std::optional<std::string> first_string_field(const json::Value& value, std::initializer_list<std::string_view> keys) {
  if (value.is_array()) {
    for (const json::Value& element : value)
      if (auto found = first_string_field(element, keys)) return found;
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  // The object's own keys come before its children: for the key "id", {"a":{"id":"1"},"id":"2"}
  // gives "2". Among several keys the order of the list decides.
  for (const std::string_view key : keys) {
    const json::Value* found = json::member(value, key);
    if (!found) continue;
    if (found->is_string() && !text::is_blank(found->get_ref<const std::string&>())) return found->get<std::string>();
    if (found->is_number_integer() || found->is_number_unsigned()) {
      if (auto number = value_string(*found)) return number;
    }
  }
  for (const json::Value* child : values_by_key(value))
    if (auto found = first_string_field(*child, keys)) return found;
  return std::nullopt;
}

// With the keys "n" and "name", {"n":null,"name":"x"} gives nothing here, because "n" is present,
// while first_text passes over the null and gives "x".
std::optional<std::string> decisive_text(const json::Value& entry, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys)
    if (const json::Value* found = json::member(entry, key)) return value_string(*found);
  return std::nullopt;
}

std::optional<std::string> first_text(const json::Value& entry, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const json::Value* found = json::member(entry, key)) {
      if (auto text = value_string(*found)) return text;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> first_u64(const json::Value& entry, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const json::Value* found = json::member(entry, key)) {
      // A negative number or other text is passed over, and the next key is tried.
      if (auto number = json_u64(*found)) return number;
    }
  }
  return std::nullopt;
}

std::optional<bool> first_bool(const json::Value& entry, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const json::Value* found = json::member(entry, key)) {
      // The test is for a value being present, so a readable false is returned and does not lead
      // on to the next key.
      if (auto flag = json_bool(*found)) return flag;
    }
  }
  return std::nullopt;
}

std::string encode(std::string_view text) { return url::percent_encode(text); }

}  // namespace ovidra::cloud115
