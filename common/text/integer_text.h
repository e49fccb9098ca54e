// Integers written as text: the one parser every reader of a number in text calls.
//
// The whole text must be the number: ASCII digits of the base (letters of either case above 9),
// after an optional "-" for signed types and, where the caller allows it, one leading "+". No white
// space, no "0x", no digit separators; leading zeros are fine ("007" is 7). Empty text, any other
// byte, and a number outside the type give nothing, unless the caller asks for such a number to
// stand at the type's nearest limit. Pure; any thread.
#pragma once

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace ovidra::text {

struct IntegerRules {
  bool plus_sign = false;  // one leading "+" is allowed
  bool saturate = false;   // a number outside the type gives its nearest limit instead of nothing
  int base = 10;
};

template <std::integral T>
std::optional<T> parse_integer(std::string_view text, IntegerRules rules = {}) {
  if (rules.plus_sign && text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, rules.base);
  if (stop != end) return std::nullopt;
  if (error == std::errc::result_out_of_range && rules.saturate) {
    return text.starts_with('-') ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

}  // namespace ovidra::text
