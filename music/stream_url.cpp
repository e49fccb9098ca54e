/*
 * Checks the pick code first and the cloud state second, then asks the resolver for the URL and
 * passes its error on unchanged.
 */
#include "music/stream_url.h"

#include "cloud/playback_resolution.h"
#include "common/text/white_space.h"

namespace ovidra::music {

Outcome<std::string> stream_url(cloud115::Cloud115State* cloud, std::string_view pick_code,
                                std::string_view file_name) {
  if (text::is_blank(pick_code)) return cloud115::missing_pick_code();
  if (cloud == nullptr) return cloud115::state_unavailable();
  // The code is trimmed here, so surrounding white space never reaches the resolver.
  Outcome<std::string> url = cloud115::resolve_playback_url(*cloud, text::trim(pick_code), file_name);
  if (!url) return url.error();
  return std::move(url).value();
}

}  // namespace ovidra::music
