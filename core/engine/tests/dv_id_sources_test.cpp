// The process-wide id sources of the compressed Dolby Vision lane: they count up from where they
// stand, never hand out 0 or UINT64_MAX, and stay exhausted once they reach the end.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/engine/dolby_vision/compressed_dv_lane.h"

namespace ovra::engine::dv {
namespace {

TEST(DvIdSources, NeverHandOutZeroOrTheLastValueAndStayExhausted) {
    const IdSourceState saved = set_id_sources_for_testing({UINT64_MAX - 2, UINT64_MAX - 1});
    EXPECT_EQ(take_packet_rebind_id(), UINT64_MAX - 2);
    EXPECT_EQ(take_packet_rebind_id(), UINT64_MAX - 1);
    EXPECT_EQ(take_reopen_transaction_id(), UINT64_MAX - 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(take_packet_rebind_id(), 0u) << i;
        EXPECT_EQ(take_reopen_transaction_id(), 0u) << i;
    }
    // A source that stands at 0 hands out nothing either.
    set_id_sources_for_testing({0, 0});
    EXPECT_EQ(take_packet_rebind_id(), 0u);
    EXPECT_EQ(take_reopen_transaction_id(), 0u);
    set_id_sources_for_testing({41, 7});
    EXPECT_EQ(take_packet_rebind_id(), 41u);
    EXPECT_EQ(take_packet_rebind_id(), 42u);
    EXPECT_EQ(take_reopen_transaction_id(), 7u);
    set_id_sources_for_testing(saved);
}

}  // namespace
}  // namespace ovra::engine::dv
