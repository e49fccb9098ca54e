// The playable sources of a cloud video and the quality records shown of them.
//
// A ResolvedVideoSource is one way to play a video: a transcoded stream of one quality (HLS, as a
// rule) or the origin file, with the URL and the header text (playback_headers.h) the player must
// read it with. VideoQuality is what the page and the playback snapshot see of a source: its first
// five fields. Every list that leaves a parse or merge here is in list order: stably sorted by
// height, then width, ascending.
//
// The parsers read the answers of the open platform's "/open/video/play" and of the web
// interface's "/files/video"; they never fail (entries that cannot be read are skipped, answers of
// another shape give an empty list). Sources of the web interface carry the session cookie once,
// after their sorted header lines, when their URL is on the service's own https hosts. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"

namespace ovidra::cloud115 {

inline constexpr std::string_view kOriginSourceId = "origin-file";

struct VideoQuality {
  std::string id;
  std::string label;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool is_origin = false;

  bool operator==(const VideoQuality&) const = default;
};

struct ResolvedVideoSource {
  std::string id;
  std::string label;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool is_origin = false;
  std::string url;
  std::string headers;

  VideoQuality quality() const { return {id, label, width, height, is_origin}; }
  bool operator==(const ResolvedVideoSource&) const = default;
};

using VideoSources = std::vector<ResolvedVideoSource>;
// Base id -> how many entries of one array had it.
using SourceIdCounter = std::map<std::string, std::uint64_t, std::less<>>;

// {"id","label","width","height","isOrigin"}, in this order.
json::Value video_quality_json(const VideoQuality& quality);

std::string video_quality_label(std::uint64_t width, std::uint64_t height, bool is_origin);

std::optional<ResolvedVideoSource> parse_video_source_entry(const json::Value& entry, SourceIdCounter& counter,
                                                            std::string_view site_root);
VideoSources parse_video_sources(const json::Value& array, std::string_view site_root);
VideoSources parse_open_video_sources(const json::Value& response, std::string_view site_root);
VideoSources parse_cookie_video_sources(const json::Value& response, std::string_view cookie,
                                        std::string_view site_root);

// Adds the origin file with the greatest size of the list, unless a source has this URL already.
void append_origin_video_source(VideoSources& list, std::string url, std::string headers);
// Same id: replaced in place; same URL: dropped; else appended. Then sorted.
void merge_video_sources(VideoSources& list, const VideoSources& further);
VideoSources filter_video_sources(const VideoSources& list, bool include_origin);
// The origin-file sources of the list, in order.
VideoSources filter_origin_sources(const VideoSources& list);
// A transcode of at most 1200 lines, else any transcode, else any source; the greatest of those.
const ResolvedVideoSource* default_video_source(const VideoSources& list);
// The greatest by (height, width); the later of equals. Null for an empty list.
const ResolvedVideoSource* largest_video_source(const VideoSources& list);

}  // namespace ovidra::cloud115
