/* The player's host-facing entry points: process set-up, lifecycle, open and play, control,
 * seeks, tracks, external subtitles, host notes and getters.
 *
 * Threads: any host thread may call any function; calls into the same player from several
 * threads are serialised by the core. ovra_stop and ovra_destroy never join the calling
 * thread: from inside a callback they are handed to the player's finalizer thread. */
#ifndef OVIDRA_CORE_PLAYER_H
#define OVIDRA_CORE_PLAYER_H

#include <stddef.h>
#include <stdint.h>

#include "ovidra_core_export.h"
#include "ovidra_core_media.h"
#include "ovidra_core_seek.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvraPlayer OvraPlayer;
struct FfiCoreConfig;
struct FfiOpenContext;
struct FfiAudioFrame;

/* ---- Process -------------------------------------------------------------------------- */
/* Installs the FFmpeg log filter and logs the versions. Call before the first player. */
OVRA_API void ovra_global_init(void);
/* Clears the SACD cache folder setting and flushes the log queue. Call once at exit. */
OVRA_API void ovra_global_deinit(void);
/* "1.1.5"; lives for the process. */
OVRA_API const char* ovra_version(void);
OVRA_API const char* ovra_ffmpeg_version(void);
/* The defaults: hardware decode on, 30 MB packet buffer, 10 reconnects, subtitles on with
 * automatic selection and language "chi", seekable, everything else 0/NULL/-1. */
OVRA_API struct FfiCoreConfig ovra_config_default(void);

/* ---- Lifecycle ------------------------------------------------------------------------ */
/* NULL config = the defaults. NULL on failure. */
OVRA_API OvraPlayer* ovra_create(const struct FfiCoreConfig* config);
/* Tears the player down and frees it; the handle is invalid afterwards. From inside a
 * callback of the player it returns at once and the finalizer thread frees the player once
 * the callback returned. A second destroy while the first runs does nothing. */
OVRA_API void ovra_destroy(OvraPlayer* player);
/* Any thread, never blocks: makes blocking IO and waits of the player give up. */
OVRA_API void ovra_request_abort(OvraPlayer* player);

/* ---- Open and play -------------------------------------------------------------------- */
/* 0, or -1 refused, -6 memory, -7 cancelled, -9 unsupported, or the demuxer's own code. */
OVRA_API int32_t ovra_open(OvraPlayer* player, const char* url);
/* As ovra_open; -1 when the context is NULL or has no read URL. */
OVRA_API int32_t ovra_open_with_context(OvraPlayer* player, const struct FfiOpenContext* context);
/* Starts or resumes playback; a completed medium is replayed from the start. */
OVRA_API void ovra_play(OvraPlayer* player);
/* As ovra_play, without replaying a completed medium. */
OVRA_API void ovra_core_internal_play_without_completed_replay(OvraPlayer* player);

/* ---- Control -------------------------------------------------------------------------- */
OVRA_API void ovra_pause(OvraPlayer* player);
OVRA_API void ovra_stop(OvraPlayer* player);
/* Clamped to 0.25 .. 4.0. */
OVRA_API void ovra_set_rate(OvraPlayer* player, float rate);
/* Clamped to 0.0 .. 1.0; the host applies it. */
OVRA_API void ovra_set_volume(OvraPlayer* player, float volume);
/* Taken only for 0.001 < seconds < 1.0. */
OVRA_API void ovra_set_frame_duration(OvraPlayer* player, double seconds);
/* The host's audio output position; from the first report on it owns the playback clock. */
OVRA_API void ovra_update_audio_clock(OvraPlayer* player, double seconds);
OVRA_API void ovra_set_external_clock(OvraPlayer* player, int32_t enabled);
OVRA_API void ovra_set_audio_output_active(OvraPlayer* player, int32_t active);
OVRA_API void ovra_set_low_power_mode_enabled(OvraPlayer* player, int32_t enabled);
OVRA_API void ovra_set_prefer_compatible_bluray_audio(OvraPlayer* player, int32_t enabled);
OVRA_API void ovra_set_video_suspended(OvraPlayer* player, int32_t suspended);
OVRA_API void ovra_set_android_mediacodec_options(OvraPlayer* player, int32_t probe_software, int32_t disable_h264,
                                                  int32_t disable_hevc, int32_t hevc_byte_buffer);
OVRA_API void ovra_set_android_video_surface(OvraPlayer* player, void* surface);
OVRA_API void ovra_abort_prefetch(OvraPlayer* player);

/* ---- Seeks ---------------------------------------------------------------------------- */
/* 0 admitted or deferred, -1 refused, -7 while an error or terminal publication holds. */
OVRA_API int32_t ovra_seek(OvraPlayer* player, double target_seconds);
OVRA_API int32_t ovra_seek_with_tolerance(OvraPlayer* player, double target_seconds, double tolerance_seconds);
/* 0 with an accepted receipt; -1 bad request or refused; -7 incomplete receipt or refusal. */
OVRA_API int32_t ovra_admit_seek_v1(OvraPlayer* player, const FfiSeekAdmissionRequestV1* request,
                                    FfiSeekAdmissionReceiptV1* receipt);
/* -1 for a chapter outside the published media information, else ovra_seek's result. */
OVRA_API int32_t ovra_seek_to_chapter(OvraPlayer* player, int32_t chapter);

/* ---- Tracks and subtitles ------------------------------------------------------------- */
/* 0 plays; -1 refused; or the decoder's error (previous track restored or audio disabled). */
OVRA_API int32_t ovra_select_audio_track(OvraPlayer* player, int32_t track);
/* track < 0 switches subtitles off; external asset tracks select that asset. */
OVRA_API int32_t ovra_select_subtitle_track(OvraPlayer* player, int32_t track);
/* 0 with the new asset id; -1 refused, -2 cannot open, -3 no cue, -4 decoder set-up,
 * -6 memory, -9 no decoder or table full. language and title may be NULL. */
OVRA_API int32_t ovra_load_external_subtitle(OvraPlayer* player, const char* source, const char* language,
                                             const char* title, int32_t* asset_id);
OVRA_API int32_t ovra_select_external_subtitle(OvraPlayer* player, int32_t asset_id);
OVRA_API int32_t ovra_unload_external_subtitle(OvraPlayer* player, int32_t asset_id);
OVRA_API int32_t ovra_is_external_subtitle_track(OvraPlayer* player, int32_t track);

/* ---- Getters -------------------------------------------------------------------------- */
OVRA_API uint32_t ovra_get_state(OvraPlayer* player);
/* The playback clock, seconds. */
OVRA_API double ovra_get_current_time(OvraPlayer* player);
OVRA_API double ovra_get_duration(OvraPlayer* player);
OVRA_API float ovra_get_rate(OvraPlayer* player);
OVRA_API int32_t ovra_is_seek_supported(OvraPlayer* player);
OVRA_API int32_t ovra_get_playback_profile(OvraPlayer* player);
/* By value; all zeros for NULL. */
OVRA_API FfiMediaInfo ovra_get_media_info(OvraPlayer* player);
OVRA_API FfiDiscInfo ovra_get_disc_info(OvraPlayer* player);
OVRA_API FfiPlaybackCapabilityMatrix ovra_get_playback_capability_matrix(OvraPlayer* player);
OVRA_API FfiPlaybackInteractionPolicy ovra_get_playback_interaction_policy(OvraPlayer* player);
OVRA_API FfiPlaybackRenderContract ovra_get_playback_render_contract(OvraPlayer* player);
OVRA_API uint32_t ovra_get_authoritative_render_semantic(OvraPlayer* player);
OVRA_API SyncPolicy ovra_core_internal_get_playback_sync_policy(OvraPlayer* player);
OVRA_API uint32_t ovra_get_color_semantic_evidence_state(OvraPlayer* player);
OVRA_API uint8_t ovra_runtime_low_power_mode_enabled(OvraPlayer* player);
OVRA_API uint64_t ovra_get_steady_state_migration_generation(OvraPlayer* player);
OVRA_API uint8_t ovra_get_seek_preroll_preview_emitted(OvraPlayer* player);
OVRA_API uint8_t ovra_is_seek_recovery_pending(OvraPlayer* player);
OVRA_API uint8_t ovra_is_video_seek_recovery_pending(OvraPlayer* player);

/* Queue and worker facts. For NULL the first word is all ones and the second has its upper 32
 * bits all ones. */
typedef struct FfiCoreDiagnosticsSnapshot {
    uint32_t video_queue_packets;
    uint32_t audio_queue_packets;
    uint8_t read_thread_running;
    uint8_t video_thread_running;
    uint8_t audio_thread_running;
    uint8_t seek_pending;
    uint32_t io_error_count;
} FfiCoreDiagnosticsSnapshot;

OVRA_LAYOUT(sizeof(FfiCoreDiagnosticsSnapshot) == 16, "FfiCoreDiagnosticsSnapshot size");
OVRA_LAYOUT(offsetof(FfiCoreDiagnosticsSnapshot, read_thread_running) == 8,
            "FfiCoreDiagnosticsSnapshot.read_thread_running");
OVRA_LAYOUT(offsetof(FfiCoreDiagnosticsSnapshot, io_error_count) == 12, "FfiCoreDiagnosticsSnapshot.io_error_count");

OVRA_API FfiCoreDiagnosticsSnapshot ovra_get_core_diagnostics_snapshot(OvraPlayer* player);

/* Evidence that the delivered output tail proves the current Completed state. 72 bytes. */
typedef struct FfiTerminalOutputReceipt {
    uint32_t size;          /* 72 */
    uint16_t version_major; /* 1 */
    uint16_t version_minor; /* 1 */
    uint8_t claimable;
    uint8_t reserved0[3];
    uint32_t tail_state; /* 0 none, 1 complete, 2 present but not complete */
    uint8_t reserved1[8];
    uint64_t tail_token;
    uint64_t tail_seek_generation;
    uint64_t tail_seek_identity;
    uint32_t required_lanes; /* bit 0 video, 1 audio, 2 subtitles */
    uint32_t delivered_lanes;
    uint64_t tail_audio_epoch;
    uint32_t tail_audio_stream;
    int32_t tail_audio_stream_order;
} FfiTerminalOutputReceipt;

OVRA_LAYOUT(sizeof(FfiTerminalOutputReceipt) == 72, "FfiTerminalOutputReceipt size");
OVRA_LAYOUT(offsetof(FfiTerminalOutputReceipt, claimable) == 8, "FfiTerminalOutputReceipt.claimable");
OVRA_LAYOUT(offsetof(FfiTerminalOutputReceipt, tail_state) == 12, "FfiTerminalOutputReceipt.tail_state");
OVRA_LAYOUT(offsetof(FfiTerminalOutputReceipt, tail_token) == 24, "FfiTerminalOutputReceipt.tail_token");
OVRA_LAYOUT(offsetof(FfiTerminalOutputReceipt, required_lanes) == 48, "FfiTerminalOutputReceipt.required_lanes");
OVRA_LAYOUT(offsetof(FfiTerminalOutputReceipt, tail_audio_epoch) == 56, "FfiTerminalOutputReceipt.tail_audio_epoch");
OVRA_LAYOUT(offsetof(FfiTerminalOutputReceipt, tail_audio_stream_order) == 68,
            "FfiTerminalOutputReceipt.tail_audio_stream_order");

/* 1 filled, 0 refused. */
OVRA_API int32_t ovra_core_internal_get_terminal_output_receipt(OvraPlayer* player, FfiTerminalOutputReceipt* receipt);
/* 1 claimed. kind 1 or 2. */
OVRA_API int32_t ovra_core_internal_claim_terminal_publication(OvraPlayer* player, uint64_t seek_generation,
                                                               uint64_t seek_identity, uint64_t tail_token,
                                                               int32_t kind);

/* Engine facts for diagnostics tools, 736 bytes (layout: profile, sync policy, capability
 * matrix, interaction policy bytes, output shifts, audio runtime contract, seek identities).
 * Zeroed for NULL. */
typedef struct FfiPlaybackRuntimeSnapshot {
    uint8_t bytes[736];
} FfiPlaybackRuntimeSnapshot;

OVRA_LAYOUT(sizeof(FfiPlaybackRuntimeSnapshot) == 736, "FfiPlaybackRuntimeSnapshot size");

OVRA_API void ovra_core_internal_get_playback_runtime_snapshot(OvraPlayer* player, FfiPlaybackRuntimeSnapshot* out);
OVRA_API uint8_t ovra_core_internal_audio_frame_epoch_is_current(OvraPlayer* player, const struct FfiAudioFrame* frame);

/* ---- Host notes ----------------------------------------------------------------------- */
OVRA_API void ovra_note_video_output_presented(OvraPlayer* player);
OVRA_API void ovra_note_video_output_invalidated(OvraPlayer* player);
OVRA_API void ovra_note_first_audible_audio_output(OvraPlayer* player);
OVRA_API void ovra_note_color_semantic_consumer_resolved(OvraPlayer* player);
OVRA_API void ovra_note_color_semantic_consumer_unresolved(OvraPlayer* player);
OVRA_API void ovra_note_visible_video_frontier(OvraPlayer* player, int64_t seek_generation, double pts);
OVRA_API int32_t ovra_note_audio_clock_realign_observed(OvraPlayer* player, double observed_pts);
OVRA_API void ovra_note_audio_clock_realign_pending(OvraPlayer* player, uint64_t seek_generation, double target);
OVRA_API void ovra_note_seek_recovery_continuity_seek_initiated(OvraPlayer* player);
OVRA_API uint32_t ovra_get_seek_recovery_continuity_state(OvraPlayer* player);
OVRA_API uint64_t ovra_get_current_seek_generation(OvraPlayer* player);
OVRA_API uint32_t ovra_get_audio_clock_realign_state(OvraPlayer* player, double* target, double* observed,
                                                     uint64_t* generation);
OVRA_API uint8_t ovra_get_pre_seek_frame_fence_state(OvraPlayer* player, uint64_t* fence_generation);
OVRA_API uint32_t ovra_get_last_stale_decoder_output_rejected_reason(OvraPlayer* player);
OVRA_API int64_t ovra_pre_seek_frame_fence_allows_video_output(OvraPlayer* player, int64_t frame_seek_generation,
                                                               double pts);
OVRA_API uint8_t ovra_note_compressed_dv_system_frame_submitted_for_continuity(OvraPlayer* player, int64_t source_id,
                                                                               int64_t frame_seek_generation,
                                                                               double pts);

#ifdef __cplusplus
}
#endif

#endif
