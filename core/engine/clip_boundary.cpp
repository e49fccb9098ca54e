// Blu-ray clip boundaries: each clip of a libbluray playlist may restart its timestamps. Where
// the title's clip table maps them onto its timeline (title_time_map.h) the times are already
// the title's and nothing is corrected here. Otherwise a lane keeps the last time it corrected;
// a jump outside the sync clock's accepted window (or, for video, a picture that came loose from
// the audio clock) moves the lane's correction so that the next time follows on from the last one. Video plans without side effects and commits after
// the frame was accepted; audio and subtitles correct in one step.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/engine/player.h"
#include "core/media/bluray/bluray_context.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

// A title whose clip table maps its clips onto its timeline reads title times already (the
// demuxer's read moves every packet there); only a playlist without that map follows on.
bool reads_bluray_playlist(const OvraPlayer* p) {
    if (p->demuxer.open.custom_io != media::kBlurayReader) return false;
    const auto* reader = static_cast<const media::bluray::BlurayStreamContext*>(p->demuxer.open.custom_io_context);
    return !(reader && reader->title_map.mapped());
}

bool inside_jump_window(const OvraSyncClock& clock, double gap) {
    return gap >= clock.jump_window_back && gap <= clock.jump_window_forward;
}

double audio_corrected(OvraPlayer* p, const char* lane, double pts) {
    ClipBoundaryState& c = p->timing.clip;
    const int64_t correction = c.audio_correction_us.load();
    double corrected = pts + to_seconds(correction);
    const int64_t last_us = c.last_audio_us.load();
    if (last_us != kNoTimeUs && last_us > 0) {
        const double last = to_seconds(last_us);
        const double gap = corrected - last;
        if (!inside_jump_window(p->clock, gap)) {
            const double updated = last + 0.001 - pts;
            OVRA_LOG(kInfo, log::kTagPlayer,
                     "bluray clip boundary [%s]: corrected=%.3f ref=%.3f gap=%.3f last=%.3f old_corr=%.3f "
                     "new_corr=%.3f",
                     lane, corrected, last, gap, last, to_seconds(correction), updated);
            c.audio_correction_us.store(to_us(updated));
            corrected = pts + updated;
        }
    }
    c.last_audio_us.store(to_us(corrected));
    return corrected;
}

}  // namespace

double clock_frame_seconds(const OvraSyncClock& clock) {
    const double frame = to_seconds(clock.frame_duration_us.load());
    return std::isfinite(frame) && frame > 0.001 && frame < 1.0 ? frame : 1.0 / 30.0;
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

double ovra_correct_clip_boundary_pts(OvraPlayer* player, const char* lane, double pts) {
    if (!player || !lane || !reads_bluray_playlist(player)) return pts;
    if (std::strcmp(lane, "video") == 0) {
        OvraVideoClipBoundaryPlan plan;
        const double corrected = ovra_plan_video_clip_boundary_pts(player, &plan, pts);
        ovra_commit_video_clip_boundary_plan(player, &plan);
        return corrected;
    }
    if (std::strcmp(lane, "subtitle") == 0) {
        ClipBoundaryState& c = player->timing.clip;
        const int64_t audio = c.audio_correction_us.load();
        if (audio != 0) c.subtitle_correction_us.store(audio);
        return pts + to_seconds(c.subtitle_correction_us.load());
    }
    return audio_corrected(player, lane, pts);
}

double ovra_plan_video_clip_boundary_pts(OvraPlayer* player, OvraVideoClipBoundaryPlan* plan, double pts) {
    if (plan) *plan = OvraVideoClipBoundaryPlan{};
    if (!player || !plan || !reads_bluray_playlist(player)) return pts;
    const ClipBoundaryState& c = player->timing.clip;
    plan->valid = 1;
    const int64_t correction = c.video_correction_us.load();
    double corrected = pts + to_seconds(correction);
    const int64_t last_us = c.last_video_us.load();
    if (last_us != kNoTimeUs && last_us > 0) {
        const double last = to_seconds(last_us);
        const double clock = ovra_sync_get_audio_clock(&player->clock);
        const double gap = corrected - clock;
        const double frame = clock_frame_seconds(player->clock);
        const double progress = std::fabs(clock - last);
        const double grace = std::max(12.0 * frame, 1.0);
        const bool detached = gap > progress + grace;
        if (!inside_jump_window(player->clock, gap) || detached) {
            const double target = std::isfinite(clock) && clock < last + frame ? last + frame : clock;
            const double updated = target - pts;
            plan->has_new_correction = 1;
            plan->new_correction_us = to_us(updated);
            plan->log_requested = 1;
            plan->reference_clock = clock;
            plan->gap = gap;
            plan->last = last;
            plan->reference_progress = progress;
            plan->split_grace = grace;
            plan->old_correction = to_seconds(correction);
            plan->new_correction = updated;
            plan->detached = detached ? 1 : 0;
            corrected = pts + updated;
        }
    }
    plan->corrected_pts = corrected;
    plan->corrected_pts_us = to_us(corrected);
    return corrected;
}

void ovra_commit_video_clip_boundary_plan(OvraPlayer* player, const OvraVideoClipBoundaryPlan* plan) {
    if (!player || !plan || !plan->valid) return;
    ClipBoundaryState& c = player->timing.clip;
    if (plan->log_requested)
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "bluray clip boundary [video]: corrected=%.3f ref=%.3f gap=%.3f last=%.3f ref_progress=%.3f "
                 "split_grace=%.3f detached=%d old_corr=%.3f new_corr=%.3f",
                 plan->corrected_pts, plan->reference_clock, plan->gap, plan->last, plan->reference_progress,
                 plan->split_grace, plan->detached, plan->old_correction, plan->new_correction);
    if (plan->has_new_correction) c.video_correction_us.store(plan->new_correction_us);
    c.last_video_us.store(plan->corrected_pts_us);
}

void ovra_reset_clip_boundary_state(OvraPlayer* player) {
    if (!player) return;
    ClipBoundaryState& c = player->timing.clip;
    c.video_correction_us.store(0);
    c.audio_correction_us.store(0);
    c.subtitle_correction_us.store(0);
    c.last_video_us.store(kNoTimeUs);
    c.last_audio_us.store(kNoTimeUs);
}

}  // extern "C"
