/*
 * Runs an audio lane over media fixtures and checks what reaches the host: frames, drains, the
 * audio clock and errors. A test opens the lane on a stream under the decoder lock, fills the
 * driver's queue from that stream, then runs the lane through the driver and reads what
 * driver.host recorded. Preroll, callbacks and policy are set on the host before the run, since
 * the lane meets them while it works. Codec backends with scripted failures replace the real
 * decoder where errors are tested, and the last two tests call the trimming and output format
 * functions without a lane.
 */
#include <gtest/gtest.h>

#include "core/engine/decoding/audio_lane.h"
#include "core/engine/decoding/tests/lane_driver.h"

namespace ovra::decoding {
namespace {

using testing::fixture;
using testing::LaneDriver;
using testing::MediaFile;

class FailingSends final : public CodecBackend {
  public:
    // A null packet is FFmpeg's signal to drain, so it still goes to the real codec: data fails,
    // but the end of the stream can be reached.
    int send(AVCodecContext* context, const AVPacket* packet) const override {
        return packet ? AVERROR_INVALIDDATA : CodecBackend::send(context, packet);
    }
};

// The lane is built from references to the driver's host and queue and to backpressure, so it is
// declared after them: members are built in this order and destroyed in reverse.
class AudioLaneTest : public ::testing::Test {
  protected:
    // An ASSERT that fails in here leaves this helper but not the test that called it.
    void open_file(const char* name, AudioLaneConfig config = {}) {
        file = std::make_unique<MediaFile>(fixture(name));
        ASSERT_TRUE(file->ok());
        index = file->stream_of(AVMEDIA_TYPE_AUDIO);
        ASSERT_GE(index, 0);
        std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
        ASSERT_EQ(lane.open(file->stream(index), index, 0, config), 0);
    }
    void run() {
        driver.run([&] { lane.run(); });
    }
    int64_t total_samples() const {
        int64_t total = 0;
        // An s16 sample takes 2 bytes per channel, so 4096 bytes of stereo count as 1024 samples.
        for (const auto& f : driver.host.audio) total += f.bytes / (2 * f.channels);
        return total;
    }

    std::unique_ptr<MediaFile> file;
    int index = -1;
    LaneDriver driver;
    AudioBackpressure backpressure;
    AudioLane lane{driver.host, driver.queue, backpressure};
};

TEST_F(AudioLaneTest, DecodesTheMp4TrackToS16AtItsRateAndDrains) {
    open_file("h264_aac.mp4");
    int source_channels = file->stream(index)->codecpar->ch_layout.nb_channels;
    driver.queue_stream(*file, index);
    run();
    const auto& frames = driver.host.audio;
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].rate, 48000);
        EXPECT_EQ(frames[i].channels, std::min(source_channels, 2));
        EXPECT_EQ(frames[i].format, 1);
        EXPECT_EQ(frames[i].bytes % (2 * frames[i].channels), 0);
        if (i) {
            EXPECT_GT(frames[i].pts, frames[i - 1].pts);
        }
    }
    // Ten seconds make 480000 samples; the tolerance of 2048 is about 43 ms, or two AAC frames of
    // 1024 samples.
    EXPECT_NEAR(static_cast<double>(total_samples()), 10.0 * 48000, 2048);
    EXPECT_EQ(driver.host.drains, 1);
    EXPECT_TRUE(driver.host.drain_ok);
    // The clock ends on the start time of the last frame, not on its end, which would lie outside
    // the 1 ms tolerance for a frame of usual length.
    EXPECT_NEAR(ovra_sync_get_audio_clock(driver.host.clock()), frames.back().pts, 1e-3);
}

TEST_F(AudioLaneTest, SurroundFromAFilePlaysAsStereoAndFromABlurayDiscWithAllChannels) {
    const struct {
        bool bluray;
        int channels;
    } cases[] = {{false, 2}, {true, 6}};
    for (const auto& c : cases) {
        // A new driver and lane per case keep the frames of the stereo run out of the disc run's
        // results.
        LaneDriver local;
        AudioLane surround(local.host, local.queue, backpressure);
        MediaFile m51(fixture("audio_51.m4a"));
        ASSERT_TRUE(m51.ok());
        int i = m51.stream_of(AVMEDIA_TYPE_AUDIO);
        // If the fixture had fewer than six channels, the stereo case could pass without any
        // folding.
        ASSERT_EQ(m51.stream(i)->codecpar->ch_layout.nb_channels, 6);
        AudioLaneConfig config;
        config.bluray_disc = c.bluray;
        {
            std::lock_guard<ovra::engine::RankedMutex> lock(surround.decoder_lock);
            ASSERT_EQ(surround.open(m51.stream(i), i, 0, config), 0);
        }
        local.queue_stream(m51, i);
        local.run([&] { surround.run(); });
        ASSERT_FALSE(local.host.audio.empty());
        for (const auto& f : local.host.audio) {
            EXPECT_EQ(f.channels, c.channels);
            EXPECT_EQ(f.rate, 48000);
        }
    }
}

TEST_F(AudioLaneTest, FirstFrameAfterASeekIsTrimmedToThePrerollTarget) {
    open_file("h264_aac.mp4");
    SeekPreroll preroll;
    preroll.active = true;
    preroll.target = 0.51;
    preroll.generation = 1;
    driver.host.set_preroll(preroll);
    driver.queue_stream(*file, index, 60);
    run();
    ASSERT_FALSE(driver.host.audio.empty());
    // The target falls inside a frame: 0.51 s is sample 24480, and with 1024-sample frames counted
    // from zero the frame from 23552 to 24576 holds it. Its first 928 samples must go and its time
    // must move up to the target exactly.
    EXPECT_DOUBLE_EQ(driver.host.audio.front().pts, 0.51);
    EXPECT_TRUE(driver.host.seek_preroll().audio_done);
    EXPECT_GT(driver.host.audio[1].pts, 0.51);
}

TEST_F(AudioLaneTest, WithoutACallbackNothingIsProducedAndTheClockStays) {
    open_file("h264_aac.mp4");
    driver.host.callbacks_registered = false;
    driver.queue_stream(*file, index, 30);
    run();
    EXPECT_TRUE(driver.host.audio.empty());
    // The clock still reads zero, so packets that produce no output must not move it, yet the
    // drain below is reported as usual.
    EXPECT_EQ(ovra_sync_get_audio_clock(driver.host.clock()), 0.0);
    EXPECT_EQ(driver.host.drains, 1);
}

TEST_F(AudioLaneTest, PersistentFailuresMuteTheLaneAndTheDrainStillCompletes) {
    FailingSends codec;
    AudioLaneConfig config;
    config.codec = &codec;
    open_file("h264_aac.mp4", config);
    // A seek's preroll waits for audio that the failing decoder will never give.
    SeekPreroll preroll;
    preroll.active = true;
    // The target lies far beyond the ten seconds of the fixture, so audio_done cannot come from a
    // frame that reaches it.
    preroll.target = 100.0;
    preroll.generation = 1;
    driver.host.set_preroll(preroll);
    driver.queue_stream(*file, index, 150);
    run();
    EXPECT_TRUE(driver.host.seek_preroll().audio_done) << "the muted lane marks the preroll's audio done";
    EXPECT_TRUE(lane.muted());
    EXPECT_FALSE(lane.working());
    EXPECT_TRUE(driver.host.audio.empty());
    EXPECT_TRUE(driver.host.errors.empty());  // AAC: no error, video would go on
    EXPECT_EQ(driver.host.drains, 1);
    EXPECT_TRUE(driver.host.drain_ok);
}

// Opens nothing (a WMA Pro decoder needs its own extradata) and fails every data packet.
class FailingWmaPro final : public CodecBackend {
  public:
    // Reports success but leaves the context unopened, so no later call may reach the real
    // decoder.
    int open(AVCodecContext*, const AVCodec*, AVDictionary**) const override { return 0; }
    int send(AVCodecContext*, const AVPacket* packet) const override {
        // EINVAL is also what FFmpeg answers when a packet is sent to an unopened context.
        return packet ? AVERROR_INVALIDDATA : AVERROR(EINVAL);
    }
};

// A failing WMA Pro decoder ends the audio with error -10 from its third failure, unless the host
// already heard audio or the medium plays under a Blu-ray policy.
TEST(AudioLaneWmaPro, ThreeFailuresFireOnlyWhileNothingWasHeardOutsideBluray) {
    const struct {
        const char* name;
        bool audible;
        bool bluray_policy;
        bool fires;
    } cases[] = {
        {"nothing heard", false, false, true},
        {"the host heard audio", true, false, false},
        {"Blu-ray policy", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaFile file(fixture("h264_aac.mp4"));
        ASSERT_TRUE(file.ok());
        const int index = file.stream_of(AVMEDIA_TYPE_AUDIO);
        // Only the codec id changes; the queued packets are still AAC, which does not matter
        // because the backend rejects them unread.
        file.stream(index)->codecpar->codec_id = AV_CODEC_ID_WMAPRO;
        LaneDriver driver;
        driver.host.audible.store(c.audible);
        driver.host.policy.bluray = c.bluray_policy ? 1 : 0;
        AudioBackpressure backpressure;
        AudioLane lane(driver.host, driver.queue, backpressure);
        FailingWmaPro codec;
        AudioLaneConfig config;
        config.codec = &codec;
        {
            std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
            ASSERT_EQ(lane.open(file.stream(index), index, 0, config), 0);
        }
        driver.queue_stream(file, index, 10);
        driver.run([&] { lane.run(); });
        if (c.fires) {
            // Exactly one error is expected, although more packets are queued than the three
            // failures it takes: the lane must leave after reporting it.
            ASSERT_EQ(driver.host.errors.size(), 1u);
            EXPECT_EQ(driver.host.errors[0], "-10 audio decoder send failed");
            EXPECT_EQ(driver.host.left_exit, WorkerExit::kUnexpected);
        } else {
            EXPECT_TRUE(driver.host.errors.empty());
            EXPECT_EQ(driver.host.drains, 1) << "the lane went on to the end";
        }
    }
}

TEST_F(AudioLaneTest, PacketsOfAnOlderQueueSerialAreDropped) {
    open_file("h264_aac.mp4");
    driver.queue_stream(*file, index, 40);
    // A track switch flushed the queue meanwhile: what was queued before is gone, and the
    // bump of the serial makes any packet still held stale.
    ovra_packet_queue_flush(&driver.queue);
    // The marker goes in after the flush and carries no media data, so any audio in the result
    // would have to come from packets queued before the flush.
    AVPacket* marker = av_packet_alloc();
    marker->pts = 7;
    ASSERT_EQ(ovra_packet_queue_put_control(&driver.queue, marker, 1), 0);
    av_packet_free(&marker);
    run();
    EXPECT_TRUE(driver.host.audio.empty());
}

TEST(PrerollTrim, CutsTheFrontOfTheFrameThatCrossesTheTarget) {
    const struct {
        const char* name;
        double pts;
        double target;
        bool drop;
        int cut;
        double out_pts;
    } cases[] = {
        {"10 ms before the target", 1.0, 1.01, false, 480, 1.01},
        {"starts within 0.5 ms", 1.0, 1.0004, false, 0, 1.0},
        {"wholly before", 1.0, 1.1, true, 0, 1.0},
        {"ends less than 0.5 ms before", 1.0, 1.0 + 1024 / 48000.0 + 0.0004, true, 0, 1.0},
    };
    // A frame here lasts 1024 / 48000 s, about 21.33 ms. A target 10 ms in cuts 0.01 * 48000 = 480
    // samples and becomes the new time; one 0.4 ms in is within the tolerance, so nothing is cut.
    // The tolerance does not save a frame that ends 0.4 ms before the target: it is dropped whole.
    for (const auto& c : cases) {
        PrerollTrim trim = trim_to_preroll(c.pts, 1024, 48000, c.target);
        EXPECT_EQ(trim.drop, c.drop) << c.name;
        // For a dropped frame the cut and the time in the table carry no expectation.
        if (c.drop) continue;
        EXPECT_EQ(trim.cut_samples, c.cut) << c.name;
        EXPECT_DOUBLE_EQ(trim.pts, c.out_pts) << c.name;
    }
}

TEST(OutputFormat, ClampsChannelsAndRate) {
    EXPECT_EQ(choose_output_format(6, 96000, false).channels, 2);
    EXPECT_EQ(choose_output_format(6, 96000, false).rate, 96000);
    // A rate that is too high falls back to 48000, not to the highest accepted rate, while 96000
    // above passes unchanged.
    EXPECT_EQ(choose_output_format(2, 384000, false).rate, 48000);
    EXPECT_EQ(choose_output_format(8, 48000, true).channels, 8);
    EXPECT_EQ(choose_output_format(10, 48000, true).channels, 8);
    // An unknown channel count of zero becomes stereo, but mono below stays mono.
    EXPECT_EQ(choose_output_format(0, 48000, false).channels, 2);
    EXPECT_EQ(choose_output_format(1, 44100, false).channels, 1);
}

}  // namespace
}  // namespace ovra::decoding
