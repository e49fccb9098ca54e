// The player's demuxer state (one per player, embedded in the player object).
//
// Owned and written by the player's control thread during open and close; read by the read
// thread and the seek path only between a successful open and close. The audio and subtitle
// selections, the borrowed flags and the blocking-IO deadline are atomics because other
// threads touch them during playback. Everything but the borrowed links (flags, owner, seek
// identity cell, diagnostic sink, progress sink), the source-access runtime and the interrupt
// gate (replaced by each open) is reset by every open.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/include/ovidra_core.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace ovra::media {

class InterruptGate;
class IoThread;

// The owning player's current seek identity behind a seqlock (odd sequence while written).
// The engine writes it when it publishes a seek; the demuxer only reads it, except for the
// short lock taken while a seek method is published against it.
struct SeekIdentityCell {
    std::atomic<uint64_t> sequence{0};
    std::atomic<uint64_t> transaction_id{0};
    std::atomic<uint64_t> seek_generation{0};
    std::atomic<uint64_t> range_precache_generation{0};
};

// The stored source-access facts: a snapshot without `consistent` and `sequence`, behind a
// seqlock. Fields are atomics so that lock-free readers never race the writer.
struct SourceAccessRuntime {
    std::atomic<uint64_t> sequence{0};
    std::atomic<uint8_t> bytes[10]{};  // bound .. range_readable, in snapshot order
    std::atomic<int64_t> url_generation{0};
    std::atomic<int64_t> range_hint_generation{0};
    std::atomic<int32_t> startup_ranges{0};
    std::atomic<int32_t> seek_hints{0};
    std::atomic<int64_t> cache_quota_bytes{0};
    std::atomic<int64_t> content_length{0};
    std::atomic<int64_t> max_range_window_bytes{0};
    std::atomic<int32_t> max_concurrent_connections{0};

    // The demux seek method published for the current seek, behind its own seqlock.
    std::atomic<uint64_t> method_sequence{0};
    std::atomic<int32_t> method{0};
    std::atomic<uint64_t> method_transaction_id{0};
    std::atomic<uint64_t> method_seek_generation{0};
};

using DiagnosticSink = void (*)(OvraPlayer* player, const char* event, const FfiDiagnosticField* fields, int32_t count);
using ProgressSink = void (*)(uint32_t stage, void* opaque, float progress);

// What the transport probe found. Unscoped so that the stored status keeps its number.
enum TransportProbeStatus : int32_t {
    kTransportNotRun = 0,
    kTransportNotMpegTs = 1,
    kTransportBlurayPlaylist = 2,
    kTransportUnseekable = 3,
    kTransportOpenFailed = 4,
    kTransportReadFailed = 5,
    kTransportSyncNotConfirmed = 6,
    kTransportConfirmed = 7,
};

struct TransportProbe {
    TransportProbeStatus status = kTransportNotRun;
    int32_t packet_size = 0;
    int32_t sync_offset = -1;
    int32_t checked_packets = 0;
    int32_t sync_hits = 0;
    int32_t pcr_packets = 0;
    int32_t pcr_pid = -1;
    uint8_t pcr_monotonic = 1;
};

// What the open learned from a remote Matroska file's first 64 KiB (zero for other sources).
struct RemoteMatroskaHeader {
    int64_t byte_seek_size = 0;
    int64_t segment_data_offset = 0;
    uint32_t seek_head_ids = 0;
    uint32_t cues_seek_entries = 0;
    uint32_t bb_bytes = 0;
    int64_t bytes_read = 0;
};

// Accounting of one remote Matroska seek attempt (range IO, cluster scans, candidate outcomes,
// rollback primitives); the header probe of the open counts its read here too. Reset by
// ovra_demuxer_reset_remote_matroska_seek_attempt_state, read by the engine after the seek.
struct RemoteMatroskaAttempt {
    uint32_t range_request_count = 0;
    uint32_t range_retry_count = 0;
    uint32_t range_failure_count = 0;
    uint64_t range_time_us = 0;
    uint32_t cluster_scan_count = 0;
    uint32_t cluster_scan_timeout_count = 0;
    int64_t cluster_scan_time_us = 0;
    uint32_t candidate_timeout_count = 0;
    uint32_t candidate_budget_exhausted_count = 0;
    uint32_t rollback_primitive_count = 0;
    uint32_t cues_preflight_count = 0;
    uint32_t exact_cursor_restore_count = 0;
    int32_t last_candidate_outcome = -1;
    uint8_t cursor_may_have_mutated = 0;
};

constexpr int kMaxAutoSelectCandidates = 64;
// The most bytes one read of a plain source may take in without producing a packet, and the
// states of that bound's cut (DemuxerOpenState::packetless_overrun).
inline constexpr int64_t kPacketlessReadLimit = int64_t{128} << 20;
inline constexpr uint8_t kOverrunSeen = 1;      // the interrupt cut a read
inline constexpr uint8_t kOverrunReported = 2;  // the read reported the end; later reads repeat it

struct TrackAutoSelectState {
    int32_t count;
    int32_t score[kMaxAutoSelectCandidates];
    int32_t tier[kMaxAutoSelectCandidates];
    int32_t authority[kMaxAutoSelectCandidates];
    int32_t rank[kMaxAutoSelectCandidates];
    uint8_t present[kMaxAutoSelectCandidates];
    uint8_t disc_primary[kMaxAutoSelectCandidates];
    FfiTrackChoice selected;
    uint32_t reason;
    uint8_t disc_skip;
    FfiTrackChoice skipped;
};

enum CustomIoKind : int32_t {
    kNoCustomIo = OVRA_CUSTOM_IO_NONE,
    kIsoSlice = OVRA_CUSTOM_IO_ISO_SLICE,
    kSacdReader = OVRA_CUSTOM_IO_SACD,
    kBlurayReader = OVRA_CUSTOM_IO_BLURAY
};

// The per-open facts; zeroed by every reset (see reset_for_open).
struct DemuxerOpenState {
    AVFormatContext* format = nullptr;
    int32_t video_stream = -1;
    std::atomic<int32_t> audio_stream{-1};
    std::atomic<int32_t> subtitle_stream{-1};
    double global_start_offset = 0.0;
    double* stream_offsets = nullptr;
    int32_t stream_offset_count = 0;
    uint8_t stream_offsets_resolved = 0;
    FfiMediaInfo media_info{};
    FfiDiscInfo disc_info{};
    std::atomic<uint8_t> deadline_armed{0};
    std::atomic<uint8_t> deadline_expired{0};
    std::atomic<int64_t> deadline_us{0};
    std::atomic<uint32_t> deadline_policy{0};
    void* custom_io_context = nullptr;  // IsoSliceContext for kind 1
    AVIOContext* custom_avio = nullptr;
    int32_t custom_io = kNoCustomIo;
    int32_t bluray_selection_source = 0;
    uint8_t bluray_quick_validated = 0;
    int32_t pinned_profile = 0;
    int32_t video_select_index = -1;
    int32_t video_select_mode = 0;
    int64_t video_select_area = 0;
    TrackAutoSelectState audio_select{};
    TrackAutoSelectState subtitle_select{};
    uint8_t source_is_http = 0;
    uint8_t iso_offset_fallback = 0;
    TransportProbe transport{};
    RemoteMatroskaHeader matroska_header{};
    RemoteMatroskaAttempt matroska_attempt{};
    uint64_t cues_preflight_sequence = 0;  // grows by one per Cues preflight of this open
    // The Cues preflight the ladder calls (the library's own entry point unless a test scripted
    // one for this open) and its opaque.
    int32_t (*cues_preflight_for_testing)(AVFormatContext* format, void* record, void* opaque) = nullptr;
    void* cues_preflight_opaque = nullptr;
    int64_t matroska_observed_size = -1;  // last observed IO size and position
    int64_t matroska_observed_position = -1;
    AVPacket* retained_packet = nullptr;
    uint8_t retained_packet_valid = 0;
    SourceAccessRuntimeSnapshot retained_packet_snapshot{};
    int64_t delivered_byte_end = 0;  // furthest byte of any packet handed out, for the end-of-file proof
    // Position of the last packet handed out since the demuxer last moved (-1: none), and whether
    // the last read since then failed: where and when a failed Matroska reader resumes.
    int64_t resume_packet_pos = -1;
    uint8_t read_failed = 0;
    // The IO position a pending seek's interrupt saw last and since when it has stood there
    // (0: not watching); see pending_seek_interrupts.
    std::atomic<int64_t> seek_watch_pos{0};
    std::atomic<int64_t> seek_watch_since_us{0};
    // The plain IO's byte count when the read in progress began (-1: no read), and whether the
    // interrupt ended that read for reading too much without a packet (0, kOverrunSeen or
    // kOverrunReported; see packetless_read_overrun).
    std::atomic<int64_t> read_bytes_at_entry{-1};
    std::atomic<uint8_t> packetless_overrun{0};
    uint32_t progress_last_stage = 0;
    float progress_last_value = -1.0f;
};

}  // namespace ovra::media

struct OvraDemuxerContext {
    ovra::media::DemuxerOpenState open;

    // Links installed by the owning player; kept across resets.
    const std::atomic<uint8_t>* abort_flag = nullptr;
    const std::atomic<uint8_t>* seek_pending_flag = nullptr;
    OvraPlayer* owner = nullptr;
    std::atomic<uint64_t>* custom_io_abort_counter = nullptr;
    ovra::media::SeekIdentityCell* seek_identity = nullptr;
    ovra::media::DiagnosticSink diagnostic_sink = nullptr;
    // How far from its target the owner accepts a prepared seek landing, seconds.
    double (*acceptance_tolerance)(OvraPlayer* player) = nullptr;
    // Non-zero while the owner recovers video after a seek (sizes the Blu-ray range cache's fetches).
    uint8_t (*video_seek_recovery_pending)(OvraPlayer* player) = nullptr;
    // The owner's one-shot failure of a remote Matroska seek after it touched the IO, armed for a
    // seek generation (0 = none); consumed by compare-and-swap.
    std::atomic<uint64_t>* post_mutation_failure = nullptr;
    ovra::media::ProgressSink progress_sink = nullptr;
    void* progress_opaque = nullptr;
    // Takes (acquire) or releases the owner's source-access lock, so that a rebind of the source
    // access cannot interleave with a cursor recovery; nullptr: nothing to take.
    void (*source_access_lock)(OvraPlayer* player, bool acquire) = nullptr;

    ovra::media::SourceAccessRuntime source_access;

    // The interrupt callback's opaque for the FFmpeg objects of the current open (replaced by each
    // open), and the thread its blocking calls run on while the open runs (interruptible_io.h).
    std::shared_ptr<ovra::media::InterruptGate> interrupt_gate;
    ovra::media::IoThread* io_thread = nullptr;
};
