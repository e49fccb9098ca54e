// Output pts shifts of the audio and subtitle lanes after a seek. With the policy's output
// re-anchoring and an armed seek preroll, a lane whose times land far (60 s or more) from the
// seek's target takes a shift that puts them on it, unless another lane's shift already fits;
// the first adopter of a slot wins (compare-and-swap from 0). Generic ASF/VC-1 files align late
// audio with the committed video anchor instead.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

constexpr double kRebaseDistance = 60.0;
constexpr double kLateAdoptionWindow = 30.0;
constexpr double kNearTarget = 1.0;
constexpr double kLargestPtsSeconds = 9223372036854.775;

bool is_lane(const char* lane, const char* name) { return lane && std::strcmp(lane, name) == 0; }

std::atomic<int64_t>* output_pts_shift_slot(OvraPlayer* p, const char* lane) {
    if (is_lane(lane, "audio")) return &p->timing.audio_shift_us;
    if (is_lane(lane, "subtitle")) return &p->timing.subtitle_shift_us;
    return nullptr;
}

// The first adopter wins; answers the slot's value afterwards.
int64_t adopt(std::atomic<int64_t>& slot, int64_t shift_us) {
    int64_t expected = 0;
    slot.compare_exchange_strong(expected, shift_us);
    return slot.load();
}

// Without re-anchoring, a subtitle still follows a shift the audio (or video) already took.
void late_subtitle_adoption(OvraPlayer* p, double pts, const PrerollView& preroll, bool allow) {
    OutputTiming& t = p->timing;
    const int64_t audio = t.audio_shift_us.load();
    const int64_t video = ovra_video_anchor_shift_us(p);
    OVRA_LOG(kDebug, log::kTagPlayer,
             "subtitle reanchor check: pts=%.3f sub_shift=%lld audio_shift=%lld video_shift=%lld target=%.3f "
             "preroll=%d allow=%d",
             pts, static_cast<long long>(t.subtitle_shift_us.load()), static_cast<long long>(audio),
             static_cast<long long>(video), preroll.target, preroll.armed ? 1 : 0, allow ? 1 : 0);
    if (t.subtitle_shift_us.load() != 0) return;
    const int64_t shift = audio != 0 ? audio : video;
    if (shift == 0) return;
    const double adjusted = pts + to_seconds(shift);
    const bool target_check = preroll.target > kRebaseDistance;
    if (target_check && std::fabs(adjusted - preroll.target) < kLateAdoptionWindow) {
        adopt(t.subtitle_shift_us, shift);
        OVRA_LOG(kInfo, log::kTagPlayer, "seek subtitle late adoption: raw=%.3fs target=%.3fs shift=%.3fs source=%s",
                 pts, preroll.target, to_seconds(shift), audio != 0 ? "audio" : "video");
        return;
    }
    OVRA_LOG(kWarning, log::kTagPlayer,
             "subtitle late adoption SKIPPED: pts=%.3f adjusted=%.3f target=%.3f delta=%.3f (threshold=30.0) "
             "target_check=%d",
             pts, adjusted, preroll.target, adjusted - preroll.target, target_check ? 1 : 0);
}

// Audio that comes only after a seek's preroll ended (a disc's preroll waits for the video alone)
// still belongs to the landed position. When its time lies far from the target, it takes what the
// last picture's time moved by (clip-boundary correction and anchor shift, published as one) if
// that puts it near the target; else it would run the clock on the clip's own time.
void late_audio_adoption(OvraPlayer* p, double pts, const PrerollView& preroll) {
    OutputTiming& t = p->timing;
    if (t.audio_shift_us.load() != 0 || !(preroll.target > 1.0)) return;
    if (std::fabs(preroll.target - pts) < kRebaseDistance) return;
    const int64_t offset = t.picture_offset_us.load();
    if (offset == 0) return;
    if (std::fabs(shifted(pts, offset) - preroll.target) >= output_pts_shift_adoption_threshold_seconds(p)) return;
    const int64_t shift = adopt(t.audio_shift_us, offset);
    OVRA_LOG(kInfo, log::kTagPlayer,
             "seek audio after the preroll took the pictures' offset: raw=%.3fs target=%.3fs shift=%.3fs", pts,
             preroll.target, to_seconds(shift));
}

// A subtitle adopts the first shift of another lane that puts it near the target.
bool adopt_for_subtitle(OvraPlayer* p, double pts, double target) {
    OutputTiming& t = p->timing;
    const double threshold = output_pts_shift_adoption_threshold_seconds(p);
    struct Source {
        const char* lane;
        int64_t shift_us;
    };
    for (const Source& s : {Source{"audio", t.audio_shift_us.load()}, Source{"video", ovra_video_anchor_shift_us(p)},
                            Source{"shared", t.shared_shift_us.load()}}) {
        if (s.shift_us == 0 || std::fabs(shifted(pts, s.shift_us) - target) >= threshold) continue;
        adopt(t.subtitle_shift_us, s.shift_us);
        OVRA_LOG(kInfo, log::kTagPlayer,
                 "seek preroll: adopted %s output pts shift for subtitle raw=%.3fs target=%.3fs shift=%.3fs", s.lane,
                 pts, target, to_seconds(s.shift_us));
        return true;
    }
    return false;
}

void store_audio_anchor(OutputTiming& t, uint32_t state, int64_t shift_us, uint64_t epoch) {
    t.audio_anchor_version.fetch_add(1);
    t.audio_shift_us.store(shift_us);
    t.audio_anchor_epoch.store(epoch);
    t.audio_anchor_state.store(state);
    t.audio_anchor_version.fetch_add(1);
}

OvraAudioOutputPtsVerdict output_at(double pts, int64_t shift_us) {
    const double moved = shifted(pts, shift_us);
    return {2, {}, std::isfinite(moved) ? moved : 0.0};
}

constexpr OvraAudioOutputPtsVerdict kReject{0, {}, std::numeric_limits<double>::quiet_NaN()};
constexpr OvraAudioOutputPtsVerdict kHold{1, {}, std::numeric_limits<double>::quiet_NaN()};

// Generic ASF/VC-1: late audio joins the committed video anchor, else the preroll target.
OvraAudioOutputPtsVerdict asf_vc1_audio(OvraPlayer* p, double pts) {
    OutputTiming& t = p->timing;
    if (t.audio_transition_version.load() & 1) return kHold;
    const int64_t epoch_signed = p->seek_epoch.load();
    const uint64_t epoch = epoch_signed > 0 ? static_cast<uint64_t>(epoch_signed) : 0;
    const OvraAudioSeekPtsAnchorSnapshot audio = ovra_audio_seek_pts_anchor_snapshot(p);
    if (audio.state != 0 && audio.epoch == epoch) return output_at(pts, audio.audio_shift_us);

    const OvraVideoAnchorSnapshot video = ovra_video_anchor_snapshot(p);
    if (video.kind != 0 && video.binding.committed_seek_epoch == epoch) {
        const double reference = to_seconds(video.reference_target_us);
        int64_t shift;
        if (std::fabs(pts + to_seconds(video.shift_us) - reference) <= kNearTarget)
            shift = video.shift_us;
        else if (std::fabs(pts - reference) <= kNearTarget)
            shift = 0;
        else if (pts <= 1.0 && reference > pts)
            shift = to_us(reference - pts);
        else
            return kHold;
        store_audio_anchor(t, 2, shift, epoch);
        OVRA_LOG(kInfo, log::kTagPlayer,
                 "generic ASF/VC1 late audio aligned to committed video target: raw=%.3fs target=%.3fs shift=%.3fs "
                 "video_anchor=%d",
                 pts, reference, to_seconds(shift), static_cast<int>(video.kind));
        return output_at(pts, shift);
    }
    const PrerollView preroll = preroll_view(p);
    if (!preroll.armed || preroll.audio_done) return {2, {}, pts};
    const int64_t shift = std::fabs(pts - preroll.target) > kNearTarget && pts <= 1.0 && preroll.target > pts
                              ? to_us(preroll.target - pts)
                              : 0;
    store_audio_anchor(t, 1, shift, epoch);
    OVRA_LOG(kInfo, log::kTagPlayer,
             "generic ASF/VC1 seek audio reanchored by Core: raw=%.3fs target=%.3fs shift=%.3fs", pts, preroll.target,
             to_seconds(shift));
    return output_at(pts, shift);
}

}  // namespace

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

double ovra_adjust_output_pts(OvraPlayer* player, const char* lane, double pts) {
    if (!player) return pts;
    const std::atomic<int64_t>* slot = output_pts_shift_slot(player, lane);
    if (!slot) return pts;
    const int64_t shift = slot->load();
    return shift != 0 ? shifted(pts, shift) : pts;
}

double ovra_maybe_reanchor_output_pts(OvraPlayer* player, const char* lane, double pts) {
    if (!player || !lane || is_lane(lane, "video")) return pts;
    const bool allow = ovra_make_sync_policy(player).output_reanchor != 0;
    const PrerollView preroll = preroll_view(player);
    const bool subtitle = is_lane(lane, "subtitle");
    if (!allow || !preroll.armed) {
        if (subtitle && pts > 1.0) late_subtitle_adoption(player, pts, preroll, allow);
        if (allow && is_lane(lane, "audio") && pts > 1.0) late_audio_adoption(player, pts, preroll);
        return ovra_adjust_output_pts(player, lane, pts);
    }
    std::atomic<int64_t>* slot = output_pts_shift_slot(player, lane);
    if (!slot) return pts;
    if (slot->load() != 0) return shifted(pts, slot->load());
    // The event that adopts a shift carries it, like every later one.
    if (subtitle && pts > 1.0 && adopt_for_subtitle(player, pts, preroll.target)) return shifted(pts, slot->load());
    if (pts <= 1.0 || std::fabs(preroll.target - pts) < kRebaseDistance) return pts;
    // A subtitle's time is not where the seek landed (its events lie seconds apart): beside a
    // picture or sound lane it only adopts their shift, or a picture would take the wrong one.
    if (subtitle && (player->video_stream.load() >= 0 || player->demuxer.open.audio_stream.load() >= 0)) return pts;
    const int64_t shift = adopt(*slot, to_us(preroll.target - pts));
    OVRA_LOG(kWarning, ovra::log::kTagPlayer, "seek output pts reanchored: %s raw=%.3fs target=%.3fs shift=%.3fs", lane,
             pts, preroll.target, to_seconds(shift));
    return shifted(pts, shift);
}

OvraAudioOutputPtsVerdict ovra_resolve_audio_output_pts_after_seek(OvraPlayer* player, int32_t has_pts, double pts) {
    if (!player) return kReject;
    if (!player->timing.asf_vc1_mode.load()) return {2, {}, ovra_maybe_reanchor_output_pts(player, "audio", pts)};
    if (!has_pts || !std::isfinite(pts) || pts < 0.0 || pts >= kLargestPtsSeconds) return kReject;
    return asf_vc1_audio(player, pts);
}

}  // extern "C"
