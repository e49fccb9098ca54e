#include "music/stream_url.h"

#include "common/text/white_space.h"

namespace ovidra::music {

Result<std::string> stream_url(cloud115::Cloud115State* cloud, std::string_view pick_code, std::string_view) {
  if (text::is_blank(pick_code))
    return cloud_error("cloud_file_missing_pick_code", "该云端文件没有可用的播放标识", false);
  if (cloud == nullptr) return cloud115::state_unavailable();
  return music_error("music_stream_unavailable", "暂不支持获取云端音频的播放地址", false);
}

}  // namespace ovidra::music
