/*
 * Holds audio back after a seek until video output, audible sound or the end of the video shows
 * that it may go on. The wait returns at once when there is nothing to hold for; otherwise it
 * polls atomics until one of those signs or an interruption appears. The video side gives the end
 * sign by storing the epoch it finished, which counts only while it equals the player's current
 * seek epoch.
 */
#include "core/engine/video_preroll_release.h"

#include <chrono>
#include <thread>

#include "core/engine/player.h"
#include "core/include/ovidra_core_media.h"
#include "core/include/ovidra_core_runtime.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

enum class Release { kNone, kEndOfStream, kAudible, kVideoOutput };

Release release(OvraPlayer* p) {
    const SeekRecovery& r = p->seek_recovery;
    // Zero means that no end was noted; an epoch left from an earlier seek does not match and
    // releases nothing.
    const uint64_t end_epoch = r.video_end_epoch.load();
    if (end_epoch != 0 && end_epoch == static_cast<uint64_t>(p->seek_epoch.load())) return Release::kEndOfStream;
    if (p->first_audible_audio.load()) return Release::kAudible;
    // Output must be later than the moment the seek was applied, so a picture shown before it does
    // not release the audio.
    if (p->last_video_output_us.load() > r.applied_at_us.load()) return Release::kVideoOutput;
    return Release::kNone;
}

bool interrupted(OvraPlayer* p) {
    return p->abort_requested.load() || p->seek_requested.load() || p->seek_recovery.flush_epoch[1].load() != 0;
}

const char* release_line(Release why) {
    switch (why) {
        case Release::kEndOfStream:
            return "seek preroll audio released for exact-tail EOF drain: pts=%.2fs waited=%lldms";
        case Release::kAudible:
            return "seek preroll audio released with audible Apple bridge handoff: pts=%.2fs waited=%lldms";
        default:
            return "seek preroll audio released with platform video output: pts=%.2fs waited=%lldms";
    }
}

}  // namespace

bool wait_for_video_preroll_release(OvraPlayer* p, double pts, bool audio_emitted) {
    if (!ovra_video_lane_active(p) || !ovra_has_working_audio_decoder(p)) return true;
    // The first audio after a seek passes without waiting; only later frames are held.
    if (!audio_emitted || release(p) != Release::kNone) return true;
    // Byte 8 of the policy: the audio-preroll packet skip.
    if (!ovra_make_sync_policy(p).audio_emit_after_preroll) return true;
    OVRA_LOG(kInfo, log::kTagPlayer, "seek preroll audio waiting for video: pts=%.2fs target=%.2fs", pts,
             static_cast<double>(p->seek_recovery.preroll_target_us.load()) / 1e6);
    const int64_t started = monotonic_us();
    // Interruption is tested before each look at the release, so a new seek wins even when a
    // release sign is present as well.
    while (!interrupted(p)) {
        const Release why = release(p);
        if (why != Release::kNone) {
            OVRA_LOG(kInfo, log::kTagPlayer, release_line(why), pts,
                     static_cast<long long>((monotonic_us() - started) / 1000));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Reached only by an interruption.
    return false;
}

void note_video_end_of_stream(OvraPlayer* p, uint64_t epoch) { p->seek_recovery.video_end_epoch.store(epoch); }

}  // namespace ovra::engine
