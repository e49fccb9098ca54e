/*
 * Builds the parts of a medium that follow its demuxer and video, and takes a failed candidate
 * apart again. Audio and subtitle decoders open from the streams the demuxer selected, and their
 * outcome is written to the open flags, the lane selections and the media information. The packet
 * budget is then computed from the source's bit rate and the seek policy, and applied to the three
 * queues while no worker runs. The discard undoes all this in an order that closes the lanes
 * before the demuxer they were opened from.
 */
#include "core/engine/open_candidate.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/bluray_audio_runtime.h"
#include "core/engine/callback_registry.h"
#include "core/engine/config.h"
#include "core/engine/player.h"
#include "core/engine/video_selection.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

constexpr int32_t kAudioQueuePackets = 128;
constexpr int32_t kPrimaryAudioMode = 0;

// Bits per second, or 0 when unknown. Without a rate from the container it is the average over the
// file: 750,000,000 bytes over 600 s give 10,000,000.
int64_t source_bit_rate(const OvraPlayer* p) {
    const AVFormatContext* format = p->demuxer.open.format;
    if (!format) return 0;
    if (format->bit_rate > 0) return format->bit_rate;
    const double duration = p->demuxer.open.media_info.duration;
    const int64_t size = format->pb ? avio_size(format->pb) : -1;
    // A duration of 1 s or less counts as unknown, and so does a source whose size cannot be told;
    // a rate computed from either would mislead the budget.
    if (duration < 1.0 || duration == 1.0 || size <= 0) return 0;
    return static_cast<int64_t>(static_cast<double>(size) * 8.0 / duration);
}

// The open chooses automatically, with the primary decoder: a later switch restores from this.
void record_automatic_selection(OvraPlayer* p) {
    {
        // The block releases the audio decoder lock before the subtitle one is taken, so the two
        // are not held together.
        Lock lock(p->lanes.audio.decoder_lock);
        p->lanes.audio.selection = {false, p->demuxer.open.audio_stream.load(), kPrimaryAudioMode};
    }
    Lock lock(p->lanes.subtitle.decoder_lock);
    p->lanes.subtitle.manual_selection = false;
}

// The failed stream stands as the open's automatic choice, so its fallbacks are chosen from it.
bool recover_bluray_audio_open(OvraPlayer* p, int32_t failed_stream, int err) {
    Lock lock(p->lanes.audio.decoder_lock);
    p->lanes.audio.selection = {false, failed_stream, kPrimaryAudioMode};
    return ovra_try_bluray_audio_open_recovery_locked(p, failed_stream, err) == 1;
}

}  // namespace

void open_audio_and_subtitles(OvraPlayer* p) {
    // Both flags start at 0, so the early returns below leave a lane marked off.
    p->audio_open.store(0);
    p->subtitle_open.store(0);
    const FfiMediaInfo& info = p->demuxer.open.media_info;
    const int32_t audio = p->demuxer.open.audio_stream.load();
    bool recovered = false;
    if (audio >= 0) {
        const int err = open_audio_lane(p, audio, info.audioSelectedIndex);
        if (err == 0) {
            p->audio_open.store(1);
        } else if (recover_bluray_audio_open(p, audio, err)) {
            recovered = true;  // a Blu-ray fallback of the failed stream plays, in its own mode
        } else {
            p->demuxer.open.audio_stream.store(-1);
            p->demuxer.open.media_info.audioSelectedIndex = -1;
            p->demuxer.open.media_info.audioSelectionStatus = OVRA_SELECTION_DISABLED;
            // The demuxer's copy is changed first without this lock; the player's copy was already
            // published to the host, so it changes under the media information lock.
            Lock lock(p->media_info_lock);
            p->media_info.audioSelectedIndex = -1;
            p->media_info.audioSelectionStatus = OVRA_SELECTION_DISABLED;
            OVRA_LOG(kWarning, ovra::log::kTagPlayer, "audio decoder open failed, continuing with video only");
        }
    }
    // Skipped after a recovery, which has left its own selection that this would overwrite. After
    // a plain failure the stream index is already -1, and that is what gets recorded.
    if (!recovered) record_automatic_selection(p);
    const int32_t subtitle = p->demuxer.open.subtitle_stream.load();
    if (!p->config.subtitles_enabled || subtitle < 0) return;
    if (open_subtitle_lane(p, subtitle, info.subtitleSelectedIndex) != 0) {
        OVRA_LOG(kWarning, ovra::log::kTagPlayer, "subtitle decoder open failed (non-fatal)");
        return;
    }
    p->subtitle_open.store(1);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "subtitle decoder opened, stream_idx=%d", subtitle);
}

uint64_t next_source_id(OvraPlayer* p) {
    uint64_t id = p->source_id_counter.fetch_add(1) + 1;
    // When the counter wraps, the first add yields 0 and the second yields 1.
    if (id == 0) id = p->source_id_counter.fetch_add(1) + 1;
    return id;
}

// The open flags go to 0 before the lanes close, and the lanes close before the demuxer that owns
// their streams. The source-access context is unbound last, once the demuxer is closed.
void discard_open_candidate(OvraPlayer* p) {
    ovra_compressed_dv_retire_source_binding(p);
    p->dv.bypass_armed.store(0);
    dv::reset_bypass_config(p->dv.config);
    p->video_working.store(0);
    p->audio_open.store(0);
    p->subtitle_open.store(0);
    close_lanes(p);
    select_video_stream(p, -1);
    ovra_demuxer_close(&p->demuxer);
    p->demuxer.seek_pending_flag = nullptr;
    {
        Lock lock(p->media_info_lock);
        p->media_info = FfiMediaInfo{};
        p->disc_info = FfiDiscInfo{};
    }
    p->media_info_published.store(0);
    p->duration_s.store(0.0);
    ovra_sync_set_frame_duration(&p->clock, 1.0 / 30.0);
    ovra_sync_reset(&p->clock);
    ovra_invalidate_sync_policy_cache(p);
    replace_source_access_context(p, nullptr);
}

int32_t runtime_packet_queue_budget_mb(OvraPlayer* p) {
    const int32_t base = effective_packet_buffer_mb(p->config.packet_buffer_mb);
    const SyncPolicy policy = ovra_make_sync_policy(p);
    const AVStream* video = selected_video_stream(p);
    // The queue holds the span a seek waits for its next keyframe: the seek preroll, else the
    // policy's default preroll (offset 32), at least 5 s on a plain transport stream.
    double keyframe_span = 0.0;
    if (video && p->video_working.load() && ovra_should_wait_video_keyframe_after_seek(p, video) == 1) {
        keyframe_span = policy.seek_preroll > 0.0 ? policy.seek_preroll : std::max(policy.d32, 0.0);
        if (policy.transport && !policy.bluray) keyframe_span = std::max(keyframe_span, 5.0);
    }
    int32_t budget = ovra_compute_adaptive_packet_budget_mb(base, source_bit_rate(p), keyframe_span);
    // The floors below serve network sources only; a local one keeps the computed budget.
    if (!network_source(p)) return budget;
    const int32_t width = video ? video->codecpar->width : 0;
    if (policy.bluray) {
        const bool uhd_hevc = video && video->codecpar->codec_id == AV_CODEC_ID_HEVC && width >= 3840;
        // A network Blu-ray gets at least 96 MB for HEVC 3840 or wider, else 64. A computed 40
        // becomes 64, while 120 stays 120.
        budget = std::max(budget, uhd_hevc ? 96 : 64);
    } else if (policy.transport && width > 1919) {
        budget = std::max(budget, 48);
    }
    return budget;
}

void fire_prepare_progress(OvraPlayer* p, int32_t stage, float progress) {
    const float clamped = progress < 0.0f ? 0.0f : progress > 1.0f ? 1.0f : progress;
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) return;
    const FfiCoreCallbacks& c = frame_callbacks(frame);
    if (c.on_prepare_progress) c.on_prepare_progress(p, stage, clamped, c.user_data);
    ovra_end_callback_dispatch(&frame);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

// Returns 0 and changes nothing for a null player, a budget below 1 MB or a running worker: the
// byte limits are plain writes that the workers' queues depend on. Returns 1 once applied.
int32_t ovra_apply_packet_queue_budget(OvraPlayer* p, int32_t mb, const char* reason) {
    if (!p || mb < 1 || any_worker_running(p)) return 0;
    const QueueByteBudgets budgets = queue_byte_budgets(mb);
    p->video_queue.byte_limit = budgets.video;
    p->audio_queue.byte_limit = budgets.audio;
    p->subtitle_queue.byte_limit = budgets.subtitle;
    const bool disc_bluray = p->demuxer.open.custom_io == ovra::media::kBlurayReader && ovra_make_sync_policy(p).bluray;
    // Read before the capacity changes, so that the log below can tell a raise from an unchanged
    // value.
    const int32_t previous = p->audio_queue.capacity;
    const int32_t capacity = ovra_compute_bluray_audio_packet_capacity(kAudioQueuePackets, budgets.audio, disc_bluray);
    packet_queue_set_capacity(&p->audio_queue, capacity);
    const char* why = reason ? reason : "runtime-policy";
    const int32_t configured = effective_packet_buffer_mb(p->config.packet_buffer_mb);
    if (mb > configured)
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "packet queue budget elevated: %dMB \u2192 %dMB reason=%s (v=%lldKB a=%lldKB s=%lldKB)", configured,
                 mb, why, static_cast<long long>(budgets.video / 1024), static_cast<long long>(budgets.audio / 1024),
                 static_cast<long long>(budgets.subtitle / 1024));
    if (capacity > previous)
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "remote Blu-ray audio packet capacity elevated: %d -> %d reason=%s byte_budget=%lldKB", previous,
                 capacity, why, static_cast<long long>(budgets.audio / 1024));
    return 1;
}

}  // extern "C"
