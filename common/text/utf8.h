// UTF-8 decoding, validity, scalar counts and byte-limited cuts.
//
// Texts are std::string holding UTF-8 bytes that may come from outside (file names, replies,
// the core). Invalid input is never undefined: the decoder reports each maximal invalid subpart
// (Unicode's "substitution of maximal subparts") as one invalid unit, which the lossy conversion
// turns into one U+FFFD. All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovidra::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One decoded unit: a scalar value, or (valid == false) a maximal invalid subpart whose
// `value` is U+FFFD. `length` is its byte count, always at least 1.
struct DecodedScalar {
  char32_t value;
  std::size_t length;
  bool valid;
};

// Decodes the unit that starts at byte `at`; requires at < text.size().
DecodedScalar decode_scalar(std::string_view text, std::size_t at);

// Every byte below 0x80 (the empty text too).
bool is_ascii(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text with each maximal invalid subpart replaced by U+FFFD; valid text comes back unchanged.
std::string lossy_utf8(std::string_view text);

// Number of Unicode scalar values; each invalid unit counts as one (as after lossy_utf8).
std::size_t scalar_count(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not split a scalar value.
std::string_view truncate_to_bytes(std::string_view text, std::size_t max_bytes);

// The prefix holding the first `count` units (the whole text when it has fewer).
std::string_view take_scalars(std::string_view text, std::size_t count);

// The scalar values of the text, invalid units as U+FFFD.
std::u32string to_scalars(std::string_view text);

// Appends the UTF-8 form of `scalar`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t scalar);

}  // namespace ovidra::text
