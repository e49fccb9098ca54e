// Percent-decoding of the path part of the layer's scheme URLs: one pass, "%XX" with two hex digits
// becomes that byte; a '%' not followed by two hex digits refuses the whole text. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovidra::webview {

std::optional<std::string> percent_decode(std::string_view text);

}  // namespace ovidra::webview
