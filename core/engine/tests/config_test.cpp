// Configuration defaults, the packet-queue budget and the control clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/engine/player.h"

namespace {

// The host relies on these values when it fills only some fields, so each is pinned one by one and
// a changed default fails here.
TEST(CoreConfig, DefaultsAreTheDocumentedOnes) {
    const FfiCoreConfig c = ovra_config_default();
    EXPECT_EQ(c.hwaccel, 1);
    EXPECT_EQ(c.keep_dolby_vision_config, 0);
    EXPECT_EQ(c.packet_buffer_mb, 30);
    EXPECT_EQ(c.reconnect_retries, 10);
    EXPECT_EQ(c.start_position, 0.0);
    EXPECT_EQ(c.subtitles_enabled, 1);
    EXPECT_EQ(c.subtitle_auto_select, 1);
    EXPECT_STREQ(c.preferred_subtitle_language, "chi");
    EXPECT_EQ(c.preferred_audio_stream, -1);
    // No audio language is a null pointer, not an empty text, so this compares the pointer while
    // the subtitle language above is compared by content.
    EXPECT_EQ(c.preferred_audio_language, nullptr);
    EXPECT_EQ(c.preferred_bluray_playlist, -1);
    EXPECT_EQ(c.seekable, 1);
    EXPECT_EQ(c.host_takes_compressed_dv, 0);
}

struct BudgetCase {
    int32_t configured_mb;
    int64_t video, audio, subtitle;
};

// Each case builds its own player, because the limits are read from the queues right after
// creation.
class QueueBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(QueueBudget, ByteLimitsFollowThePacketBufferSize) {
    FfiCoreConfig config = ovra_config_default();
    config.packet_buffer_mb = GetParam().configured_mb;
    OvraPlayer* p = ovra_create(&config);
    // ASSERT leaves the test here on null, so the queue reads below never dereference a missing
    // player.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->video_queue.byte_limit, GetParam().video);
    EXPECT_EQ(p->audio_queue.byte_limit, GetParam().audio);
    EXPECT_EQ(p->subtitle_queue.byte_limit, GetParam().subtitle);
    // Packet counts stay the same for every configured size; only the byte limits scale.
    EXPECT_EQ(p->video_queue.capacity, 256);
    EXPECT_EQ(p->audio_queue.capacity, 128);
    EXPECT_EQ(p->subtitle_queue.capacity, 32);
    ovra_destroy(p);
}

// The budget splits 75/20/5 between video, audio and subtitles, with fractions dropped: 1 MiB is
// 1048576 bytes, so audio gets 209715 of 209715.2. Zero and negative sizes fall back to 30.
INSTANTIATE_TEST_SUITE_P(Sizes, QueueBudget,
                         ::testing::Values(BudgetCase{30, 23592960, 6291456, 1572864},
                                           BudgetCase{0, 23592960, 6291456, 1572864},
                                           BudgetCase{-5, 23592960, 6291456, 1572864},
                                           BudgetCase{1, 786432, 209715, 52428}));

TEST(CoreConfig, NullConfigMeansDefaultsAndTextsAreCopied) {
    OvraPlayer* p = ovra_create(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->config.packet_buffer_mb, 30);
    EXPECT_STREQ(p->config.preferred_subtitle_language, "chi");
    ovra_destroy(p);

    // A writable array rather than a literal, so the test can overwrite it after creation and
    // expose a player that kept only the pointer.
    char language[] = "eng";
    FfiCoreConfig config = ovra_config_default();
    config.preferred_audio_language = language;
    p = ovra_create(&config);
    language[0] = 'x';  // the host may reuse its own text at once
    EXPECT_STREQ(p->config.preferred_audio_language, "eng");
    ovra_destroy(p);
}

// Rates are held to 0.25 to 4 and volume to 0 to 1. The clock keeps the clamped rate as an integer
// in millionths, so 1.5 becomes 1500000.
TEST(CoreControls, RateAndVolumeAreClamped) {
    OvraPlayer* p = ovra_create(nullptr);
    const struct {
        float in, rate, rate_word;
    } rates[] = {{10.0f, 4.0f, 4000000}, {0.1f, 0.25f, 250000}, {1.5f, 1.5f, 1500000}};
    for (const auto& r : rates) {
        ovra_set_rate(p, r.in);
        EXPECT_EQ(ovra_get_rate(p), r.rate) << r.in;
        EXPECT_EQ(p->clock.rate.load(), static_cast<int64_t>(r.rate_word)) << r.in;
    }
    ovra_set_volume(p, -1.0f);
    EXPECT_EQ(p->volume.load(), 0.0f);
    ovra_set_volume(p, 3.0f);
    EXPECT_EQ(p->volume.load(), 1.0f);
    ovra_destroy(p);
}

// Getters still need an answer without a player: state 0, normal rate, time zero, and 0 from the
// completion commit.
TEST(CoreControls, NullPlayerIsANoOp) {
    ovra_destroy(nullptr);
    ovra_stop(nullptr);
    ovra_pause(nullptr);
    ovra_set_rate(nullptr, 2.0f);
    EXPECT_EQ(ovra_get_state(nullptr), 0u);
    EXPECT_EQ(ovra_get_rate(nullptr), 1.0f);
    EXPECT_EQ(ovra_get_current_time(nullptr), 0.0);
    EXPECT_EQ(ovra_commit_eof_completion_state(nullptr, 1, 1), 0);
}

TEST(PacketBudget, AdaptiveBudgetCoversOneAndAHalfTimesTheWindow) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int32_t mb;
        int64_t bit_rate;
        double seconds;
        int32_t expected;
    } cases[] = {
        {30, 40000000, 10.0, 72},    // ceil(10 x 5,000,000 x 1.5 / 1 MiB)
        {100, 40000000, 10.0, 100},  // the configured size wins when larger
        {30, 400000000, 10.0, 192},  // capped
        {30, 40000000, 0.0, 30},    {30, 40000000, -1.0, 30}, {30, 40000000, inf, 30},
        {30, 0, 10.0, 30},          {0, 40000000, 0.0, 30},
    };
    // One expectation serves all rows, so the inputs are printed to identify a failing one.
    // Unusable windows or a zero bit rate keep the configured size, and a configured 0 counts as
    // 30.
    for (const auto& c : cases)
        EXPECT_EQ(ovra_compute_adaptive_packet_budget_mb(c.mb, c.bit_rate, c.seconds), c.expected)
            << c.mb << " " << c.bit_rate << " " << c.seconds;
}

TEST(PacketBudget, BlurayAudioCapacityUsesTheByteBudget) {
    // One packet is allowed per 4096 bytes: 8388608 / 4096 = 2048. With the last argument 0 the
    // byte budget is ignored, and a base of 0 becomes 128.
    EXPECT_EQ(ovra_compute_bluray_audio_packet_capacity(0, 8388608, 1), 2048);
    EXPECT_EQ(ovra_compute_bluray_audio_packet_capacity(0, 8388608, 0), 128);
    EXPECT_EQ(ovra_compute_bluray_audio_packet_capacity(128, 4096 * 100, 1), 128);  // below the base
    // The budget would allow 100000 packets, but the count stops at 8192.
    EXPECT_EQ(ovra_compute_bluray_audio_packet_capacity(128, 4096LL * 100000, 1), 8192);
    EXPECT_EQ(ovra_compute_bluray_audio_packet_capacity(64, 0, 1), 64);
}

}  // namespace
