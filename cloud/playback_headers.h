// The request headers a cloud medium must be read with, and the header text that carries them.
//
// The service answers media URLs only with a browser-like User-Agent, the site's Referer and,
// for URLs of the web interface, the session cookie; a source entry may name further headers.
// PlaybackHeaderSet collects one medium's headers (one entry per name, ASCII case folded; a later
// insertion replaces the earlier one, spelling included). format_playback_headers renders them as
// header text: "Name: value\r\n" per header, sorted by name ignoring ASCII case. A web source may
// carry one further Cookie line after the sorted lines; it is added only when the source URL is
// https on the service's own domain, so the session cookie never reaches another host.
//
// Every header that breaks a rule is dropped silently; nothing here fails or keeps state. The site
// root is the endpoints table's `cloud_site`. Pure; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/http/request.h"
#include "common/json/value.h"

namespace ovidra::cloud115 {

// Lower-cased name -> (name as last given, value).
using PlaybackHeaderSet = std::map<std::string, std::pair<std::string, std::string>>;

void insert_playback_header(PlaybackHeaderSet& set, std::string_view name, std::string_view value);
// A JSON object (members in key order), a string holding such an object, or "name: value" lines.
void collect_playback_headers(const json::Value& value, PlaybackHeaderSet& set);
std::string format_playback_headers(PlaybackHeaderSet set);

std::string default_playback_headers(std::string_view site_root);
// The defaults overridden by the entry's header members; `entry` may be null.
std::string response_playback_headers(const json::Value* entry, std::string_view site_root);
// `text` with "Cookie: <cookie>\r\n" appended when the cookie is usable (not empty, no NUL, CR
// or LF) and `source_url` is https on the service's domain; otherwise `text` unchanged.
std::string cookie_header_line(std::string text, std::string_view cookie, std::string_view source_url);

// Adds the text's valid lines (RFC 9110 token names, no control bytes but tab in values) to the
// request, after any headers it already has; nothing is replaced.
void apply_required_playback_headers(http::Request& request, std::string_view text);

}  // namespace ovidra::cloud115
