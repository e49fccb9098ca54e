/*
 * Classifies URLs by their text alone, opening nothing: disc images, segmented manifests, ordinary
 * media files, HTTP addresses and local paths. The extension rules share one route: the query and
 * fragment are cut off, the last path segment is taken, and the text after its last dot is
 * compared without regard to case. The views handed along, and the local path returned to C
 * callers, point into the caller's text and are valid only as long as it is. The C functions check
 * for null before they look at the text.
 */
#include "core/media/url_rules.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstring>

#include "core/include/ovidra_core_media.h"

namespace ovra::media {
namespace {

// The sizes must match first: views need not end in a null, and strncasecmp is given only one
// length.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view cut_query(std::string_view url) {
    const size_t end = url.find_first_of("?#");
    return end == std::string_view::npos ? url : url.substr(0, end);
}

std::string_view last_segment(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view extension_of(std::string_view segment) {
    const size_t dot = segment.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : segment.substr(dot + 1);
}

bool is_token_delimiter(char c) { return c == '-' || c == '.' || c == '/' || c == '_'; }

// Finds `token` as a whole word, with a delimiter or an end of the path on both sides:
// "live/m3u8/7" matches and "live/xm3u8" does not. Adding the sizes in the loop test, not
// subtracting them, keeps a path shorter than the token from wrapping around.
bool contains_bounded_token(std::string_view path, std::string_view token) {
    for (size_t at = 0; at + token.size() <= path.size(); ++at) {
        if (!iequals(path.substr(at, token.size()), token)) continue;
        const bool left = at == 0 || is_token_delimiter(path[at - 1]);
        const size_t end = at + token.size();
        const bool right = end == path.size() || is_token_delimiter(path[end]);
        if (left && right) return true;
    }
    return false;
}

}  // namespace

std::string_view url_path(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        const size_t slash = url.find('/', scheme + 3);
        url = slash == std::string_view::npos ? std::string_view{} : url.substr(slash + 1);
    }
    return cut_query(url);
}

bool ovra_url_has_known_non_disc_media_extension_hint(std::string_view url) {
    static constexpr std::array<std::string_view, 25> kKnown = {
        "m3u8", "mpd", "mp4",  "m4v", "mov",  "mkv", "webm", "avi", "wmv", "flv",  "ts",  "m2ts", "mts",
        "vob",  "mpg", "mpeg", "mp3", "flac", "wav", "m4a",  "aac", "ogg", "opus", "dsf", "dff"};
    const std::string_view ext = extension_of(last_segment(cut_query(url)));
    if (ext.empty()) return false;
    for (std::string_view known : kKnown) {
        if (iequals(ext, known)) return true;
    }
    return false;
}

// Only the path decides: a query such as "?name=movie.iso" must not turn a stream into a disc.
bool disc_like_url_extension_hint(std::string_view url) {
    return iequals(extension_of(last_segment(url_path(url))), "iso");
}

bool url_names_dvd(std::string_view url) {
    const std::string_view ext = extension_of(last_segment(url_path(url)));
    return iequals(ext, "iso") || iequals(ext, "vob");
}

bool url_is_segmented_manifest(std::string_view url) {
    const std::string_view path = url_path(url);
    if (path.empty()) return false;
    const std::string_view ext = extension_of(last_segment(path));
    if (iequals(ext, "m3u8") || iequals(ext, "mpd")) return true;
    // Catches manifests served without an extension, such as "play/m3u8/42".
    return contains_bounded_token(path, "m3u8") || contains_bounded_token(path, "mpd");
}

// Leaves out the query and fragment, which can carry access keys; the rest, host included, is
// kept.
std::string url_for_log(std::string_view url) { return std::string(cut_query(url)); }

}  // namespace ovra::media

extern "C" {

int32_t ovra_is_http_url(const char* url) {
    if (!url) return 0;
    return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

const char* ovra_local_file_path_from_url(const char* url) {
    if (!url) return nullptr;
    if (strncmp(url, "file://", 7) == 0) return url[7] ? url + 7 : nullptr;
    return url[0] == '/' ? url : nullptr;
}

int32_t ovra_test_url_has_known_non_disc_media_extension_hint(const char* url) {
    return url && *url && ovra::media::ovra_url_has_known_non_disc_media_extension_hint(url);
}

}  // extern "C"
