/*
 * Lets threads call the host's callbacks while the host may replace them or the player is being
 * torn down. A dispatch copies the callback table into a caller-owned frame under the registry
 * lock, then runs without the lock; the frame stays linked in the registry until it is ended. A
 * registration raises the generation and waits for frames that hold an older table. Operations are
 * counted separately through guards, and wait_for_callback_operations blocks until that count is
 * zero.
 */
#include "core/engine/callback_registry.h"

#include <cstring>
#include <mutex>

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Innermost open frame of this thread. Frames of different players can be nested in the same
// chain, which is why inside_callback_of compares the player.
thread_local OvraCallbackDispatchFrame* s_callback_dispatch_lease = nullptr;

// Once dispatch is no longer allowed, only modes other than kNormal get through, and only while
// teardown is in its begun phase. Finalised refuses every mode, whatever the flag says.
bool dispatch_admitted(const CallbackRegistry& registry, DispatchMode mode) {
    if (registry.phase == TeardownPhase::kFinalised) return false;
    if (registry.dispatch_allowed) return true;
    return mode != DispatchMode::kNormal && registry.phase == TeardownPhase::kBegun;
}

// The first copy takes its length from the table, the last from the frame, so the frame's storage
// must keep matching the table's types when either changes.
void snapshot_into(OvraCallbackDispatchFrame* frame, const CallbackTable& table) {
    std::memcpy(frame->slots, &table.slots, sizeof table.slots);
    frame->refresh_headers = reinterpret_cast<void*>(table.refresh_headers);
    frame->refresh_playback_lease = reinterpret_cast<void*>(table.refresh_playback_lease);
    std::memcpy(frame->seek_landing, &table.seek_landing, sizeof frame->seek_landing);
}

// Frames of different threads may close in any order, so the frame can sit anywhere in the list;
// registry.frames moves only when the newest one leaves. Registry lock held.
void unlink(CallbackRegistry& registry, OvraCallbackDispatchFrame* frame) {
    if (frame->newer)
        frame->newer->older = frame->older;
    else if (registry.frames == frame)
        registry.frames = frame->older;
    if (frame->older) frame->older->newer = frame->newer;
    frame->newer = frame->older = nullptr;
}

// A frame opened under a generation not newer than `generation` is still running.
bool older_frame_open(const CallbackRegistry& registry, uint64_t generation) {
    for (const OvraCallbackDispatchFrame* f = registry.frames; f; f = f->older)
        if (f->active && f->registration_generation <= generation) return true;
    return false;
}

// Writes through `apply` under the registry lock, then waits for older frames to close.
template <typename Apply>
bool register_callbacks(OvraPlayer* player, Apply apply) {
    // A thread inside one of this player's callbacks has its own older frame open and would wait
    // for itself for ever. It therefore skips the wait below, and callbacks from the previous
    // table may still be running when it returns.
    const bool inside = inside_callback_of(player);
    Lock lock(player->registry_lock);
    CallbackRegistry& registry = player->registry;
    if (registry.phase != TeardownPhase::kOpen || !registry.dispatch_allowed) return false;
    // Must be raised before the wait: ovra_end_callback_dispatch wakes waiters in the open phase
    // only while this count is above zero.
    ++registry.registrations_in_progress;
    const uint64_t previous = registry.generation;
    apply(registry.table);
    registry.generation = previous + 1;
    player->registry_cond.notify_all();
    // With a previous generation of 4, this waits for frames of generation 4 or lower. Frames
    // opened meanwhile carry 5 and do not prolong it. The wait releases the registry lock, so
    // those frames can open and close.
    if (!inside) player->registry_cond.wait(lock, [&] { return !older_frame_open(registry, previous); });
    --registry.registrations_in_progress;
    player->registry_cond.notify_all();
    return true;
}

}  // namespace

int begin_callback_dispatch(OvraPlayer* player, OvraCallbackDispatchFrame* frame, DispatchMode mode) {
    if (!player || !frame) return 0;
    // Zeroed before admission is decided, so ending a refused frame does nothing. A null player
    // returns earlier and leaves the frame untouched.
    std::memset(frame, 0, sizeof *frame);
    Lock lock(player->registry_lock);
    CallbackRegistry& registry = player->registry;
    if (!dispatch_admitted(registry, mode)) return 0;
    frame->active = 1;
    frame->player = player;
    frame->registration_generation = registry.generation;
    snapshot_into(frame, registry.table);
    frame->older = registry.frames;
    if (registry.frames) registry.frames->newer = frame;
    registry.frames = frame;
    ++registry.open_frames;
    // The link back to the enclosing frame makes nested dispatches work. The frame's storage must
    // stay valid and in place until it is ended, since both this chain and the registry list point
    // at it.
    frame->previous_on_thread = s_callback_dispatch_lease;
    s_callback_dispatch_lease = frame;
    return 1;
}

bool inside_callback_of(const OvraPlayer* player) {
    for (const OvraCallbackDispatchFrame* f = s_callback_dispatch_lease; f; f = f->previous_on_thread)
        if (f->active && f->player == player) return true;
    return false;
}

// This does not itself stop new operations. They are refused only after teardown has left the open
// phase or a stop is deferred, so one of these must hold first if the count is to stay at zero.
void wait_for_callback_operations(OvraPlayer* player) {
    Lock lock(player->registry_lock);
    player->registry_cond.wait(lock, [&] { return player->registry.operations_in_flight == 0; });
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_begin_callback_dispatch(OvraPlayer* player, OvraCallbackDispatchFrame* frame) {
    return begin_callback_dispatch(player, frame, DispatchMode::kNormal);
}

void ovra_end_callback_dispatch(OvraCallbackDispatchFrame* frame) {
    if (!frame || !frame->active || !frame->player) return;
    OvraPlayer* player = frame->player;
    // Restores what begin saved, so a frame must be ended on the thread that began it, and nested
    // frames in reverse order.
    s_callback_dispatch_lease = frame->previous_on_thread;
    Lock lock(player->registry_lock);
    unlink(player->registry, frame);
    if (player->registry.open_frames > 0) --player->registry.open_frames;
    frame->active = 0;
    frame->player = nullptr;
    // Only a re-registration and the finalisation wait for frames to close; waking the finalizer
    // thread at every frame would cost each packet and picture a thread switch.
    if (player->registry.registrations_in_progress > 0 || player->registry.phase != TeardownPhase::kOpen)
        player->registry_cond.notify_all();
}

int32_t ovra_begin_callback_operation(OvraPlayer* player, OvraCallbackOperationGuard* guard) {
    if (!player || !guard) return 0;
    // The guard is cleared before the checks, so ending a refused guard leaves the count alone.
    guard->active = 0;
    guard->player = nullptr;
    Lock lock(player->registry_lock);
    if (player->registry.phase != TeardownPhase::kOpen || player->registry.stop_deferred) return 0;
    ++player->registry.operations_in_flight;
    guard->active = 1;
    guard->player = player;
    return 1;
}

void ovra_end_callback_operation(OvraCallbackOperationGuard* guard) {
    if (!guard || !guard->active || !guard->player) return;
    OvraPlayer* player = guard->player;
    Lock lock(player->registry_lock);
    if (player->registry.operations_in_flight > 0) --player->registry.operations_in_flight;
    guard->active = 0;
    guard->player = nullptr;
    player->registry_cond.notify_all();
}

// A null table also clears the two refresh callbacks, while a new table leaves them as they were;
// the seek landing callback is kept in both cases. During teardown the registration is refused and
// nothing changes, without a report to the caller.
void ovra_set_callbacks(OvraPlayer* player, const FfiCoreCallbacks* callbacks) {
    if (!player) return;
    register_callbacks(player, [&](CallbackTable& table) {
        if (callbacks) {
            table.slots = *callbacks;
        } else {
            table.slots = FfiCoreCallbacks{};
            table.refresh_headers = nullptr;
            table.refresh_playback_lease = nullptr;
        }
        // The mask of media slots is stored under the same lock as the table, and only when the
        // registration is accepted, so it follows the table. With only video and audio set, it
        // holds those two bits.
        const uint32_t media = (table.slots.on_video_frame ? slot_bit(CallbackSlot::kVideoFrame) : 0u) |
                               (table.slots.on_audio_frame ? slot_bit(CallbackSlot::kAudioFrame) : 0u) |
                               (table.slots.on_subtitle_event ? slot_bit(CallbackSlot::kSubtitleEvent) : 0u);
        player->registered_media_slots.store(media);
    });
}

void ovra_set_refresh_headers_callback(OvraPlayer* player, OvraRefreshHeadersCallback callback) {
    if (!player) return;
    register_callbacks(player, [&](CallbackTable& table) { table.refresh_headers = callback; });
}

void ovra_set_refresh_playback_lease_callback(OvraPlayer* player, OvraRefreshPlaybackLeaseCallback callback) {
    if (!player) return;
    register_callbacks(player, [&](CallbackTable& table) { table.refresh_playback_lease = callback; });
}

int32_t ovra_set_seek_landing_terminal_callback_v1(OvraPlayer* player,
                                                   const FfiSeekLandingTerminalCallbackV1* registration) {
    if (!player) return -1;
    // A null registration clears the callback. Any other must have exactly this struct's size,
    // version 1.1 and a callback; a mismatch returns -1 before the registry is touched, and a
    // refusal during teardown gives the same value.
    if (registration &&
        (registration->size != sizeof(FfiSeekLandingTerminalCallbackV1) || registration->version_major != 1 ||
         registration->version_minor != 1 || !registration->callback))
        return -1;
    const bool stored = register_callbacks(player, [&](CallbackTable& table) {
        table.seek_landing = registration ? *registration : FfiSeekLandingTerminalCallbackV1{};
    });
    return stored ? 0 : -1;
}

}  // extern "C"
