// Play: starts the media workers that are not yet running as one start generation and commits
// Playing; the workers of the generation wait at their entry until that commit. A lane turned
// on while playing gets its decode worker as a generation of its own.
#include <mutex>
#include <system_error>
#include <thread>

#include "core/engine/callback_registry.h"
#include "core/engine/media_workers.h"
#include "core/engine/player.h"
#include "core/engine/seek_engine.h"
#include "core/engine/state_dispatch.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

uint32_t needed_workers(const OvraPlayer* p) {
    uint32_t mask = 0;
    if (!p->worker_running[0].load()) mask |= OVRA_WORKER_READ;
    if (video_route_active(p) && !p->worker_running[1].load()) mask |= OVRA_WORKER_VIDEO;
    if (p->audio_open.load() && !p->worker_running[2].load()) mask |= OVRA_WORKER_AUDIO;
    if (p->subtitle_open.load() && !p->worker_running[3].load()) mask |= OVRA_WORKER_SUBTITLE;
    return mask;
}

std::thread make_worker(OvraPlayer* p, uint32_t bit) {
    switch (bit) {
        case OVRA_WORKER_READ:
            return std::thread(ovra_read_thread, p);
        case OVRA_WORKER_VIDEO:
            return std::thread(ovra_video_decode_thread, p);
        case OVRA_WORKER_AUDIO:
            return std::thread(ovra_audio_decode_thread, p);
        case OVRA_WORKER_SUBTITLE:
            return std::thread(ovra_subtitle_decode_thread, p);
        default:
            return {};
    }
}

// Worker lock held. false: nothing may start (the caller returns).
bool start_workers_locked(OvraPlayer* p, uint32_t needed, StartToken* token) {
    WorkerStart& s = p->worker_start;
    if (!needed) {
        if (s.phase == StartPhase::kIdle && s.pending == 0) return true;
        // The running generation's workers are still entering: they need no new start.
        if (s.phase == StartPhase::kCommitted && s.generation != 0 && s.pending != 0) return true;
        OVRA_LOG(kError, ovra::log::kTagPlayer, "media worker no-start admission rejected: generation not reusable");
        return false;
    }
    if (s.phase != StartPhase::kIdle) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "media worker start rejected: prior generation not idle");
        return false;
    }
    s.generation += 1;
    s.phase = StartPhase::kStarting;
    s.pending = 0;
    token->generation = s.generation;
    for (int slot = 0; slot < 4; ++slot) {
        const uint32_t bit = 1u << slot;
        if (!(needed & bit)) continue;
        try {
            p->worker_threads[slot] = make_worker(p, bit);
        } catch (const std::system_error& e) {
            OVRA_LOG(kError, ovra::log::kTagPlayer,
                     "media worker start failed: generation=%llu worker=%u error=%d; rolling back mask=0x%x",
                     static_cast<unsigned long long>(s.generation), bit, e.code().value(), token->mask);
            return false;
        }
        token->mask |= bit;
        s.pending |= bit;
        p->worker_running[slot].store(1);
    }
    return true;
}

}  // namespace

void start_lane_worker(OvraPlayer* p, uint32_t bit) {
    StartToken token;
    {
        Lock lock(p->worker_lock);
        // Workers of a committed generation are still entering; that ends without any lock of ours.
        p->worker_cond.wait(lock, [&] { return p->worker_start.phase != StartPhase::kCommitted; });
        const uint32_t state = p->state.load();
        const bool playing = state == OVRA_STATE_PLAYING || state == OVRA_STATE_BUFFERING;
        if (!playing || p->error_reservation.load() || p->abort_requested.load()) return;
        if (!(needed_workers(p) & bit)) return;
        if (!start_workers_locked(p, bit, &token)) {
            lock.unlock();
            rollback_worker_start(p, &token);
            return;
        }
    }
    if (!commit_worker_start(p, &token))
        OVRA_LOG(kError, ovra::log::kTagPlayer, "media worker start commit rejected for lane 0x%x", bit);
}

namespace {

void play(OvraPlayer* p, bool replay_completed) {
    if (defer_play_to_ready_seek(p, replay_completed)) return;
    CallbackOperation operation(p);
    if (!operation.admitted()) return;
    // Not while a Ready-state seek moves the demuxer on another thread.
    ReadyExecutorHold executor(p);
    const StateReading reading = read_state(p);
    const uint32_t state = reading.state;
    if (state == OVRA_STATE_READY) note_startup_milestone(&p->startup.first_play_us, monotonic_us());
    const bool resumable = state == OVRA_STATE_READY || state == OVRA_STATE_PAUSED;
    if (!resumable && !(state == OVRA_STATE_COMPLETED && replay_completed)) return;

    StartToken token;
    const uint32_t needed = needed_workers(p);
    {
        Lock lock(p->worker_lock);
        // A Completed state claimed for replay lets its replay seek through (it releases the claim).
        if (reservation_refuses_seek(p->error_reservation.load()) || p->abort_requested.load()) return;
        p->video_queue.abort.store(0);
        p->audio_queue.abort.store(0);
        p->subtitle_queue.abort.store(0);
        if (!start_workers_locked(p, needed, &token)) {
            lock.unlock();
            rollback_worker_start(p, &token);
            return;
        }
    }
    if (state == OVRA_STATE_COMPLETED) {
        // Replay: a seek to the start, whose landing publishes Playing.
        const int32_t rc = seek_internal(p, true, nullptr, nullptr, nullptr, 0.0, 0.0);
        if (rc != 0) {
            OVRA_LOG(kWarning, ovra::log::kTagPlayer, "replay of a completed medium refused err=%d", rc);
            rollback_worker_start(p, &token);
            return;
        }
        if (!commit_worker_start(p, &token))
            OVRA_LOG(kError, ovra::log::kTagPlayer, "media worker start commit rejected after replay seek");
        return;
    }
    const StateGuard guard = guard_from_reading(p, reading);
    if (!set_state_internal(p, OVRA_STATE_PLAYING, true, &guard)) {
        rollback_worker_start(p, &token);
        return;
    }
    if (!commit_worker_start(p, &token))
        OVRA_LOG(kError, ovra::log::kTagPlayer, "media worker start commit rejected after PLAYING publication");
    Lock wake(p->read_wake_lock);
    p->read_wake_cond.notify_all();
}

}  // namespace
}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

void ovra_play(OvraPlayer* player) {
    if (player) play(player, true);
}

void ovra_core_internal_play_without_completed_replay(OvraPlayer* player) {
    if (player) play(player, false);
}

}  // extern "C"
