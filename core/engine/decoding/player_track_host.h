// PlayerTrackHost: the TrackSelectionHost of a player, over the player record.
//
// The media operation holds the player's admission lock, so an open, a stop or a destroy
// waits for the switch and the demuxer cannot close under it; it is admitted only while the
// medium is open (Ready to Completed) and no open or teardown runs. The media information is
// edited under the media-info lock, in both the demuxer's and the published copy; the
// notification re-syncs both with the routed streams and calls slot 7 inside a dispatch frame
// with no player lock held.
//
// One object per call, on the calling thread, inside a callback operation of the player.
#pragma once

#include <mutex>

#include "core/engine/decoding/track_selection.h"
#include "core/engine/lock_order.h"

struct OvraPlayer;

namespace ovra::decoding {

class PlayerTrackHost final : public TrackSelectionHost {
  public:
    explicit PlayerTrackHost(OvraPlayer* player) : p_(player) {}

    bool begin_media_operation() override;
    void end_media_operation() override;
    const AVFormatContext* container() const override;
    AudioLane& audio_lane() override;
    SubtitleLane& subtitle_lane() override;
    OvraPacketQueue& audio_queue() override;
    OvraPacketQueue& subtitle_queue() override;
    AudioLaneConfig audio_lane_config() const override;
    bool bluray_policy() const override;
    bool begin_audio_transition() override;
    void finish_audio_transition() override;
    int32_t bluray_runtime_mode(int32_t stream) override;
    int32_t audio_route() const override;
    void set_audio_route(int32_t stream, bool decoder_available) override;
    int32_t subtitle_route() const override;
    void set_subtitle_route(int32_t stream, bool decoder_available) override;
    void reset_audio_output_facts() override;
    // The transport audio debt's lease hands back its backpressure owner and gate, and an armed
    // output catch-up ends (reason 5).
    void audio_track_transition_begun() override;
    bool audio_reread_follows() const override;
    void edit_media_info(const std::function<void(FfiMediaInfo&)>& edit) override;
    void notify_media_info() override;
    void ensure_lane_worker(AVMediaType kind) override;
    int32_t select_external_subtitle_track(int32_t track) override;
    void clear_external_subtitle_selection() override;

  private:
    OvraPlayer* p_;
    std::unique_lock<ovra::engine::RankedMutex> operation_;
};

}  // namespace ovra::decoding
