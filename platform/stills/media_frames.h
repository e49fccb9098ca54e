// Frames and cover pictures of local media files over libavformat/libavcodec/libswscale.
//
// A MediaStillSource opens one regular file (local files only: the "file" protocol is the only one
// allowed, and pipes or devices are refused before they could block) and keeps its demuxer and video decoder for successive frames, so scrubbing one file
// does not reopen it. Every blocking step runs under a deadline enforced through the demuxer's
// interrupt callback: opening and probing at most kOpenDeadline, finding one frame at most
// kFrameDeadline; a step past its deadline fails like a broken file.
//
// frame_at seeks to the keyframe at or before the wanted time and decodes up to the first frame
// within 1/24 s before it (or the last frame when the file ends first), applies the stream's
// display-matrix rotation, fits it into `box` × `box` and answers RGB pixels (HDR10, HLG, Dolby
// Vision and wide-gamut pictures in the player window's rendering intent, through its colour path:
// platform/video/decoded_picture.h; a Dolby Vision profile 5 picture, which has no HDR10 or SDR base
// layer to fall back on, only once the host has bound the core's colour-block function, and
// nothing before); the decoder keeps none
// of its pictures afterwards. Cover pictures (attached-picture streams) are never taken as video.
// cover_picture answers the first attached picture's stored bytes. One source belongs to one
// thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/stills/still_image.h"

namespace ovidra::stills {

inline constexpr std::chrono::seconds kOpenDeadline{5};
inline constexpr std::chrono::seconds kFrameDeadline{8};

struct StillDeadlines {
  std::chrono::steady_clock::duration open = kOpenDeadline;
  std::chrono::steady_clock::duration frame = kFrameDeadline;
};

class MediaStillSource {
 public:
  // Nothing when the file cannot be opened as media.
  static std::unique_ptr<MediaStillSource> open(const std::string& path, StillDeadlines deadlines = {});
  ~MediaStillSource();
  MediaStillSource(const MediaStillSource&) = delete;
  MediaStillSource& operator=(const MediaStillSource&) = delete;

  // Seconds, or nothing when the container gives no positive finite duration.
  std::optional<double> duration() const;
  bool has_video() const;
  std::optional<RgbImage> frame_at(double seconds, int box);
  std::optional<std::string> cover_picture() const;

 private:
  struct State;
  explicit MediaStillSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ovidra::stills
