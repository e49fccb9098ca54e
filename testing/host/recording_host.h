// RecordingHost: a host of libOvidraCore for tests, over the public C API only.
//
// It owns a full callbacks table (callbacks()) whose slots record, in arrival order and safely
// from any thread, everything the core tells a host: state changes, video frames, audio frames,
// subtitle events, errors, diagnostics, positions, buffering fills, media-information updates,
// seek-landing receipts, compressed video packets (slot 12) and Dolby Vision lane actions (slot
// 13). Records are copies; nothing points into the core's memory.
//
// It also behaves like a host where the core depends on it:
//   - audio: every frame goes to an AudioPlayout (audio_playout.h), which plays it in real time,
//     at a chosen speed, at once, or in step with the shown video, and pushes the play-out clock
//     back; play-out runs while the last state is Playing or Buffering and is reset when the
//     player reports Stopped;
//   - video: with `present_video`, each frame or compressed packet counts as shown on arrival: the
//     core gets the presented-frame note and the visible frontier (seek generation, pts). With
//     `video_frame_time`, each video callback takes that long first, as a slow display would:
//     the video output falls behind the decoder but never stops.
// The "never blocks" set-up for benchmarks is audio following the video, with no checksums.
//
// Re-entrance: call_on_state / call_on_video_frame / call_on_audio_frame register a one-shot
// action run from inside that callback, on the core's thread, after the event was recorded, so a
// test can stop or destroy the player from a callback. on_each_compressed_packet sets a handler run
// inside every slot-12 call, after the packet was recorded and while it is valid, so a test can
// answer packets the way a typed-lane host does (its receipts are given from inside the callback). The destructor waits until no callback
// or action of this host is running; the host must outlive the player it is attached to, or be
// detached first (ovra_destroy delivers the final Stopped state to it).
//
// Output gate: while closed, every video-frame, compressed-packet and audio-frame callback waits inside the callback, on
// the core's decode thread, before its frame is recorded, as a host whose output stalls would.
// With both decode threads held, the core reads ahead only as far as its queues let it, so a test
// can act at a point of the media that does not depend on how fast the machine runs. The gate
// opens again on open_output_gate() and when the audio output is reset or stopped (a player that
// stops must be able to join its threads).
//
// Waits block the calling thread until the predicate holds on the records; they return whether it
// held. Their timeout measures progress, not wall time: it is how long the recording may stand
// still (no callback at all) before the wait gives up, so a slow or busy machine that keeps
// delivering never fails a wait. The whole wait is capped at ten times the timeout.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/ovidra_core.h"
#include "testing/host/audio_playout.h"
#include "testing/host/core_feedback.h"

namespace ovidra::testing {

struct VideoFrameRecord {
  double pts = 0.0;
  double duration = 0.0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixel_format = -1;
  int64_t seek_generation = 0;
  std::optional<uint64_t> checksum;  // FNV-1a of the luma rows, when asked for and software
  std::vector<uint8_t> luma;         // the 8-bit luma rows packed, when asked for and software
  int32_t interlaced = 0;            // the record's interlace flag
  // The frame's colour block: mode, transfer, signal scale, peak PQ.
  uint32_t color_mode = 0;
  uint32_t color_transfer = 0;
  float color_sig_scale = 0.0f;
  float color_peak_pq = 0.0f;
  // The start-up trace of the open (milliseconds, -1 where missing) and its two counters.
  bool startup_trace_present = false;
  std::array<int64_t, 12> startup_trace_ms{};
  int32_t packets_before_keyframe = 0;
  int32_t warmup_packets_before_keyframe = 0;
};

// One slot-12 access unit.
struct CompressedPacketRecord {
  int32_t size = 0;
  uint64_t checksum = 0;  // FNV-1a of the packet's bytes
  double pts = 0.0;
  double dts = 0.0;
  double duration = 0.0;
  uint8_t keyframe = 0;
  uint8_t presentation_class = 0;
  int64_t seek_generation = 0;
  std::vector<uint8_t> hvcc;
  std::vector<uint8_t> dvcc;
  int32_t coded_width = 0;
  int32_t coded_height = 0;
  uint64_t config_generation = 0;
};

struct LaneActionRecord {
  int32_t action = 0;
  std::optional<std::string> reason;
};

struct AudioFrameRecord {
  int32_t sample_format = 0;
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t sample_count = 0;  // per channel
  int32_t size_bytes = 0;
  double pts = 0.0;
  int32_t stream_index = -1;
  int32_t track_index = -1;
  uint64_t seek_generation = 0;
  std::vector<float> mix;  // the channels' mean per sample, in [-1, 1], when Options::keep_audio_mix

  double duration() const { return sample_rate > 0 ? double(sample_count) / sample_rate : 0.0; }
};

struct SubtitleRecord {
  double start = 0.0;
  double end = 0.0;
  std::optional<std::string> text;
  int32_t track_index = -1;
  int32_t bitmap_width = 0;
  int32_t bitmap_height = 0;
  uint64_t seek_generation = 0;
  int32_t bitmap_x = 0;
  int32_t bitmap_y = 0;
  int32_t video_width = 0;
  int32_t video_height = 0;
  std::vector<uint8_t> bitmap;  // copied RGBA pixels
};

struct ErrorRecord {
  int32_t code = 0;
  std::string message;
};

struct DiagnosticFieldRecord {
  std::string key;
  uint32_t kind = 0;  // OVRA_DIAG_*
  int64_t int_value = 0;
  double float_value = 0.0;
  bool bool_value = false;
  std::string text_value;
};

struct DiagnosticRecord {
  std::string name;
  std::vector<DiagnosticFieldRecord> fields;

  const DiagnosticFieldRecord* field(std::string_view key) const;
};

// The selection facts of one media-information update.
struct MediaInfoRecord {
  double duration = 0.0;
  int32_t audio_track_count = 0;
  int32_t audio_selected_index = -1;
  int32_t audio_selection_status = 0;
  int32_t subtitle_track_count = 0;
  int32_t subtitle_selected_index = -1;
  int32_t subtitle_selection_status = 0;
};

struct Recording {
  std::vector<int32_t> states;
  std::vector<VideoFrameRecord> video_frames;
  std::vector<AudioFrameRecord> audio_frames;
  std::vector<SubtitleRecord> subtitles;
  std::vector<ErrorRecord> errors;
  std::vector<DiagnosticRecord> diagnostics;
  std::vector<std::pair<double, double>> positions;  // position, duration
  std::vector<float> buffering_fills;
  std::vector<std::pair<int32_t, float>> prepare_progress;  // stage, progress
  std::vector<MediaInfoRecord> media_infos;
  std::vector<FfiSeekLandingTerminalReceiptV1> seek_receipts;
  std::vector<CompressedPacketRecord> compressed_packets;
  std::vector<LaneActionRecord> lane_actions;

  int32_t last_state() const { return states.empty() ? -1 : states.back(); }
  std::size_t count_state(int32_t state) const;
};

class RecordingHost {
 public:
  struct Options {
    AudioPlayout::Options audio;
    bool present_video = true;
    bool checksum_video = false;
    bool keep_luma = false;       // VideoFrameRecord::luma
    bool keep_audio_mix = false;  // AudioFrameRecord::mix
    std::chrono::microseconds video_frame_time{0};
  };
  using Action = std::function<void(OvraPlayer*)>;
  using PacketAction = std::function<void(OvraPlayer*, const FfiCompressedVideoPacket&)>;
  using Predicate = std::function<bool(const Recording&)>;
  using Timeout = std::chrono::milliseconds;

  // `feedback` defaults to the library's own entry points; it must outlive the host.
  explicit RecordingHost(Options options, CoreFeedback* feedback = nullptr);
  RecordingHost();
  ~RecordingHost();
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  const FfiCoreCallbacks& callbacks() const { return callbacks_; }
  const FfiSeekLandingTerminalCallbackV1& seek_landing_registration() const { return seek_landing_; }
  // Registers both with the player.
  void attach(OvraPlayer* player);

  void call_on_state(int32_t state, Action action);
  void call_on_video_frame(std::size_t nth, Action action);  // nth counts from 1
  void call_on_audio_frame(std::size_t nth, Action action);
  // Replaces the handler of every later slot-12 call; an empty one removes it.
  void on_each_compressed_packet(PacketAction action);

  void close_output_gate();
  void open_output_gate();
  // Waits until a video-frame and an audio-frame callback are both held at the closed gate.
  bool wait_until_output_held(Timeout timeout) const;

  Recording snapshot() const;
  void clear();
  // The records so far, cleared in the same step (nothing recorded in between is lost).
  Recording take();

  bool wait_until(const Predicate& predicate, Timeout timeout) const;
  bool wait_for_state(int32_t state, Timeout timeout) const;
  bool wait_for_video_frames(std::size_t count, Timeout timeout) const;
  bool wait_for_audio_frames(std::size_t count, Timeout timeout) const;
  bool wait_for_subtitles(std::size_t count, Timeout timeout) const;
  bool wait_for_compressed_packets(std::size_t count, Timeout timeout) const;
  // True when Completed arrived; false at once when Error arrives instead, or on timeout.
  bool wait_for_completion(Timeout timeout) const;

  AudioPlayout& audio() { return *audio_; }
  // Resets the audio output the way a host does before it stops the player: a producer held in
  // the audio callback (or at the output gate) is let go.
  void reset_audio();
  // Ends the play-out thread and opens the output gate; call before the player is destroyed.
  void stop_audio();

 private:
  enum class Trigger { kNone, kState, kVideoFrame, kAudioFrame };
  struct PendingAction {
    Trigger trigger;
    std::size_t value;
    Action action;
  };

  class Callbacks;
  friend class Callbacks;

  template <class Record>
  void record(OvraPlayer* player, Trigger trigger, std::size_t value, Record&& append);
  template <class Step>
  void run_counted(Step&& step);
  void follow_state(int32_t state);
  void pass_output_gate(Trigger trigger);
  void take_video_frame_time() const;

  const Options options_;
  std::unique_ptr<CoreFeedback> owned_feedback_;
  CoreFeedback& feedback_;
  std::unique_ptr<AudioPlayout> audio_;
  FfiCoreCallbacks callbacks_{};
  FfiSeekLandingTerminalCallbackV1 seek_landing_{};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Recording recording_;
  std::vector<PendingAction> actions_;
  std::shared_ptr<const PacketAction> packet_action_;
  int in_flight_ = 0;     // callbacks of this host still running
  uint64_t changes_ = 0;  // records made so far: the progress the waits measure
  bool gate_closed_ = false;
  int held_video_ = 0;  // callbacks waiting at the closed gate
  int held_audio_ = 0;
};

}  // namespace ovidra::testing
