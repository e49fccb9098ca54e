// What a media URL says about itself: scheme, local path, extension hints, manifests, and the
// form in which it may be logged. Pure functions over the URL text.
#pragma once

#include <string>
#include <string_view>

namespace ovra::media {

// The path part: after the first "/" following "://" (the whole URL without "://"), up to
// the first "?" or "#".
std::string_view url_path(std::string_view url);
// 1 when the path's last extension is one of the 25 known regular-media extensions.
bool ovra_url_has_known_non_disc_media_extension_hint(std::string_view url);
// The path (never the query) ends in ".iso", any case: a disc image by name.
bool disc_like_url_extension_hint(std::string_view url);
// The path ends in ".iso" or ".vob": a DVD by name.
bool url_names_dvd(std::string_view url);
// HLS or DASH manifest by its path.
bool url_is_segmented_manifest(std::string_view url);
// The URL without query and fragment, safe for logs (signed URLs carry their secrets there).
std::string url_for_log(std::string_view url);

}  // namespace ovra::media
