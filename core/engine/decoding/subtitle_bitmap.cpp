/*
 * Turns one palette rectangle into packed RGBA. The rectangle's size picks graded or two-level
 * alpha, the palette is premultiplied once into a 256-entry table, and each pixel is then a
 * four-byte copy from that table. Results go to the caller's bitmap; the functions share no state.
 */
#include "core/engine/decoding/subtitle_bitmap.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ovra::decoding {

bool subtitle_bitmap_keeps_graded_alpha(int32_t width, int32_t height, int32_t video_width, int32_t video_height) {
    const int64_t pixels = static_cast<int64_t>(width) * height;
    // Without a video size the cut is 25 blocks of 8,192 pixels: 640x320 is 204,800 pixels and
    // stays graded, 640x319 does not.
    if (video_width < 1 || video_height < 1) return (pixels >> 13) > 24;
    const int64_t video_pixels = static_cast<int64_t>(video_width) * video_height;
    if (pixels * 100 >= video_pixels * 12) return true;
    // A wide, tall box counts even under 12 percent of the area: 1200x200 on 1920x1080 covers 11.6
    // percent, but passes 60 percent of the width and 18 percent of the height.
    return static_cast<int64_t>(width) * 100 >= static_cast<int64_t>(video_width) * 60 &&
           static_cast<int64_t>(height) * 100 >= static_cast<int64_t>(video_height) * 18;
}

void premultiplied_rgba(uint32_t argb, bool graded_alpha, uint8_t out[4]) {
    uint32_t alpha = argb >> 24;
    if (!graded_alpha && alpha != 0) alpha = 255;
    if (alpha == 0) {
        std::memset(out, 0, 4);
        return;
    }
    const uint32_t colour[3] = {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF};
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>(alpha == 255 ? colour[i] : (colour[i] * alpha + 127) / 255);
    out[3] = static_cast<uint8_t>(alpha);
}

bool convert_subtitle_bitmap(const AVSubtitleRect& rect, int32_t video_width, int32_t video_height,
                             SubtitleBitmap& out) {
    if (rect.type != SUBTITLE_BITMAP || !rect.data[0] || !rect.data[1] || rect.w < 1 || rect.h < 1) return false;
    const bool graded = subtitle_bitmap_keeps_graded_alpha(rect.w, rect.h, video_width, video_height);
    uint8_t table[256][4] = {};
    const auto* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
    // Entries past nb_colors stay zero, so an index beyond the palette draws transparent; a count
    // outside 1 to 256 makes the loop read 256 entries.
    const int colours = rect.nb_colors > 0 && rect.nb_colors <= 256 ? rect.nb_colors : 256;
    for (int i = 0; i < colours; ++i) premultiplied_rgba(palette[i], graded, table[i]);
    try {
        out.pixels.assign(static_cast<size_t>(rect.w) * static_cast<size_t>(rect.h) * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* target = out.pixels.data();
    for (int row = 0; row < rect.h; ++row) {
        const uint8_t* indexes = rect.data[0] + static_cast<ptrdiff_t>(row) * rect.linesize[0];
        for (int column = 0; column < rect.w; ++column, target += 4) std::memcpy(target, table[indexes[column]], 4);
    }
    out.width = rect.w;
    out.height = rect.h;
    out.x = rect.x;
    out.y = rect.y;
    return true;
}

}  // namespace ovra::decoding
