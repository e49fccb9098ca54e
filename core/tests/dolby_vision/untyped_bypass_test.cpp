// The untyped bypass: with FfiCoreConfig byte 113 and a slot-12 callback, a profile 5 stream's
// access units reach the host compressed and unchanged, in demux order; otherwise the stream is
// decoded to slot 1.
#include <gtest/gtest.h>

#include "core/tests/dolby_vision/dv_host.h"

namespace ovidra::dv_tests {
namespace {

// Plays Dolby Vision files through the public C calls against a recording host, then compares what
// the host received with what the container holds. A test usually builds the host before the
// player, opens a file, starts play, blocks in wait_until on a condition over the recorded events
// and judges a snapshot taken afterwards. Tests that wait on the predicate here also wake on an
// error, so a failed playback ends the wait and is caught by the expectations that follow. Other
// tests exercise the open plan, the failure actions and the refusal backoff.
bool completed(const Events& e) {
    for (int32_t s : e.states)
        if (s == OVRA_STATE_COMPLETED || s == OVRA_STATE_ERROR) return true;
    return false;
}

TEST(UntypedBypass, ProfileFiveAccessUnitsReachSlotTwelveUnchangedInDemuxOrder) {
    for (const char* name : {"dovi_p5.mkv", "dovi_p5.mp4", "dovi_p5_dvh1.mp4"}) {
        SCOPED_TRACE(name);
        // The expected values are read from the same file, so the player is held against the
        // container and not against stored numbers.
        const ContainerVideo container = read_container_video(dovi_media(name));
        ASSERT_FALSE(container.packets.empty());
        DvHost host;
        // Declared after the host, so it is destroyed first and the host outlives it.
        DvPlayer player(dv_config(true), host);
        ASSERT_EQ(ovra_open(player.get(), dovi_media(name).c_str()), 0);
        ovra_play(player.get());
        ASSERT_TRUE(host.wait_until(completed));
        const Events e = host.snapshot();
        // The wait also ends on an error state, so the last state has to be checked separately.
        EXPECT_EQ(e.states.back(), OVRA_STATE_COMPLETED);
        EXPECT_TRUE(e.frames.empty());
        EXPECT_TRUE(e.errors.empty());
        // Only the video skips decoding; audio frames must still arrive.
        EXPECT_GT(e.audio_frames, 0u);
        // Must stop the test on a mismatch, because the loop uses one index for both lists.
        ASSERT_EQ(e.packets.size(), container.packets.size());
        for (size_t i = 0; i < e.packets.size(); ++i) {
            const PacketRecord& got = e.packets[i];
            const ContainerPacket& want = container.packets[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(got.fnv, want.fnv);
            EXPECT_NEAR(got.pts, want.pts, 1e-6);
            // NaN marks an absent dts. It is near nothing, not even another NaN, so EXPECT_NEAR
            // would fail on a matching pair.
            if (std::isnan(want.dts))
                EXPECT_TRUE(std::isnan(got.dts));
            else
                EXPECT_NEAR(got.dts, want.dts, 1e-6);
            EXPECT_NEAR(got.duration, want.duration, 1e-6);
            EXPECT_EQ(got.keyframe, want.keyframe);
            EXPECT_EQ(got.hvcc, container.extradata);
            EXPECT_EQ(got.dvcc_size, 24u);
            // Version 1.0, profile 5 level 1 with RPU and base layer, compatibility 0.
            const std::vector<uint8_t> dvcc = {1, 0, 0x0a, 0x0d, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
            EXPECT_EQ(got.dvcc, dvcc);
            EXPECT_EQ(got.coded_width, container.width);
            EXPECT_EQ(got.coded_height, container.height);
            EXPECT_EQ(got.config_generation, 1u);
            EXPECT_EQ(got.seek_generation, 0);
        }
    }
}

TEST(UntypedBypass, ABareHvccIsLiftedFromTheFirstSyncSampleOnce) {
    // Lines logged earlier would otherwise enter the exact counts at the end.
    clear_core_log();
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5_bare_hvcc.mkv").c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until(completed));
    const Events e = host.snapshot();
    // The file starts with non-key packets: they go nowhere until the first keyframe.
    const ContainerVideo container = read_container_video(dovi_media("dovi_p5_bare_hvcc.mkv"));
    // Counts the packets before the first keyframe: with key flags no, no, yes it ends at 2, and
    // the host must then receive the container's count minus 2, starting with packet 2.
    size_t leading = 0;
    while (leading < container.packets.size() && !container.packets[leading].keyframe) ++leading;
    // Without leading non-key packets the file would not exercise the dropping at all.
    ASSERT_GT(leading, 0u);
    ASSERT_EQ(e.packets.size(), container.packets.size() - leading);
    EXPECT_EQ(e.packets.front().fnv, container.packets[leading].fnv);
    EXPECT_TRUE(e.packets.front().keyframe);
    // Packets after the first must carry the same completed record too, and a generation that
    // stays at 1 shows the configuration was not replaced along the way.
    for (const PacketRecord& r : e.packets) {
        EXPECT_GT(r.hvcc.size(), 23u);
        EXPECT_EQ(r.hvcc, e.packets.front().hvcc);
        EXPECT_EQ(r.config_generation, 1u);
    }
    // The size in the expected message comes from the delivered record, so the log and the packets
    // have to agree.
    const std::string lifted = "bypass extradata normalized: in-band VPS/SPS/PPS lifted into hvcC (23 -> " +
                               std::to_string(e.packets.front().hvcc.size()) + " bytes)";
    EXPECT_EQ(count_core_log(lifted), 1u);
    EXPECT_EQ(count_core_log("video decode-bypass armed: DV profile 5 compressed packets route to platform leaf "
                             "(codec=173 320x180)"),
              1u);
}

TEST(UntypedBypass, WithoutEveryConditionTheStreamIsDecoded) {
    struct Case {
        const char* name;
        const char* file;
        bool host_takes;
        bool slot12;
    };
    // Each row breaks one condition and keeps the other two, so a decoded result can be put down
    // to that condition.
    const Case cases[] = {
        {"no slot 12", "dovi_p5.mkv", true, false},
        {"no byte 113", "dovi_p5.mkv", false, true},
        {"profile 8.1", "dovi_p81.mkv", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DvHost::Slots slots;
        slots.compressed = c.slot12;
        DvHost host(slots);
        DvPlayer player(dv_config(c.host_takes), host);
        ASSERT_EQ(ovra_open(player.get(), dovi_media(c.file).c_str()), 0);
        ovra_play(player.get());
        ASSERT_TRUE(host.wait_until(completed));
        const Events e = host.snapshot();
        EXPECT_FALSE(e.frames.empty());
        EXPECT_TRUE(e.packets.empty());
    }
}

// An untyped profile 5 plan commits its bypass only while still untyped: a probe the host got
// accepted between the plan and the commit makes the commit refuse and binds no source.
TEST(UntypedBypass, CommitRefusesOnceAProbeArrivedAfterPlanning) {
    // The run without a probe is the control: it shows that the same plan does commit when nothing
    // comes between.
    for (const bool probe_after_plan : {false, true}) {
        SCOPED_TRACE(probe_after_plan ? "probe after the plan" : "no probe");
        DvHost host;
        DvPlayer player(dv_config(true), host);
        CompressedDvCoreReadiness readiness{};
        ASSERT_EQ(ovra_compressed_dv_capture_core_readiness(player.get(), &readiness), 1);
        const CompressedDvOpenPlan plan = ovra_compressed_dv_make_open_plan(player.get(), 1, &readiness, "media");
        // Both facts are required first, so that a refusal below cannot come from a plan of
        // another kind.
        ASSERT_EQ(plan.typed, 0);
        ASSERT_EQ(plan.profile5, 1);
        if (probe_after_plan) {
            // The plan is already filled in and still says untyped, so the commit can refuse only
            // by looking at the player's present state.
            ASSERT_EQ(submit(player.get(), make_probe(63)), 1);
        }
        EXPECT_EQ(ovra_compressed_dv_commit_open_plan(player.get(), &plan, 7, 1, 0, "media"), probe_after_plan ? 0 : 1);
        // 7 is the source passed to the commit: it reads back as 7 once bound and stays 0 after a
        // refusal.
        EXPECT_EQ(decision_of(player.get()).bound_source, probe_after_plan ? 0 : 7);
    }
}

TEST(UntypedBypass, ForcedBypassOfAStreamWithoutProfileFiveConfigurationIsRejectedBeforeDispatch) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(ovra_test_force_video_bypass(player.get(), 1), 0);
    ASSERT_EQ(ovra_open(player.get(), dovi_media("hevc_no_record.mkv").c_str()), 0);
    ovra_play(player.get());
    // Waits for three actions and not for an end state, since the flag changes on the third.
    ASSERT_TRUE(host.wait_until([](const Events& e) { return e.actions.size() >= 3; }));
    const Events e = host.snapshot();
    EXPECT_TRUE(e.packets.empty());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e.actions[i].reason, "strict_p5_config_rejected_before_dispatch");
        // Failures 0 and 1 carry flag 0, and failure 2 carries flag 1.
        EXPECT_EQ(e.actions[i].flag, i < 2 ? 0 : 1);
    }
}

TEST(UntypedBypass, PresentationFailuresCountAgainPerOpen) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ovra_test_force_video_bypass(player.get(), 1);
    size_t before = 0;
    for (int round = 0; round < 2; ++round) {
        // The host's list keeps growing across opens, so this marks where the round's own actions
        // begin. If the first round left 3, the second is judged at indexes 3 and 5.
        before = host.snapshot().actions.size();
        ASSERT_EQ(ovra_open(player.get(), dovi_media("hevc_no_record.mkv").c_str()), 0);
        ovra_play(player.get());
        ASSERT_TRUE(host.wait_until([&](const Events& e) { return e.actions.size() >= before + 3; }));
        ovra_stop(player.get());
    }
    const Events e = host.snapshot();
    EXPECT_EQ(e.actions[before].flag, 0);  // the second medium's first failure asks for recovery again
    EXPECT_EQ(e.actions[before + 2].flag, 1);
}

TEST(UntypedBypass, SeekMarksPrerollLandingAndOrdinaryPackets) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
    // Sought before play starts, so even the first packet must already carry seek generation 1.
    ASSERT_EQ(ovra_seek(player.get(), 0.36), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until(completed));
    const Events e = host.snapshot();
    ASSERT_FALSE(e.packets.empty());
    // Stays -1 until the landing packet is met and so splits the list in two. The classes before,
    // before, landing, ordinary give 2; a second landing fails the check inside the branch.
    int landing = -1;
    for (size_t i = 0; i < e.packets.size(); ++i) {
        const PacketRecord& r = e.packets[i];
        EXPECT_EQ(r.seek_generation, 1);
        if (r.presentation_class == OVRA_PRESENTATION_SEEK_LANDING) {
            EXPECT_EQ(landing, -1);
            landing = static_cast<int>(i);
        } else if (landing < 0) {
            EXPECT_EQ(r.presentation_class, OVRA_PRESENTATION_BEFORE_SEEK_TARGET) << i;
        } else {
            EXPECT_EQ(r.presentation_class, OVRA_PRESENTATION_ORDINARY) << i;
        }
    }
    // A run made up only of packets before the target would otherwise pass.
    EXPECT_GE(landing, 0);
}

// A stop while a seek's preroll still waits for its landing packet ends that preroll: the next
// medium plays from its start, with nothing marked as lying before a target and no audio trimmed.
TEST(UntypedBypass, AStopEndsTheSeekPrerollOfTheMediumItCloses) {
    using namespace std::chrono_literals;
    const std::string url = dovi_media("dovi_p5.mkv");
    const ContainerVideo container = read_container_video(url);
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(ovra_open(player.get(), url.c_str()), 0);
    ASSERT_EQ(ovra_seek(player.get(), 1.2), 0);
    // A slow host: the landing packet follows the first held-back one by this much.
    host.set_packet_delay(300ms);
    ovra_play(player.get());
    // One packet is enough: the delay keeps the landing packet back, so the stop falls inside the
    // preroll.
    ASSERT_TRUE(host.wait_until([](const Events& e) { return !e.packets.empty(); }));
    ASSERT_EQ(host.snapshot().packets.front().presentation_class, OVRA_PRESENTATION_BEFORE_SEEK_TARGET);
    ovra_stop(player.get());
    host.set_packet_delay(0ms);
    // Taken after the stop, so packets of the first play are left out. With 1 recorded, the second
    // play is complete at 1 plus the container's count.
    const size_t first = host.snapshot().packets.size();
    // Cleared between the two plays, so the final count covers the second one alone.
    clear_core_log();
    ASSERT_EQ(ovra_open(player.get(), url.c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([&](const Events& e) { return e.packets.size() >= first + container.packets.size(); }));
    const Events e = host.snapshot();
    for (size_t i = first; i < e.packets.size(); ++i)
        EXPECT_EQ(e.packets[i].presentation_class, OVRA_PRESENTATION_ORDINARY) << i - first;
    EXPECT_EQ(count_core_log("seek preroll audio reached target"), 0u);
}

TEST(UntypedBypass, RefusalBackoffGrowsToItsCap) {
    // Indexed by the number of refusals: none means no wait, then 16 doubles to 32 and 64, and the
    // next doubling, 128, is cut to 100.
    const int32_t expected[] = {0, 16, 32, 64, 100, 100};
    for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(ovra_bypass_dispatch_rejection_backoff_milliseconds(n), expected[n]);
}

}  // namespace
}  // namespace ovidra::dv_tests
