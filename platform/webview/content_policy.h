// The security policy of the embedded page and the per-load nonce that completes it.
//
// csp_header() writes the configuration's directives in their order, "name source source; name ...",
// and, when a nonce is given, appends 'nonce-<nonce>' to script-src and style-src. new_nonce() makes
// a fresh nonce (16 secure random bytes, Base64). stamp_nonce() prepares an HTML file for one load:
// it replaces every kNoncePlaceholder with the nonce and gives each <script> element that loads a
// file (has a src attribute) a nonce attribute, so the page's own bundle runs while an inline script
// (or one injected later) stays blocked. Pure apart from new_nonce(); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/webview/app_config.h"

namespace ovidra::webview {

inline constexpr std::string_view kNoncePlaceholder = "__OVIDRA_NONCE__";

std::string csp_header(const SecurityConfig& security, std::string_view nonce = {});
std::optional<std::string> new_nonce();
std::string stamp_nonce(std::string_view html, std::string_view nonce);

}  // namespace ovidra::webview
