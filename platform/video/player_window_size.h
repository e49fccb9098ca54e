// The player window's shape for a video: the aspect ratio it keeps, its minimum content size, and
// the content size it takes — sized to the video (within 960..1280 wide or 720..900 tall) or
// adapted from its current size — inside 86 % of the screen's visible area. Pure arithmetic.
#pragma once

#include <optional>

namespace ovidra::video {

struct ContentSize {
  double width = 0;
  double height = 0;
  bool operator==(const ContentSize&) const = default;
};

// width / height, or nothing unless both are finite and positive and the ratio lies in 0.25..4.
std::optional<double> player_window_aspect(double video_width, double video_height);
// 480 wide for a landscape video (480 x 480/a), 480 tall for a portrait one (480a x 480).
ContentSize minimum_content_size(double aspect);
// Whole points (halves away from zero).
ContentSize content_size_for_video(double aspect, const ContentSize& video, const ContentSize& visible_area);
ContentSize content_size_adapted(double aspect, const ContentSize& current, const ContentSize& visible_area);

}  // namespace ovidra::video
