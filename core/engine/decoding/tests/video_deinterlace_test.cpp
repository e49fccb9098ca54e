// The video lane's deinterlacer on synthetic pictures: which frames it takes, its one-frame
// look-ahead, the rebuild on a new input description and the reset's recorded state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/engine/decoding/video_deinterlace.h"

namespace ovra::decoding {
namespace {

struct PictureFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Picture = std::unique_ptr<AVFrame, PictureFree>;

// A grey picture whose odd lines are white, or (odd pts) whose even lines are: two fields that
// disagree everywhere and swap from frame to frame, as fast motion makes them.
Picture woven_picture(int width, int height, AVPixelFormat format, int64_t pts, bool interlaced = true,
                      bool tff = true) {
    Picture f(av_frame_alloc());
    f->width = width;
    f->height = height;
    f->format = format;
    f->pts = pts;
    f->interlaced_frame = interlaced ? 1 : 0;
    f->top_field_first = tff ? 1 : 0;
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    for (int y = 0; y < height; ++y)
        std::memset(f->data[0] + y * f->linesize[0], (y + pts) % 2 ? 235 : 128, size_t(width));
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < height / 2; ++y)
            std::memset(f->data[plane] + y * f->linesize[plane], 128, size_t(width / 2));
    return f;
}

constexpr AVRational kPictureTimeBase{1, 25};

TEST(VideoDeinterlacer, TakesOnlySoftwareInterlacedFrames) {
    EXPECT_TRUE(VideoDeinterlacer::wants(woven_picture(64, 32, AV_PIX_FMT_YUV420P, 0).get()));
    EXPECT_FALSE(VideoDeinterlacer::wants(woven_picture(64, 32, AV_PIX_FMT_YUV420P, 0, false).get()));
    Picture hardware(av_frame_alloc());
    hardware->width = 64;
    hardware->height = 32;
    hardware->format = AV_PIX_FMT_VAAPI;
    hardware->interlaced_frame = 1;
    EXPECT_FALSE(VideoDeinterlacer::wants(hardware.get()));
}

TEST(VideoDeinterlacer, HoldsOneFrameBackAndHandsItOutAtTheEnd) {
    VideoDeinterlacer d;
    Picture out(av_frame_alloc());
    for (int64_t pts = 0; pts < 3; ++pts) {
        Picture in = woven_picture(64, 32, AV_PIX_FMT_YUV420P, pts);
        ASSERT_TRUE(d.push(in.get(), kPictureTimeBase));
        EXPECT_EQ(in->buf[0], nullptr);  // its picture moved into the graph
        if (pts == 0) {
            EXPECT_FALSE(d.pull(out.get()));
            continue;
        }
        ASSERT_TRUE(d.pull(out.get()));
        EXPECT_EQ(out->pts, pts - 1);  // in the pushed frames' time base
        EXPECT_EQ(out->interlaced_frame, 0);
        // The moving fields are not woven: no line stands out from the one above it.
        for (int y = 2; y < 30; ++y)
            EXPECT_LT(std::abs(out->data[0][y * out->linesize[0] + 32] - out->data[0][(y - 1) * out->linesize[0] + 32]),
                      40)
                << y;
        av_frame_unref(out.get());
    }
    d.flush();
    ASSERT_TRUE(d.pull(out.get()));
    EXPECT_EQ(out->pts, 2);
    av_frame_unref(out.get());
    EXPECT_FALSE(d.pull(out.get()));
    EXPECT_TRUE(d.needs_rebuild());
}

TEST(VideoDeinterlacer, ANewInputDescriptionRebuildsAndTheResetClearsIt) {
    VideoDeinterlacer d;
    EXPECT_EQ(d.input(), (DeinterlaceInput{0, 0, 0, -1}));
    Picture first = woven_picture(64, 32, AV_PIX_FMT_YUV420P, 0);
    ASSERT_TRUE(d.push(first.get(), kPictureTimeBase));
    EXPECT_EQ(d.input(), (DeinterlaceInput{64, 32, 0, AV_PIX_FMT_YUV420P}));
    EXPECT_FALSE(d.needs_rebuild());

    const struct {
        const char* name;
        Picture frame;
        DeinterlaceInput input;
    } changes[] = {
        {"size", woven_picture(96, 48, AV_PIX_FMT_YUV420P, 1), {96, 48, 0, AV_PIX_FMT_YUV420P}},
        {"field order", woven_picture(96, 48, AV_PIX_FMT_YUV420P, 2, true, false), {96, 48, 1, AV_PIX_FMT_YUV420P}},
        {"format", woven_picture(96, 48, AV_PIX_FMT_YUV422P, 3, true, false), {96, 48, 1, AV_PIX_FMT_YUV422P}},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(d.holds_other_input(c.frame.get()));
        ASSERT_TRUE(d.push(c.frame.get(), kPictureTimeBase));
        EXPECT_EQ(d.input(), c.input);
        EXPECT_FALSE(d.holds_other_input(woven_picture(c.input.width, c.input.height,
                                                       static_cast<AVPixelFormat>(c.input.pixel_format), 9, true,
                                                       c.input.bottom_field_first == 0)
                                             .get()));
    }

    d.reset();
    EXPECT_EQ(d.input(), (DeinterlaceInput{0, 0, 0, -1}));
    EXPECT_TRUE(d.needs_rebuild());
    Picture out(av_frame_alloc());
    EXPECT_FALSE(d.pull(out.get()));  // the frame it held went with the graph
}

}  // namespace
}  // namespace ovra::decoding
