// A seek admission shuts the output gate for a moment, and on a loaded machine that moment can
// outlast the seek's own publication. The video of the current epoch that reaches the gate
// meanwhile must wait for it: dropped, it never reaches the host, the end-of-stream drain finds
// no video tail and the playback fails with a premature end.
#include <gtest/gtest.h>

#include <chrono>

#include "core/engine/player.h"
#include "core/engine/presentation_lease.h"
#include "core/tests/dolby_vision/dv_host.h"

namespace ovidra::dv_tests {
namespace {

using namespace std::chrono_literals;

// Plays with the barrier a seek admission holds kept shut for longer than the read thread needs to
// reach the end of the 2 s file and queue its drain markers; the playback must still end cleanly.
Events play_behind_a_shut_gate(OvraPlayer* p, DvHost& host) {
    ovra::engine::enter_admission_barrier(p);
    ovra_play(p);
    const bool ended_while_shut = host.wait_until(ended, 300ms);
    ovra::engine::leave_admission_barrier(p);
    EXPECT_TRUE(host.wait_until(ended));
    const Events e = host.snapshot();
    EXPECT_FALSE(ended_while_shut);
    EXPECT_TRUE(e.errors.empty()) << e.errors.front().first << " " << e.errors.front().second;
    EXPECT_EQ(e.states.empty() ? -1 : e.states.back(), OVRA_STATE_COMPLETED);
    return e;
}

TEST(VideoOutputGate, CompressedPacketsOfTheCurrentEpochWaitOutASeekAdmission) {
    const std::string url = dovi_media("dovi_p5.mkv");
    const ContainerVideo container = read_container_video(url);
    ASSERT_FALSE(container.packets.empty());
    DvHost host;
    DvPlayer player(dv_config(true), host);
    OvraPlayer* p = player.get();
    ASSERT_EQ(ovra_open(p, url.c_str()), 0);
    const Events e = play_behind_a_shut_gate(p, host);
    ASSERT_EQ(e.packets.size(), container.packets.size());
    for (size_t i = 0; i < e.packets.size(); ++i) EXPECT_EQ(e.packets[i].fnv, container.packets[i].fnv) << i;
}

// The decoded road: from a seek close to the end every picture is decoded while the gate is shut.
TEST(VideoOutputGate, DecodedPicturesOfTheCurrentEpochWaitOutASeekAdmission) {
    DvHost host;
    DvPlayer player(dv_config(false), host);
    OvraPlayer* p = player.get();
    ASSERT_EQ(ovra_open(p, dovi_media("dovi_p5.mkv").c_str()), 0);
    ASSERT_EQ(ovra_seek(p, 1.8), 0);
    const Events e = play_behind_a_shut_gate(p, host);
    ASSERT_FALSE(e.frames.empty());
    EXPECT_GT(e.frames.back().pts, 1.9);
}

}  // namespace
}  // namespace ovidra::dv_tests
