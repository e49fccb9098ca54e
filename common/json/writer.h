// The JSON writer: the two layouts our data files, replies and events use, byte for byte.
//
// Compact: no white space at all, {"a":1,"b":[1,2]}.
// Pretty (data files): each array element and object member on a line of its own, indented by two
// spaces per level; "key": value; each closing bracket on its own line at the indentation of the line
// that opened it; an empty array or object as [] or {}; no newline after the last bracket.
//
// Both keep object keys in the Value's order. Integers are written in decimal. Floats are written in
// the shortest text that reads back as the same double, and always look like floats (1.0, 1e20,
// 1.5e-7), so the integer/float distinction survives a round trip; NaN and infinities are written as
// null. Strings escape only what JSON requires: ", \, and control characters (\b \f \n \r \t in their
// short forms, the rest as \u00XX with lowercase hex); everything else, non-ASCII included, is
// written as raw UTF-8.
//
// A string that is not valid UTF-8, or a binary or discarded Value, cannot be written as JSON: the
// writer throws std::invalid_argument rather than emit text our reader would refuse. Pure; any thread.
#pragma once

#include <string>

#include "common/json/value.h"

namespace ovidra::json {

std::string write_compact(const Value& value);
std::string write_pretty(const Value& value);

}  // namespace ovidra::json
