// The picture a preview instance (preview_frames.h) keeps of a decoded frame: an HDR10, HLG, Dolby
// Vision or wide-gamut frame in the player window's colours, through its colour path
// (platform/video/decoded_picture.h: tone-mapped, rebuilt from the core's colour block), as RGBA
// (format 26) at the fallback road's size; any other frame exactly as the fallback road converts
// it (frame_to_rgba). Each picture made takes the next number of `sequence`. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/include/ovidra_core_frames.h"
#include "host/fallback_frame.h"

namespace ovidra::coreovra {

std::optional<PlaybackCoreVideoFrame> preview_picture(const FfiVideoFrame& frame, std::atomic<std::uint64_t>& sequence);

}  // namespace ovidra::coreovra
