// The end-of-stream drain under its test faults and barriers, and the output tail it leaves for
// the terminal receipt and claim, on a 4 s local file played as fast as the host shows it. A
// Completed medium replays only through play (its seek), so the claims are tried with play.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/playback/playback_media.h"
#include "testing/bluray/bdmv_files.h"
#include "testing/bluray/m2ts_scan.h"

namespace ovidra::playback_tests {
namespace {

// Drives an opened player through exported test hooks that are armed before play, because each
// names the drain it applies to, here the first end of stream in the opening epoch. The tests then
// poll the counters and release calls until the drain reaches the wanted point, and judge the
// outcome from the host's recording of states, errors and frames. The tail tests play media whose
// pictures stop before the stated duration, one of them a disc image built on the spot. The last
// tests read the terminal receipt and pass its generation, identity and token back as a claim.
constexpr uint64_t kFirstDrain = 1;  // a fresh player's first end of stream
constexpr uint64_t kOpenEpoch = 1;   // the seek epoch of an open without seeks

// Polls an export until it answers 1: the machine may be slow, the core keeps going.
template <typename Call>
bool eventually(Call call) {
    // Gives up after 20,000 sleeps of 1 ms, so at least 20 s. The answer must equal 1 exactly: a
    // counter passed in directly would be missed if it went from 0 to 2 between two polls.
    for (int i = 0; i < 20'000; ++i) {
        if (call() == 1) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Each case gets its own player, since the fault is bound to the first drain of a fresh one. The
// fault must end playback with exactly one error and no Completed state.
TEST(EofDrainFaults, AFaultedLaneEndsTheMediumWithItsError) {
    const struct {
        const char* what;
        uint32_t worker;
        int32_t kind;
        // Microseconds: 300'000 lets the stalled lane run 0.3 s past the start of its deadline.
        // Only kind 2 may carry a deadline, so the kind 1 rows keep 0.
        int64_t deadline_us;
        const char* error;
    } cases[] = {
        {"video reports failure", OVRA_WORKER_VIDEO, 1, 0, "Required decoder failed during EOF drain"},
        {"audio reports failure", OVRA_WORKER_AUDIO, 1, 0, "Required decoder failed during EOF drain"},
        {"video stalls past its deadline", OVRA_WORKER_VIDEO, 2, 300'000,
         "Required decoder timed out during EOF drain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostedPlayer p(testing::test_config(), host_never_blocking());
        ASSERT_EQ(p.open(playback_media("stereo.mp4")), OVRA_OK);
        ASSERT_EQ(ovra_test_arm_eof_drain_fault(p.get(), c.worker, c.kind, kFirstDrain, kOpenEpoch, c.deadline_us), 1);
        p.play();
        // Waits for the error rather than for completion, because a faulted drain must never
        // report Completed.
        ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return !r.errors.empty(); }, 20s));
        const Recording r = p.host().snapshot();
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].code, OVRA_ERR_DRAIN);
        EXPECT_EQ(r.errors[0].message, c.error);
        EXPECT_EQ(r.count_state(OVRA_STATE_COMPLETED), 0u);
    }
}

// Nothing is opened or played here, so only the arming rules are tested; the tokens 4 and 5 never
// meet a real drain.
TEST(EofDrainFaults, FaultsAndBarriersArmOnceAndOnlyWithSoundArguments) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    OvraPlayer* player = p.get();
    const struct {
        const char* what;
        uint32_t worker;
        int32_t kind;
        uint64_t generation;
        uint64_t epoch;
        int64_t deadline_us;
    } refused[] = {
        {"the read worker", OVRA_WORKER_READ, 1, 1, 1, 0},
        {"kind 3", OVRA_WORKER_VIDEO, 3, 1, 1, 0},
        {"generation 0", OVRA_WORKER_VIDEO, 1, 0, 1, 0},
        {"epoch 0", OVRA_WORKER_VIDEO, 1, 1, 0, 0},
        {"a negative deadline", OVRA_WORKER_VIDEO, 2, 1, 1, -1},
        {"a deadline on kind 1", OVRA_WORKER_VIDEO, 1, 1, 1, 5},
    };
    // Each row spoils one argument of an otherwise accepted call. A refusal must also leave the
    // slot free, or the valid arming that follows would fail.
    for (const auto& c : refused)
        EXPECT_EQ(ovra_test_arm_eof_drain_fault(player, c.worker, c.kind, c.generation, c.epoch, c.deadline_us), 0)
            << c.what;
    EXPECT_EQ(ovra_test_arm_eof_drain_fault(player, OVRA_WORKER_AUDIO, 2, 4, 1, 1000), 1);
    // Its arguments are sound and name another worker and generation, so the refusal can only come
    // from the fault already armed: the slot is one per player, not one per lane.
    EXPECT_EQ(ovra_test_arm_eof_drain_fault(player, OVRA_WORKER_VIDEO, 1, 5, 1, 0), 0) << "one fault at a time";

    EXPECT_EQ(ovra_test_set_eof_timeout_barrier(player, 0), 0);
    EXPECT_EQ(ovra_test_set_eof_timeout_barrier(player, 4), 1);
    EXPECT_EQ(ovra_test_set_eof_timeout_barrier(player, 5), 0) << "armed already";
    // Unlike the other two barriers, which below are released without any drain having run, this
    // one can be released only after a drain has entered it. The timeout barrier test relies on
    // that refusal to know when the deadline has passed.
    EXPECT_EQ(ovra_test_release_eof_timeout_barrier(player, 4), 0) << "not entered";
    EXPECT_EQ(ovra_test_set_eof_failure_barrier(player, 4), 1);
    EXPECT_EQ(ovra_test_release_eof_failure_barrier(player, 5), 0) << "another token";
    EXPECT_EQ(ovra_test_release_eof_failure_barrier(player, 4), 1);
    EXPECT_EQ(ovra_test_set_eof_decoder_input_barrier(player, OVRA_WORKER_SUBTITLE, 4), 0) << "video or audio only";
    EXPECT_EQ(ovra_test_set_eof_decoder_input_barrier(player, OVRA_WORKER_AUDIO, 4), 1);
    EXPECT_EQ(ovra_test_release_eof_decoder_input_barrier(player, OVRA_WORKER_VIDEO, 4), 0) << "another worker";
    EXPECT_EQ(ovra_test_release_eof_decoder_input_barrier(player, OVRA_WORKER_AUDIO, 4), 1);

    EXPECT_EQ(ovra_test_arm_eof_drain_fault(nullptr, OVRA_WORKER_VIDEO, 1, 1, 1, 0), 0);
    EXPECT_EQ(ovra_test_set_eof_timeout_barrier(nullptr, 1), 0);
    // A null player yields a zeroed snapshot instead of a failure code, so a caller can't tell it
    // from a player that has dispatched nothing.
    const FfiEofDecoderInputDispatchSnapshot none = ovra_test_get_eof_decoder_input_dispatch_snapshot(nullptr);
    EXPECT_EQ(none.dispatch_count, 0u);
    EXPECT_EQ(none.last_stale_drain_generation, 0u);
}

// The timeout barrier holds the drain at its deadline: nothing is published until it is let go.
TEST(EofDrainBarriers, TheTimeoutBarrierHoldsTheExpiredDrainUntilReleased) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("stereo.mp4")), OVRA_OK);
    // Both hooks must be in place before play: the stall makes the video lane miss its 0.2 s
    // deadline, and the barrier then catches the expired drain before its error goes out.
    ASSERT_EQ(ovra_test_arm_eof_drain_fault(p.get(), OVRA_WORKER_VIDEO, 2, kFirstDrain, kOpenEpoch, 200'000), 1);
    ASSERT_EQ(ovra_test_set_eof_timeout_barrier(p.get(), kFirstDrain), 1);
    p.play();
    // The count settles at 1 because the stalled video never hands its end of input over, so the
    // exact comparison in the polling helper holds.
    ASSERT_TRUE(eventually([&] { return ovra_test_get_eof_decoder_input_dispatch_snapshot(p.get()).dispatch_count; }))
        << "the audio handed its end of input over";
    ASSERT_TRUE(p.host().wait_for_audio_frames(1, 10s));
    // Released only once the drain has entered the barrier, which is past its deadline.
    ASSERT_TRUE(eventually([&] { return ovra_test_release_eof_timeout_barrier(p.get(), kFirstDrain); }));
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return !r.errors.empty(); }, 20s));
    const Recording r = p.host().snapshot();
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].message, "Required decoder timed out during EOF drain");
}

// The video worker holds before its end-of-input hand-over; the audio's is counted meanwhile,
// and once released both are, under the current epoch.
TEST(EofDrainBarriers, TheDecoderInputBarrierHoldsOneWorkerAndTheDispatchesAreCounted) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("stereo.mp4")), OVRA_OK);
    ASSERT_EQ(ovra_test_set_eof_decoder_input_barrier(p.get(), OVRA_WORKER_VIDEO, kFirstDrain), 1);
    p.play();
    // Only the audio can be counted while the video is held, so reaching 1 shows that the lanes
    // hand over independently. The barrier is still closed at this point, which makes the check
    // for Completed below free of races.
    ASSERT_TRUE(eventually(
        [&] { return ovra_test_get_eof_decoder_input_dispatch_snapshot(p.get()).dispatch_count == 1 ? 1 : 0; }));
    EXPECT_NE(p.host().snapshot().last_state(), OVRA_STATE_COMPLETED) << "the video has not drained";
    ASSERT_EQ(ovra_test_release_eof_decoder_input_barrier(p.get(), OVRA_WORKER_VIDEO, kFirstDrain), 1);
    ASSERT_TRUE(p.host().wait_for_completion(20s));
    const FfiEofDecoderInputDispatchSnapshot s = ovra_test_get_eof_decoder_input_dispatch_snapshot(p.get());
    // One dispatch from the audio and one from the released video; a repeated hand-over would show
    // as 3.
    EXPECT_EQ(s.dispatch_count, 2u);
    EXPECT_EQ(s.stale_epoch_dispatch_count, 0u);
    EXPECT_TRUE(p.host().snapshot().errors.empty());
}

// A seek issued while a lane stalls in the drain supersedes it: playback goes on from the seek
// and completes at the next end of stream without an error.
TEST(EofDrainBarriers, ASeekDuringTheDrainSupersedesItAndPlaybackCompletesLater) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("stereo.mp4")), OVRA_OK);
    // The fault names drain 1 of epoch 1, so it should not touch the drain that playback reaches
    // after the seek. That is what lets the later end of stream complete.
    ASSERT_EQ(ovra_test_arm_eof_drain_fault(p.get(), OVRA_WORKER_VIDEO, 2, kFirstDrain, kOpenEpoch, 0), 1);
    p.play();
    ASSERT_TRUE(eventually([&] { return ovra_test_get_eof_decoder_input_dispatch_snapshot(p.get()).dispatch_count; }))
        << "the drain runs";
    // The receipt's generation is kept to recognise frames that belong to this seek; frames shown
    // before it carry another generation.
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 2.0);
    ASSERT_TRUE(p.host().wait_for_completion(20s));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    // Exactly one Completed: the superseded drain must not publish its own on top of the one from
    // the second end of stream.
    EXPECT_EQ(r.count_state(OVRA_STATE_COMPLETED), 1u);
    bool video_after_seek = false;
    for (const auto& f : r.video_frames)
        video_after_seek |= static_cast<uint64_t>(f.seek_generation) == a.seek_generation;
    EXPECT_TRUE(video_after_seek);
}

// The receipt of a completed medium names its tail; the claim of that tail holds against
// another token, and a kind-2 claim refuses seeks until the stop.
// A transport stream's video duration is an estimate: one that runs 2 s past the last picture
// (the pictures from 4 s on were lost) still ends as completed, played through and after a seek.
TEST(EofDrainTail, ATransportStreamWhoseVideoDurationOverstatesItsPicturesCompletes) {
    // A negative value means no seek; 2.5 s lies before the lost pictures, so both runs still
    // cross the point where the video ends.
    for (const double seek_to : {-1.0, 2.5}) {
        SCOPED_TRACE(seek_to < 0 ? "played through" : "after a seek");
        HostedPlayer p(testing::test_config(), host_at_speed(4.0));
        ASSERT_EQ(p.open(playback_media("video_tail_lost.ts")), OVRA_OK);
        // Guards the fixture: if the stated duration did not overshoot the pictures, which end
        // near 4 s, the test would pass without trying anything.
        ASSERT_GT(ovra_get_duration(p.get()), 5.5);
        p.play();
        if (seek_to > 0) {
            // Seeks only once pictures are flowing, so the seek interrupts running playback and
            // not its start.
            ASSERT_TRUE(p.host().wait_for_video_frames(5, 10s));
            admit(p.get(), seek_to);
        }
        ASSERT_TRUE(p.host().wait_for_completion(play_timeout(6.0, 4.0)));
        const Recording r = p.host().snapshot();
        EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
        ASSERT_FALSE(r.video_frames.empty());
        EXPECT_LT(r.video_frames.back().pts, 4.5) << "a picture decoded from the blanked tail";
    }
}

namespace bd = ovidra::testing::bluray;

bool write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // If the file can't be opened, for instance because its folder is missing, the write does
    // nothing and the result is false.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

// A disc of one 12 s title (the fixture clip 00003: H.264, AC-3, DTS, PGS) whose pictures from 8 s
// on carry no data, as an ISO image in `folder`.
std::string disc_with_lost_video_tail(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::ifstream in(ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/clips/00003.m2ts", std::ios::binary);
    std::vector<uint8_t> clip{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    bd::ClipScan scan;
    if (!bd::scan_m2ts(clip, &scan)) return {};
    // Blanked after the scan, so the clip information written below still describes the whole
    // clip. The cut lies 8 * 90000 = 720,000 ticks of the 90 kHz clock after the first timestamp.
    bd::blank_pid_payload_from(clip, scan.ep_pid, scan.first_pts + 8 * 90000);
    bd::PlayItem item;
    item.clip_id = "00001";
    // Playlist times run at 45 kHz, half the timestamp clock, and a halved 33-bit timestamp fits
    // 32 bits. With a first timestamp of 900,000, in_time is 450,000 and out_time 450,000 +
    // 540,000 = 990,000, which is 12 s.
    item.in_time = static_cast<uint32_t>(scan.first_pts / 2);
    item.out_time = item.in_time + 12 * 45000;
    for (const bd::ClipStream& s : scan.streams) {
        if (s.stream_type == bd::kCodingH264)
            item.video.push_back({s.pid, s.stream_type, "", 0});
        else if (s.stream_type == bd::kCodingPgs)
            item.pg.push_back({s.pid, s.stream_type, "eng", 0});
        else
            item.audio.push_back({s.pid, s.stream_type, "eng", uint8_t(s.stream_type == bd::kCodingDts ? 6 : 3)});
    }
    const fs::path bdmv = folder / "disc" / "BDMV";
    // Clears any earlier tree first, since everything under this folder ends up in the image.
    fs::remove_all(folder / "disc");
    for (const char* sub : {"PLAYLIST", "CLIPINF", "STREAM", "AUXDATA", "BDJO", "JAR", "META"})
        fs::create_directories(bdmv / sub);
    // The playlist, clip information and stream files must share the number 00001 with clip_id, by
    // which the play item finds its clip. The chain stops at the first failed write.
    if (!write_bytes(bdmv / "index.bdmv", bd::index_bdmv(1)) ||
        !write_bytes(bdmv / "MovieObject.bdmv", bd::movie_object_bdmv({1})) ||
        !write_bytes(bdmv / "PLAYLIST" / "00001.mpls", bd::mpls({{item}, {}})) ||
        !write_bytes(bdmv / "CLIPINF" / "00001.clpi", bd::clpi(scan)) ||
        !write_bytes(bdmv / "STREAM" / "00001.m2ts", clip))
        return {};
    // The image goes beside the disc folder, not inside it, so it isn't packed into itself.
    const std::string iso = (folder / "lost_video_tail.iso").string();
    const pid_t pid = fork();
    if (pid == 0) {
        // The argument list is variadic, so its end needs a real null pointer, hence the cast.
        execl(OVIDRA_GENISOIMAGE, OVIDRA_GENISOIMAGE, "-quiet", "-udf", "-iso-level", "3", "-V", "LOSTTAIL", "-o",
              iso.c_str(), (folder / "disc").c_str(), static_cast<char*>(nullptr));
        // Reached only when the program could not be started. _exit skips the exit handlers and
        // buffered output inherited from the test process, which the parent still has to run and
        // flush itself.
        _exit(127);
    }
    int status = 0;
    // The order matters: a failed fork gives -1, and waitpid(-1) would wait for any child. The
    // status is read only after the wait has returned this child.
    const bool made = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return made ? iso : std::string{};
}

// A disc title's video duration is an estimate too: one that runs 4 s past the last picture ends
// as completed.
TEST(EofDrainTail, ADiscTitleWhoseVideoDurationOverstatesItsPicturesCompletes) {
    // The process id keeps test processes running side by side out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("eof_drain_disc_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string iso = disc_with_lost_video_tail(folder);
    ASSERT_FALSE(iso.empty()) << "could not make the disc";
    {
        // The inner scope destroys the player before the folder holding its open image is removed.
        HostedPlayer p(testing::test_config(), host_at_speed(4.0));
        ASSERT_EQ(p.open(iso), OVRA_OK);
        // The duration follows the playlist's 12 s although the pictures stop at 8 s, which is the
        // 4 s overstatement under test.
        EXPECT_NEAR(ovra_get_duration(p.get()), 12.0, 0.1);
        p.play();
        ASSERT_TRUE(p.host().wait_for_completion(play_timeout(12.0, 4.0)));
        const Recording r = p.host().snapshot();
        EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
        ASSERT_FALSE(r.video_frames.empty());
        EXPECT_LT(r.video_frames.back().pts, 8.5) << "a picture decoded from the blanked tail";
    }
    std::filesystem::remove_all(folder);
}

TEST(TerminalPublication, ACompletedTailIsClaimableAndTheClaimHoldsUntilTheStop) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("stereo.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 10s));
    FfiTerminalOutputReceipt receipt{};
    // Before any end of stream the call still succeeds and fills in its size; the absence of a
    // tail shows only in tail_state and claimable.
    ASSERT_EQ(ovra_core_internal_get_terminal_output_receipt(p.get(), &receipt), 1);
    EXPECT_EQ(receipt.size, sizeof receipt);
    EXPECT_EQ(receipt.tail_state, uint32_t{OVRA_TAIL_NONE}) << "no end of stream yet";
    EXPECT_EQ(receipt.claimable, 0);

    // The seek gives the tail a generation of its own to compare with, so a receipt still
    // describing the opening would be noticed.
    const FfiSeekAdmissionReceiptV1 a = admit(p.get(), 3.0);
    ASSERT_TRUE(p.host().wait_for_completion(20s));
    ASSERT_EQ(ovra_core_internal_get_terminal_output_receipt(p.get(), &receipt), 1);
    EXPECT_EQ(receipt.tail_state, uint32_t{OVRA_TAIL_COMPLETE});
    EXPECT_EQ(receipt.claimable, 1);
    EXPECT_NE(receipt.tail_token, 0u);
    EXPECT_EQ(receipt.tail_seek_generation, a.seek_generation);
    EXPECT_EQ(receipt.required_lanes, 3u) << "video and audio";
    EXPECT_EQ(receipt.delivered_lanes, 3u);
    EXPECT_EQ(receipt.tail_audio_epoch % 2, 0u);

    // Copied out because the receipt is overwritten after the stop, while these values are still
    // needed for the claims.
    const uint64_t g = receipt.tail_seek_generation, id = receipt.tail_seek_identity, token = receipt.tail_token;
    const struct {
        const char* what;
        uint64_t generation, identity, token;
        int32_t kind, claimed;
    } claims[] = {
        {"kind 3", g, id, token, 3, 0},
        {"another token", g, id, token + 1, 2, 0},
        {"another generation", g + 1, id, token, 2, 0},
        {"the tail", g, id, token, 2, 1},
        {"the same claim again", g, id, token, 2, 1},
        {"the same tail as kind 1", g, id, token, 1, 0},
    };
    for (const auto& c : claims)
        EXPECT_EQ(ovra_core_internal_claim_terminal_publication(p.get(), c.generation, c.identity, c.token, c.kind),
                  c.claimed)
            << c.what;
    // Counted before the replay attempt, so that even a brief Playing state followed by a return
    // to Completed would be caught.
    const std::size_t playing = p.host().snapshot().count_state(OVRA_STATE_PLAYING);
    p.play();
    EXPECT_EQ(ovra_get_state(p.get()), uint32_t{OVRA_STATE_COMPLETED}) << "a kind-2 claim refuses the replay's seek";
    EXPECT_EQ(p.host().snapshot().count_state(OVRA_STATE_PLAYING), playing);

    p.stop();
    // The stop withdraws the tail along with its claim: the receipt is readable again but names no
    // tail.
    ASSERT_EQ(ovra_core_internal_get_terminal_output_receipt(p.get(), &receipt), 1);
    EXPECT_EQ(receipt.tail_state, uint32_t{OVRA_TAIL_NONE});
    EXPECT_EQ(ovra_core_internal_get_terminal_output_receipt(nullptr, &receipt), 0);
    EXPECT_EQ(ovra_core_internal_claim_terminal_publication(nullptr, g, id, token, 2), 0);
}

// A kind-1 claim gives way to the replay's seek, which plays the medium to a new Completed.
TEST(TerminalPublication, AReplayableClaimGivesWayToTheNextSeek) {
    HostedPlayer p(testing::test_config(), host_never_blocking());
    ASSERT_EQ(p.open(playback_media("stereo.mp4")), OVRA_OK);
    p.play();
    ASSERT_TRUE(p.host().wait_for_video_frames(3, 10s));
    admit(p.get(), 3.0);
    ASSERT_TRUE(p.host().wait_for_completion(20s));
    FfiTerminalOutputReceipt receipt{};
    ASSERT_EQ(ovra_core_internal_get_terminal_output_receipt(p.get(), &receipt), 1);
    ASSERT_EQ(ovra_core_internal_claim_terminal_publication(p.get(), receipt.tail_seek_generation,
                                                            receipt.tail_seek_identity, receipt.tail_token, 1),
              1);
    // The same call as in the previous test, but a claim of kind 1 lets its seek through.
    p.play();
    // Counts to 2 because the recording keeps the first Completed, which would satisfy a wait for
    // one at once.
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return r.count_state(OVRA_STATE_COMPLETED) >= 2; }, 20s));
    FfiTerminalOutputReceipt again{};
    ASSERT_EQ(ovra_core_internal_get_terminal_output_receipt(p.get(), &again), 1);
    EXPECT_EQ(again.claimable, 1);
    // With a fresh token, a claim made with the first tail's receipt can't be mistaken for one on
    // the replay's tail.
    EXPECT_NE(again.tail_token, receipt.tail_token) << "a new tail";
    EXPECT_TRUE(p.host().snapshot().errors.empty());
}

}  // namespace
}  // namespace ovidra::playback_tests
