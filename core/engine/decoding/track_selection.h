// Audio and subtitle track selection while a medium is open.
//
// select_audio_track and select_subtitle_track move a lane to another stream of the open
// container: the lane's queue refuses packets and is flushed, the decoder is reopened on the
// new stream, and when that fails the previous track is restored or the kind is switched off,
// so no half-open decoder is ever left behind. Every change is written to both copies of the
// media information and announced to the host (slot 7).
//
// Results: 0 the track plays (also when it already played); -1 refused without any change
// (no such track, an audio transition already running, the medium not open); otherwise the
// decoder's negative error, with the previous track restored (status 4) or the kind disabled
// (status 5).
//
// Threads: any host thread. The switch runs inside the host's media operation, which keeps
// opens, teardown and seeks out; the lane's decoder lock is taken inside it, queue locks only
// inside the queue calls. The media-information callback runs after the operation, with no
// player lock held. The audio switch also brackets its work with the lane's transition
// sequence, so the decode thread abandons whatever it held under the old binding.
#pragma once

#include <cstdint>
#include <functional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/decoding/audio_lane.h"
#include "core/engine/decoding/subtitle_lane.h"
#include "core/engine/packet_queue.h"
#include "core/include/ovidra_core_media.h"

namespace ovra::decoding {

// What a track switch needs of its player.
class TrackSelectionHost {
  public:
    virtual ~TrackSelectionHost() = default;

    // true: the medium is open and stays so, with no open, teardown or seek running, until
    // end_media_operation. false: refused, nothing to end.
    virtual bool begin_media_operation() = 0;
    virtual void end_media_operation() = 0;

    virtual const AVFormatContext* container() const = 0;
    virtual AudioLane& audio_lane() = 0;
    virtual SubtitleLane& subtitle_lane() = 0;
    virtual OvraPacketQueue& audio_queue() = 0;
    virtual OvraPacketQueue& subtitle_queue() = 0;
    virtual AudioLaneConfig audio_lane_config() const = 0;
    // The codec calls of reopened decoders; null: libavcodec.
    virtual const CodecBackend* codec_backend() const { return nullptr; }
    virtual bool bluray_policy() const = 0;
    // The audio track transition around the switch: false refused (one already runs).
    virtual bool begin_audio_transition() { return audio_lane().begin_transition(); }
    virtual void finish_audio_transition() { audio_lane().finish_transition(); }
    // The Blu-ray runtime mode (0, 1, 2) a stream needs; 0 outside Blu-ray playback.
    virtual int32_t bluray_runtime_mode(int32_t stream) = 0;

    // An audio track transition has begun (the lane's sequence is odd): what holds the audio
    // output for the old track lets go of it.
    virtual void audio_track_transition_begun() {}
    // Whether a seek follows the switch that reads the new track again; its audio queue then
    // keeps refusing packets after the switch until that seek takes it back.
    virtual bool audio_reread_follows() const { return false; }

    // The stream the read thread routes to a lane (-1 none) and whether its decoder is there.
    virtual int32_t audio_route() const = 0;
    virtual void set_audio_route(int32_t stream, bool decoder_available) = 0;
    virtual int32_t subtitle_route() const = 0;
    virtual void set_subtitle_route(int32_t stream, bool decoder_available) = 0;

    // Forgets that audio was emitted and heard, and when the host last reported its clock.
    virtual void reset_audio_output_facts() = 0;
    // Edits both copies of the media information (the demuxer's and the published one).
    virtual void edit_media_info(const std::function<void(FfiMediaInfo&)>& edit) = 0;
    // Re-syncs both copies' track tables with the routes and hands the host a copy (slot 7).
    virtual void notify_media_info() = 0;

    // After a switch: a lane whose decoder is open needs its decode thread, which play starts
    // only for the lanes on at that time. Starts it when the player plays and it is not running.
    virtual void ensure_lane_worker(AVMediaType kind) = 0;

    // Subtitle tracks from the embedded count on address external assets: the asset's result,
    // -1 when the index names none.
    virtual int32_t select_external_subtitle_track(int32_t track) = 0;
    virtual void clear_external_subtitle_selection() = 0;
};

int32_t select_audio_track(TrackSelectionHost& host, int32_t track);
int32_t select_subtitle_track(TrackSelectionHost& host, int32_t track);

// Inside the host's media operation: the embedded subtitle path off (queue flushed, decoder
// closed, manual selection, no track selected, status 5 in both copies, the external selection
// forgotten) without announcing it, for a caller that announces its own selection once.
void close_embedded_subtitle_path(TrackSelectionHost& host);

const char* bluray_audio_mode_name(int32_t mode);

}  // namespace ovra::decoding
