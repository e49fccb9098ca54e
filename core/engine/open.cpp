// The open: turns a stopped player into a Ready one for one medium, synchronously on the
// caller's thread. It admits itself against concurrent opens, stops and destruction, binds the
// host's source-access context, opens the demuxer, opens the decoders (a decoder failure is
// not fatal: the medium plays with what opened), publishes the media information, sizes the
// packet queues and commits Ready. A teardown that begins meanwhile cancels it (-7).
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/callback_registry.h"
#include "core/engine/dolby_vision/compressed_dv_open.h"
#include "core/engine/open_candidate.h"
#include "core/engine/player.h"
#include "core/engine/seek_engine.h"
#include "core/engine/state_dispatch.h"
#include "core/engine/teardown.h"
#include "core/engine/video_selection.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Index of the hvcC extradata byte that counts the parameter-set arrays. It is the 23rd byte, so
// extradata must hold at least 23 bytes before it is read.
constexpr int32_t kHvccArraysByte = 22;

// These values reach only the log; open_internal answers OVRA_ERR_INVALID for each of them. Their
// numbers do not give the order in which they are tested.
enum RefusalDecision : int {
    kAnotherOpen = 1,
    kNotStopped = 2,
    kAborting = 3,
    kLeftovers = 4,
    kDestroying = 5,
    kTearingDown = 6
};

// The caller holds the admission lock. The first match wins, so the order decides what is logged:
// a second open during a first one reports kAnotherOpen (1), although the state may already have
// left Stopped and would give kNotStopped (2).
int refusal_decision_locked(OvraPlayer* p) {
    if (p->teardown.destroy_requested) return kDestroying;
    if (p->teardown.in_progress) return kTearingDown;
    if (p->teardown.open.active_generation) return kAnotherOpen;
    if (p->state.load() != OVRA_STATE_STOPPED) return kNotStopped;
    if (p->abort_requested.load()) return kAborting;
    // Even a stopped player is refused while an earlier medium's demuxer or video lane remains,
    // since the open would build over storage that is still in use.
    if (p->demuxer.open.format || p->lanes.video.working()) return kLeftovers;
    return 0;
}

// 0 admitted with *generation, else the refusal decision.
int admit_open(OvraPlayer* p, uint64_t* generation) {
    // The check and the new admission share one lock hold, so two threads opening at once cannot
    // both find active_generation at 0.
    Lock lock(p->admission_lock);
    OpenAdmission& a = p->teardown.open;
    if (const int decision = refusal_decision_locked(p)) {
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "open rejected before mutation decision=%d state=%d active_generation=%llu "
                 "candidate_storage_closed=%d",
                 decision, static_cast<int>(p->state.load()), static_cast<unsigned long long>(a.active_generation),
                 decision == kLeftovers ? 0 : 1);
        return decision;
    }
    *generation = ++a.generation;
    // The counter is raised before it is copied, so the first open gets 1 and 0 stays free to mean
    // that no open is in flight.
    a.active_generation = *generation;
    a.phase = 1;
    a.owner = std::this_thread::get_id();
    a.in_progress = true;
    a.cancel_requested = false;
    a.stop_requested_on_own_thread = false;
    return 0;
}

// Tests for cancellation and moves to phase 2 under one lock hold, so a cancel is either seen here
// and fails the open, or comes after the commit. The generation must still be the one admitted.
bool commit_open_admission(OvraPlayer* p, uint64_t generation) {
    Lock lock(p->admission_lock);
    OpenAdmission& a = p->teardown.open;
    if (a.active_generation != generation || a.phase != 1 || p->teardown.destroy_requested || a.cancel_requested ||
        p->abort_requested.load())
        return false;
    a.phase = 2;
    return true;
}

void progress_bridge(uint32_t stage, void* opaque, float progress) {
    fire_prepare_progress(static_cast<OvraPlayer*>(opaque), static_cast<int32_t>(stage), progress);
}

// The lock is taken or released as asked, which the thread-safety analysis cannot follow.
void source_access_lock_bridge(OvraPlayer* p, bool acquire) NO_THREAD_SAFETY_ANALYSIS {
    if (acquire)
        p->source_access_lock.lock();
    else
        p->source_access_lock.unlock();
}

void diagnostic_bridge(OvraPlayer* p, const char* event, const FfiDiagnosticField* fields, int32_t count) {
    ovra_emit_playback_diagnostic(p, event, fields, count);
}

void reset_per_open_runtime(OvraPlayer* p) {
    p->first_video_frame.store(0);
    p->last_video_output_us.store(0);
    p->seek_recovery.video_end_epoch.store(0);
    reset_startup_milestones(&p->startup);
    p->io_errors.store(0);
    ovra_reset_audio_startup_state(p, 0);
    p->buffering.store(0);
    // Counted per medium: a new open starts with the host told nothing.
    p->dv.lane_presentation_failures.store(0);
    {
        // The delivered tails belong to the worker lock, unlike the atomics above; left in place,
        // they would describe the end of the previous medium.
        Lock lock(p->worker_lock);
        p->video_tail = DeliveredTail{};
        p->audio_tail = DeliveredTail{};
    }
    // The epoch is raised to at least 1 but not restarted per medium: 0 becomes 1, while 7 stays
    // 7. The host's seek generation is derived from it as epoch minus 1, so epoch 1 reads as 0.
    if (p->seek_epoch.load() < 1) p->seek_epoch.store(1);
    ovra_invalidate_sync_policy_cache(p);
    clear_external_subtitles(p->external_subtitles);
}

// True for an hev1 HEVC track whose hvcC lists no parameter-set arrays, but only below 3840 wide
// and 2160 high. A 1920x1080 track with a zero count is risky; the same track at 3840x1600 is
// logged and keeps hardware decoding.
bool risky_hev1(const AVStream* s) {
    const AVCodecParameters* c = s->codecpar;
    if (c->codec_type != AVMEDIA_TYPE_VIDEO || c->codec_id != AV_CODEC_ID_HEVC) return false;
    // The size test must stay ahead of the byte test: the short-circuit keeps byte 22 from being
    // read in shorter or absent extradata.
    if (c->codec_tag != MKTAG('h', 'e', 'v', '1') || c->extradata_size < 23 || c->extradata[kHvccArraysByte] != 0)
        return false;
    if (c->width >= 3840 || c->height >= 2160) {
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "VideoToolbox hwaccel retained for 4K risky hev1 sample entry: %dx%d",
                 c->width, c->height);
        return false;
    }
    return true;
}

// Hardware decoding is asked for only when configured and not disabled by policy.
bool allow_video_hwaccel(OvraPlayer* p, const AVStream* s) {
    if (p->config.hwaccel != 1) return false;
    const AVCodecParameters* c = s->codecpar;
    if (risky_hev1(s)) {
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "video hwaccel disabled for risky hev1 sample entry: codec_tag=0x%x extradata=%d hvcc_arrays=%d",
                 c->codec_tag, c->extradata_size,
                 c->extradata_size > kHvccArraysByte ? c->extradata[kHvccArraysByte] : -1);
        return false;
    }
    const SyncPolicy policy = ovra_make_sync_policy(p);
    // Only H.264 and VC-1 fall back to software on Blu-ray; HEVC discs pass through and keep
    // hardware decoding.
    if (policy.bluray && (c->codec_id == AV_CODEC_ID_H264 || c->codec_id == AV_CODEC_ID_VC1)) {
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "video hwaccel disabled for stable Blu-ray seek/decode");
        return false;
    }
    return true;
}

// Returns nothing because a failed video decoder does not fail the open: video_working goes to 0
// and the later steps, such as the packet budget, read that flag.
void open_video(OvraPlayer* p) {
    const int32_t index = p->video_stream.load();
    if (index < 0) return;
    const AVStream* stream = p->demuxer.open.format->streams[index];
    if (open_video_lane(p, index, allow_video_hwaccel(p, stream)) != 0) {
        p->video_working.store(0);
        OVRA_LOG(kWarning, ovra::log::kTagPlayer, "video decoder open failed, continuing with audio only");
        return;
    }
    p->video_working.store(1);
}

// Works on a copy, so what one open overrides does not stay in the player's configuration for the
// next.
FfiCoreConfig demuxer_config(OvraPlayer* p, const FfiOpenContext* context) {
    FfiCoreConfig config = p->config;
    config.prefer_compatible_bluray_audio = p->runtime_prefer_compatible_bluray_audio.load();
    if (context && context->request_headers && context->request_headers[0]) {
        config.http_headers = context->request_headers;
        // Headers given with the open replace the configured ones as a whole, so the configured
        // cookies are dropped with them. An absent or empty header string keeps both.
        config.cookies = nullptr;
    }
    return config;
}

void publish_media_info(OvraPlayer* p) {
    {
        Lock lock(p->media_info_lock);
        p->media_info = p->demuxer.open.media_info;
        p->disc_info = p->demuxer.open.disc_info;
    }
    p->duration_s.store(p->demuxer.open.media_info.duration);
    // Set after the structures are filled under their lock, so the flag does not announce
    // information that has yet to be copied.
    p->media_info_published.store(1);
    ovra_refresh_sync_policy_cache(p);
    const double fps = p->demuxer.open.media_info.videoFps;
    // A frame rate of 25 gives 0.04 s per frame; an unknown rate (0 or below) falls back to 1/30
    // s, which also avoids a division by zero.
    ovra_sync_set_frame_duration(&p->clock, fps > 0 ? 1.0 / fps : 1.0 / 30.0);
}

// Runs the host's callbacks on the opening thread, before the open has ended. A stop called from
// inside one is recorded in the admission and carried out by end_open. The media information
// passed is a local copy, so its pointer ends with the call.
void deliver_media_info(OvraPlayer* p) {
    const FfiMediaInfo info = ovra_get_media_info(p);
    const bool disc = p->demuxer.open.disc_info.disc_type != 0;
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) return;
    const FfiCoreCallbacks& c = frame_callbacks(frame);
    if (c.on_media_info) c.on_media_info(p, &info, c.user_data);
    if (disc && c.on_disc_info) c.on_disc_info(p, &p->disc_info, c.user_data);
    ovra_end_callback_dispatch(&frame);
}

// Builds the candidate step by step and polls the abort flag between the slow ones. Returning
// OVRA_ERR_FAILED is enough to undo the work, because end_open discards the candidate or runs the
// stop that was asked for.
int32_t open_candidate(OvraPlayer* p, const char* url, const FfiOpenContext* context, uint64_t generation) {
    if (replace_source_access_context(p, context) != 0) return OVRA_ERR_NO_MEMORY;
    emit_source_access_open_bound(p, context);
    if (p->abort_requested.load()) {
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "open skipped: abort requested");
        return OVRA_ERR_FAILED;
    }
    reset_per_open_runtime(p);
    set_state_internal(p, OVRA_STATE_OPENING, false, nullptr);
    if (p->abort_requested.load()) return OVRA_ERR_FAILED;

    OvraDemuxerContext& d = p->demuxer;
    const FfiCoreConfig config = demuxer_config(p, context);
    const int32_t rc = ovra_demuxer_open(&d, url, &config);
    if (rc != 0) {
        // Discarded here because end_open does so only for OVRA_ERR_FAILED, while the demuxer may
        // return other codes. It comes before the error is fired, so the host hears of the failure
        // once the candidate is gone.
        discard_open_candidate(p);
        ovra_fire_error(p, rc, rc == OVRA_ERR_UNSUPPORTED ? "Unsupported disc image" : "Failed to open media");
        return rc;
    }
    // A seek waiting for its executor ends a blocking read; the executing seek's own IO runs on.
    d.seek_pending_flag = &p->seek_recovery.commit_pending;
    if (p->abort_requested.load()) {
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "open aborted after demuxer open");
        return OVRA_ERR_FAILED;
    }

    publish_media_info(p);
    select_video_stream(p, d.open.video_stream);
    const char* identity = dv::open_media_identity(url, context);
    dv::OpenRoute route;
    if (const int32_t routed = dv::plan_open_route(p, identity, &route); routed != 0) return routed;
    if (route.metal_log)
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "typed DV P5 contract selected decoded Metal reconstruction lane");
    // A bypass route takes the video without the ordinary decoder, so no video lane is opened for
    // it here.
    if (!route.bypass) open_video(p);
    const auto source_id = static_cast<int64_t>(next_source_id(p));
    if (const int32_t bound = dv::commit_open_route(p, route, source_id, identity); bound != 0) return bound;
    // Stored only after the route was committed under this id; a failed commit leaves the player's
    // previous source_id, though the counter has moved on.
    p->source_id.store(source_id);
    open_audio_and_subtitles(p);
    deliver_media_info(p);
    // Must follow the decoder opens, since the budget reads video_working and the selected stream,
    // and must precede play, since the call changes nothing while a worker runs.
    ovra_apply_packet_queue_budget(p, runtime_packet_queue_budget_mb(p), "open-adaptive");
    reset_output_timing_for_open(p);
    fire_prepare_progress(p, 4, 0.96f);

    // The last point at which a cancel fails the open. Past it the admission is in phase 2 and the
    // player goes on to Ready.
    if (!commit_open_admission(p, generation)) {
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "open generation cancelled before candidate commit generation=%llu",
                 static_cast<unsigned long long>(generation));
        return OVRA_ERR_FAILED;
    }
    open_transport_audio_debt_session(p);
    // 2 for bypass, 3 for the Metal reconstruction lane, 1 for the ordinary decoder; bypass wins
    // if both flags are set.
    const uint32_t open_kind = route.bypass ? 2u : (route.metal_log ? 3u : 1u);
    ovra_playback_continuity_publish_initial_physical_open(p, open_kind, 0);
    set_state_internal(p, OVRA_STATE_READY, false, nullptr);
    p->startup.open_us.store(monotonic_us());
    const double start = p->config.start_position;
    // The seek needs the Ready player, so it comes last. Its failure is only logged and the open
    // still succeeds.
    if (start > 0.0 && seek_internal(p, false, nullptr, nullptr, nullptr, start, 0.0) != 0)
        OVRA_LOG(kWarning, ovra::log::kTagPlayer, "start position %.2fs not applied", start);
    return 0;
}

// Every path after the admission ends here.
int32_t end_open(OvraPlayer* p, uint64_t generation, int32_t result) {
    bool run_stop = false;
    {
        Lock lock(p->admission_lock);
        OpenAdmission& a = p->teardown.open;
        if (a.active_generation == generation && a.phase == 1 && (a.cancel_requested || p->abort_requested.load()) &&
            result == 0)
            result = OVRA_ERR_FAILED;
        // Another generation owns the record, so it is left as it is: no reset, no discard and no
        // wake-up on its behalf.
        if (a.active_generation != generation) {
            OVRA_LOG(kError, ovra::log::kTagPlayer, "open admission ownership mismatch expected=%llu active=%llu",
                     static_cast<unsigned long long>(generation), static_cast<unsigned long long>(a.active_generation));
            return result;
        }
        // Read before the record is reset below, which clears the request.
        run_stop = a.stop_requested_on_own_thread;
        // Discarded before the admission ends, so that a waiting stop never races it.
        if (result == OVRA_ERR_FAILED && !run_stop) discard_open_candidate(p);
        // Keeps only the generation counter and clears the rest; active_generation back at 0 is
        // what admits the next open, and the notify wakes a teardown waiting for this one.
        a = OpenAdmission{a.generation};
        p->admission_cond.notify_all();
    }
    // A stop called from a callback of this open cannot wait for the open it runs inside, so it
    // runs here, after the lock is released. The player ends stopped, so even an open that
    // succeeded reports OVRA_ERR_FAILED.
    if (run_stop) {
        stop_with_owned_teardown(p);
        return result != 0 ? result : OVRA_ERR_FAILED;
    }
    return result;
}

int32_t open_internal(OvraPlayer* p, const char* url, const FfiOpenContext* context) {
    if (!p || !url || !url[0]) return OVRA_ERR_INVALID;
    CallbackOperation operation(p);
    if (!operation.admitted()) return OVRA_ERR_INVALID;
    uint64_t generation = 0;
    if (admit_open(p, &generation) != 0) return OVRA_ERR_INVALID;
    // The candidate is built while the argument is evaluated, so each admitted open passes through
    // end_open whatever its result, and the admission is given back.
    return end_open(p, generation, open_candidate(p, url, context, generation));
}

}  // namespace

// The demuxer keeps addresses of the player's own members, so the player must stay in place for as
// long as the demuxer is used. The seek-pending flag is not linked here: it is set after a
// successful demuxer open and cleared by the discard.
void link_demuxer(OvraPlayer* p) {
    OvraDemuxerContext& d = p->demuxer;
    d.abort_flag = &p->abort_requested;
    d.owner = p;
    d.seek_identity = &p->seek_identity;
    d.diagnostic_sink = diagnostic_bridge;
    d.acceptance_tolerance = ovra_compute_prepared_target_acceptance_tolerance_seconds;
    d.video_seek_recovery_pending = ovra_is_video_seek_recovery_pending;
    d.post_mutation_failure = &p->seek_faults.post_mutation_failure;
    d.source_access_lock = source_access_lock_bridge;
    d.progress_sink = progress_bridge;
    d.progress_opaque = p;
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

// Without a context, the configured headers and cookies apply.
int32_t ovra_open(OvraPlayer* player, const char* url) { return open_internal(player, url, nullptr); }

int32_t ovra_open_with_context(OvraPlayer* player, const FfiOpenContext* context) {
    if (!player || !context || !context->read_url || !context->read_url[0]) return OVRA_ERR_INVALID;
    return open_internal(player, context->read_url, context);
}

}  // extern "C"
