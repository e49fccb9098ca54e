/*
 * Makes one tightly packed RGBA picture from a decoded frame. The colour path is tried first, and
 * its rows are copied into plane 0; when it gives nothing usable, the whole frame goes to
 * frame_to_rgba instead.
 */
#include "host/preview_frames_picture.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "platform/video/decoded_picture.h"

namespace ovidra::coreovra {

std::optional<PlaybackCoreVideoFrame> preview_picture(const FfiVideoFrame& frame,
                                                      std::atomic<std::uint64_t>& sequence) {
  if (frame.width < 1 || frame.height < 1) return std::nullopt;
  const OutputSize size = fallback_output_size(std::uint32_t(frame.width), std::uint32_t(frame.height));
  const std::optional<video::RgbaImage> shown =
      video::render_shown_picture(frame, {std::int32_t(size.width), std::int32_t(size.height)});
  // A picture of another size is refused too, since the copy below trusts size for its bounds. The
  // counter is still untouched here.
  if (!shown || std::uint32_t(shown->width) != size.width || std::uint32_t(shown->height) != size.height) {
    return frame_to_rgba(frame, sequence);
  }
  PlaybackCoreVideoFrame picture;
  const std::size_t row = std::size_t(size.width) * 4;
  picture.linesize = {std::int32_t(row), 0, 0, 0};
  picture.planes[0].resize(row * size.height);
  // Source rows are stride bytes apart, so copying row by row leaves out any padding.
  for (std::size_t y = 0; y < size.height; ++y) {
    const std::uint8_t* from = shown->pixels.data() + y * shown->stride;
    std::copy(from, from + row, picture.planes[0].begin() + std::ptrdiff_t(y * row));
  }
  // fetch_add returns the old value: a counter at 0 numbers this picture 1, and at the maximum the
  // number stays there instead of wrapping to 0.
  const std::uint64_t before = sequence.fetch_add(1);
  picture.sequence = before == std::numeric_limits<std::uint64_t>::max() ? before : before + 1;
  picture.pts = std::isfinite(frame.pts) && frame.pts >= 0.0 ? frame.pts : 0.0;
  picture.width = size.width;
  picture.height = size.height;
  picture.format = kRgbaFormat;
  return picture;
}

}  // namespace ovidra::coreovra
