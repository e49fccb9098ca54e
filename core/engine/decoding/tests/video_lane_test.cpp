#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/decoding/tests/lane_driver.h"
#include "core/engine/decoding/video_lane.h"
#include "testing/host/core_log_lines.h"
#include "testing/paths/build_paths.h"

namespace ovra::decoding {
namespace {

using testing::fixture;
using testing::LaneDriver;
using testing::MediaFile;

// Scripted send/receive answers over the real decoder.
class ScriptedCodec final : public CodecBackend {
  public:
    int send_error = 0;           // returned for every data packet when non-zero
    int receive_error = 0;        // returned by every receive when non-zero
    int receive_error_after = 0;  // frames decoded before receive_error starts
    bool strip_picture = false;   // decoded frames come without their picture planes
    int reopen_error = 0;         // returned by every open after the first when non-zero
    mutable int sends = 0;
    mutable int frames = 0;
    mutable int opens = 0;
    int open(AVCodecContext* context, const AVCodec* decoder, AVDictionary** options) const override {
        if (++opens > 1 && reopen_error) return reopen_error;
        return CodecBackend::open(context, decoder, options);
    }
    int send(AVCodecContext* context, const AVPacket* packet) const override {
        ++sends;
        if (packet && send_error) return send_error;
        return CodecBackend::send(context, packet);
    }
    int receive(AVCodecContext* context, AVFrame* frame) const override {
        if (receive_error && frames >= receive_error_after) return receive_error;
        int err = CodecBackend::receive(context, frame);
        if (err < 0) return err;
        ++frames;
        if (strip_picture) frame->data[0] = nullptr;
        return err;
    }
};

class VideoLaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(file.ok());
        index = file.stream_of(AVMEDIA_TYPE_VIDEO);
        ASSERT_GE(index, 0);
    }
    int open(const CodecBackend* codec = nullptr) {
        VideoLaneConfig config;
        config.allow_hwaccel = true;  // the platform has none: software
        config.codec = codec;
        std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
        return lane.open(file.stream(index), index, config);
    }
    void run() {
        driver.run([&] { lane.run(); });
    }

    MediaFile file{fixture("h264_aac.mp4")};
    int index = -1;
    LaneDriver driver;
    VideoLane lane{driver.host, driver.queue};
};

TEST_F(VideoLaneTest, DecodesTheWholeStreamInOrderAndDrains) {
    ASSERT_EQ(open(), 0);
    EXPECT_TRUE(lane.working());
    driver.queue_stream(file, index);
    run();
    const auto& frames = driver.host.video;
    ASSERT_EQ(frames.size(), 250u);  // 10 s at 25 fps
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width, 640);
        EXPECT_EQ(frames[i].height, 360);
        EXPECT_EQ(frames[i].format, OVRA_PIX_FMT_YUV420P);
        EXPECT_TRUE(frames[i].has_planes);
        EXPECT_EQ(frames[i].seek_generation, 0);
        if (i) {
            EXPECT_GT(frames[i].pts, frames[i - 1].pts) << i;
        }
    }
    EXPECT_NEAR(frames.front().pts, 0.0, 1e-6);
    EXPECT_EQ(driver.host.drains, 1);
    EXPECT_TRUE(driver.host.drain_ok);
    EXPECT_TRUE(lane.output_seen());
    EXPECT_TRUE(driver.host.errors.empty());
}

TEST_F(VideoLaneTest, SeekRecoveryWaitsForTheNextKeyframeInLengthPrefixedPackets) {
    ASSERT_EQ(open(), 0);
    lane.arm_seek_recovery_wait();
    driver.queue_stream(file, index, 60, 10);  // starts mid-GOP, keyframes every 25
    run();
    ASSERT_FALSE(driver.host.video.empty());
    EXPECT_NEAR(driver.host.video.front().pts, 1.0, 1e-6);
    EXPECT_EQ(driver.host.video.size(), 45u);  // packets 25 to 69
}

// Packets a seek (older epoch) or a flush (older queue serial) overtook are dropped. An older
// epoch is turned away at the seek lane's door; a packet of an older serial reaches the decoder's
// and leaves its reason for the host to read.
TEST(VideoLaneStaleness, PacketsOfAnOlderEpochOrSerialAreDropped) {
    const struct {
        const char* name;
        bool older_epoch;
        std::vector<uint32_t> reasons;
    } cases[] = {{"older epoch", true, {}}, {"older queue serial", false, std::vector<uint32_t>(20, 2u)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaFile file(fixture("h264_aac.mp4"));
        const int index = file.stream_of(AVMEDIA_TYPE_VIDEO);
        LaneDriver driver;
        VideoLane lane{driver.host, driver.queue};
        {
            std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
            ASSERT_EQ(lane.open(file.stream(index), index, VideoLaneConfig{}), 0);
        }
        if (c.older_epoch) driver.host.epoch.store(2);  // the packets below are tagged 1, the marker 2
        AVPacket* packet = av_packet_alloc();
        for (int i = 0; i < 20 && file.next(index, packet); ++i)
            ASSERT_EQ(ovra_packet_queue_put(&driver.queue, packet, 1), 0);
        if (!c.older_epoch) driver.queue.serial.fetch_add(1);  // the timestamp authority moved the serial
        packet->pts = 7;
        ASSERT_EQ(ovra_packet_queue_put_control(&driver.queue, packet, driver.host.epoch.load()), 0);
        av_packet_free(&packet);
        driver.run([&] { lane.run(); });
        EXPECT_TRUE(driver.host.video.empty());
        EXPECT_EQ(driver.host.drains, 1);
        EXPECT_EQ(driver.host.stale_reasons, c.reasons);
    }
}

TEST_F(VideoLaneTest, AFrameWithoutItsPictureIsNeverDeliveredAndItsRejectionIsKept) {
    ScriptedCodec codec;
    codec.strip_picture = true;
    ASSERT_EQ(open(&codec), 0);
    driver.queue_stream(file, index, 10);
    run();
    EXPECT_TRUE(driver.host.video.empty());
    EXPECT_EQ(driver.host.stale_reasons, std::vector<uint32_t>(10, 7u));
}

TEST_F(VideoLaneTest, SeekFlushReopensTheDecoderAndKeepsDecoding) {
    ASSERT_EQ(open(), 0);
    driver.host.pending_flush.store(true);
    driver.host.flush_reopens = true;
    driver.queue_stream(file, index, 30);
    ovidra::testing::CoreLogLines log("video decoder reopen config: ");
    run();
    EXPECT_EQ(driver.host.flushes_completed.load(), 1);
    EXPECT_EQ(driver.host.video.size(), 30u);
    EXPECT_TRUE(lane.working());
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("codec=27 enable_hw=1 field_order="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" interlaced_recovery=0 seek_preroll_active=0 seek_preroll_target="), std::string::npos)
        << lines[0];
}

// A reopen that fails after a seek ends the thread; the error is the player's unless the Dolby
// Vision plan takes the failure of its decoded leg.
TEST(VideoLaneReopen, AFailedReopenAfterASeekFiresUnlessDolbyVisionTakesIt) {
    for (bool absorbs : {false, true}) {
        SCOPED_TRACE(absorbs);
        MediaFile file(fixture("h264_aac.mp4"));
        const int index = file.stream_of(AVMEDIA_TYPE_VIDEO);
        LaneDriver driver;
        VideoLane lane{driver.host, driver.queue};
        ScriptedCodec codec;
        codec.reopen_error = AVERROR(ENOMEM);
        VideoLaneConfig config;
        config.codec = &codec;
        {
            std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
            ASSERT_EQ(lane.open(file.stream(index), index, config), 0);
        }
        driver.host.dolby_vision_absorbs = absorbs;
        driver.host.pending_flush.store(true);
        driver.host.flush_reopens = true;
        driver.queue_stream(file, index, 5);
        driver.run([&] { lane.run(); });
        EXPECT_EQ(driver.host.decoded_leg_failures.load(), 1);
        EXPECT_EQ(driver.host.errors,
                  absorbs ? std::vector<std::string>{} : std::vector<std::string>{"-10 video decoder reopen failed"});
        EXPECT_EQ(driver.host.left_exit, WorkerExit::kUnexpected);
        EXPECT_TRUE(driver.host.video.empty());
    }
}

TEST_F(VideoLaneTest, EagainIsRetriedThreeTimesThenThePacketIsLost) {
    ScriptedCodec codec;
    codec.send_error = AVERROR(EAGAIN);
    ASSERT_EQ(open(&codec), 0);
    driver.queue_stream(file, index, 1);
    run();
    EXPECT_EQ(codec.sends, 4 + 1);  // four tries of the packet, then the drain request
    EXPECT_TRUE(driver.host.video.empty());
    EXPECT_TRUE(driver.host.errors.empty());
}

TEST_F(VideoLaneTest, RepeatedSendFailuresFireOnceAndEndTheThread) {
    ScriptedCodec codec;
    codec.send_error = AVERROR_INVALIDDATA;
    ASSERT_EQ(open(&codec), 0);
    driver.queue_stream(file, index, 20);
    run();
    ASSERT_EQ(driver.host.errors.size(), 1u);
    EXPECT_EQ(driver.host.errors[0], "-10 video decoder send failed");
    EXPECT_EQ(codec.sends, 8);
    EXPECT_EQ(driver.host.left_exit, WorkerExit::kUnexpected);
}

TEST_F(VideoLaneTest, RepeatedReceiveFailuresFireAndTheThreadGoesOn) {
    ScriptedCodec codec;
    codec.receive_error = AVERROR_INVALIDDATA;
    ASSERT_EQ(open(&codec), 0);
    driver.queue_stream(file, index, 20);
    run();
    // The player publishes only the first; the lane reports from the 8th failure on.
    ASSERT_FALSE(driver.host.errors.empty());
    for (const auto& error : driver.host.errors) EXPECT_EQ(error, "-10 video decoder receive failed");
    EXPECT_GE(codec.sends, 21);  // every packet was still fed, then the drain request
    EXPECT_EQ(driver.host.drains, 1);
    EXPECT_FALSE(driver.host.drain_ok);
}

// In the background the decoder is closed and no packet is taken; on return it is opened again,
// unless the Dolby Vision bypass took the video packets meanwhile.
TEST(VideoLaneBackground, TheDecoderIsClosedAndReopenedUnlessTheBypassIsArmed) {
    for (bool bypass : {false, true}) {
        SCOPED_TRACE(bypass);
        MediaFile file(fixture("h264_aac.mp4"));
        const int index = file.stream_of(AVMEDIA_TYPE_VIDEO);
        LaneDriver driver;
        VideoLane lane{driver.host, driver.queue};
        {
            std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
            ASSERT_EQ(lane.open(file.stream(index), index, VideoLaneConfig{}), 0);
        }
        driver.host.suspended.store(true);
        driver.queue_stream(file, index, 5);
        std::thread thread([&] { lane.run(); });
        ASSERT_TRUE(driver.host.wait_until([&] { return driver.host.background_waits == 1; }));
        EXPECT_FALSE(lane.working()) << "closed for the background";
        EXPECT_EQ(ovra::engine::packet_queue_count(&driver.queue), 6) << "no packet taken";
        driver.host.bypass_armed.store(bypass);
        driver.host.resume();
        if (bypass)
            EXPECT_TRUE(driver.host.wait_until([&] { return driver.host.bypassed == 6; }));
        else
            EXPECT_TRUE(driver.host.wait_drained_or_left());
        driver.host.abort.store(true);
        ovra_packet_queue_abort(&driver.queue);
        thread.join();
        EXPECT_EQ(lane.working(), !bypass);
        EXPECT_EQ(driver.host.video.size(), bypass ? 0u : 5u);
    }
}

// Once a picture was shown, repeated receive failures are an error only while the input has errors
// too (or the player buffers, or a seek recovery has shown nothing yet).
TEST(VideoLaneFailures, ReceiveFailuresAfterOutputFireOnlyWithInputErrors) {
    for (uint32_t io_errors : {0u, 2u}) {
        SCOPED_TRACE(io_errors);
        MediaFile file(fixture("h264_aac.mp4"));
        const int index = file.stream_of(AVMEDIA_TYPE_VIDEO);
        LaneDriver driver;
        VideoLane lane{driver.host, driver.queue};
        ScriptedCodec codec;
        codec.receive_error = AVERROR_INVALIDDATA;
        codec.receive_error_after = 3;
        VideoLaneConfig config;
        config.codec = &codec;
        {
            std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
            ASSERT_EQ(lane.open(file.stream(index), index, config), 0);
        }
        driver.host.io_error_count.store(io_errors);
        driver.queue_stream(file, index, 40);
        ovidra::testing::CoreLogLines log("video decoder receive failed repeatedly: ");
        driver.run([&] { lane.run(); });
        EXPECT_TRUE(lane.output_seen());
        if (io_errors == 0) {
            EXPECT_TRUE(driver.host.errors.empty());
            continue;
        }
        ASSERT_FALSE(driver.host.errors.empty());
        EXPECT_EQ(driver.host.errors[0], "-10 video decoder receive failed");
        const std::vector<std::string> lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find(" failures=8 "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" io_errors=2 startup=0 output_seen=1"), std::string::npos) << lines[0];
    }
}

// Fails every open: the player learns at open time and plays audio only.
class RefusingOpen final : public CodecBackend {
  public:
    int open(AVCodecContext*, const AVCodec*, AVDictionary**) const override { return AVERROR(ENOSYS); }
};

TEST_F(VideoLaneTest, DecoderThatFailsToOpenLeavesTheLaneWithoutVideo) {
    RefusingOpen codec;
    EXPECT_EQ(open(&codec), -4);
    EXPECT_FALSE(lane.working());
    driver.queue_stream(file, index, 5);
    driver.host.abort.store(false);
    std::thread thread([&] { lane.run(); });
    // Without a decoder the lane only discards; stop it once the queue is empty.
    while (ovra::engine::packet_queue_count(&driver.queue) > 0) std::this_thread::yield();
    driver.host.abort.store(true);
    ovra_packet_queue_abort(&driver.queue);
    thread.join();
    EXPECT_TRUE(driver.host.video.empty());
    EXPECT_EQ(driver.host.drains, 0);
    EXPECT_EQ(driver.host.left_exit, WorkerExit::kAfterAbort);
}

TEST_F(VideoLaneTest, PrerollHoldsFramesBeforeTheTarget) {
    ASSERT_EQ(open(), 0);
    SeekPreroll preroll;
    preroll.active = true;
    preroll.target = 0.5;
    preroll.generation = 1;
    driver.host.set_preroll(preroll);
    driver.queue_stream(file, index, 25);
    run();
    ASSERT_FALSE(driver.host.video.empty());
    EXPECT_NEAR(driver.host.video.front().pts, 0.52, 1e-6);  // 0.48 misses by more than 1 ms
    EXPECT_TRUE(driver.host.seek_preroll().video_done);
    // The held frames moved no correction: exactly the delivered ones were committed, in order.
    std::vector<double> delivered;
    for (const auto& v : driver.host.video) delivered.push_back(v.pts);
    EXPECT_EQ(driver.host.committed_times, delivered);
}

// Decoding towards a seek target, the non-reference pictures that end before it are left
// undecoded where the host allows it, their H.264 packets not even sent to the decoder; from the
// target on the same pictures come out, pixel for pixel, so every reference picture was decoded.
TEST(VideoLanePrerollSkip, NonReferencePicturesBeforeTheTargetAreNotDecoded) {
    struct Run {
        std::vector<double> pts;
        std::vector<uint64_t> hashes;
        int decoded = 0;
        int sent = 0;
    };
    auto decode = [](bool skip) {
        MediaFile file(ovidra::testing::build_path(OVIDRA_TRACK_MEDIA_DIR) + "/nonref_b.mp4");
        EXPECT_TRUE(file.ok());
        const int index = file.stream_of(AVMEDIA_TYPE_VIDEO);
        LaneDriver driver;
        VideoLane lane{driver.host, driver.queue};
        ScriptedCodec codec;
        VideoLaneConfig config;
        config.codec = &codec;
        {
            std::lock_guard<ovra::engine::RankedMutex> lock(lane.decoder_lock);
            EXPECT_EQ(lane.open(file.stream(index), index, config), 0);
        }
        driver.host.skip_pictures = skip;
        driver.host.hash_pictures = true;
        SeekPreroll preroll;
        preroll.active = true;
        preroll.target = 1.7;
        preroll.generation = 1;
        driver.host.set_preroll(preroll);
        driver.queue_stream(file, index, 50);  // the first group of pictures, 0 to 1.96 s
        driver.run([&] { lane.run(); });
        Run run;
        for (const auto& v : driver.host.video) {
            run.pts.push_back(v.pts);
            run.hashes.push_back(v.luma_hash);
        }
        run.decoded = codec.frames;
        run.sent = codec.sends;
        return run;
    };
    const Run full = decode(false);
    const Run skipping = decode(true);
    ASSERT_EQ(full.decoded, 50);
    ASSERT_FALSE(full.pts.empty());
    EXPECT_NEAR(full.pts.front(), 1.72, 1e-6);
    EXPECT_EQ(skipping.pts, full.pts);
    EXPECT_EQ(skipping.hashes, full.hashes);
    // Two of every three pictures are B pictures: most of the 42 before 1.65 s are skipped.
    EXPECT_LE(skipping.decoded, full.decoded - 20);
    EXPECT_LE(skipping.sent, full.sent - 20);
}

// A frame whose plans can no longer be committed (the anchor moved meanwhile) is not delivered.
TEST_F(VideoLaneTest, AFrameWhosePlansAreRefusedIsNotDelivered) {
    ASSERT_EQ(open(), 0);
    driver.host.refuse_commits = true;
    driver.queue_stream(file, index, 10);
    run();
    EXPECT_TRUE(driver.host.video.empty());
    EXPECT_FALSE(driver.host.committed_times.empty());
}

// Only the first 12 frames the gate lets through after a seek-lane flush or a refill are traced.
TEST_F(VideoLaneTest, TheOutputTraceCoversTwelveFramesAfterAFlushOrARefill) {
    enum class Start { kNothing, kSeekFlush, kRefill };
    const struct {
        Start start;
        size_t traced;
    } cases[] = {{Start::kNothing, 0}, {Start::kSeekFlush, 12}, {Start::kRefill, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.start));
        LaneDriver run_driver;
        VideoLane run_lane{run_driver.host, run_driver.queue};
        {
            VideoLaneConfig config;
            std::lock_guard<ovra::engine::RankedMutex> lock(run_lane.decoder_lock);
            ASSERT_EQ(run_lane.open(file.stream(index), index, config), 0);
        }
        if (c.start == Start::kSeekFlush) run_driver.host.pending_flush.store(true);
        if (c.start == Start::kRefill) run_lane.gate().refill_trace_budget();
        MediaFile media{fixture("h264_aac.mp4")};
        run_driver.queue_stream(media, index, 30);
        ovidra::testing::CoreLogLines log("video_output_trace: ");
        run_driver.run([&] { run_lane.run(); });
        ASSERT_EQ(run_driver.host.video.size(), 30u);
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), c.traced);
        if (lines.empty()) continue;
        EXPECT_NE(lines[0].find(" raw_pts=0.000 "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" final=0.000 prev=nan "), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(" final=0.040 prev=0.000 delta_ms=40.000 duration=0.040 "), std::string::npos)
            << lines[1];
        EXPECT_NE(lines[11].find(" final=0.440 "), std::string::npos) << lines[11];
    }
}

}  // namespace
}  // namespace ovra::decoding
