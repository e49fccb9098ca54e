// The player's decoder lanes and the LaneHost through which they reach their player.
//
// The lanes own their decoders and run the decode threads (worker bits 2, 4, 8); the player
// opens them during the open, starts their threads at play and closes them at stop. The host
// side answers the lanes' questions from the player record: abort and pause, worker entry and
// exit, the end-of-stream drain, the seek identity, timestamp normalisation, the clock and
// policy, and the host callbacks (each inside a dispatch frame with no player lock held).
#pragma once

#include <cstdint>

#include "core/engine/decoding/audio_backpressure.h"
#include "core/engine/decoding/audio_lane.h"
#include "core/engine/decoding/lane_host.h"
#include "core/engine/decoding/subtitle_lane.h"
#include "core/engine/decoding/video_lane.h"

struct OvraPlayer;

namespace ovra::engine {

class PlayerLaneHost final : public decoding::LaneHost {
  public:
    explicit PlayerLaneHost(OvraPlayer* player) : p_(player) {}

    bool aborting() const override;
    void wait_while_paused() override;
    bool video_suspended() const override;
    void wait_while_video_suspended() override;
    uint32_t state() const override;
    bool enter_worker(uint32_t worker) override;
    void leave_worker(uint32_t worker, decoding::WorkerExit exit) override;
    decoding::DrainTestFault drain_test_fault(uint32_t worker, uint64_t epoch, uint64_t token) override;
    bool begin_drain_input(uint32_t worker, uint64_t epoch, uint64_t token) override;
    void end_drain_input() override;
    void note_drained(uint32_t worker, uint64_t epoch, uint64_t token) override;
    void note_drain_failed(uint32_t worker, uint64_t epoch, uint64_t token) override;
    uint64_t current_epoch() const override;
    bool seek_requested() const override;
    bool wait_for_presentation_lane(uint32_t lane, uint64_t epoch) override;
    bool begin_lane_flush(uint32_t lane, uint64_t epoch, bool* reopen) override;
    void complete_lane_flush(uint32_t lane) override;
    decoding::SeekPreroll seek_preroll() const override;
    bool mark_preroll_lane_done(uint32_t lane, uint64_t epoch, bool preview) override;
    bool drop_for_output_catchup(uint64_t epoch, double final_time) override;
    bool residual_audio_gate_closed() override;
    bool wait_residual_audio_gate() override;
    void refresh_transport_audio_debt() override;
    bool transport_audio_debt_blocking() override;
    void clear_output_catchup() override;
    bool wait_for_video_preroll_release(double pts, bool audio_emitted) override;
    void note_video_end_of_stream(uint64_t epoch) override;
    bool begin_presentation_lease(uint32_t lane, uint64_t epoch) override;
    void end_presentation_lease() override;
    bool accept_video_delivery(uint64_t epoch, double pts) override;
    void note_video_held_back(uint64_t epoch, double pts, double duration) override;
    void note_terminal_decoded_frame(uint64_t epoch) override;
    double preroll_outlier_threshold_seconds() override;
    bool file_like_preroll_preview(double pts, double target) override;
    bool preroll_may_skip_pictures(uint64_t epoch) override;
    bool late_frame_matches_prepared_target(uint64_t epoch, double final_time, double* target) override;
    bool begin_output(uint32_t lane, uint64_t epoch, uint64_t* ticket) override;
    void end_output(uint64_t ticket) override;
    void dispatch_deferred_seeks() override;
    int64_t authority_timestamp(int64_t timestamp, bool* rebuilt) override;
    decoding::VideoTimePlan plan_video_time(int32_t stream_index, double raw_seconds) override;
    bool commit_video_time(const decoding::VideoTimePlan& plan) override;
    decoding::LaneTime audio_time(int32_t stream_index, bool has_pts, double raw_seconds) override;
    decoding::SubtitleTime subtitle_time(const AVPacket* packet, const AVSubtitle* subtitle,
                                         AVRational time_base) override;
    double normalize_pts(int32_t stream_index, double seconds) override;
    OvraSyncClock* clock() override;
    SyncPolicy sync_policy() override;
    double visible_video_frontier(int64_t seek_identity) override;
    bool buffering() const override;
    void note_startup_decoded_frame() override;
    void note_startup_warmup_fed() override;
    void fill_startup_trace(FfiVideoFrame* frame) override;
    bool video_lane_active() const override;
    decoding::MediaNames media_names() override;
    decoding::VideoDimensions video_dimensions() override;
    bool asf_vc1_timestamp_recovery() override;
    bool has_callback(CallbackSlot slot) override;
    void deliver_video(const FfiVideoFrame& frame, const OvraVideoTsBinding& binding) override;
    void deliver_audio(const FfiAudioFrame& frame) override;
    void deliver_subtitle(const FfiSubtitleEvent& event) override;
    void fire_error(int32_t code, const char* message) override;
    double system_a_frontier(int64_t seek_generation, bool* paces) override;
    bool wait_while_audio_pacing_consumer_wait(uint64_t epoch, uint32_t serial) override;
    bool begin_decoded_frame_dispatch(uint64_t epoch, double pts) override;
    void end_decoded_frame_dispatch() override;
    bool note_decoded_leg_failure() override;
    bool first_audible_reported() const override;
    int64_t audio_clock_report_age_us() const override;
    decoding::AudioFormatFacts media_audio_format() override;
    RemoteHdrMp4WarmupPolicy remote_hdr_mp4_warmup() override;
    bool multichannel_reservoir_source() override;
    void note_stale_output_rejected(uint32_t reason) override;
    uint32_t io_errors() const override;
    bool transport_seek_recovery(const AVStream* stream) override;
    double audio_shift_seconds() override;
    bool audio_pts_fault(uint64_t epoch, bool* reject, double* seconds) override;
    void hold_rejected_audio(uint64_t epoch) override;
    bool compressed_bypass_armed() const override;
    bool bypass_packet(AVPacket* packet, int32_t serial, uint64_t epoch) override;
    int32_t selected_audio_track() const override;
    int32_t selected_subtitle_track() const override;
    int32_t audio_output_channels(int32_t decoded, int32_t chosen) override;
    bool try_audio_startup_fallback(const char* reason, int error) override;
    OvraVideoTsBinding current_video_binding() override;
    bool begin_video_flush(uint64_t epoch, const AVPacket* packet, bool* reopen, bool* stale,
                           OvraVideoTsBinding* binding) override;
    bool resolve_video_transition(uint32_t action, uint32_t mode, const OvraVideoTsBinding& binding,
                                  OvraVideoTsBinding* out) override;
    bool begin_video_presentation_lease(uint64_t epoch, const OvraVideoTsBinding& binding) override;
    bool begin_video_output(uint64_t epoch, const OvraVideoTsBinding& binding, uint64_t* ticket) override;
    bool wait_out_video_output_gate(uint64_t epoch) override;

  private:
    OvraPlayer* p_;
    // The flush each lane (video, audio, subtitle) began last; its own thread only.
    OvraVideoFlushCommand taken_flush_[3] = {};
};

struct PlayerLanes {
    explicit PlayerLanes(OvraPlayer* player);
    PlayerLaneHost host;
    decoding::AudioBackpressure backpressure;
    decoding::VideoLane video;
    decoding::AudioLane audio;
    decoding::SubtitleLane subtitle;
    // The audio decoder's calls when a test scripts them (decoder faults); null: libavcodec.
    const decoding::CodecBackend* audio_codec_for_testing = nullptr;
};

// Open-time decoder opens (caller: the open path). 0 or the decoder error.
int open_video_lane(OvraPlayer* player, int32_t stream_index, bool allow_hwaccel);
// 0 or the decoder error; track is the stream's ordinal among its kind.
int open_audio_lane(OvraPlayer* player, int32_t stream_index, int32_t track);
int open_subtitle_lane(OvraPlayer* player, int32_t stream_index, int32_t track);
// Stop and discard: closes every lane's decoder.
void close_lanes(OvraPlayer* player);

}  // namespace ovra::engine
