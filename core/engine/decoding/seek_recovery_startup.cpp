/*
 * Follows the decoder from a seek to its first output frame, counting failures and drops, and
 * tells the caller which early frames to withhold. restart() opens an episode and note_output()
 * closes it by clearing active_; outside an episode the note calls do nothing and the drop calls
 * answer false. The failure counters feed drop_unstable(), so failures must be noted before the
 * frame they affect is judged.
 */
#include "core/engine/decoding/seek_recovery_startup.h"

#include "core/media/log.h"

namespace ovra::decoding {
namespace {

constexpr int kCorruptLogLimit = 8;
constexpr int kUnstableAfterManySendFailures = 3;

}  // namespace

// Assigning a fresh object clears every counter and one-time flag at once, so nothing from an
// earlier seek leaks into this one.
void SeekRecoveryStartup::restart(bool active, int64_t now_us) {
    *this = SeekRecoveryStartup{};
    active_ = active;
    if (active) start_us_ = now_us;
}

// Milliseconds since a milestone; -1 when it is not measurable.
double SeekRecoveryStartup::since(int64_t from_us, int64_t now_us) const {
    // From 1000000 to 1250000 gives 250.0; a start of 0 counts as unset and gives -1, as does a
    // clock reading before the milestone.
    return from_us > 0 && now_us >= from_us ? static_cast<double>(now_us - from_us) / 1000.0 : -1.0;
}

void SeekRecoveryStartup::note_keyframe(int skipped, int warmup, int64_t now_us) {
    if (!active_) return;
    keyframe_accepted_ = true;
    keyframe_us_ = now_us;
    OVRA_LOG(kDebug, ovra::log::kTagPlayer, "seek recovery: keyframe accepted after %.0fms (skipped=%d warmup=%d)",
             since(start_us_, now_us), skipped, warmup);
}

void SeekRecoveryStartup::note_failure(bool send) {
    if (!active_) return;
    ++(send ? send_failures_ : receive_failures_);
}

void SeekRecoveryStartup::note_decoded(double pts, int64_t now_us, bool corrupt, int decode_error_flags,
                                       bool interlaced, bool top_first, int format) {
    if (!active_) return;
    // Counted ahead of the early return, because note_output() reports the total and not just the
    // first frame.
    ++decoded_before_output_;
    if (first_decoded_logged_) return;
    first_decoded_logged_ = true;
    OVRA_LOG(kDebug, ovra::log::kTagPlayer,
             "seek recovery: first decoded frame pts=%.3fs after_start=%.0fms after_keyframe=%.0fms send_failures=%d "
             "receive_failures=%d corrupt=%d decode_error_flags=%d interlaced=%d top_first=%d format=%d",
             pts, since(start_us_, now_us), since(keyframe_us_, now_us), send_failures_, receive_failures_,
             corrupt ? 1 : 0, decode_error_flags, interlaced ? 1 : 0, top_first ? 1 : 0, format);
}

bool SeekRecoveryStartup::drop_corrupt(double raw_pts, bool corrupt, int decode_error_flags) {
    // Either signal is enough to drop the frame.
    if (!active_ || (!corrupt && !decode_error_flags)) return false;
    ++corrupt_dropped_;
    // Only the logging stops after eight frames; dropping and counting go on.
    if (corrupt_dropped_ <= kCorruptLogLimit)
        OVRA_LOG(kDebug, ovra::log::kTagPlayer,
                 "seek recovery: drop corrupt startup frame raw_pts=%.3fs flags=%d decode_error_flags=%d dropped=%d",
                 raw_pts, corrupt ? 1 : 0, decode_error_flags, corrupt_dropped_);
    return true;
}

bool SeekRecoveryStartup::drop_unstable(bool bluray_audio_follows_video, double pts) {
    if (!active_ || first_output_logged_) return false;
    // Arms at most once per episode, at the first call that finds a failure, so later failures do
    // not extend the budget.
    if (bluray_audio_follows_video && !unstable_armed_ && (send_failures_ > 0 || receive_failures_ > 0)) {
        unstable_armed_ = true;
        // Four send failures cost two frames, three cost one; receive failures alone cost one,
        // however many there are.
        unstable_remaining_ = send_failures_ > kUnstableAfterManySendFailures ? 2 : 1;
    }
    if (unstable_remaining_ <= 0) return false;
    // Lowered before the log line, so "remaining" is the number of frames still to be dropped
    // after this one.
    --unstable_remaining_;
    ++startup_dropped_;
    OVRA_LOG(kDebug, ovra::log::kTagPlayer,
             "seek recovery: drop unstable startup output frame pts=%.3fs remaining=%d send_failures=%d "
             "receive_failures=%d",
             pts, unstable_remaining_, send_failures_, receive_failures_);
    return true;
}

// Adds a drop decided by the caller to the same total that drop_unstable() uses; corrupt frames
// are counted apart.
void SeekRecoveryStartup::note_startup_drop() {
    if (active_) ++startup_dropped_;
}

void SeekRecoveryStartup::note_output(double pts, int64_t now_us) {
    if (!active_ || first_output_logged_) return;
    first_output_logged_ = true;
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "seek recovery: first output frame pts=%.3fs after_start=%.0fms after_keyframe=%.0fms send_failures=%d "
             "receive_failures=%d decoded_before_output=%d corrupt_dropped=%d startup_dropped=%d",
             pts, since(start_us_, now_us), since(keyframe_us_, now_us), send_failures_, receive_failures_,
             decoded_before_output_, corrupt_dropped_, startup_dropped_);
    // Ends the episode, so later frames are neither counted nor dropped here until the next
    // restart().
    active_ = false;
}

}  // namespace ovra::decoding
