/*
 * Turns a Range header and a body size into the slice to send, falling back to the whole body when
 * the header cannot be parsed.
 */
#include "testing/http/byte_range.h"

#include <charconv>
#include <optional>

namespace ovidra::testing {
namespace {

// Accepts digits only, up to the end of the text; an empty, signed, overflowing or partly numeric
// text gives nullopt.
std::optional<std::uint64_t> read_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

RangeAnswer whole(std::uint64_t size) { return {RangeAnswer::Kind::kWhole, 0, size}; }
RangeAnswer unsatisfiable() { return {RangeAnswer::Kind::kUnsatisfiable, 0, 0}; }

}  // namespace

RangeAnswer answer_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return whole(size);
  std::string_view spec = header.substr(unit.size());
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return whole(size);
  std::string_view first_text = spec.substr(0, dash);
  std::string_view last_text = spec.substr(dash + 1);

  if (first_text.empty()) {
    std::optional<std::uint64_t> suffix = read_number(last_text);
    if (!suffix) return whole(size);
    if (*suffix == 0 || size == 0) return unsatisfiable();
    // A suffix longer than the body is cut to it. For size 100, "-30" gives first 70, length 30.
    std::uint64_t length = *suffix < size ? *suffix : size;
    return {RangeAnswer::Kind::kPartial, size - length, length};
  }

  std::optional<std::uint64_t> first = read_number(first_text);
  if (!first) return whole(size);
  // Avoids wrapping below zero for an empty body, which the check further down then reports as
  // unsatisfiable.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    std::optional<std::uint64_t> given = read_number(last_text);
    if (!given || *given < *first) return whole(size);
    // The end is inclusive and clamped: "90-200" of 100 bytes gives last 99, length 10.
    if (*given < last) last = *given;
  }
  if (*first >= size) return unsatisfiable();
  return {RangeAnswer::Kind::kPartial, *first, last - *first + 1};
}

}  // namespace ovidra::testing
