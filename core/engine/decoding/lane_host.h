// LaneHost: what the decode lanes need of their player, and nothing more.
//
// The player implements it once and hands it to its three lanes. Every call comes from a
// lane's own thread with no lane lock held, except where a method says otherwise. Lanes never
// touch the player record directly, so a test drives them with a small host of its own.
//
// Lane bits (seek lanes): 1 video, 2 audio, 4 subtitle. Worker bits: OVRA_WORKER_VIDEO (2),
// OVRA_WORKER_AUDIO (4), OVRA_WORKER_SUBTITLE (8). An epoch is the seek generation the read
// thread tagged a packet with; records for the host carry max(epoch, 1) - 1.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/engine/callback_slots.h"
#include "core/include/ovidra_core.h"
#include "core/include/ovidra_core_callbacks.h"
#include "core/include/ovidra_core_runtime.h"

namespace ovra::decoding {

// How a decode worker ends: after an abort, or on its own, which the player takes for a failure.
enum class WorkerExit { kAfterAbort, kUnexpected };

// The end-of-stream test fault armed for a drain marker (the numbers of the fault export).
enum class DrainTestFault : int32_t { kNone = 0, kReportFailure = 1, kStall = 2 };

enum SeekLane : uint32_t { kVideoLane = 1, kAudioLane = 2, kSubtitleLane = 4 };

struct SeekPreroll {
    bool active = false;
    bool video_done = false;
    bool audio_done = false;
    double target = 0.0;      // seconds
    uint64_t generation = 0;  // the epoch it belongs to
};

// Times the player's timestamp machinery gives a frame or subtitle. valid false: drop it.
// A video frame also carries its time after normalisation and after the clip-boundary
// correction, for the output trace.
struct LaneTime {
    bool valid = false;
    double seconds = 0.0;
    double normalized = 0.0;
    double corrected = 0.0;
};

// A video frame's time as the timestamp machinery planned it, with the plans that move its
// corrections (clip boundary, transport discontinuity, output anchor). They are committed only
// when the frame is delivered: a frame the gate drops moves none of them. anchor_resolved: the
// plan puts the frame on an output anchor.
struct VideoTimePlan {
    LaneTime time;
    bool anchor_resolved = false;
    OvraVideoClipBoundaryPlan clip{};
    OvraTransportRecoveryPlan transport{};
    OvraVideoAnchorPlan anchor{};
};

// The names of the medium's playback profile, container class and video model, for log lines.
struct MediaNames {
    const char* profile = "unknown";
    const char* container = "unknown";
    const char* video = "unknown";
};

// The video size of the published media information (0 when unknown).
struct VideoDimensions {
    int32_t width = 0;
    int32_t height = 0;
};

// An audio format: channels and sample rate (0 when unknown).
struct AudioFormatFacts {
    int32_t channels = 0;
    int32_t rate = 0;
};

// A subtitle's display window, with the timing contract it came from (for the packet line).
struct SubtitleTime {
    bool valid = false;
    double start = 0.0;
    double end = 0.0;
    OvraSubtitleTimingContract contract{};
};

class LaneHost {
  public:
    virtual ~LaneHost() = default;

    // Life: the abort flag; blocks while the player is paused (returns at once on abort).
    virtual bool aborting() const = 0;
    virtual void wait_while_paused() = 0;
    virtual uint32_t state() const = 0;
    // Background suspension of the video: while it holds, the video lane closes its decoder and
    // waits (returns at once on abort).
    virtual bool video_suspended() const { return false; }
    virtual void wait_while_video_suspended() {}

    // Media-worker bookkeeping: enter false means exit at once.
    virtual bool enter_worker(uint32_t worker) = 0;
    virtual void leave_worker(uint32_t worker, WorkerExit exit) = 0;

    // End-of-stream drain of one marker. begin true holds the drain's lock until end; the
    // lane hands the end of input to its decoder in between.
    virtual DrainTestFault drain_test_fault(uint32_t worker, uint64_t epoch, uint64_t token) = 0;
    virtual bool begin_drain_input(uint32_t worker, uint64_t epoch, uint64_t token) = 0;
    virtual void end_drain_input() = 0;
    virtual void note_drained(uint32_t worker, uint64_t epoch, uint64_t token) = 0;
    virtual void note_drain_failed(uint32_t worker, uint64_t epoch, uint64_t token) = 0;

    // Seek identity. wait_for_presentation_lane waits while a seek is applied and answers
    // whether the epoch is still current. begin_lane_flush true: a seek flush is pending for
    // the lane (reopen set when the decoder must be reopened); complete it after flushing.
    virtual uint64_t current_epoch() const = 0;
    virtual bool seek_requested() const = 0;
    virtual bool wait_for_presentation_lane(uint32_t lane, uint64_t epoch) = 0;
    virtual bool begin_lane_flush(uint32_t lane, uint64_t epoch, bool* reopen) = 0;
    virtual void complete_lane_flush(uint32_t lane) = 0;
    virtual SeekPreroll seek_preroll() const = 0;
    // true when the lane was current and is now marked done.
    virtual bool mark_preroll_lane_done(uint32_t lane, uint64_t epoch, bool preview) = 0;

    // Presentation lease: true with the seek machinery held off until end_presentation_lease;
    // the lane only corrects a frame's time in between (no host callback, no wait).
    virtual bool begin_presentation_lease(uint32_t lane, uint64_t epoch) = 0;
    virtual void end_presentation_lease() = 0;

    // The video lane's decoder binding: the timestamp authority's binding of the decoder
    // generation whose frames the lane delivers; a host without an authority ignores it.
    virtual OvraVideoTsBinding current_video_binding() { return {}; }
    // Before a video packet, no lane lock held: begin_lane_flush with the published transition
    // resolved against `packet`. true: complete it afterwards; *stale when the transition was
    // overtaken (the decoder stays as it is), else *binding is the binding of the frames from now
    // on. false: no flush, and *binding takes a rebind (a seek or migration that left the
    // decoder running).
    virtual bool begin_video_flush(uint64_t epoch, const AVPacket* packet, bool* reopen, bool* stale,
                                   OvraVideoTsBinding* binding) {
        (void)packet;
        (void)binding;
        *stale = false;
        return begin_lane_flush(kVideoLane, epoch, reopen);
    }
    // Video decoder lock held: a transition of the lane's own (action 1 flush, 2 reopen), mode 2
    // for the binding it resolved before (precommitted), mode 4 for a new decoder generation now.
    // true with *out the binding of its frames; false when the precommitted one was overtaken.
    virtual bool resolve_video_transition(uint32_t action, uint32_t mode, const OvraVideoTsBinding& binding,
                                          OvraVideoTsBinding* out) {
        (void)action;
        (void)mode;
        *out = binding;
        return true;
    }
    // The lease and output guard of a video frame also refuse a binding the authority left.
    virtual bool begin_video_presentation_lease(uint64_t epoch, const OvraVideoTsBinding& binding) {
        (void)binding;
        return begin_presentation_lease(kVideoLane, epoch);
    }
    virtual bool begin_video_output(uint64_t epoch, const OvraVideoTsBinding& binding, uint64_t* ticket) {
        (void)binding;
        return begin_output(kVideoLane, epoch, ticket);
    }
    // After the video output guard refused a frame of `epoch`: while a seek admission holds the
    // gate shut and the epoch stays current (no abort, no seek requested), waits a moment and
    // answers true; false at once otherwise.
    virtual bool wait_out_video_output_gate(uint64_t) { return false; }
    // The last gate of a decoded video frame after a seek: false when it belongs to the timeline
    // the seek replaced or lies outside the seek's prepared target.
    virtual bool accept_video_delivery(uint64_t epoch, double pts) = 0;
    // The seek preroll held back a frame at pts (seconds) with its duration (0: none): at the end
    // of the medium it may show that the seek left no frame to present.
    virtual void note_video_held_back(uint64_t, double, double) {}
    // Every decoded frame of `epoch` whose time was planned, delivered or not: a frame a seek to the
    // end held back is no longer the last one decoded.
    virtual void note_terminal_decoded_frame(uint64_t) {}
    // Seek preroll on transport timelines: a frame this far (seconds) or more from the target is
    // an outlier of the old position.
    virtual double preroll_outlier_threshold_seconds() { return 12.0; }
    // Whether a frame at pts, short of the preroll target, may go out as the seek's preview.
    virtual bool file_like_preroll_preview(double, double) { return false; }
    // Whether the seek preroll of `epoch` may leave non-reference pictures before its target
    // undecoded: a packet's planned time is its picture's output time there (no disc or ASF/VC-1
    // timeline, no presentation times rebuilt), and the target keeps clear of the end of the
    // video, where the last picture decoded tells whether anything is left to show.
    virtual bool preroll_may_skip_pictures(uint64_t) { return false; }
    // A late frame of `epoch` at `final_time` may still go when it matches the armed prepared seek
    // target within its acceptance tolerance (a seek's picture never waits on a slow decoder).
    // Writes the target; false otherwise.
    virtual bool late_frame_matches_prepared_target(uint64_t, double, double*) { return false; }
    // Under a presentation lease, for a frame of `epoch` at `final_time` whose lateness is judged
    // next: true when the armed output catch-up floor drops it.
    virtual bool drop_for_output_catchup(uint64_t, double) { return false; }
    // The residual audio producer gate: closed() is a lock-free hint; wait blocks while it stays
    // closed for the current seek and answers whether the audio lane may go on.
    virtual bool residual_audio_gate_closed() { return false; }
    virtual bool wait_residual_audio_gate() { return true; }
    // The transport audio debt's deadline (and abort) are looked at: a passed one ends the debt.
    virtual void refresh_transport_audio_debt() {}
    // A transport audio debt of the current seek asks the audio to wait (open, not yet ended).
    virtual bool transport_audio_debt_blocking() { return false; }
    // The audio lane's muted decoder consumed a seek's audio work: the catch-up owner ends.
    virtual void clear_output_catchup() {}
    // Before an audio frame at pts goes out, with no lane lock held: once audio went out since
    // the seek (audio_emitted), the next may have to wait for the picture. false: drop the frame
    // (abort, a new seek, an audio flush pending).
    virtual bool wait_for_video_preroll_release(double, bool) { return true; }
    // The video lane took the end-of-stream marker of `epoch`: no more pictures of it come.
    virtual void note_video_end_of_stream(uint64_t) {}

    // Output guard around one host callback: refused while a seek is applied or the epoch
    // is stale. Seeks asked from inside the callback run at dispatch_deferred_seeks.
    virtual bool begin_output(uint32_t lane, uint64_t epoch, uint64_t* ticket) = 0;
    virtual void end_output(uint64_t ticket) = 0;
    virtual void dispatch_deferred_seeks() = 0;

    // Timestamp machinery: normalisation, clip-boundary and transport corrections, anchors.
    // authority_timestamp: a decoded picture's timestamp (stream ticks), rebuilt when the
    // stream's presentation times merely repeat its decode times (*rebuilt then true); a host
    // without that check keeps it.
    virtual int64_t authority_timestamp(int64_t timestamp, bool* rebuilt) {
        *rebuilt = false;
        return timestamp;
    }
    virtual VideoTimePlan plan_video_time(int32_t stream_index, double raw_seconds) = 0;
    // Under a presentation lease, for a frame about to be delivered: false when the anchor moved
    // since the plan was made (the frame is then dropped).
    virtual bool commit_video_time(const VideoTimePlan& plan) = 0;
    // The medium is a generic ASF/VC-1 file: its video timestamps take the repair of the gate.
    virtual bool asf_vc1_timestamp_recovery() { return false; }
    virtual LaneTime audio_time(int32_t stream_index, bool has_pts, double raw_seconds) = 0;
    // A test's audio timestamp fault for this seek epoch: true when one applies (its time in
    // *seconds); a rejected frame is dropped after hold_rejected_audio returns.
    virtual bool audio_pts_fault(uint64_t /*epoch*/, bool* /*reject*/, double* /*seconds*/) { return false; }
    virtual void hold_rejected_audio(uint64_t /*epoch*/) {}
    virtual SubtitleTime subtitle_time(const AVPacket* packet, const AVSubtitle* subtitle, AVRational time_base) = 0;
    virtual double normalize_pts(int32_t stream_index, double seconds) = 0;
    // The audio's output shift in seconds (the subtitle packet line prints it).
    virtual double audio_shift_seconds() { return 0.0; }

    // Clock and policy.
    virtual OvraSyncClock* clock() = 0;
    virtual SyncPolicy sync_policy() = 0;
    // Visible video frontier the host reported for this seek identity; NaN when none.
    virtual double visible_video_frontier(int64_t seek_identity) = 0;
    // Start-up milestones of the open: a frame came out of the decoder, a warm-up packet was
    // fed; fill_startup_trace writes the trace into a record about to be delivered.
    // Whether the player is buffering (the video lane's repeated-failure test reads it).
    virtual bool buffering() const { return false; }
    virtual void note_startup_decoded_frame() {}
    virtual void note_startup_warmup_fed() {}
    virtual void fill_startup_trace(FfiVideoFrame*) {}
    virtual bool video_lane_active() const = 0;
    virtual MediaNames media_names() { return {}; }
    virtual VideoDimensions video_dimensions() { return {}; }

    // Host callbacks, each inside a dispatch frame with no player lock held. has_callback
    // tells whether the slot is registered now (1 video, 2 audio, 8 subtitle).
    virtual bool has_callback(ovra::engine::CallbackSlot slot) = 0;
    // binding: the decoder binding the frame was decoded under.
    virtual void deliver_video(const FfiVideoFrame& frame, const OvraVideoTsBinding& binding) = 0;
    virtual void deliver_audio(const FfiAudioFrame& frame) = 0;
    virtual void deliver_subtitle(const FfiSubtitleEvent& event) = 0;
    virtual void fire_error(int32_t code, const char* message) = 0;

    // The System-A leg's presented frontier (seconds) of a seek generation, which paces audio in
    // place of the visible frontier while the host presents Dolby Vision itself; NaN when none.
    // *paces: the System-A lane is bound for that generation, so it paces audio even while it has
    // no frontier yet.
    virtual double system_a_frontier(int64_t, bool* paces) {
        *paces = false;
        return 0.0 / 0.0;
    }
    // Holds the audio output back while the host's audio consumer waits for that epoch and queue
    // serial; false when they are no longer current (the frame is then dropped).
    virtual bool wait_while_audio_pacing_consumer_wait(uint64_t, uint32_t) { return true; }

    // A decoded packet or frame was refused: 1 older seek epoch, 2 older queue serial, 7 no picture
    // to show (the last reason is readable by the host).
    virtual void note_stale_output_rejected(uint32_t) {}
    // Input errors the read thread counts now (a good read clears them).
    virtual uint32_t io_errors() const { return 0; }
    // The video stream takes the transport seek recovery (its reopen line tells).
    virtual bool transport_seek_recovery(const AVStream*) { return false; }

    // The host reported that it plays the audio audibly (since the open or the last track switch).
    virtual bool first_audible_reported() const { return false; }
    // Microseconds since the host last reported its audio clock; -1 when it has not since the
    // open or the last track switch.
    virtual int64_t audio_clock_report_age_us() const { return -1; }
    // The audio format of the published media information.
    virtual AudioFormatFacts media_audio_format() { return {}; }
    // The audio-lead caps while a remote HDR MP4 warms up (enabled 0: none).
    virtual RemoteHdrMp4WarmupPolicy remote_hdr_mp4_warmup() { return {}; }
    // A remote HEVC stream in Matroska or MP4 synchronised as a file: multichannel audio keeps a
    // reservoir ahead of the picture.
    virtual bool multichannel_reservoir_source() { return false; }

    // The video decoder keeps failing: true when the Dolby Vision lane took it as its Metal leg's
    // failure (and told the host), so no generic decoder error follows.
    virtual bool note_decoded_leg_failure() { return false; }

    // A decoded frame about to go to slot 1 opens its Dolby Vision dispatch (false: the lane does
    // not take decoded frames now; the frame is dropped); the end closes it after the callback.
    virtual bool begin_decoded_frame_dispatch(uint64_t, double) { return true; }
    virtual void end_decoded_frame_dispatch() {}

    // The Dolby Vision bypass: while armed the video thread hands each packet to
    // bypass_packet instead of its decoder (false: the thread stops).
    virtual bool compressed_bypass_armed() const { return false; }
    virtual bool bypass_packet(AVPacket*, int32_t, uint64_t) { return true; }

    // Selected tracks as the host sees them (the published media information).
    virtual int32_t selected_audio_track() const = 0;
    virtual int32_t selected_subtitle_track() const = 0;

    // Blu-ray audio (caller holds the audio decoder lock). The channels the host receives for a
    // frame of `decoded` channels, where the lane itself chose `chosen`.
    virtual int32_t audio_output_channels(int32_t decoded, int32_t chosen) {
        (void)decoded;
        return chosen;
    }
    // The decoder failed before the track played ("decoder_send_failed" or
    // "decoder_receive_failed"): the player may move the lane to another stream or mode. true:
    // the decoder was replaced (or restored); drop what was bound to the old one.
    virtual bool try_audio_startup_fallback(const char* reason, int error) {
        (void)reason;
        (void)error;
        return false;
    }
};

inline uint64_t host_generation(uint64_t epoch) { return epoch > 1 ? epoch - 1 : 0; }

}  // namespace ovra::decoding
