// The playable URL of a cloud track (music_stream_url).
//
// A blank pick code fails at once with cloud_file_missing_pick_code, before any request; otherwise
// the cloud-drive client resolves the file's playable URL (its errors are the answer). Nothing is
// stored. Local tracks never come here: the page plays them from their path's asset URL. Blocking;
// task threads.
#pragma once

#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "music/storage.h"

namespace ovidra::music {

Outcome<std::string> stream_url(cloud115::Cloud115State* cloud, std::string_view pick_code, std::string_view file_name);

}  // namespace ovidra::music
