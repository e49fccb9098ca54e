/*
 * Passes flush and reopen orders to the decoder lanes and tracks them until they are done. The
 * video lane has one slot, guarded by the lifecycle lock, that goes from empty to published to
 * claimed and back; the audio and subtitle lanes use only an atomic epoch each. Every publication
 * gets a new sequence number, and a completion frees the slot only if that number and the pending
 * epoch are still the ones it claimed. A binding change that comes without a flush waits
 * separately as a rebind until the video lane looks for work.
 */
#include "core/engine/video_transition.h"

#include <mutex>

#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

enum SlotState : uint32_t { kEmpty = 0, kPublished = 1, kClaimed = 2 };

// Lane ids are the single bits 1, 2 and 4, mapped to slots 0, 1 and 2 of flush_epoch. Any other id
// would land in slot 2, so the exports check valid_lane first.
int lane_slot(uint32_t lane) { return lane == 1 ? 0 : lane == 2 ? 1 : 2; }
bool valid_lane(uint32_t lane) { return lane == 1 || lane == 2 || lane == 4; }

void bump_sequence(VideoTransition& t) {
    // Zero is skipped on a wrap, so it stays the number of a transition that was never published.
    if (++t.sequence == 0) ++t.sequence;
}

}  // namespace

void reset_output_for_command(OvraPlayer* p) {
    SeekRecovery& r = p->seek_recovery;
    // Preroll is switched off and both lanes are marked done, so output after the command does not
    // wait for a preroll left from an earlier seek.
    r.preroll_active.store(0);
    r.preroll_video_done.store(1);
    r.preroll_audio_done.store(1);
    r.preroll_target_us.store(0);
    r.empty_tail_epoch.store(0);
    r.fence_armed.store(0);
    r.fence_generation.store(0);
    p->lanes.video.gate().set_drop_bypass_budget(0);
}

// Lifecycle lock held: a transition for the lane supersedes a waiting rebind.
void forget_rebind_locked(OvraPlayer* p) { p->seek_recovery.video_rebind_pending.store(0); }

void publish_seek_video_transition_locked(OvraPlayer* p, uint64_t epoch, bool reopen) {
    VideoTransition& t = p->seek.video_transition;
    // The transition carries its own binding; a rebind left waiting could later put an older one
    // back.
    forget_rebind_locked(p);
    // A seek takes the slot even while a flush is claimed. The new number makes the completion of
    // that older flush do nothing, so it cannot clear this transition.
    bump_sequence(t);
    // Action 2 reopens the decoder and action 1 does not. The claim checks that reopen_required
    // says the same.
    t.action = reopen ? 2 : 1;
    t.mode = 1;
    t.binding = ovra_video_ts_authority_capture_binding(p);
    t.slot_state = kPublished;
    t.reopen_required = reopen;
    t.reopen_epoch = reopen ? epoch : 0;
    t.steady_wait = false;
    // This reopen also settles one that was deferred; a plain flush leaves the deferred one
    // waiting for the completion.
    if (reopen) t.deferred_reopen = false;
}

bool ovra_publish_nonseek_video_flush_command_locked(OvraPlayer* p, const OvraVideoFlushCommand& command,
                                                     bool steady_wait, bool reset_output) {
    const bool accepted = (command.mode == 3 && (command.action == 1 || command.action == 2)) ||
                          (command.mode == 4 && command.action == 2);
    if (!accepted) return false;
    VideoTransition& t = p->seek.video_transition;
    // While a seek or another transition holds the lane, a mode 3 command is refused and the
    // caller sees false. A mode 4 reopen is noted and counts as accepted, but its binding is not
    // kept.
    if (p->seek.published.present || t.slot_state != kEmpty) {
        if (command.mode != 4) return false;
        t.deferred_reopen = true;
        return true;
    }
    if (reset_output) reset_output_for_command(p);
    forget_rebind_locked(p);
    // A pending epoch of 0 marks the command as not tied to a seek, so the lane may claim it at
    // any epoch.
    p->seek_recovery.flush_epoch[0].store(0);
    t.reopen_epoch = 0;
    t.action = command.action;
    t.mode = command.mode;
    t.binding = command.binding;
    t.slot_state = kPublished;
    if (command.mode == 4) t.deferred_reopen = false;
    bump_sequence(t);
    t.reopen_required = command.action == 2;
    // A non-seek command starts the stream over on its own terms: the seek's keyframe wait ends.
    if (command.mode == 3) p->lanes.video.clear_seek_recovery_wait();
    t.steady_wait = command.mode == 3 && steady_wait;
    // Raised once the slot is filled: the video thread reads this flag without the lock to decide
    // whether to look at the slot at all.
    p->seek_recovery.video_flush_pending.store(1);
    p->lanes.video.gate().refill_trace_budget();
    return true;
}

void hand_seek_binding_to_video_lane_locked(OvraPlayer* p, bool video_flushed, const OvraVideoTsBinding& binding) {
    // When the seek flushed the video, its transition carries the binding to the lane. Without a
    // flush no transition would bring it, so it goes in as a rebind.
    if (video_flushed) {
        p->seek.video_transition.binding = binding;
        return;
    }
    rebind_video_lane_locked(p, binding);
}

void rebind_video_lane_locked(OvraPlayer* p, const OvraVideoTsBinding& binding) {
    VideoTransition& t = p->seek.video_transition;
    // A published transition has not been taken yet, so its binding can still be replaced. After
    // the claim the lane holds a copy, and the new binding has to wait as a rebind.
    if (t.slot_state == kPublished) {
        t.binding = binding;
        return;
    }
    p->seek.video_rebind = binding;
    p->seek_recovery.video_rebind_pending.store(1);
}

namespace {

// Lifecycle lock held: the video lane takes the published transition.
bool claim_video_flush_locked(OvraPlayer* p, uint64_t epoch, OvraVideoFlushCommand* command, bool* steady_wait) {
    SeekRecovery& r = p->seek_recovery;
    const uint64_t pending_epoch = r.flush_epoch[0].load();
    const VideoTransition& t = p->seek.video_transition;
    const bool pending = r.video_flush_pending.load() || pending_epoch != 0;
    // A seek's flush is claimed only by a caller of the same epoch: with 5 pending, a lane still
    // at 4 gets nothing. A non-seek command has epoch 0 here and matches any caller.
    if (!pending || (pending_epoch != 0 && pending_epoch != epoch) || t.slot_state != kPublished) return false;
    if ((t.action != 1 && t.action != 2) || t.reopen_required != (t.action == 2)) {
        OVRA_LOG(kError, log::kTagPlayer, "video flush command missing typed physical transition");
        return false;
    }
    // From here until completion the slot counts as taken, so non-seek commands are refused or
    // deferred.
    p->seek.video_transition.slot_state = kClaimed;
    command->active = 1;
    command->action = t.action;
    command->mode = t.mode;
    command->binding = t.binding;
    command->pending_flush_epoch = pending_epoch;
    command->transition_sequence = t.sequence;
    *steady_wait = t.steady_wait;
    return true;
}

}  // namespace

bool begin_lane_flush(OvraPlayer* p, uint32_t lane, uint64_t epoch, OvraVideoFlushCommand* command, bool* steady_wait) {
    *command = OvraVideoFlushCommand{};
    *steady_wait = false;
    SeekRecovery& r = p->seek_recovery;
    // The audio and subtitle lanes ask under their decoder lock: their epochs are atomics.
    if (lane != 1) {
        const uint64_t pending_epoch = r.flush_epoch[lane_slot(lane)].load();
        if (pending_epoch == 0 || pending_epoch != epoch) return false;
        command->active = 1;
        command->pending_flush_epoch = pending_epoch;
        return true;
    }
    Lock lock(p->lifecycle_lock);
    return claim_video_flush_locked(p, epoch, command, steady_wait);
}

bool begin_video_lane_flush(OvraPlayer* p, uint64_t epoch, const AVPacket* packet, OvraVideoFlushCommand* command,
                            bool* steady_wait, bool* stale, OvraVideoTsBinding* binding) {
    *command = OvraVideoFlushCommand{};
    *steady_wait = false;
    *stale = false;
    SeekRecovery& r = p->seek_recovery;
    // Checked without the lock, so a packet with no flush or rebind waiting does not touch the
    // lifecycle lock.
    if (!r.video_flush_pending.load() && r.flush_epoch[0].load() == 0 && !r.video_rebind_pending.load()) return false;
    Lock lock(p->lifecycle_lock);
    if (!claim_video_flush_locked(p, epoch, command, steady_wait)) {
        // The exchange hands a waiting rebind out once. The flag is cleared under the same lock
        // that guards the stored binding.
        if (r.video_rebind_pending.exchange(0)) *binding = p->seek.video_rebind;
        return false;
    }
    // Resolved under the lock that publishes transitions, so no seek lands in between.
    OvraDecoderTransitionRequest request{};
    request.action = command->action;
    request.mode = command->mode;
    request.binding = command->binding;
    const OvraDecoderTransitionResult result = ovra_resolve_video_decoder_transition(p, &request, packet);
    *stale = result.kind == 0;
    // A stale result leaves the caller's binding untouched. The function still returns true,
    // because the slot was claimed.
    if (!*stale) *binding = result.binding;
    return true;
}

void complete_lane_flush(OvraPlayer* p, uint32_t lane, const OvraVideoFlushCommand& command) {
    if (!command.active) return;
    SeekRecovery& r = p->seek_recovery;
    std::atomic<uint64_t>& pending_epoch = r.flush_epoch[lane_slot(lane)];
    if (lane != 1) {
        uint64_t expected = command.pending_flush_epoch;
        // Clears only the epoch that was flushed: if a seek stored 6 while the flush for 5 ran,
        // the exchange fails and 6 stays pending.
        pending_epoch.compare_exchange_strong(expected, 0);
        return;
    }
    Lock lock(p->lifecycle_lock);
    VideoTransition& t = p->seek.video_transition;
    // The video counterpart of the exchange above: a transition published since the claim has
    // another sequence number and must survive this completion.
    if (pending_epoch.load() != command.pending_flush_epoch || t.sequence != command.transition_sequence ||
        t.slot_state != kClaimed)
        return;
    pending_epoch.store(0);
    r.video_flush_pending.store(0);
    // Saved because the reset below wipes the whole record. The sequence is put back so that
    // numbering continues and an older command cannot match a later transition.
    const bool deferred_reopen = t.deferred_reopen;
    const uint64_t sequence = t.sequence;
    t = VideoTransition{};
    t.sequence = sequence;
    if (!deferred_reopen) return;
    OvraVideoFlushCommand reopen{};
    reopen.action = 2;
    reopen.mode = 4;
    // Captured now rather than at the deferral, since the player's binding may have changed while
    // the flush ran.
    reopen.binding = ovra_video_ts_authority_capture_binding(p);
    t.deferred_reopen = !ovra_publish_nonseek_video_flush_command_locked(p, reopen, false, false);
}

bool seek_preroll_needs_video(OvraPlayer* p) {
    if (p->video_stream.load() < 0) return false;
    if (p->video_working.load()) return true;
    const SeekRecovery& r = p->seek_recovery;
    bool reopen = false;
    {
        Lock lock(p->lifecycle_lock);
        reopen = p->seek.video_transition.reopen_required;
    }
    // A decoder that is not working yet still counts when a flush or reopen may bring it back, but
    // only while the video worker runs to carry that out.
    if (r.video_flush_pending.load() || r.flush_epoch[0].load() != 0 || reopen) return p->worker_running[1].load();
    return false;
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_has_working_video_decoder(OvraPlayer* player) {
    return player && player->video_stream.load() >= 0 && player->video_working.load() ? 1 : 0;
}

// No compressed video lane is built: the lane is active exactly when its decoder works.
int32_t ovra_video_lane_active(OvraPlayer* player) {
    return player && player->video_stream.load() >= 0 && video_route_active(player) ? 1 : 0;
}

int32_t ovra_has_working_audio_decoder(OvraPlayer* player) {
    return player && player->demuxer.open.audio_stream.load() >= 0 && player->audio_open.load() &&
                   !player->lanes.audio.muted()
               ? 1
               : 0;
}

int32_t ovra_seek_preroll_needs_video(OvraPlayer* player) { return player && seek_preroll_needs_video(player) ? 1 : 0; }

int32_t ovra_publish_nonseek_video_flush_command(OvraPlayer* player, const OvraVideoFlushCommand* command,
                                                 int32_t steady_wait, int32_t reset_output) {
    if (!player || !command) return 0;
    // The video thread takes the command before its next packet.
    Lock lock(player->lifecycle_lock);
    return ovra_publish_nonseek_video_flush_command_locked(player, *command, steady_wait != 0, reset_output != 0) ? 1
                                                                                                                  : 0;
}

// The video decoder lock is held from this call to the completion, which the thread-safety analysis
// cannot follow.
int32_t ovra_begin_seek_lane_flush(OvraPlayer* player, uint32_t lane, int64_t epoch,
                                   OvraVideoFlushCommand* command) NO_THREAD_SAFETY_ANALYSIS {
    // Cleared before the checks, so a refused call leaves an inactive command, which the
    // completion ignores.
    if (command) *command = OvraVideoFlushCommand{};
    if (!player || !command || !valid_lane(lane) || epoch < 0) return 0;
    bool steady_wait = false;
    if (!begin_lane_flush(player, lane, static_cast<uint64_t>(epoch), command, &steady_wait)) return 0;
    if (lane == 1) {
        player->lanes.video.decoder_lock.lock();
        // Tells the completion to release the lock. A successful begin for the video lane must
        // therefore be followed by a completion with this same command on the same thread, or the
        // decoder stays locked.
        command->holds_video_decoder_lock = 1;
    }
    return 1;
}

void ovra_complete_seek_lane_flush(OvraPlayer* player, uint32_t lane,
                                   const OvraVideoFlushCommand* command) NO_THREAD_SAFETY_ANALYSIS {
    if (!player || !command || !valid_lane(lane)) return;
    // The decoder lock ranks below the lifecycle lock the completion takes.
    if (lane == 1 && command->active && command->holds_video_decoder_lock) player->lanes.video.decoder_lock.unlock();
    complete_lane_flush(player, lane, *command);
}

}  // extern "C"
