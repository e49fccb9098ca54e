// The video output anchor: after a seek whose container timestamps do not land on the target
// (a transport stream restarted its clock, a disc clip's local time), the first decoded picture
// decides a shift that brings the new position onto the seek's target, and every later picture
// of that binding carries it. A plan is built per picture without the anchor lock and committed
// only while the anchor's sequence and the video binding are still the ones it was planned on.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Seconds a time may lie from the seek target and still count as on it; used for a donated shift
// and for a raw pts alike.
constexpr double kNearTarget = 1.0;
// Seconds of mismatch from which a new shift is computed from the target itself; anything nearer
// keeps its raw times.
constexpr double kRebaseDistance = 60.0;
constexpr int32_t kHevcVideoModel = 2;
constexpr double kPreviewMinimumShortfall = 0.15;
constexpr double kPreviewMaximumShortfall = 1.0;

// Compares raw bytes, so a difference in one field, or in padding, makes two bindings unequal. A
// plan compared this way must carry a straight copy of the captured binding.
bool same_binding(const OvraVideoTsBinding& a, const OvraVideoTsBinding& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Three attempts at an even version that did not move while it was read; false when none held.
bool stable_transition_version(const OutputTiming& t, uint64_t* version) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint64_t before = t.audio_transition_version.load();
        // Odd means a transition is in progress. The retry comes at once, without sleeping, and
        // uses up one of the three attempts.
        if (before & 1) continue;
        if (t.audio_transition_version.load() == before) {
            *version = before;
            return true;
        }
    }
    return false;
}

bool audio_transition_running(const OutputTiming& t) { return (t.audio_transition_version.load() & 1) != 0; }

bool audio_stream_present(const OvraPlayer* p) { return p->demuxer.open.audio_stream.load() >= 0; }

bool audio_decoder_unmuted(OvraPlayer* p) {
    return audio_stream_present(p) && p->audio_open.load() && !p->lanes.audio.muted();
}

struct Donor {
    int64_t shift_us = 0;
    double pts = 0.0;
};

// The audio seek anchor of the committed seek donates its shift when it puts this picture within
// a second of the preroll target.
bool generic_asf_vc1_audio_donor_for_video(OvraPlayer* p, double target, double pts, Donor* donor) {
    const OvraAudioSeekPtsAnchorSnapshot a = ovra_audio_seek_pts_anchor_snapshot(p);
    const int64_t epoch = p->seek_epoch.load();
    // The sign test must precede the cast, since a negative epoch would turn into a huge unsigned
    // one. The epoch match keeps an anchor left from an earlier seek from donating its shift.
    if (a.state == 0 || epoch < 0 || a.epoch != static_cast<uint64_t>(epoch)) return false;
    const double moved = shifted(pts, a.audio_shift_us);
    // With pts 5.0, a 95 s shift and target 100.2, the moved time is 100.0, which is 0.2 s off, so
    // the shift is donated. The donor is written only on success.
    if (!std::isfinite(moved) || std::fabs(moved - target) > kNearTarget) return false;
    donor->shift_us = a.audio_shift_us;
    donor->pts = moved;
    return true;
}

// Marks the plan as one that writes the anchor and gives the deciding picture its shifted time
// too. Kinds: 0 no anchor, 1 raw times kept with a zero shift, 2 shift taken over from another
// lane, 3 shift computed from the target, 4 video leads because no working audio does.
void plan_kind(OvraVideoAnchorPlan* plan, uint32_t kind, int64_t shift_us) {
    plan->changed = 1;
    plan->kind = kind;
    plan->shift_us = shift_us;
    plan->output_pts = shifted(plan->input_pts, shift_us);
}

// Generic ASF/VC-1: the audio anchor leads; without working audio the preroll target does.
void plan_asf_vc1(OvraPlayer* p, OvraVideoAnchorPlan* plan, double pts, double target) {
    const OutputTiming& t = p->timing;
    uint64_t version = 0;
    // Without a stable version the plan stays unchanged: this picture keeps its raw time and, as
    // the anchor is still kind 0, a later one can decide.
    if (!stable_transition_version(t, &version)) return;
    plan->donor_path = 1;
    // Kept so that the commit can refuse the plan if an audio transition has begun or ended since.
    plan->audio_transition_version = version;
    Donor donor;
    if (generic_asf_vc1_audio_donor_for_video(p, target, pts, &donor)) {
        plan_kind(plan, 2, donor.shift_us);
        plan->adopted = 1;
        plan->adopted_lane = "audio";
        return;
    }
    if (!std::isfinite(pts) || pts < 0.0) return;
    const bool near = std::fabs(pts - target) <= kNearTarget;
    // Audio is working or has just changed state, so video may not invent a shift. It may only
    // settle on zero when the raw time is already near; otherwise the anchor stays undecided.
    if (t.audio_transition_version.load() != version || audio_decoder_unmuted(p)) {
        if (near) plan_kind(plan, 1, 0);
        return;
    }
    if (pts <= 1.0) {
        // A pts of at most 1 s is taken as a restarted clock: pts 0.4 with target 90.0 gives a
        // shift of 89.6 s. When the target lies slightly before pts, the max holds the shift at 0
        // instead of going negative.
        if (target > pts || near) plan_kind(plan, 4, std::max<int64_t>(0, to_us(target - pts)));
        return;
    }
    if (near) plan_kind(plan, 4, 0);
}

void plan_from_slots(OvraPlayer* p, OvraVideoAnchorPlan* plan, double pts, double target) {
    const OutputTiming& t = p->timing;
    const double threshold = output_pts_shift_adoption_threshold_seconds(p);
    plan->threshold = threshold;
    struct Slot {
        const char* lane;
        int64_t shift_us;
    };
    // The order is the priority: the first lane whose shift lands within the threshold wins, even
    // if a later one lands closer. With threshold 12, pts 10 and target 100, an audio shift of 80
    // s gives 90 and is adopted although a shared shift of 90 s would hit exactly. A zero shift
    // counts as an empty slot.
    for (const Slot& s : {Slot{"audio", t.audio_shift_us.load()}, Slot{"subtitle", t.subtitle_shift_us.load()},
                          Slot{"shared", t.shared_shift_us.load()}}) {
        if (s.shift_us == 0 || std::fabs(shifted(pts, s.shift_us) - target) >= threshold) continue;
        plan_kind(plan, 2, s.shift_us);
        plan->adopted = 1;
        plan->adopted_lane = s.lane;
        return;
    }
    // So early a time decides nothing here; the anchor stays at kind 0 for a later picture.
    if (pts <= 1.0) return;
    // With target 100, pts 700 gives a shift of -600 s, while pts 150 is only 50 s off and falls
    // through to kind 1. That still sets the anchor, so later pictures do not decide again.
    if (std::fabs(target - pts) >= kRebaseDistance) {
        plan_kind(plan, 3, to_us(target - pts));
        plan->rebased = 1;
        return;
    }
    plan_kind(plan, 1, 0);
}

}  // namespace

// The fields are loaded one after another without a lock, so a caller should take one view and use
// it throughout, as the planner does.
PrerollView preroll_view(OvraPlayer* p) {
    const SeekRecovery& r = p->seek_recovery;
    PrerollView v;
    v.armed = r.preroll_active.load() != 0;
    v.audio_done = r.preroll_audio_done.load() != 0;
    v.target = to_seconds(r.preroll_target_us.load());
    return v;
}

double output_pts_shift_adoption_threshold_seconds(OvraPlayer* p) {
    double preroll = ovra_compute_effective_seek_preroll_seconds(p);
    if (preroll <= 0.0) preroll = ovra_make_sync_policy(p).seek_preroll;
    // A preroll of 4 s gives max(10, 12) = 12 s; one of 8 s gives 14 s.
    return std::max(preroll + 6.0, 12.0);
}

double seek_preroll_transport_outlier_threshold_seconds(OvraPlayer* p) {
    return p ? output_pts_shift_adoption_threshold_seconds(p) : 12.0;
}

bool should_emit_file_like_seek_preroll_preview(OvraPlayer* p, double pts, double target) {
    if (!p || p->seek_recovery.preroll_preview_emitted.load() != 0) return false;
    if (!ovra_is_file_like_av_sync_eligible(p)) return false;
    if (ovra_make_playback_capability_matrix(p).videoModel != kHevcVideoModel) return false;
    const double short_by = target - pts;
    return short_by > kPreviewMinimumShortfall && short_by <= kPreviewMaximumShortfall;
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

void ovra_video_anchor_reset(OvraPlayer* player) {
    if (!player) return;
    Lock lock(player->timing.anchor_lock);
    VideoAnchor& a = player->timing.anchor;
    // The sequence must survive the reset and move on; restarting at 0 could let a plan made
    // before the reset match again.
    const uint64_t sequence = a.sequence + 1;
    a = VideoAnchor{};
    a.sequence = sequence;
}

// Kind and shift stay in force and only the binding is replaced. The new sequence makes plans
// built before the rebind fail to commit.
void ovra_video_anchor_rebind_generation(OvraPlayer* player, const OvraVideoTsBinding* binding) {
    if (!player || !binding) return;
    Lock lock(player->timing.anchor_lock);
    player->timing.anchor.binding = *binding;
    ++player->timing.anchor.sequence;
}

// Copies all fields under one lock, so that shift, sequence and binding belong together. A null
// player gives kind 0, which reads as no anchor.
OvraVideoAnchorSnapshot ovra_video_anchor_snapshot(OvraPlayer* player) {
    OvraVideoAnchorSnapshot s{};
    if (!player) return s;
    Lock lock(player->timing.anchor_lock);
    const VideoAnchor& a = player->timing.anchor;
    s.kind = a.kind;
    s.shift_us = a.shift_us;
    s.reference_target_us = a.reference_us;
    s.sequence = a.sequence;
    s.binding = a.binding;
    return s;
}

int64_t ovra_video_anchor_shift_us(OvraPlayer* player) {
    const OvraVideoAnchorSnapshot s = ovra_video_anchor_snapshot(player);
    return s.kind != 0 ? s.shift_us : 0;
}

double ovra_video_anchor_apply(const OvraVideoAnchorSnapshot* snapshot, double pts) {
    if (!snapshot || snapshot->kind == 0 || snapshot->shift_us == 0) return pts;
    return shifted(pts, snapshot->shift_us);
}

int32_t ovra_video_anchor_commit(OvraPlayer* player, uint64_t expected_sequence, uint32_t kind, int64_t shift_us,
                                 int64_t reference_us, const OvraVideoTsBinding* binding) {
    if (!player || !binding) return 0;
    // Captured before the anchor lock is taken, so this call runs outside it.
    const OvraVideoTsBinding current = ovra_video_ts_authority_capture_binding(player);
    Lock lock(player->timing.anchor_lock);
    VideoAnchor& a = player->timing.anchor;
    // Any commit, reset or rebind since planning has moved the sequence. The plan's binding is
    // checked against the live one, not the one stored in the anchor.
    if (a.sequence != expected_sequence || !same_binding(*binding, current)) return 0;
    a.kind = kind;
    a.shift_us = shift_us;
    a.reference_us = reference_us;
    a.binding = *binding;
    // Of two plans built on the same sequence, only the first to get here can commit.
    ++a.sequence;
    return 1;
}

OvraAudioSeekPtsAnchorSnapshot ovra_audio_seek_pts_anchor_snapshot(OvraPlayer* player) {
    OvraAudioSeekPtsAnchorSnapshot s{};
    if (!player) return s;
    const OutputTiming& t = player->timing;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint64_t before = t.audio_anchor_version.load();
        // An odd version means a writer is between its two increments; an unchanged even one after
        // the loads proves that the three fields belong together.
        if (before & 1) continue;
        s.state = t.audio_anchor_state.load();
        s.audio_shift_us = t.audio_shift_us.load();
        s.epoch = t.audio_anchor_epoch.load();
        if (t.audio_anchor_version.load() == before) return s;
    }
    // The local copy may hold fields from different writes by now, so a blank one is returned; its
    // state 0 stops the donor lookup.
    return OvraAudioSeekPtsAnchorSnapshot{};
}

void ovra_plan_video_anchor(OvraPlayer* player, OvraVideoAnchorPlan* plan, double pts) {
    if (!plan) return;
    *plan = OvraVideoAnchorPlan{};
    plan->input_pts = pts;
    plan->output_pts = pts;
    if (!player) return;
    const OvraVideoAnchorSnapshot anchor = ovra_video_anchor_snapshot(player);
    // An unchanged plan thus describes the anchor in force, and its sequence is what the commit
    // checks.
    plan->kind = anchor.kind;
    plan->anchor_kind = anchor.kind;
    plan->shift_us = anchor.shift_us;
    plan->anchor_sequence = anchor.sequence;
    plan->binding = ovra_video_ts_authority_capture_binding(player);
    const SyncPolicy policy = ovra_make_sync_policy(player);
    const bool reanchor = policy.output_reanchor != 0;
    const bool asf_vc1 = player->timing.asf_vc1_mode.load() != 0;
    const PrerollView preroll = preroll_view(player);

    if (anchor.kind != 0) {
        if (anchor.shift_us == 0) return;
        const double moved = shifted(pts, anchor.shift_us);
        const bool disc_transport =
            policy.bluray && policy.transport && player->demuxer.open.custom_io == ovra::media::kBlurayReader;
        // An existing shift is dropped when it now does harm: with threshold 12 and target 100,
        // raw 99 is 1 s off, but a 50 s shift moves it to 149. The extra 1 s margin avoids a drop
        // on a near tie, such as 11.5 against 12.2. The output time stays raw, and kind 0 lets a
        // later picture decide anew.
        if (disc_transport && reanchor && std::isfinite(pts) && preroll.target > 1.0) {
            const double threshold = output_pts_shift_adoption_threshold_seconds(player);
            const double raw_distance = std::fabs(pts - preroll.target);
            const double moved_distance = std::fabs(moved - preroll.target);
            if (raw_distance < threshold && moved_distance >= threshold && moved_distance > raw_distance + 1.0) {
                plan->changed = 1;
                plan->kind = 0;
                plan->shift_us = 0;
                plan->dropped = 1;
                plan->dropped_shift_us = anchor.shift_us;
                plan->drop_check_target = preroll.target;
                plan->shifted_pts = moved;
                plan->threshold = threshold;
                return;
            }
        }
        plan->output_pts = moved;
        return;
    }
    // A first anchor is decided only during an armed preroll, which supplies the target; outside
    // it the raw time passes through.
    if (!preroll.armed || !(reanchor || asf_vc1)) return;
    plan->preroll_target_us = to_us(preroll.target);
    plan->preroll_target = preroll.target;
    if (asf_vc1)
        plan_asf_vc1(player, plan, pts, preroll.target);
    else
        plan_from_slots(player, plan, pts, preroll.target);
}

// Returns 1 when the plan still holds and 0 when the state it was built on has moved, in which
// case nothing is written.
int32_t ovra_commit_video_anchor_plan(OvraPlayer* player, const OvraVideoAnchorPlan* plan) {
    if (!player || !plan) return 0;
    OutputTiming& t = player->timing;
    if (plan->donor_path && t.audio_transition_version.load() != plan->audio_transition_version) return 0;
    // Nothing to write, but the output time still rests on the planned anchor and binding, so both
    // are checked.
    if (!plan->changed) {
        const OvraVideoAnchorSnapshot anchor = ovra_video_anchor_snapshot(player);
        const OvraVideoTsBinding current = ovra_video_ts_authority_capture_binding(player);
        return anchor.sequence == plan->anchor_sequence && same_binding(current, plan->binding) ? 1 : 0;
    }
    Donor donor;
    // The donor is looked up again because the audio anchor can change between plan and commit:
    // kind 4 needs it still absent, and a donated kind 2 needs the very same shift.
    const bool donor_now = plan->donor_path &&
                           generic_asf_vc1_audio_donor_for_video(player, plan->preroll_target, plan->input_pts, &donor);
    if (plan->kind == 4 && (donor_now || audio_transition_running(t) || audio_decoder_unmuted(player))) return 0;
    if (plan->kind == 2 && plan->donor_path && (!donor_now || donor.shift_us != plan->shift_us)) return 0;
    if (!ovra_video_anchor_commit(player, plan->anchor_sequence, plan->kind, plan->shift_us, plan->preroll_target_us,
                                  &plan->binding))
        return 0;
    // Video leads now, so the audio anchor is cleared. The first increment makes the version odd
    // and the second even again, which keeps snapshot readers from accepting a half-cleared
    // anchor; the stores must stay between them.
    if (plan->kind == 4) {
        t.audio_anchor_version.fetch_add(1);
        t.audio_anchor_state.store(0);
        t.audio_anchor_epoch.store(0);
        t.audio_shift_us.store(0);
        t.audio_anchor_version.fetch_add(1);
    }
    // Kinds 1 and 4 set none of these flags and so commit without a log line.
    if (plan->dropped)
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "seek output pts shift reset: video raw=%.3fs target=%.3fs shifted=%.3fs old_shift=%.3fs "
                 "threshold=%.3fs",
                 plan->input_pts, plan->drop_check_target, plan->shifted_pts, to_seconds(plan->dropped_shift_us),
                 plan->threshold);
    else if (plan->adopted)
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "seek preroll: adopted %s output pts shift for video raw=%.3fs target=%.3fs shift=%.3fs",
                 plan->donor_path ? "donor" : plan->adopted_lane, plan->input_pts, plan->preroll_target,
                 to_seconds(plan->shift_us));
    else if (plan->rebased)
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "seek output pts reanchored: video raw=%.3fs target=%.3fs shift=%.3fs", plan->input_pts,
                 plan->preroll_target, to_seconds(plan->shift_us));
    return 1;
}

}  // extern "C"
