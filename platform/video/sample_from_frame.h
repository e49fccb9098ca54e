// Turning one decoded frame of the player core into a ready sample buffer for the native view.
//
// Software frames are copied into a new PixelBuffer (10-bit frames shifted into the high bits in
// the same pass, Cr Cb chroma swapped to Cb Cr); a hardware frame's retained PixelBuffer is used as
// it is. The frame's colour description is attached to the buffer, and with it the core's colour
// block of an HDR or Dolby Vision frame (the renderer's input for tone mapping and reconstruction). The frame is read only during
// the call; a hardware frame's buffer is taken over in every outcome (kept by the sample or
// released). Any thread; no shared state.
//
// Failure is a null sample (the caller counts a renderer failure); copy and construction failures
// write one "[OVRANativeVideo]" line on standard error. Row copies walk each plane by its signed
// line size and check every line size against the row length, so a short or bottom-up plane is
// never read outside its rows.
#pragma once

#include "core/include/ovidra_core_frames.h"
#include "platform/video/sample_buffer.h"

namespace ovidra::video {

struct FrameSample {
  Ref<SampleBuffer> sample;
  // Whether the display resolves the frame's colour semantics; meaningful only with a sample.
  bool color_resolved = false;
};

FrameSample sample_from_frame(const FfiVideoFrame& frame);

// The colour rules alone (also used by the tests of the attachments).
ColorAttachments color_attachments(const FfiVideoFrame& frame);
bool color_resolved(const FfiVideoFrame& frame);

}  // namespace ovidra::video
