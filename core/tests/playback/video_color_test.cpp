// The colour block of every decoded frame a host receives, and the "video_color_trace" lines, for
// HEVC in HDR10 (MP4 and Matroska), HLG and SDR, played from a seek to the start.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/tests/playback/playback_media.h"

namespace ovidra::playback_tests {
namespace {

// The core's "video_color_trace" lines while it lives.
class ColorTrace {
  public:
    ColorTrace() {
        // Registration names no player and passes `this` as the context, so the object must stay
        // at one address until the destructor clears the callback.
        ovra_set_log_callback(
            [](int32_t, const char*, const char* message, void* self) {
                auto* trace = static_cast<ColorTrace*>(self);
                // With a start position of 0, rfind can match only at index 0, which makes this a
                // prefix test.
                if (std::string_view(message).rfind("video_color_trace: ", 0) != 0) return;
                std::lock_guard<std::mutex> lock(trace->mutex_);
                trace->lines_.emplace_back(message);
            },
            this);
    }
    ~ColorTrace() { ovra_set_log_callback(nullptr, nullptr); }
    std::vector<std::string> lines() {
        // The flush comes before the lock because the callback takes the same mutex; a flush
        // waiting for it under the lock would deadlock.
        ovra_log_dispatch_flush();
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The largest 10-bit code, 1023, shifted up six bits is 65472; scaling 65472/65535 by this factor,
// about 1.00096, gives exactly full range.
constexpr float kTenBitScale = static_cast<float>(65535.0 / 65472.0);
constexpr float kPqOfMaxCll1000 = 0.751827f;  // PQ(1000 / 10000)

TEST(VideoColor, EveryDecodedFrameCarriesTheColourBlockOfItsStream) {
    const struct {
        const char* file;
        uint32_t mode, transfer;
        float scale, peak;
        const char* trace;
    } cases[] = {
        {"hevc_hdr10.mp4", 1, 16, kTenBitScale, kPqOfMaxCll1000,
         "video_color_trace: mode=1 trc=16 sig_scale=1.00096 peak_pq=0.752 min_pq=0.000 pivots=0/0/0 "
         "l2=1.000/+0.000/1.000"},
        {"hevc_hdr10.mkv", 1, 16, kTenBitScale, kPqOfMaxCll1000,
         "video_color_trace: mode=1 trc=16 sig_scale=1.00096 peak_pq=0.752 min_pq=0.000 pivots=0/0/0 "
         "l2=1.000/+0.000/1.000"},
        {"hevc_hlg.mp4", 1, 18, kTenBitScale, 0.0f,
         "video_color_trace: mode=1 trc=18 sig_scale=1.00096 peak_pq=0.000 min_pq=0.000 pivots=0/0/0 "
         "l2=1.000/+0.000/1.000"},
        {"hevc_sdr.mp4", 0, 1, 1.0f, 0.0f,
         "video_color_trace: mode=0 trc=1 sig_scale=1.00000 peak_pq=0.000 min_pq=0.000 pivots=0/0/0 "
         "l2=1.000/+0.000/1.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Declared before the player, so it is destroyed after it and still collects lines logged
        // during the player's teardown.
        ColorTrace trace;
        HostedPlayer p(testing::test_config(), host_never_blocking());
        ASSERT_EQ(p.open(playback_media(c.file)), OVRA_OK);
        // A seek's lane flush opens the output trace for the frames after it.
        ASSERT_EQ(ovra_seek(p.get(), 0.0), OVRA_OK);
        p.play();
        ASSERT_TRUE(p.host().wait_for_completion(play_timeout(1.0, 1.0)));
        const Recording r = p.host().snapshot();
        // The exact count also keeps the loop below from passing on an empty recording. A failed
        // ASSERT leaves the whole test, so the remaining files are not played.
        ASSERT_EQ(r.video_frames.size(), 25u);
        for (const auto& f : r.video_frames) {
            ASSERT_EQ(f.color_mode, c.mode) << f.pts;
            ASSERT_EQ(f.color_transfer, c.transfer) << f.pts;
            ASSERT_FLOAT_EQ(f.color_sig_scale, c.scale) << f.pts;
            // The expected peak is rounded to six decimals, hence a tolerance instead of equality.
            ASSERT_NEAR(f.color_peak_pq, c.peak, 1e-5) << f.pts;
        }
        const std::vector<std::string> lines = trace.lines();
        ASSERT_FALSE(lines.empty());
        // Twelve is below the 25 frames received, so a line for every frame would fail here.
        EXPECT_LE(lines.size(), 12u);
        for (const std::string& line : lines) EXPECT_EQ(line, c.trace);
    }
}

}  // namespace
}  // namespace ovidra::playback_tests
