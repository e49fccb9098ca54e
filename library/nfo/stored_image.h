// Whether a stored poster or backdrop reference can still be shown: a web, data or asset
// reference always, a local path only while it names a regular file (links followed). Any thread.
#pragma once

#include <optional>
#include <string>

namespace ovidra::library {

bool stored_image_available(const std::optional<std::string>& reference);

}  // namespace ovidra::library
