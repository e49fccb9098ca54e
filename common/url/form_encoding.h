// application/x-www-form-urlencoded, as the URL standard defines it: form bodies we send and
// the query pairs of URLs we read.
//
// Encoding keeps A-Z a-z 0-9 * - . _, writes a space as "+" and every other byte as %XX.
// Decoding splits at "&", skips empty pieces, splits each piece at its first "=" (no "=": empty
// value), turns "+" into a space, decodes %XX escapes (a malformed "%" stays as it is) and
// replaces invalid UTF-8 by U+FFFD. Pairs keep their order and duplicates. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovidra::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

std::string form_encode(std::string_view text);

// "k1=v1&k2=v2" in the given order.
std::string form_encode_pairs(const FormPairs& pairs);

FormPairs form_decode_pairs(std::string_view encoded);

}  // namespace ovidra::url
