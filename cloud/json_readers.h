// The small readers with which the cloud-drive client picks fields out of the service's JSON.
//
// "The text of a value": a string unchanged, a signed 64-bit integer in decimal; nothing for any
// other value (floats, unsigned integers beyond the signed range, booleans, null, containers).
// Readers that walk an object visit its members in ascending key order. Pure; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error/outcome.h"
#include "common/json/value.h"

namespace ovidra::cloud115 {

// true/false, integers (non-zero is true), the strings "true"/"1" and "false"/"0"; else nothing.
std::optional<bool> json_bool(const json::Value& value);
// Signed 64-bit integers, and strings of an optional sign and decimal digits that fit.
std::optional<std::int64_t> json_i64(const json::Value& value);
// Unsigned 64-bit: non-negative integers, and non-empty digit strings with at most one leading "+".
std::optional<std::uint64_t> json_u64(const json::Value& value);
std::optional<bool> bool_field(const json::Value& object, std::string_view key);
// The member when it is an object; else missing_{key}.
Outcome<const json::Value*> object_field(const json::Value& value, std::string_view key);
std::optional<std::string> value_string(const json::Value& value);
// The member's text when it is not blank (untrimmed); else missing_{key}.
Outcome<std::string> required_string(const json::Value& object, std::string_view key);
// An https URL ("//host/..." gets "https:" in front); plain http and a bare "https://" are refused.
std::optional<std::string> https_url(const json::Value& object, std::string_view key);
// The first string under a key "url" anywhere in the value, depth first.
std::optional<std::string> nested_url(const json::Value& value);
// The first non-blank string, or integer text, under one of `keys` anywhere in the value.
std::optional<std::string> first_string_field(const json::Value& value, std::initializer_list<std::string_view> keys);
// Entry readers over a list of alternative keys, tried in order:
// decisive_text: the first key present decides (its text, or nothing when it has none);
// first_text, first_u64, first_bool: the first key whose value reads; unreadable ones are passed over.
std::optional<std::string> decisive_text(const json::Value& entry, std::initializer_list<std::string_view> keys);
std::optional<std::string> first_text(const json::Value& entry, std::initializer_list<std::string_view> keys);
std::optional<std::uint64_t> first_u64(const json::Value& entry, std::initializer_list<std::string_view> keys);
std::optional<bool> first_bool(const json::Value& entry, std::initializer_list<std::string_view> keys);
// The members of an object in ascending byte order of their keys; empty for other values.
std::vector<std::pair<std::string_view, const json::Value*>> members_by_key(const json::Value& object);
// RFC 3986 percent-encoding keeping only the unreserved characters.
std::string encode(std::string_view text);

// The error of a missing or unusable member: missing_{key}, "115 响应缺少 {key}", not retryable.
CommandError missing_field(std::string_view key);

}  // namespace ovidra::cloud115
