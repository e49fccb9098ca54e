#include "testing/http/form_pairs.h"

#include <optional>
#include <string>

#include "common/url/percent_encoding.h"

namespace ovidra::testing {
namespace {

std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
      continue;
    }
    const std::optional<unsigned> high =
        c == '%' && i + 2 < text.size() ? url::hex_digit_value(text[i + 1]) : std::nullopt;
    const std::optional<unsigned> low = high ? url::hex_digit_value(text[i + 2]) : std::nullopt;
    if (low) {
      out += static_cast<char>(*high * 16 + *low);
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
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
