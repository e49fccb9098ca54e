/*
 * Checks how a decoder is opened into a slot: how many threads it gets, when hardware is attached,
 * and where the open falls back to software. Most tests build a request from the fixture's video
 * stream, pass it to decoder_open and read the outcome from the slot and its context. Scripted
 * hardware and codec backends make a chosen step fail and record the attempts, so a test can tell
 * a retry from a final failure. Format negotiation runs on a slot that is already open, and the
 * slot must be closed before it is opened again.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <string>
#include <vector>

#include "core/engine/decoding/decoder_slot.h"
#include "core/engine/decoding/tests/media_file.h"
#include "testing/host/core_log_lines.h"

namespace ovra::decoding {
namespace {

using testing::fixture;
using testing::MediaFile;

// The input is filled by position, so a change in the field order of ThreadPolicyInput would
// silently shift the meaning of the rows.
struct PolicyCase {
    const char* name;
    ThreadPolicyInput input;
    int count;
    int type;
    const char* reason;
};

TEST(ThreadPolicy, FollowsCpuMemoryPowerAndPictureSize) {
    // The two flags are 1 and 2, so the combined type is 3, the 0x3 that the log line shows
    // further down.
    const int both = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // Neighbouring rows pin the limits: two processors are constrained and three are not, 3071 MB
    // is constrained and 3072 MB is not. A memory size of 0 counts as unknown rather than low,
    // since 3 processors with 0 MB still get the standard reason. A count of 0 leaves the number
    // of threads to FFmpeg.
    const PolicyCase cases[] = {
        {"4k on 10 cpus 16 GB",
         {true, false, true, false, 10, 16384, 3840},
         4,
         both,
         "high_resolution_software_decode"},
        {"4k in low power", {true, false, true, true, 10, 16384, 3840}, 2, both, "constrained_hardware_capability"},
        {"720p on 3 cpus", {true, false, true, false, 3, 0, 1280}, 1, both, "standard_software_decode"},
        {"1080p on 3 cpus", {true, false, true, false, 3, 0, 1920}, 2, both, "high_resolution_software_decode"},
        {"1080p on 2 cpus", {true, false, true, false, 2, 0, 1920}, 2, both, "constrained_hardware_capability"},
        {"720p on 2 cpus", {true, false, true, false, 2, 0, 1280}, 1, both, "constrained_hardware_capability"},
        {"1080p on 1 cpu", {true, false, true, false, 1, 0, 1920}, 1, both, "constrained_hardware_capability"},
        {"3072 MB is enough", {true, false, true, false, 8, 3072, 1280}, 2, both, "standard_software_decode"},
        {"3071 MB is constrained",
         {true, false, true, false, 8, 3071, 1280},
         1,
         both,
         "constrained_hardware_capability"},
        {"low power needs a player", {true, false, false, true, 8, 0, 1280}, 2, both, "standard_software_decode"},
        {"hardware is single-threaded", {true, true, true, false, 16, 0, 3840}, 1, 0, "hardware_decode_single_thread"},
        {"unknown cpu count", {true, false, true, false, 0, 0, 1920}, 0, both, "unknown_cpu_auto"},
        {"audio lets FFmpeg choose", {false, false, true, false, 8, 0, 0}, 0, both, "non_video_auto"},
    };
    for (const auto& c : cases) {
        ThreadPolicy policy = choose_thread_policy(c.input);
        EXPECT_EQ(policy.count, c.count) << c.name;
        EXPECT_EQ(policy.type, c.type) << c.name;
        // Compares the text, because equal string literals need not share an address.
        EXPECT_STREQ(policy.reason, c.reason) << c.name;
    }
}

// A scripted hardware ladder: which rung fails decides where the open falls back.
class ScriptedHardware final : public HardwareBackend {
  public:
    // The values follow the order of the ladder: find a configuration, create the device, take a
    // reference to it, or let all three succeed.
    enum class Fail { kNoConfig, kDeviceCreate, kDeviceRef, kNone };
    explicit ScriptedHardware(Fail fail) : fail_(fail) {
        config_.pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
        // Declares that the decoder takes its hardware through a device context, the method that
        // the created device serves.
        config_.methods = AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX;
        config_.device_type = AV_HWDEVICE_TYPE_VIDEOTOOLBOX;
    }
    const char* name() const override { return "videotoolbox"; }
    AVPixelFormat pixel_format() const override { return AV_PIX_FMT_VIDEOTOOLBOX; }
    const AVCodecHWConfig* find_config(const AVCodec*) const override {
        return fail_ == Fail::kNoConfig ? nullptr : &config_;
    }
    int create_device(AVBufferRef** device) const override {
        // Counted before the scripted failure, so a failed attempt shows up in the count too.
        ++creates;
        if (fail_ == Fail::kDeviceCreate) return AVERROR(ENODEV);
        // An uninitialised DRM device context: attached, never used to decode.
        *device = av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_DRM);
        return *device ? 0 : AVERROR(ENOMEM);
    }
    AVBufferRef* reference(AVBufferRef* device) const override {
        // Null is what av_buffer_ref gives when it runs out of memory. Otherwise the result is a
        // reference of its own, to be released separately from the device.
        return fail_ == Fail::kDeviceRef ? nullptr : av_buffer_ref(device);
    }
    // Mutable because the backend's methods are const.
    mutable int creates = 0;

  private:
    Fail fail_;
    AVCodecHWConfig config_{};
};

// Fails the first N opens, then opens for real.
class FailingOpens final : public CodecBackend {
  public:
    explicit FailingOpens(int failures) : failures_(failures) {}
    int open(AVCodecContext* context, const AVCodec* decoder, AVDictionary** options) const override {
        // The attempt is recorded before it can fail, so the last_ fields describe the latest
        // attempt whether it opened or not. With failures_ at 1, the first open fails and the
        // second is real.
        ++opens;
        last_hardware = context->hw_device_ctx != nullptr;
        last_flags = context->flags;
        if (opens <= failures_) return AVERROR_INVALIDDATA;
        return CodecBackend::open(context, decoder, options);
    }
    mutable int opens = 0;
    mutable bool last_hardware = false;
    mutable int last_flags = 0;

  private:
    int failures_;
};

class DecoderOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(file.ok());
        video = file.stream(file.stream_of(AVMEDIA_TYPE_VIDEO));
        audio = file.stream(file.stream_of(AVMEDIA_TYPE_AUDIO));
    }
    // Runs after a failed ASSERT too, and after tests that closed the slot themselves or never got
    // it open, so decoder_close must accept an empty slot.
    void TearDown() override { decoder_close(&slot); }

    // The request keeps plain pointers to the backends, so they must outlive the open. Null
    // hardware stands for a platform without any.
    DecoderOpenRequest video_request(const HardwareBackend* hardware, const CodecBackend* codec = nullptr) {
        DecoderOpenRequest request;
        request.stream = video;
        request.allow_hwaccel = true;
        request.hardware = hardware;
        request.codec = codec;
        return request;
    }

    MediaFile file{fixture("h264_aac.mp4")};
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    OvraDecoderSlot slot{};
};

TEST_F(DecoderOpen, PlatformWithoutHardwareDecodesInSoftware) {
    DecoderOpenRequest request = video_request(nullptr);
    ASSERT_EQ(decoder_open(&slot, request), 0);
    ASSERT_NE(slot.context, nullptr);
    EXPECT_EQ(slot.hardware_active, 0);
    EXPECT_EQ(slot.context->hw_device_ctx, nullptr);
}

TEST_F(DecoderOpen, HardwareLadderFallsBackToSoftwareAtEachRung) {
    using Fail = ScriptedHardware::Fail;
    // With no configuration the ladder ends before a device is created and the pixel format stays
    // -1. In the later rungs the format has been noted already and remains after the fallback, so
    // hardware_active, not the format, tells whether hardware is in use.
    const struct {
        Fail fail;
        int creates;
        int format_after;
    } rungs[] = {
        {Fail::kNoConfig, 0, -1},
        {Fail::kDeviceCreate, 1, AV_PIX_FMT_VIDEOTOOLBOX},
        {Fail::kDeviceRef, 1, AV_PIX_FMT_VIDEOTOOLBOX},
    };
    for (const auto& rung : rungs) {
        ScriptedHardware hardware(rung.fail);
        ASSERT_EQ(decoder_open(&slot, video_request(&hardware)), 0);
        EXPECT_EQ(slot.hardware_active, 0);
        EXPECT_EQ(slot.context->hw_device_ctx, nullptr);
        EXPECT_EQ(slot.hardware_pixel_format, rung.format_after);
        EXPECT_EQ(hardware.creates, rung.creates);
        // The slot is shared by the rungs, so the next open has to find it empty.
        decoder_close(&slot);
    }
}

TEST_F(DecoderOpen, HardwareOpenFailureRetriesOnceInSoftwareWithRecoveryOptions) {
    ScriptedHardware hardware(ScriptedHardware::Fail::kNone);
    FailingOpens codec(1);
    DecoderOpenRequest request = video_request(&hardware, &codec);
    request.recovery_options = true;
    ASSERT_EQ(decoder_open(&slot, request), 0);
    // The first open has the device attached and fails; the second has none and succeeds.
    EXPECT_EQ(codec.opens, 2);
    EXPECT_FALSE(codec.last_hardware);
    // The flags were read at the second open, so the recovery options must be applied again for
    // the software attempt.
    EXPECT_TRUE(codec.last_flags & AV_CODEC_FLAG_OUTPUT_CORRUPT);
    EXPECT_EQ(slot.hardware_active, 0);
    EXPECT_EQ(slot.context->err_recognition, AV_EF_IGNORE_ERR);
}

TEST_F(DecoderOpen, OpenFailuresWithoutHardwareAreFinal) {
    FailingOpens twice(2);
    ScriptedHardware hardware(ScriptedHardware::Fail::kNone);
    // One failure for hardware and one for software use up the attempts; a third open would have
    // succeeded.
    EXPECT_EQ(decoder_open(&slot, video_request(&hardware, &twice)), -4);
    EXPECT_EQ(twice.opens, 2);
    EXPECT_EQ(slot.context, nullptr);

    // One scripted failure is enough here: a retry would open for real and return 0, so -4 shows
    // that there was none.
    FailingOpens software(1);
    DecoderOpenRequest request = video_request(nullptr, &software);
    request.allow_hwaccel = false;
    EXPECT_EQ(decoder_open(&slot, request), -4);
    EXPECT_EQ(software.opens, 1);

    FailingOpens audio_once(1);
    DecoderOpenRequest audio_request;
    audio_request.stream = audio;
    audio_request.codec = &audio_once;
    EXPECT_EQ(decoder_open(&slot, audio_request), -4);
    EXPECT_EQ(slot.context, nullptr);
}

TEST_F(DecoderOpen, MissingDecoderIsReported) {
    AVCodecID saved = video->codecpar->codec_id;
    video->codecpar->codec_id = AV_CODEC_ID_NONE;
    EXPECT_EQ(decoder_open(&slot, video_request(nullptr)), -4);
    // Put back before the next check, so the shared stream is whole again for the rest of the
    // test.
    video->codecpar->codec_id = saved;
    EXPECT_EQ(slot.context, nullptr);
}

TEST_F(DecoderOpen, RefusedHardwareFormatFallsBackToASoftwareFormatOnly) {
    ScriptedHardware hardware(ScriptedHardware::Fail::kNone);
    ASSERT_EQ(decoder_open(&slot, video_request(&hardware)), 0);
    ASSERT_EQ(slot.hardware_active, 1);
    // FFmpeg ends its list of formats with AV_PIX_FMT_NONE. The two leading entries are hardware
    // formats other than the wanted one, so both must be passed over to reach YUV420P.
    const AVPixelFormat offered[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_CUDA, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    // The call gets just the context, yet the slot's fields change, so the open must have tied the
    // context to its slot.
    EXPECT_EQ(negotiate_hardware_format(slot.context, offered), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(slot.hardware_active, 0);
    EXPECT_EQ(slot.hardware_pixel_format, -1);

    const AVPixelFormat only_hardware[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_NONE};
    // Without a software format in the list there is nothing to fall back to, and NONE tells
    // FFmpeg that no format was accepted.
    EXPECT_EQ(negotiate_hardware_format(slot.context, only_hardware), AV_PIX_FMT_NONE);
}

TEST_F(DecoderOpen, WantedHardwareFormatIsTaken) {
    ScriptedHardware hardware(ScriptedHardware::Fail::kNone);
    ASSERT_EQ(decoder_open(&slot, video_request(&hardware)), 0);
    const AVPixelFormat offered[] = {AV_PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    EXPECT_EQ(negotiate_hardware_format(slot.context, offered), AV_PIX_FMT_VIDEOTOOLBOX);
    EXPECT_EQ(slot.hardware_active, 1);
}

// Without a configured count the policy counts the processors the decoder may run on (FFmpeg's
// count), not every processor of the machine.
TEST_F(DecoderOpen, AnUnconfiguredCpuCountIsTheProcessorsThisThreadMayUse) {
    cpu_set_t saved;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first processor this thread is already allowed to use; processor 0 may be outside
    // the set, as in a restricted container.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    DecoderOpenRequest request = video_request(nullptr);
    request.allow_hwaccel = false;
    request.config.has_player = true;
    // Starts collecting before the open, which is when the policy line is written.
    ovidra::testing::CoreLogLines log("video decoder thread policy: ");
    const int opened = decoder_open(&slot, request);
    // Restored before any check can end the test, or later tests on this thread would stay pinned
    // to one processor.
    pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
    ASSERT_EQ(opened, 0);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // With one processor the constrained rule gives one thread whatever the picture size, which
    // makes the expected count independent of the fixture.
    EXPECT_NE(lines[0].find("count=1 type=0x3 reason=constrained_hardware_capability cpu=1 memory_mb=0 hw_active=0"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(slot.context->thread_count, 1);
}

TEST_F(DecoderOpen, CloseClearsTheSlot) {
    ASSERT_EQ(decoder_open(&slot, video_request(nullptr)), 0);
    decoder_close(&slot);
    EXPECT_EQ(slot.context, nullptr);
    EXPECT_EQ(slot.hardware_active, 0);
    decoder_flush(&slot);  // closed: nothing to flush
}

}  // namespace
}  // namespace ovra::decoding
