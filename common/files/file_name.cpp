/*
 * Decodes a name one UTF-8 scalar at a time and returns the first character fault it meets; length
 * is checked only once no such fault was found.
 */
#include "common/files/file_name.h"

#include "common/text/utf8.h"

namespace ovidra::files {

namespace {

constexpr std::size_t kNameMax = 255;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The mask catches the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE.
bool is_noncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

}  // namespace

FileNameFault file_name_fault(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const auto unit = text::decode_scalar(name, i);
    // Step first, or the continue below would decode the same bytes forever.
    i += unit.length;
    // Bytes that are no UTF-8 are left to the file system, as they were.
    if (!unit.valid) continue;
    if (is_control(unit.value)) return FileNameFault::kControlCharacter;
    if (is_bidi_control(unit.value) || is_noncharacter(unit.value)) return FileNameFault::kMisleadingCharacter;
  }
  if (name.size() > kNameMax) return FileNameFault::kTooLong;
  return FileNameFault::kNone;
}

}  // namespace ovidra::files
