#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/engine/decoding/subtitle_lane.h"
#include "core/engine/decoding/subtitle_text.h"
#include "core/engine/decoding/tests/lane_driver.h"
#include "testing/host/core_log_lines.h"
#include "testing/paths/build_paths.h"

namespace ovra::decoding {
namespace {

using testing::fixture;
using testing::LaneDriver;
using testing::MediaFile;

TEST(SubtitleText, AssDialogueKeepsOnlyItsTextWithLineBreaks) {
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"0,0,Default,,0,0,0,,{\\i1}Hello\\Nworld", "Hello\nworld"},
        {"0,0,Default,,0,0,0,,a\\nb, with comma", "a\nb, with comma"},
        {"only,three,fields", "only,three,fields"},
        {"0,0,Default,,0,0,0,,{\\b1 unclosed", "{\\b1 unclosed"},
        {"0,0,Default,,0,0,0,,{\\an8}", ""},
    };
    char out[kSubtitleTextCapacity];
    for (const auto& c : cases) {
        ass_dialogue_text(c.line, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.line;
    }
}

TEST(SubtitleText, LongTextIsCutTo4095BytesOnACharacterBoundary) {
    char out[kSubtitleTextCapacity];
    std::string ascii(5000, 'a');
    EXPECT_EQ(plain_subtitle_text(ascii.c_str(), out, sizeof out), 4095u);

    // "你" is three bytes: 1,365 of them are 4,095 bytes exactly; one byte earlier the last
    // character would be split, so it is left out whole.
    std::string han;
    for (int i = 0; i < 1400; ++i) han += "你";
    EXPECT_EQ(plain_subtitle_text(han.c_str(), out, sizeof out), 4095u);
    std::string shifted = "a" + han;
    size_t length = plain_subtitle_text(shifted.c_str(), out, sizeof out);
    EXPECT_EQ(length, 1u + 3 * 1364);
    std::string ass = "0,0,Default,,0,0,0,,a" + han;
    EXPECT_EQ(ass_dialogue_text(ass.c_str(), out, sizeof out), 1u + 3 * 1364);
}

TEST(SubtitleText, Utf8BoundaryTable) {
    const struct {
        const char* bytes;
        size_t length;
        size_t boundary;
    } cases[] = {
        {"abc", 3, 3},   {"a\xe4\xbd\xa0", 4, 4},    {"a\xe4\xbd", 3, 1},
        {"a\xe4", 2, 1}, {"\xf0\x9f\x98\x80", 4, 4}, {"\xf0\x9f\x98", 3, 0},
        {"a\x80", 2, 2},  // a stray continuation byte is not a sequence to protect
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_boundary(c.bytes, c.length), c.boundary) << c.bytes;
}

class SubtitleLaneTest : public ::testing::Test {
  protected:
    // Times come back on the container's timeline; offset is where the picture starts on it
    // (the muxer shifted every track by the audio's priming delay).
    std::vector<testing::SubtitleRecord> decode_track(int nth, double* offset) {
        MediaFile file(fixture("h264_aac_subs.mkv"));
        EXPECT_TRUE(file.ok());
        const AVStream* video = file.stream(file.stream_of(AVMEDIA_TYPE_VIDEO));
        *offset = video->start_time == AV_NOPTS_VALUE
                      ? 0.0
                      : static_cast<double>(video->start_time) * av_q2d(video->time_base);
        int index = file.stream_of(AVMEDIA_TYPE_SUBTITLE, nth);
        EXPECT_GE(index, 0);
        LaneDriver driver;
        driver.host.subtitle_track = -1;  // no published selection: the lane's own track
        SubtitleLane lane(driver.host, driver.queue);
        {
            std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
            EXPECT_EQ(lane.open(file.stream(index), index, nth), 0);
        }
        driver.queue_stream(file, index);
        driver.run([&] { lane.run(); });
        EXPECT_EQ(driver.host.drains, 1);
        return driver.host.subtitles;
    }
};

TEST_F(SubtitleLaneTest, SrtAndAssEventsCarryTheirTimesAndText) {
    const struct {
        int nth;
        double start[2];
        double end[2];
        const char* text[2];
    } tracks[] = {
        {0, {1.0, 5.0}, {3.0, 7.0}, {"你好，世界", "第二句字幕"}},
        {1, {2.0, 6.0}, {4.0, 8.0}, {"Hello world", "Second line"}},
    };
    for (const auto& t : tracks) {
        double offset = 0;
        auto events = decode_track(t.nth, &offset);
        ASSERT_EQ(events.size(), 2u) << "track " << t.nth;
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(events[i].start - offset, t.start[i], 1e-3);
            EXPECT_NEAR(events[i].end - offset, t.end[i], 1e-3);
            EXPECT_EQ(events[i].text, t.text[i]);
            EXPECT_EQ(events[i].track, t.nth);
        }
    }
}

// DVD subtitles: two 64x16 palette bitmaps at (48, 60), from 5 s to 7 s and from 20 s to 22 s.
TEST(SubtitleLaneBitmaps, PaletteRectanglesReachTheHostAsRgbaOnTheVideoSize) {
    MediaFile file(ovidra::testing::build_path(OVIDRA_MATROSKA_FIXTURE_DIR) + "/no_cues_dvdsub.mkv");
    ASSERT_TRUE(file.ok());
    const int index = file.stream_of(AVMEDIA_TYPE_SUBTITLE, 0);
    ASSERT_GE(index, 0);
    LaneDriver driver;
    driver.host.video_size = {160, 90};
    driver.host.epoch.store(3);
    SubtitleLane lane(driver.host, driver.queue);
    {
        std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
        ASSERT_EQ(lane.open(file.stream(index), index, 0), 0);
    }
    driver.queue_stream(file, index);
    ovidra::testing::CoreLogLines log("subtitle_pkt: ");
    driver.run([&] { lane.run(); });

    // One line per decoded packet with its timing (this host's contract is all zero) and window.
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("raw=0.000 norm=0.000 corr=0.000 adj=0.000 start=5.000 end=6.991 sub_shift=0.000 "
                            "audio_shift=0.000 audio_clock=0.000 preroll=0 rects=1 display_ms=0-"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" start=20.000 "), std::string::npos) << lines[1];

    ASSERT_EQ(driver.host.subtitles.size(), 2u);
    const double starts[] = {5.0, 20.0};
    for (int i = 0; i < 2; ++i) {
        const testing::SubtitleRecord& e = driver.host.subtitles[static_cast<size_t>(i)];
        SCOPED_TRACE(i);
        EXPECT_TRUE(e.bitmap);
        EXPECT_TRUE(e.text.empty());
        EXPECT_NEAR(e.start, starts[i], 1e-3);
        EXPECT_NEAR(e.end, starts[i] + 2.0, 0.02);  // DVD display times count 1024/90000 s
        EXPECT_EQ(e.width, 64);
        EXPECT_EQ(e.height, 16);
        EXPECT_EQ(e.x, 48);
        EXPECT_EQ(e.y, 60);
        EXPECT_EQ(e.video_width, 160);
        EXPECT_EQ(e.video_height, 90);
        // 7 % of the picture and 40 % of its width: a dialogue-sized overlay drawn opaque.
        EXPECT_TRUE(e.two_level);
        EXPECT_GT(e.opaque, 0);
    }
}

// A seek queues the cue covering its target again; the reading resumed before it meets the same
// packet once more. Two cues that only share their start both show.
TEST(SubtitleLaneRepeats, APacketDecodedInTheSameEpochIsDroppedAndOneWithOtherBytesIsNot) {
    MediaFile file(fixture("h264_aac_subs.mkv"));
    ASSERT_TRUE(file.ok());
    const int index = file.stream_of(AVMEDIA_TYPE_SUBTITLE, 0);
    ASSERT_GE(index, 0);
    LaneDriver driver;
    driver.host.subtitle_track = -1;
    SubtitleLane lane(driver.host, driver.queue);
    {
        std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
        ASSERT_EQ(lane.open(file.stream(index), index, 0), 0);
    }
    AVPacket* first = av_packet_alloc();
    ASSERT_TRUE(file.next(index, first));
    AVPacket* again = av_packet_clone(first);
    AVPacket* other = av_packet_alloc();
    const std::string text = "同时开始";
    ASSERT_EQ(av_new_packet(other, static_cast<int>(text.size())), 0);
    memcpy(other->data, text.data(), text.size());
    ASSERT_EQ(av_packet_copy_props(other, first), 0);
    for (AVPacket* packet : {first, again, other})
        ASSERT_EQ(ovra_packet_queue_put(&driver.queue, packet, driver.host.epoch.load()), 0);
    driver.queue_stream(file, index, 0);
    driver.run([&] { lane.run(); });
    for (AVPacket* packet : {first, again, other}) av_packet_free(&packet);

    ASSERT_EQ(driver.host.subtitles.size(), 2u);
    EXPECT_EQ(driver.host.subtitles[0].text, "你好，世界");
    EXPECT_EQ(driver.host.subtitles[1].text, text);
    EXPECT_EQ(driver.host.subtitles[1].start, driver.host.subtitles[0].start);
}

}  // namespace
}  // namespace ovra::decoding
