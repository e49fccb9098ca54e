/*
 * Lower-cases pure ASCII byte by byte and sends all other text through ICU's UTF-16 strings. The
 * two comparisons fold each byte with the same ASCII helper as they go, so they build no lowered
 * copies.
 */
#include "common/text/letter_case.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/text/utf8.h"

namespace ovidra::text {
namespace {

char ascii_lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string to_lower(std::string_view text) {
  // ASCII lower-cases to ASCII under the full mapping too.
  if (is_ascii(text)) return ascii_lower(text);
  const std::string valid = lossy_utf8(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(valid);
  // The root locale keeps the result the same on every machine; a Turkish default locale would
  // turn "I" into "ı".
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower_byte);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower_byte(x) == ascii_lower_byte(y); });
}

bool ascii_iless(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would otherwise sort
    // before ASCII.
    return static_cast<unsigned char>(ascii_lower_byte(x)) < static_cast<unsigned char>(ascii_lower_byte(y));
  });
}

}  // namespace ovidra::text
