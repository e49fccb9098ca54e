// How the playback host writes numbers for the page: a non-finite number or an absent optional
// value is null; a 32-bit float is written with the shortest text that reads back as that float
// (0.9f as 0.9, not 0.8999999761581421).
#pragma once

#include <optional>

#include "common/json/value.h"

namespace ovidra::coreovra {

json::Value f64_or_null(double value);
json::Value f32_or_null(float value);

inline json::Value optional_f64(const std::optional<double>& value) {
  return value ? f64_or_null(*value) : json::Value(nullptr);
}
inline json::Value optional_f32(const std::optional<float>& value) {
  return value ? f32_or_null(*value) : json::Value(nullptr);
}

}  // namespace ovidra::coreovra
