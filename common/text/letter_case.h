// Letter case: full Unicode lower-casing, and the ASCII-only forms used for extensions,
// header names and name sorting.
//
// to_lower applies the full, context-sensitive lower-case mapping of the Unicode database with
// no locale tailoring ("İ" becomes "i̇", "ẞ" becomes "ß", a word-final "Σ" becomes "ς"). Invalid
// UTF-8 input is first made lossy (U+FFFD). The ASCII forms change only the bytes A to Z and leave
// every other byte alone. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace ovidra::text {

std::string to_lower(std::string_view text);

std::string ascii_lower(std::string_view text);

bool ascii_iequals(std::string_view a, std::string_view b);

// Strict order of the ASCII-lower-cased texts, byte by byte; a proper prefix sorts first.
bool ascii_iless(std::string_view a, std::string_view b);

}  // namespace ovidra::text
