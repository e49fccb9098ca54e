/*
 * Splits form text at "&" and at the first "=" of each pair, then decodes both halves.
 */
#include "testing/http/form_pairs.h"

#include <string>

#include "common/url/percent_encoding.h"

namespace ovidra::testing {
namespace {

// Form decoding that keeps the raw bytes (the fake records what a client really sent).
std::string decode(std::string_view text) {
  // Pluses are replaced before percent-decoding; the other way round, "%2B" would become a plus
  // and then wrongly a space.
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return url::percent_decode_lenient(plus_as_space);
}

}  // namespace

NameValues decode_form_pairs(std::string_view text) {
  NameValues pairs;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode(pair), std::string());
    } else {
      pairs.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
    }
  }
  return pairs;
}

}  // namespace ovidra::testing
