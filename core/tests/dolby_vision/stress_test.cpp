// Rounds for the sanitizers: many open/seek/stop rounds of the bypass road, and the typed
// System-A road under seeks, packet rebinds and probe changes from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "core/tests/dolby_vision/dv_host.h"

namespace ovidra::dv_tests {
namespace {

using namespace std::chrono_literals;

// No probe is submitted, so the typed lane is not involved and the host sends no receipts.
TEST(DvRounds, HundredOpenSeekStopRoundsOfTheProfileFiveFile) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    const std::string url = dovi_media("dovi_p5.mkv");
    for (size_t round = 0; round < 100; ++round) {
        ASSERT_EQ(ovra_open(player.get(), url.c_str()), 0) << round;
        ovra_play(player.get());
        // The packet list is not cleared between rounds, so the threshold rises with them: round 0
        // waits for 1 packet in all, round 99 for 100.
        ASSERT_TRUE(host.wait_until([&](const Events& e) { return e.packets.size() > round; })) << round;
        // The stop follows at once, so it can meet a seek that is still being carried out.
        ovra_seek(player.get(), 1.2);
        ovra_stop(player.get());
    }
    const Events e = host.snapshot();
    EXPECT_TRUE(e.errors.empty()) << e.errors.front().first << " " << e.errors.front().second;
}

// Most results are ignored, because the answers depend on how the threads happen to meet. The
// sanitizers watch the run, and the test itself only asks that packets arrived.
TEST(DvRounds, TheSystemARoadUnderSeeksRebindsAndProbeChanges) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    OvraPlayer* p = player.get();
    present_every_packet(host);
    host.set_packet_delay(2ms);
    uint64_t sequence = 1;
    FfiCompressedDvCapabilityProbe probe = make_probe(63, sequence);
    ASSERT_EQ(submit(p, probe), 1);
    const std::string url = dovi_media("dovi_p5.mkv");
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(ovra_open(p, url.c_str()), 0);
        ovra_play(p);
        for (int step = 0; step < 12; ++step) {
            // Twelve steps give each action three turns a round. The seeks at steps 0, 4 and 8 go
            // to 0, 0.16 and 0.32 s.
            switch (step % 4) {
                case 0:
                    ovra_seek(p, 0.04 * step);
                    break;
                case 1: {
                    FfiCompressedDvPacketRebindToken token{};
                    FfiCompressedDvLegDecision d{};
                    if (ovra_core_internal_capture_compressed_dv_packet_rebind_if_current(p, &probe, &token, &d) == 1) {
                        // Longer than the 2 ms a packet takes, so the dispatch has time to run
                        // into the hold.
                        std::this_thread::sleep_for(3ms);
                        ovra_core_internal_release_compressed_dv_packet_rebind_if_current(p, &probe, &token, &d);
                        // Called whatever the release answered, so a reservation that could not be
                        // released is not left behind to fail the playback.
                        ovra_core_internal_abort_compressed_dv_packet_rebind_reservation_if_current(p, &probe, &token,
                                                                                                    &d);
                    }
                    break;
                }
                case 2:
                    // The sequence must rise for a changed probe to be taken. The shared variable
                    // is replaced too, so later captures present the newest probe.
                    probe = make_probe(63, ++sequence);
                    submit(p, probe);
                    break;
                default: {
                    FfiCompressedDvVisibleContinuity c{};
                    ovra_core_internal_get_compressed_dv_visible_continuity(p, 0, &c);
                    std::this_thread::sleep_for(2ms);
                }
            }
        }
        ovra_stop(p);
    }
    const Events e = host.snapshot();
    EXPECT_FALSE(e.packets.empty());
}

}  // namespace
}  // namespace ovidra::dv_tests
