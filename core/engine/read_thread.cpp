// The read thread (worker bit 1): the player's only reader of the demuxer. It reads one packet
// at a time, routes it to the video, audio or subtitle queue, retries IO errors with a growing
// back-off (asking the host for a fresh lease on network sources), hands the end of the source
// to the drain, executes published seeks, evaluates buffering and ticks the position callback.
#include <chrono>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/engine/bluray_audio_clip_follow.h"
#include "core/engine/bluray_audio_depletion.h"
#include "core/engine/buffering.h"
#include "core/engine/callback_registry.h"
#include "core/engine/dolby_vision/compressed_dv_audio_route.h"
#include "core/engine/media_workers.h"
#include "core/engine/player.h"
#include "core/engine/seek_engine.h"
#include "core/engine/source_access_context.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

constexpr int64_t kPositionTickUs = 500'000;
constexpr int64_t kThroughputWindowUs = 500'000;
constexpr int64_t kSlowReadUs = 100'000;
constexpr int32_t kRemoteVideoLowPackets = 25;

constexpr int64_t kUnroutedReportUs = 5'000'000;
constexpr int32_t kGateRejectionLogEvery = 128;
constexpr int64_t kBlurayQueueDiagUs = 5'000'000;

struct ReadRun {
    int64_t last_position_tick = 0;
    int64_t window_start = 0;
    int64_t window_bytes = 0;
    bool first_audio_logged = false;
    int32_t unrouted = 0;
    int64_t last_unrouted_report = 0;
    int64_t last_queue_diag = 0;
    int64_t audio_starved_since = 0;
    int32_t gate_rejections = 0;
    int64_t gate_rejections_epoch = -1;
    BlurayAudioFollow audio_follow;
    BlurayAudioDepletion audio_depletion;
};

void deliver_position(OvraPlayer* p) {
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) return;
    const FfiCoreCallbacks& c = frame_callbacks(frame);
    if (c.on_position) c.on_position(p, ovra_sync_get_audio_clock(&p->clock), ovra_get_duration(p), c.user_data);
    ovra_end_callback_dispatch(&frame);
}

// Whoever ends a track switch or a seek request wakes the read wake condition.
void wait_for_track_switch(OvraPlayer* p) {
    Lock lock(p->read_wake_lock);
    p->read_wake_cond.wait(
        lock, [&] { return !p->track_switch_running.load() || p->abort_requested.load() || p->seek_requested.load(); });
}

void wait_while_completed(OvraPlayer* p) {
    Lock lock(p->read_wake_lock);
    p->read_wake_cond.wait(lock, [&] {
        return p->state.load() != OVRA_STATE_COMPLETED || p->abort_requested.load() || p->seek_requested.load();
    });
}

// On the read wake condition, so that an abort, a stop or a seek ends the back-off at once.
void backoff(OvraPlayer* p, int32_t errors) {
    Lock lock(p->read_wake_lock);
    p->read_wake_cond.wait_for(lock, std::chrono::milliseconds(100 * errors),
                               [&] { return p->abort_requested.load() || p->seek_requested.load(); });
}

void emit_throughput(OvraPlayer* p, ReadRun& run, const AVPacket* packet, int64_t now) {
    if (!network_source(p) || packet->size <= 0) return;
    if (run.window_start == 0) run.window_start = now;
    run.window_bytes += packet->size;
    if (now - run.window_start < kThroughputWindowUs) return;
    FfiDiagnosticField f[2]{};
    f[0].key = "read_bytes";
    f[0].kind = OVRA_DIAG_INT;
    f[0].int_value = run.window_bytes;
    f[1].key = "interval_us";
    f[1].kind = OVRA_DIAG_INT;
    f[1].int_value = now - run.window_start;
    ovra_emit_playback_diagnostic(p, "ovra_network_payload_throughput", f, 2);
    run.window_start = now;
    run.window_bytes = 0;
}

// Audio must not block video start-up: with a video lane that is short of packets, an audio
// queue three quarters full takes the packet only if it fits now. A remote source does so only
// until its first picture is shown or while it buffers for pictures: otherwise a short video
// queue means pictures decoded ahead or the last of them read, and audio that did not fit would
// be lost for good.
bool audio_admission_nonblocking(OvraPlayer* p) {
    if (p->video_stream.load() < 0 || !video_route_active(p)) return false;
    const int32_t vq = packet_queue_count(&p->video_queue);
    if (ovra_resolve_playback_profile(&p->demuxer) == OVRA_PROFILE_MATROSKA_FILE && vq < video_queue_low_watermark(p))
        return true;
    const int32_t aq = packet_queue_count(&p->audio_queue);
    const bool audio_nearly_full = aq >= (p->audio_queue.capacity / 4) * 3;
    if (ovra_make_sync_policy(p).bluray && vq < video_queue_low_watermark(p) && audio_nearly_full) return true;
    const bool waiting_for_pictures = p->last_video_output_us.load() == 0 || p->buffering.load() != 0;
    return network_source(p) && waiting_for_pictures && vq < kRemoteVideoLowPackets && audio_nearly_full;
}

// A remote Blu-ray title keeps audio from holding up its first picture: until the host shows a
// picture or hears the audio, audio that does not fit the queue at once is dropped. The policy's
// byte 304 marks the remote Blu-ray profiles that ask for it.
bool remote_bluray_audio_gate_requires_nonblocking_admission(OvraPlayer* p) {
    if (!network_source(p) || p->video_stream.load() < 0 || !video_route_active(p) || !p->audio_open.load() ||
        p->first_audible_audio.load() || p->last_video_output_us.load() != 0)
        return false;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    return policy.bluray && policy.flag304;
}

void note_gate_rejection(OvraPlayer* p, ReadRun& run, uint64_t epoch) {
    if (p->abort_requested.load() || p->seek_requested.load()) return;
    const auto seek_epoch = static_cast<int64_t>(epoch);
    if (run.gate_rejections_epoch != seek_epoch) {
        run.gate_rejections_epoch = seek_epoch;
        run.gate_rejections = 0;
    }
    ++run.gate_rejections;
    if (run.gate_rejections == 1 || run.gate_rejections % kGateRejectionLogEvery == 0)
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "read_thread: non-blocking audio admission rejected while remote Blu-ray first-video gate active "
                 "(rejected=%d seek_epoch=%lld)",
                 run.gate_rejections, static_cast<long long>(seek_epoch));
}

// The packet is consumed (queued) or left for the caller to drop.
uint32_t stream_kind(OvraPlayer* p, int32_t index) {
    if (index == p->video_stream.load()) return 1;
    if (index == p->demuxer.open.audio_stream.load()) return 2;
    if (index == p->demuxer.open.subtitle_stream.load()) return 3;
    return 0;
}

// A Blu-ray title carries streams of other clips nobody selected: counted, reported every 5 s.
void note_unrouted(OvraPlayer* p, ReadRun& run, int32_t index, int64_t now) {
    if (p->demuxer.open.custom_io != media::kBlurayReader) return;
    ++run.unrouted;
    if (now - run.last_unrouted_report < kUnroutedReportUs) return;
    OVRA_LOG(kWarning, ovra::log::kTagPlayer,
             "read_thread: %d unrouted packets in 5s (last_idx=%d vidx=%d aidx=%d sidx=%d)", run.unrouted, index,
             p->video_stream.load(), p->demuxer.open.audio_stream.load(), p->demuxer.open.subtitle_stream.load());
    run.unrouted = 0;
    run.last_unrouted_report = now;
}

void route_packet(OvraPlayer* p, ReadRun& run, AVPacket* packet, uint64_t epoch, int64_t now) {
    const int32_t index = packet->stream_index;
    note_transport_packet_read(p, packet, stream_kind(p, index));
    note_bluray_audio_depletion(p, run.audio_depletion, index, now);
    if (index == p->video_stream.load() && video_route_active(p)) {
        queue_video_packet(p, run.audio_depletion, packet, epoch, now);
        return;
    }
    if (index == p->demuxer.open.audio_stream.load() && p->audio_open.load()) {
        note_selected_bluray_audio_packet(run.audio_follow, packet);
        if (!run.first_audio_logged) {
            run.first_audio_logged = true;
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "read_thread: first audio packet arrived stream_idx=%d pts=%lld size=%d", index,
                     static_cast<long long>(packet->pts), packet->size);
        }
        const bool gate = remote_bluray_audio_gate_requires_nonblocking_admission(p);
        if (route_system_a_audio(p, packet, epoch)) return;
        if (gate || audio_admission_nonblocking(p)) {
            if (ovra_packet_queue_try_put(&p->audio_queue, packet, epoch) != 0 && gate)
                note_gate_rejection(p, run, epoch);
        } else {
            ovra_packet_queue_put(&p->audio_queue, packet, epoch);
        }
        return;
    }
    if (index == p->demuxer.open.subtitle_stream.load() && p->config.subtitles_enabled && p->subtitle_open.load()) {
        ovra_packet_queue_put(&p->subtitle_queue, packet, epoch);
        return;
    }
    if (follow_bluray_audio_clip_boundary(p, run.audio_follow, packet, epoch, now)) return;
    note_unrouted(p, run, index, now);
}

// A Blu-ray title's queues and output shifts, every 5 s, for support; then the audio starvation
// check.
void log_bluray_queues(OvraPlayer* p, ReadRun& run, int64_t now) {
    if (p->demuxer.open.custom_io != media::kBlurayReader) return;
    if (run.last_queue_diag != 0 && now - run.last_queue_diag < kBlurayQueueDiagUs) return;
    run.last_queue_diag = now;
    const int32_t video = p->video_stream.load();
    OVRA_LOG(kWarning, ovra::log::kTagPlayer,
             "read_thread queue_diag: vq=%d/%d aq=%d/%d sq=%d audio_clock=%.3f pts_offset=%.3f audio_shift=%lld "
             "video_shift=%lld sub_shift=%lld vidx=%d aidx=%d sidx=%d",
             packet_queue_count(&p->video_queue), p->video_queue.capacity, packet_queue_count(&p->audio_queue),
             p->audio_queue.capacity, packet_queue_count(&p->subtitle_queue), ovra_sync_get_audio_clock(&p->clock),
             video >= 0 ? ovra_demuxer_pts_offset_for_stream(&p->demuxer, video) : 0.0,
             static_cast<long long>(p->timing.audio_shift_us.load()),
             static_cast<long long>(ovra_video_anchor_shift_us(p)),
             static_cast<long long>(p->timing.subtitle_shift_us.load()), video, p->demuxer.open.audio_stream.load(),
             p->demuxer.open.subtitle_stream.load());
    check_bluray_audio_starvation(p, run.audio_starved_since, now);
}

// false: leave the read loop.
bool handle_io_error(OvraPlayer* p) {
    if (p->abort_requested.load()) return false;
    const int32_t errors = static_cast<int32_t>(p->io_errors.fetch_add(1) + 1);
    const int32_t budget = p->config.reconnect_retries;
    const SourceAccessRuntimeSnapshot access = ovra_demuxer_source_access_runtime_snapshot(&p->demuxer);
    const long long url_generation = static_cast<long long>(access.url_generation);
    const long long hint_generation = static_cast<long long>(access.range_hint_generation);
    const int source_http = p->demuxer.open.source_is_http;
    const int custom_io = p->demuxer.open.custom_io;
    const int seek_request = p->seek_requested.load();
    const int seek_interrupt = p->seek_in_flight.load();
    if (errors > budget) {
        OVRA_LOG(kError, ovra::log::kTagPlayer,
                 "read_thread: IO error budget exhausted errors=%d/%d source_http=%d custom_io=%d source_context=%d "
                 "source_degraded=%d url_generation=%lld range_hint_generation=%lld current_time=%.3f duration=%.3f "
                 "seek_request=%d seek_interrupt=%d buffering=%d vq=%d aq=%d",
                 errors, budget, source_http, custom_io, access.bound, access.degraded, url_generation, hint_generation,
                 ovra_sync_get_audio_clock(&p->clock), ovra_get_duration(p), seek_request, seek_interrupt,
                 p->buffering.load(), packet_queue_count(&p->video_queue), packet_queue_count(&p->audio_queue));
        // Before the fatal error: frames held back for a seek target wait for nothing any more.
        reset_seek_preroll(p);
        ovra_fire_error(p, OVRA_ERR_FAILED, "Too many IO errors, giving up");
        return false;
    }
    if (errors >= 3 && network_source(p) && try_refresh_source_access_after_io_error(p, errors) == 2) {
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "SourceAccess refresh requires reopen; stopping read loop before legacy retry errors=%d/%d "
                 "source_context=%d source_degraded=%d url_generation=%lld range_hint_generation=%lld",
                 errors, budget, access.bound, access.degraded, url_generation, hint_generation);
        reset_seek_preroll(p);
        ovra_fire_error(p, OVRA_ERR_STALE, "SourceAccess read URL changed; reopen required");
        return false;
    }
    OVRA_LOG(kWarning, ovra::log::kTagPlayer,
             "IO error, retry %d/%d source_http=%d custom_io=%d source_context=%d source_degraded=%d "
             "url_generation=%lld range_hint_generation=%lld current_time=%.3f seek_request=%d seek_interrupt=%d",
             errors, budget, source_http, custom_io, access.bound, access.degraded, url_generation, hint_generation,
             ovra_sync_get_audio_clock(&p->clock), seek_request, seek_interrupt);
    backoff(p, errors);
    return true;
}

void read_loop(OvraPlayer* p, AVPacket* packet) {
    ReadRun run;
    SourceEofEvidence evidence{};
    while (!p->abort_requested.load()) {
        if (p->seek_requested.load()) {
            run_published_seek(p);
            continue;
        }
        if (p->state.load() == OVRA_STATE_COMPLETED) {
            wait_while_completed(p);
            continue;
        }
        if (p->track_switch_running.load()) {
            wait_for_track_switch(p);
            continue;
        }
        const uint64_t epoch = static_cast<uint64_t>(p->seek_epoch.load());
        const int64_t started = monotonic_us();
        const int32_t rc = ovra_demuxer_read(&p->demuxer, packet, &evidence);
        const int64_t now = monotonic_us();
        if (rc == OVRA_ERR_STALE) {
            const RangePrecacheRuntimeSnapshot range = ovra_demuxer_range_precache_runtime_snapshot(&p->demuxer);
            OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                     "read_thread: dropping stale SourceAccess/RangePrecache read result seek_epoch=%lld "
                     "seek_transaction_id=%llu range_precache_generation=%llu url_generation=%lld "
                     "range_hint_generation=%lld",
                     static_cast<long long>(epoch), static_cast<unsigned long long>(range.seek_transaction_id),
                     static_cast<unsigned long long>(range.range_precache_generation),
                     static_cast<long long>(range.source.url_generation),
                     static_cast<long long>(range.source.range_hint_generation));
            av_packet_unref(packet);
            continue;
        }
        if (rc == OVRA_ERR_EOF) {
            av_packet_unref(packet);
            follow_bluray_audio_at_title_end(p, run.audio_follow, epoch);
            if (!run_eof_drain(p, evidence)) return;
            continue;
        }
        if (rc != 0) {
            av_packet_unref(packet);
            if (p->seek_requested.load()) {
                OVRA_LOG(kDebug, ovra::log::kTagPlayer, "read_thread: demux read interrupted by pending seek");
                continue;
            }
            if (!handle_io_error(p)) return;
            continue;
        }
        const int64_t current_epoch = p->seek_epoch.load();
        if (epoch != static_cast<uint64_t>(current_epoch) || p->seek_requested.load()) {
            OVRA_LOG(kDebug, ovra::log::kTagPlayer,
                     "read_thread: dropping stale packet around seek epoch read=%lld current=%lld pending_seek=%d",
                     static_cast<long long>(epoch), static_cast<long long>(current_epoch), p->seek_requested.load());
            av_packet_unref(packet);
            continue;
        }
        p->io_errors.store(0);
        if (now - started > kSlowReadUs)
            OVRA_LOG(kWarning, ovra::log::kTagPlayer, "read_thread: slow read %lldms (pkt_size=%d)",
                     static_cast<long long>((now - started) / 1000), packet->size);
        emit_throughput(p, run, packet, now);
        if (packet->stream_index == p->video_stream.load()) note_startup_video_packet_read(p, packet, now);
        // A read that blocked while the pictures ran out is judged before its packet is routed:
        // once routed, the video thread may show a picture first and hide the stall.
        if (now - started > kSlowReadUs) evaluate_buffering(p, now);
        route_packet(p, run, packet, epoch, now);
        av_packet_unref(packet);
        log_bluray_queues(p, run, now);
        evaluate_buffering(p, now);
        if (now - run.last_position_tick >= kPositionTickUs) {
            run.last_position_tick = now;
            deliver_position(p);
        }
    }
}

}  // namespace

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

void* ovra_read_thread(void* arg) {
    auto* p = static_cast<OvraPlayer*>(arg);
    if (!p || ovra_media_worker_enter(p, OVRA_WORKER_READ) != 1) return nullptr;
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "read_thread: av_packet_alloc failed");
        ovra_media_worker_leave(p, OVRA_WORKER_READ, p->abort_requested.load() ? 0 : 1);
        return nullptr;
    }
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "read_thread started (vq=%d, aq=%d)", p->video_queue.capacity,
             p->audio_queue.capacity);
    read_loop(p, packet);
    av_packet_free(&packet);
    ovra_media_worker_leave(p, OVRA_WORKER_READ, p->abort_requested.load() ? 0 : 1);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "read_thread exited");
    return nullptr;
}

}  // extern "C"
