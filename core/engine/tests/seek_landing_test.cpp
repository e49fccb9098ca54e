// The verified video landing a Ready-state seek records: the keyframe the remote Matroska
// seek proved (the packet the demuxer keeps for the next read), on a loopback server, and none
// for the same file read locally.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "core/engine/player.h"
#include "core/engine/seek_records.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

namespace {

using Lock = std::unique_lock<ovra::engine::RankedMutex>;

constexpr int64_t kFirstVideoUs = 21'000;  // the video starts 21 ms in; a keyframe every 2 s
constexpr int64_t kKeyframeStepUs = 2'000'000;

std::string variant(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_MATROSKA_FIXTURE_DIR) + "/" + name;
}

ovra::engine::SeekSlot last_finished(OvraPlayer* p) {
    Lock lock(p->lifecycle_lock);
    return p->seek.last_finished;
}

TEST(SeekLanding, AReadyStateSeekRecordsTheKeyframeTheDemuxerProved) {
    ovra_global_init();
    ovidra::testing::FakeServer server;
    server.serve_file("/cues_end.mkv", variant("cues_end.mkv"), "video/x-matroska");
    OvraPlayer* p = ovra_create(nullptr);
    ASSERT_EQ(ovra_open(p, server.url("/cues_end.mkv").c_str()), 0);
    const struct {
        double target;
        int64_t keyframe_us;  // the keyframe at or before the target
    } cases[] = {{30.0, 28'000'000 + kFirstVideoUs}, {11.0, 10'000'000 + kFirstVideoUs}, {0.0, kFirstVideoUs}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(ovra_seek(p, c.target), 0);
        const ovra::engine::SeekSlot done = last_finished(p);
        ASSERT_TRUE(done.present);
        ASSERT_EQ(done.op.phase, OvraSeekPhase::kApplied);
        EXPECT_EQ(done.op.landing_verified, 1);
        EXPECT_EQ(done.op.landed_video_pts_us, c.keyframe_us);
        EXPECT_EQ((done.op.landed_video_pts_us - kFirstVideoUs) % kKeyframeStepUs, 0);
    }
    ovra_destroy(p);
}

// The same file read locally: the demuxer seeks without proving a landing, nothing is verified.
TEST(SeekLanding, ALandingTheDemuxerDidNotProveStaysUnverified) {
    OvraPlayer* p = ovra_create(nullptr);
    ASSERT_EQ(ovra_open(p, variant("cues_end.mkv").c_str()), 0);
    ASSERT_EQ(ovra_seek(p, 30.0), 0);
    const ovra::engine::SeekSlot done = last_finished(p);
    ASSERT_TRUE(done.present);
    ASSERT_EQ(done.op.phase, OvraSeekPhase::kApplied);
    EXPECT_EQ(done.op.landing_verified, 0);
    EXPECT_EQ(done.op.landed_video_pts_us, INT64_MIN);
    ovra_destroy(p);
}

}  // namespace
