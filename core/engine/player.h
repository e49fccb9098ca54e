// The Player behind every OvraPlayer handle: one heap object owned by the handle from
// ovra_create to the end of its finalisation.
//
// Field groups and their guards (lock order in lock_order.h):
//   - admission lock + cond: teardown ownership and the destroy request;
//   - lifecycle lock: error publication and the abort publication;
//   - state lock + cond: state word writes, state generation, state-dispatch ownership;
//   - registry lock + cond: callbacks, dispatch frames, operations, teardown phase, finalizer
//     flags (callback_registry.h);
//   - atomics (read anywhere without a lock): state word, abort flag and generation, rate,
//     volume, runtime flags, the fatal-error reservation, seek epoch and generation;
//   - worker lock + cond (leaf): the media-worker start record and the end-of-stream drain
//     (media_workers.h);
//   - read-wake lock + cond (leaf): wakes the read thread out of its Completed wait;
//   - source-access lock (leaf): the retained open context (source_access_context.h);
//   - media-info lock (leaf): the published media and disc information;
//   - the demuxer is written only by the open and the stop, and read by the read thread in
//     between; the decoder lanes own their decoders (player_lanes.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

#include "core/engine/dolby_vision/compressed_dv_lane.h"
#include "core/engine/eof_drain_faults.h"
#include "core/engine/lock_order.h"
#include "core/engine/media_workers.h"
#include "core/engine/open_admission.h"
#include "core/engine/output_timing.h"
#include "core/engine/packet_queue.h"
#include "core/engine/player_lanes.h"
#include "core/engine/seek_faults.h"
#include "core/engine/seek_records.h"
#include "core/engine/source_access_context.h"
#include "core/engine/startup_trace.h"
#include "core/engine/terminal_publication.h"
#include "core/engine/sync_clock.h"
#include "core/engine/transport_audio_debt.h"
#include "core/engine/video_ts_authority.h"
#include "core/include/ovidra_core.h"
#include "core/engine/external_subtitle.h"
#include "core/media/demuxer_context.h"
#include "core/media/player_policy_source.h"

namespace ovra::engine {

enum class TeardownPhase : int32_t { kOpen = 0, kBegun = 1, kFinalised = 2 };

// The table as registered, plus the separately registered callbacks.
struct CallbackTable {
    FfiCoreCallbacks slots{};
    OvraRefreshHeadersCallback refresh_headers = nullptr;
    OvraRefreshPlaybackLeaseCallback refresh_playback_lease = nullptr;
    FfiSeekLandingTerminalCallbackV1 seek_landing{};
};

struct CallbackRegistry {
    CallbackTable table;
    uint64_t generation = 1;
    OvraCallbackDispatchFrame* frames = nullptr;  // newest first
    uint32_t open_frames = 0;
    uint32_t registrations_in_progress = 0;
    uint32_t operations_in_flight = 0;
    uint32_t stop_waiters = 0;
    TeardownPhase phase = TeardownPhase::kOpen;
    bool dispatch_allowed = false;
    bool stop_deferred = false;
    bool destroy_handed_to_finalizer = false;
    bool finalizer_exit_requested = false;
    bool finalizer_started = false;
    bool finalizer_exited = false;
};

struct StateDispatchOwner {
    std::thread::id owner{};
    bool active = false;
    uint32_t depth = 0;
    uint32_t commits_in_progress = 0;
};

struct TeardownRecord {
    OpenAdmission open;
    bool destroy_requested = false;
    bool in_progress = false;
    std::thread::id owner{};
    uint32_t waiters = 0;
};

struct StateCommitBarrier {
    std::atomic<uint64_t> token{0};
    std::atomic<uint32_t> target_state{0};
    std::atomic<uint32_t> guard_mask{0};
    std::atomic<uint8_t> entered{0};
    std::atomic<uint8_t> released{0};
};

// Strings of the configuration copy, owned by the player.
struct OwnedConfigStrings {
    char* preferred_subtitle_language = nullptr;
    char* preferred_audio_language = nullptr;
    char* http_headers = nullptr;
    char* user_agent = nullptr;
    char* cookies = nullptr;
    char* media_key = nullptr;
};

}  // namespace ovra::engine

struct OvraPlayer {
    FfiCoreConfig config{};
    ovra::engine::OwnedConfigStrings config_strings;

    ovra::engine::RankedMutex admission_lock{ovra::engine::LockRank::kAdmission};
    std::condition_variable_any admission_cond;
    ovra::engine::TeardownRecord teardown;

    ovra::engine::RankedMutex lifecycle_lock{ovra::engine::LockRank::kLifecycle};
    std::condition_variable_any lifecycle_cond;

    ovra::engine::RankedMutex state_lock{ovra::engine::LockRank::kState};
    std::condition_variable_any state_cond;
    std::atomic<uint32_t> state{OVRA_STATE_STOPPED};
    std::atomic<uint64_t> state_generation{0};
    ovra::engine::StateDispatchOwner state_dispatch;
    ovra::engine::StateCommitBarrier state_commit_barrier;

    ovra::engine::RankedMutex registry_lock{ovra::engine::LockRank::kRegistry};
    std::condition_variable_any registry_cond;
    ovra::engine::CallbackRegistry registry;
    // Joined by a destroy from outside the player's callbacks, so that no thread of the player
    // still runs the library's code once destroy returns (the host may unload the library then);
    // it detaches itself when a destroy from inside a callback hands it the player to free.
    std::thread finalizer_thread;
    // Bit n: media callback slot n (1 video, 2 audio, 8 subtitle) is registered; read lock-free
    // by the decoder lanes, which may ask while holding their decoder lock.
    std::atomic<uint32_t> registered_media_slots{0};

    // 0 = free; a fatal-error token is 4 x counter + 5 (low bits 01).
    std::atomic<uint64_t> error_reservation{0};
    std::atomic<uint64_t> error_token_counter{0};

    std::atomic<uint8_t> abort_requested{0};
    std::atomic<uint64_t> abort_generation{0};

    // Seeks (seek_records.h): slots and counters under the lifecycle lock; the ready-seek
    // executor lock serialises a Ready-state seek with play and stop; the output-lease lock
    // (leaf) counts output callbacks in flight and the admissions waiting for them to end.
    ovra::engine::RankedMutex ready_seek_executor_lock{ovra::engine::LockRank::kReadySeekExecutor};
    ovra::engine::SeekRuntime seek;
    ovra::engine::SeekRecovery seek_recovery;
    ovra::media::SeekIdentityCell seek_identity;
    ovra::engine::RankedMutex seek_output_lock{ovra::engine::LockRank::kLeaf};
    std::condition_variable_any seek_output_cond;
    uint32_t seek_output_leases GUARDED_BY(seek_output_lock) = 0;
    uint32_t seek_admission_barriers GUARDED_BY(seek_output_lock) = 0;
    ovra::engine::PhysicalSeekFaults seek_faults;
    // The transport audio debt and the residual audio producer gate (transport_audio_debt.h).
    ovra::engine::TransportAudioDebt audio_debt;

    // Seek identities the state guard compares; the seek machinery writes them.
    std::atomic<uint8_t> seek_requested{0};
    std::atomic<uint8_t> seek_in_flight{0};
    std::atomic<int64_t> seek_epoch{0};
    std::atomic<uint64_t> current_seek_generation{0};

    OvraPacketQueue video_queue;
    OvraPacketQueue audio_queue;
    OvraPacketQueue subtitle_queue;
    int32_t audio_count_limit = 128;
    int32_t audio_reserve_limit = 256;
    OvraSyncClock clock;
    std::atomic<int64_t> last_external_audio_clock_update_us{0};

    std::atomic<uint8_t> worker_running[4] = {};  // read, video, audio, subtitle
    std::atomic<uint8_t> buffering{0};

    // The medium: demuxer, published information, selections, decoders.
    OvraDemuxerContext demuxer;
    ovra::media::SyncPolicyCache policy_cache;
    ovra::engine::RankedMutex media_info_lock{ovra::engine::LockRank::kLeaf};
    FfiMediaInfo media_info GUARDED_BY(media_info_lock){};
    FfiDiscInfo disc_info GUARDED_BY(media_info_lock){};
    std::atomic<uint8_t> media_info_published{0};
    std::atomic<double> duration_s{0.0};
    // The selected video stream, its stream and its end (duration plus start, stream seconds), kept
    // at open by select_video_stream: later the read thread may grow the container's stream list.
    std::atomic<int32_t> video_stream{-1};
    std::atomic<const AVStream*> video_stream_ref{nullptr};
    std::atomic<double> video_stream_end_s{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<uint8_t> video_working{0};
    std::atomic<uint8_t> audio_open{0};
    std::atomic<uint8_t> subtitle_open{0};
    ovra::engine::PlayerLanes lanes{this};
    ovra::engine::ExternalSubtitleTable external_subtitles;
    std::atomic<uint64_t> source_id_counter{0};
    std::atomic<int64_t> source_id{0};

    // Media workers and the end-of-stream drain.
    ovra::engine::RankedMutex worker_lock{ovra::engine::LockRank::kLeaf};
    std::condition_variable_any worker_cond;
    ovra::engine::WorkerStart worker_start;
    ovra::engine::EofDrain drain;
    ovra::engine::EofDrainFaults drain_faults;  // worker lock (its counters atomics)
    std::thread worker_threads[4];
    ovra::engine::DeliveredTail video_tail GUARDED_BY(worker_lock);
    ovra::engine::DeliveredTail audio_tail GUARDED_BY(worker_lock);
    ovra::engine::EmptyTailCandidate empty_tail_candidate GUARDED_BY(worker_lock);
    uint64_t terminal_video_frames GUARDED_BY(worker_lock) = 0;  // wraps to 1, never 0 after
    ovra::engine::OutputTail output_tail GUARDED_BY(worker_lock);
    ovra::engine::TerminalClaim terminal_claim;

    ovra::engine::RankedMutex read_wake_lock{ovra::engine::LockRank::kLeaf};
    std::condition_variable_any read_wake_cond;
    // Set while a track switch runs: the read thread holds off reading, since the lane being
    // switched routes nowhere meanwhile and would lose every packet read until the switch ends.
    std::atomic<uint8_t> track_switch_running{0};

    ovra::engine::RankedMutex source_access_lock{ovra::engine::LockRank::kLeaf};
    ovra::engine::RetainedOpenContext retained_context GUARDED_BY(source_access_lock);

    // Facts of the current playback (reset at every open).
    std::atomic<uint8_t> first_video_frame{0};
    std::atomic<int64_t> last_video_output_us{0};
    ovra::engine::StartupMilestones startup;
    std::atomic<uint32_t> io_errors{0};
    // Audio start-up (bluray_audio_runtime.h): the host heard the first audio, and how often
    // the Blu-ray start-up fallback ran since the start-up state was last reset.
    std::atomic<uint8_t> first_audible_audio{0};
    std::atomic<uint32_t> bluray_audio_startup_fallbacks{0};

    std::atomic<float> rate{1.0f};
    std::atomic<float> volume{1.0f};
    std::atomic<uint8_t> runtime_low_power{0};
    std::atomic<uint8_t> runtime_prefer_compatible_bluray_audio{0};
    std::atomic<uint32_t> color_semantic_evidence{0};
    std::atomic<uint8_t> video_suspended{0};
    std::atomic<void*> android_video_surface{nullptr};  // the host's output surface, only compared

    // The compressed Dolby Vision lane and bypass (dolby_vision/compressed_dv_lane.h).
    ovra::engine::dv::DvRuntime dv;
    // The playback continuity coordinator this player is attached to (one reference) and the
    // player's copy of its binding, under the attachment lock (taken before the coordinator's).
    std::mutex continuity_attachment_lock;
    PlaybackContinuityCoordinator* continuity = nullptr;
    FfiPlaybackContinuityBinding continuity_binding{};

    // Timestamps: the video timestamp authority and the output timing chain (output_timing.h).
    OvraVideoTsAuthority ts_authority;
    ovra::engine::OutputTiming timing;
};

namespace ovra::engine {

// The selected video stream is routed somewhere: to its decoder or, with the Dolby Vision
// bypass, to slot 12.
inline bool video_route_active(const OvraPlayer* p) { return p->video_working.load() || p->dv.bypass_armed.load(); }

// Any worker running (read, video, audio, subtitle).
bool any_worker_running(const OvraPlayer* player);

int64_t monotonic_us();
bool network_source(const OvraPlayer* player);
// Gives the media policy functions their view of a player (idempotent).
void install_policy_source();

// Finalisation: frees the player. Runs on the finalizer thread or the destroying thread.
void finalize_player(OvraPlayer* player);

}  // namespace ovra::engine
