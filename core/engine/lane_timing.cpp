// The timestamp chain of the decode lanes: every decoded picture, audio frame and subtitle goes
// through normalisation, the Blu-ray clip-boundary correction, the transport-stream
// discontinuity correction and the output anchors, in this order. Video also takes the
// timestamp authority's rebuilt time first when its stream's presentation times are broken.
// Also the resets of this state at an open and at an applied seek.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/lane_timing.h"
#include "core/engine/player.h"

namespace ovra::engine {
namespace {

bool named(const char* name, const char* expected) { return name && std::strcmp(name, expected) == 0; }

uint32_t timestamp_profile(OvraPlayer* p) {
    const char* legacy = std::getenv("OVRA_VTS_FORCE_LEGACY");
    if (legacy && legacy[0] == '1') return 0;
    const FfiPlaybackCapabilityMatrix m = ovra_make_playback_capability_matrix(p);
    if (m.profile != OVRA_PROFILE_GENERIC_FILE) return 0;
    const char* container = ovra_playback_container_class_name(m.containerClass);
    const char* video = ovra_playback_video_model_name(m.videoModel);
    if (named(container, "asf") && named(video, "vc1")) return 2;
    if (named(container, "mov_mp4") && named(video, "h264_family")) return 1;
    return 0;
}

}  // namespace

void reset_output_timing_for_open(OvraPlayer* p) {
    const uint32_t profile = timestamp_profile(p);
    p->timing.asf_vc1_mode.store(profile == 2 ? 1 : 0);
    ovra_reset_clip_boundary_state(p);
    ovra_reset_transport_stream_recovery_state(p);
    reset_output_timing_for_seek(p);
    ovra_video_ts_authority_reset_profile(&p->ts_authority, profile);
    ovra_video_ts_authority_publish_binding(p);
}

void end_audio_reread_hold(OvraPlayer* p) {
    if (p->timing.audio_reread_hold.exchange(0)) ovra_packet_queue_set_drop_on_put(&p->audio_queue, 0);
}

void reset_output_timing_for_seek(OvraPlayer* p) {
    OutputTiming& t = p->timing;
    end_audio_reread_hold(p);
    ovra_reset_clip_boundary_state(p);
    t.shared_shift_us.store(0);
    t.picture_offset_us.store(0);
    ovra_video_anchor_reset(p);
    t.audio_anchor_version.fetch_add(1);
    t.audio_anchor_state.store(0);
    t.audio_anchor_epoch.store(0);
    t.audio_shift_us.store(0);
    t.audio_anchor_version.fetch_add(1);
    t.subtitle_shift_us.store(0);
    ovra_reset_transport_stream_recovery_state(p);
}

namespace {

// A stream that does not reorder its pictures can never be found broken: nothing to wait for.
bool video_reorders(const OvraPlayer* p) {
    const AVFormatContext* format = p->demuxer.open.format;
    const int32_t index = p->video_stream.load();
    if (!format || index < 0 || index >= static_cast<int32_t>(format->nb_streams)) return false;
    return format->streams[index]->codecpar->video_delay >= 1;
}

}  // namespace

// Broken presentation times come back rebuilt from the group's decode times; an undecided class
// is waited for (bounded by the authority's decision deadline) before the first picture goes out.
int64_t authority_timestamp(OvraPlayer* p, int64_t timestamp, bool* rebuilt) {
    *rebuilt = false;
    OvraVideoTsAuthority* a = &p->ts_authority;
    if (timestamp == AV_NOPTS_VALUE || a->atomic_profile.load() != 1) return timestamp;
    const OvraVideoTsBinding binding = ovra_video_ts_authority_capture_binding(p);
    uint32_t klass = ovra_video_ts_authority_class(a);
    if (klass == 0 && video_reorders(p)) {
        uint32_t reason = 0;
        klass = ovra_video_ts_authority_wait_for_class(a, p, &binding, 0, &reason);
    }
    if (klass != 2) return timestamp;
    int64_t repaired = 0;
    if (!ovra_video_ts_authority_resolve_broken_dts(a, p, timestamp, &binding, &repaired)) return timestamp;
    *rebuilt = true;
    return repaired;
}

decoding::VideoTimePlan plan_video_output_time(OvraPlayer* p, int32_t stream_index, double raw) {
    decoding::VideoTimePlan plan;
    if (!std::isfinite(raw)) return plan;
    const double normalised = ovra_normalize_stream_pts_for_index(p, stream_index, raw);
    const double clipped = ovra_plan_video_clip_boundary_pts(p, &plan.clip, normalised);
    const double corrected = ovra_plan_video_transport_discontinuity_pts(p, stream_index, &plan.transport, clipped);
    ovra_plan_video_anchor(p, &plan.anchor, corrected);
    plan.anchor_resolved = plan.anchor.kind != 0;
    plan.time = {std::isfinite(plan.anchor.output_pts), plan.anchor.output_pts, normalised, clipped};
    return plan;
}

bool commit_video_output_time(OvraPlayer* p, const decoding::VideoTimePlan& plan) {
    if (!ovra_commit_video_anchor_plan(p, &plan.anchor)) return false;
    ovra_commit_video_clip_boundary_plan(p, &plan.clip);
    ovra_commit_video_transport_recovery_plan(p, &plan.transport);
    if (plan.time.valid) p->timing.picture_offset_us.store(to_us(plan.time.seconds - plan.time.normalized));
    return true;
}

decoding::LaneTime audio_output_time(OvraPlayer* p, int32_t stream_index, bool has_pts, double raw) {
    if (!has_pts || !std::isfinite(raw)) return {};
    const double normalised = ovra_normalize_stream_pts_for_index(p, stream_index, raw);
    const double clipped = ovra_correct_clip_boundary_pts(p, "audio", normalised);
    const double corrected = ovra_correct_transport_stream_discontinuity_pts(p, "audio", stream_index, clipped);
    const OvraAudioOutputPtsVerdict verdict = ovra_resolve_audio_output_pts_after_seek(p, 1, corrected);
    if (verdict.verdict != 2 || !std::isfinite(verdict.pts)) return {};
    return {true, verdict.pts};
}

decoding::SubtitleTime subtitle_output_time(OvraPlayer* p, const AVPacket* packet, const AVSubtitle* subtitle,
                                            AVRational time_base) {
    if (!packet || !subtitle) return {};
    const AVFormatContext* format = p->demuxer.open.format;
    const bool known = format && packet->stream_index >= 0 && packet->stream_index < int(format->nb_streams);
    const AVCodecID codec = known ? format->streams[packet->stream_index]->codecpar->codec_id : AV_CODEC_ID_NONE;
    OvraSubtitleTimingContract contract;
    if (!subtitle_timing_contract(p, packet, subtitle, time_base, codec, &contract)) return {};
    return {true, contract.display_start, contract.display_end, contract};
}

}  // namespace ovra::engine
