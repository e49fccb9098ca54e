// The handle behind the ovra_native_video_output entry points: one reference to a view.
//
// The GTK mount (gtk_mount.h) makes handles for player windows; tests wrap a view of their own
// (headless presenter, manual queues) to drive the same entry points.
#pragma once

#include <memory>

#include "platform/video/native_video_view.h"
#include "platform/video/ovidra_native_video.h"

struct ovra_native_video_output {
  std::shared_ptr<ovidra::video::NativeVideoView> view;
};

namespace ovidra::video {

// A new handle holding `view` (which must not be null); destroy it with
// ovra_native_video_output_destroy.
ovra_native_video_output* make_output_handle(std::shared_ptr<NativeVideoView> view);

}  // namespace ovidra::video
