// Which source of a cloud file the player opens: the URL, its header text and the quality.
//
// choose_cloud_video_source: a name without a video extension is read directly (the download
// URL with the default headers, no quality). Otherwise the sources are resolved (with the origin
// file only for ".iso" names); a wanted quality id is looked for byte for byte, after a second
// resolution with the origin file when missing (cloud_video_quality_unavailable when still
// missing); without one an ISO plays its largest origin file and anything else the default
// source (cloud_media_url_missing when there is none). choose_direct_read is the direct read
// alone, for music. The cloud-drive client's errors pass through. Blocking; task threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "cloud/playback_sources.h"
#include "common/error/outcome.h"

namespace ovidra::coreovra {

struct CloudSourceChoice {
  std::string url;
  std::string headers;
  std::optional<cloud115::VideoQuality> quality;
};

Outcome<CloudSourceChoice> choose_cloud_video_source(cloud115::Cloud115State& cloud, const std::string& pick_code,
                                                     std::string_view file_name,
                                                     const std::optional<std::string>& wanted_quality);
Outcome<CloudSourceChoice> choose_direct_read(cloud115::Cloud115State& cloud, const std::string& pick_code,
                                              std::string_view file_name);

}  // namespace ovidra::coreovra
