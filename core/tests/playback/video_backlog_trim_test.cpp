// The video packet backlog trim and the output catch-up floor on a remote PQ HEVC MP4 with sound,
// served by the loopback server: what a paused player's full video queue keeps, how playback goes
// on from the kept packets, and the arming answers of the catch-up floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/include/ovidra_core_test_barriers.h"
#include "core/tests/playback/playback_media.h"
#include "testing/http/fake_server.h"

namespace ovidra::playback_tests {
namespace {

using ovidra::testing::FakeServer;

constexpr const char* kPath = "/media/hevc_pq_aac.mp4";

uint32_t video_queue_packets(OvraPlayer* p) { return ovra_get_core_diagnostics_snapshot(p).video_queue_packets; }

// Plays the first pictures, pauses, and waits until the read thread has filled the video queue
// (its length stands still).
void pause_with_full_queue(HostedPlayer& p, const std::string& url, double from = 0.0) {
    ASSERT_EQ(p.open(url), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& r) { return r.video_frames.size() >= 3 && r.video_frames.back().pts >= from; }, 10s));
    ovra_pause(p.get());
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PAUSED, 10s));
    uint32_t last = 0;
    for (int stable = 0; stable < 3;) {
        std::this_thread::sleep_for(100ms);
        const uint32_t now = video_queue_packets(p.get());
        stable = now == last && now > 10 ? stable + 1 : 0;
        last = now;
    }
}

int32_t trim(OvraPlayer* p, int64_t generation, double master, double tolerance, double ahead,
             OvraVideoBacklogTrimResult* result) {
    return ovra_core_internal_trim_remote_file_like_video_packet_backlog(p, generation, result, master, tolerance,
                                                                         ahead);
}

TEST(VideoBacklogTrim, APausedFullQueueIsKeptFromTheKeyframeBeforeTheWindow) {
    FakeServer server;
    server.serve_file(kPath, playback_media("hevc_pq_aac.mp4"), "video/mp4");
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    pause_with_full_queue(p, server.url(kPath));
    OvraPlayer* player = p.get();
    OvraVideoBacklogTrimResult r{};

    struct Case {
        const char* what;
        int64_t generation;
        double master, tolerance, ahead;
        int32_t code;
    };
    const Case untouched[] = {
        {"master not finite", 0, NAN, 0.1, 0.1, 0},
        {"no late tolerance", 0, 2.5, 0.0, 0.1, 0},
        {"negative ahead", 0, 2.5, 0.1, -1.0, 0},
        {"another seek generation", 5, 2.5, 0.1, 0.1, 4},
        {"the head lies in the window", 0, 0.0, 10.0, 10.0, 2},
        {"every packet after the window", 0, 0.0, 0.05, 0.0, 2},
    };
    const uint32_t queued = video_queue_packets(player);
    for (const Case& c : untouched) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trim(player, c.generation, c.master, c.tolerance, c.ahead, &r), c.code);
        EXPECT_EQ(r.dropped, 0u);
        EXPECT_EQ(video_queue_packets(player), queued);
    }
    EXPECT_EQ(ovra_core_internal_trim_remote_bluray_video_packet_backlog(player, 2.5, 0.1, 0.1), 0)
        << "not a Blu-ray source";

    // The window [2.4, 2.6] begins inside the second GOP: the queue keeps its keyframe at 2.0. How
    // much of the first GOP is still queued depends on how far the decoder got before the pause.
    ASSERT_EQ(trim(player, 0, 2.5, 0.1, 0.1, &r), 1);
    EXPECT_EQ(r.seek_generation, 0u);
    EXPECT_GT(r.dropped, 0u);
    EXPECT_EQ(video_queue_packets(player), queued - r.dropped);
    const std::size_t before = p.host().snapshot().video_frames.size();
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(before + 1, 10s));
    const double first = p.host().snapshot().video_frames[before].pts;
    EXPECT_GE(first, 2.0 - 0.001) << "the first picture after the trim comes from the kept keyframe";
    EXPECT_LT(first, 2.1);

    // The audio was not trimmed: it plays on from the pause while the kept picture waits for it.
    // Once the audio clock has passed the first kept picture, the picture a host shows at each
    // clock reading (the newest one handed over at or before it) is within 40 ms of it (a median,
    // so that one reading taken while the machine stalls does not decide).
    std::vector<double> offsets;
    while (offsets.size() < 20) {
        const double clock = ovra_get_current_time(player);
        const Recording rec = p.host().snapshot();
        ASSERT_TRUE(rec.errors.empty());
        ASSERT_NE(rec.last_state(), OVRA_STATE_COMPLETED) << "the audio clock never passed " << first + 0.2;
        if (clock >= first + 0.2) {
            double shown = NAN;
            for (std::size_t i = before; i < rec.video_frames.size() && rec.video_frames[i].pts <= clock; ++i)
                shown = rec.video_frames[i].pts;
            offsets.push_back(clock - shown);
        }
        std::this_thread::sleep_for(20ms);
    }
    std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
    EXPECT_NEAR(offsets[offsets.size() / 2], 0.0, 0.040) << "the median of " << offsets.size() << " readings";
}

TEST(VideoBacklogTrim, AnEmptiedQueueKeepsTheEndOfStreamAndStillCompletes) {
    FakeServer server;
    server.serve_file(kPath, playback_media("hevc_pq_aac.mp4"), "video/mp4");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    // Paused from 3.5 s on, the read thread reaches the end of the file: the end-of-stream marker
    // is queued behind the video.
    pause_with_full_queue(p, server.url(kPath), 3.5);
    const int64_t generation = int64_t(ovra_get_current_seek_generation(p.get()));
    OvraVideoBacklogTrimResult r{};
    const uint32_t queued = video_queue_packets(p.get());
    // Every queued packet lies before [99.9, 100.0].
    ASSERT_EQ(trim(p.get(), generation, 100.0, 0.1, 0.0, &r), 1);
    EXPECT_EQ(r.dropped + 1, queued) << "every media packet went; the end-of-stream marker stayed";
    EXPECT_EQ(video_queue_packets(p.get()), 1u);
    EXPECT_EQ(trim(p.get(), generation, 100.0, 0.1, 0.0, &r), 5) << "the first trim's video flush is still pending";
    p.play();
    EXPECT_TRUE(p.host().wait_for_completion(play_timeout(6.0, 1.0)));
    std::this_thread::sleep_for(200ms);
    const Recording rec = p.host().snapshot();
    for (const auto& e : rec.errors) ADD_FAILURE() << e.code << " " << e.message;
}

TEST(VideoBacklogTrim, ASeekPendingOrALocalFileIsRefused) {
    {
        FakeServer server;
        server.serve_file(kPath, playback_media("hevc_pq_aac.mp4"), "video/mp4");
        HostedPlayer p(testing::test_config(), host_never_blocking());
        pause_with_full_queue(p, server.url(kPath));
        ASSERT_EQ(ovra_test_set_physical_seek_barrier(p.get(), 1), 1);
        ASSERT_EQ(ovra_seek(p.get(), 3.0), OVRA_OK);
        OvraVideoBacklogTrimResult r{};
        EXPECT_EQ(trim(p.get(), 0, 2.5, 0.1, 0.1, &r), 5);
        ovra_test_release_physical_seek_barrier(p.get(), 1);
    }
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("hevc_pq_aac.mp4")), OVRA_OK);
    OvraVideoBacklogTrimResult r{};
    EXPECT_EQ(trim(p.get(), 0, 2.5, 0.1, 0.1, &r), 3) << "local files take no trim";
}

// Trims while the video thread plays from the same queue.
TEST(VideoBacklogTrim, TrimsRaceWithPlayback) {
    FakeServer server;
    server.serve_file(kPath, playback_media("hevc_pq_aac.mp4"), "video/mp4");
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(server.url(kPath)), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 10s));
    for (double master = 1.0; master < 5.0; master += 0.25) {
        OvraVideoBacklogTrimResult r{};
        const int32_t code = trim(p.get(), 0, master, 0.1, 0.1, &r);
        EXPECT_TRUE(code >= 1 && code <= 5) << code;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(p.host().wait_for_completion(play_timeout(6.0, 4.0)));
}

TEST(CatchupFloor, ArmingAnswersAndNoPictureBelowTheArmedFloor) {
    FakeServer server;
    server.serve_file(kPath, playback_media("hevc_pq_aac.mp4"), "video/mp4");
    server.serve_file("/media/h264_aac.mp4", shared_media("h264_aac.mp4"), "video/mp4");
    OvraVideoOutputCatchupResult r{};
    {
        HostedPlayer sdr(testing::test_config(), host_never_blocking());
        ASSERT_EQ(sdr.open(server.url("/media/h264_aac.mp4")), OVRA_OK);
        sdr.play();
        ASSERT_TRUE(sdr.host().wait_for_video_frames(3, 10s));
        EXPECT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(sdr.get(), 0, &r, 3.0, 0.1), 4)
            << "an SDR H.264 MP4 takes no catch-up floor";
    }
    {
        // The host takes the video compressed: no decoded frame reaches the output gate.
        FfiCoreConfig config = testing::test_config();
        config.host_takes_compressed_dv = 1;
        HostedPlayer bypass(config, host_never_blocking());
        ASSERT_EQ(ovra_test_force_video_bypass(bypass.get(), 1), 0);
        ASSERT_EQ(bypass.open(server.url(kPath)), OVRA_OK);
        EXPECT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(bypass.get(), 0, &r, 3.0, 0.1), 5);
        EXPECT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(bypass.get(), 0, &r, NAN, 0.1), 0)
            << "the arguments are checked first";
    }
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    OvraPlayer* player = p.get();
    ASSERT_EQ(p.open(server.url(kPath)), OVRA_OK);
    EXPECT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(player, 0, &r, 3.0, 0.1), 8)
        << "Ready, not Playing";
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
    // The host's output stalls: the video thread is held inside a callback, so no frame is decided
    // while the floor is armed and re-armed.
    p.host().close_output_gate();
    ASSERT_TRUE(p.host().wait_until_output_held(10s));
    const std::size_t before = p.host().snapshot().video_frames.size();
    EXPECT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(player, 0, &r, NAN, 0.1), 0);
    EXPECT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(player, 0, &r, 3.0, 0.0), 0);
    EXPECT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(player, 4, &r, 3.0, 0.1), 6);
    EXPECT_EQ(r.seek_generation, 0u);
    EXPECT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(player, 0, &r, 0.0, 0.1), 3)
        << "the video is already past a floor at 0";

    const double last_output = p.host().snapshot().video_frames.back().pts;
    ASSERT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(player, 0, &r, last_output + 2.0, 0.1),
              1);
    const OvraVideoOutputCatchupResult first = r;
    EXPECT_NE(first.owner_revision, 0u);
    EXPECT_NEAR(first.requested_floor_seconds, last_output + 1.9, 1e-6);
    EXPECT_NEAR(first.applied_floor_seconds, first.origin_seconds + 0.8, 1e-6) << "at most the warm-up ahead";
    EXPECT_EQ(first.max_drops, 22u) << "0.8 s of warm-up at 25 fps";

    EXPECT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(player, 0, &r,
                                                                                 first.applied_floor_seconds, 0.1),
              2)
        << "a lower floor";
    EXPECT_EQ(r.owner_revision, first.owner_revision);
    EXPECT_DOUBLE_EQ(r.applied_floor_seconds, first.applied_floor_seconds);
    ASSERT_EQ(ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(
                  player, 0, &r, first.applied_floor_seconds + 0.5, 0.1),
              1)
        << "a higher floor supersedes";
    const OvraVideoOutputCatchupResult current = r;
    EXPECT_GT(current.owner_revision, first.owner_revision);
    OvraVideoOutputCatchupSnapshot s{};
    EXPECT_EQ(ovra_core_internal_get_video_output_catchup_owner(player, first.owner_revision, 0, &s), 4);
    EXPECT_EQ(s.owner_revision, current.owner_revision);
    EXPECT_EQ(ovra_core_internal_get_video_output_catchup_owner(player, current.owner_revision, 0, &s), 1);

    p.host().open_output_gate();
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording&) {
            return ovra_core_internal_get_video_output_catchup_owner(player, current.owner_revision, 0, &s) != 1;
        },
        10s));
    const int32_t state = ovra_core_internal_get_video_output_catchup_owner(player, current.owner_revision, 0, &s);
    ASSERT_EQ(state, 2) << "reason " << s.reason;
    EXPECT_EQ(s.reason, 1u);
    EXPECT_GT(s.frames_dropped, 0u);
    ASSERT_TRUE(p.host().wait_for_video_frames(before + 3, 10s));
    // The frame held at the stalled output was decided before the arming; every later one is at or
    // above the floor.
    const Recording rec = p.host().snapshot();
    for (std::size_t i = before + 1; i < rec.video_frames.size(); ++i)
        EXPECT_GE(rec.video_frames[i].pts, current.applied_floor_seconds - 0.001) << i;
    EXPECT_EQ(ovra_core_internal_retire_video_output_catchup_owner(player, current.owner_revision, 0), 2);
}

// Arming needs the last output time of the current generation as its origin. After a seek of a
// Playing player, the first picture of the new generation is held where it would be handed to
// the host: nothing of that generation has been output, so arming answers 7; once the picture
// goes out, arming finds its origin.
TEST(CatchupFloor, NoOutputOfTheCurrentGenerationLeavesNoOrigin) {
    FakeServer server;
    server.serve_file(kPath, playback_media("hevc_pq_aac.mp4"), "video/mp4");
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    OvraPlayer* player = p.get();
    ASSERT_EQ(p.open(server.url(kPath)), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 10s));
    const uint64_t next = ovra_get_current_seek_generation(player) + 1;
    ASSERT_EQ(ovra_test_set_video_delivery_barrier(player, next), 1);
    const std::size_t from = p.host().snapshot().diagnostics.size();
    const FfiSeekAdmissionReceiptV1 seek = admit(player, 3.0);
    ASSERT_EQ(seek.seek_generation, next);
    ASSERT_TRUE(p.host().wait_until(
        [&](const Recording& r) {
            for (std::size_t i = from; i < r.diagnostics.size(); ++i)
                if (r.diagnostics[i].name == "ovra_test_video_delivery_barrier_entered") return true;
            return false;
        },
        10s));
    OvraVideoOutputCatchupResult r{};
    const auto arm = [&] {
        return ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(player, int64_t(next), &r, 5.0, 0.1);
    };
    // Busy (8) until the audio reaches the seek target too.
    int32_t code = 8;
    p.host().wait_until([&](const Recording&) { return (code = arm()) != 8; }, 10s);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(r.owner_revision, 0u);
    EXPECT_EQ(r.seek_generation, next);

    ASSERT_EQ(ovra_test_release_video_delivery_barrier(player, next), 1);
    p.host().wait_until([&](const Recording&) { return (code = arm()) != 7 && code != 8; }, 10s);
    EXPECT_EQ(code, 1) << "origin " << r.origin_seconds << ", floor " << r.requested_floor_seconds;
    // The first picture out is the preview of the keyframe at 2 s or the picture at the target.
    EXPECT_GE(r.origin_seconds, 2.0 - 0.001);
    EXPECT_LT(r.origin_seconds, 3.5);
    EXPECT_EQ(ovra_core_internal_retire_video_output_catchup_owner(player, r.owner_revision, int64_t(next)), 1);
}

}  // namespace
}  // namespace ovidra::playback_tests
