// Host-facing getters, runtime setters and host notes. Every function accepts a null player
// and then returns its neutral value.
#include <chrono>
#include <mutex>

#include "core/engine/player.h"
#include "core/engine/video_output_catchup.h"
#include "core/engine/video_transition.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Hands out pointers into the player, not copies, so the player must outlive any use of the
// inputs. The low-power flag is the exception: it is read once, here.
bool policy_inputs(OvraPlayer* p, media::PlayerPolicyInputs* in) {
    in->config = &p->config;
    in->demuxer = &p->demuxer;
    // Null until the media info is published, so that a policy is not built from a record still
    // being filled.
    in->published_media_info = p->media_info_published.load() ? &p->media_info : nullptr;
    in->runtime_low_power = p->runtime_low_power.load() != 0;
    in->cache = &p->policy_cache;
    return true;
}

}  // namespace

// Taken from the steady clock, so a change of the wall clock does not disturb intervals or
// deadlines. The value has no calendar meaning and should only be compared with other values from
// this function.
int64_t monotonic_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool network_source(const OvraPlayer* p) { return p->demuxer.open.source_is_http != 0; }

// Registers a function rather than a set of values, so each call to it picks up the current
// low-power and published flags.
void install_policy_source() { media::set_player_policy_source(policy_inputs); }

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

double ovra_get_duration(OvraPlayer* p) { return p ? p->duration_s.load() : 0.0; }

// Only transport status 3 answers 0. Any other status gives 1, so a 1 does not prove that a source
// is open.
int32_t ovra_is_seek_supported(OvraPlayer* p) {
    if (!p) return 0;
    return p->demuxer.open.transport.status == 3 ? 0 : 1;
}

int32_t ovra_get_playback_profile(OvraPlayer* p) { return p ? ovra_resolve_playback_profile(&p->demuxer) : 0; }

FfiMediaInfo ovra_get_media_info(OvraPlayer* p) {
    if (!p) return FfiMediaInfo{};
    // The returned copy is made before the lock is released, so the caller gets one consistent
    // record.
    Lock lock(p->media_info_lock);
    return p->media_info;
}

FfiDiscInfo ovra_get_disc_info(OvraPlayer* p) {
    if (!p) return FfiDiscInfo{};
    // The disc info has no lock of its own; it shares the one of the media info.
    Lock lock(p->media_info_lock);
    return p->disc_info;
}

FfiPlaybackCapabilityMatrix ovra_get_playback_capability_matrix(OvraPlayer* p) {
    return ovra_make_playback_capability_matrix(p);
}

FfiPlaybackInteractionPolicy ovra_get_playback_interaction_policy(OvraPlayer* p) {
    return ovra_make_playback_interaction_policy(p);
}

FfiPlaybackRenderContract ovra_get_playback_render_contract(OvraPlayer* p) {
    return ovra_make_playback_render_contract(p);
}

uint32_t ovra_get_authoritative_render_semantic(OvraPlayer* p) {
    // Builds a whole render contract on each call to return one field of it.
    return p ? static_cast<uint32_t>(ovra_make_playback_render_contract(p).displaySemantic) : 0;
}

SyncPolicy ovra_core_internal_get_playback_sync_policy(OvraPlayer* p) { return ovra_make_sync_policy(p); }

// The evidence state holds 1 for resolved and 2 for unresolved, and the last note wins. The
// getter's 0 for a null player is neither of these.
void ovra_note_color_semantic_consumer_resolved(OvraPlayer* p) {
    if (p) p->color_semantic_evidence.store(1);
}

void ovra_note_color_semantic_consumer_unresolved(OvraPlayer* p) {
    if (p) p->color_semantic_evidence.store(2);
}

uint32_t ovra_get_color_semantic_evidence_state(OvraPlayer* p) { return p ? p->color_semantic_evidence.load() : 0; }

void ovra_set_external_clock(OvraPlayer* p, int32_t enabled) {
    if (p) ovra_sync_set_external_clock(&p->clock, enabled);
}

void ovra_set_audio_output_active(OvraPlayer* p, int32_t active) {
    if (p) ovra_sync_set_audio_output_active(&p->clock, active);
}

void ovra_set_prefer_compatible_bluray_audio(OvraPlayer* p, int32_t enabled) {
    if (!p) return;
    const uint8_t value = enabled ? 1 : 0;
    // Any nonzero argument becomes 1 first, so a call with 5 after a call with 1 is no change and
    // logs nothing.
    if (p->runtime_prefer_compatible_bluray_audio.exchange(value) != value)
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "bluray compatible-audio preference updated: enabled=%d", value);
}

uint8_t ovra_runtime_low_power_mode_enabled(OvraPlayer* p) { return p ? p->runtime_low_power.load() : 0; }

void ovra_set_low_power_mode_enabled(OvraPlayer* p, int32_t enabled) {
    if (!p) return;
    const uint8_t value = enabled ? 1 : 0;
    // The exchange stores and compares in one step: when two threads set the same new value at
    // once, only one of them goes on to drop the cache.
    if (p->runtime_low_power.exchange(value) == value) return;
    // Must come after the flag is stored. Dropped earlier, the cache could be filled again from
    // the old flag and keep the outdated policy.
    ovra_invalidate_sync_policy_cache(p);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "low-power mode runtime updated: enabled=%d", value);
}

void ovra_set_android_mediacodec_options(OvraPlayer* p, int32_t probe_software, int32_t disable_h264,
                                         int32_t disable_hevc, int32_t hevc_byte_buffer) {
    if (!p) return;
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "android MediaCodec options updated probe_sw=%d disable_h264=%d disable_hevc=%d hevc_bytebuffer=%d",
             probe_software ? 1 : 0, disable_h264 ? 1 : 0, disable_hevc ? 1 : 0, hevc_byte_buffer ? 1 : 0);
}

// The video thread closes its decoder while suspended and opens it again on resume; a catch-up
// of the video output has nothing to catch up with meanwhile.
void ovra_set_video_suspended(OvraPlayer* p, int32_t suspended) {
    if (!p) return;
    const uint8_t value = suspended ? 1 : 0;
    uint8_t previous = 0;
    {
        // The flag and the catch-up change under one hold of the lifecycle lock, so another holder
        // of it does not see a suspended video with its catch-up still in place.
        Lock lifecycle(p->lifecycle_lock);
        previous = p->video_suspended.exchange(value);
        if (value) clear_catchup_locked(p);
    }
    // A repeated value wakes nobody, though a repeated suspend has already cleared the catch-up
    // again.
    if (previous == value) return;
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "video suspended=%d", value);
    {
        // The flag was set under a different lock. Taking the worker lock before notifying keeps a
        // waiter from missing the wake between testing its condition and going to sleep. The block
        // also frees this lock before the state lock is taken, so this function does not nest the
        // two.
        Lock worker(p->worker_lock);
        p->worker_cond.notify_all();
    }
    Lock state(p->state_lock);
    p->state_cond.notify_all();
}

// A hardware decoder renders into the host's surface: a new surface needs the decoder opened again.
void ovra_set_android_video_surface(OvraPlayer* p, void* surface) {
    if (!p) return;
    bool reopen_attempted = false;
    bool reopen_accepted = false;
    {
        Lock lifecycle(p->lifecycle_lock);
        // Only the pointer value is compared, so the same surface passed twice is no change. A
        // change to null does go on and can ask for a reopen as well.
        if (p->android_video_surface.exchange(surface) == surface) return;
        // Without a working video lane, a selected stream and hwaccel equal to 1 there is no
        // hardware decoder to reopen; the new pointer is just stored.
        if (p->video_working.load() && p->video_stream.load() >= 0 && p->config.hwaccel == 1) {
            OvraVideoFlushCommand reopen{};
            reopen.action = 2;
            reopen.mode = 3;
            // Captured under the same lock hold that publishes the command, so the binding and the
            // command belong together.
            reopen.binding = ovra_video_ts_authority_capture_binding(p);
            reopen_attempted = true;
            reopen_accepted =
                ovra_publish_nonseek_video_flush_command_locked(p, reopen, true, false);  // from the next keyframe
        }
    }
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "android MediaCodec surface updated present=%d", surface ? 1 : 0);
    // Two flags tell a reopen that was refused from one that was not needed; the second case logs
    // nothing here.
    if (reopen_attempted)
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "android MediaCodec surface change video decoder reopen accepted=%d",
                 reopen_accepted ? 1 : 0);
}

uint64_t ovra_get_steady_state_migration_generation(OvraPlayer* p) {
    return p ? p->timing.steady_state_migration_count.load() : 0;
}
uint8_t ovra_get_seek_preroll_preview_emitted(OvraPlayer* player) {
    return player ? player->seek_recovery.preroll_preview_emitted.load() : 0;
}

FfiCoreDiagnosticsSnapshot ovra_get_core_diagnostics_snapshot(OvraPlayer* p) {
    FfiCoreDiagnosticsSnapshot s{};
    if (!p) {
        // UINT32_MAX marks a null player, since 0 would read as empty queues. The running and
        // pending fields keep their zero.
        s.video_queue_packets = s.audio_queue_packets = UINT32_MAX;
        s.io_error_count = UINT32_MAX;
        return s;
    }
    // The fields are read one after another with no lock around them all, so they may describe
    // slightly different moments. Use them for diagnostics, not for decisions that need them to
    // agree.
    s.video_queue_packets = static_cast<uint32_t>(packet_queue_count(&p->video_queue));
    s.audio_queue_packets = static_cast<uint32_t>(packet_queue_count(&p->audio_queue));
    // The slots of worker_running are fixed: 0 is the read thread, 1 the video thread, 2 the audio
    // thread.
    s.read_thread_running = p->worker_running[0].load();
    s.video_thread_running = p->worker_running[1].load();
    s.audio_thread_running = p->worker_running[2].load();
    s.seek_pending = p->seek_requested.load();
    s.io_error_count = 0;
    return s;
}

}  // extern "C"
