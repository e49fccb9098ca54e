// OutputTiming: the per-player state that turns decoded timestamps into output times, and the
// video binding that tags every piece of video work.
//
// The decode lanes run each timestamp through one chain (lane_timing.h): normalisation (the
// stream's start offset), the Blu-ray clip-boundary correction, the transport-stream
// discontinuity correction and, after a seek, the output anchors. The correction words and shift
// slots are atomics written by one decode thread and read by the others; a slot is adopted by
// compare-and-swap from 0, so the first adopter wins. Microsecond values use INT64_MIN for none.
//
// The video output anchor is guarded by the anchor lock (a leaf); plans are built without it and
// committed against its sequence and the current binding. The binding is published under the
// binding lock (a leaf) as one consistent snapshot of six words; the counts behind words 4 to 6
// change only through the authority's commits (video_ts_authority_commits.cpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "core/engine/lock_order.h"
#include "core/include/ovidra_core_runtime.h"

namespace ovra::engine {

inline constexpr int64_t kNoTimeUs = INT64_MIN;

inline int64_t to_us(double seconds) { return std::llround(seconds * 1e6); }
inline double to_seconds(int64_t us) { return static_cast<double>(us) / 1e6; }
// A shifted output time never goes below the start of the timeline.
inline double shifted(double pts, int64_t shift_us) { return std::max(0.0, pts + to_seconds(shift_us)); }

// Blu-ray clip boundaries: corrections (µs) and the last corrected times, cleared per seek.
struct ClipBoundaryState {
    std::atomic<int64_t> video_correction_us{0};
    std::atomic<int64_t> audio_correction_us{0};
    std::atomic<int64_t> subtitle_correction_us{0};
    std::atomic<int64_t> last_video_us{kNoTimeUs};
    std::atomic<int64_t> last_audio_us{kNoTimeUs};
};

// The last recovery event of a live or DTV transport stream.
struct TransportRecoveryEvent {
    uint32_t reason = 0;       // 1 pts_backward_jump, 2 pts_forward_jump, 3 corrupt_packet
    uint32_t stream_kind = 0;  // 1 video, 2 audio, 3 subtitle
    int32_t stream_index = -1;
    int64_t raw_previous_us = kNoTimeUs;
    int64_t raw_current_us = kNoTimeUs;
    int64_t corrected_previous_us = kNoTimeUs;
    int64_t corrected_current_us = kNoTimeUs;
    int64_t gap_us = kNoTimeUs;
    int64_t applied_shift_us = kNoTimeUs;
    int64_t time_us = 0;
    int32_t packet_flags = 0;
};

struct TransportRecoveryState {
    std::atomic<uint8_t> path_active{0};
    std::atomic<uint8_t> event_published{0};
    std::atomic<uint64_t> event_count{0};
    std::atomic<uint64_t> corrupt_packets{0};  // read on the recovery path, for the player's life
    std::atomic<int64_t> video_correction_us{0};
    std::atomic<int64_t> audio_correction_us{0};
    std::atomic<int64_t> subtitle_correction_us{0};
    std::atomic<int64_t> last_video_us{kNoTimeUs};
    std::atomic<int64_t> last_audio_us{kNoTimeUs};
    RankedMutex event_lock{LockRank::kLeaf};
    TransportRecoveryEvent last_event;  // event_lock
};

// The video output anchor (anchor lock).
struct VideoAnchor {
    uint32_t kind = 0;  // 0 none, 1 identity, 2 adopted shift, 3 re-based, 4 preroll target
    int64_t shift_us = 0;
    int64_t reference_us = 0;
    uint64_t sequence = 0;
    OvraVideoTsBinding binding{};
};

struct OutputTiming {
    ClipBoundaryState clip;
    TransportRecoveryState transport;

    RankedMutex anchor_lock{LockRank::kLeaf};
    VideoAnchor anchor;

    // Output pts shift slots (µs, 0 none).
    std::atomic<int64_t> audio_shift_us{0};
    std::atomic<int64_t> subtitle_shift_us{0};
    std::atomic<int64_t> shared_shift_us{0};
    // What the last committed picture's time moved by in all (µs, 0 none); cleared per seek.
    std::atomic<int64_t> picture_offset_us{0};
    // A disc's audio track switch is followed by a seek that reads the new track again from the
    // playing position (track_exports.cpp): until that seek applies, the new track's packets
    // (from where the reader is, seconds ahead) are not taken, and that seek trims the sound to
    // its target as it trims the pictures.
    std::atomic<uint8_t> audio_reread_hold{0};

    // The audio seek pts anchor: the version is odd while it is written.
    std::atomic<uint64_t> audio_anchor_version{0};
    std::atomic<uint32_t> audio_anchor_state{0};  // 0 none, 1 preroll target, 2 committed video
    std::atomic<uint64_t> audio_anchor_epoch{0};

    // Generic ASF/VC-1 mode (set at open) and the audio track transitions: the version is odd
    // while a transition runs.
    std::atomic<uint8_t> asf_vc1_mode{0};
    std::atomic<uint64_t> audio_transition_count{0};
    std::atomic<uint64_t> audio_transition_version{0};

    // The video binding's counts and its published snapshot.
    std::atomic<uint64_t> decoder_reopen_count{0};
    std::atomic<uint64_t> steady_state_migration_count{0};
    std::atomic<uint64_t> decoder_boundary_count{0};
    RankedMutex binding_lock{LockRank::kLeaf};
    OvraVideoTsBinding binding{};  // binding_lock
};

}  // namespace ovra::engine

struct OvraPlayer;

namespace ovra::engine {

// Read thread, every packet read: on the live or transport recovery path a packet marked corrupt
// is counted and published as a recovery event (corrupt_packet). stream_kind: 1 video, 2 audio,
// 3 subtitle, 0 none of the selected streams.
void note_transport_packet_read(OvraPlayer* player, const AVPacket* packet, uint32_t stream_kind);
// The video queue's admission tap (context: the player).
void video_packet_admission_tap(void* player, AVPacket* packet);
// Seek apply, lifecycle lock held: the clip-boundary words, the shift slots, the anchors and the
// transport recovery state start over for the new timeline.
void reset_output_timing_for_seek(OvraPlayer* player);
// Open: the timestamp profile of the medium, the ASF/VC-1 mode and a fresh binding.
void reset_output_timing_for_open(OvraPlayer* player);
// The seek preroll's target (seconds) and whether it is armed.
struct PrerollView {
    bool armed = false;
    bool audio_done = true;
    double target = 0.0;
};
PrerollView preroll_view(OvraPlayer* player);
// The clock's frame duration when it is a plausible one (1 ms .. 1 s), else 1/30 s.
double clock_frame_seconds(const OvraSyncClock& clock);
// Seconds within which a shift slot's shift is adopted: max(preroll + 6, 12).
double output_pts_shift_adoption_threshold_seconds(OvraPlayer* player);
// The same distance bounds the seek preroll on transport timelines: a frame at least this far
// from the target belongs to the old position (12 s without a player).
double seek_preroll_transport_outlier_threshold_seconds(OvraPlayer* player);
// A file-like HEVC medium shows a frame 0.15 s .. 1 s short of the preroll target as the seek's
// preview, once per armed preroll.
bool should_emit_file_like_seek_preroll_preview(OvraPlayer* player, double pts, double target);

}  // namespace ovra::engine
