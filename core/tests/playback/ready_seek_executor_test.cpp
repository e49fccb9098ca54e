// A seek asked for while the player is Ready runs on the asking thread. A seek, a stop or a play
// asked for from one of its own callbacks (its landing receipt) waits for it and runs after it,
// in the order stop, seek, play.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "core/tests/playback/playback_media.h"

namespace ovidra::playback_tests {
namespace {

// Landing receipts seen by the test's own registration; `inside` runs inside the first one.
struct Landings {
    // Guards `receipts`. It is not recursive, so `count()` must not be called by a thread that
    // already holds it.
    std::mutex mutex;
    std::vector<FfiSeekLandingTerminalReceiptV1> receipts;
    // Set this before the first seek is admitted: `on_terminal` moves it out on the first receipt,
    // so it runs at most once.
    std::function<void(OvraPlayer*)> inside;

    size_t count() {
        std::lock_guard lock(mutex);
        return receipts.size();
    }

    static void on_terminal(OvraPlayer* p, const FfiSeekLandingTerminalReceiptV1* r, void* user) {
        auto* self = static_cast<Landings*>(user);
        // Filled under the lock but called after it is released: `inside` may call `count()`, or
        // ask for a seek whose receipt re-enters this function, and either would deadlock on
        // `mutex`.
        std::function<void(OvraPlayer*)> run;
        {
            std::lock_guard lock(self->mutex);
            self->receipts.push_back(*r);
            // The receipt is pushed before this test, so the first landing sees size 1. The
            // landing of a seek asked from `inside` sees 2 and does not start another round.
            if (self->receipts.size() == 1) run = std::move(self->inside);
        }
        if (run) run(p);
    }

    void attach(OvraPlayer* p) {
        const FfiSeekLandingTerminalCallbackV1 registration{sizeof(FfiSeekLandingTerminalCallbackV1), 1, 1,
                                                            &Landings::on_terminal, this};
        ASSERT_EQ(ovra_set_seek_landing_terminal_callback_v1(p, &registration), 0);
    }
};

// Opens the 10 s file and leaves the player Ready, with the test's landing registration.
void open_ready(HostedPlayer& p, Landings& landings) {
    ASSERT_EQ(p.open(shared_media("h264_aac.mp4")), OVRA_OK);
    ASSERT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_READY});
    landings.attach(p.get());
}

TEST(ReadySeekExecutor, ASeekAskedFromItsLandingRunsAfterItAsQueued) {
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    Landings landings;
    open_ready(p, landings);
    // A value other than the expected 0, so the check below also fails if the callback never ran.
    int32_t asked = -100;
    size_t landed_when_asked = 0;
    landings.inside = [&](OvraPlayer* player) {
        asked = ovra_seek(player, 6.0);
        // The first receipt is already stored, so this reads 1 if the seek to 6.0 was only queued.
        // Had it landed inside `ovra_seek`, its receipt would make it 2.
        landed_when_asked = landings.count();
    };

    // Nothing waits after this call: a Ready player seeks on this thread, so both landings must be
    // recorded by the time it returns.
    admit(p.get(), 2.0);
    EXPECT_EQ(asked, 0) << "refused inside the ready-state seek";
    EXPECT_EQ(landed_when_asked, 1u) << "ran inside the first seek's callback instead of after it";
    ASSERT_EQ(landings.count(), 2u) << "the queued seek did not run when the first ended";
    {
        std::lock_guard lock(landings.mutex);
        EXPECT_EQ(landings.receipts[0].terminal_kind, uint32_t{OVRA_SEEK_LANDED});
        EXPECT_EQ(landings.receipts[1].terminal_kind, uint32_t{OVRA_SEEK_LANDED});
        // Receipts carry microseconds, so 6.0 s is 6'000'000; this tells the queued seek from the
        // admitted one at 2.0 s.
        EXPECT_EQ(landings.receipts[1].target_us, 6'000'000);
    }
    EXPECT_EQ(ovra_get_current_time(p.get()), 6.0);
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_READY});

    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(1, 10s));
    EXPECT_NEAR(p.host().snapshot().video_frames.front().pts, 6.0, 0.05) << "playback did not start at the queued seek";
}

TEST(ReadySeekExecutor, AStopAskedFromItsLandingRunsAfterIt) {
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    Landings landings;
    open_ready(p, landings);
    uint32_t state_after_stop = 0;
    landings.inside = [&](OvraPlayer* player) {
        ovra_stop(player);
        // Read while still inside the landing callback, to show that the stop has been queued and
        // not yet carried out.
        state_after_stop = ovra_get_state(player);
    };

    admit(p.get(), 2.0);
    EXPECT_EQ(state_after_stop, uint32_t{OVRA_STATE_READY}) << "the stop ran inside the seek's callback";
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_STOPPED}) << "the queued stop did not run";
    ASSERT_EQ(landings.count(), 1u);
    EXPECT_EQ(landings.receipts[0].terminal_kind, uint32_t{OVRA_SEEK_LANDED});
    EXPECT_EQ(p.host().snapshot().last_state(), OVRA_STATE_STOPPED);
}

TEST(ReadySeekExecutor, APlayAndASeekAskedTogetherRunSeekFirstThenPlay) {
    HostedPlayer p(testing::test_config(), host_at_speed(1.0));
    Landings landings;
    open_ready(p, landings);
    // The play is asked for before the seek on purpose: running them in the order asked would
    // start playback from the 2.0 s landing.
    landings.inside = [&](OvraPlayer* player) {
        ovra_play(player);
        EXPECT_EQ(ovra_get_state(player), uint32_t{OVRA_STATE_READY}) << "the play ran inside the seek's callback";
        EXPECT_EQ(ovra_seek(player, 5.0), 0);
    };

    admit(p.get(), 2.0);
    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_PLAYING, 10s));
    ASSERT_EQ(landings.count(), 2u);
    ASSERT_TRUE(p.host().wait_for_video_frames(1, 10s));
    // The first frame shown tells the order: near 5.0 means the seek ran before the play, near 2.0
    // that it did not.
    EXPECT_NEAR(p.host().snapshot().video_frames.front().pts, 5.0, 0.05) << "played before the queued seek ran";
}

}  // namespace
}  // namespace ovidra::playback_tests
