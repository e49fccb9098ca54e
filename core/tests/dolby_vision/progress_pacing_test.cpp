// Progress reports, visible continuity, the audio pacing frontier, the host audio consumer's wait
// and the System-A audio admission through the exports, on a System-A playback at 25 fps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/tests/dolby_vision/dv_host.h"
#include "testing/http/fake_server.h"

namespace ovidra::dv_tests {
namespace {

using namespace std::chrono_literals;

// Fills a progress record from two places: the seek and config generations come from the packet,
// the identities from the lane's decision at the moment of the call. The config generation goes
// into the sequence field. The decision is read anew each time, so the record must be built after
// the receipts it should reflect have been reduced.
FfiCompressedDvProgressFrontier progress_for(OvraPlayer* p, const FfiCompressedVideoPacket& k, int64_t pts_us) {
    const FfiCompressedDvLegDecision d = decision_of(p);
    FfiCompressedDvProgressFrontier r{};
    r.size = sizeof r;
    r.version = 2;
    r.minor_version = 2;
    r.source = d.bound_source;
    r.seek_generation = k.seek_generation;
    r.sequence = k.config_generation;
    r.display_identity = d.display_identity;
    r.probe_sequence = d.probe_sequence;
    r.output_identity_1 = d.output_identity_1;
    r.output_identity_2 = d.output_identity_2;
    r.submitted_progress_identity = d.submitted_progress_identity;
    r.pts_us = pts_us;
    r.probe_generation = d.probe_generation;
    r.packet_identity = d.packet_identity;
    return r;
}

// The tests below expect 1 when a report is taken, also when it repeats the same pts, and 2 when
// it is refused.
int32_t note(OvraPlayer* p, const FfiCompressedDvProgressFrontier& r) {
    return ovra_core_internal_note_compressed_dv_progress_frontier(p, &r);
}

// The packet callback walks the lane through its stages and sends five reports: one at packet 1,
// one at packet 2 and three at packet 6. It stores every result together with the snapshots, and
// the test body checks them once the flag is set.
TEST(DvProgress, AnchoredProgressMakesTheSystemAPicturesVisibleAndPacesAudio) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(63)), 1);
    std::mutex m;
    std::vector<int32_t> results;
    FfiCompressedDvVisibleContinuity continuity{};
    FfiAudioPacingFrontier frontier{};
    int32_t continuity_state = -1;
    // The lowest value lets the first packet's pts win the maximum, even a pts of 0.
    int64_t highest = INT64_MIN;
    int64_t reported = INT64_MIN;
    std::atomic<bool> done{false};
    host.on_packet([&](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
        // Held for the whole callback, because the test body reads the same results and snapshots
        // from its own thread while packets may still be arriving.
        std::lock_guard<std::mutex> lock(m);
        // Seconds become microseconds, so 0.04 s gives 40'000. Rounding matters because a product
        // that lands just under a whole number would lose a microsecond by truncation, and the
        // frontier check further down is exact.
        const int64_t pts = std::llround(k.pts * 1e6);
        if (nth == 1) {
            // No receipt has been reduced yet in this playback, so the progress identity is put in
            // by hand.
            FfiCompressedDvProgressFrontier early = progress_for(p, k, 0);
            early.submitted_progress_identity = 1;
            results.push_back(note(p, early));  // before the layer is up: 2
        }
        // Stage 1 is sent once, ahead of the first stage 4. Stage 4 then follows for every packet
        // and reports that packet as presented.
        if (nth == 1) reduce(p, receipt_for(p, k, 1));
        reduce(p, receipt_for(p, k, 4));
        // A maximum is kept instead of the last pts, so a packet with a lower pts than an earlier
        // one cannot pull the report back.
        highest = std::max(highest, pts);
        if (nth == 2) {
            // One microsecond above the highest presented pts is enough for a refusal, so the
            // limit is taken without any tolerance.
            results.push_back(note(p, progress_for(p, k, highest + 1)));  // above what was presented: 2
            reduce(p, receipt_for(p, k, 5));                              // the layer is ready
        }
        // By packet 6 the layer has been ready since packet 2, and four more packets have been
        // reported as presented.
        if (nth == 6 && !done) {
            results.push_back(note(p, progress_for(p, k, highest)));
            // 40'000 us is one picture at 25 fps.
            results.push_back(note(p, progress_for(p, k, highest - 40'000)));  // same identity, lower: 2
            // Repeating the accepted pts after the refusal shows that the lower report did not
            // move the frontier back.
            results.push_back(note(p, progress_for(p, k, highest)));           // same pts: 1
            reported = highest;
            // Both snapshots are taken right after the reports and inside the callback, so no
            // later packet can change the lane between the report and the reading.
            continuity_state = ovra_core_internal_get_compressed_dv_visible_continuity(p, 0, &continuity);
            ovra_core_internal_get_audio_pacing_frontier(p, 0, &frontier);
            // Set last, so a test thread woken by the flag finds every value written. The callback
            // still holds the mutex here, and the test takes it before it reads.
            done = true;
        }
    });
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([&](const Events&) { return done.load(); }));
    std::lock_guard<std::mutex> lock(m);
    // The indexes below follow the order of the calls: 0 from packet 1, 1 from packet 2, and 2 to
    // 4 from packet 6. The assertion stops the test before a missing entry is read.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0], 2);
    EXPECT_EQ(results[1], 2);
    EXPECT_EQ(results[2], 1);
    EXPECT_EQ(results[3], 2);
    EXPECT_EQ(results[4], 1);
    // With an anchor the state is 2. A playback that is open but has presented nothing answers 1,
    // as the window test below shows.
    EXPECT_EQ(continuity_state, 2);
    EXPECT_EQ(continuity.visible, 1u);
    EXPECT_NE(continuity.continuity_anchor_generation, 0u);
    // Two pictures at 25 fps: 2 * 40'000 us.
    EXPECT_EQ(continuity.window_us, 80'000);
    EXPECT_EQ(continuity.slack_us, 1'000);
    EXPECT_EQ(continuity.hold_us, 500'000);
    // The anchor was set moments before the snapshot, so its age must still lie inside the 500'000
    // us hold.
    EXPECT_LE(continuity.anchor_age_us, continuity.hold_us);
    EXPECT_EQ(frontier.state, 2u);
    // The audio frontier stands at the accepted report, not at the refused one 40'000 us below it.
    EXPECT_EQ(frontier.frontier_pts_us, reported);
    // The state and the record go unchanged into the predicate on the buffering side, which ties
    // the two exports together.
    EXPECT_EQ(ovra_buffering_system_a_visible_continuity_is_recent(0, continuity_state, &continuity), 1);
    // Another seek generation is not this lane's.
    FfiCompressedDvVisibleContinuity other{};
    // The 3 passed in is a seek generation, the 3 returned is a status. This playback has had no
    // seek, so the lane's own generation is 0.
    EXPECT_EQ(ovra_core_internal_get_compressed_dv_visible_continuity(player.get(), 3, &other), 3);
    EXPECT_EQ(other.current_seek_generation, 0);
}

// A wait is taken, found still held across a pause, released, taken again after resuming, and then
// ended by a stop. The release call tells the two endings apart: 1 when the wait was still
// current, 2 when the stop had already ended it.
TEST(DvProgress, TheConsumerWaitSurvivesAPauseAndNotAStop) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(63)), 1);
    present_every_packet(host);
    // Slows the host to about one picture time per packet, so the playback is still running while
    // the test thread makes its calls.
    host.set_packet_delay(40ms);
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([](const Events& e) { return e.packets.size() >= 2; }));
    OvraPlayer* p = player.get();
    const int64_t source = decision_of(p).bound_source;
    FfiAudioPacingConsumerWait wait{};
    // The revision is read in the call itself and not kept in a variable, because the packet
    // callback goes on reducing receipts in the meantime.
    ASSERT_EQ(ovra_core_internal_begin_audio_pacing_consumer_wait(p, 0, source, lane_revision(p), &wait), 1);
    FfiAudioPacingConsumerWait again{};
    // A second begin while one is held answers 3. It gets a record of its own, so the refused call
    // cannot touch the one that is needed for the release.
    EXPECT_EQ(ovra_core_internal_begin_audio_pacing_consumer_wait(p, 0, source, lane_revision(p), &again), 3);
    ovra_pause(p);
    ASSERT_TRUE(host.wait_for_state(OVRA_STATE_PAUSED));
    // Still 3 after the pause, which proves that the first wait is held and was not dropped on the
    // way.
    EXPECT_EQ(ovra_core_internal_begin_audio_pacing_consumer_wait(p, 0, source, lane_revision(p), &again), 3);
    EXPECT_EQ(ovra_core_internal_release_audio_pacing_consumer_wait_if_current(p, &wait), 1);
    ovra_play(p);
    // Looks at the last state, because PLAYING is already in the history from before the pause and
    // a search through the whole list would succeed at once.
    ASSERT_TRUE(host.wait_until([](const Events& e) { return e.states.back() == OVRA_STATE_PLAYING; }));
    ASSERT_EQ(ovra_core_internal_begin_audio_pacing_consumer_wait(p, 0, source, lane_revision(p), &wait), 1);
    ovra_stop(p);
    EXPECT_EQ(ovra_core_internal_release_audio_pacing_consumer_wait_if_current(p, &wait), 2);
}

// Packet 2 takes a consumer wait, turns it into an admission lease, reports that lease as
// exhausted and then stays in the callback until the handoff has passed. The playback must then
// end with the same reason in the lane action and in the error.
TEST(DvProgress, AnExhaustedSystemAudioAdmissionWhoseHandoffPassesFailsThePlayback) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(63)), 1);
    std::atomic<int32_t> lease_class{-1};
    std::atomic<int32_t> exhausted{-1};
    SystemAudioAdmissionHandoff handoff{};
    host.on_packet([&](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
        if (nth == 1) reduce(p, receipt_for(p, k, 1));
        reduce(p, receipt_for(p, k, 4));
        if (nth != 2) return;
        const int64_t source = decision_of(p).bound_source;
        FfiAudioPacingConsumerWait wait{};
        // Without a wait there is no queue serial to lease against. Both results then stay at -1
        // and the checks below fail.
        if (ovra_core_internal_begin_audio_pacing_consumer_wait(p, 0, source, lane_revision(p), &wait) != 1) return;
        SystemAudioAdmissionLease lease{};
        // This handoff is a mere output of the capture. The one that is waited on is filled by the
        // exhausted report.
        SystemAudioAdmissionHandoff none{};
        lease_class =
            ovra_compressed_dv_capture_system_audio_admission_lease(p, 1, wait.audio_queue_serial, &lease, &none);
        exhausted = ovra_compressed_dv_note_system_audio_admission_exhausted(p, &lease, &handoff);
        // The host takes its time inside the callback: no packet is refused meanwhile.
        int32_t waited = 0;
        // Ends on answer 3 or after 400 calls, so the callback returns even if that answer does
        // not come.
        for (int i = 0; i < 400 && waited != 3; ++i)
            waited = ovra_compressed_dv_wait_for_system_audio_admission_handoff(p, &handoff);
    });
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([](const Events& e) { return !e.errors.empty(); }, 30s));
    EXPECT_EQ(lease_class.load(), 2);
    EXPECT_EQ(exhausted.load(), 1);
    const Events e = host.snapshot();
    // Guards the indexing of the first action below.
    ASSERT_FALSE(e.actions.empty());
    EXPECT_EQ(e.actions[0].flag, 1);
    EXPECT_EQ(e.actions[0].reason, "typed_dv_audio_admission_exhausted");
    EXPECT_EQ(e.errors[0].first, OVRA_ERR_UNSUPPORTED);
    EXPECT_EQ(e.errors[0].second, "typed_dv_audio_admission_exhausted");
}

// The file is opened but not played, so the windows must come from the stream's frame rate alone.
// The window is two pictures: 2 * 40'000 us at 25 fps and 2 * 1'000'000 us at 1 fps. The slack
// stays at 1'000 us in both cases.
TEST(DvProgress, TheContinuityWindowsFollowTheFrameRate) {
    struct Case {
        const char* file;
        int64_t window_us;
        int64_t slack_us;
        int64_t hold_us;
    };
    // 25 fps: 12 frames are 0.48 s, raised to 0.5 s; 1 fps: 12 s, held at 5 s.
    for (const Case c :
         {Case{"dovi_p5.mkv", 80'000, 1'000, 500'000}, Case{"dovi_p5_1fps.mkv", 2'000'000, 1'000, 5'000'000}}) {
        SCOPED_TRACE(c.file);
        DvHost host;
        DvPlayer player(dv_config(true), host);
        ASSERT_EQ(submit(player.get(), make_probe(63)), 1);
        ASSERT_EQ(ovra_open(player.get(), dovi_media(c.file).c_str()), 0);
        FfiCompressedDvVisibleContinuity continuity{};
        EXPECT_EQ(ovra_core_internal_get_compressed_dv_visible_continuity(player.get(), 0, &continuity), 1);
        EXPECT_EQ(continuity.window_us, c.window_us);
        EXPECT_EQ(continuity.slack_us, c.slack_us);
        EXPECT_EQ(continuity.hold_us, c.hold_us);
    }
}

// The first video packet arms the consumer wait, and audio delivery is blocked until that has
// happened. With delivery held back, the reader fills the audio queue past its normal limit, which
// the test recognises by the log line.
TEST(DvProgress, HeldBackAudioEntersTheBoundedReserveUnderTheConsumerLease) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    OvraPlayer* p = player.get();
    ASSERT_EQ(submit(p, make_probe(63)), 1);
    std::mutex m;
    std::condition_variable began;
    FfiAudioPacingConsumerWait wait{};
    // The value -1 means not tried yet. The audio callback waits for it to change, so a refused
    // begin also lets the audio go on, and the refusal shows up in the check at the end.
    int32_t armed = -1;
    host.on_packet([&](OvraPlayer* q, const FfiCompressedVideoPacket& k, size_t nth) {
        if (nth == 1) reduce(q, receipt_for(q, k, 1));
        reduce(q, receipt_for(q, k, 4));
        if (nth != 1) return;
        // Taken after the receipts, so the lane calls above run without it. The result and the
        // wait record are then published together.
        std::lock_guard<std::mutex> lock(m);
        armed = ovra_core_internal_begin_audio_pacing_consumer_wait(q, 0, decision_of(q).bound_source, lane_revision(q),
                                                                    &wait);
        began.notify_all();
    });
    // Audio delivered before the wait begins is gone from the queue: a lane that ran ahead of the
    // first video packet could leave too little to fill it. The audio waits for it (bounded).
    host.on_audio([&] {
        // The condition variable gives up the mutex while it waits, so the packet callback can
        // still get in to arm the wait. Later deliveries find the value changed and pass straight
        // through.
        std::unique_lock<std::mutex> lock(m);
        began.wait_for(lock, 5s, [&] { return armed != -1; });
    });
    // Cleared before the open, so lines from earlier tests in the same process cannot satisfy the
    // count below.
    clear_core_log();
    // Six seconds of audio: more packets than the queue's normal limit, none delivered while the wait holds.
    ASSERT_EQ(ovra_open(p, dovi_media("dovi_p5_1fps.mkv").c_str()), 0);
    ovra_play(p);
    // The count of 129 is the first one above the limit of 128, so the line marks the very step
    // into the reserve.
    const std::string line = "read_thread: System-A audio entered bounded FIFO reserve (count=129 normal_limit=128";
    // The audio lane looks at the wait only before it delivers a frame: a lane that looked just before
    // the wait began still takes its next packet, so the queue may cross its normal limit twice.
    ASSERT_TRUE(host.wait_until([&](const Events&) { return count_core_log(line) >= 1; }));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(armed, 1);
    // Answer 1 shows that the wait was still current all the time the queue ran over its limit.
    EXPECT_EQ(ovra_core_internal_release_audio_pacing_consumer_wait_if_current(p, &wait), 1);
}

// The same slow server is played twice, and the host's progress reports are the one difference.
// With them the playback must reach its end without buffering, without them it must buffer.
TEST(DvProgress, ReportedPicturesKeepAThrottledNetworkPlaybackPlaying) {
    struct Case {
        const char* name;
        bool report_progress;
        bool buffers;
    };
    for (const Case c : {Case{"pictures reported", true, false}, Case{"no report", false, true}}) {
        SCOPED_TRACE(c.name);
        ovidra::testing::FakeServer server;
        server.serve_file("/dovi_p5.mkv", dovi_media("dovi_p5.mkv"), "video/x-matroska");
        ovidra::testing::Faults slow;
        slow.bytes_per_second = 40 * 1024;  // about twice the media's time to read it
        server.set_faults("GET", "/dovi_p5.mkv", slow);
        DvHost host;
        DvPlayer player(dv_config(true), host);
        ASSERT_EQ(submit(player.get(), make_probe(63)), 1);
        std::mutex m;
        int64_t highest = INT64_MIN;
        std::vector<int32_t> refused;
        host.on_packet([&](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
            std::lock_guard<std::mutex> lock(m);
            if (nth == 1) reduce(p, receipt_for(p, k, 1));
            reduce(p, receipt_for(p, k, 4));
            // The template argument is spelled out because llround returns long long, which need
            // not be the same type as int64_t, and deduction fails on two different types.
            highest = std::max<int64_t>(highest, std::llround(k.pts * 1e6));
            if (nth == 2) reduce(p, receipt_for(p, k, 5));
            // The core hears of the first pictures only; later the host's progress alone tells.
            if (nth <= 4) ovra_note_video_output_presented(p);
            // Reports start at packet 3, since the layer is made ready at packet 2 and an earlier
            // report would be refused.
            if (c.report_progress && nth >= 3) {
                const int32_t noted = note(p, progress_for(p, k, highest));
                if (noted != 1) refused.push_back(noted);
            }
        });
        clear_core_log();
        ASSERT_EQ(ovra_open(player.get(), server.url("/dovi_p5.mkv").c_str()), 0);
        ovra_play(player.get());
        // Searches the whole history, because a playback may have left BUFFERING again by the time
        // the predicate runs.
        auto buffered = [](const Events& e) {
            return std::find(e.states.begin(), e.states.end(), OVRA_STATE_BUFFERING) != e.states.end();
        };
        // Whichever comes first ends the wait. If the playback has not buffered by then, it has
        // reached its end, and that is what the first case needs.
        ASSERT_TRUE(host.wait_until([&](const Events& e) { return ended(e) || buffered(e); }, 60s));
        const Events e = host.snapshot();
        EXPECT_EQ(buffered(e), c.buffers);
        // The log line ties the result to the continuity rule: it must appear when pictures are
        // reported and be absent when they are not.
        EXPECT_EQ(count_core_log("ovra_buffering_system_a_visible_continuity_preserved") > 0, c.report_progress);
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(refused.empty());
    }
}

// The switch must end the wait by itself, and the playback must then run to its end without an
// error.
TEST(DvProgress, AnAudioTrackSwitchReleasesTheConsumerWait) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(63)), 1);
    present_every_packet(host);
    host.set_packet_delay(40ms);
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5_two_audio.mkv").c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([](const Events& e) { return e.packets.size() >= 2; }));
    OvraPlayer* p = player.get();
    const int64_t source = decision_of(p).bound_source;
    FfiAudioPacingConsumerWait wait{};
    ASSERT_EQ(ovra_core_internal_begin_audio_pacing_consumer_wait(p, 0, source, lane_revision(p), &wait), 1);
    ASSERT_EQ(ovra_select_audio_track(p, 1), 0);
    // Asked directly after the switch with no waiting in between, so the wait must have ended
    // before the select call returned.
    EXPECT_EQ(ovra_core_internal_release_audio_pacing_consumer_wait_if_current(p, &wait), 2)
        << "the wait armed for the old track ended with the switch";
    ASSERT_TRUE(host.wait_until(ended));
    const Events e = host.snapshot();
    EXPECT_EQ(e.states.back(), OVRA_STATE_COMPLETED);
    // The streamed part is evaluated only when the check fails, that is, when the list has a first
    // element to read.
    EXPECT_TRUE(e.errors.empty()) << e.errors.front().first << " " << e.errors.front().second;
}

// Without sound the clock runs from the first packet the host decodes, and ends at the last
// picture.
TEST(DvProgress, WithoutSoundThePositionMovesWithTheCompressedPictures) {
    DvHost host(DvHost::Slots{false, true, true});
    present_every_packet(host);
    host.set_packet_delay(40ms);  // a display at 25 fps
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(63)), 1);
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5_silent.mkv").c_str()), 0);
    ovra_play(player.get());
    // Both loops below measure from this one start, so the second gets what is left of 30 s and
    // not a fresh 30 s.
    const auto started = std::chrono::steady_clock::now();
    // The position is polled because no host event reports it. Half a second is about twelve
    // pictures of 40 ms.
    while (ovra_get_current_time(player.get()) < 0.5) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, 20s)
            << "position stuck at " << ovra_get_current_time(player.get());
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(host.wait_for_state(OVRA_STATE_COMPLETED));
    // The position may still be short of the end when the COMPLETED state arrives, so this goes on
    // polling and does not check just once.
    while (ovra_get_current_time(player.get()) < 1.9) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, 30s)
            << "completed at " << ovra_get_current_time(player.get());
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace
}  // namespace ovidra::dv_tests
