// AudioLane: the player's audio decoder and its decode thread (worker bit 4).
//
// The thread decodes the audio PacketQueue, times each frame through the player's timestamp
// machinery, holds back while visible audio backpressure applies, resamples to interleaved
// S16 (AudioOutput), trims the first frame after a seek to the preroll target, moves the
// audio clock and hands each frame to the host (slot 2) as a private copy.
//
// A binding (epoch, queue serial, decoder, transition sequence, stream, track) pins the
// identity a packet was taken under; after every wait or callback the lane re-checks it and
// abandons what a seek, a flush or a track switch overtook.
//
// After a seek under a policy with the audio-preroll packet skip, packets ending before the
// preroll target minus the policy's audio preroll are dropped undecoded. The decoder lock is
// released around every wait and around the host callback so that a track switch can take the
// decoder between frames.
//
// Failures: EAGAIN three retries, then flush and drop; 100 consecutive decoder failures mute
// the lane (packets are then consumed undecoded until a reopen); WMA Pro failing three times
// while the host has heard nothing (and the medium is no Blu-ray) fires error -10 and ends the
// thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/engine/decoding/audio_backpressure.h"
#include "core/engine/decoding/audio_output.h"
#include "core/engine/decoding/decoder_slot.h"
#include "core/engine/decoding/lane_host.h"
#include "core/engine/lock_order.h"
#include "core/engine/packet_queue.h"

namespace ovra::decoding {

struct AudioLaneConfig {
    bool dts_core_only = false;
    bool bluray_disc = false;  // up to 8 output channels
    const CodecBackend* codec = nullptr;
};

class AudioLane {
  public:
    AudioLane(LaneHost& host, OvraPacketQueue& queue, AudioBackpressure& backpressure)
        : host_(host), queue_(queue), backpressure_(backpressure) {}
    ~AudioLane() { close(); }
    AudioLane(const AudioLane&) = delete;
    AudioLane& operator=(const AudioLane&) = delete;

    // Caller holds decoder_lock. 0 or the decoder error; success clears the mute (the line about
    // it names `reason`).
    int open(const AVStream* stream, int32_t stream_index, int32_t track, const AudioLaneConfig& config,
             const char* reason = "open");
    void close();
    bool working() const { return decoder_open_.load() && !muted_.load(); }
    bool muted() const { return muted_.load(); }
    int32_t stream_index() const { return stream_index_.load(); }
    int32_t track() const { return track_.load(); }
    const AVStream* stream() const { return stream_; }
    const AudioLaneConfig& config() const { return config_; }

    // Track switch bracket: the sequence is odd while a switch runs, so bindings fail.
    bool begin_transition();
    void finish_transition();
    uint64_t transition_sequence() const { return transition_sequence_.load(); }

    void run();

    ovra::engine::RankedMutex decoder_lock{ovra::engine::LockRank::kDecoder};

    // Who chose the playing track, the Blu-ray primary stream it stands for and the runtime
    // mode it plays in (0 primary, 1 compatible fallback, 2 DTS core only). Written by the open
    // path, the track switch and the Blu-ray audio runtime under decoder_lock; each field is
    // read without it (the video anchoring, snapshots, the runtime-mode rules).
    struct Selection {
        Selection() = default;
        Selection(bool by_user, int32_t stream, int32_t mode)
            : manual(by_user), runtime_stream(stream), runtime_mode(mode) {}
        Selection(const Selection& o) : Selection(o.manual.load(), o.runtime_stream.load(), o.runtime_mode.load()) {}
        Selection& operator=(const Selection& o) {
            manual.store(o.manual.load());
            runtime_stream.store(o.runtime_stream.load());
            runtime_mode.store(o.runtime_mode.load());
            return *this;
        }
        std::atomic<bool> manual{false};
        std::atomic<int32_t> runtime_stream{-1};
        std::atomic<int32_t> runtime_mode{0};
    };
    Selection selection;

    // Caller holds decoder_lock. A Blu-ray clip boundary moved the playing track to another
    // stream of the same decoder: flush, forget the conversion state and follow the new stream.
    // false when no decoder is open or it no longer plays old_index.
    bool follow_stream(int32_t old_index, int32_t new_index, const AVStream* new_stream);
    // Caller holds decoder_lock: frees the resampler and its buffer (next frame sets them up).
    void reset_output() { output_.reset(); }
    // A seek was applied: no audio went out since (an open or a reopen forgets it too).
    void forget_emitted() { emitted_.store(false); }

  private:
    struct Binding {
        uint64_t epoch = 0;
        uint32_t serial = 0;
        const AVCodecContext* decoder = nullptr;
        uint64_t transition = 0;
        int32_t stream_index = -1;
        int32_t track = -1;
    };
    enum class Step { kNext, kFatal };

    bool capture(uint64_t epoch, int32_t serial, Binding* binding) const;
    bool matches(const Binding& binding) const;
    Step handle_packet(AVPacket* packet, int32_t serial, uint64_t epoch);
    Step decode(AVPacket* packet, const Binding& binding, bool drain, uint64_t token);
    Step receive(const Binding& binding, bool drain, uint64_t token, bool* finished);
    Step on_failure(const char* stage, int error, uint64_t epoch);
    bool should_fire_failure();
    // While muted: the seek's audio work (its lane flush and preroll lane) is consumed here, so
    // that a seek never waits for audio that will not come, and the output catch-up ends.
    void complete_muted_audio_seek_state(uint64_t epoch, const char* reason);
    bool deliver(AVFrame* frame, const Binding& binding);
    // A seek preroll's start-up: a packet ending before the audio's emit target is not decoded.
    bool skip_startup_packet(const AVPacket* packet, const Binding& binding);
    double packet_end_seconds(const AVPacket* packet) const;
    // What the resampler converts to (0 before the first frame).
    AudioFormatFacts output_facts() const { return {output_.format().channels, output_.format().rate}; }

    LaneHost& host_;
    OvraPacketQueue& queue_;
    AudioBackpressure& backpressure_;
    OvraDecoderSlot slot_{};
    AudioOutput output_;
    const AVStream* stream_ = nullptr;
    AudioLaneConfig config_;
    AVFrame* frame_ = nullptr;

    std::atomic<bool> decoder_open_{false};
    std::atomic<bool> muted_{false};
    std::atomic<int32_t> stream_index_{-1};
    std::atomic<int32_t> track_{-1};
    std::atomic<uint64_t> transition_sequence_{0};
    std::atomic<bool> emitted_{false};  // audio went out since the last seek, open or reopen
    int failures_ = 0;
    int muted_packets_ = 0;
    int preroll_skips_ = 0;  // throttles the skip line over the thread's life
};

}  // namespace ovra::decoding
