/*
 * Chooses the URL, headers and quality with which a cloud file is played. Names that are not
 * videos get a direct read, while videos are picked from the cached source list, by wanted id or
 * by default. If the first list does not serve, a second lookup is made with the last argument set
 * to true.
 */
#include "host/cloud_source_choice.h"

#include <algorithm>

#include "cloud/playback_headers.h"
#include "cloud/playback_resolution.h"
#include "common/media/media_type.h"
#include "common/text/letter_case.h"

namespace ovidra::coreovra {

namespace {
using cloud115::ResolvedVideoSource;
using cloud115::VideoSources;

CommandError quality_unavailable() {
  return CommandError{"cloud_video_quality_unavailable", "所选清晰度当前不可用，请重新选择其他清晰度", true};
}

CommandError source_missing() {
  return CommandError{"cloud_media_url_missing", "115 未返回可播放清晰度，请检查文件权限或登录状态", true};
}

CloudSourceChoice chosen(const ResolvedVideoSource& source) {
  return CloudSourceChoice{source.url, source.headers, source.quality()};
}

// The pointer refers into the given list, so it must be used before that list is replaced.
const ResolvedVideoSource* with_id(const VideoSources& sources, const std::string& id) {
  const auto found = std::find_if(sources.begin(), sources.end(), [&id](const auto& s) { return s.id == id; });
  return found == sources.end() ? nullptr : &*found;
}

bool is_iso_name(std::string_view file_name) {
  const std::optional<std::string> extension = media::extension_of_path(std::filesystem::path(file_name));
  return extension && text::ascii_iequals(*extension, "iso");
}

}  // namespace

// Carries no quality, which cloud_source_kind later reads as "originFile".
Outcome<CloudSourceChoice> choose_direct_read(cloud115::Cloud115State& cloud, const std::string& pick_code,
                                              std::string_view file_name) {
  Outcome<std::string> url = cloud115::resolve_playback_url(cloud, pick_code, file_name);
  if (!url) return url.error();
  return CloudSourceChoice{url.value(), cloud115::default_playback_headers(cloud.endpoints().cloud_site), std::nullopt};
}

Outcome<CloudSourceChoice> choose_cloud_video_source(cloud115::Cloud115State& cloud, const std::string& pick_code,
                                                     std::string_view file_name,
                                                     const std::optional<std::string>& wanted_quality) {
  if (!cloud115::is_video_file_name(file_name)) return choose_direct_read(cloud, pick_code, file_name);
  const bool iso = is_iso_name(file_name);
  Outcome<VideoSources> sources = cloud115::resolve_video_sources_cached(cloud, pick_code, iso);
  if (!sources) return sources.error();

  // A wanted quality is never swapped for another one. If neither lookup has the id, the caller
  // gets an error and can let the user choose again.
  if (wanted_quality) {
    if (const ResolvedVideoSource* found = with_id(sources.value(), *wanted_quality)) return chosen(*found);
    sources = cloud115::resolve_video_sources_cached(cloud, pick_code, true);
    if (!sources) return sources.error();
    if (const ResolvedVideoSource* found = with_id(sources.value(), *wanted_quality)) return chosen(*found);
    return quality_unavailable();
  }
  // Reached only without a wanted quality. If the second list is empty too, the choice below ends
  // in cloud_media_url_missing unless a default source is found.
  if (sources.value().empty()) {
    sources = cloud115::resolve_video_sources_cached(cloud, pick_code, true);
    if (!sources) return sources.error();
  }
  // Disc images prefer the largest origin source. When the list has no origin entry, control falls
  // through to the default choice used for other videos.
  if (iso) {
    const VideoSources origins = cloud115::filter_origin_sources(sources.value());
    if (const ResolvedVideoSource* largest = cloud115::largest_video_source(origins)) return chosen(*largest);
  }
  const ResolvedVideoSource* pick = cloud115::default_video_source(sources.value());
  if (!pick) return source_missing();
  return chosen(*pick);
}

}  // namespace ovidra::coreovra
