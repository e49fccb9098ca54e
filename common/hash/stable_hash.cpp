/*
 * Feeds texts and numbers into a SipHash-1-3 state and prints a 64-bit value as fixed-width
 * hexadecimal.
 */
#include "common/hash/stable_hash.h"

namespace ovidra::hash {

StableHash& StableHash::add_text(std::string_view text) {
  hasher_.write(text);
  hasher_.write_byte(0xFF);
  return *this;
}

StableHash& StableHash::add_u64_le(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) hasher_.write_byte(static_cast<std::uint8_t>(value >> (8 * i)));
  return *this;
}

std::uint64_t stable_text_hash(std::string_view text) { return StableHash().add_text(text).value(); }

std::string hex16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, four bits per step: 0xab puts 'b' at index 15, 'a' at 14 and zeros
  // before them.
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

}  // namespace ovidra::hash
