// The subtitle timing contract: where a subtitle's start comes from, and its display window when
// the subtitle itself gives no usable end.
#include <gtest/gtest.h>

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/engine/lane_timing.h"
#include "core/engine/player.h"

namespace ovra::engine {
namespace {

// Feeds hand-built packets and decoded subtitles to subtitle_timing_contract and compares the
// window and the flags that say where it came from. The start is the packet's pts, or its dts when
// there is no pts, plus the subtitle's start offset. The end is taken from the subtitle's end
// offset, then from the packet's duration, then from a default of 3 s for text or 5 s for bitmaps.
struct Case {
    const char* name;
    AVCodecID codec;
    int64_t pts;  // packet ticks of 1/1000 s
    int64_t dts;
    int64_t duration;
    uint32_t start_display_ms;
    // An offset in milliseconds from the same base time as the start offset: 4000 ticks are 4.0 s,
    // so offsets 200 and 1500 give 4.2 to 5.5. An end of 400 against a start of 900 is unusable,
    // and the text default gives 4.9 + 3 = 7.9.
    uint32_t end_display_ms;
    double start;
    double end;
    uint8_t from_dts;
    uint8_t open_ended;
    uint8_t from_duration;
    // Set whenever the default length supplies the end, so the open-ended row with UINT32_MAX sets
    // both this and open_ended.
    uint8_t synthesised;
};

TEST(SubtitleTiming, TheWindowComesFromTheSubtitleThenThePacketThenTheCodecsDefault) {
    OvraPlayer* p = ovra_create(nullptr);
    const Case cases[] = {
        {"display window", AV_CODEC_ID_SUBRIP, 4000, AV_NOPTS_VALUE, 0, 200, 1500, 4.2, 5.5, 0, 0, 0, 0},
        {"packet duration", AV_CODEC_ID_ASS, 4000, AV_NOPTS_VALUE, 2500, 0, 0, 4.0, 6.5, 0, 0, 1, 0},
        {"start from the decode time", AV_CODEC_ID_SUBRIP, AV_NOPTS_VALUE, 3000, 1000, 0, 0, 3.0, 4.0, 1, 0, 1, 0},
        {"text without an end lasts 3 s", AV_CODEC_ID_SUBRIP, 4000, AV_NOPTS_VALUE, 0, 0, 0, 4.0, 7.0, 0, 0, 0, 1},
        {"a bitmap without an end lasts 5 s", AV_CODEC_ID_HDMV_PGS_SUBTITLE, 4000, AV_NOPTS_VALUE, 0, 0, 0, 4.0, 9.0, 0,
         0, 0, 1},
        {"open-ended", AV_CODEC_ID_DVD_SUBTITLE, 4000, AV_NOPTS_VALUE, 0, 0, UINT32_MAX, 4.0, 9.0, 0, 1, 0, 1},
        {"an end before the start", AV_CODEC_ID_MOV_TEXT, 4000, AV_NOPTS_VALUE, 0, 900, 400, 4.9, 7.9, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        AVPacket* packet = av_packet_alloc();
        packet->pts = c.pts;
        packet->dts = c.dts;
        packet->duration = c.duration;
        packet->stream_index = 0;
        AVSubtitle subtitle{};
        // Zero-initialising leaves pts at 0, which is a valid time; the explicit no-value mark
        // leaves the packet as the only source of the start.
        subtitle.pts = AV_NOPTS_VALUE;
        subtitle.start_display_time = c.start_display_ms;
        subtitle.end_display_time = c.end_display_ms;
        OvraSubtitleTimingContract contract;
        EXPECT_TRUE(subtitle_timing_contract(p, packet, &subtitle, AVRational{1, 1000}, c.codec, &contract)) << c.name;
        EXPECT_NEAR(contract.display_start, c.start, 1e-9) << c.name;
        EXPECT_NEAR(contract.display_end, c.end, 1e-9) << c.name;
        EXPECT_EQ(contract.start_from_dts, c.from_dts) << c.name;
        EXPECT_EQ(contract.open_ended, c.open_ended) << c.name;
        EXPECT_EQ(contract.end_from_duration, c.from_duration) << c.name;
        EXPECT_EQ(contract.end_synthesised, c.synthesised) << c.name;
        av_packet_free(&packet);
    }
    // A newly allocated packet has neither pts nor dts, so the subtitle's own time is the only one
    // left.
    AVPacket* bare = av_packet_alloc();
    AVSubtitle own{};
    // AVSubtitle.pts counts microseconds whatever time base is passed for the packet, so this is
    // 2.5 s.
    own.pts = 2'500'000;
    OvraSubtitleTimingContract contract;
    subtitle_timing_contract(p, bare, &own, AVRational{1, 1000}, AV_CODEC_ID_SUBRIP, &contract);
    EXPECT_EQ(contract.start_from_own_pts, 1);
    EXPECT_DOUBLE_EQ(contract.raw_start, 2.5) << "without packet times the subtitle's own time counts";
    av_packet_free(&bare);
    ovra_destroy(p);
}

}  // namespace
}  // namespace ovra::engine
