// The playable URL of a cloud track (music_stream_url).
//
// A blank pick code fails at once with cloud_file_missing_pick_code, before any request. The
// cloud-drive client does not yet offer a file's direct download URL, so every other call fails
// with music_stream_unavailable (not retryable) instead of answering a URL that would not play. Local
// tracks never come here: the page plays them from their path's asset URL. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "music/storage.h"

namespace ovidra::music {

Result<std::string> stream_url(cloud115::Cloud115State* cloud, std::string_view pick_code, std::string_view file_name);

}  // namespace ovidra::music
