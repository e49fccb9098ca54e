// VideoLane: the player's video decoder and its decode thread (worker bit 2).
//
// The thread takes packets from the video PacketQueue, drops those a seek or flush made stale
// (epoch or queue serial), consumes the seek flushes published for lane 1 (flush, or reopen
// with the recovery options), waits for a usable keyframe after a seek, decodes (leaving the
// non-reference pictures a seek preroll never shows undecoded, video_preroll_skip.h, and keeping
// the H.264 packets among them from the decoder, nonreference_packet.h), passes each
// frame through the output gate and hands it to the host as an FfiVideoFrame (slot 1). At the
// end of the medium it drains the decoder for the drain marker and reports the result.
//
// Failures: EAGAIN is retried three times per packet (draining in between), then the decoder
// is flushed and the packet lost. Eight consecutive send or receive failures while no frame
// was ever shown (or during a seek recovery before its first frame) fire error -10; a fired
// send failure ends the thread. A hardware decoder that keeps failing is reopened at the
// fifth failure and throttled by 100 ms from then on.
//
// Interlaced frames go through the lane's deinterlacer (video_deinterlace.h) before the output
// gate; it is reset wherever the decoder is flushed or replaced and when the thread ends. A
// picture in a layout the host does not take (4:4:4, RGB, ...) is converted to one it does
// (video_format_fallback.h) once the gate lets it out.
//
// While the host keeps the video suspended (background), the thread closes the decoder, takes
// no packet and opens it again when the suspension ends.
//
// The lane carries the binding of its decoder generation (the timestamp authority's binding,
// lane_host.h): taken from each transition it resolves, and its frames' leases and output guards
// refuse it once the authority has moved on. A transition a newer one overtook is skipped.
//
// Threads: open/close run under decoder_lock (the player's video decoder mutex); run() is the
// thread body. The keyframe-wait flags and the gate's budget are set by the seek machinery.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/engine/decoding/decoder_slot.h"
#include "core/engine/decoding/lane_host.h"
#include "core/engine/decoding/seek_recovery_startup.h"
#include "core/engine/decoding/video_deinterlace.h"
#include "core/engine/decoding/video_format_fallback.h"
#include "core/engine/decoding/video_frame_record.h"
#include "core/engine/decoding/video_output_gate.h"
#include "core/engine/lock_order.h"
#include "core/engine/packet_queue.h"

namespace ovra::decoding {

struct VideoLaneConfig {
    bool allow_hwaccel = false;
    DecoderOpenConfig open;
    const HardwareBackend* hardware = nullptr;
    const CodecBackend* codec = nullptr;
};

class VideoLane {
  public:
    VideoLane(LaneHost& host, OvraPacketQueue& queue) : host_(host), queue_(queue) {}
    ~VideoLane() { close(); }
    VideoLane(const VideoLane&) = delete;
    VideoLane& operator=(const VideoLane&) = delete;

    // Caller holds decoder_lock. 0, or the decoder error (the player then plays audio only).
    int open(const AVStream* stream, int32_t stream_index, const VideoLaneConfig& config);
    void close();
    bool working() const { return decoder_open_.load(); }
    bool hardware_active() const { return slot_.hardware_active != 0; }
    bool output_seen() const { return output_seen_.load(); }

    // Seek publication: wait for a keyframe (or warm-up data) before decoding again.
    void arm_seek_recovery_wait() { seek_recovery_wait_.store(1); }
    void clear_seek_recovery_wait() { seek_recovery_wait_.store(0); }
    void arm_steady_state_wait() { steady_state_wait_.store(1); }
    bool awaiting_seek_keyframe() const { return seek_recovery_wait_.load() != 0; }
    VideoOutputGate& gate() { return gate_; }
    // Any thread: drops the deinterlace graph and what it holds (the next interlaced frame
    // builds a new one).
    void reset_deinterlace() { deinterlacer_.reset(); }

    // Thread body.
    void run();

    ovra::engine::RankedMutex decoder_lock{ovra::engine::LockRank::kDecoder};

  private:
    enum class Feed { kNext, kStop, kFatal };

    Feed handle_packet(AVPacket* packet, int32_t serial, uint64_t epoch);
    // Why a packet is stale (the rejection reasons the host reads): 0 current.
    static constexpr uint32_t kStaleEpoch = 1;
    static constexpr uint32_t kStaleSerial = 2;
    static constexpr uint32_t kRejectedNoPayload = 7;
    uint32_t stale_reason(int32_t serial, uint64_t epoch) const;
    bool stale(int32_t serial, uint64_t epoch) const;
    bool drop_if_stale(int32_t serial, uint64_t epoch);
    void count_stale_drop(int32_t serial, uint64_t epoch);
    bool consume_lane_flushes(uint64_t epoch);
    bool pass_keyframe_wait(const AVPacket* packet);
    Feed feed(AVPacket* packet, int32_t serial, uint64_t epoch, bool drain, uint64_t token);
    // Before a packet goes to the decoder: its non-reference picture is one the seek preroll never
    // shows (video_preroll_skip.h).
    bool skips_unshown(const AVPacket* packet, uint64_t epoch);
    enum class Drain { kMoreInput, kDrained, kFailed, kFatal };
    Drain drain_frames(uint64_t epoch, bool drain, uint64_t token);
    Feed on_failure(const char* stage, int error, bool drain, uint64_t epoch, uint64_t token);
    bool should_fire_failure() const;
    void try_hardware_recovery(const char* stage, int error);
    // A decoded frame: through the deinterlacer when it is interlaced, then to process_frame.
    void deliver_decoded(AVFrame* frame, uint64_t epoch);
    // Hands out what the deinterlacer has ready; with `end` it first ends its input.
    void release_deinterlaced(uint64_t epoch, bool end);
    void process_frame(AVFrame* frame, uint64_t epoch);
    int reopen();
    void sit_out_background();

    LaneHost& host_;
    OvraPacketQueue& queue_;
    OvraDecoderSlot slot_{};
    const AVStream* stream_ = nullptr;
    int32_t stream_index_ = -1;
    int nal_length_size_ = 0;
    VideoLaneConfig config_;
    VideoOutputGate gate_;
    HdrMetadataCache hdr_cache_;
    AVFrame* frame_ = nullptr;
    AVFrame* filtered_ = nullptr;
    VideoDeinterlacer deinterlacer_;
    VideoFormatFallback format_fallback_;  // decode thread only

    std::atomic<bool> decoder_open_{false};
    std::atomic<bool> output_seen_{false};
    std::atomic<uint8_t> seek_recovery_wait_{0};
    std::atomic<uint8_t> steady_state_wait_{0};

    int consecutive_failures_ = 0;
    int hardware_failures_ = 0;
    SeekRecoveryStartup startup_;
    // The binding of the decoder generation whose frames go out (the thread's own).
    OvraVideoTsBinding binding_{};
    // Stale packets dropped since the last line about them, and when that line was written.
    int64_t stale_dropped_ = 0;
    int64_t stale_logged_us_ = 0;
    int skipped_for_keyframe_ = 0;
    int warmup_fed_ = 0;
    int warmup_logged_ = 0;
};

}  // namespace ovra::decoding
