// Decoding of query strings and application/x-www-form-urlencoded bodies into ordered pairs.
// "+" is a space, "%XX" a byte; a malformed escape is kept as written; a pair without "=" has an
// empty value; empty pairs ("a=1&&b=2") are skipped.
#pragma once

#include <string_view>

#include "testing/http/recorded_request.h"

namespace ovidra::testing {

NameValues decode_form_pairs(std::string_view text);

}  // namespace ovidra::testing
