// Web addresses: is this an http or https URL? The one rule every caller asks.
//
// Schemes are case-insensitive (RFC 3986 §3.1), so "HTTP://host/" is a web address as much as
// "http://host/". A text counts when it begins with "http://" or "https://" in any letter case;
// a scheme counts when it is "http" or "https" in any letter case (a parsed Url's scheme is already
// lower-cased). Pure; any thread.
#pragma once

#include <string_view>

namespace ovidra::url {

bool is_web_scheme(std::string_view scheme);

bool is_web_url(std::string_view text);

}  // namespace ovidra::url
