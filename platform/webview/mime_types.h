// The Content-Type the layer serves a file with, chosen by its extension (case-insensitive).
// Text types carry "; charset=utf-8"; unknown extensions are "application/octet-stream". Pure.
#pragma once

#include <string>
#include <string_view>

namespace ovidra::webview {

std::string content_type_for(std::string_view path);

}  // namespace ovidra::webview
