/*
 * Turns floating-point numbers into JSON values; doubles pass straight through, while floats take
 * a detour over decimal text.
 */
#include "host/json_numbers.h"

#include <charconv>
#include <cmath>
#include <string>

namespace ovidra::coreovra {

json::Value f64_or_null(double value) { return std::isfinite(value) ? json::Value(value) : json::Value(nullptr); }

json::Value f32_or_null(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[32];
  // Widened directly, 0.1f would become 0.10000000149011612; through text it becomes 0.1.
  const std::to_chars_result written = std::to_chars(text, text + sizeof(text) - 1, value);
  double widened = 0.0;
  std::from_chars(text, written.ptr, widened);
  return json::Value(widened);
}

}  // namespace ovidra::coreovra
