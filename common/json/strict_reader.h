// The strict JSON reader: the one way outside text (data files, replies, page arguments) becomes a Value.
//
// It accepts exactly one RFC 8259 JSON text, in UTF-8, surrounded by optional white space, and refuses
// everything a lenient parser would quietly paper over:
//   - a key given twice in one object, at any depth (no "last one wins");
//   - anything after the value, and a leading byte order mark;
//   - invalid UTF-8, unescaped control characters and unpaired surrogate escapes in strings;
//   - numbers it cannot keep exactly: an integer outside both the signed and the unsigned 64-bit range
//     (it would otherwise silently become an inexact float) and a float beyond the range of double;
//   - nesting deeper than kMaxDepth arrays and objects, so hostile input cannot exhaust the stack of
//     whoever walks the value later;
//   - comments, and all the usual syntax errors.
// What it keeps: object keys in document order; integers as exact int64 (negative) or uint64
// (non-negative) values, so 18446744073709551615 and -9223372036854775808 survive; a number written
// with a fraction or an exponent (1.0, 1e2) as a float, never folded into an integer.
//
// On refusal it returns nullopt and, when `error` is given, fills it with a short message in Chinese
// and the byte offset where the fault was found (the text's length for a text that ends too early; the
// start of the key for a duplicate key). Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace ovidra::json {

inline constexpr std::size_t kMaxDepth = 512;

struct ParseError {
  std::string message;
  std::size_t offset = 0;
};

std::optional<Value> parse_strict(std::string_view text, ParseError* error = nullptr);

}  // namespace ovidra::json
