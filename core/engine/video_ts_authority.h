// The video timestamp authority: classifies the timestamps of an H.264 stream from its demuxed
// packets and, for a stream whose presentation timestamps merely repeat its decode timestamps
// although it reorders frames ("broken DTS"), rebuilds each frame's presentation time from the
// decode timestamps of its group of pictures, ordered by the parser's output picture number.
//
// Classes: 0 undecided, 1 the container's timestamps are reliable (a PTS differing from its DTS
// was seen), 2 broken DTS (grid mode: resolve_broken_dts rebuilds the PTS), 3 pass-through (it
// cannot or need not decide). Only profile 1 (MP4/MOV files with H.264) classifies; a class is
// decided once per generation, and every generation start clears the analysis and wakes waiters.
//
// Threads: packets are tapped by the read thread as the video queue admits them, waits and
// resolutions come from the video decode thread, commits from the seek executor and the video
// thread (video_ts_authority_commits.cpp). Locks (lock_order.h): the video queue lock, then the
// commit lock (serialises taps, commits and profile resets), then the analysis lock (everything
// else; its condition wakes class waiters in slices of at most 50 ms), then the player's binding
// lock. With a player, a sample, grid packet, resolution or wait counts only under the binding
// the player publishes now, and a generation's samples must share its first sample's binding.
#pragma once

#include <condition_variable>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/engine/lock_order.h"
#include "core/include/ovidra_core.h"

// One packet as the authority sees it.
struct OvraVideoTsSample {
    int64_t dts = AV_NOPTS_VALUE;
    int64_t pts = AV_NOPTS_VALUE;
    uint32_t output_picture_number = 0;
    uint8_t frame_output = 0;  // the parser completed a frame
    uint8_t idr = 0;
    uint8_t sps_seen = 0;
    uint32_t sps_hash = 0;
    uint32_t sps_size = 0;
};

namespace ovra::engine {

inline constexpr int kTsAnalysisSamples = 192;
inline constexpr int kTsGridRings = 4;
inline constexpr int kTsGridEntries = 384;

struct TsAnalysisSample {
    int64_t pts = 0;
    uint32_t output_picture_number = 0;
    uint32_t grid_index = 0;
    uint8_t idr = 0;
    OvraVideoTsBinding binding{};
};

struct TsGridEntry {
    int64_t timestamp = 0;
    uint32_t output_picture_number = 0;
};

struct TsGridRing {
    TsGridEntry entries[kTsGridEntries];
    uint32_t grid_index = 0;
    uint32_t count = 0;
    bool overflow = false;
    bool in_use = false;
    bool timestamps_differ = false;
    bool first_ring = false;
    int64_t highest = INT64_MIN;
    uint32_t resolution = 0;  // 0 new, 1 resolving, 2 failed
};

// NAL facts of one packet.
struct TsNalScan {
    bool idr = false;
    bool sps_seen = false;
    uint32_t sps_hash = 0;
    uint32_t sps_size = 0;
};

// Scans a packet's NAL units: length-prefixed with avcC extradata, else Annex B start codes.
TsNalScan authority_scan_packet_nals(const uint8_t* extradata, int extradata_size, const uint8_t* data, int size);

// Feeds one demuxed packet of the stream `parameters` describes (the read thread's tap). The
// _locked form expects the commit lock held (the commits re-tap the queued packets).
void tap_video_packet(OvraVideoTsAuthority* authority, OvraPlayer* player, const AVCodecParameters* parameters,
                      const AVPacket* packet, const OvraVideoTsBinding& binding);
void authority_tap_video_packet_locked(OvraVideoTsAuthority* authority, OvraPlayer* player,
                                       const AVCodecParameters* parameters, const AVPacket* packet,
                                       const OvraVideoTsBinding& binding);
// Whether decoded frames keep the container's presentation times: the class is decided reliable,
// or the stream is not classified at all (undecided and broken DTS do not).
bool authority_keeps_container_times(OvraVideoTsAuthority* authority);
// Analysis lock held: clears the analysis and starts a new generation with the seek deadline;
// a cancel of the previous generation moves along only with keep_cancel.
void authority_begin_generation_locked(OvraVideoTsAuthority* authority, int64_t seek_deadline_us, bool keep_cancel);

}  // namespace ovra::engine

struct OvraVideoTsAuthority {
    OvraVideoTsAuthority() = default;
    OvraVideoTsAuthority(const OvraVideoTsAuthority&) = delete;
    OvraVideoTsAuthority& operator=(const OvraVideoTsAuthority&) = delete;
    ~OvraVideoTsAuthority() { ovra_video_ts_authority_destroy(this); }

    uint32_t profile = 0;
    std::atomic<uint32_t> atomic_profile{0};
    uint32_t klass = 0;
    ovra::engine::TsAnalysisSample samples[ovra::engine::kTsAnalysisSamples];
    uint32_t sample_count = 0;
    OvraVideoTsBinding reference{};
    bool has_reference = false;
    uint32_t grid_index = 0;
    uint32_t previous_opn = 0;
    bool has_previous_opn = false;
    uint32_t sps_hash = 0;
    uint32_t sps_size = 0;
    bool has_sps = false;
    ovra::engine::TsGridRing rings[ovra::engine::kTsGridRings];
    int32_t ring = -1;  // the current ring; -1 before the first
    bool ring_blocked = false;
    int64_t last_resolved = INT64_MIN;
    AVCodecParserContext* parser = nullptr;
    AVCodecContext* parser_codec = nullptr;
    bool parser_failed = false;
    int32_t video_delay = 0;
    int64_t decision_deadline_us = 0;
    bool deadline_armed = false;
    int64_t seek_deadline_us = 0;
    uint64_t generation = 0;
    uint64_t cancel_counter = 0;
    uint64_t active_cancel = 0;
    uint64_t cancel_generation = 0;
    ovra::engine::RankedMutex commit_lock{ovra::engine::LockRank::kVideoTsCommit};
    ovra::engine::RankedMutex analysis_lock{ovra::engine::LockRank::kVideoTsAnalysis};
    std::condition_variable_any analysis_cond;
};
