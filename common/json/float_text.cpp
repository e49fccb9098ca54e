#include "common/json/float_text.h"

#include <charconv>
#include <string_view>

namespace ovidra::json {
namespace {

// The decimal layout's limits: at most this many integer digits, and a value below one shows at
// most four zeros after the point (0.00001) before it turns scientific.
constexpr int kMostIntegerDigits = 16;
constexpr int kFewestPointBelowOne = -4;

// Digits d1 d2 … dn and exponent so that the value is 0.d1d2…dn × 10^point.
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

Decimal shortest_decimal(double value) {
  char buffer[32];
  // Scientific without a precision is the shortest round-trip form: "-d.ddde±xx".
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // 32 bytes always hold a double
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  Decimal decimal;
  std::size_t i = 0;
  if (text[i] == '-') {
    decimal.negative = true;
    ++i;
  }
  const std::size_t e = text.find('e');
  for (; i < e; ++i) {
    if (text[i] != '.') decimal.digits += text[i];
  }
  int exponent = 0;
  const char* first = text.data() + e + 1;
  if (*first == '+') ++first;
  std::from_chars(first, text.data() + text.size(), exponent);
  decimal.point = exponent + 1;
  return decimal;
}

}  // namespace

void append_float_text(std::string& out, double value) {
  const Decimal d = shortest_decimal(value);
  const int length = static_cast<int>(d.digits.size());
  if (d.negative) out += '-';
  if (d.point >= length && d.point <= kMostIntegerDigits) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - length), '0');
    out += ".0";
  } else if (d.point > 0 && d.point <= kMostIntegerDigits) {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  } else if (d.point >= kFewestPointBelowOne && d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (length > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.point - 1);
  }
}

}  // namespace ovidra::json
