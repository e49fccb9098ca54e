// Base64 of RFC 4648: the standard alphabet ("+", "/") and the URL-safe one ("-", "_").
//
// Encoding never fails and writes no line breaks. Decoding is strict and gives nothing for any
// text that the matching encoder would not have produced: a character outside the alphabet
// (white space included), "=" where padding is not expected, missing or surplus padding, a
// length that cannot be Base64, or non-zero bits in the unused low bits of the last character.
// So decode(encode(x)) == x and every accepted text is canonical. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovidra::hash {

enum class Base64Padding {
  kRequired,  // length a multiple of 4, "=" to fill the last group
  kNone,      // no "=" at all
};

std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::string> base64_decode(std::string_view text);

std::string base64url_encode(std::string_view bytes, Base64Padding padding);
std::string base64url_encode(std::span<const std::uint8_t> bytes, Base64Padding padding);
std::optional<std::string> base64url_decode(std::string_view text, Base64Padding padding);

}  // namespace ovidra::hash
