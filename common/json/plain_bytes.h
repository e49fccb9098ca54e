// Eight bytes at a time through the plain stretches of JSON strings, for the writer and the cursor.
//
// A byte is plain when a JSON string holds it as it is and it needs no UTF-8 check: printable ASCII
// other than the quote and the backslash. plain_prefix gives how many leading bytes of a text are
// plain in whole groups of eight; the caller takes the rest byte by byte. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ovidra::json {

inline std::size_t plain_prefix(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  // A byte of `v` is zero (the highest such byte may be misreported, never the existence of one).
  const auto any_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t at = 0;
  while (text.size() - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // Bytes above ASCII; bytes below 0x20 (which borrow when 0x20 is taken off); quotes; backslashes.
    if (((word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) | any_zero(word ^ (kOnes * '"')) |
         any_zero(word ^ (kOnes * '\\'))) != 0) {
      break;
    }
    at += 8;
  }
  return at;
}

}  // namespace ovidra::json
