// Identities and the clock of every coordinator. One process-wide counter draws every identity
// (coordinator, binding, operation, continuity, ticket, receipt generations); all-ones marks it
// exhausted, so no identity is ever 0 or all-ones. The clock is FFmpeg's monotonic time in ns,
// moved by a test offset so that the 2 s and 15 s rules can run in milliseconds.
extern "C" {
#include <libavutil/time.h>
}

#include <atomic>

#include "core/engine/continuity/coordinator.h"

namespace ovra::engine::continuity {
namespace {

std::atomic<uint64_t> s_next_playback_continuity_generation{1};
std::atomic<int64_t> s_clock_offset_us{0};

}  // namespace

bool draw_identity(uint64_t* out) {
    uint64_t current = s_next_playback_continuity_generation.load(std::memory_order_relaxed);
    do {
        if (current == UINT64_MAX) return false;
    } while (
        !s_next_playback_continuity_generation.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
    if (current == 0) return false;
    *out = current;
    return true;
}

uint64_t stamp() {
    uint64_t id = 0;
    return draw_identity(&id) ? id : UINT64_MAX;
}

bool now_ns(uint64_t* out) {
    const int64_t us = av_gettime_relative() + s_clock_offset_us.load(std::memory_order_relaxed);
    if (us <= 0 || static_cast<uint64_t>(us) > kMaxClockUs) return false;
    *out = static_cast<uint64_t>(us) * 1000;
    return true;
}

}  // namespace ovra::engine::continuity

extern "C" void ovra_test_set_playback_continuity_clock_offset_us(int64_t offset_us) {
    ovra::engine::continuity::s_clock_offset_us.store(offset_us, std::memory_order_relaxed);
}
