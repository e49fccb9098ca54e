/* Engine entry points that the core's own threads call, exported for hosts that build their
 * own workers and for tests. The application binds none of them.
 *
 * Records named only by pointer here (packet queue, clock, decoder slot, seek operation,
 * plans) are owned by the player and have no host-visible layout. Every function accepts
 * NULL and then returns its neutral value. */
#ifndef OVIDRA_CORE_RUNTIME_H
#define OVIDRA_CORE_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#include "ovidra_core_export.h"
#include "ovidra_core_media.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvraPlayer OvraPlayer;
struct AVPacket;
struct AVStream;
struct FfiCoreCallbacks;
struct FfiDiagnosticField;
struct FfiSeekLandingTerminalCallbackV1;
struct FfiCompressedDvVisibleContinuity;

typedef struct OvraPacketQueue OvraPacketQueue;
typedef struct OvraSyncClock OvraSyncClock;
typedef struct OvraDecoderSlot OvraDecoderSlot;
typedef struct OvraSeekOperation OvraSeekOperation;
typedef SourceAccessRuntimeSnapshot OvraSourceAccessSnapshot;
typedef struct OvraVideoTsAuthority OvraVideoTsAuthority;
typedef struct OvraVideoTsSample OvraVideoTsSample;
typedef struct OvraVideoClipBoundaryPlan OvraVideoClipBoundaryPlan;
typedef struct OvraTransportRecoveryPlan OvraTransportRecoveryPlan;
typedef struct OvraVideoAnchorPlan OvraVideoAnchorPlan;
typedef struct OvraSubtitleTimingContract OvraSubtitleTimingContract;
typedef struct OvraVideoFlushCommand OvraVideoFlushCommand;
typedef struct OvraTransportAudioDebtSnapshot OvraTransportAudioDebtSnapshot;
typedef struct OvraVideoOutputCatchupSnapshot OvraVideoOutputCatchupSnapshot;
typedef struct OvraVideoOutputCatchupResult OvraVideoOutputCatchupResult;
typedef struct OvraVideoBacklogTrimResult OvraVideoBacklogTrimResult;

/* ---- Callback dispatch frames and operation guards ------------------------------------ */
/* Lives on the dispatching thread's stack: a snapshot of the registered callbacks taken
 * under the registry lock. Read the wanted slot from the frame, call it when non-NULL with
 * the player first and frame->callbacks.user_data last, then close the frame. While a
 * frame is open a registration on another thread waits; finalisation waits too. */
typedef struct OvraCallbackDispatchFrame {
    uint8_t active;
    uint8_t reserved0[7];
    OvraPlayer* player;
    uint64_t registration_generation;
    void* slots[14]; /* FfiCoreCallbacks, slot by slot */
    void* refresh_headers;
    void* refresh_playback_lease;
    uint8_t seek_landing[24];                /* FfiSeekLandingTerminalCallbackV1 */
    struct OvraCallbackDispatchFrame* newer; /* the player's open frames */
    struct OvraCallbackDispatchFrame* older;
    struct OvraCallbackDispatchFrame* previous_on_thread;
} OvraCallbackDispatchFrame;

OVRA_LAYOUT(sizeof(OvraCallbackDispatchFrame) == 200, "OvraCallbackDispatchFrame size");
OVRA_LAYOUT(offsetof(OvraCallbackDispatchFrame, slots) == 24, "OvraCallbackDispatchFrame.slots");
OVRA_LAYOUT(offsetof(OvraCallbackDispatchFrame, refresh_headers) == 136, "OvraCallbackDispatchFrame.refresh_headers");
OVRA_LAYOUT(offsetof(OvraCallbackDispatchFrame, seek_landing) == 152, "OvraCallbackDispatchFrame.seek_landing");
OVRA_LAYOUT(offsetof(OvraCallbackDispatchFrame, newer) == 176, "OvraCallbackDispatchFrame.newer");
OVRA_LAYOUT(offsetof(OvraCallbackDispatchFrame, previous_on_thread) == 192,
            "OvraCallbackDispatchFrame.previous_on_thread");

/* Keeps the player alive and admitted while an exported call runs. */
typedef struct OvraCallbackOperationGuard {
    uint8_t active;
    uint8_t reserved0[7];
    OvraPlayer* player;
} OvraCallbackOperationGuard;

OVRA_LAYOUT(sizeof(OvraCallbackOperationGuard) == 16, "OvraCallbackOperationGuard size");

/* Opens a dispatch frame on the caller's stack: snapshots the registered callbacks under the
 * registry lock and pushes the frame on the thread's chain. 1 opened; 0 refused (NULL argument,
 * or the player is being destroyed). While a frame is open a registration on another thread
 * waits, and so does finalisation. */
OVRA_API int32_t ovra_begin_callback_dispatch(OvraPlayer* player, OvraCallbackDispatchFrame* frame);
/* Closes an open frame (an inactive frame is left alone) and wakes the registrations waiting
 * for it. */
OVRA_API void ovra_end_callback_dispatch(OvraCallbackDispatchFrame* frame);
/* Admits an exported call as a callback operation, which keeps the player alive and teardown
 * out until it ends. 1 admitted; 0 refused (NULL argument, teardown begun, or a stop deferred
 * to the finalizer). */
OVRA_API int32_t ovra_begin_callback_operation(OvraPlayer* player, OvraCallbackOperationGuard* guard);
/* Ends an admitted operation (an inactive guard is left alone); finalisation and a deferred
 * stop wait for the count to reach zero. */
OVRA_API void ovra_end_callback_operation(OvraCallbackOperationGuard* guard);

/* Publishes a fatal error: the first since the last stop moves the player to Error, publishes
 * the abort, interrupts a drain, aborts the queues and delivers code (an OVRA_ERR_* value) and
 * message to slot 6 once; later ones are only logged as duplicates, and one the state machine
 * no longer admits (Stopped, already Error) is dropped and leaves the next open free to report
 * its own. message is borrowed for the call. */
OVRA_API void ovra_fire_error(OvraPlayer* player, int32_t code, const char* message);
/* Delivers a diagnostic event to slot 10 inside a dispatch frame; nothing for a NULL player or
 * name. The name, fields and texts are borrowed for the call; count is the number of fields
 * (fields may be NULL with count 0). */
OVRA_API void ovra_emit_playback_diagnostic(OvraPlayer* player, const char* event,
                                            const struct FfiDiagnosticField* fields, int32_t count);
/* Commits Completed after the end-of-stream drain when the state is Playing, Paused, Buffering
 * or Completed, no seek is busy and the seek epoch and generation are still current. Non-zero
 * when the state became (or already was) Completed, 0 refused. */
OVRA_API int32_t ovra_commit_eof_completion_state(OvraPlayer* player, uint64_t seek_epoch, uint64_t seek_generation);

/* ---- Packet budget -------------------------------------------------------------------- */
/* The packet-queue budget in MB for a medium: the configured value (below 1 counts as 30),
 * raised to 1.5 x seconds of bit_rate, at most 192. Pure. */
OVRA_API int32_t ovra_compute_adaptive_packet_budget_mb(int32_t configured_mb, int64_t bit_rate, double seconds);
/* The Blu-ray audio queue's packet count: byte_budget / 4,096 (at most 8,192) when enabled and
 * that is at least the base count (below 1 counts as 128), else the base. Pure. */
OVRA_API int32_t ovra_compute_bluray_audio_packet_capacity(int32_t base_count, int64_t byte_budget, int32_t enabled);
/* Resizes the three packet queues' byte budgets to mb (and the remote Blu-ray audio packet
 * capacity); reason is logged ("runtime-policy" when NULL). 1 applied; 0 refused (mb < 1 or a
 * worker runs). */
OVRA_API int32_t ovra_apply_packet_queue_budget(OvraPlayer* player, int32_t mb, const char* reason);

/* ---- Media workers and end-of-stream drain -------------------------------------------- */
enum { OVRA_WORKER_READ = 1, OVRA_WORKER_VIDEO = 2, OVRA_WORKER_AUDIO = 4, OVRA_WORKER_SUBTITLE = 8 };

/* Held across the hand-over of end of input to a decoder. */
typedef struct OvraEofDecoderInputGuard {
    uint8_t held;
    uint8_t reserved0[7];
    void* lock;
} OvraEofDecoderInputGuard;

OVRA_LAYOUT(sizeof(OvraEofDecoderInputGuard) == 16, "OvraEofDecoderInputGuard size");

/* Called first by each media worker (bit OVRA_WORKER_*) of a start generation: waits until play
 * committed or rolled back the start. 1 the worker proceeds (and is marked as this player's
 * worker); 0 it must return at once. */
OVRA_API int32_t ovra_media_worker_enter(OvraPlayer* player, uint32_t worker);
/* Called last by each media worker: marks it gone; unexpected non-zero without an abort is a
 * fatal error (OVRA_ERR_FAILED), unless a running drain absorbs it as a failed lane. */
OVRA_API void ovra_media_worker_leave(OvraPlayer* player, uint32_t worker, int32_t unexpected);
/* The decode worker's drain-marker fault hook: 0, or the kind of the fault armed for this
 * worker, drain generation and epoch (ovra_test_arm_eof_drain_fault), consumed once while the
 * drain still requires the worker: 1 report failure; 2 stall (returns once the drain ends, its
 * generation or epoch changes, or an abort or seek arrives). */
OVRA_API int32_t ovra_media_worker_apply_eof_test_fault(OvraPlayer* player, uint32_t worker, uint64_t seek_epoch,
                                                        uint64_t drain_generation);
/* The decode worker waits here, before its end-of-input hand-over, while the decoder-input
 * barrier is armed for this worker and drain generation and not released (or until an abort);
 * returns at once otherwise. */
OVRA_API void ovra_media_worker_wait_eof_decoder_input_test_barrier(OvraPlayer* player, uint32_t worker,
                                                                    uint64_t drain_generation);
/* Takes the guard that a video or audio worker holds while it hands end of input to its
 * decoder, for a drain of that epoch and generation. 1 held (end it with
 * ovra_media_worker_end_eof_decoder_input); 0 refused (no such drain, or a bad argument). */
OVRA_API int32_t ovra_media_worker_begin_eof_decoder_input(OvraPlayer* player, uint32_t worker, uint64_t seek_epoch,
                                                           uint64_t drain_generation, OvraEofDecoderInputGuard* guard);
/* Releases a held end-of-input guard; an unheld guard is left alone. */
OVRA_API void ovra_media_worker_end_eof_decoder_input(OvraEofDecoderInputGuard* guard);
/* Counts that end of input was handed to a decoder, and separately a hand-over under an epoch
 * that is no longer current (ovra_test_get_eof_decoder_input_dispatch_snapshot). Lock-free: the
 * worker calls it while its guard holds the worker lock. */
OVRA_API void ovra_media_worker_note_eof_decoder_input_dispatch(OvraPlayer* player, uint32_t worker,
                                                                uint64_t seek_epoch, uint64_t drain_generation);
/* Reports that a decode worker delivered its last frame for the drain of that epoch and
 * generation; the read thread's drain wait counts it. */
OVRA_API void ovra_media_worker_note_eof_drained(OvraPlayer* player, uint32_t worker, uint64_t seek_epoch,
                                                 uint64_t drain_generation);
/* Reports that a decode worker could not finish the drain of that epoch and generation. */
OVRA_API void ovra_media_worker_note_eof_failed(OvraPlayer* player, uint32_t worker, uint64_t seek_epoch,
                                                uint64_t drain_generation);

/* The read thread's body, started by ovra_play with the player as argument: reads packets,
 * routes them to the lanes, buffers, refreshes the lease and drains the end of the stream.
 * Returns NULL. */
OVRA_API void* ovra_read_thread(void* player);
/* The video decode thread's body, started by ovra_play with the player as argument (worker
 * bit 2): decodes the video queue's packets (deinterlacing interlaced pictures) and delivers the
 * frames through callback slot 1 until the abort flag is set or the queue ends. It works only as
 * a worker of the player's start generation (ovra_media_worker_enter); refused entry returns at
 * once. Returns NULL (also for NULL). */
OVRA_API void* ovra_video_decode_thread(void* player);
/* The audio decode thread's body (worker bit 4): decodes, resamples and delivers audio frames
 * through slot 2; the same entry rules as ovra_video_decode_thread. Returns NULL. */
OVRA_API void* ovra_audio_decode_thread(void* player);
/* The subtitle decode thread's body (worker bit 8): decodes subtitle packets into events for
 * slot 8; the same entry rules as ovra_video_decode_thread. Returns NULL. */
OVRA_API void* ovra_subtitle_decode_thread(void* player);

/* ---- Buffering ------------------------------------------------------------------------ */
typedef struct FfiSystemAVisibleLivenessSnapshot {
    uint8_t recent;
    uint8_t reserved0[7];
    int64_t seek_generation;
    uint64_t continuity_anchor_generation;
    int64_t anchor_age_us;
    int64_t hold_window_us;
} FfiSystemAVisibleLivenessSnapshot;

OVRA_LAYOUT(sizeof(FfiSystemAVisibleLivenessSnapshot) == 40, "FfiSystemAVisibleLivenessSnapshot size");
OVRA_LAYOUT(offsetof(FfiSystemAVisibleLivenessSnapshot, hold_window_us) == 32,
            "FfiSystemAVisibleLivenessSnapshot.hold_window_us");

/* 1 when a visible continuity record (with the query's result) proves a recent System-A picture
 * of that seek generation: state 2, visible, an anchor, and an anchor age within the hold. Pure. */
OVRA_API int32_t ovra_buffering_system_a_visible_continuity_is_recent(
    int64_t seek_generation, int32_t query_result, const struct FfiCompressedDvVisibleContinuity* continuity);
/* The System-A visible liveness facts of a seek generation the buffering decision reads (the
 * lane's visible continuity); a zeroed record for NULL or a negative generation. */
OVRA_API FfiSystemAVisibleLivenessSnapshot ovra_buffering_system_a_visible_liveness_snapshot(OvraPlayer* player,
                                                                                             int64_t seek_generation);

/* ---- Seek execution ------------------------------------------------------------------- */
/* Applies a published seek operation's landing at landed_seconds (retagging the queued packets
 * to the new epoch when retag is non-zero, else flushing them) and delivers its landing
 * receipt: 1 applied; 0 the operation is no longer published, NULL or a non-finite landing. */
OVRA_API int32_t ovra_apply_seek_operation(OvraPlayer* player, const OvraSeekOperation* operation, int32_t retag,
                                           double landed_seconds);
/* 1 when video output waits for a keyframe after a seek on this video stream: H.264, VC-1 and
 * HEVC on Blu-ray, H.264 and HEVC on other transport streams; else 0 (and for NULL). */
OVRA_API int32_t ovra_should_wait_video_keyframe_after_seek(OvraPlayer* player, const struct AVStream* stream);
/* Whether a seek on this stream takes the transport recovery path; the keyframe rule above. */
OVRA_API int32_t ovra_should_use_transport_seek_recovery(OvraPlayer* player, const struct AVStream* stream);
/* The seek preroll in seconds for the current medium, 0 unless the keyframe rule holds and the
 * video decoder works (and for NULL). The last seek's fast flag and tolerance t count while its
 * preroll was armed: a fast seek gives clamp(5t, 0.75, 5); a remote Blu-ray transport source the
 * preroll for t (below); else the policy's preroll. */
OVRA_API double ovra_compute_effective_seek_preroll_seconds(OvraPlayer* player);
/* The seek preroll in seconds that policy gives a seek with tolerance_seconds: the policy's seek
 * preroll (offset 40) when positive, else its default preroll (offset 32). On a remote Blu-ray
 * transport source (HTTP, the policy's Blu-ray and transport flags) with a tolerance above 0 it
 * is at most 6.0 for the bluray_clip_fallback_ts profile or HEVC video, else at most 3.0.
 * 0 for a NULL player or policy. Control or read thread. */
OVRA_API double ovra_compute_remote_bluray_seek_preroll_seconds_for_tolerance(OvraPlayer* player,
                                                                              const SyncPolicy* policy,
                                                                              double tolerance_seconds);
/* How far from the prepared target, in seconds, a seek's first frame may lie to be accepted:
 * 1.5 (also for NULL); for a fast seek with a tolerance t > 0, clamp(5t, 0.75, 5) + 6; for a
 * seek with t > 0 on a generic MPEG-TS medium, the same at most 12. */
OVRA_API double ovra_compute_prepared_target_acceptance_tolerance_seconds(OvraPlayer* player);
/* Forgets the Blu-ray clip-boundary timestamp state: the three lane corrections and the last
 * corrected video and audio times (an applied seek does it too). */
OVRA_API void ovra_reset_clip_boundary_state(OvraPlayer* player);
/* Frees the video deinterlace filter graph and the frame it holds back, clears its recorded
 * input description (width, height and field parity 0, pixel format -1) and marks it for
 * rebuilding at the next interlaced frame. Any thread; nothing for NULL. */
OVRA_API void ovra_reset_video_deinterlace(OvraPlayer* player);

/* ---- Video timestamp authority -------------------------------------------------------- */
/* Identifies the decoder generation whose frames are produced; compared word by word. */
typedef struct OvraVideoTsBinding {
    uint64_t committed_seek_epoch;
    uint32_t video_queue_serial;
    uint32_t reserved0;
    uint64_t source_id;
    uint64_t decoder_reopen_count;
    uint64_t steady_state_migration_count;
    uint64_t decoder_boundary_count;
} OvraVideoTsBinding;

OVRA_LAYOUT(sizeof(OvraVideoTsBinding) == 48, "OvraVideoTsBinding size");
OVRA_LAYOUT(offsetof(OvraVideoTsBinding, source_id) == 16, "OvraVideoTsBinding.source_id");

/* What a decode thread must do to its decoder before its next packet after a seek or a non-seek
 * video command; ovra_begin_seek_lane_flush fills it and ovra_complete_seek_lane_flush takes it
 * back. The caller's record; action, mode and binding also form the command handed to
 * ovra_publish_nonseek_video_flush_command. */
struct OvraVideoFlushCommand {
    uint8_t active; /* 1 when the lane must flush now */
    uint8_t reserved0[7];
    uint32_t action; /* video: 1 flush in place, 2 reopen the decoder */
    uint32_t mode;   /* video: 1 precommitted by a seek, 3 non-seek command, 4 reopen now */
    OvraVideoTsBinding binding;
    uint64_t pending_flush_epoch; /* the seek epoch of the flush; 0 for a non-seek command */
    uint64_t transition_sequence;
    uint8_t holds_video_decoder_lock; /* the video decoder lock is held until the completion */
    uint8_t reserved1[7];
};

OVRA_LAYOUT(sizeof(OvraVideoFlushCommand) == 88, "OvraVideoFlushCommand size");
OVRA_LAYOUT(offsetof(OvraVideoFlushCommand, binding) == 16, "OvraVideoFlushCommand.binding");
OVRA_LAYOUT(offsetof(OvraVideoFlushCommand, pending_flush_epoch) == 64, "OvraVideoFlushCommand.pending_flush_epoch");
OVRA_LAYOUT(offsetof(OvraVideoFlushCommand, holds_video_decoder_lock) == 80,
            "OvraVideoFlushCommand.holds_video_decoder_lock");

/* The authority classifies an H.264 stream's timestamps (class 0 undecided, 1 reliable: a pts
 * apart from its dts was seen, 2 broken dts: pts rebuilt from the decode times of each group of
 * pictures in the parser's output order, 3 pass-through) for profile 1 only. Its record is the
 * engine's own (callers hold it by pointer). Every player has one, reset at each open to the
 * medium's profile (1 for H.264 in MP4/MOV files, 2 for VC-1 in ASF, else 0; the environment
 * variable OVRA_VTS_FORCE_LEGACY=1 forces 0). With a non-NULL player argument a sample, grid
 * packet, resolution or wait counts only under the binding the player publishes now. The
 * player's video packet queue taps every packet it admits; a commit starts a new generation,
 * republishes the binding, rebinds the video output anchor and re-taps the queued packets. */
/* Initialises an authority record (legacy profile, undecided). */
OVRA_API void ovra_video_ts_authority_init(OvraVideoTsAuthority* authority);
/* Releases the authority's parser. */
OVRA_API void ovra_video_ts_authority_destroy(OvraVideoTsAuthority* authority);
/* Resets the authority for a timestamp profile (0 legacy, 1 MP4 H.264, 2 ASF VC-1): all analysis
 * and the cancel cleared, a new generation begun, waiters woken. */
OVRA_API void ovra_video_ts_authority_reset_profile(OvraVideoTsAuthority* authority, uint32_t profile);
/* Publishes the player's binding from its current seek epoch, video queue serial, source id and
 * decoder counts (read until two reads agree). */
OVRA_API void ovra_video_ts_authority_publish_binding(OvraPlayer* player);
/* The player's published binding by value; zeroed for NULL. */
OVRA_API OvraVideoTsBinding ovra_video_ts_authority_capture_binding(OvraPlayer* player);
/* 1 when two bindings are equal word by word; 0 otherwise or for NULL. */
OVRA_API int32_t ovra_video_ts_binding_matches(const OvraVideoTsBinding* a, const OvraVideoTsBinding* b);
/* The timestamp class; 3 for NULL or a profile other than 1. */
OVRA_API uint32_t ovra_video_ts_authority_class(OvraVideoTsAuthority* authority);
/* Shows a video packet to the player's authority under the published binding (ignored without
 * data, or when the profile is not 1); the video queue's admission tap calls it. */
OVRA_API void ovra_video_ts_authority_tap_video_packet(OvraPlayer* player, const struct AVPacket* packet);
/* Feeds one packet sample under a binding (the first one of a generation becomes its reference;
 * others are ignored); returns the class after it (0 while undecided). */
OVRA_API uint32_t ovra_video_ts_authority_ingest_packet_sample(OvraVideoTsAuthority* authority, OvraPlayer* player,
                                                               const OvraVideoTsSample* sample,
                                                               const OvraVideoTsBinding* binding);
/* Class 2: adds a packet (its decode time and output picture number) to the grid; an IDR opens
 * the next of four rings unless that one still holds unresolved times. */
OVRA_API void ovra_video_ts_authority_note_grid_packet(OvraVideoTsAuthority* authority, OvraPlayer* player,
                                                       int64_t timestamp, uint32_t output_picture_number, uint8_t idr,
                                                       uint8_t sps_changed, const OvraVideoTsBinding* binding);
/* Class 2: 1 with the rebuilt pts of the packet whose decode time is given in *pts; 0 when it
 * cannot be rebuilt. */
OVRA_API int32_t ovra_video_ts_authority_resolve_broken_dts(OvraVideoTsAuthority* authority, OvraPlayer* player,
                                                            int64_t decode_timestamp, const OvraVideoTsBinding* binding,
                                                            int64_t* pts);
/* Blocks until the authority decided a class or the deadline (monotonic µs; < 1: the seek
 * deadline, at most 500 ms on) passed, when an undecided class becomes 3; *reason 0 decided, 1
 * cancelled, 2 the generation changed. */
OVRA_API uint32_t ovra_video_ts_authority_wait_for_class(OvraVideoTsAuthority* authority, OvraPlayer* player,
                                                         const OvraVideoTsBinding* binding, int64_t deadline_us,
                                                         uint32_t* reason);
/* Commits a seek generation (caller holds the video queue's lock): with video_flushed the
 * decoder boundary count grows, with decoder_reopen also the reopen count; the cancel is cleared
 * and seek_deadline_us becomes the decision deadline. Returns the new binding; zeroed for NULL or
 * a reopen without a video flush. */
OVRA_API OvraVideoTsBinding ovra_video_ts_authority_commit_seek_generation_locked(OvraPlayer* player,
                                                                                  int32_t video_flushed,
                                                                                  int32_t decoder_reopen,
                                                                                  int64_t seek_deadline_us);
/* Commits a decoder boundary (flush, or reopen when decoder_reopened) before first_packet (may
 * be NULL), keeping a cancel of the previous generation; returns the new binding. Takes the
 * video queue's lock. */
OVRA_API OvraVideoTsBinding ovra_video_ts_authority_commit_decoder_boundary(OvraPlayer* player,
                                                                            int32_t decoder_reopened,
                                                                            const struct AVPacket* first_packet);
/* Commits a steady-state decoder migration (reopen 0 flush, 1 reopen; anything else is logged
 * and refused with a zeroed binding): the video queue takes the new serial, its packets too.
 * Returns the new binding. Takes the video queue's lock. */
OVRA_API OvraVideoTsBinding ovra_video_ts_authority_commit_steady_state_migration(OvraPlayer* player,
                                                                                  uint32_t new_video_queue_serial,
                                                                                  int32_t reopen);
/* Cancels the waits of the current generation; returns a ticket for
 * ovra_video_ts_authority_clear_cancel. */
OVRA_API uint64_t ovra_video_ts_authority_request_cancel(OvraVideoTsAuthority* authority);
/* Clears the cancellation when it is still that ticket's. */
OVRA_API void ovra_video_ts_authority_clear_cancel(OvraVideoTsAuthority* authority, uint64_t ticket);

/* ---- Timestamp normalisation and anchoring -------------------------------------------- */
typedef struct OvraVideoAnchorSnapshot {
    uint32_t kind; /* 0 none, 1 identity, 2 adopted shift, 3 re-based, 4 preroll target */
    uint8_t reserved0[4];
    int64_t shift_us;
    int64_t reference_target_us;
    uint64_t sequence;
    OvraVideoTsBinding binding;
} OvraVideoAnchorSnapshot;

OVRA_LAYOUT(sizeof(OvraVideoAnchorSnapshot) == 80, "OvraVideoAnchorSnapshot size");

typedef struct OvraAudioSeekPtsAnchorSnapshot {
    uint32_t state; /* 0 none, 1 re-anchored to the preroll target, 2 aligned to video */
    uint8_t reserved0[4];
    int64_t audio_shift_us;
    uint64_t epoch;
} OvraAudioSeekPtsAnchorSnapshot;

OVRA_LAYOUT(sizeof(OvraAudioSeekPtsAnchorSnapshot) == 24, "OvraAudioSeekPtsAnchorSnapshot size");

typedef struct OvraAudioOutputPtsVerdict {
    uint32_t verdict; /* 0 reject, 1 hold, 2 output */
    uint8_t reserved0[4];
    double pts; /* NaN unless 2 */
} OvraAudioOutputPtsVerdict;

OVRA_LAYOUT(sizeof(OvraAudioOutputPtsVerdict) == 16, "OvraAudioOutputPtsVerdict size");

typedef struct OvraDecoderTransitionRequest {
    uint32_t action; /* 1 flush, 2 reopen */
    uint32_t mode;   /* 1..3 precommitted, 4 commit now */
    OvraVideoTsBinding binding;
} OvraDecoderTransitionRequest;

typedef struct OvraDecoderTransitionResult {
    uint32_t kind; /* 0 rejected, 1 precommitted binding current, 2 new boundary */
    uint8_t reserved0[4];
    OvraVideoTsBinding binding;
} OvraDecoderTransitionResult;

OVRA_LAYOUT(sizeof(OvraDecoderTransitionRequest) == 56, "OvraDecoderTransitionRequest size");
OVRA_LAYOUT(sizeof(OvraDecoderTransitionResult) == 56, "OvraDecoderTransitionResult size");

/* The records a decode thread fills without locks and commits afterwards; times in seconds
 * unless named _us. */
struct OvraVideoClipBoundaryPlan {
    uint8_t valid;
    uint8_t has_new_correction;
    uint8_t reserved0[6];
    int64_t new_correction_us;
    int64_t corrected_pts_us;
    uint8_t log_requested;
    uint8_t reserved1[7];
    double corrected_pts;
    double reference_clock;
    double gap;
    double last;
    double reference_progress;
    double split_grace;
    double old_correction;
    double new_correction;
    uint8_t detached;
    uint8_t reserved2[7];
};

struct OvraTransportRecoveryPlan {
    uint8_t valid;
    uint8_t has_new_correction;
    uint8_t reserved0[6];
    int64_t new_correction_us;
    int64_t corrected_pts_us;
    uint8_t event_requested;
    uint8_t reserved1[3];
    uint32_t event_reason; /* 1 backward jump, 2 forward jump */
    double raw_previous;
    double raw_current;
    double corrected_previous;
    double corrected_current;
    double gap;
    uint32_t stream_index;
    uint8_t reserved2[4];
};

struct OvraVideoAnchorPlan {
    uint8_t changed;
    uint8_t reserved0[3];
    uint32_t kind; /* as OvraVideoAnchorSnapshot.kind */
    int64_t shift_us;
    int64_t preroll_target_us;
    uint8_t donor_path;
    uint8_t reserved1[7];
    uint64_t audio_transition_version;
    uint64_t anchor_sequence;
    OvraVideoTsBinding binding;
    uint32_t anchor_kind; /* the anchor's kind when planned */
    uint8_t reserved2[4];
    double output_pts;
    uint8_t dropped;
    uint8_t adopted;
    uint8_t rebased;
    uint8_t reserved3[5];
    const char* adopted_lane; /* a constant text, or NULL */
    double input_pts;
    double preroll_target;
    double drop_check_target;
    double shifted_pts;
    double threshold;
    int64_t dropped_shift_us;
};

struct OvraSubtitleTimingContract {
    double raw_start;
    double normalised_start;
    double corrected_start;
    double output_start;
    double display_start;
    double display_end;
    int64_t output_shift_us;
    int64_t clip_boundary_correction_us;
    uint8_t start_from_dts;
    uint8_t start_from_own_pts;
    uint8_t open_ended;
    uint8_t end_from_duration;
    uint8_t end_synthesised;
    uint8_t reserved0[3];
};

OVRA_LAYOUT(sizeof(OvraVideoClipBoundaryPlan) == 104, "OvraVideoClipBoundaryPlan size");
OVRA_LAYOUT(offsetof(OvraVideoClipBoundaryPlan, detached) == 96, "OvraVideoClipBoundaryPlan.detached");
OVRA_LAYOUT(sizeof(OvraTransportRecoveryPlan) == 80, "OvraTransportRecoveryPlan size");
OVRA_LAYOUT(offsetof(OvraTransportRecoveryPlan, stream_index) == 72, "OvraTransportRecoveryPlan.stream_index");
OVRA_LAYOUT(sizeof(OvraVideoAnchorPlan) == 176, "OvraVideoAnchorPlan size");
OVRA_LAYOUT(offsetof(OvraVideoAnchorPlan, output_pts) == 104, "OvraVideoAnchorPlan.output_pts");
OVRA_LAYOUT(offsetof(OvraVideoAnchorPlan, adopted_lane) == 120, "OvraVideoAnchorPlan.adopted_lane");
OVRA_LAYOUT(offsetof(OvraVideoAnchorPlan, dropped_shift_us) == 168, "OvraVideoAnchorPlan.dropped_shift_us");
OVRA_LAYOUT(sizeof(OvraSubtitleTimingContract) == 72, "OvraSubtitleTimingContract size");
OVRA_LAYOUT(offsetof(OvraSubtitleTimingContract, start_from_dts) == 64, "OvraSubtitleTimingContract.start_from_dts");

/* The decode lanes time every frame and subtitle through one chain, in this order:
 * normalisation, the Blu-ray clip-boundary correction, the transport-stream discontinuity
 * correction and the output anchors. Lanes are named "video", "audio" and "subtitle". A NULL
 * player gives the pts back unchanged, 0 for the int32_t calls and zeroed records. */
/* A stream's pts (seconds) on the timeline the host presents: with the stream's start offset
 * (ovra_demuxer_pts_offset_for_stream) above 1.0 s and a pts of at least half of it, max(0,
 * pts - offset); otherwise, and for NULL, the pts unchanged. The decode lanes time every frame
 * and subtitle with it. */
OVRA_API double ovra_normalize_stream_pts_for_index(OvraPlayer* player, int32_t stream_index, double pts);
/* As ovra_normalize_stream_pts_for_index with the primary offset
 * (ovra_demuxer_primary_pts_offset_sec). */
OVRA_API double ovra_normalize_stream_pts(OvraPlayer* player, double pts);
/* A lane's pts corrected across a Blu-ray clip boundary (only while the demuxer reads a
 * libbluray playlist; otherwise unchanged). Audio: a jump outside the clock's accepted window
 * moves the correction so that the time follows 1 ms after the last one. Subtitle: takes the
 * audio correction. Video: plans and commits at once. */
OVRA_API double ovra_correct_clip_boundary_pts(OvraPlayer* player, const char* lane, double pts);
/* Plans the video clip-boundary correction of a pts into *plan (zeroed first; valid only on a
 * libbluray playlist): a picture outside the accepted window against the audio clock, or that
 * came loose from it, continues one frame after the last one. Returns the corrected pts. */
OVRA_API double ovra_plan_video_clip_boundary_pts(OvraPlayer* player, OvraVideoClipBoundaryPlan* plan, double pts);
/* Commits a valid clip-boundary plan: its new correction and the last corrected video time. */
OVRA_API void ovra_commit_video_clip_boundary_plan(OvraPlayer* player, const OvraVideoClipBoundaryPlan* plan);
/* A lane's pts corrected across a transport-stream discontinuity, only on the live or DTV
 * recovery path (otherwise, and for a non-finite pts, unchanged): a jump back of more than
 * max(60 steps, 1 s) or forward of more than max(180 steps, 2 s) (step 0.02 s for audio, the
 * frame for video) moves the correction so the time follows one step after the last, and
 * publishes a recovery event (logged "ovra_dtv_transport_recovery_state"). Subtitles take the
 * video correction, else the audio one. Video plans and commits at once. */
OVRA_API double ovra_correct_transport_stream_discontinuity_pts(OvraPlayer* player, const char* lane,
                                                                int32_t stream_index, double pts);
/* Plans the video discontinuity correction into *plan (zeroed first); returns the corrected
 * pts. */
OVRA_API double ovra_plan_video_transport_discontinuity_pts(OvraPlayer* player, int32_t stream_index,
                                                            OvraTransportRecoveryPlan* plan, double pts);
/* Commits a valid transport recovery plan: correction, event and last corrected video time. */
OVRA_API void ovra_commit_video_transport_recovery_plan(OvraPlayer* player, const OvraTransportRecoveryPlan* plan);
/* 1 when the medium is on the live or DTV transport recovery path: a confirmed MPEG-TS on a
 * transport policy (not Blu-ray, not SACD) with no duration or an unseekable source; any other
 * medium only when its source is not seekable. Remembered as the path's state. */
OVRA_API int32_t ovra_is_live_or_dtv_transport_recovery_path(OvraPlayer* player, const SyncPolicy* policy);
/* Forgets the transport recovery state: corrections, last times and the last event. */
OVRA_API void ovra_reset_transport_stream_recovery_state(OvraPlayer* player);
/* Clears the video output anchor (kind 0, no shift, zeroed binding; its sequence grows). */
OVRA_API void ovra_video_anchor_reset(OvraPlayer* player);
/* Moves the video anchor to a new binding, keeping its kind and shift (sequence grows). */
OVRA_API void ovra_video_anchor_rebind_generation(OvraPlayer* player, const OvraVideoTsBinding* binding);
/* The current video anchor by value. */
OVRA_API OvraVideoAnchorSnapshot ovra_video_anchor_snapshot(OvraPlayer* player);
/* The current video anchor's shift in microseconds (0 without an anchor). */
OVRA_API int64_t ovra_video_anchor_shift_us(OvraPlayer* player);
/* A pts with an anchor snapshot's shift applied (floor 0); unchanged without anchor or shift. */
OVRA_API double ovra_video_anchor_apply(const OvraVideoAnchorSnapshot* snapshot, double pts);
/* Commits a new anchor when its sequence is still expected_sequence and binding is the
 * player's current one: 1, else 0. */
OVRA_API int32_t ovra_video_anchor_commit(OvraPlayer* player, uint64_t expected_sequence, uint32_t kind,
                                          int64_t shift_us, int64_t reference_us, const OvraVideoTsBinding* binding);
/* The audio seek pts anchor by value (a consistent read, zeroed when none could be made). */
OVRA_API OvraAudioSeekPtsAnchorSnapshot ovra_audio_seek_pts_anchor_snapshot(OvraPlayer* player);
/* Plans the video anchor for a decoded picture's pts into *plan (plan->output_pts is its output
 * time). An anchor keeps its shift; without one, after a seek whose preroll is armed and with
 * the policy's output re-anchoring (or in the generic ASF/VC-1 mode), the picture adopts an
 * audio, subtitle or shared shift that puts it within max(preroll + 6, 12) s of the target,
 * re-bases when it is 60 s or more away, or anchors as it is. */
OVRA_API void ovra_plan_video_anchor(OvraPlayer* player, OvraVideoAnchorPlan* plan, double pts);
/* Commits a video anchor plan: 1 committed (or an unchanged plan still current), 0 stale. */
OVRA_API int32_t ovra_commit_video_anchor_plan(OvraPlayer* player, const OvraVideoAnchorPlan* plan);
/* A lane's output pts with its shift slot applied (audio and subtitle; floor 0); video as is. */
OVRA_API double ovra_adjust_output_pts(OvraPlayer* player, const char* lane, double pts);
/* An audio or subtitle output pts after a seek: with re-anchoring allowed and the preroll armed
 * a time 60 s or more from the target takes (once, first adopter wins) a shift onto it, and a
 * subtitle first adopts a fitting shift of another lane; otherwise as ovra_adjust_output_pts. */
OVRA_API double ovra_maybe_reanchor_output_pts(OvraPlayer* player, const char* lane, double pts);
/* Whether an audio frame after a seek is output (2, at .pts), held (1) or rejected (0). Outside
 * the generic ASF/VC-1 mode always output, re-anchored as ovra_maybe_reanchor_output_pts. */
OVRA_API OvraAudioOutputPtsVerdict ovra_resolve_audio_output_pts_after_seek(OvraPlayer* player, int32_t has_pts,
                                                                            double pts);
/* Decides a video decoder flush or reopen (action 1 or 2) against the binding: mode 4 commits a
 * decoder boundary now (kind 2); modes 1 to 3 answer kind 1 while the request's binding is
 * current, commit a boundary (kind 2) when only decoder counts moved, else reject (kind 0). */
OVRA_API OvraDecoderTransitionResult ovra_resolve_video_decoder_transition(OvraPlayer* player,
                                                                           const OvraDecoderTransitionRequest* request,
                                                                           const struct AVPacket* first_packet);
/* The timing contract of a decoded subtitle (subtitle is FFmpeg's AVSubtitle) into *contract:
 * its start through the lanes' chain and its display window; a window without a usable end lasts
 * 5 s for bitmap codecs, 3 s otherwise. 1 filled; 0 for NULL or without a subtitle decoder. */
OVRA_API int32_t ovra_resolve_subtitle_timing_contract(OvraPlayer* player, const struct AVPacket* packet,
                                                       const void* subtitle, OvraSubtitleTimingContract* contract);

/* Blu-ray audio runtime. Modes: 0 primary, 1 compatible fallback, 2 DTS core only.
 * The mode an audio stream runs in: a requested mode other than 0 (or a NULL player, an unknown
 * stream) is returned as it is; the player's mode 2 wins; otherwise 2 for a DTS stream of 3 or
 * more channels on a disc read through libbluray while the compatible-audio preference is on,
 * else 0. */
OVRA_API int32_t ovra_resolve_bluray_audio_runtime_mode_for_stream(OvraPlayer* player, int32_t stream,
                                                                   int32_t requested_mode);
/* Channels the host receives for a decoded count: at most 8, 2 for a count below 1; on a
 * libbluray disc whose selected DTS stream runs in mode 2, 2. Counts below 3 stay as they are. */
OVRA_API int32_t ovra_resolve_bluray_audio_output_channels(OvraPlayer* player, int32_t channels);
/* At a clip boundary of a libbluray playlist the playing audio track moved from old_stream to
 * new_stream: the decoder is flushed and follows it. 1 remapped; 0 not (not a libbluray disc,
 * equal or negative indices, a track the user chose, a transition running, the decoder no
 * longer on old_stream). */
OVRA_API int32_t ovra_commit_bluray_clip_boundary_audio_remap(OvraPlayer* player, int32_t old_stream,
                                                              int32_t new_stream);
/* The Blu-ray audio decoder failed before the first audible output (caller holds the audio
 * decoder lock): tries the fallbacks of the current mode in order (DTS core only, a compatible
 * track, the primary again), reopening the decoder on each, and restores the failed path when all
 * fail. 1 a fallback or the restored path plays; 0 nothing was tried (no player or medium, audio
 * already heard, not a Blu-ray policy, a user-selected track, no attempt, a transition running)
 * or the restore failed too (audio is then switched off, status 5). */
OVRA_API int32_t ovra_try_bluray_audio_startup_fallback_locked(OvraPlayer* player, const char* reason, int32_t error);
/* Forgets that audio was heard, when the host last reported its clock and the start-up fallbacks
 * run so far; with reset_stream the runtime stream becomes the selected stream (-1 when none) and
 * the mode 0. */
OVRA_API void ovra_reset_audio_startup_state(OvraPlayer* player, int32_t reset_stream);

/* Video output gates between the decode threads and the seek machinery. Lanes are bit values:
 * 1 video, 2 audio, 4 subtitle (other values give 0). An epoch is the seek epoch a lane's
 * packets were read under (seek generation + 1); "committed" is the epoch of the last landed
 * seek. A presentation lease is the player's lifecycle lock: hold it only while a frame's time
 * is corrected, never across a host callback or a wait. NULL (and a missing out pointer) gives
 * 0, or does nothing. */
/* 1 when a video stream is selected and its decoder works. */
OVRA_API int32_t ovra_has_working_video_decoder(OvraPlayer* player);
/* 1 when the video lane runs: its decoder works or the Dolby Vision bypass routes it to slot 12. */
OVRA_API int32_t ovra_video_lane_active(OvraPlayer* player);
/* 1 when an audio stream is selected and its decoder is open and not muted. */
OVRA_API int32_t ovra_has_working_audio_decoder(OvraPlayer* player);
/* 1 when a seek preroll must wait for video: the video lane is active, or a video flush or
 * decoder reopen is pending and the video decode thread runs. */
OVRA_API int32_t ovra_seek_preroll_needs_video(OvraPlayer* player);
/* 1 when a seek preroll must wait for audio: an audio decoder is open (or a seek flush reopens
 * it on a running audio thread) and not muted, the policy does not disable the audio preroll
 * (the Blu-ray profiles do), and the policy has audio preroll seconds or the video lane is
 * active. 0 otherwise and for NULL. Lock-free. */
OVRA_API uint8_t ovra_seek_preroll_needs_audio(OvraPlayer* player);
/* Publishes a video flush outside a seek: action 1 (flush) or 2 (reopen) with mode 3, or action
 * 2 with mode 4, and the binding it belongs to. steady_wait (mode 3): the video thread waits for
 * a keyframe after the flush; reset_output: the seek preroll, grace frames and pre-seek frame
 * fence are cleared. 1 published (a mode-4 reopen that finds a seek or transition pending is
 * kept and published when it ends), 0 refused. */
OVRA_API int32_t ovra_publish_nonseek_video_flush_command(OvraPlayer* player, const OvraVideoFlushCommand* command,
                                                          int32_t steady_wait, int32_t reset_output);
/* A decode thread's check before its next packet of epoch: 1 with *command filled (zeroed
 * otherwise) when the lane must flush now. For the video lane the command carries the typed
 * transition (reopen when action is 2), and the video decoder lock is then held by the calling
 * thread until ovra_complete_seek_lane_flush. */
OVRA_API int32_t ovra_begin_seek_lane_flush(OvraPlayer* player, uint32_t lane, int64_t epoch,
                                            OvraVideoFlushCommand* command);
/* Ends a flush begun by ovra_begin_seek_lane_flush on the same thread: the lane's pending flush
 * is cleared when it is still the one begun, and a video decoder lock it holds is released. */
OVRA_API void ovra_complete_seek_lane_flush(OvraPlayer* player, uint32_t lane, const OvraVideoFlushCommand* command);
/* Blocks while a seek operation is published or being applied; 1 when no abort is requested and
 * epoch is then the committed one. */
OVRA_API int32_t ovra_wait_for_seek_presentation_lane(OvraPlayer* player, uint32_t lane, int64_t epoch);
/* 1 with the lease taken (*held = 1) when no abort is requested, no seek operation is active and
 * epoch is the committed one; 0 with *held = 0 otherwise. End it with
 * ovra_end_seek_presentation_lease. */
OVRA_API int32_t ovra_begin_seek_presentation_lease(OvraPlayer* player, uint32_t lane, int64_t epoch, uint8_t* held);
/* As ovra_begin_seek_presentation_lease for video, also requiring binding to equal the current
 * video binding (ovra_video_ts_authority_capture_binding). */
OVRA_API int32_t ovra_begin_video_presentation_lease(OvraPlayer* player, int64_t epoch,
                                                     const OvraVideoTsBinding* binding, uint8_t* held);
/* Ends a lease when held is non-zero (on the thread that took it). */
OVRA_API void ovra_end_seek_presentation_lease(OvraPlayer* player, uint8_t held);
/* Takes and at once ends a presentation lease: 1 when output for the epoch may proceed now. */
OVRA_API int32_t ovra_seek_presentation_lane_allows_output(OvraPlayer* player, uint32_t lane, int64_t epoch);
/* Opens an output callback: 1 with a non-zero *token when it may run (no abort, no seek
 * admission waiting, no deferred seek, no seek requested, epoch committed), else 0 and *token =
 * 0. While it is open a seek admission waits, and a receipt-less seek asked for on this thread is
 * deferred until the callbacks end. No lock is held in between. */
OVRA_API int32_t ovra_begin_seek_output_callback(OvraPlayer* player, uint32_t lane, int64_t epoch, uint64_t* token);
/* As ovra_begin_seek_output_callback for video, also requiring binding to equal the current
 * video binding. */
OVRA_API int32_t ovra_begin_video_output_callback(OvraPlayer* player, int64_t epoch, const OvraVideoTsBinding* binding,
                                                  uint64_t* token);
/* Ends the output callback of a token this thread opened (tokens may end in any order); 0 and
 * unknown tokens do nothing. */
OVRA_API void ovra_end_seek_output_callback(OvraPlayer* player, uint64_t token);
/* Runs the seek deferred from inside an output callback, once no output callback of the player
 * is open (the lanes call it after each callback). */
OVRA_API void ovra_dispatch_deferred_seek_after_output_callbacks(OvraPlayer* player);
/* Ends an active video output catch-up: completed for reason 1, retired for any other reason
 * (3 binding changed, 4 epoch changed, 5 seek machinery busy or cleared); the reason is kept. */
OVRA_API void ovra_retire_video_output_catchup_state(OvraPlayer* player, int32_t reason);
/* Why the video output catch-up is no longer valid: 0 valid or none active, 1 its target was
 * reached (the newest video output of its generation within 1 ms of it), 3 the binding changed,
 * 4 the committed epoch changed, 5 the seek machinery is busy or the audio/video set-up changed
 * (and for NULL). Call inside a presentation lease. */
OVRA_API int32_t ovra_video_output_catchup_invalid_reason_locked(OvraPlayer* player);
/* Clears the catch-up: an active one is retired with reason 5, an empty record is zeroed, an
 * ended one is left as it is. */
OVRA_API void ovra_clear_video_output_catchup_state(OvraPlayer* player);
/* The video thread delivered a frame of epoch (>= 1, the committed one) and binding (its epoch
 * word equal to epoch, and the current binding) at pts seconds with its duration: the delivered
 * video tail grows to pts + duration (pts alone without a positive duration); it never shrinks
 * within an epoch. Anything else is ignored. */
OVRA_API void ovra_note_video_content_delivered(OvraPlayer* player, int64_t epoch, const OvraVideoTsBinding* binding,
                                                double pts, double duration);
/* The video thread held back a frame of epoch at pts seconds with its duration (both finite,
 * the duration positive) under the seek preroll. When epoch belongs to the applied seek to the end
 * (its target within 2 ms of the duration or past it, no seek published or queued) and binding is
 * current with that seek's source, the frame becomes the epoch's empty-tail candidate; when the
 * landing lies within 2 ms of the duration and the frame's end comes within 1 ms of the video
 * stream's expected end, the epoch's empty tail is confirmed: its end-of-stream drain completes
 * with no delivered video. Anything else (NULL included) is ignored. */
OVRA_API void ovra_note_video_empty_tail_seek_candidate(OvraPlayer* player, int64_t epoch,
                                                        const OvraVideoTsBinding* binding, double pts, double duration);
/* A decoded video frame of the committed epoch, under the current binding, went to the host: the
 * terminal-frame count grows (wrapping to 1) and the empty-tail candidate is dropped. Anything
 * else (NULL included) is ignored. */
OVRA_API void ovra_note_video_terminal_decoded_frame(OvraPlayer* player, int64_t epoch,
                                                     const OvraVideoTsBinding* binding);
/* The prepared seek target's state (0 none, 1 pending, 2 accepted), with its target (NaN when
 * none) and seek generation written through the non-NULL pointers; NULL gives 0, NaN and 0. */
OVRA_API uint32_t ovra_get_prepared_target_acceptance_state(OvraPlayer* player, double* target,
                                                            uint64_t* seek_generation);

/* ---- Packet queue --------------------------------------------------------------------- */
/* A bounded FIFO of FFmpeg packets from the read thread (the only producer) to one decode
 * thread (the only consumer). Bounds: a packet count (capacity; the reserve put may go to twice
 * it) and a byte limit (0 = 256 MiB); an empty queue always takes one packet however large.
 * Packets are moved in and out, never copied; "refused" leaves the packet with the caller. The
 * queue record is the player's; puts and gets take its own lock, the _locked calls expect the
 * caller to hold it. */
/* Initialises an empty queue of capacity packets: 0, or OVRA_ERR_INVALID for NULL. */
OVRA_API int32_t ovra_packet_queue_init(OvraPacketQueue* queue, int32_t capacity);
/* Frees every queued packet and the node free list. */
OVRA_API void ovra_packet_queue_destroy(OvraPacketQueue* queue);
/* Drops every queued packet and bumps the queue serial, so the consumer drops what it still
 * holds of the old serial. */
OVRA_API void ovra_packet_queue_flush(OvraPacketQueue* queue);
/* As ovra_packet_queue_flush with the queue's lock already held. */
OVRA_API void ovra_packet_queue_flush_locked(OvraPacketQueue* queue);
/* Aborts the queue for good (until the next init): puts are refused and a waiting get returns
 * OVRA_ERR_INVALID. */
OVRA_API void ovra_packet_queue_abort(OvraPacketQueue* queue);
/* While on, every put is refused (the packet stays with the caller). */
OVRA_API void ovra_packet_queue_set_drop_on_put(OvraPacketQueue* queue, int32_t on);
/* Wakes the queue's waiters after the external interrupt flag (the player's seek request)
 * changed. */
OVRA_API void ovra_packet_queue_notify_external_interrupt(OvraPacketQueue* queue);
/* Queues a packet tagged with epoch, blocking while the queue is full. 0 queued;
 * OVRA_ERR_INVALID refused (aborted, dropping, interrupted or a NULL argument). */
OVRA_API int32_t ovra_packet_queue_put(OvraPacketQueue* queue, struct AVPacket* packet, uint64_t epoch);
/* Called with the queue lock held just before a packet is linked; must not touch the queue. */
typedef void (*OvraPacketAdmissionTap)(void* context, struct AVPacket* packet);
/* As ovra_packet_queue_put, calling tap(context, packet) under the queue lock just before the
 * packet is linked; tap must not touch the queue. OVRA_ERR_INVALID also for a NULL tap. */
OVRA_API int32_t ovra_packet_queue_put_with_admission(OvraPacketQueue* queue, struct AVPacket* packet, uint64_t epoch,
                                                      OvraPacketAdmissionTap tap, void* context);
/* As ovra_packet_queue_put, only while the queue serial is expected_serial; answers on this
 * function's own scale: 0 queued, 1 refused, 2 serial changed, 3 no node. */
OVRA_API int32_t ovra_packet_queue_put_with_expected_serial(OvraPacketQueue* queue, struct AVPacket* packet,
                                                            uint64_t epoch, int32_t expected_serial);
/* As ovra_packet_queue_put without waiting: 0 queued, OVRA_ERR_INVALID full or refused. */
OVRA_API int32_t ovra_packet_queue_try_put(OvraPacketQueue* queue, struct AVPacket* packet, uint64_t epoch);
/* As ovra_packet_queue_try_put with the admission tap of ovra_packet_queue_put_with_admission. */
OVRA_API int32_t ovra_packet_queue_try_put_with_admission(OvraPacketQueue* queue, struct AVPacket* packet,
                                                          uint64_t epoch, OvraPacketAdmissionTap tap, void* context);
/* Queues without waiting against the reserve capacity, only while the serial and *generation
 * (read atomically) are the expected ones; this function's own scale: 0 queued, 1 full, 2
 * invalid or refused, 3 serial differs, 4 generation differs, 5 no node. */
OVRA_API int32_t ovra_packet_queue_try_put_with_byte_budget_reserve(OvraPacketQueue* queue, struct AVPacket* packet,
                                                                    uint64_t epoch, int32_t expected_serial,
                                                                    const uint64_t* generation,
                                                                    uint64_t expected_generation);
/* Queues the one empty in-band marker packet (no data, size 0): 0 queued; OVRA_ERR_INVALID
 * refused (not empty, a marker already queued, aborted or interrupted); -2, this function's
 * own, no node could be had. */
OVRA_API int32_t ovra_packet_queue_put_control(OvraPacketQueue* queue, struct AVPacket* packet, uint64_t epoch);
/* Blocks until a packet is queued, then moves the head packet into pkt (the caller's) and
 * writes its serial and epoch through the non-NULL pointers: 0, or OVRA_ERR_INVALID aborted or
 * a NULL argument. */
OVRA_API int32_t ovra_packet_queue_get(OvraPacketQueue* queue, struct AVPacket* pkt, int32_t* serial, uint64_t* epoch);
/* The pts of the newest queued packet in its stream time base, AV_NOPTS_VALUE when empty or
 * NULL. */
OVRA_API int64_t ovra_packet_queue_last_pts(OvraPacketQueue* queue);
/* Gives every queued packet the epoch (after a seek landed on packets read before it). */
OVRA_API void ovra_packet_queue_retag_epoch(OvraPacketQueue* queue, uint64_t epoch);
/* As ovra_packet_queue_retag_epoch with the queue's lock already held. */
OVRA_API void ovra_packet_queue_retag_epoch_locked(OvraPacketQueue* queue, uint64_t epoch);

/* The player's playback clock, an audio clock: the audio decode thread moves it to each
 * delivered frame until the host reports its own audio position; from then on it is "external"
 * and only host reports move it. Readers never lock. */
/* Initialises a clock at 0, rate 1, frame duration 1/30 s. */
OVRA_API void ovra_sync_init(OvraSyncClock* clock);
/* Sets the clock back to 0; the external mode is kept only while the host's audio output is
 * active. */
OVRA_API void ovra_sync_reset(OvraSyncClock* clock);
/* Switches the external mode on or off. */
OVRA_API void ovra_sync_set_external_clock(OvraSyncClock* clock, int32_t on);
/* Records whether the host's audio output runs (see ovra_sync_reset). */
OVRA_API void ovra_sync_set_audio_output_active(OvraSyncClock* clock, int32_t on);
/* Sets the clock to seconds unconditionally. */
OVRA_API void ovra_sync_update_audio_clock(OvraSyncClock* clock, double seconds);
/* Sets the clock to the host's position and switches the external mode on. */
OVRA_API void ovra_sync_push_external_audio_clock(OvraSyncClock* clock, double seconds);
/* Moves the clock to a decoded frame's time unless the clock is external: 1 stored, 0 not. */
OVRA_API int32_t ovra_sync_update_audio_clock_from_decode(OvraSyncClock* clock, double seconds);
/* The clock in seconds; 0.0 for NULL. */
OVRA_API double ovra_sync_get_audio_clock(OvraSyncClock* clock);
/* The video output gate for a frame at pts against the clock and the policy's thresholds: 0 =
 * drop the frame; otherwise deliver it (after 0 .. 1.0 s). */
OVRA_API double ovra_sync_compute_video_delay(OvraSyncClock* clock, const SyncPolicy* policy, double pts);
/* Sets the frame duration the gate uses; taken only for 0.001 < seconds < 1.0. */
OVRA_API void ovra_sync_set_frame_duration(OvraSyncClock* clock, double seconds);

/* Opens a decoder for stream into the slot (the player's): hardware decoding when allow_hwaccel
 * and the platform offers it, else software; dts_core_only decodes only the DTS core;
 * recovery_options relaxes the options for a retry; player supplies the configuration (NULL =
 * defaults). Decoder lock of that kind held. 0 opened; OVRA_ERR_DECODER no decoder, parameters
 * not copied or open failed; OVRA_ERR_NO_MEMORY no codec context. On failure the slot is
 * closed. */
OVRA_API int32_t ovra_decoder_open(OvraDecoderSlot* slot, const struct AVStream* stream, uint32_t allow_hwaccel,
                                   uint32_t dts_core_only, uint32_t recovery_options, OvraPlayer* player);
/* Closes the slot's decoder; safe on a closed slot. */
OVRA_API void ovra_decoder_close(OvraDecoderSlot* slot);
/* Flushes the slot's decoder (after a seek or a track switch). */
OVRA_API void ovra_decoder_flush(OvraDecoderSlot* slot);
/* 1 when stream is HEVC carrying a Dolby Vision profile 5 configuration, else 0. Pure. */
OVRA_API int32_t ovra_is_dolby_vision_profile5_stream(const struct AVStream* stream);
/* The back-off in milliseconds before the compressed Dolby Vision bypass retries a packet after
 * that many consecutive rejections: 0 for none, then 16, 32, 64 and 100 from then on. Pure. */
OVRA_API int32_t ovra_bypass_dispatch_rejection_backoff_milliseconds(uint32_t rejections);
/* The content hash (FNV-1a, 64-bit) of a compressed configuration record (hvcC, dvcC) of length
 * bytes; the offset basis for none. Pure. */
OVRA_API uint64_t ovra_compressed_config_content_hash(const uint8_t* bytes, int64_t length);

/* ---- Visible audio backpressure owner ------------------------------------------------- */
typedef struct FfiVisibleAudioBackpressureOwnerSnapshot {
    uint32_t owner;
    uint8_t reserved0[4];
    uint64_t seek_identity;
    uint64_t incarnation;
} FfiVisibleAudioBackpressureOwnerSnapshot;

OVRA_LAYOUT(sizeof(FfiVisibleAudioBackpressureOwnerSnapshot) == 24, "FfiVisibleAudioBackpressureOwnerSnapshot size");

/* The single checked writer of the backpressure owner (0 unarmed, 1 startup_video_owner, 2
 * steady_visible_owner, 3 audio_owner_released) for seek_identity, which must be the current seek
 * generation. With compare, only while the owner and incarnation are the expected ones. A current
 * steady_visible_owner is replaced only by unarmed or by a newer seek identity. 1 committed (the
 * new incarnation, even, written to *incarnation when non-NULL), 0 refused. */
OVRA_API int32_t ovra_commit_visible_audio_backpressure_owner(OvraPlayer* player, int32_t compare,
                                                              uint32_t expected_owner, uint64_t expected_incarnation,
                                                              uint32_t owner, int64_t seek_identity,
                                                              uint64_t* incarnation);
/* Commits the backpressure owner without a compare: 1 committed, 0 refused. */
OVRA_API int32_t ovra_set_visible_audio_backpressure_owner(OvraPlayer* player, uint32_t owner, int64_t seek_identity);
/* As ovra_set_visible_audio_backpressure_owner, writing the new incarnation; 0 for a NULL
 * incarnation. */
OVRA_API int32_t ovra_core_internal_set_visible_audio_backpressure_owner(OvraPlayer* player, uint32_t owner,
                                                                         int64_t seek_identity, uint64_t* incarnation);
/* Commits the owner only while the current owner and incarnation are the expected ones (and
 * seek_identity is the owner's); 0 refused, also for expected_incarnation 0 or a NULL
 * incarnation. */
OVRA_API int32_t ovra_core_internal_compare_exchange_visible_audio_backpressure_owner(
    OvraPlayer* player, uint32_t expected_owner, uint64_t expected_incarnation, uint32_t owner, int64_t seek_identity,
    uint64_t* incarnation);
/* Copies owner, seek identity (negative read as 0) and incarnation into *snapshot: 1, or 0 for a
 * NULL argument. */
OVRA_API int32_t ovra_core_internal_get_visible_audio_backpressure_owner_snapshot(
    OvraPlayer* player, FfiVisibleAudioBackpressureOwnerSnapshot* snapshot);

/* ---- Transport audio debt and the residual audio producer gate ------------------------ */
/* Audio the host already queued may outlive a seek on transport-stream sources. An embedding that
 * owns the audio output declares such a debt for the open medium (and a landed seek), binds a
 * lease to it (which closes the residual audio producer gate: the engine's audio lane holds its
 * output, and the backpressure owner becomes startup_video_owner), reports evidence as the debt
 * drains, and acknowledges the end. Every terminal event of the player ends an open operation
 * with a reason: seek publication 5, abort and teardown 4, Completed 4, Error 3, its deadline 2.
 * Only a debt-capable sync policy admits operations: the MPEG-TS profile (profile 3, debt class
 * 3) with a positive debt window and deadline horizon.
 *
 * States: 1 open, 2 lease bound, 3 evidence stage A, 4 post-release, 5 terminal. Reasons: 1
 * released, 2 deadline expired, 3 failed, 4 cancelled, 5 superseded. Kinds: 1 without a seek, 2
 * bound to a seek. Evidence kinds: 1 stage A (from 2), 2 post-release (from 3; the gate moves to
 * stage 3), 3 released (from 4; ends with reason 1), 4 back to lease bound (from 3 or 4), 5
 * failed (any open state; reason 3). */
struct OvraTransportAudioDebtSnapshot {
    uint32_t version_major; /* 0: 1 */
    uint32_t version_minor; /* 4: 1 */
    uint32_t kind;
    uint32_t mode;
    uint32_t state;
    uint32_t terminal_reason;
    uint32_t reported_state;       /* 24: state 1..4; 5 terminal, cleanup not acknowledged; else 0 */
    uint32_t cleanup_acknowledged; /* 28 */
    uint32_t gate_stage;           /* 32: 2 lease gate closed, 3 post-release */
    uint8_t reserved0[4];
    uint64_t operation_id; /* 40 */
    uint64_t operation_token;
    uint64_t session_generation;          /* 56 */
    uint64_t seek_operation_id;           /* 64 */
    uint64_t seek_operation_generation;   /* 72 */
    uint64_t seek_generation;             /* 80 */
    uint64_t lease_id;                    /* 88 */
    uint64_t gate_token;                  /* 96 */
    uint64_t audio_epoch;                 /* 104 */
    uint64_t owner_incarnation;           /* 112: the owner the lease published */
    uint64_t start_owner_seek_generation; /* 120: the owner at begin */
    uint64_t start_owner_incarnation;     /* 128 */
    int64_t deadline_remaining_us;        /* 136: 0 when passed or terminal with a reason */
    int64_t debt_window_remaining_us;     /* 144: min(debt window, time left) */
};

OVRA_LAYOUT(sizeof(OvraTransportAudioDebtSnapshot) == 152, "OvraTransportAudioDebtSnapshot size");
OVRA_LAYOUT(offsetof(OvraTransportAudioDebtSnapshot, reported_state) == 24, "OvraTransportAudioDebtSnapshot.reported");
OVRA_LAYOUT(offsetof(OvraTransportAudioDebtSnapshot, operation_id) == 40,
            "OvraTransportAudioDebtSnapshot.operation_id");
OVRA_LAYOUT(offsetof(OvraTransportAudioDebtSnapshot, seek_operation_id) == 64,
            "OvraTransportAudioDebtSnapshot.seek_operation_id");
OVRA_LAYOUT(offsetof(OvraTransportAudioDebtSnapshot, owner_incarnation) == 112,
            "OvraTransportAudioDebtSnapshot.owner_incarnation");
OVRA_LAYOUT(offsetof(OvraTransportAudioDebtSnapshot, deadline_remaining_us) == 136,
            "OvraTransportAudioDebtSnapshot.deadline_remaining_us");

/* The session generation of the open medium, or 0 when no operation may begin (no open medium,
 * an open in flight, teardown, destruction, abort, a reserved error publication, or a state
 * outside Ready .. Buffering). */
OVRA_API uint64_t ovra_core_internal_get_transport_audio_debt_session_generation(OvraPlayer* player);
/* Begins an operation for the session and seek generation (0 = none; else the current one, whose
 * seek has landed), mode 1 or 2. 1 begun, 2 already active for this seek (the same operation in
 * *snapshot), 3 begun or active but already terminal, 4 the sync policy allows no debt, 5 no
 * matching seek operation, 6 not current or busy, 0 bad arguments. An open older operation ends
 * with reason 5. */
OVRA_API int32_t ovra_core_internal_begin_transport_audio_debt_operation(OvraPlayer* player,
                                                                         uint64_t session_generation,
                                                                         int64_t seek_generation, uint32_t mode,
                                                                         OvraTransportAudioDebtSnapshot* snapshot);
/* Binds a lease (gate_token non-zero, audio_epoch even and current) to the named open operation:
 * closes the residual gate with stage 2 and publishes startup_video_owner for its seek. 1 bound,
 * 2 already bound with these values, 3 no such operation or not allowed now, 4 terminal, 5
 * refused, 0 bad arguments. */
OVRA_API int32_t ovra_core_internal_bind_transport_audio_debt_lease_if_current(
    OvraPlayer* player, uint64_t operation_id, uint64_t operation_token, uint64_t gate_token, uint64_t audio_epoch,
    OvraTransportAudioDebtSnapshot* snapshot);
/* Submits evidence of kind 1 .. 5 (see above) naming the bound lease (all zero before a lease is
 * bound, where only kind 5 is legal). 1 applied, 2 already in that stage, 3 mismatch, 4 illegal in
 * this stage, 5 terminal, 0 bad arguments. Waits, holding no lock and for at most 50 ms, for a
 * seek deferred from an output callback to be dispatched first. */
OVRA_API int32_t ovra_core_internal_submit_transport_audio_debt_evidence_if_current(
    OvraPlayer* player, uint64_t operation_id, uint64_t operation_token, uint64_t lease_id, uint64_t gate_token,
    uint64_t owner_incarnation, uint32_t evidence_kind, OvraTransportAudioDebtSnapshot* snapshot);
/* The named operation into *snapshot: 1 current and open, 2 current and terminal, 3 no such
 * operation, 0 bad arguments. */
OVRA_API int32_t ovra_core_internal_get_transport_audio_debt_operation_snapshot(
    OvraPlayer* player, uint64_t operation_id, uint64_t operation_token, OvraTransportAudioDebtSnapshot* snapshot);
/* Acknowledges the cleanup of a terminal operation: 1 acknowledged, 2 already, 3 no such
 * operation, 4 not terminal, 0 bad arguments. */
OVRA_API int32_t ovra_core_internal_ack_transport_audio_debt_terminal_cleanup_if_current(
    OvraPlayer* player, uint64_t operation_id, uint64_t operation_token, OvraTransportAudioDebtSnapshot* snapshot);
/* Closes the residual audio producer gate with kind 1 or 3 for the current seek generation and the
 * current, even audio epoch; *gate_generation gets its generation. 1 closed (or already closed
 * with the same values), 0 refused. Kind 3 needs a debt-capable policy, kind 1 a remote Blu-ray
 * profile. */
OVRA_API int32_t ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(OvraPlayer* player, uint32_t kind,
                                                                                     int64_t seek_generation,
                                                                                     uint64_t audio_epoch,
                                                                                     uint64_t token,
                                                                                     uint64_t* gate_generation);
/* Opens the gate closed with these values (kind 1 .. 3): 1 opened or already open, 0 mismatch or
 * bad arguments. */
OVRA_API int32_t ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(OvraPlayer* player, uint32_t kind,
                                                                                    int64_t seek_generation,
                                                                                    uint64_t token,
                                                                                    uint64_t gate_generation);

/* ---- Video packet backlog trim and the output catch-up floor -------------------------- */
/* Lets late remote video catch up with the audio master without a seek. */
struct OvraVideoBacklogTrimResult {
    uint64_t seek_generation; /* the current one */
    uint64_t dropped;
};

OVRA_LAYOUT(sizeof(OvraVideoBacklogTrimResult) == 16, "OvraVideoBacklogTrimResult size");

/* Drops queued video packets of a remote file-like medium that can no longer be shown in time:
 * the queue is kept from the last keyframe before the first packet inside [master - max(late
 * tolerance, 0.05), master + ahead]; with a keyframe kept the decoder is flushed (or reopened)
 * onto a new queue serial, with none left the video waits for the next keyframe. The end-of-stream
 * marker is never dropped. 1 trimmed, 2 nothing to trim, 3 not eligible (not a remote file-like
 * audio/video medium), 4 seek_generation is not current, 5 busy (a seek or video flush pending),
 * 0 bad arguments (master finite and >= 0, tolerance finite and > 0, ahead finite and >= 0). */
OVRA_API int32_t ovra_core_internal_trim_remote_file_like_video_packet_backlog(
    OvraPlayer* player, int64_t seek_generation, OvraVideoBacklogTrimResult* result, double master_seconds,
    double late_tolerance_seconds, double ahead_seconds);
/* The Blu-ray form of the trim: the number of packets dropped, 0 when nothing was done (not a
 * Blu-ray timeline, busy or nothing to trim), 2 when no queued packet has a usable time. */
OVRA_API int32_t ovra_core_internal_trim_remote_bluray_video_packet_backlog(OvraPlayer* player, double master_seconds,
                                                                            double late_tolerance_seconds,
                                                                            double ahead_seconds);

struct OvraVideoOutputCatchupResult {
    uint64_t owner_revision; /* 0 when nothing was armed */
    uint64_t seek_generation;
    double origin_seconds;
    double requested_floor_seconds;
    double applied_floor_seconds;
    uint32_t max_drops;
    uint8_t reserved0[4];
};

OVRA_LAYOUT(sizeof(OvraVideoOutputCatchupResult) == 48, "OvraVideoOutputCatchupResult size");
OVRA_LAYOUT(offsetof(OvraVideoOutputCatchupResult, max_drops) == 40, "OvraVideoOutputCatchupResult.max_drops");

struct OvraVideoOutputCatchupSnapshot {
    uint64_t owner_revision;
    uint64_t seek_generation;
    uint32_t reason; /* 1 reached, 2 drops used up, 3 binding, 4 epoch, 5 busy or cleared, 6 retired, 7 superseded */
    uint8_t reserved0[4];
    double applied_floor_seconds; /* NaN when none */
    uint32_t frames_dropped;
    uint32_t max_drops;
};

OVRA_LAYOUT(sizeof(OvraVideoOutputCatchupSnapshot) == 40, "OvraVideoOutputCatchupSnapshot size");
OVRA_LAYOUT(offsetof(OvraVideoOutputCatchupSnapshot, applied_floor_seconds) == 24,
            "OvraVideoOutputCatchupSnapshot.applied_floor_seconds");

/* Arms the output catch-up floor of a remote HDR MP4 while Playing: decoded frames more than 1 ms
 * below the floor (master - max(late tolerance, 0.05), at most the last output time plus the
 * warm-up length) are dropped, up to a maximum, until the video reaches it. 1 armed, 2 already
 * armed for this epoch at or above this floor, 3 no catch-up needed, 4 not eligible, 5 the
 * compressed bypass is armed, 6 seek_generation not current, 7 no last video output of this
 * generation, 8 busy, 0 bad arguments. */
OVRA_API int32_t ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(
    OvraPlayer* player, int64_t seek_generation, OvraVideoOutputCatchupResult* result, double master_seconds,
    double late_tolerance_seconds);
/* The catch-up owner of that revision into *snapshot (the current owner when it is another): 1
 * armed, 2 completed, 3 ended, 4 not this owner; 0 for NULL or revision 0. */
OVRA_API int32_t ovra_core_internal_get_video_output_catchup_owner(OvraPlayer* player, uint64_t owner_revision,
                                                                   int64_t seek_generation,
                                                                   OvraVideoOutputCatchupSnapshot* snapshot);
/* Retires that catch-up owner: 1 retired now, 2 it had already ended, 3 not this owner; 0 for
 * NULL or revision 0. */
OVRA_API int32_t ovra_core_internal_retire_video_output_catchup_owner(OvraPlayer* player, uint64_t owner_revision,
                                                                      int64_t seek_generation);

/* ---- Fault injection and barriers (tests only) ---------------------------------------- */
typedef struct FfiEofDecoderInputDispatchSnapshot {
    uint32_t dispatch_count;
    uint32_t stale_epoch_dispatch_count;
    uint32_t last_stale_worker;
    uint8_t reserved0[4];
    uint64_t last_stale_drain_generation;
    uint64_t last_stale_epoch;
    uint64_t current_epoch_at_stale;
} FfiEofDecoderInputDispatchSnapshot;

OVRA_LAYOUT(sizeof(FfiEofDecoderInputDispatchSnapshot) == 40, "FfiEofDecoderInputDispatchSnapshot size");

typedef struct FfiPhysicalSeekFaultSnapshot {
    uint64_t armed_generation;
    uint32_t consult_count;
    uint32_t fired_count;
    uint64_t last_transaction_id;
    uint64_t last_seek_generation;
} FfiPhysicalSeekFaultSnapshot;

OVRA_LAYOUT(sizeof(FfiPhysicalSeekFaultSnapshot) == 32, "FfiPhysicalSeekFaultSnapshot size");

/* Test barrier: arms once a wait in the next guarded commit to target_state (0 .. 7) whose
 * allowed-from mask equals guard_mask; the commit waits until released or aborted. 1 armed; 0
 * already armed or a bad argument (token 0 or all ones, mask 0). */
OVRA_API int32_t ovra_test_set_state_commit_barrier(OvraPlayer* player, uint64_t token, uint32_t target_state,
                                                    uint32_t guard_mask);
/* Test barrier: releases the armed barrier of that token. 1 released, 0 not armed with it. */
OVRA_API int32_t ovra_test_release_state_commit_barrier(OvraPlayer* player, uint64_t token);
/* Test hook: the player's sync policy counts as debt-capable for the transport audio debt, with
 * this debt window and deadline horizon (seconds, both positive), whatever its medium; 0 and 0 end
 * the forcing. 1 done, 0 bad arguments. */
OVRA_API int32_t ovra_test_force_transport_audio_debt_policy(OvraPlayer* player, double window_seconds,
                                                             double horizon_seconds);
/* Drain faults and barriers. Each arms once (1 armed, 0 already armed or a bad argument) and
 * disarms when used; a barrier holds in 100 ms slices until released or the player aborts. */
/* Arms a fault on a worker (bit 2 or more) for a drain generation (non-zero) and seek epoch (at
 * least 1): kind 1 makes it report failure, kind 2 stall until the drain ends. deadline_us (0 for
 * kind 1) gives the stalled drain its own deadline span instead of 5 s when above 0. */
OVRA_API int32_t ovra_test_arm_eof_drain_fault(OvraPlayer* player, uint32_t worker, int32_t kind,
                                               uint64_t drain_generation, uint64_t seek_epoch, int64_t deadline_us);
/* Holds the drain whose generation is token at its deadline until released, or until it ends,
 * a lane fails, every lane drained or the player aborts. */
OVRA_API int32_t ovra_test_set_eof_timeout_barrier(OvraPlayer* player, uint64_t token);
/* Releases the timeout barrier once the drain entered it: 1 released, 0 not armed for token or
 * not entered yet. */
OVRA_API int32_t ovra_test_release_eof_timeout_barrier(OvraPlayer* player, uint64_t token);
/* Holds the drain whose generation is token, once a lane failed, until released (or it ends,
 * every lane drained or the player aborts). */
OVRA_API int32_t ovra_test_set_eof_failure_barrier(OvraPlayer* player, uint64_t token);
/* Releases the failure barrier armed for token: 1 or 0. */
OVRA_API int32_t ovra_test_release_eof_failure_barrier(OvraPlayer* player, uint64_t token);
/* Holds the worker (2 or 4) at its end-of-input hand-over for drain generation token; clears the
 * dispatch counters. */
OVRA_API int32_t ovra_test_set_eof_decoder_input_barrier(OvraPlayer* player, uint32_t worker, uint64_t token);
/* Releases the end-of-input barrier armed for that worker and token: 1 or 0. */
OVRA_API int32_t ovra_test_release_eof_decoder_input_barrier(OvraPlayer* player, uint32_t worker, uint64_t token);
/* The end-of-input dispatch counters; zeros for NULL. */
OVRA_API FfiEofDecoderInputDispatchSnapshot ovra_test_get_eof_decoder_input_dispatch_snapshot(OvraPlayer* player);
/* Test hook: mode 1 makes the next opens treat the selected video stream as Dolby Vision profile
 * 5 (0 clears it). 0, or OVRA_ERR_INVALID for NULL. */
OVRA_API int32_t ovra_test_force_video_bypass(OvraPlayer* player, int32_t mode);
/* Test hook: the physical seek of that seek generation fails once, before any IO (the seek
 * answers OVRA_ERR_FAILED and playback keeps its position). 1 armed; 0 for NULL, generation 0
 * or while a fault is armed. */
OVRA_API int32_t ovra_test_arm_physical_seek_failure(OvraPlayer* player, uint64_t seek_generation);
/* Test hook: the physical seek fault counters (zeroed for NULL). */
OVRA_API FfiPhysicalSeekFaultSnapshot ovra_test_get_physical_seek_fault_snapshot(OvraPlayer* player);
/* Test hook: the physical seek of that seek generation waits (diagnostic
 * "ovra_test_physical_seek_barrier_entered") until released or aborted. 1 armed; 0 for NULL, a
 * generation not above the current one, or an armed barrier not yet entered. */
OVRA_API int32_t ovra_test_set_physical_seek_barrier(OvraPlayer* player, uint64_t seek_generation);
/* Test hook: releases the barrier entered by that generation. 1 released, else 0. */
OVRA_API int32_t ovra_test_release_physical_seek_barrier(OvraPlayer* player, uint64_t seek_generation);
/* Test hook: the remote Matroska seek of that seek generation fails after it touched the IO
 * (once). 1 armed; 0 for NULL, generation 0 or another one still armed. */
OVRA_API int32_t ovra_test_arm_remote_matroska_post_mutation_failure(OvraPlayer* player, uint64_t seek_generation);
/* Test hook: one audio frame of seek epoch `epoch` (at least 1) gets time 0 (mode 1) or -0.25 s,
 * rejected (mode 2); arming again replaces the fault and forgets its applied, rejected and
 * released tokens. 1 armed; 0 for NULL, token 0, epoch below 1 or another mode. */
OVRA_API int32_t ovra_test_arm_audio_pts_fault(OvraPlayer* player, uint64_t token, int64_t epoch, int32_t mode);
/* Test hook for the audio thread: for a frame of `epoch`, 1 with *pts and *reject set when the
 * armed fault of that epoch applies (once per arming); 0 otherwise (outputs untouched). */
OVRA_API int32_t ovra_test_apply_audio_pts_fault(OvraPlayer* player, int64_t epoch, uint8_t* reject, double* pts);
/* Test hook for the audio thread, after it rejected the frame of an applied mode-2 fault of
 * `epoch`: records the rejection, then waits (1 ms polls) until the fault is released, the
 * committed seek epoch moves on, the fault is armed again or the player aborts; then the fault
 * is disarmed. 1 after the wait; 0 at once for NULL or when no such rejection is in hand. */
OVRA_API int32_t ovra_test_complete_audio_pts_fault_rejection(OvraPlayer* player, int64_t epoch);
/* Test hook: ends the wait of the rejection of fault `token`. 1 released; 0 for NULL, token 0 or
 * a fault whose rejection was not recorded. */
OVRA_API int32_t ovra_test_release_audio_pts_fault(OvraPlayer* player, uint64_t token);
/* Test hook: the remote Matroska seek-failure rollback to rollback_seconds (reason
 * "test_remote_matroska_rollback_source_access_admission"): 0 restored or the demuxer restore's
 * error; -11 the source-access facts differ from `expected` (before or after the restore) or a
 * newer seek is pending; -7 skipped before any IO (no armed blocking-IO deadline, deadline_us
 * passed, or abort); -1 for NULL player or snapshot. *rollback_attempted: the restore ran. */
OVRA_API int32_t ovra_test_restore_remote_matroska_position_if_source_current(
    OvraPlayer* player, const OvraSourceAccessSnapshot* expected, uint64_t transaction_id, uint64_t seek_generation,
    int64_t deadline_us, uint8_t* rollback_attempted, double rollback_seconds);

#ifdef __cplusplus
}
#endif

#endif
