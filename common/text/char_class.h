// Character classes from the Unicode database, for match keys that keep only letters and digits.
#pragma once

namespace ovidra::text {

// True for characters that are Alphabetic, or numeric (general categories Nd, Nl, No):
// Latin and CJK letters, kana, digits of any script, Roman numerals, circled numbers.
bool is_letter_or_number(char32_t scalar);

}  // namespace ovidra::text
