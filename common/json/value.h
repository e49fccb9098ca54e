// The JSON value every module passes around.
//
// An ordered object keeps its keys in insertion order, which the writers rely on to reproduce the
// layouts of our data files; integers keep their exact signed or unsigned 64-bit value and stay
// apart from floats. Parse outside input only through the strict reader (common/json/strict_reader.h).
#pragma once

#include <nlohmann/json.hpp>

namespace ovidra::json {

using Value = nlohmann::ordered_json;

}  // namespace ovidra::json
