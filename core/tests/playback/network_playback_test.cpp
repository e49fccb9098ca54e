// Media streamed from the loopback fake server: plain playback, buffering across a stalled
// reconnect, and the end of playback after repeated read failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/tests/playback/playback_media.h"
#include "testing/http/fake_server.h"

namespace ovidra::playback_tests {
namespace {

using ovidra::testing::FakeServer;
using ovidra::testing::Faults;

// Whether `later` was recorded after `earlier` in the state sequence.
bool state_follows(const Recording& r, int32_t earlier, int32_t later) {
    const auto first = std::find(r.states.begin(), r.states.end(), earlier);
    return first != r.states.end() && std::find(first + 1, r.states.end(), later) != r.states.end();
}

TEST(NetworkPlayback, Mp4FromTheLoopbackServerPlaysToCompletion) {
    FakeServer server;
    server.serve_file("/media/h264_aac.mp4", shared_media("h264_aac.mp4"), "video/mp4");
    // The clock follows the shown pictures, so a slow start drops none of the frames counted below.
    HostedPlayer p(testing::test_config(), host_never_blocking());

    ASSERT_EQ(p.open(server.url("/media/h264_aac.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_completion(play_timeout(10.0, 4.0)));

    const Recording r = p.host().snapshot();
    ASSERT_GE(r.states.size(), 4u);
    EXPECT_EQ(std::vector<int32_t>(r.states.begin(), r.states.begin() + 3),
              (std::vector<int32_t>{OVRA_STATE_OPENING, OVRA_STATE_READY, OVRA_STATE_PLAYING}));
    EXPECT_EQ(r.states.back(), OVRA_STATE_COMPLETED);
    EXPECT_EQ(r.count_state(OVRA_STATE_COMPLETED), 1u);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    EXPECT_GE(r.video_frames.size(), 240u);
    EXPECT_FALSE(r.audio_frames.empty());
    EXPECT_FALSE(server.requests_to("/media/h264_aac.mp4").empty());
}

// Remote media whose pictures decode far ahead of a real-time audio output: the read thread
// reaches the end with the audio queue full and hardly any video queued, and must still wait for
// room rather than lose the rest of the audio (which would end the medium early).
TEST(NetworkPlayback, RemoteAudioIsNotLostWhenTheVideoQueueRunsLowAfterStartUp) {
    struct Case {
        const char* name;
        std::string file;
        const char* type;
    };
    for (const Case& c : {Case{"/start10.ts", playback_media("bframes_start_10s.ts"), "video/mp2t"},
                          Case{"/h264_aac.mp4", shared_media("h264_aac.mp4"), "video/mp4"}}) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.serve_file(c.name, c.file, c.type);
        HostedPlayer p(testing::test_config(), host_at_speed(4.0));
        ASSERT_EQ(p.open(server.url(c.name)), OVRA_OK);
        const double duration = ovra_get_duration(p.get());
        p.play();
        ASSERT_TRUE(p.host().wait_for_completion(play_timeout(duration, 4.0)));
        const Recording r = p.host().snapshot();
        EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
        ASSERT_FALSE(r.audio_frames.empty());
        double heard = 0.0;
        for (const auto& a : r.audio_frames) heard += a.duration();
        EXPECT_GT(heard, duration - 0.5) << "audio delivered of a " << duration << " s medium";
        EXPECT_GT(r.audio_frames.back().pts + r.audio_frames.back().duration(), duration - 0.5);
    }
}

TEST(NetworkPlayback, StalledReconnectGivesBufferingThenPlaying) {
    FakeServer server;
    // The first answer breaks off after about 2.5 s of media; the reconnect that follows (the
    // request resuming at the cut) is held until the player plays and its pictures have stopped
    // for 3 s, four times the 750 ms that make it buffer (and longer than a loaded machine keeps
    // a runnable player from showing pictures). The stall is then behind the player however long
    // its start-up took: the cut and the reconnect may come while it still opens.
    constexpr std::uint64_t kCut = 1'200'000;
    const std::string resume = "bytes=" + std::to_string(kCut) + "-";
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    const std::filesystem::path media = playback_media("network.mp4");
    server.on("GET", "/media/network.mp4", [media, released, resume](const testing::RecordedRequest& request) {
        if (request.header("Range").starts_with(resume)) released.wait_for(60s);
        return testing::Reply{.body_file = media, .content_type = "video/mp4", .ranges = true};
    });
    Faults cut;
    cut.truncate_after = kCut;
    server.fail_next("GET", "/media/network.mp4", cut);
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));

    ASSERT_EQ(p.open(server.url("/media/network.mp4")), OVRA_OK);
    p.play();
    const auto stalled = [&] {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        std::size_t frames = 0;
        auto changed = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < limit) {
            const Recording r = p.host().snapshot();
            const auto now = std::chrono::steady_clock::now();
            if (r.video_frames.size() != frames || r.last_state() != OVRA_STATE_PLAYING) {
                frames = r.video_frames.size();
                changed = now;
            }
            const auto held = server.requests_to("/media/network.mp4");
            const bool reconnecting = std::any_of(held.begin(), held.end(), [&](const testing::RecordedRequest& rq) {
                return rq.header("Range").starts_with(resume);
            });
            if (reconnecting && frames > 0 && now - changed >= 3s) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }();
    release.set_value();
    // What the player and the server went through, for a failure message.
    const auto seen = [&] {
        const Recording r = p.host().snapshot();
        std::string out = "states";
        for (int32_t state : r.states) out += " " + std::to_string(state);
        out += ", " + std::to_string(r.video_frames.size()) + " pictures, requests";
        for (const auto& request : server.requests_to("/media/network.mp4"))
            out += " [" + request.header("Range") + "]";
        return out;
    };
    ASSERT_TRUE(stalled) << "the pictures never stopped at the held reconnect: " << seen();
    ASSERT_TRUE(p.host().wait_until(
        [](const Recording& r) { return state_follows(r, OVRA_STATE_BUFFERING, OVRA_STATE_PLAYING); }, 60s))
        << seen();

    const Recording r = p.host().snapshot();
    EXPECT_TRUE(state_follows(r, OVRA_STATE_PLAYING, OVRA_STATE_BUFFERING));
    ASSERT_FALSE(r.buffering_fills.empty());
    EXPECT_FLOAT_EQ(r.buffering_fills.front(), 0.0f) << "entering Buffering reports an empty fill";
    for (float fill : r.buffering_fills) EXPECT_TRUE(fill >= 0.0f && fill <= 1.0f) << fill;
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    EXPECT_GE(server.requests_to("/media/network.mp4").size(), 2u) << "the reader reconnected";
}

TEST(NetworkPlayback, ReadFailuresBeyondTheRetryBudgetEndInTheFatalError) {
    FakeServer server;
    server.serve_file("/media/network.mp4", playback_media("network.mp4"), "video/mp4");
    Faults cut;
    cut.truncate_after = 1'200'000;
    server.fail_next("GET", "/media/network.mp4", cut);
    Faults refused;
    refused.status = 503;
    server.set_faults("GET", "/media/network.mp4", refused);
    FfiCoreConfig config = testing::test_config();
    config.reconnect_retries = 0;  // the first failed read is already over budget
    config.packet_buffer_mb = 1;   // read ahead little, so the failure comes while playing
    // The clock follows the shown pictures, so however slowly the decoder starts, the pictures
    // before the cut are shown rather than dropped as late.
    HostedPlayer p(config, host_never_blocking());

    ASSERT_EQ(p.open(server.url("/media/network.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_ERROR, 60s));
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return !r.errors.empty(); }, 5s));

    const Recording r = p.host().snapshot();
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].code, OVRA_ERR_FAILED);
    EXPECT_EQ(r.errors[0].message, "Too many IO errors, giving up");
    EXPECT_FALSE(r.video_frames.empty()) << "the failure came after playback had started";
    EXPECT_EQ(r.states.back(), OVRA_STATE_ERROR);
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_ERROR});

    p.stop();
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_STOPPED});
}

}  // namespace
}  // namespace ovidra::playback_tests
