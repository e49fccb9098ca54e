/*
 * Classifies one code point by asking ICU for the Alphabetic property first and for a numeric
 * general category second.
 */
#include "common/text/char_class.h"

#include <unicode/uchar.h>

namespace ovidra::text {

bool is_letter_or_number(char32_t scalar) {
  const auto c = static_cast<UChar32>(scalar);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = static_cast<UCharCategory>(u_charType(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace ovidra::text
