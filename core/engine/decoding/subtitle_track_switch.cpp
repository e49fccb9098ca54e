// The subtitle half of track selection: off, another embedded track (with the way back to the
// previous one), or an external asset.
#include <mutex>

#include "core/engine/decoding/track_media_info.h"
#include "core/engine/decoding/track_selection.h"
#include "core/media/log.h"

namespace ovra::decoding {
namespace {

using Lock = std::unique_lock<ovra::engine::RankedMutex>;

// Carries the result for the caller and whether select_subtitle_track still has to announce the
// media information.
struct Outcome {
    int32_t result = -1;
    bool notify = false;
};

// Returns null for an index outside the container as well as for no container, so reopen_locked
// fails before the old decoder is closed.
const AVStream* stream_at(TrackSelectionHost& host, int32_t index) {
    const AVFormatContext* container = host.container();
    if (!container || index < 0 || index >= static_cast<int32_t>(container->nb_streams)) return nullptr;
    return container->streams[index];
}

void record_selection(TrackSelectionHost& host, int32_t track, int32_t status) {
    host.edit_media_info([&](FfiMediaInfo& info) {
        info.subtitleSelectedIndex = track;
        info.subtitleSelectionStatus = status;
    });
}

// Decoder lock held.
void commit_selection(TrackSelectionHost& host, int32_t stream, int32_t track, bool manual) {
    host.set_subtitle_route(stream, stream >= 0);
    host.subtitle_lane().manual_selection = manual;
    host.clear_external_subtitle_selection();
    const int32_t status = stream < 0 ? kSelectionDisabled : manual ? kSelectedByHost : kSelectedAutomatically;
    record_selection(host, track, status);
}

// Decoder lock held. The manual flag stays as it was.
void disable_path(TrackSelectionHost& host) {
    host.set_subtitle_route(-1, false);
    host.clear_external_subtitle_selection();
    record_selection(host, -1, kSelectionDisabled);
}

// Decoder lock held. 0 or the decoder's error.
int reopen_locked(TrackSelectionHost& host, int32_t index, int32_t track, bool manual, int32_t status) {
    const AVStream* stream = stream_at(host, index);
    if (!stream) return -1;
    // Keeps the stream but clears the flag while the decoder is replaced; commit_selection sets it
    // again once the open succeeded.
    host.set_subtitle_route(host.subtitle_route(), false);
    const int err = host.subtitle_lane().open(stream, index, track, host.codec_backend());
    if (err != 0) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "subtitle decoder reopen failed: stream=%d codec=%s err=%d", index,
                 avcodec_get_name(stream->codecpar->codec_id), err);
        return err;
    }
    commit_selection(host, index, track, manual);
    // Overwrites the status commit_selection just wrote, since a restored track must read
    // kPreviousRestored rather than selected by host or automatically.
    record_selection(host, track, status);
    return 0;
}

Outcome switch_off(TrackSelectionHost& host) {
    close_embedded_subtitle_path(host);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "subtitle track disabled");
    return {0, true};
}

// Tries the new track and, if its decoder does not open, the one that was playing, and turns
// subtitles off if both fail. The queue is set to drop and emptied first, so that packets of the
// old stream do not reach the new decoder.
Outcome switch_to(TrackSelectionHost& host, int32_t index, int32_t track) {
    SubtitleLane& lane = host.subtitle_lane();
    OvraPacketQueue& queue = host.subtitle_queue();
    // Without a working decoder there is nothing to go back to, and -1 skips the restore.
    const int32_t previous = lane.working() ? host.subtitle_route() : -1;
    ovra_packet_queue_set_drop_on_put(&queue, 1);
    host.set_subtitle_route(-1, lane.working());
    ovra_packet_queue_flush(&queue);
    int err;
    {
        Lock lock(lane.decoder_lock);
        // Taken before reopening, which overwrites both when it succeeds.
        const int32_t previous_track = lane.track();
        const bool previous_manual = lane.manual_selection;
        err = reopen_locked(host, index, track, true, kSelectedByHost);
        if (err == 0) {
            OVRA_LOG(kInfo, ovra::log::kTagPlayer, "subtitle track switched to %d (stream %d)", track, index);
        } else if (previous >= 0 &&
                   reopen_locked(host, previous, previous_track, previous_manual, kPreviousRestored) == 0) {
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "subtitle decoder open failed for track %d (stream %d), restored previous track stream=%d", track,
                     index, previous);
        } else {
            disable_path(host);
            OVRA_LOG(kError, ovra::log::kTagPlayer,
                     "subtitle decoder open failed for track %d (stream %d), subtitle disabled", track, index);
        }
    }
    ovra_packet_queue_set_drop_on_put(&queue, 0);
    // A restored track still returns the error of the requested one, and the host is notified in
    // either case.
    return {err, true};
}

Outcome switch_subtitles(TrackSelectionHost& host, int32_t track) {
    if (track < 0) return switch_off(host);
    const int32_t index = stream_of_track(host.container(), AVMEDIA_TYPE_SUBTITLE, track);
    // Past the embedded tracks: an external asset, which announces itself.
    if (index < 0) return {host.select_external_subtitle_track(track), false};
    SubtitleLane& lane = host.subtitle_lane();
    if (index != host.subtitle_route() || !lane.working()) return switch_to(host, index, track);
    // The wanted track is already being decoded: only the selection is rewritten as manual, and
    // the queue and decoder go on undisturbed.
    Lock lock(lane.decoder_lock);
    commit_selection(host, index, track, true);
    return {0, true};
}

}  // namespace

// Resets the route and the recorded selection first, then empties the queue and closes the decoder
// under its lock. Dropping stays on until the decoder is gone, so nothing is queued for it
// meanwhile.
void close_embedded_subtitle_path(TrackSelectionHost& host) {
    SubtitleLane& lane = host.subtitle_lane();
    OvraPacketQueue& queue = host.subtitle_queue();
    ovra_packet_queue_set_drop_on_put(&queue, 1);
    host.set_subtitle_route(-1, false);
    host.clear_external_subtitle_selection();
    record_selection(host, -1, kSelectionDisabled);
    ovra_packet_queue_flush(&queue);
    {
        Lock lock(lane.decoder_lock);
        // Switching off counts as the host's own choice too, so the flag is set though no track is
        // left.
        lane.manual_selection = true;
        lane.close();
    }
    ovra_packet_queue_set_drop_on_put(&queue, 0);
}

// Returns -1 without changing anything when the host refuses the operation. Otherwise the worker
// is ensured on every outcome, failures included, before the operation ends; the notification
// comes after end_media_operation.
int32_t select_subtitle_track(TrackSelectionHost& host, int32_t track) {
    if (!host.begin_media_operation()) return -1;
    const Outcome outcome = switch_subtitles(host, track);
    host.ensure_lane_worker(AVMEDIA_TYPE_SUBTITLE);
    host.end_media_operation();
    if (outcome.notify) host.notify_media_info();
    return outcome.result;
}

}  // namespace ovra::decoding
