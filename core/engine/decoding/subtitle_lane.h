// SubtitleLane: the embedded subtitle decoder and its decode thread (worker bit 8).
//
// Decodes the subtitle PacketQueue, times each subtitle through the player's timing contract
// and hands the host one FfiSubtitleEvent (slot 8) per text rectangle, one per palette bitmap
// (as premultiplied RGBA, positioned on the video size read when the thread starts), and one
// clear event (start = end, no text, no bitmap) for an empty subtitle of a bitmap codec. Subtitles have no decoder
// drain: the end-of-stream marker is reported drained at once. A packet equal to one already
// decoded in the same epoch (a cue a seek queued again and the resumed reading met once more)
// is dropped.
//
// Threads: open/close under decoder_lock (the player's subtitle decode mutex), which the
// thread releases around every host callback and seek-flush completion.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/engine/decoding/decoder_slot.h"
#include "core/engine/decoding/lane_host.h"
#include "core/engine/lock_order.h"
#include "core/engine/packet_queue.h"

namespace ovra::decoding {

class SubtitleLane {
  public:
    SubtitleLane(LaneHost& host, OvraPacketQueue& queue) : host_(host), queue_(queue) {}
    ~SubtitleLane() { close(); }
    SubtitleLane(const SubtitleLane&) = delete;
    SubtitleLane& operator=(const SubtitleLane&) = delete;

    // Caller holds decoder_lock. 0 or the decoder error.
    int open(const AVStream* stream, int32_t stream_index, int32_t track, const CodecBackend* codec = nullptr);
    void close();
    bool working() const { return decoder_open_.load(); }
    int32_t stream_index() const { return stream_index_.load(); }
    int32_t track() const { return track_.load(); }

    void run();

    ovra::engine::RankedMutex decoder_lock{ovra::engine::LockRank::kDecoder};
    // The host chose the track (decoder_lock).
    bool manual_selection = false;

  private:
    void handle_packet(AVPacket* packet, int32_t serial, uint64_t epoch);
    void send_event(const FfiSubtitleEvent& event, uint64_t epoch, std::unique_lock<ovra::engine::RankedMutex>& lock);
    void send_bitmap(const AVSubtitleRect& rect, FfiSubtitleEvent event, uint64_t epoch,
                     std::unique_lock<ovra::engine::RankedMutex>& lock);
    bool stale(int32_t serial, uint64_t epoch) const;
    bool seen_in_epoch(const AVPacket* packet, uint64_t epoch);

    struct PacketKey {
        int32_t stream = -1;
        int64_t pts = 0;
        int32_t size = 0;
        uint64_t hash = 0;
        bool operator==(const PacketKey&) const = default;
    };

    LaneHost& host_;
    OvraPacketQueue& queue_;
    OvraDecoderSlot slot_{};
    const CodecBackend* codec_ = nullptr;
    std::atomic<bool> decoder_open_{false};
    std::atomic<int32_t> stream_index_{-1};
    std::atomic<int32_t> track_{-1};
    VideoDimensions video_;  // of the media information when the thread started
    // The packets decoded in seen_epoch_, newest last (decoder_lock).
    std::vector<PacketKey> seen_;
    uint64_t seen_epoch_ = 0;
};

bool is_bitmap_subtitle_codec(AVCodecID codec);

}  // namespace ovra::decoding
