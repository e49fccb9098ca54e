// Fatal errors: exactly one error callback per open-to-stop lifetime.
//
// The first error draws a token and claims the empty reservation slot; it then moves the
// player to Error, publishes the abort, aborts the packet queues and delivers slot 6. Later
// errors find the slot taken and are only logged. The slot stays taken until the next stop
// clears it; an error the state machine no longer admits (stopped, already in Error) gives
// its reservation back.
#include <algorithm>
#include <mutex>

#include "core/engine/fatal_error.h"

#include "core/engine/callback_registry.h"
#include "core/engine/media_workers.h"
#include "core/engine/seek_continuity.h"
#include "core/engine/state_dispatch.h"
#include "core/engine/transport_audio_debt.h"
#include "core/engine/video_output_catchup.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

constexpr uint64_t kFatalTokenKind = 1;  // low two bits of a fatal-error token

uint64_t draw_fatal_token(OvraPlayer* p) { return 4 * p->error_token_counter.fetch_add(1) + 5; }

void deliver_error(OvraPlayer* p, int32_t code, const char* message) {
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) return;
    const FfiCoreCallbacks& callbacks = frame_callbacks(frame);
    if (callbacks.on_error) callbacks.on_error(p, code, message, callbacks.user_data);
    ovra_end_callback_dispatch(&frame);
}

}  // namespace

// Lifecycle lock held.
void publish_abort_owned(OvraPlayer* p) {
    p->abort_generation.fetch_add(1);
    p->abort_requested.store(1);
    p->lifecycle_cond.notify_all();
    end_transport_audio_debt_for_abort(p);
}

void reset_visible_av_governance_locked(OvraPlayer* p) {
    clear_catchup_locked(p);
    forget_video_frontiers_locked(p);
    p->lanes.backpressure.disarm(std::max<int64_t>(p->seek_epoch.load(), 1) - 1);
}

void publish_reserved_error(OvraPlayer* p, int32_t code, const char* message, uint64_t token) {
    const char* text = message ? message : "";
    StateGuard guard;
    guard.allowed_from_mask = 126;  // Opening .. Completed
    guard.expected_error_token = token;
    StateDispatch dispatch;
    if (!commit_state_dispatch(p, OVRA_STATE_ERROR, false, &guard, &dispatch)) {
        if ((token & 3) == kFatalTokenKind) {
            uint64_t held = token;
            p->error_reservation.compare_exchange_strong(held, 0);
        }
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "error %d suppressed: lifecycle no longer admits fatal terminal: %s",
                 code, text);
        return;
    }
    OVRA_LOG(kError, ovra::log::kTagPlayer, "error %d: %s", code, text);
    finish_state_dispatch(&dispatch);
    {
        Lock lifecycle(p->lifecycle_lock);
        publish_abort_owned(p);
        reset_visible_av_governance_locked(p);
        // Audio held back for the first picture waits for nothing any more.
        Lock debt(p->audio_debt.lock);
        if (p->audio_debt.gate.closed) open_residual_audio_gate_locked(p);
    }
    interrupt_drain(p);
    {
        Lock wake(p->read_wake_lock);
        p->read_wake_cond.notify_all();
    }
    ovra_packet_queue_abort(&p->video_queue);
    ovra_packet_queue_abort(&p->audio_queue);
    ovra_packet_queue_abort(&p->subtitle_queue);
    ovra_demuxer_abort_prefetch(&p->demuxer);
    deliver_error(p, code, text);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

void ovra_fire_error(OvraPlayer* player, int32_t code, const char* message) {
    if (!player) return;
    const uint64_t token = draw_fatal_token(player);
    uint64_t free_slot = 0;
    if (!player->error_reservation.compare_exchange_strong(free_slot, token)) {
        OVRA_LOG(kWarning, ovra::log::kTagPlayer, "error %d (duplicate, skipped): %s", code, message ? message : "");
        return;
    }
    publish_reserved_error(player, code, message, token);
}

}  // extern "C"
