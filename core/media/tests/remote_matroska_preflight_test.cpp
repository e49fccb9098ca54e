// The Cues preflight of the cold-Cues candidate and the recovery of the IO cursor it may have
// moved, on a real remote Matroska file: the library's own entry point, and scripted preflights
// bound through the test seam for every recovery branch.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/remote_matroska.h"
#include "core/media/tests/remote_seek_harness.h"
#include "testing/http/fake_server.h"

namespace ovra::media::testing {
namespace {

using ovidra::testing::FakeServer;

constexpr const char* kPreflightMkv = "h264_aac_subs.mkv";
// Ends in "sequence=" so that it does not also pick up the recovery line, which begins with the
// same words.
constexpr const char* kPreflightLog = "remote Matroska Cues preflight sequence=";
constexpr const char* kRecoveryLog = "remote Matroska Cues preflight cursor recovery";

// The preflight receives the record as a void pointer, so the compiler cannot notice when the two
// sides disagree on its layout. Two 8-byte fields are followed by six 4-byte fields from offset
// 16, which makes 16 + 24 = 40 bytes with no padding.
TEST(MatroskaCuesPreflightRecord, TheOffsetsFFmpegReadsAreFixed) {
    EXPECT_EQ(sizeof(MatroskaCuesPreflightRecord), 40u);
    EXPECT_EQ(offsetof(MatroskaCuesPreflightRecord, sequence), 0u);
    EXPECT_EQ(offsetof(MatroskaCuesPreflightRecord, before_pos), 8u);
    EXPECT_EQ(offsetof(MatroskaCuesPreflightRecord, parse_ret), 16u);
    EXPECT_EQ(offsetof(MatroskaCuesPreflightRecord, restore_ret), 20u);
    EXPECT_EQ(offsetof(MatroskaCuesPreflightRecord, restore_permitted), 24u);
    EXPECT_EQ(offsetof(MatroskaCuesPreflightRecord, cursor_may_have_mutated), 28u);
    EXPECT_EQ(offsetof(MatroskaCuesPreflightRecord, state), 32u);
    EXPECT_EQ(offsetof(MatroskaCuesPreflightRecord, reserved), 36u);
}

TEST(MatroskaCuesPreflight, TheLibrarysOwnEntryPointLeavesTheCursorAndTheStreamWindowFollows) {
    EXPECT_EQ(avformat_ovidra_matroska_cues_preflight(nullptr, nullptr), OVRA_ERR_NOT_APPLICABLE);
    FakeServer server;
    server.serve_file("/a.mkv", fixture(kPreflightMkv), "video/x-matroska");
    RemoteSeek seek(server.url("/a.mkv"));
    ASSERT_EQ(seek.opened(), 0);
    // A null function leaves the library's own entry point in place; only the Cues state is set,
    // to make the ladder plan a cold-Cues candidate.
    ASSERT_EQ(ovra_test_bind_remote_matroska_cues_preflight(seek.get(), nullptr, nullptr, "deferred"), 0);
    LogRecorder log;
    ASSERT_EQ(seek.seek(5.0), 0);
    const auto lines = log.lines(kPreflightLog);
    ASSERT_EQ(lines.size(), 1u);
    // The whole line is pinned. The preflight fails with -78 before it touches the IO, so
    // before_pos stays -1, and the timeline counts as restored because nothing moved. That is what
    // lets the seek go on to its next candidate.
    EXPECT_EQ(lines[0],
              "remote Matroska Cues preflight sequence=1 err=-78 state=0 before_pos=-1 parse_ret=-78 restore_ret=0 "
              "cursor_may_have_mutated=0 physical_timeline_restored=1");
    EXPECT_EQ(seek.method(), 9) << "the stream-window candidate of the first offset";
    const auto plan = seek.events("ovra_remote_matroska_seek_validation_ladder_plan");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0]->text("cues_state"), "deferred");
    EXPECT_EQ(plan[0]->text("index_candidate_type"), "av_seek_frame_video_backward_cold_cues");
    // The rejected preflight is the only candidate event; the stream-window seek that then
    // succeeds adds none.
    const auto candidates = seek.events("ovra_remote_matroska_seek_validation_candidate");
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0]->text("seek_api"), "matroska_cues_preflight");
    EXPECT_EQ(candidates[0]->real("seek_ret"), -78.0);
    EXPECT_EQ(candidates[0]->text("landing_reject_reason"), "cues_preflight_failed_cursor_restored");
    EXPECT_EQ(seek.get()->open.matroska_attempt.cues_preflight_count, 1u);
    EXPECT_TRUE(log.lines(kRecoveryLog).empty()) << "the cursor never moved";

    // Any other text is state 0: no cold-Cues candidate, no preflight.
    ASSERT_EQ(ovra_test_bind_remote_matroska_cues_preflight(seek.get(), nullptr, nullptr, "Deferred"), 0);
    // The state text is compared with its case, so "Deferred" is unknown. The preflight count of
    // the seek before does not carry over into this one.
    ASSERT_EQ(seek.seek(5.0), 0);
    EXPECT_EQ(seek.method(), 8);
    EXPECT_EQ(seek.get()->open.matroska_attempt.cues_preflight_count, 0u);
    EXPECT_EQ(seek.events("ovra_remote_matroska_seek_validation_ladder_plan").at(0)->text("cues_state"), "unknown");
    EXPECT_EQ(ovra_test_bind_remote_matroska_cues_preflight(nullptr, nullptr, nullptr, nullptr), OVRA_ERR_INVALID);
}

// A preflight that loads the Cues but reads elsewhere first, leaving the cursor moved; each case
// spoils one thing the recovery relies on.
struct Script {
    // The first three spoils after kNothing act inside moving_preflight, before the recovery
    // begins. The last one waits for the recovery's own seek, so it tests the check made after the
    // restore and not the one before it.
    enum Spoil {
        kNothing,
        kStaleSequence,
        kSourceRebound,
        kRestoreForbidden,
        kSourceReboundDuringRestore
    } spoil = kNothing;
    // Both pointers are borrowed from the test body, and rebind_source needs them to change the
    // source in the middle of a seek.
    OvraDemuxerContext* demuxer = nullptr;
    FfiOpenContext* lease = nullptr;
    int calls = 0;
    int trapped_seeks = 0;
};

// Raises the generation in the same lease and binds it again, from 1 to 2 in these tests. The URL
// stays the same, so only the generation tells the recovery that its source has changed.
void rebind_source(Script* script) {
    script->lease->url_generation += 1;
    ovra_demuxer_bind_source_access_runtime(script->demuxer, script->lease);
}

// The IO's own seek while a trap is set: the next seek through it (the recovery's direct
// restore) rebinds the source first, then the trap is gone.
struct SeekTrap {
    // Holds the IO's original callback, to which calls are passed on. A non-null script means that
    // the trap is set.
    int64_t (*seek)(void*, int64_t, int) = nullptr;
    Script* script = nullptr;
};
// Global because the callback's opaque pointer belongs to the IO, which leaves no other way to
// hand it the script.
SeekTrap g_trap;

int64_t rebinding_seek(void* opaque, int64_t offset, int whence) {
    Script* script = g_trap.script;
    // A size query moves nothing and must not spring the trap.
    if (script && whence != AVSEEK_SIZE) {
        ++script->trapped_seeks;
        rebind_source(script);
        // The original callback goes back before the seek is passed on, so the trap springs once.
        // Only the script is cleared, because the call below still needs the saved callback.
        script->demuxer->open.format->pb->seek = g_trap.seek;
        g_trap.script = nullptr;
    }
    return g_trap.seek(opaque, offset, whence);
}

// Plays a preflight that parses the Cues but fails to put the cursor back: it returns 0, with
// restore_ret -1 and the cursor marked as moved. Such a record makes the caller recover the
// position from before_pos.
int32_t moving_preflight(AVFormatContext* format, void* raw, void* opaque) {
    auto* script = static_cast<Script*>(opaque);
    auto* record = static_cast<MatroskaCuesPreflightRecord*>(raw);
    ++script->calls;
    // A seek by 0 from the current place reports the position without moving it.
    record->before_pos = avio_seek(format->pb, 0, SEEK_CUR);
    uint8_t sample[64];
    // From the tail, so that going back to before_pos is a seek through the IO.
    const bool trap = script->spoil == Script::kSourceReboundDuringRestore;
    avio_seek(format->pb, trap ? avio_size(format->pb) - 64 : 0, SEEK_SET);
    avio_read(format->pb, sample, sizeof sample);
    // Set only after the seek and read above; set earlier, the preflight's own seek would spring
    // it and the recovery would meet no trap.
    if (trap) {
        g_trap = SeekTrap{format->pb->seek, script};
        format->pb->seek = rebinding_seek;
    }
    record->parse_ret = 0;
    record->restore_ret = -1;
    record->restore_permitted = script->spoil == Script::kRestoreForbidden ? 0 : 1;
    record->cursor_may_have_mutated = 1;
    record->state = 1;
    // The record no longer carries the number of the preflight that is running, so its before_pos
    // must not be used.
    if (script->spoil == Script::kStaleSequence) record->sequence += 1;
    // Rebinding before the return means the generation has already changed when the recovery asks
    // whether it may restore.
    if (script->spoil == Script::kSourceRebound) rebind_source(script);
    av_dict_set(&format->metadata, "ovidra_matroska_cues_state", "loaded", 0);
    return 0;
}

TEST(MatroskaCuesPreflight, AMovedCursorIsRestoredOnlyForTheCurrentPreflightOfAnUnchangedSource) {
    struct Case {
        Script::Spoil spoil;
        int seek_result;
        std::string preflight_err;
        // Counts restores that were tried, not those that held: the source rebound during the
        // restore has 1 although its seek fails.
        uint32_t exact_restores;
        std::string reject;          // "" when the preflight succeeded
        std::string classification;  // the stale source-access result's operation, "" when none
    };
    // A stale sequence and a forbidden restore fail without a source-access event, since the
    // source itself is still current. The two rebinds differ in where they are caught: at
    // admission no restore is tried, at completion one has already run.
    const Case cases[] = {
        {Script::kNothing, 0, "0", 1, "", ""},
        {Script::kStaleSequence, OVRA_ERR_FAILED, "-5", 0, "cues_preflight_failed_cursor_unrestored", ""},
        {Script::kRestoreForbidden, OVRA_ERR_FAILED, "-5", 0, "cues_preflight_failed_cursor_unrestored", ""},
        {Script::kSourceRebound, OVRA_ERR_STALE, "-70", 0, "cues_preflight_failed_cursor_unrestored",
         "remote_matroska_cues_preflight_restore_admission"},
        {Script::kSourceReboundDuringRestore, OVRA_ERR_STALE, "-70", 1, "cues_preflight_failed_cursor_unrestored",
         "remote_matroska_cues_preflight_restore_completion"},
    };
    FakeServer server;
    server.serve_file("/a.mkv", fixture(kPreflightMkv), "video/x-matroska");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.spoil));
        // Every case opens anew, because a failed one leaves its cursor unrestored and its source
        // rebound.
        RemoteSeek seek(server.url("/a.mkv"));
        ASSERT_EQ(seek.opened(), 0);
        FfiOpenContext lease{};
        lease.read_url = "lease";
        lease.url_generation = 1;
        ovra_demuxer_bind_source_access_runtime(seek.get(), &lease);
        Script script{c.spoil, seek.get(), &lease};
        ASSERT_EQ(ovra_test_bind_remote_matroska_cues_preflight(seek.get(), moving_preflight, &script, "deferred"), 0);
        LogRecorder log;
        EXPECT_EQ(seek.seek(6.0), c.seek_result);
        EXPECT_EQ(script.calls, 1);
        const RemoteMatroskaAttempt& a = seek.get()->open.matroska_attempt;
        EXPECT_EQ(a.cues_preflight_count, 1u);
        EXPECT_EQ(a.exact_cursor_restore_count, c.exact_restores);
        const auto lines = log.lines(kPreflightLog);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(log_value(lines[0], "err"), c.preflight_err);
        EXPECT_EQ(log_value(lines[0], "cursor_may_have_mutated"), "1");
        // Exactly one trapped seek shows that the restore really went through the IO; had the
        // buffer served it, the trap would not have sprung and the case would prove nothing.
        EXPECT_EQ(script.trapped_seeks, c.spoil == Script::kSourceReboundDuringRestore ? 1 : 0);
        const auto stale = seek.events("ovra_source_access_result_rejected_stale_generation");
        if (c.classification.empty()) {
            EXPECT_TRUE(stale.empty());
        } else {
            ASSERT_FALSE(stale.empty());
            EXPECT_EQ(stale[0]->text("operation"), c.classification);
            EXPECT_EQ(stale[0]->text("reason"), "source_access_url_generation_changed");
        }
        const auto candidates = seek.events("ovra_remote_matroska_seek_validation_candidate");
        if (c.reject.empty()) {
            EXPECT_EQ(log_value(lines[0], "physical_timeline_restored"), "1");
            const auto recovery = log.lines(kRecoveryLog);
            ASSERT_EQ(recovery.size(), 1u);
            EXPECT_EQ(log_value(recovery[0], "direct_restore"), "1");
            // The -1 is the script's own restore_ret: the preflight's restore failed, and the
            // direct one took its place.
            EXPECT_EQ(log_value(recovery[0], "internal_restore"), "-1");
            EXPECT_EQ(log_value(recovery[0], "result"), "0");
            EXPECT_EQ(seek.method(), 8) << "the video-backward seek after the preflight";
            const Packet first = next_packet(seek.get());
            EXPECT_TRUE(first.key);
            // Landing on a key packet is not enough. It must lie between 5.0 and the target of
            // 6.0, with 0.021 allowed past the target, so a cursor restored to the wrong place
            // would show here.
            EXPECT_LE(first.time, 6.0 + 0.021 + 1e-6);
            EXPECT_GT(first.time, 5.0 - 1e-6);
            continue;
        }
        // From here on only the spoiled cases run. The cursor's place is unknown, so no later
        // candidate may read from it and the whole seek fails.
        EXPECT_EQ(a.cursor_may_have_mutated, 1);
        EXPECT_EQ(a.last_candidate_outcome, 3) << "an unrecoverable cursor exhausts the budget";
        ASSERT_EQ(candidates.size(), 1u) << "and ends the ladder";
        EXPECT_EQ(candidates[0]->text("seek_api"), "matroska_cues_preflight");
        EXPECT_EQ(candidates[0]->text("landing_reject_reason"), c.reject);
        EXPECT_EQ(seek.method(), 15);
        // No packet may be kept from the failed seek, or the next read would deliver it.
        EXPECT_EQ(seek.get()->open.retained_packet_valid, 0);
    }
}

}  // namespace
}  // namespace ovra::media::testing
