// Packet rebind and same-identity reopen through the exports, on a System-A playback whose host
// presents every packet and takes 30 ms per packet (so the test can act while it plays).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/tests/dolby_vision/dv_host.h"

namespace ovidra::dv_tests {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kBoth = 63;

// The host is declared before the player because the player is built with it. Members are
// destroyed in reverse order, so the player is gone before the host it calls into.
struct SystemAPlayback {
    DvHost host;
    DvPlayer player{dv_config(true), host};
    FfiCompressedDvCapabilityProbe probe = make_probe(kBoth);
    ContainerVideo container = read_container_video(dovi_media("dovi_p5.mkv"));

    // Opens, seeks in Ready (so the packets carry seek generation 1) and plays.
    void start() {
        // The probe goes in before the open, because the open plans its leg from it.
        ASSERT_EQ(submit(player.get(), probe), 1);
        present_every_packet(host);
        host.set_packet_delay(30ms);
        ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
        // The target of 0.02 s lies inside the first 40 ms picture, so the packets still start at
        // the container's first one. The gap check counts from index 0 and relies on that.
        ASSERT_EQ(ovra_seek(player.get(), 0.02), 0);
        ovra_play(player.get());
        ASSERT_TRUE(host.wait_until([](const Events& e) { return e.packets.size() >= 3; }));
    }
    size_t packets() const { return host.snapshot().packets.size(); }
    // Checks the result against the expected one and hands back the token in either case, so a
    // test can also make a capture that it expects to be refused.
    FfiCompressedDvPacketRebindToken capture(int32_t expected) {
        FfiCompressedDvPacketRebindToken token{};
        FfiCompressedDvLegDecision d{};
        EXPECT_EQ(ovra_core_internal_capture_compressed_dv_packet_rebind_if_current(player.get(), &probe, &token, &d),
                  expected);
        return token;
    }
    // Binds the request to the token, the lane's present source and the probe. The seek generation
    // is fixed at the 1 that start() produced, so a later seek leaves the request behind the lane.
    FfiCompressedDvDisplayResetReceipt seal(const FfiCompressedDvPacketRebindToken& token, int32_t expected) {
        FfiCompressedDvDisplayResetRequest request{};
        request.size = sizeof request;
        request.version = 2;
        request.minor_version = 2;
        request.request_kind = 1;
        request.rebind_token = token.rebind_token;
        request.source = decision_of(player.get()).bound_source;
        request.seek_generation = 1;
        request.display_identity = probe.display_identity;
        request.probe_generation = probe.probe_generation;
        // Arbitrary marks that come back in the receipt. One of them is altered later to make a
        // receipt that does not match.
        request.host_reset_value_1 = 5;
        request.host_reset_value_2 = 6;
        FfiCompressedDvDisplayResetReceipt receipt{};
        FfiCompressedDvLegDecision d{};
        EXPECT_EQ(ovra_core_internal_seal_compressed_dv_system_a_display_reset_if_current(player.get(), &probe, &token,
                                                                                          &request, &receipt, &d),
                  expected);
        return receipt;
    }
    // With a receipt the release goes through the export for an armed display, without one through
    // the plain export. A sealed token can be released by the first alone.
    int32_t release(const FfiCompressedDvPacketRebindToken& token, const FfiCompressedDvDisplayResetReceipt* receipt) {
        FfiCompressedDvLegDecision d{};
        return receipt ? ovra_compressed_dv_release_packet_rebind_after_display_arm_if_current(player.get(), &probe,
                                                                                               &token, receipt, &d)
                       : ovra_core_internal_release_compressed_dv_packet_rebind_if_current(player.get(), &probe, &token,
                                                                                           &d);
    }
    // No packet reaches the host for a while.
    bool held(size_t count) {
        // At 30 ms a packet, a running dispatch would deliver about eight packets in this time.
        // The caller takes its count after the capture.
        std::this_thread::sleep_for(250ms);
        return packets() == count;
    }
    // The packets the host got are the container's, in order, with none missing.
    void expect_no_gap() {
        // The hashes are compared by position from the first packet, so a packet that was lost,
        // repeated or reordered around a hold shows up as a mismatch at its index.
        const Events e = host.snapshot();
        ASSERT_LE(e.packets.size(), container.packets.size());
        for (size_t i = 0; i < e.packets.size(); ++i) EXPECT_EQ(e.packets[i].fnv, container.packets[i].fnv) << i;
    }
};

// Follows one reservation from capture to release. The refusals on the way, 4 for a second
// capture, 3 for a release without the receipt and 2 for an altered receipt, must leave it usable
// for the true receipt.
TEST(PacketRebind, ACaptureHoldsDispatchUntilTheSealedResetIsReleased) {
    SystemAPlayback s;
    s.start();
    const FfiCompressedDvPacketRebindToken token = s.capture(1);
    ASSERT_NE(token.rebind_token, 0u);
    const size_t count = s.packets();
    EXPECT_TRUE(s.held(count));
    s.capture(4);  // a second capture while one is held
    FfiCompressedDvDisplayResetReceipt receipt = s.seal(token, 1);
    EXPECT_EQ(receipt.result, 1u);
    EXPECT_NE(receipt.seal_id, 0u);
    EXPECT_EQ(s.release(token, nullptr), 3);  // sealed: only the receipt releases it
    // The change is made on a copy, since the untouched receipt is needed for the real release.
    FfiCompressedDvDisplayResetReceipt other = receipt;
    other.host_reset_value_2 = 7;
    EXPECT_EQ(s.release(token, &other), 2);
    // The mismatched attempt has not used up the sealed receipt.
    EXPECT_EQ(ovra_compressed_dv_system_a_display_reset_receipt_is_current(s.player.get(), &receipt), 1);
    EXPECT_EQ(s.release(token, &receipt), 1);
    ASSERT_TRUE(s.host.wait_until([&](const Events& e) { return e.packets.size() > count; }));
    s.expect_no_gap();
}

// An abort gives up the reservation but not the pause. The second capture answers 1, where a
// reservation still held would give 4, yet no packet moves until the new token has been sealed and
// released.
TEST(PacketRebind, ALiveAbortKeepsDispatchPausedUntilANewCaptureSealAndRelease) {
    SystemAPlayback s;
    s.start();
    const FfiCompressedDvPacketRebindToken first = s.capture(1);
    FfiCompressedDvLegDecision d{};
    EXPECT_EQ(ovra_core_internal_abort_compressed_dv_packet_rebind_reservation_if_current(s.player.get(), &s.probe,
                                                                                          &first, &d),
              1);
    const size_t count = s.packets();
    EXPECT_TRUE(s.held(count));
    const FfiCompressedDvPacketRebindToken second = s.capture(1);
    const FfiCompressedDvDisplayResetReceipt receipt = s.seal(second, 1);
    EXPECT_EQ(s.release(second, &receipt), 1);
    ASSERT_TRUE(s.host.wait_until([&](const Events& e) { return e.packets.size() > count; }));
    s.expect_no_gap();
}

// The second seek takes the lane from generation 1 to 2, so the seal and the release of the old
// token both answer 2. The abort still answers 1, which leaves the host a way to drop the token.
TEST(PacketRebind, ASeekMakesAHeldReservationStale) {
    SystemAPlayback s;
    s.start();
    const FfiCompressedDvPacketRebindToken token = s.capture(1);
    ASSERT_EQ(ovra_seek(s.player.get(), 0.2), 0);
    // The lane takes up the seek some time after the call returns. The record's current generation
    // shows when, although the query itself asks for generation 0.
    ASSERT_TRUE(s.host.wait_until([&](const Events&) {
        FfiCompressedDvVisibleContinuity c{};
        ovra_core_internal_get_compressed_dv_visible_continuity(s.player.get(), 0, &c);
        return c.current_seek_generation == 2;
    }));
    s.seal(token, 2);
    EXPECT_EQ(s.release(token, nullptr), 2);
    FfiCompressedDvLegDecision d{};
    EXPECT_EQ(ovra_core_internal_abort_compressed_dv_packet_rebind_reservation_if_current(s.player.get(), &s.probe,
                                                                                          &token, &d),
              1);
}

// A hold has a limit: if the host does not release it, the playback fails and does not stay
// silent. The token is dropped on purpose.
TEST(PacketRebind, ARebindNeverReleasedEndsInAnError) {
    SystemAPlayback s;
    s.start();
    s.capture(1);
    ASSERT_TRUE(s.host.wait_until([](const Events& e) { return !e.errors.empty(); }, 30s));
    const Events e = s.host.snapshot();
    EXPECT_EQ(e.errors[0].first, OVRA_ERR_FAILED);
    EXPECT_EQ(e.errors[0].second, "Dolby Vision packet rebind was never released");
}

// The order is begin, stop, resolve, open. Begin needs the latest decision, and resolve answers 4
// until the stop has happened and 3 afterwards.
TEST(SameIdentityReopen, ALegChangeCarriedAcrossTheStopPlansTheMetalLaneOnTheNextOpen) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(kBoth)), 1);
    std::atomic<bool> refused{false};
    host.on_packet([&](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
        if (nth != 1) return;
        reduce(p, receipt_for(p, k, 1));
        // Nothing has been presented yet, so the lane can still change legs. It moves to phase 5
        // and waits for a reopen.
        reduce(p, receipt_for(p, k, 2));  // the System-A leg refuses the format: Metal next
        refused = true;
    });
    const std::string url = dovi_media("dovi_p5.mkv");
    ASSERT_EQ(ovra_open(player.get(), url.c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([&](const Events&) { return refused.load(); }));
    const FfiCompressedDvLegDecision older = decision_of(player.get());
    ASSERT_EQ(older.phase, 5u);
    // A newer probe moves the lane on by one action generation.
    ASSERT_EQ(submit(player.get(), make_probe(kBoth, 2)), 1);
    const FfiCompressedDvLegDecision current = decision_of(player.get());
    ASSERT_GT(current.action_generation, older.action_generation);

    FfiCompressedDvReopenToken token{};
    FfiCompressedDvLegDecision d{};
    // The older decision is one action generation behind after the second probe, so it gets 6
    // where the current one gets 3.
    EXPECT_EQ(ovra_core_internal_begin_compressed_dv_same_identity_reopen(player.get(), &older, &token, &d), 6);
    ASSERT_EQ(ovra_core_internal_begin_compressed_dv_same_identity_reopen(player.get(), &current, &token, &d), 3);
    EXPECT_EQ(ovra_core_internal_resolve_compressed_dv_same_identity_reopen_after_stop(player.get(), &token, &d), 4);
    EXPECT_EQ(d.result, 3u);
    ovra_stop(player.get());
    ASSERT_EQ(ovra_core_internal_resolve_compressed_dv_same_identity_reopen_after_stop(player.get(), &token, &d), 3);

    ASSERT_EQ(ovra_open(player.get(), url.c_str()), 0);
    const FfiCompressedDvLegDecision reopened = decision_of(player.get());
    // The probe still allows both legs, and without the carried change the open would pick leg 1.
    // Leg 2 with phase 4 and action 3 is what a Metal-only probe also gives.
    EXPECT_EQ(reopened.leg, 2u);
    EXPECT_EQ(reopened.phase, 4u);
    EXPECT_EQ(reopened.action, 3u);
    // Counted before the play call, so the wait below needs a frame decoded by the reopened
    // playback.
    const size_t before = host.snapshot().frames.size();
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([&](const Events& e) { return e.frames.size() > before; }));
}

}  // namespace
}  // namespace ovidra::dv_tests
