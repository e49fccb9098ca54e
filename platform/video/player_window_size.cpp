/*
 * Computes player window sizes by arithmetic alone, without touching a window. The aspect ratio
 * must come from player_window_aspect first, because the other functions divide by it unchecked.
 * Both content sizers pick the longer side, derive the other from the aspect and shrink the pair
 * to the screen limits.
 */
#include "platform/video/player_window_size.h"

#include <algorithm>
#include <cmath>

namespace ovidra::video {
namespace {

struct Limits {
  double width;
  double height;
};

// A 1440x900 area allows 1238.4x774; the floors win on small screens, where a width of 500 allows
// 480 rather than 430.
Limits limits(const ContentSize& visible) {
  return {std::max(0.86 * visible.width, 480.0), std::max(0.86 * visible.height, 360.0)};
}

ContentSize rounded(double width, double height) { return {std::round(width), std::round(height)}; }

}  // namespace

std::optional<double> player_window_aspect(double video_width, double video_height) {
  if (!std::isfinite(video_width) || !std::isfinite(video_height) || video_width <= 0 || video_height <= 0) {
    return std::nullopt;
  }
  const double aspect = video_width / video_height;
  if (!std::isfinite(aspect) || aspect < 0.25 || aspect > 4) return std::nullopt;
  return aspect;
}

ContentSize minimum_content_size(double aspect) {
  return aspect >= 1 ? ContentSize{480, 480 / aspect} : ContentSize{480 * aspect, 480};
}

ContentSize content_size_for_video(double aspect, const ContentSize& video, const ContentSize& visible_area) {
  const Limits max = limits(visible_area);
  double w = 0;
  double h = 0;
  if (aspect >= 1) {
    // A 1920x1080 video in a 1440x900 area: 1920 clamps to 1280, the limit cuts it to 1238.4, the
    // height becomes 696.6, and the result is 1238x697.
    w = std::min(max.width, std::clamp(video.width, 960.0, 1280.0));
    h = w / aspect;
    if (h > max.height) {
      h = max.height;
      w = max.height * aspect;
    }
  } else {
    h = std::min(max.height, std::clamp(video.height, 720.0, 900.0));
    w = aspect * h;
    if (w > max.width) {
      w = max.width;
      h = max.width / aspect;
    }
  }
  return rounded(w, h);
}

ContentSize content_size_adapted(double aspect, const ContentSize& current, const ContentSize& visible_area) {
  const Limits max = limits(visible_area);
  double w = 0;
  double h = 0;
  if (aspect >= 1) {
    w = std::min(max.width, std::max(current.width, 480.0));
    h = w / aspect;
  } else {
    h = std::min(max.height, std::max(current.height, 480.0));
    w = aspect * h;
  }
  // Both sides change together to keep the aspect: at 4:3 a width of 1200 gives a height of 900,
  // and a limit of 774 turns that into 1032x774.
  if (h > max.height) {
    h = max.height;
    w = max.height * aspect;
  }
  if (w > max.width) {
    w = max.width;
    h = max.width / aspect;
  }
  return rounded(w, h);
}

}  // namespace ovidra::video
