// Palette bitmaps to premultiplied RGBA: the alpha mode and the colour rule.
#include <gtest/gtest.h>

#include <array>

#include "core/engine/decoding/subtitle_bitmap.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using ovra::decoding::premultiplied_rgba;
using ovra::decoding::subtitle_bitmap_keeps_graded_alpha;

// Checks how palette subtitles become premultiplied RGBA: the size rule that picks the alpha mode,
// the conversion of one palette colour, and the conversion of a whole rectangle. A bitmap keeps
// graded alpha when it covers about 12 % of the video, or when it is both wide and tall enough;
// without a full video size a pixel count decides. Otherwise partly transparent colours turn
// opaque.
TEST(SubtitleBitmapTest, LargeOverlaysKeepGradedAlpha) {
    const struct {
        int32_t width, height, video_width, video_height;
        bool graded;
    } cases[] = {
        {500, 40, 1920, 1080, false},    // 1 % of the area, 26 % of the width
        {1200, 200, 1920, 1080, true},   // 11.6 % of the area, but 62.5 % wide and 18.5 % tall
        {1920, 130, 1920, 1080, true},   // 12.04 % of the area
        {1200, 190, 1920, 1080, false},  // wide but only 17.6 % tall
        {639, 320, 0, 1080, false},      // no video size: 204,480 pixels
        {640, 320, 1920, 0, true},       // no video size: 204,800 pixels
        {0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subtitle_bitmap_keeps_graded_alpha(c.width, c.height, c.video_width, c.video_height), c.graded)
            << c.width << "x" << c.height << " on " << c.video_width << "x" << c.video_height;
    }
}

TEST(SubtitleBitmapTest, PaletteEntriesArePremultiplied) {
    const struct {
        // Packed as alpha, red, green, blue from the top byte down, while the output bytes run
        // red, green, blue, alpha: 0xFF102030 gives 10 20 30 FF.
        uint32_t argb;
        // Graded keeps alpha 0x80 and scales red to 255 * 128 / 255 = 128. Ungraded raises that
        // alpha to 255 and leaves red at 255, but alpha 0 stays fully transparent in both modes.
        bool graded;
        std::array<uint8_t, 4> rgba;
    } cases[] = {
        {0x80FF0000, true, {128, 0, 0, 128}},
        {0x80FF0000, false, {255, 0, 0, 255}},
        {0x00FFFFFF, true, {0, 0, 0, 0}},
        {0x00FFFFFF, false, {0, 0, 0, 0}},
        {0xFF102030, true, {0x10, 0x20, 0x30, 255}},
        {0x01FFFFFF, true, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 4> out{};
        premultiplied_rgba(c.argb, c.graded, out.data());
        EXPECT_EQ(out, c.rgba) << std::hex << c.argb << " graded=" << c.graded;
    }
}

TEST(SubtitleBitmapTest, RectanglesWithoutPixelsOrPaletteYieldNothing) {
    uint8_t index = 1;
    // Entry 1 is opaque white and the only pixel has index 1, so the result is four bytes of 255
    // in either alpha mode. The array has the full palette size even though nb_colors is 2.
    uint32_t palette[AVPALETTE_COUNT] = {0, 0xFFFFFFFF};
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.w = 1;
    rect.h = 1;
    rect.x = 7;
    rect.linesize[0] = 1;
    rect.nb_colors = 2;
    // The rectangle borrows these stack buffers, so it must not be handed to FFmpeg's freeing
    // functions.
    rect.data[0] = &index;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    ovra::decoding::SubtitleBitmap bitmap;
    ASSERT_TRUE(ovra::decoding::convert_subtitle_bitmap(rect, 640, 360, bitmap));
    EXPECT_EQ(bitmap.pixels, (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(bitmap.x, 7);

    // The copies are shallow and share the pixel and palette pointers; each lacks just one thing
    // the conversion needs.
    AVSubtitleRect no_palette = rect;
    no_palette.data[1] = nullptr;
    AVSubtitleRect empty = rect;
    empty.w = 0;
    for (const AVSubtitleRect& bad : {no_palette, empty}) {
        ovra::decoding::SubtitleBitmap none;
        EXPECT_FALSE(ovra::decoding::convert_subtitle_bitmap(bad, 640, 360, none));
    }
}

}  // namespace
