// Palette subtitle bitmaps (DVD, DVB, XSUB, PGS rectangles) as premultiplied RGBA.
//
// Each palette entry becomes R, G, B, A with the colour premultiplied by alpha. Small overlays
// (typical dialogue lines) are drawn with two-level alpha, every visible entry opaque, so that
// anti-aliased edges do not turn into a grey halo; large ones (covering much of the frame, or
// wide and tall) keep the graded alpha they were authored with. The video size decides what
// counts as large; without one (width or height below 1) only the bitmap's own size does.
// Pure.
#pragma once

#include <cstdint>
#include <vector>

struct AVSubtitleRect;

namespace ovra::decoding {

struct SubtitleBitmap {
    std::vector<uint8_t> pixels;  // width x height x 4, rows packed
    int32_t width = 0;
    int32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
};

// Whether a width x height bitmap over a video_width x video_height frame keeps graded alpha.
bool subtitle_bitmap_keeps_graded_alpha(int32_t width, int32_t height, int32_t video_width, int32_t video_height);

// One ARGB palette entry as premultiplied RGBA bytes (graded or two-level alpha).
void premultiplied_rgba(uint32_t argb, bool graded_alpha, uint8_t out[4]);

// Converts a palette rectangle. False when it has no index data, no palette or an empty size,
// or the pixels cannot be allocated: the rectangle yields nothing.
bool convert_subtitle_bitmap(const AVSubtitleRect& rect, int32_t video_width, int32_t video_height,
                             SubtitleBitmap& out);

}  // namespace ovra::decoding
