#include "core/engine/teardown.h"

#include <chrono>
#include <mutex>

#include "core/engine/state_dispatch.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

void clear_abort_and_reservation(OvraPlayer* p) {
    p->abort_requested.store(0);
    p->error_reservation.store(0);
}

}  // namespace

TeardownClaim begin_teardown(OvraPlayer* p, bool finalizer) {
    if (!p) return TeardownClaim::refused;
    Lock lock(p->admission_lock);
    TeardownRecord& t = p->teardown;
    if (t.destroy_requested && !finalizer) return TeardownClaim::refused;
    if (t.in_progress) {
        if (t.owner == std::this_thread::get_id()) return TeardownClaim::already_own;
        ++t.waiters;
        p->admission_cond.wait(lock, [&] { return !t.in_progress; });
        --t.waiters;
        p->admission_cond.notify_all();
        return TeardownClaim::finished_elsewhere;
    }
    t.in_progress = true;
    t.owner = std::this_thread::get_id();
    return TeardownClaim::owned;
}

void finish_owned_teardown(OvraPlayer* p) {
    Lock lock(p->admission_lock);
    if (!p->teardown.in_progress || p->teardown.owner != std::this_thread::get_id()) {
        ovra_log_internal(1, "Player", "teardown ownership mismatch");
        return;
    }
    p->teardown.in_progress = false;
    p->teardown.owner = std::thread::id{};
    p->admission_cond.notify_all();
}

void stop_with_owned_teardown(OvraPlayer* p) {
    if (p->state.load() == OVRA_STATE_STOPPED) {
        clear_abort_and_reservation(p);
        finish_owned_teardown(p);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    ovra_log_internal(3, "Player", "stopping");
    {
        Lock lifecycle(p->lifecycle_lock);
        p->abort_generation.fetch_add(1);
        p->abort_requested.store(1);
        p->lifecycle_cond.notify_all();
    }
    ovra_packet_queue_abort(&p->video_queue);
    ovra_packet_queue_abort(&p->audio_queue);
    ovra_packet_queue_abort(&p->subtitle_queue);
    ovra_packet_queue_flush(&p->video_queue);
    ovra_packet_queue_flush(&p->audio_queue);
    ovra_packet_queue_flush(&p->subtitle_queue);
    ovra_sync_reset(&p->clock);
    p->buffering.store(0);
    clear_abort_and_reservation(p);
    set_state_internal(p, OVRA_STATE_STOPPED, false, nullptr);
    ovra_log_internal(3, "Player", "stopping complete (%lld ms)", static_cast<long long>(elapsed_ms(started)));
    finish_owned_teardown(p);
}

void stop_internal(OvraPlayer* p) {
    if (begin_teardown(p, false) == TeardownClaim::owned) stop_with_owned_teardown(p);
}

}  // namespace ovra::engine
