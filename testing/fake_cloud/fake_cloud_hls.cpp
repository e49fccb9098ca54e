// The fake service's transcoded HLS streams: the files of a folder served on the service's
// transcode host, refused without the source's play token.
#include <filesystem>

#include "testing/fake_cloud/fake_cloud.h"

namespace ovidra::testing {

std::string FakeCloud::serve_hls(const std::filesystem::path& folder, const std::string& route,
                                 const std::string& play_token) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const std::string type = name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t";
    server_->on("GET", route + "/" + name, [file = entry.path(), type, play_token](const RecordedRequest& request) {
      if (request.header("Referer") != "https://115.com/" || request.header("X-Play-Token") != play_token) {
        return Reply{.status = 403, .headers = {}, .body = "forbidden"};
      }
      return Reply{.status = 200, .headers = {}, .body = {}, .body_file = file, .content_type = type, .ranges = true};
    });
  }
  return "https://" + std::string(kHlsHost) + route;
}

}  // namespace ovidra::testing
