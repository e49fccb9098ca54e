// Player creation, destruction and the callback finalizer thread.
//
// Destroy and stop never join the calling thread: called from inside one of the player's own
// callbacks, destroy hands the player to its finalizer thread (which frees it once the
// callback returned), and stop from a media worker's callback is deferred to it. A destroy from
// outside joins the finalizer before it frees the player.
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/engine/callback_registry.h"
#include "core/engine/config.h"
#include "core/engine/media_worker_identity.h"
#include "core/engine/open_candidate.h"
#include "core/engine/state_dispatch.h"
#include "core/engine/teardown.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// An abort request takes no blocking lock but the timestamp authority's short analysis lock (to
// end its class waits). Passing through the waiters' lock orders the flag
// before any waiter's next look; when the lock is busy the holder sees the flag itself unless it
// was already past its look, and then the stop that follows every abort wakes it.
void wake_after_abort(RankedMutex& lock, std::condition_variable_any& cond) {
    if (lock.try_lock()) lock.unlock();
    cond.notify_all();
}

// Packet counts given to each queue's init; the byte limits beside them are set from the
// configured buffer size in set_queue_budgets.
constexpr int32_t kVideoQueuePackets = 256;
constexpr int32_t kAudioQueuePackets = 128;
constexpr int32_t kSubtitleQueuePackets = 32;

void set_queue_budgets(OvraPlayer* p, int32_t mb) {
    const QueueByteBudgets budgets = queue_byte_budgets(mb);
    p->video_queue.byte_limit = budgets.video;
    p->audio_queue.byte_limit = budgets.audio;
    p->subtitle_queue.byte_limit = budgets.subtitle;
}

// Runs before the finalizer thread exists, so nothing here takes a lock. Once it has run, a failed
// creation has to go through free_player, which undoes the queues and the clock.
void init_runtime(OvraPlayer* p) {
    link_demuxer(p);
    ovra_packet_queue_init(&p->video_queue, kVideoQueuePackets);
    ovra_packet_queue_init(&p->audio_queue, kAudioQueuePackets);
    ovra_packet_queue_init(&p->subtitle_queue, kSubtitleQueuePackets);
    // Re-ranked before the queue's first use, the only time a rank may change. The other two
    // queues keep a later rank, so their locks can be taken while this one is held; equal ranks
    // would abort in debug builds.
    p->video_queue.lock.assign_rank(LockRank::kVideoPacketQueue);
    // Each queue keeps a pointer to the player's own seek flag, so the queues must be destroyed
    // before the player is deleted.
    for (OvraPacketQueue* q : {&p->video_queue, &p->audio_queue, &p->subtitle_queue})
        q->external_interrupt = &p->seek_requested;
    set_queue_budgets(p, effective_packet_buffer_mb(p->config.packet_buffer_mb));
    ovra_sync_init(&p->clock);
    ovra_video_ts_authority_init(&p->ts_authority);
    p->registry.dispatch_allowed = true;
    p->registry.generation = 1;
    p->runtime_low_power.store(p->config.low_power);
    p->runtime_prefer_compatible_bluray_audio.store(p->config.prefer_compatible_bluray_audio);
}

// Shared by finalize_player and the failure paths of ovra_create. It needs init_runtime to have
// run and the finalizer thread to be not joinable, because the delete destroys that std::thread
// member too.
void free_player(OvraPlayer* p) {
    ovra_playback_continuity_detach_player(p);
    ovra_packet_queue_destroy(&p->video_queue);
    ovra_packet_queue_destroy(&p->audio_queue);
    ovra_packet_queue_destroy(&p->subtitle_queue);
    sync_destroy(&p->clock);
    free_config_strings(p);
    delete p;
}

// Sleeps until one of three flags is set, checking exit before a handed-over destroy and that
// before a deferred stop. After a stop it loops, so an exit or destroy requested meanwhile is seen
// on the next turn without a new wake-up.
void callback_finalizer_main(OvraPlayer* p) {
    Lock lock(p->registry_lock);
    CallbackRegistry& r = p->registry;
    for (;;) {
        p->registry_cond.wait(
            lock, [&] { return r.stop_deferred || r.destroy_handed_to_finalizer || r.finalizer_exit_requested; });
        // Set under the registry lock: ovra_destroy waits for this flag before it joins the
        // thread.
        if (r.finalizer_exit_requested) {
            r.finalizer_exited = true;
            p->registry_cond.notify_all();
            return;
        }
        if (r.destroy_handed_to_finalizer) {
            // Detaching must precede finalize_player, which deletes the player together with this
            // std::thread; destroying a joinable one terminates the process.
            p->finalizer_thread.detach();  // nobody is left to join it: it frees the player itself
            lock.unlock();
            finalize_player(p);
            return;
        }
        // The ovra_stop call that deferred the work counts itself as an operation until its last
        // lines, so the stop starts only after that call is done with the registry.
        p->registry_cond.wait(lock, [&] { return r.operations_in_flight == 0; });
        // The stop runs unlocked, as the registry ranks after admission, lifecycle and state, and
        // none of those may be taken while it is held.
        lock.unlock();
        stop_internal(p);
        lock.lock();
        // Cleared only after the stop is complete: callers waiting in ovra_stop take this as the
        // sign that it finished.
        r.stop_deferred = false;
        p->registry_cond.notify_all();
    }
}

bool start_finalizer(OvraPlayer* p) {
    // Held across the thread's creation: the new thread blocks on this lock first, so it cannot
    // look at finalizer_thread or the registry before both are filled in.
    Lock lock(p->registry_lock);
    try {
        p->finalizer_thread = std::thread(callback_finalizer_main, p);
    } catch (const std::system_error& e) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "callback finalizer thread create failed: %d", e.code().value());
        return false;
    }
    p->registry.finalizer_started = true;
    return true;
}

// Registry lock held by the caller, so the answer stays true until that lock is released.
bool finalizer_runs(const CallbackRegistry& r) { return r.finalizer_started && !r.finalizer_exited; }

void log_created(const OvraPlayer* p) {
    const FfiCoreConfig& c = p->config;
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "player created, hwaccel=%d, buffer=%dMB hardware_capability={cpu=%d memory_mb=%d low_power=%d "
             "h264_hw=%d hevc_hw=%d} (v=%lldKB a=%lldKB s=%lldKB)",
             c.hwaccel, effective_packet_buffer_mb(c.packet_buffer_mb), c.cpu_count, c.memory_mb, c.low_power,
             c.h264_hw_decode, c.hevc_hw_decode, static_cast<long long>(p->video_queue.byte_limit / 1024),
             static_cast<long long>(p->audio_queue.byte_limit / 1024),
             static_cast<long long>(p->subtitle_queue.byte_limit / 1024));
}

}  // namespace

// A lock-free look at each flag in turn; a worker may start or end right after it.
bool any_worker_running(const OvraPlayer* p) {
    for (const auto& running : p->worker_running)
        if (running.load()) return true;
    return false;
}

// Last step of a destroy, run by the finalizer thread or by the destroying thread after joining
// it. It claims the teardown, waits for each group that may still touch the player, then frees it.
// A claim that is neither owned nor finished elsewhere returns with the player not freed.
void finalize_player(OvraPlayer* p) {
    const TeardownClaim claim = begin_teardown(p, true);
    if (claim == TeardownClaim::kOwned) {
        wait_for_callback_operations(p);
        stop_with_owned_teardown(p);
    } else if (claim != TeardownClaim::kFinishedElsewhere) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "callback finalizer could not own teardown: %d",
                 static_cast<int>(claim));
        return;
    }
    wait_for_callback_operations(p);
    {
        Lock lock(p->admission_lock);
        // Threads waiting on the teardown still use the admission lock and condition after they
        // wake, so their count has to reach zero before the memory goes.
        p->admission_cond.wait(lock, [&] { return !p->teardown.in_progress && p->teardown.waiters == 0; });
    }
    {
        Lock lock(p->registry_lock);
        CallbackRegistry& r = p->registry;
        r.phase = TeardownPhase::kFinalised;
        r.dispatch_allowed = false;
        // Wakes callers parked in ovra_stop, whose wait also ends once the phase is no longer
        // open; the wait below then sees them leave.
        p->registry_cond.notify_all();
        p->registry_cond.wait(lock, [&] {
            return r.open_frames == 0 && r.registrations_in_progress == 0 && r.operations_in_flight == 0 &&
                   r.stop_waiters == 0;
        });
        // The table is emptied only after the last callback frame has closed and no registration
        // is under way.
        r.table = CallbackTable{};
        p->registered_media_slots.store(0);
    }
    {
        Lock lock(p->state_lock);
        p->state_cond.wait(lock,
                           [&] { return !p->state_dispatch.active && p->state_dispatch.commits_in_progress == 0; });
    }
    ovra_compressed_dv_destroy_runtime_owner(p);
    dv::reset_bypass_config(p->dv.config);
    // p is gone after this call; the log line below must not use it.
    free_player(p);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "player destroyed");
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

// Returns null on failure, undoing just what was built: a bare delete before init_runtime,
// free_player after it. The finalizer starts last, so no failure path has a thread to end.
OvraPlayer* ovra_create(const FfiCoreConfig* config) {
    auto* p = new (std::nothrow) OvraPlayer;
    if (!p) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "malloc failed");
        return nullptr;
    }
    if (!copy_config(p, config)) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "malloc failed");
        delete p;
        return nullptr;
    }
    install_policy_source();
    init_runtime(p);
    if (ovra_playback_continuity_attach_initial_player(p) != 1) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "playback continuity owner creation failed");
        free_player(p);
        return nullptr;
    }
    if (!start_finalizer(p)) {
        free_player(p);
        return nullptr;
    }
    log_created(p);
    return p;
}

// Marks the player as closing, then takes one of two ways: inside a callback it hands the player
// to the finalizer and returns at once; otherwise it ends the finalizer and finalizes on this
// thread.
void ovra_destroy(OvraPlayer* p) {
    if (!p) return;
    const bool inside = inside_callback_of(p);
    {
        // Three locks in rank order (30, 40, 60), so the phase, the dispatch switch and the
        // destroy request change as one step for a reader holding any of them.
        Lock admission(p->admission_lock);
        Lock lifecycle(p->lifecycle_lock);
        Lock registry(p->registry_lock);
        if (p->registry.phase != TeardownPhase::kOpen || p->teardown.destroy_requested) return;
        p->registry.phase = TeardownPhase::kBegun;
        p->registry.dispatch_allowed = false;
        p->teardown.destroy_requested = true;
        p->registry_cond.notify_all();
    }
    p->admission_cond.notify_all();
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "destroying player");

    Lock registry(p->registry_lock);
    CallbackRegistry& r = p->registry;
    if (inside && finalizer_runs(r)) {
        r.destroy_handed_to_finalizer = true;
        p->registry_cond.notify_all();
        return;
    }
    // The finalizer may be in the middle of a deferred stop; it finishes that before it sees the
    // request, so this wait can last as long as the stop.
    if (finalizer_runs(r)) {
        r.finalizer_exit_requested = true;
        p->registry_cond.notify_all();
        p->registry_cond.wait(registry, [&] { return r.finalizer_exited; });
    }
    // finalize_player takes the admission lock, which ranks before the registry, and later deletes
    // this mutex, so the guard has to let go here.
    registry.unlock();
    // Never the finalizer itself: a destroy on its thread comes from a callback and was handed over.
    if (p->finalizer_thread.joinable()) p->finalizer_thread.join();
    finalize_player(p);
}

void ovra_request_abort(OvraPlayer* p) {
    if (!p) return;
    ovra_video_ts_authority_request_cancel(&p->ts_authority);
    // The generation moves before the flag is set, and the flag before the wakes, so a woken
    // waiter finds both already changed.
    p->abort_generation.fetch_add(1);
    p->abort_requested.store(1);
    end_transport_audio_debt_for_abort(p);
    wake_after_abort(p->read_wake_lock, p->read_wake_cond);
    wake_after_abort(p->state_lock, p->state_cond);
}

// Stops on the calling thread unless that is a media worker inside a callback, which cannot join
// itself; then the finalizer does it. Once a destroy has begun it does nothing.
void ovra_stop(OvraPlayer* p) {
    if (!p) return;
    Lock registry(p->registry_lock);
    CallbackRegistry& r = p->registry;
    if (r.phase != TeardownPhase::kOpen) return;
    const bool inside = inside_callback_of(p);
    if (r.stop_deferred) {
        // Waiting here inside a callback could deadlock, as the stop being waited for may need
        // this callback to return.
        if (inside) return;
        // Counted so that finalize_player does not free the registry while this thread still has
        // to read it.
        ++r.stop_waiters;
        p->registry_cond.wait(registry, [&] { return !r.stop_deferred || r.phase != TeardownPhase::kOpen; });
        --r.stop_waiters;
        p->registry_cond.notify_all();
        return;
    }
    // Keeps the player from being freed during the call and holds back a deferred stop. From a
    // worker's callback the count goes 0 to 1, stop_deferred is set, the count returns to 0, and
    // the finalizer then starts.
    ++r.operations_in_flight;
    const bool defer = inside && is_media_worker_of(p) && finalizer_runs(r) && !r.finalizer_exit_requested;
    if (defer) r.stop_deferred = true;
    registry.unlock();
    if (!defer) stop_internal(p);
    registry.lock();
    --r.operations_in_flight;
    p->registry_cond.notify_all();
}

// Acts only from playing or buffering. The guard built from the same reading goes with the change,
// and if the change is refused the buffering flag is left alone.
void ovra_pause(OvraPlayer* p) {
    if (!p) return;
    CallbackOperation operation(p);
    if (!operation.admitted()) return;
    const StateReading reading = read_state(p);
    const uint32_t state = reading.state;
    if (state != OVRA_STATE_PLAYING && state != OVRA_STATE_BUFFERING) return;
    const StateGuard guard = guard_from_reading(p, reading);
    if (!set_state_internal(p, OVRA_STATE_PAUSED, true, &guard)) return;
    uint8_t was_buffering = 1;
    if (p->buffering.compare_exchange_strong(was_buffering, 0))
        OVRA_LOG(kDebug, ovra::log::kTagPlayer, "buffering: cleared by pause");
}

void ovra_set_rate(OvraPlayer* p, float rate) {
    if (!p) return;
    // Limits the rate to 0.25 to 4: 0.1 becomes 0.25 and 8 becomes 4. The player and its clock get
    // the same limited value.
    const float clamped = rate < 0.25f ? 0.25f : rate > 4.0f ? 4.0f : rate;
    p->rate.store(clamped);
    sync_set_rate(&p->clock, clamped);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "rate set to %.2f", static_cast<double>(clamped));
}

void ovra_set_volume(OvraPlayer* p, float volume) {
    if (!p) return;
    p->volume.store(volume < 0.0f ? 0.0f : volume > 1.0f ? 1.0f : volume);
}

void ovra_set_frame_duration(OvraPlayer* p, double seconds) {
    if (p) ovra_sync_set_frame_duration(&p->clock, seconds);
}

void ovra_update_audio_clock(OvraPlayer* p, double seconds) {
    if (!p) return;
    const int64_t before = p->clock.audio_clock_us.load();
    ovra_sync_push_external_audio_clock(&p->clock, seconds);
    // The arrival time is stamped only when the clock reads later than before the push, so a
    // repeated or earlier position does not count as fresh progress.
    if (p->clock.audio_clock_us.load() > before) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        p->last_external_audio_clock_update_us.store(
            std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    }
}

// A null player reads as state 0, time 0.0 and rate 1.0.
uint32_t ovra_get_state(OvraPlayer* p) { return p ? p->state.load() : 0; }
double ovra_get_current_time(OvraPlayer* p) { return p ? ovra_sync_get_audio_clock(&p->clock) : 0.0; }
float ovra_get_rate(OvraPlayer* p) { return p ? p->rate.load() : 1.0f; }

}  // extern "C"
