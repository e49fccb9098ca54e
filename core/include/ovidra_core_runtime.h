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
typedef struct OvraSourceAccessSnapshot OvraSourceAccessSnapshot;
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

/* 1 opened; 0 refused (NULL, or the player is being destroyed). */
OVRA_API int32_t ovra_begin_callback_dispatch(OvraPlayer* player, OvraCallbackDispatchFrame* frame);
OVRA_API void ovra_end_callback_dispatch(OvraCallbackDispatchFrame* frame);
/* 1 admitted; 0 refused (teardown begun or a stop deferred to the finalizer). */
OVRA_API int32_t ovra_begin_callback_operation(OvraPlayer* player, OvraCallbackOperationGuard* guard);
OVRA_API void ovra_end_callback_operation(OvraCallbackOperationGuard* guard);

/* Publishes a fatal error: the first since the last stop moves the player to Error and is
 * delivered to slot 6 once; later ones are logged as duplicates. */
OVRA_API void ovra_fire_error(OvraPlayer* player, int32_t code, const char* message);
/* Delivers a diagnostic event to slot 10; nothing for a NULL name. */
OVRA_API void ovra_emit_playback_diagnostic(OvraPlayer* player, const char* event,
                                            const struct FfiDiagnosticField* fields, int32_t count);
/* Non-zero when the state became Completed for that seek epoch and generation. */
OVRA_API int32_t ovra_commit_eof_completion_state(OvraPlayer* player, uint64_t seek_epoch, uint64_t seek_generation);

/* ---- Packet budget -------------------------------------------------------------------- */
OVRA_API int32_t ovra_compute_adaptive_packet_budget_mb(int32_t configured_mb, int64_t bit_rate, double seconds);
OVRA_API int32_t ovra_compute_bluray_audio_packet_capacity(int32_t base_count, int64_t byte_budget, int32_t enabled);
/* 1 applied; 0 refused (mb < 1 or a worker runs). */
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

OVRA_API int32_t ovra_media_worker_enter(OvraPlayer* player, uint32_t worker);
OVRA_API void ovra_media_worker_leave(OvraPlayer* player, uint32_t worker, int32_t unexpected);
OVRA_API int32_t ovra_media_worker_apply_eof_test_fault(OvraPlayer* player, uint32_t worker, uint64_t seek_epoch,
                                                        uint64_t drain_generation);
OVRA_API void ovra_media_worker_wait_eof_decoder_input_test_barrier(OvraPlayer* player, uint32_t worker,
                                                                    uint64_t drain_generation);
OVRA_API int32_t ovra_media_worker_begin_eof_decoder_input(OvraPlayer* player, uint32_t worker, uint64_t seek_epoch,
                                                           uint64_t drain_generation, OvraEofDecoderInputGuard* guard);
OVRA_API void ovra_media_worker_end_eof_decoder_input(OvraEofDecoderInputGuard* guard);
OVRA_API void ovra_media_worker_note_eof_decoder_input_dispatch(OvraPlayer* player, uint32_t worker,
                                                                uint64_t seek_epoch, uint64_t drain_generation);
OVRA_API void ovra_media_worker_note_eof_drained(OvraPlayer* player, uint32_t worker, uint64_t seek_epoch,
                                                 uint64_t drain_generation);
OVRA_API void ovra_media_worker_note_eof_failed(OvraPlayer* player, uint32_t worker, uint64_t seek_epoch,
                                                uint64_t drain_generation);

/* Thread bodies started by ovra_play; the argument is the player. */
OVRA_API void* ovra_read_thread(void* player);
OVRA_API void* ovra_video_decode_thread(void* player);
OVRA_API void* ovra_audio_decode_thread(void* player);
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

OVRA_API int32_t ovra_buffering_system_a_visible_continuity_is_recent(
    int64_t seek_generation, int32_t query_result, const struct FfiCompressedDvVisibleContinuity* continuity);
OVRA_API FfiSystemAVisibleLivenessSnapshot ovra_buffering_system_a_visible_liveness_snapshot(OvraPlayer* player,
                                                                                             int64_t seek_generation);

/* ---- Seek execution ------------------------------------------------------------------- */
/* 1 applied; 0 the operation is no longer published. */
OVRA_API int32_t ovra_apply_seek_operation(OvraPlayer* player, const OvraSeekOperation* operation, int32_t retag,
                                           double landed_seconds);
OVRA_API int32_t ovra_should_wait_video_keyframe_after_seek(OvraPlayer* player, const struct AVStream* stream);
OVRA_API int32_t ovra_should_use_transport_seek_recovery(OvraPlayer* player, const struct AVStream* stream);
OVRA_API double ovra_compute_effective_seek_preroll_seconds(OvraPlayer* player);
OVRA_API double ovra_compute_prepared_target_acceptance_tolerance_seconds(OvraPlayer* player);
OVRA_API void ovra_reset_clip_boundary_state(OvraPlayer* player);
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

OVRA_API void ovra_video_ts_authority_init(OvraVideoTsAuthority* authority);
OVRA_API void ovra_video_ts_authority_destroy(OvraVideoTsAuthority* authority);
OVRA_API void ovra_video_ts_authority_reset_profile(OvraVideoTsAuthority* authority, uint32_t profile);
OVRA_API void ovra_video_ts_authority_publish_binding(OvraPlayer* player);
OVRA_API OvraVideoTsBinding ovra_video_ts_authority_capture_binding(OvraPlayer* player);
OVRA_API int32_t ovra_video_ts_binding_matches(const OvraVideoTsBinding* a, const OvraVideoTsBinding* b);
OVRA_API uint32_t ovra_video_ts_authority_class(OvraVideoTsAuthority* authority);
OVRA_API void ovra_video_ts_authority_tap_video_packet(OvraPlayer* player, const struct AVPacket* packet);
OVRA_API uint32_t ovra_video_ts_authority_ingest_packet_sample(OvraVideoTsAuthority* authority, OvraPlayer* player,
                                                               const OvraVideoTsSample* sample,
                                                               const OvraVideoTsBinding* binding);
OVRA_API void ovra_video_ts_authority_note_grid_packet(OvraVideoTsAuthority* authority, OvraPlayer* player,
                                                       int64_t timestamp, uint32_t output_picture_number, uint8_t idr,
                                                       uint8_t sps_changed, const OvraVideoTsBinding* binding);
OVRA_API int32_t ovra_video_ts_authority_resolve_broken_dts(OvraVideoTsAuthority* authority, OvraPlayer* player,
                                                            int64_t decode_timestamp, const OvraVideoTsBinding* binding,
                                                            int64_t* pts);
OVRA_API uint32_t ovra_video_ts_authority_wait_for_class(OvraVideoTsAuthority* authority, OvraPlayer* player,
                                                         const OvraVideoTsBinding* binding, int64_t deadline_us,
                                                         uint32_t* reason);
OVRA_API OvraVideoTsBinding ovra_video_ts_authority_commit_seek_generation_locked(OvraPlayer* player,
                                                                                  int32_t video_flushed,
                                                                                  int32_t decoder_reopen,
                                                                                  int64_t seek_deadline_us);
OVRA_API OvraVideoTsBinding ovra_video_ts_authority_commit_decoder_boundary(OvraPlayer* player,
                                                                            int32_t decoder_reopened,
                                                                            const struct AVPacket* first_packet);
OVRA_API OvraVideoTsBinding ovra_video_ts_authority_commit_steady_state_migration(OvraPlayer* player,
                                                                                  uint32_t new_video_queue_serial,
                                                                                  int32_t reopen);
OVRA_API uint64_t ovra_video_ts_authority_request_cancel(OvraVideoTsAuthority* authority);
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

OVRA_API double ovra_normalize_stream_pts_for_index(OvraPlayer* player, int32_t stream_index, double pts);
OVRA_API double ovra_normalize_stream_pts(OvraPlayer* player, double pts);
OVRA_API double ovra_correct_clip_boundary_pts(OvraPlayer* player, const char* lane, double pts);
OVRA_API double ovra_plan_video_clip_boundary_pts(OvraPlayer* player, OvraVideoClipBoundaryPlan* plan, double pts);
OVRA_API void ovra_commit_video_clip_boundary_plan(OvraPlayer* player, const OvraVideoClipBoundaryPlan* plan);
OVRA_API double ovra_correct_transport_stream_discontinuity_pts(OvraPlayer* player, const char* lane,
                                                                int32_t stream_index, double pts);
OVRA_API double ovra_plan_video_transport_discontinuity_pts(OvraPlayer* player, int32_t stream_index,
                                                            OvraTransportRecoveryPlan* plan, double pts);
OVRA_API void ovra_commit_video_transport_recovery_plan(OvraPlayer* player, const OvraTransportRecoveryPlan* plan);
OVRA_API int32_t ovra_is_live_or_dtv_transport_recovery_path(OvraPlayer* player, const SyncPolicy* policy);
OVRA_API void ovra_reset_transport_stream_recovery_state(OvraPlayer* player);
OVRA_API void ovra_video_anchor_reset(OvraPlayer* player);
OVRA_API void ovra_video_anchor_rebind_generation(OvraPlayer* player, const OvraVideoTsBinding* binding);
OVRA_API OvraVideoAnchorSnapshot ovra_video_anchor_snapshot(OvraPlayer* player);
OVRA_API int64_t ovra_video_anchor_shift_us(OvraPlayer* player);
OVRA_API double ovra_video_anchor_apply(const OvraVideoAnchorSnapshot* snapshot, double pts);
OVRA_API int32_t ovra_video_anchor_commit(OvraPlayer* player, uint64_t expected_sequence, uint32_t kind,
                                          int64_t shift_us, int64_t reference_us, const OvraVideoTsBinding* binding);
OVRA_API OvraAudioSeekPtsAnchorSnapshot ovra_audio_seek_pts_anchor_snapshot(OvraPlayer* player);
OVRA_API void ovra_plan_video_anchor(OvraPlayer* player, OvraVideoAnchorPlan* plan, double pts);
OVRA_API int32_t ovra_commit_video_anchor_plan(OvraPlayer* player, const OvraVideoAnchorPlan* plan);
OVRA_API double ovra_adjust_output_pts(OvraPlayer* player, const char* lane, double pts);
OVRA_API double ovra_maybe_reanchor_output_pts(OvraPlayer* player, const char* lane, double pts);
OVRA_API OvraAudioOutputPtsVerdict ovra_resolve_audio_output_pts_after_seek(OvraPlayer* player, int32_t has_pts,
                                                                            double pts);
OVRA_API OvraDecoderTransitionResult ovra_resolve_video_decoder_transition(OvraPlayer* player,
                                                                           const OvraDecoderTransitionRequest* request,
                                                                           const struct AVPacket* first_packet);
OVRA_API int32_t ovra_resolve_subtitle_timing_contract(OvraPlayer* player, const struct AVPacket* packet,
                                                       const void* subtitle, OvraSubtitleTimingContract* contract);

/* ---- Blu-ray audio runtime ------------------------------------------------------------ */
OVRA_API int32_t ovra_resolve_bluray_audio_runtime_mode_for_stream(OvraPlayer* player, int32_t stream,
                                                                   int32_t requested_mode);
OVRA_API int32_t ovra_resolve_bluray_audio_output_channels(OvraPlayer* player, int32_t channels);
OVRA_API int32_t ovra_commit_bluray_clip_boundary_audio_remap(OvraPlayer* player, int32_t old_stream,
                                                              int32_t new_stream);
OVRA_API int32_t ovra_try_bluray_audio_startup_fallback_locked(OvraPlayer* player, const char* reason, int32_t error);
OVRA_API void ovra_reset_audio_startup_state(OvraPlayer* player, int32_t reset_stream);

/* ---- Video output, presentation leases and catch-up ----------------------------------- */
OVRA_API int32_t ovra_has_working_video_decoder(OvraPlayer* player);
OVRA_API int32_t ovra_video_lane_active(OvraPlayer* player);
OVRA_API int32_t ovra_has_working_audio_decoder(OvraPlayer* player);
OVRA_API int32_t ovra_seek_preroll_needs_video(OvraPlayer* player);
OVRA_API uint8_t ovra_seek_preroll_needs_audio(OvraPlayer* player);
OVRA_API int32_t ovra_publish_nonseek_video_flush_command(OvraPlayer* player, const OvraVideoFlushCommand* command,
                                                          int32_t steady_wait, int32_t reset_output);
OVRA_API int32_t ovra_begin_seek_lane_flush(OvraPlayer* player, uint32_t lane, int64_t epoch,
                                            OvraVideoFlushCommand* command);
OVRA_API void ovra_complete_seek_lane_flush(OvraPlayer* player, uint32_t lane, const OvraVideoFlushCommand* command);
OVRA_API int32_t ovra_wait_for_seek_presentation_lane(OvraPlayer* player, uint32_t lane, int64_t epoch);
OVRA_API int32_t ovra_begin_seek_presentation_lease(OvraPlayer* player, uint32_t lane, int64_t epoch, uint8_t* held);
OVRA_API int32_t ovra_begin_video_presentation_lease(OvraPlayer* player, int64_t epoch,
                                                     const OvraVideoTsBinding* binding, uint8_t* held);
OVRA_API void ovra_end_seek_presentation_lease(OvraPlayer* player, uint8_t held);
OVRA_API int32_t ovra_seek_presentation_lane_allows_output(OvraPlayer* player, uint32_t lane, int64_t epoch);
OVRA_API int32_t ovra_begin_seek_output_callback(OvraPlayer* player, uint32_t lane, int64_t epoch, uint64_t* token);
OVRA_API int32_t ovra_begin_video_output_callback(OvraPlayer* player, int64_t epoch, const OvraVideoTsBinding* binding,
                                                  uint64_t* token);
OVRA_API void ovra_end_seek_output_callback(OvraPlayer* player, uint64_t token);
OVRA_API void ovra_dispatch_deferred_seek_after_output_callbacks(OvraPlayer* player);
OVRA_API void ovra_retire_video_output_catchup_state(OvraPlayer* player, int32_t reason);
OVRA_API int32_t ovra_video_output_catchup_invalid_reason_locked(OvraPlayer* player);
OVRA_API void ovra_clear_video_output_catchup_state(OvraPlayer* player);
OVRA_API void ovra_note_video_content_delivered(OvraPlayer* player, int64_t epoch, const OvraVideoTsBinding* binding,
                                                double pts, double duration);
OVRA_API void ovra_note_video_empty_tail_seek_candidate(OvraPlayer* player, int64_t epoch,
                                                        const OvraVideoTsBinding* binding, double pts, double duration);
OVRA_API void ovra_note_video_terminal_decoded_frame(OvraPlayer* player, int64_t epoch,
                                                     const OvraVideoTsBinding* binding);
OVRA_API uint32_t ovra_get_prepared_target_acceptance_state(OvraPlayer* player, double* target,
                                                            uint64_t* seek_generation);

/* ---- Packet queue --------------------------------------------------------------------- */
/* A bounded FIFO of FFmpeg packets from the read thread to one decode thread. Packets are
 * moved in and out, never copied. "Refused" leaves the packet with the caller. */
OVRA_API int32_t ovra_packet_queue_init(OvraPacketQueue* queue, int32_t capacity);
OVRA_API void ovra_packet_queue_destroy(OvraPacketQueue* queue);
OVRA_API void ovra_packet_queue_flush(OvraPacketQueue* queue);
OVRA_API void ovra_packet_queue_flush_locked(OvraPacketQueue* queue);
OVRA_API void ovra_packet_queue_abort(OvraPacketQueue* queue);
OVRA_API void ovra_packet_queue_set_drop_on_put(OvraPacketQueue* queue, int32_t on);
OVRA_API void ovra_packet_queue_notify_external_interrupt(OvraPacketQueue* queue);
/* Blocking; 0 queued, -1 refused. */
OVRA_API int32_t ovra_packet_queue_put(OvraPacketQueue* queue, struct AVPacket* packet, uint64_t epoch);
typedef void (*OvraPacketAdmissionTap)(void* context, struct AVPacket* packet);
OVRA_API int32_t ovra_packet_queue_put_with_admission(OvraPacketQueue* queue, struct AVPacket* packet, uint64_t epoch,
                                                      OvraPacketAdmissionTap tap, void* context);
/* Blocking; 0 queued, 1 refused, 2 serial changed, 3 no node. */
OVRA_API int32_t ovra_packet_queue_put_with_expected_serial(OvraPacketQueue* queue, struct AVPacket* packet,
                                                            uint64_t epoch, int32_t expected_serial);
/* Non-blocking; 0 queued, -1 refused. */
OVRA_API int32_t ovra_packet_queue_try_put(OvraPacketQueue* queue, struct AVPacket* packet, uint64_t epoch);
OVRA_API int32_t ovra_packet_queue_try_put_with_admission(OvraPacketQueue* queue, struct AVPacket* packet,
                                                          uint64_t epoch, OvraPacketAdmissionTap tap, void* context);
/* Non-blocking against the reserve capacity: 0 queued, 1 full, 2 invalid or refused,
 * 3 serial differs, 4 generation differs, 5 no node. */
OVRA_API int32_t ovra_packet_queue_try_put_with_byte_budget_reserve(OvraPacketQueue* queue, struct AVPacket* packet,
                                                                    uint64_t epoch, int32_t expected_serial,
                                                                    const uint64_t* generation,
                                                                    uint64_t expected_generation);
/* One empty in-band marker: 0 queued, -1 refused, -2 no node. */
OVRA_API int32_t ovra_packet_queue_put_control(OvraPacketQueue* queue, struct AVPacket* packet, uint64_t epoch);
/* Blocking; 0 with the head packet moved into pkt, -1 aborted. */
OVRA_API int32_t ovra_packet_queue_get(OvraPacketQueue* queue, struct AVPacket* pkt, int32_t* serial, uint64_t* epoch);
OVRA_API int64_t ovra_packet_queue_last_pts(OvraPacketQueue* queue);
OVRA_API void ovra_packet_queue_retag_epoch(OvraPacketQueue* queue, uint64_t epoch);
OVRA_API void ovra_packet_queue_retag_epoch_locked(OvraPacketQueue* queue, uint64_t epoch);

/* ---- Sync clock ----------------------------------------------------------------------- */
OVRA_API void ovra_sync_init(OvraSyncClock* clock);
OVRA_API void ovra_sync_reset(OvraSyncClock* clock);
OVRA_API void ovra_sync_set_external_clock(OvraSyncClock* clock, int32_t on);
OVRA_API void ovra_sync_set_audio_output_active(OvraSyncClock* clock, int32_t on);
OVRA_API void ovra_sync_update_audio_clock(OvraSyncClock* clock, double seconds);
OVRA_API void ovra_sync_push_external_audio_clock(OvraSyncClock* clock, double seconds);
OVRA_API int32_t ovra_sync_update_audio_clock_from_decode(OvraSyncClock* clock, double seconds);
OVRA_API double ovra_sync_get_audio_clock(OvraSyncClock* clock);
/* 0 = drop the frame; otherwise deliver it (0 .. 1.0 s). */
OVRA_API double ovra_sync_compute_video_delay(OvraSyncClock* clock, const SyncPolicy* policy, double pts);
OVRA_API void ovra_sync_set_frame_duration(OvraSyncClock* clock, double seconds);

/* ---- Decoders ------------------------------------------------------------------------- */
OVRA_API int32_t ovra_decoder_open(OvraDecoderSlot* slot, const struct AVStream* stream, uint32_t allow_hwaccel,
                                   uint32_t dts_core_only, uint32_t recovery_options, OvraPlayer* player);
OVRA_API void ovra_decoder_close(OvraDecoderSlot* slot);
OVRA_API void ovra_decoder_flush(OvraDecoderSlot* slot);
OVRA_API int32_t ovra_is_dolby_vision_profile5_stream(const struct AVStream* stream);
OVRA_API int32_t ovra_bypass_dispatch_rejection_backoff_milliseconds(uint32_t rejections);
OVRA_API uint64_t ovra_compressed_config_content_hash(const uint8_t* bytes, int64_t length);

/* ---- Visible audio backpressure owner ------------------------------------------------- */
typedef struct FfiVisibleAudioBackpressureOwnerSnapshot {
    uint32_t owner;
    uint8_t reserved0[4];
    uint64_t seek_identity;
    uint64_t incarnation;
} FfiVisibleAudioBackpressureOwnerSnapshot;

OVRA_LAYOUT(sizeof(FfiVisibleAudioBackpressureOwnerSnapshot) == 24, "FfiVisibleAudioBackpressureOwnerSnapshot size");

OVRA_API int32_t ovra_commit_visible_audio_backpressure_owner(OvraPlayer* player, int32_t compare,
                                                              uint32_t expected_owner, uint64_t expected_incarnation,
                                                              uint32_t owner, int64_t seek_identity,
                                                              uint64_t* incarnation);
OVRA_API int32_t ovra_set_visible_audio_backpressure_owner(OvraPlayer* player, uint32_t owner, int64_t seek_identity);
OVRA_API int32_t ovra_core_internal_set_visible_audio_backpressure_owner(OvraPlayer* player, uint32_t owner,
                                                                         int64_t seek_identity, uint64_t* incarnation);
OVRA_API int32_t ovra_core_internal_compare_exchange_visible_audio_backpressure_owner(
    OvraPlayer* player, uint32_t expected_owner, uint64_t expected_incarnation, uint32_t owner, int64_t seek_identity,
    uint64_t* incarnation);
OVRA_API int32_t ovra_core_internal_get_visible_audio_backpressure_owner_snapshot(
    OvraPlayer* player, FfiVisibleAudioBackpressureOwnerSnapshot* snapshot);

/* ---- Transport audio debt and residual audio producer gate ---------------------------- */
OVRA_API uint64_t ovra_core_internal_get_transport_audio_debt_session_generation(OvraPlayer* player);
OVRA_API int32_t ovra_core_internal_begin_transport_audio_debt_operation(OvraPlayer* player,
                                                                         uint64_t session_generation,
                                                                         int64_t seek_generation, uint32_t mode,
                                                                         OvraTransportAudioDebtSnapshot* snapshot);
OVRA_API int32_t ovra_core_internal_bind_transport_audio_debt_lease_if_current(
    OvraPlayer* player, uint64_t operation_id, uint64_t operation_token, uint64_t gate_token, uint64_t audio_epoch,
    OvraTransportAudioDebtSnapshot* snapshot);
OVRA_API int32_t ovra_core_internal_submit_transport_audio_debt_evidence_if_current(
    OvraPlayer* player, uint64_t operation_id, uint64_t operation_token, uint64_t lease_id, uint64_t gate_token,
    uint64_t owner_incarnation, uint32_t evidence_kind, OvraTransportAudioDebtSnapshot* snapshot);
OVRA_API int32_t ovra_core_internal_get_transport_audio_debt_operation_snapshot(
    OvraPlayer* player, uint64_t operation_id, uint64_t operation_token, OvraTransportAudioDebtSnapshot* snapshot);
OVRA_API int32_t ovra_core_internal_ack_transport_audio_debt_terminal_cleanup_if_current(
    OvraPlayer* player, uint64_t operation_id, uint64_t operation_token, OvraTransportAudioDebtSnapshot* snapshot);
OVRA_API int32_t ovra_core_internal_close_remote_bluray_residual_audio_producer_gate(OvraPlayer* player, uint32_t kind,
                                                                                     int64_t seek_generation,
                                                                                     uint64_t audio_epoch,
                                                                                     uint64_t token,
                                                                                     uint64_t* gate_generation);
OVRA_API int32_t ovra_core_internal_open_remote_bluray_residual_audio_producer_gate(OvraPlayer* player, uint32_t kind,
                                                                                    int64_t seek_generation,
                                                                                    uint64_t token,
                                                                                    uint64_t gate_generation);

/* ---- Video packet backlog trim and output catch-up ------------------------------------ */
OVRA_API int32_t ovra_core_internal_trim_remote_file_like_video_packet_backlog(
    OvraPlayer* player, int64_t seek_generation, OvraVideoBacklogTrimResult* result, double master_seconds,
    double late_tolerance_seconds, double ahead_seconds);
OVRA_API int32_t ovra_core_internal_trim_remote_bluray_video_packet_backlog(OvraPlayer* player, double master_seconds,
                                                                            double late_tolerance_seconds,
                                                                            double ahead_seconds);
OVRA_API int32_t ovra_core_internal_arm_remote_file_like_video_output_catchup_floor(
    OvraPlayer* player, int64_t seek_generation, OvraVideoOutputCatchupResult* result, double master_seconds,
    double late_tolerance_seconds);
OVRA_API int32_t ovra_core_internal_get_video_output_catchup_owner(OvraPlayer* player, uint64_t owner_revision,
                                                                   int64_t seek_generation,
                                                                   OvraVideoOutputCatchupSnapshot* snapshot);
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

OVRA_API int32_t ovra_test_set_state_commit_barrier(OvraPlayer* player, uint64_t token, uint32_t target_state,
                                                    uint32_t guard_mask);
OVRA_API int32_t ovra_test_release_state_commit_barrier(OvraPlayer* player, uint64_t token);
OVRA_API int32_t ovra_test_arm_eof_drain_fault(OvraPlayer* player, uint32_t worker, int32_t kind,
                                               uint64_t drain_generation, uint64_t seek_epoch, int64_t deadline_us);
OVRA_API int32_t ovra_test_set_eof_timeout_barrier(OvraPlayer* player, uint64_t token);
OVRA_API int32_t ovra_test_release_eof_timeout_barrier(OvraPlayer* player, uint64_t token);
OVRA_API int32_t ovra_test_set_eof_failure_barrier(OvraPlayer* player, uint64_t token);
OVRA_API int32_t ovra_test_release_eof_failure_barrier(OvraPlayer* player, uint64_t token);
OVRA_API int32_t ovra_test_set_eof_decoder_input_barrier(OvraPlayer* player, uint32_t worker, uint64_t token);
OVRA_API int32_t ovra_test_release_eof_decoder_input_barrier(OvraPlayer* player, uint32_t worker, uint64_t token);
OVRA_API FfiEofDecoderInputDispatchSnapshot ovra_test_get_eof_decoder_input_dispatch_snapshot(OvraPlayer* player);
OVRA_API int32_t ovra_test_force_video_bypass(OvraPlayer* player, int32_t mode);
OVRA_API int32_t ovra_test_arm_physical_seek_failure(OvraPlayer* player, uint64_t seek_generation);
OVRA_API FfiPhysicalSeekFaultSnapshot ovra_test_get_physical_seek_fault_snapshot(OvraPlayer* player);
OVRA_API int32_t ovra_test_set_physical_seek_barrier(OvraPlayer* player, uint64_t seek_generation);
OVRA_API int32_t ovra_test_release_physical_seek_barrier(OvraPlayer* player, uint64_t seek_generation);
OVRA_API int32_t ovra_test_arm_remote_matroska_post_mutation_failure(OvraPlayer* player, uint64_t seek_generation);
OVRA_API int32_t ovra_test_arm_audio_pts_fault(OvraPlayer* player, uint64_t token, int64_t epoch, int32_t mode);
OVRA_API int32_t ovra_test_apply_audio_pts_fault(OvraPlayer* player, int64_t epoch, uint8_t* reject, double* pts);
OVRA_API int32_t ovra_test_complete_audio_pts_fault_rejection(OvraPlayer* player, int64_t epoch);
OVRA_API int32_t ovra_test_release_audio_pts_fault(OvraPlayer* player, uint64_t token);
OVRA_API int32_t ovra_test_restore_remote_matroska_position_if_source_current(
    OvraPlayer* player, const OvraSourceAccessSnapshot* expected, uint64_t transaction_id, uint64_t seek_generation,
    int64_t deadline_us, uint8_t* rollback_attempted, double rollback_seconds);

#ifdef __cplusplus
}
#endif

#endif
