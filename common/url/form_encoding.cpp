/*
 * Converts between key and value pairs and the text of a form body or query. Encoding goes byte by
 * byte through the form set of the percent encoder, with the space handled apart. Decoding cuts
 * the text at its separators first and decodes each key and value afterwards, so an escaped "&" or
 * "=" stays inside its value.
 */
#include "common/url/form_encoding.h"

#include <algorithm>

#include "common/text/utf8.h"
#include "common/url/percent_encoding.h"

namespace ovidra::url {
namespace {

void append_form_encoded(std::string& out, std::string_view text) {
  for (char c : text) {
    // Must be caught here, because the form set would turn a space into %20.
    if (c == ' ') {
      out.push_back('+');
    } else {
      append_percent_encoded(out, std::string_view(&c, 1), EncodeSet::form);
    }
  }
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  // Has to precede the percent decoding: "a%2Bb+c" becomes "a+b c", and the escaped plus survives.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return text::lossy_utf8(percent_decode_lenient(spaced));
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  append_form_encoded(out, text);
  return out;
}

std::string form_encode_pairs(const FormPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // After the first pair out holds at least "=", so this works even when that key and value are
    // empty.
    if (!out.empty()) out.push_back('&');
    append_form_encoded(out, key);
    out.push_back('=');
    append_form_encoded(out, value);
  }
  return out;
}

FormPairs form_decode_pairs(std::string_view encoded) {
  FormPairs pairs;
  while (!encoded.empty()) {
    const std::size_t amp = encoded.find('&');
    // With no "&" left, amp is npos and substr takes the whole rest.
    const std::string_view piece = encoded.substr(0, amp);
    encoded = amp == std::string_view::npos ? std::string_view() : encoded.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(key), form_decode(value));
  }
  return pairs;
}

}  // namespace ovidra::url
