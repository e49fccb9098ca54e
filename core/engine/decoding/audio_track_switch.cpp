// The audio half of track selection: the switch, the DTS core-only rescue on Blu-ray, and the
// way back to the previous track when the new decoder does not open.
#include <mutex>

#include "core/engine/decoding/track_media_info.h"
#include "core/engine/decoding/track_selection.h"
#include "core/media/log.h"

namespace ovra::decoding {
namespace {

constexpr int32_t kModePrimary = 0;
constexpr int32_t kModeCompatibleFallback = 1;
constexpr int32_t kModeDtsCoreOnly = 2;

using Lock = std::unique_lock<ovra::engine::RankedMutex>;

// The two fields are independent: a failed open still changes the media info, to the restored
// track or to no audio, so the host is notified along with the error.
struct Outcome {
    int32_t result = -1;
    bool notify = false;
};

// What played before the switch, to come back to.
struct Previous {
    // With -1 there is nothing to go back to: restore_previous finds no stream and audio is
    // disabled.
    int32_t stream = -1;
    int32_t track = -1;
    AudioLane::Selection selection;
};

const AVStream* stream_at(TrackSelectionHost& host, int32_t index) {
    const AVFormatContext* container = host.container();
    if (!container || index < 0 || index >= static_cast<int32_t>(container->nb_streams)) return nullptr;
    return container->streams[index];
}

const char* codec_name(const AVStream* stream) { return avcodec_get_name(stream->codecpar->codec_id); }

bool is_dts(const AVStream* stream) { return stream && stream->codecpar->codec_id == AV_CODEC_ID_DTS; }

void record_host_choice(TrackSelectionHost& host, int32_t track, int32_t status) {
    host.edit_media_info([&](FfiMediaInfo& info) {
        info.audioSelectedIndex = track;
        info.audioSelectionStatus = status;
    });
}

int open_lane(TrackSelectionHost& host, const AVStream* stream, int32_t index, int32_t track, int32_t mode) {
    AudioLaneConfig config = host.audio_lane_config();
    // The mode overrides whatever the host's config says: 2 opens the core only, 0 and 1 open the
    // full decoder.
    config.dts_core_only = mode >= kModeDtsCoreOnly;
    config.codec = host.codec_backend();
    return host.audio_lane().open(stream, index, track, config, "audio_track_switch");
}

// Decoder lock held. The full decoder of a Blu-ray DTS track failed: its core alone may play.
bool rescue_with_dts_core(TrackSelectionHost& host, const AVStream* stream, int32_t index, int32_t track) {
    if (!is_dts(stream) || !host.bluray_policy()) return false;
    if (open_lane(host, stream, index, track, kModeDtsCoreOnly) != 0) return false;
    host.set_audio_route(index, true);
    // Written only once the open has succeeded, so a failed rescue leaves the selection as it was
    // for the next fallback.
    host.audio_lane().selection = {true, index, kModeDtsCoreOnly};
    record_host_choice(host, track, kSelectedByHost);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "manual audio selection recovered with DTS core-only: order=%d stream=%d",
             track, index);
    return true;
}

// Decoder lock held. false: the previous track cannot play either.
bool restore_previous(TrackSelectionHost& host, const Previous& previous) {
    const AVStream* stream = stream_at(host, previous.stream);
    if (!stream) return false;
    // Reopens in the mode the track had, so one that was playing its DTS core alone comes back
    // that way.
    if (open_lane(host, stream, previous.stream, previous.track, previous.selection.runtime_mode) != 0) return false;
    host.set_audio_route(previous.stream, true);
    // The whole selection returns, including who made it: an automatic choice does not become a
    // manual one through a failed switch.
    host.audio_lane().selection = previous.selection;
    record_host_choice(host, previous.track, kPreviousRestored);
    return true;
}

// Decoder lock held.
void disable_audio(TrackSelectionHost& host) {
    host.set_audio_route(-1, false);
    host.audio_lane().selection = {};
    record_host_choice(host, -1, kSelectionDisabled);
}

// The requested stream already plays, so nothing is closed or flushed; the choice is only recorded
// as the user's.
Outcome confirm_playing_track(TrackSelectionHost& host, int32_t stream, int32_t track) {
    AudioLane& lane = host.audio_lane();
    {
        Lock lock(lane.decoder_lock);
        lane.selection.runtime_stream = stream;
        // A stream the user asks for no longer counts as a fallback. Core-only mode stays, because
        // the open decoder really runs in it.
        if (lane.selection.runtime_mode == kModeCompatibleFallback) lane.selection.runtime_mode = kModePrimary;
        lane.selection.manual = true;
    }
    record_host_choice(host, track, kSelectedByHost);
    return {0, true};
}

// Decoder lock held; the lane is closed. 0 or the decoder's error after the fallbacks.
int32_t reopen_on(TrackSelectionHost& host, const AVStream* stream, int32_t index, int32_t track,
                  const Previous& previous) {
    AudioLane& lane = host.audio_lane();
    int32_t mode = host.bluray_runtime_mode(index);
    // A mode outside 0 to 2 is treated as primary.
    if (mode < kModePrimary || mode > kModeDtsCoreOnly) mode = kModePrimary;
    if (mode == kModeDtsCoreOnly && is_dts(stream))
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "manual bluray audio selection promoted to dts_core_only: stream=%d order=%d channels=%d", index,
                 track, stream->codecpar->ch_layout.nb_channels);
    // Read before the open, since a successful open clears the mute.
    const bool was_muted = lane.muted();
    const int err = open_lane(host, stream, index, track, mode);
    if (err == 0) {
        host.set_audio_route(index, true);
        if (was_muted)
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "audio decoder mute cleared after manual track switch: stream=%d order=%d codec=%s", index, track,
                     codec_name(stream));
        // Compatible fallback opens the same full decoder as primary, so a manual choice is stored
        // as primary; core-only stays 2.
        lane.selection = {true, index, mode == kModeCompatibleFallback ? kModePrimary : mode};
        record_host_choice(host, track, kSelectedByHost);
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "audio track switched to %d (stream %d, manual_selection=1)", track,
                 index);
        return 0;
    }
    // The fallbacks run from the closest to the request to the furthest: the wanted track's DTS
    // core, then the previous track, then no audio. Only the rescue counts as success; after a
    // restore the caller still gets the open error although audio plays.
    if (rescue_with_dts_core(host, stream, index, track)) return 0;
    if (restore_previous(host, previous)) {
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "audio decoder open failed for track %d (stream %d), restored previous track stream=%d mode=%s", track,
                 index, previous.stream, bluray_audio_mode_name(previous.selection.runtime_mode));
        return err;
    }
    disable_audio(host);
    OVRA_LOG(kError, ovra::log::kTagPlayer, "audio decoder open failed for track %d (stream %d), audio disabled", track,
             index);
    return err;
}

// Swaps the decoder in a fixed order: open the transition, stop and empty the queue, close and
// reopen under the decoder lock, end the transition, let packets in. Once the transition has
// begun, every path runs to its end, failed opens included.
Outcome switch_audio(TrackSelectionHost& host, int32_t track) {
    const int32_t index = stream_of_track(host.container(), AVMEDIA_TYPE_AUDIO, track);
    const AVStream* stream = stream_at(host, index);
    if (!stream) return {};
    if (index == host.audio_route()) return confirm_playing_track(host, index, track);

    AudioLane& lane = host.audio_lane();
    // From here the lane's bindings stop matching, so work on a packet of the old track is
    // abandoned. A refusal returns -1 with nothing changed.
    if (!host.begin_audio_transition()) return {};
    host.audio_track_transition_begun();
    OvraPacketQueue& queue = host.audio_queue();
    // Dropping starts before the flush; otherwise a packet of the old stream could be queued
    // behind the flush and reach the new decoder.
    ovra_packet_queue_set_drop_on_put(&queue, 1);
    Previous previous;
    // Taken before the route is cleared below, which would lose the stream to come back to.
    previous.stream = host.audio_route();
    previous.track = track_of_stream(host.container(), AVMEDIA_TYPE_AUDIO, previous.stream);
    host.set_audio_route(-1, lane.working());
    ovra_packet_queue_flush(&queue);
    int32_t result;
    {
        // The lane thread gives this lock up around its waits and the host callback, so the switch
        // gets in between frames.
        Lock lock(lane.decoder_lock);
        // Copied before the resets below, so that a restore brings back the real mode and stream.
        previous.selection = lane.selection;
        host.reset_audio_output_facts();
        lane.selection.runtime_stream = -1;
        lane.selection.runtime_mode = kModePrimary;
        host.set_audio_route(-1, false);
        lane.close();
        result = reopen_on(host, stream, index, track, previous);
    }
    // Comes after the reopen, so a new binding can only be made against the decoder that is now in
    // place.
    host.finish_audio_transition();
    // When a re-read follows, the queue goes on dropping past this point; otherwise packets are
    // accepted again at once, even if the open failed.
    if (!host.audio_reread_follows()) ovra_packet_queue_set_drop_on_put(&queue, 0);
    return {result, true};
}

}  // namespace

const char* bluray_audio_mode_name(int32_t mode) {
    switch (mode) {
        case kModeCompatibleFallback:
            return "compatible_fallback";
        case kModeDtsCoreOnly:
            return "dts_core_only";
        default:
            return "primary";
    }
}

int32_t select_audio_track(TrackSelectionHost& host, int32_t track) {
    if (!host.begin_media_operation()) return -1;
    const Outcome outcome = switch_audio(host, track);
    // Runs whatever the outcome was, still inside the media operation.
    host.ensure_lane_worker(AVMEDIA_TYPE_AUDIO);
    host.end_media_operation();
    // Sent after the operation has ended, so the notification does not run inside it.
    if (outcome.notify) host.notify_media_info();
    return outcome.result;
}

}  // namespace ovra::decoding
