// How the lane's decisions reach the host: lane actions through slot 13 (or a fatal error),
// the untyped bypass's presentation failures, and the dispatch stack the receipts look at.
#include <mutex>

#include "core/engine/callback_registry.h"
#include "core/engine/dolby_vision/compressed_dv_actions.h"
#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine::dv {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Depth and stack are thread-local, so push and pop need no lock, and a frame is visible only to
// the thread that pushed it.
thread_local uint32_t s_compressed_dv_dispatch_depth = 0;
thread_local DispatchFrame s_compressed_dv_dispatch_stack[kStackDepth];

constexpr int kRecoverFailures = 2;

}  // namespace

const char* action_reason_text(uint32_t reason) {
    static const char* const kTexts[] = {"typed_dv_format_probe_rejected",    "typed_dv_physical_failure",
                                         "typed_dv_physical_failure",         "typed_dv_output_reprobed",
                                         "typed_dv_core_output_unavailable",  "typed_dv_physical_failure",
                                         "typed_dv_audio_admission_exhausted"};
    // Only even reasons from 8 to 20 have an entry of their own. The rotation halves the offset
    // and moves an odd low bit to bit 31: reason 14 gives index 6, then entry 3
    // (typed_dv_output_reprobed), while reason 9 gives 1, then 2147483648, which is past the
    // table. A reason below 8 wraps to a huge offset. Both end in the default text.
    const uint32_t index = reason - 8u;
    const uint32_t rotated = (index >> 1) | (index << 31);
    return rotated < 7 ? kTexts[rotated] : "typed_dv_physical_failure";
}

void deliver_action(OvraPlayer* p, const PendingAction& action) {
    ovra_deliver_compressed_dv_internal_action(p, action.action, action.reason, action.generation);
}

DispatchFrame* top_frame_of(const OvraPlayer* p) {
    // Only the innermost frame counts: a nested dispatch for another player hides an outer one for
    // this player. The pointer leads into the thread's own stack, so it must not be kept past the
    // pop.
    if (s_compressed_dv_dispatch_depth == 0) return nullptr;
    DispatchFrame& top = s_compressed_dv_dispatch_stack[s_compressed_dv_dispatch_depth - 1];
    return top.player == p ? &top : nullptr;
}

bool inside_dispatch_of(const OvraPlayer* p) { return top_frame_of(p) != nullptr; }

bool push_frame(const DispatchFrame& frame) {
    // A full stack refuses the frame and leaves the depth as it was, so a caller that gets false
    // must not pop for it.
    if (s_compressed_dv_dispatch_depth >= kStackDepth) return false;
    s_compressed_dv_dispatch_stack[s_compressed_dv_dispatch_depth++] = frame;
    return true;
}

bool pop_frame(DispatchFrame* out) {
    // On an empty stack the output is left untouched.
    if (s_compressed_dv_dispatch_depth == 0) return false;
    *out = s_compressed_dv_dispatch_stack[--s_compressed_dv_dispatch_depth];
    return true;
}

uint32_t stack_depth() { return s_compressed_dv_dispatch_depth; }

}  // namespace ovra::engine::dv

namespace ovra::engine {

using namespace dv;

void ovra_deliver_compressed_dv_internal_action(OvraPlayer* player, uint32_t action, uint32_t reason,
                                                uint64_t generation) {
    if (!player || action < 2 || action == kKeepMetal || generation == 0) return;
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(player, &frame, DispatchMode::kNormal)) return;
    bool current = false;
    {
        // The triple is compared after the dispatch has begun, so an action replaced in the
        // meantime is dropped. The lock covers only the comparison and is released before the host
        // or the error path is called.
        Lock lock(player->state_lock);
        const Lane& lane = player->dv.lane;
        current = lane.action == action && lane.reason == reason && lane.action_generation == generation;
    }
    if (!current) {
        ovra_end_callback_dispatch(&frame);
        return;
    }
    const char* text = action_reason_text(reason);
    if (action == kUnsupported) {
        // The frame is closed before the error is fired, here and in the fallback below, so the
        // error is not raised from inside this dispatch.
        ovra_end_callback_dispatch(&frame);
        if (!player->abort_requested.load() && player->state.load() != OVRA_STATE_STOPPED)
            ovra_fire_error(player, OVRA_ERR_UNSUPPORTED, text);
        return;
    }
    const FfiCoreCallbacks& c = frame_callbacks(frame);
    if (c.on_compressed_dv_lane_action) {
        c.on_compressed_dv_lane_action(player, action == kReopenMetal ? 1 : 0, text, c.user_data);
        ovra_end_callback_dispatch(&frame);
        return;
    }
    ovra_end_callback_dispatch(&frame);
    ovra_fire_error(player, OVRA_ERR_UNSUPPORTED, text);
}

void ovra_note_compressed_lane_presentation_failure(OvraPlayer* player, const char* failure) {
    if (!player) return;
    const char* text = failure ? failure : "unspecified";
    if (ovra_compressed_dv_has_bound_typed_source(player)) {
        OVRA_LOG(kWarning, ovra::log::kTagPlayer, "ignored legacy compressed-lane failure for typed DV session (%s)",
                 text);
        return;
    }
    // A failure that arrives while the bypass is not armed is not counted.
    if (!player->dv.bypass_armed.load()) return;
    // fetch_add returns the count before this failure, so n is this failure's own number even when
    // threads report at once. Failures 1 and 2 send flag 0, the third and later ones send 1.
    const int n = player->dv.lane_presentation_failures.fetch_add(1) + 1;
    const bool fallback = n > kRecoverFailures;
    OVRA_LOG(kWarning, ovra::log::kTagPlayer, "compressed lane presentation failure #%d (%s) -> %s", n, text,
             fallback ? "fallback" : "recover");
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(player, &frame, DispatchMode::kNormal)) return;
    const FfiCoreCallbacks& c = frame_callbacks(frame);
    if (c.on_compressed_dv_lane_action) c.on_compressed_dv_lane_action(player, fallback ? 1 : 0, text, c.user_data);
    ovra_end_callback_dispatch(&frame);
}

}  // namespace ovra::engine
