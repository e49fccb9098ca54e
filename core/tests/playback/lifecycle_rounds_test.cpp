// Repeated create, open, play, stop and destroy, with the stop or destroy also made from inside
// the player's own callbacks; what a stop leaves of the medium.
#include <gtest/gtest.h>

#include "core/tests/playback/playback_media.h"

namespace ovidra::playback_tests {
namespace {

enum class Ending {
    kStopFromHost,        // ovra_stop on the test thread
    kStopFromVideoFrame,  // ovra_stop inside a video-frame callback (video worker)
    kStopFromAudioFrame,  // ovra_stop inside an audio-frame callback (audio worker)
    kDestroyFromState,    // ovra_destroy inside the Playing state callback
};

const char* name_of(Ending e) {
    switch (e) {
        case Ending::kStopFromHost:
            return "stop from host";
        case Ending::kStopFromVideoFrame:
            return "stop from video frame";
        case Ending::kStopFromAudioFrame:
            return "stop from audio frame";
        case Ending::kDestroyFromState:
            return "destroy from state";
    }
    return "?";
}

void play_one_round(Ending ending) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    RecordingHost& host = p.host();
    switch (ending) {
        case Ending::kStopFromHost:
            break;
        case Ending::kStopFromVideoFrame:
            host.call_on_video_frame(3, [](OvraPlayer* player) { ovra_stop(player); });
            break;
        case Ending::kStopFromAudioFrame:
            host.call_on_audio_frame(3, [](OvraPlayer* player) { ovra_stop(player); });
            break;
        case Ending::kDestroyFromState:
            host.call_on_state(OVRA_STATE_PLAYING, [](OvraPlayer* player) { ovra_destroy(player); });
            break;
    }

    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    p.play();
    if (ending == Ending::kDestroyFromState) p.release();
    if (ending == Ending::kStopFromHost) {
        ASSERT_TRUE(host.wait_for_video_frames(3, 10s));
        p.stop();
    }
    // Whoever stopped, the host sees exactly one final Stopped and nothing after it.
    ASSERT_TRUE(host.wait_for_state(OVRA_STATE_STOPPED, 10s));
    if (p.get()) {
        EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_STOPPED});
        p.destroy();
    }
    const Recording r = host.snapshot();
    EXPECT_EQ(r.count_state(OVRA_STATE_STOPPED), 1u);
    EXPECT_EQ(r.states.back(), OVRA_STATE_STOPPED);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    EXPECT_EQ(std::vector<int32_t>(r.states.begin(), r.states.begin() + 3),
              (std::vector<int32_t>{OVRA_STATE_OPENING, OVRA_STATE_READY, OVRA_STATE_PLAYING}));
}

TEST(LifecycleRounds, FiftyRoundsOfCreateOpenPlayStopDestroy) {
    const Ending endings[] = {Ending::kStopFromHost, Ending::kStopFromVideoFrame, Ending::kStopFromAudioFrame,
                              Ending::kDestroyFromState};
    for (int round = 0; round < 50; ++round) {
        const Ending ending = endings[round % 4];
        SCOPED_TRACE(::testing::Message() << "round " << round << ": " << name_of(ending));
        play_one_round(ending);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(LifecycleRounds, OnePlayerReopensAfterEachStop) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        p.host().clear();
        ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
        EXPECT_EQ(p.open(shared_media("h264_aac.mp4")), -1) << "an open is admitted only while Stopped";
        p.play();
        ASSERT_TRUE(p.host().wait_for_audio_frames(3, 10s));
        p.stop();
        EXPECT_EQ(p.host().snapshot().states,
                  (std::vector<int32_t>{OVRA_STATE_OPENING, OVRA_STATE_READY, OVRA_STATE_PLAYING, OVRA_STATE_STOPPED}));
    }
}

// A stop forgets the medium: the synchronisation policy read afterwards is that of a player
// with nothing open, not the one cached for the file.
TEST(LifecycleRounds, AStopForgetsTheSyncPolicyOfTheMedium) {
    HostedPlayer never_opened(testing::test_config(), host_never_blocking());
    const SyncPolicy empty = ovra_make_sync_policy(never_opened.get());
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(shared_media("h264_aac.ts")), OVRA_OK);  // a transport stream: profile 3
    p.play();
    ASSERT_TRUE(p.host().wait_for_audio_frames(3, 10s));
    const SyncPolicy playing = ovra_make_sync_policy(p.get());
    ASSERT_EQ(playing.profile, 3);
    ASSERT_NE(playing.profile, empty.profile);
    p.stop();
    const SyncPolicy stopped = ovra_make_sync_policy(p.get());
    EXPECT_EQ(stopped.profile, empty.profile);
    EXPECT_EQ(stopped.transport, empty.transport);
}

}  // namespace
}  // namespace ovidra::playback_tests
