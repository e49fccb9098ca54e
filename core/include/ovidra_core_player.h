/* The player's host-facing entry points: process set-up, lifecycle, open and play, control,
 * seeks, tracks, external subtitles, host notes and getters.
 *
 * Threads: any host thread may call any function. Open, play, pause, track selection and
 * the seek calls run as "callback operations": they are refused (their OVRA_ERR_INVALID or
 * neutral value) once teardown began or while a stop is deferred. ovra_stop and ovra_destroy
 * never join the calling thread: destroy from inside any callback of the player, and stop
 * from a callback on one of its media workers, are handed to the player's finalizer thread.
 * The calls marked as blocking (open, stop, destroy, track selection) belong on a host worker
 * thread, not a UI thread. */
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
/* Installs the FFmpeg log filter and logs the library and FFmpeg versions. Call once before
 * the first player; a second call repeats the same steps. */
OVRA_API void ovra_global_init(void);
/* Logs the end, blocks until the log queue was delivered to the host's log callback (see
 * ovra_log_dispatch_flush) and gives FFmpeg its default log callback back, so that the library
 * can be unloaded while the process goes on using FFmpeg. Call once at exit, or before unloading
 * the library. */
OVRA_API void ovra_global_deinit(void);
/* The library version, "1.1.5"; a static text that lives for the process. */
OVRA_API const char* ovra_version(void);
/* FFmpeg's own version text; static, lives for the process. */
OVRA_API const char* ovra_ffmpeg_version(void);
/* The default configuration by value: hardware decode on, 30 MB packet buffer, 10
 * reconnects, subtitles on with automatic selection and language "chi" (a static text),
 * seekable, preferred audio stream and Blu-ray playlist -1, everything else 0/NULL. */
OVRA_API struct FfiCoreConfig ovra_config_default(void);

/* ---- Lifecycle ------------------------------------------------------------------------ */
/* Creates a Stopped player from a copy of config (NULL = the defaults); the six texts are
 * duplicated, so the host may free its record and texts at once. Returns NULL when memory
 * or the player's finalizer thread cannot be had. The handle is the host's until
 * ovra_destroy. */
OVRA_API OvraPlayer* ovra_create(const struct FfiCoreConfig* config);
/* Stops the player (as ovra_stop) and frees it; the handle is invalid afterwards. Blocks
 * until the workers are joined and every callback of the player has returned. From inside a
 * callback of the player it returns at once and the finalizer thread frees the player once
 * the callback returned. A second destroy while the first runs does nothing. During destroy
 * the host still receives the final Stopped state and nothing else. */
OVRA_API void ovra_destroy(OvraPlayer* player);
/* Makes blocking IO and waits of the player give up (an open in flight ends with
 * OVRA_ERR_FAILED). Any thread, never blocks. The flag stays until the next stop completes,
 * so call ovra_stop or ovra_destroy next. */
OVRA_API void ovra_request_abort(OvraPlayer* player);

/* ---- Open and play -------------------------------------------------------------------- */
/* Opens url (a local path, file://, http(s):// or a manifest) and leaves the player Ready.
 * Blocks on the calling thread through the whole open, including network IO; call it from a
 * worker thread. Allowed only in Stopped with no other open running. Results: OVRA_OK;
 * OVRA_ERR_INVALID for a NULL or empty url or an open refused (not Stopped, another open
 * running, abort set, teardown begun); OVRA_ERR_NO_MEMORY; OVRA_ERR_FAILED cancelled by an
 * abort, stop or destroy; else the demuxer's code (OVRA_ERR_DEMUX_OPEN, OVRA_ERR_NO_STREAMS,
 * OVRA_ERR_UNSUPPORTED for a disc image this build cannot play; see ovra_demuxer_open). A
 * failed open also publishes the failure as a fatal error (state Error, error callback); a
 * cancelled one leaves the state to the stop that caused it. A stop called from a callback
 * delivered during the open is performed when the open ends. url is borrowed for the call.
 * OVRA_ERR_UNSUPPORTED also means no Dolby Vision profile 5 output leg the host can drive, and
 * OVRA_ERR_FAILED a probe or callback registration that changed during the open
 * (ovidra_core_dolby_vision.h). */
OVRA_API int32_t ovra_open(OvraPlayer* player, const char* url);
/* As ovra_open on context->read_url, with the context's lease facts: the core keeps a deep
 * copy of the record and its texts (the host's memory is not referenced after the call) and
 * its request headers replace the configuration's headers and cookies for this source.
 * OVRA_ERR_INVALID also when context is NULL or has no read URL; OVRA_ERR_NO_MEMORY when the
 * copy cannot be made. */
OVRA_API int32_t ovra_open_with_context(OvraPlayer* player, const struct FfiOpenContext* context);
/* Starts the media workers that are not running and moves Ready or Paused to Playing; the
 * workers of one start begin together. Does nothing in any other state, or while a fatal error
 * or an abort is pending. Waits for nothing but the thread starts. In Completed it replays from
 * the start: a seek to 0 is admitted (its landing receipt follows) and its landing publishes
 * Playing. Waits while a Ready-state seek runs on another thread. */
OVRA_API void ovra_play(OvraPlayer* player);
/* As ovra_play, but does nothing in Completed. */
OVRA_API void ovra_core_internal_play_without_completed_replay(OvraPlayer* player);

/* ---- Control -------------------------------------------------------------------------- */
/* Moves Playing or Buffering to Paused (and clears the buffering flag); other states are left
 * as they are. The workers keep running, presentation is held. */
OVRA_API void ovra_pause(OvraPlayer* player);
/* Ends playback of the medium and commits Stopped: aborts and joins the workers, closes
 * decoders and demuxer, resets the runtime and clears the abort flag, after which a new open
 * is admitted. Blocks until done, and an open in flight on another thread is cancelled and
 * waited for. Called from a callback of one of the player's media workers it returns at once
 * and the player's finalizer thread performs the stop; called from a callback delivered
 * during an open, the open performs it when it ends. Nothing once destroy has begun. */
OVRA_API void ovra_stop(OvraPlayer* player);
/* Sets the playback rate, clamped to 0.25 .. 4.0; the clock runs at it. */
OVRA_API void ovra_set_rate(OvraPlayer* player, float rate);
/* Stores the volume, clamped to 0.0 .. 1.0; the core does not apply it, the host does. */
OVRA_API void ovra_set_volume(OvraPlayer* player, float volume);
/* Sets the video frame duration the clock's video gate uses; taken only for 0.001 < seconds
 * < 1.0. An open sets 1/30 s, or 1/frame rate when the stream has one. */
OVRA_API void ovra_set_frame_duration(OvraPlayer* player, double seconds);
/* Reports the position the host's audio output really plays, in seconds; from the first
 * report on the clock is "external" and only these reports move it. */
OVRA_API void ovra_update_audio_clock(OvraPlayer* player, double seconds);
/* Switches the clock's external mode on (non-zero) or off; off lets the audio decode thread
 * move the clock again. */
OVRA_API void ovra_set_external_clock(OvraPlayer* player, int32_t enabled);
/* Tells the clock whether the host's audio output runs; a clock reset keeps the external mode
 * only while it does. */
OVRA_API void ovra_set_audio_output_active(OvraPlayer* player, int32_t active);
/* Sets the runtime low-power flag (initially the configuration's); a change invalidates the
 * cached synchronisation policy and is logged. */
OVRA_API void ovra_set_low_power_mode_enabled(OvraPlayer* player, int32_t enabled);
/* Sets the runtime flag that makes Blu-ray audio selection prefer a track the core decodes;
 * read by the next open. */
OVRA_API void ovra_set_prefer_compatible_bluray_audio(OvraPlayer* player, int32_t enabled);
/* Suspends (non-zero) or resumes the video while the host is in the background: the video
 * thread closes its decoder (releasing its memory) and takes no packet until resumed, then opens
 * it again. A suspension retires an active video output catch-up. Stop clears it. */
OVRA_API void ovra_set_video_suspended(OvraPlayer* player, int32_t suspended);
/* Logs the Android MediaCodec options; this platform has no MediaCodec, nothing else
 * happens. */
OVRA_API void ovra_set_android_mediacodec_options(OvraPlayer* player, int32_t probe_software, int32_t disable_h264,
                                                  int32_t disable_hevc, int32_t hevc_byte_buffer);
/* Notes the host's output surface (compared only, never used). When it changes while a video
 * decoder that may decode in hardware works, the decoder is opened again from the next keyframe. */
OVRA_API void ovra_set_android_video_surface(OvraPlayer* player, void* surface);
/* Ends the prefetch work of the current source (ovra_demuxer_abort_prefetch: the Blu-ray range
 * cache's worker stops; later reads fetch on demand). Nothing happens while no medium is open,
 * during an open or teardown. */
OVRA_API void ovra_abort_prefetch(OvraPlayer* player);

/* ---- Seeks ----------------------------------------------------------------------------
 * Seeks are admitted in Ready, Playing, Paused and Buffering on a seekable medium. The read
 * thread executes them; in Ready (no read thread yet) the admitting thread does, and the
 * landing receipt and the position callback are delivered before the call returns. A seek
 * admitted while another executes waits in a one-slot queue; a newer seek supersedes a
 * published or queued one that has not started (its receipt: OVRA_SEEK_SUPERSEDED,
 * OVRA_ERR_STALE). The first frame shown after a landing is the one at or after the target
 * (the frames decoded from the keyframe before it are held back), and the clock restarts at
 * the landing. A physical seek that fails after moving the demuxer puts it back where
 * playback was, which plays on; when that is impossible the player reports its error. Stop and
 * destroy cancel what is pending (OVRA_SEEK_CANCELLED, OVRA_ERR_FAILED). Targets are clamped
 * to the duration less 1 ms. From inside a video or audio frame callback a receipt-less seek
 * is deferred until the callback returns and a receipt-bearing one is refused. */
/* Requests a seek to target_seconds (finite, >= 0; -0.0 is 0). OVRA_OK admitted or deferred
 * (the landing follows; a Ready-state seek has landed when it returns); OVRA_ERR_INVALID for
 * NULL, a bad value, an inadmissible state or an unseekable source; OVRA_ERR_FAILED while a
 * fatal error holds; a Ready-state seek that fails answers its error. */
OVRA_API int32_t ovra_seek(OvraPlayer* player, double target_seconds);
/* As ovra_seek, landing anywhere within tolerance_seconds of the target (finite, >= 0; 0 =
 * exact). */
OVRA_API int32_t ovra_seek_with_tolerance(OvraPlayer* player, double target_seconds, double tolerance_seconds);
/* Admits a seek transaction and fills the caller's receipt at once; exactly one landing
 * receipt for every accepted admission follows on the seek-landing terminal callback.
 * OVRA_OK with an accepted receipt (disposition ACTIVE or QUEUED, target and tolerance
 * echoed); OVRA_ERR_INVALID for NULL, a bad request header or value, or a refusal (as
 * ovra_seek); OVRA_ERR_FAILED while a fatal error holds. Every refusal leaves the receipt
 * zeroed (a NULL receipt is left alone). Both records are the caller's. */
OVRA_API int32_t ovra_admit_seek_v1(OvraPlayer* player, const FfiSeekAdmissionRequestV1* request,
                                    FfiSeekAdmissionReceiptV1* receipt);
/* Seeks to the start of a chapter of the published media information. OVRA_ERR_INVALID for
 * a NULL player or a chapter outside 0 .. chapterCount - 1, else ovra_seek's result. */
OVRA_API int32_t ovra_seek_to_chapter(OvraPlayer* player, int32_t chapter);

/* ---- Tracks and subtitles ------------------------------------------------------------- */
/* Moves the audio lane to the track-th audio stream (FfiAudioTrackInfo.index): the decoder is
 * reopened on it and the media information is announced again (slot 7). Blocks for the
 * decoder reopen. OVRA_OK the track plays (also when it already did); OVRA_ERR_INVALID
 * refused with nothing changed (no such track, a switch already running, no medium open, or
 * teardown begun); else the decoder's error (OVRA_ERR_DECODER, OVRA_ERR_NO_MEMORY), with the
 * previous track restored (audioSelectionStatus 4) or audio switched off (status 5). On a
 * Blu-ray playlist that plays, pauses or buffers, the track that then plays is read again from
 * the current time through a seek, unless a seek is already pending or one is admitted before
 * that seek is (the newer seek owns the position): the call waits, as a seek's admission does,
 * for the output callbacks in flight (a host lets a held one go). */
OVRA_API int32_t ovra_select_audio_track(OvraPlayer* player, int32_t track);
/* Moves the subtitle lane to the track-th subtitle stream; track < 0 switches subtitles off. A
 * track index past the embedded streams names an external asset (ovra_is_external_subtitle_track)
 * and selects it as ovra_select_external_subtitle does. Results as ovra_select_audio_track. */
OVRA_API int32_t ovra_select_subtitle_track(OvraPlayer* player, int32_t track);
/* Loads a local subtitle file (SRT, ASS and the other text formats FFmpeg reads; DVD, DVB and
 * PGS bitmap subtitles) as an external asset of the open medium and writes its id (>= 1, 1 for
 * the first after an open) to *asset_id. source is a path, borrowed for the call; only the
 * "file" protocol is opened, so a URL ("http:") fails as unopenable. language and title may be
 * NULL or empty: the stream's tags, else "und" and the part of source after its last "/". A text
 * file in another encoding than UTF-8 (GBK/GB18030, Big5, Shift-JIS, UTF-16 or UTF-32 with or
 * without a byte order mark, a code page) is recognised and converted to UTF-8 first. Every
 * cue is decoded at once, with no player lock held; a cue without an end lasts 5 s. Bitmaps
 * become premultiplied RGBA against the medium's video size (opaque edges for small overlays).
 * The asset is listed in the media information after the embedded subtitle tracks (stable track
 * id -100000 - asset id) and the media information is announced again. Its subtitle track index
 * follows the embedded subtitle streams and the assets loaded before it. Assets live until they
 * are unloaded, the next open or the player's destruction. Blocks for the file read.
 * OVRA_OK; OVRA_ERR_INVALID for a NULL player, source or asset_id, an empty source, no open
 * medium, teardown begun, or a medium that changed during the load; OVRA_ERR_DEMUX_OPEN cannot
 * open; OVRA_ERR_NO_STREAMS no subtitle stream or no cue; OVRA_ERR_DECODER decoder set-up
 * failed, or a text file in an encoding that cannot be read; OVRA_ERR_NO_MEMORY;
 * OVRA_ERR_UNSUPPORTED no decoder for its codec, 16 assets or 64 subtitle tracks reached. Nothing is kept on failure. */
OVRA_API int32_t ovra_load_external_subtitle(OvraPlayer* player, const char* source, const char* language,
                                             const char* title, int32_t* asset_id);
/* Makes a loaded asset the shown subtitle: the embedded subtitle track is switched off, the
 * media information is announced with the asset's track selected (subtitleSelectionStatus 2),
 * and then every cue of the asset is handed to on_subtitle_event (slot 8) at once, in file order,
 * on the calling thread and with no player lock held; the host shows each at its time. Text cues
 * carry text; bitmap cues pixels, size, position and the video size they refer to; clear cues
 * (a bitmap subtitle's "nothing shown from here") neither, with end equal to start. Pointers are
 * valid during the call only. OVRA_OK (also when no subtitle callback is registered);
 * OVRA_ERR_INVALID for a NULL player, an id below 1 or of no loaded asset, no open medium or
 * teardown begun. */
OVRA_API int32_t ovra_select_external_subtitle(OvraPlayer* player, int32_t asset_id);
/* Frees a loaded asset; the assets after it move down one subtitle track index. When it was
 * the shown subtitle, no subtitle is selected afterwards (subtitleSelectionStatus 5); the
 * media information is announced again. Cues already handed to the host stay the host's to
 * drop. OVRA_OK; OVRA_ERR_INVALID for a NULL player, an id below 1 or of no loaded asset, no
 * open medium or teardown begun. */
OVRA_API int32_t ovra_unload_external_subtitle(OvraPlayer* player, int32_t asset_id);
/* 1 when the subtitle track index names a loaded external asset (it is past the embedded
 * subtitle streams), else 0 — also for a NULL player, a negative index or no open medium. */
OVRA_API int32_t ovra_is_external_subtitle_track(OvraPlayer* player, int32_t track);

/* ---- Getters -------------------------------------------------------------------------- */
/* The current state, an OvraPlayerState value (the same type the state callback carries);
 * 0 (Stopped) for NULL. Lock-free. */
OVRA_API uint32_t ovra_get_state(OvraPlayer* player);
/* The playback clock in seconds (the host's reported audio position once it reports one). */
OVRA_API double ovra_get_current_time(OvraPlayer* player);
/* The medium's duration in seconds; 0 when unknown or nothing is open. */
OVRA_API double ovra_get_duration(OvraPlayer* player);
/* The playback rate as clamped by ovra_set_rate (1.0 after creation and for NULL). */
OVRA_API float ovra_get_rate(OvraPlayer* player);
/* 1 when the open medium can seek, 0 when the source turned out unseekable (and for NULL). */
OVRA_API int32_t ovra_is_seek_supported(OvraPlayer* player);
/* The open medium's playback profile, OVRA_PROFILE_*. */
OVRA_API int32_t ovra_get_playback_profile(OvraPlayer* player);
/* A copy of the published media information, by value; all zeros for NULL. Large (22,696
 * bytes). */
OVRA_API FfiMediaInfo ovra_get_media_info(OvraPlayer* player);
/* A copy of the published disc information, by value; all zeros for NULL. */
OVRA_API FfiDiscInfo ovra_get_disc_info(OvraPlayer* player);
/* The capability matrix of the open medium, derived afresh; zeroed for NULL. */
OVRA_API FfiPlaybackCapabilityMatrix ovra_get_playback_capability_matrix(OvraPlayer* player);
/* The interaction policy of the open medium, derived afresh; zeroed for NULL. */
OVRA_API FfiPlaybackInteractionPolicy ovra_get_playback_interaction_policy(OvraPlayer* player);
/* The render contract of the open medium, derived afresh; zeroed for NULL. */
OVRA_API FfiPlaybackRenderContract ovra_get_playback_render_contract(OvraPlayer* player);
/* The render contract's display semantic (displaySemantic), 0 for NULL. */
OVRA_API uint32_t ovra_get_authoritative_render_semantic(OvraPlayer* player);
/* The player's synchronisation policy (cached per open); zeroed for NULL. */
OVRA_API SyncPolicy ovra_core_internal_get_playback_sync_policy(OvraPlayer* player);
/* What the host last noted about its colour consumer: 0 nothing, 1 resolved, 2 unresolved. */
OVRA_API uint32_t ovra_get_color_semantic_evidence_state(OvraPlayer* player);
/* The runtime low-power flag, 0 or 1. */
OVRA_API uint8_t ovra_runtime_low_power_mode_enabled(OvraPlayer* player);
/* The steady-state decoder migration generation; always 0 in this build (no migration). */
OVRA_API uint64_t ovra_get_steady_state_migration_generation(OvraPlayer* player);
/* 1 once the armed seek preroll let a frame short of its target out as a preview; cleared when
 * the next seek arms its preroll. */
OVRA_API uint8_t ovra_get_seek_preroll_preview_emitted(OvraPlayer* player);
/* 1 while a seek's recovery is outstanding on a transport or Blu-ray timeline: the video waits
 * for its post-seek keyframe or its preroll target, or the audio for its preroll target when
 * the preroll waits for audio (ovra_seek_preroll_needs_audio). 0 otherwise, without a working
 * video or audio lane, and for NULL. Any thread; reads without waiting. */
OVRA_API uint8_t ovra_is_seek_recovery_pending(OvraPlayer* player);
/* 1 while a seek's video recovery is outstanding on a transport or Blu-ray timeline: the
 * video waits for its post-seek keyframe, or for an armed preroll target; 0 otherwise, without
 * a working video stream, and for NULL. Any thread; reads without waiting. */
OVRA_API uint8_t ovra_is_video_seek_recovery_pending(OvraPlayer* player);

/* Queue and worker facts, read without waiting. For NULL both queue counts and
 * io_error_count are UINT32_MAX and the flags 0. */
typedef struct FfiCoreDiagnosticsSnapshot {
    uint32_t video_queue_packets; /* packets waiting in the video queue */
    uint32_t audio_queue_packets; /* packets waiting in the audio queue */
    uint8_t read_thread_running;  /* 1 while the worker runs */
    uint8_t video_thread_running;
    uint8_t audio_thread_running;
    uint8_t seek_pending;    /* 1 while a seek request is raised */
    uint32_t io_error_count; /* read IO errors counted by the read thread; always 0 in this build */
} FfiCoreDiagnosticsSnapshot;

OVRA_LAYOUT(sizeof(FfiCoreDiagnosticsSnapshot) == 16, "FfiCoreDiagnosticsSnapshot size");
OVRA_LAYOUT(offsetof(FfiCoreDiagnosticsSnapshot, read_thread_running) == 8,
            "FfiCoreDiagnosticsSnapshot.read_thread_running");
OVRA_LAYOUT(offsetof(FfiCoreDiagnosticsSnapshot, io_error_count) == 12, "FfiCoreDiagnosticsSnapshot.io_error_count");

/* Queue lengths, worker flags and the read thread's IO-error count, read without waiting. */
OVRA_API FfiCoreDiagnosticsSnapshot ovra_get_core_diagnostics_snapshot(OvraPlayer* player);

/* The delivered output tail (FfiTerminalOutputReceipt.tail_state). */
enum {
    OVRA_TAIL_NONE = 0,
    OVRA_TAIL_COMPLETE = 1,
    OVRA_TAIL_INCOMPLETE = 2 /* present but not complete */
};

/* Evidence that the delivered output tail proves the current Completed state. 72 bytes. */
typedef struct FfiTerminalOutputReceipt {
    uint32_t size;          /* 72 */
    uint16_t version_major; /* 1 */
    uint16_t version_minor; /* 1 */
    uint8_t claimable;      /* 1 when the tail may be claimed now */
    uint8_t reserved0[3];
    uint32_t tail_state; /* OVRA_TAIL_* */
    uint8_t reserved1[8];
    uint64_t tail_token; /* hand back to ovra_core_internal_claim_terminal_publication */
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

/* Fills the caller's receipt with the output tail of the last end-of-stream drain: 1 filled, 0
 * refused (NULL, a stop or destroy in progress, the player aborting). The tail is complete
 * (state 1) when the drain completed, present (2) when it drained some lanes without
 * completing. claimable: a complete tail with every required lane delivered, the player
 * Completed, and the seek generation, seek identity, audio epoch (even, not changing) and
 * selected audio stream still those of the tail. Takes the admission and lifecycle locks. */
OVRA_API int32_t ovra_core_internal_get_terminal_output_receipt(OvraPlayer* player, FfiTerminalOutputReceipt* receipt);
/* Claims the terminal publication named by a claimable receipt's generation (at least 1),
 * identity and token; kind 1 or 2. The player must be Completed with no seek published,
 * pending, deferred or running and no output callback in flight. The claim takes the
 * terminal-publication reservation: while a kind-2 claim holds it, seeks are refused with
 * OVRA_ERR_FAILED and no fatal error is published; a kind-1 claim gives way to the next
 * admitted seek. The same claim again succeeds; another one fails while the first holds. A
 * stop releases it. 1 claimed, 0 refused. */
OVRA_API int32_t ovra_core_internal_claim_terminal_publication(OvraPlayer* player, uint64_t seek_generation,
                                                               uint64_t seek_identity, uint64_t tail_token,
                                                               int32_t kind);

/* Engine facts for diagnostics tools, 736 bytes, zeroed first (all zero for NULL). Offsets:
 * 0 u32 playback profile; 8 the SyncPolicy (400 bytes); 408 the capability matrix (44); 452
 * the first 11 bytes of the interaction policy; 464, 472, 480, 488 i64 shared output, video
 * anchor, audio and subtitle shifts (µs); 496 4 x i32 audio contract: selected stream, its
 * order, primary stream, compatible fallback stream; 512 2 x (i32 stream, i32 order, i32 mode
 * + 1) the first two Blu-ray audio fallback attempts (-1, -1, 0 when none); 536 u32 audio mode
 * + 1, 540 byte audio ready; 544 u32 disc primary audio known; 548, 552 i32 selected subtitle
 * stream and its order (-1 without demuxer); 556 byte compatible-audio preference; 560 u32 the
 * disc subtitle skip; 564, 568, 572 u32 source channels, output channels, sample rate; 576,
 * 584, 592 f64 duration, audio clock, effective seek preroll; 600 byte transport recovery path;
 * 696, 704 u64 seek transaction id and seek generation (both 0 when their sequence lock did
 * not settle in 8 reads, with the warning "seek_transaction_identity_snapshot_inconsistent");
 * 712 byte seek recovery pending; 713 byte video seek recovery pending; 720 u64 steady-state
 * migration generation; 728 byte video decoder hardware-accelerated, 729 byte hardware
 * decoding allowed (read under the video decoder lock). */
typedef struct FfiPlaybackRuntimeSnapshot {
    uint8_t bytes[736];
} FfiPlaybackRuntimeSnapshot;

OVRA_LAYOUT(sizeof(FfiPlaybackRuntimeSnapshot) == 736, "FfiPlaybackRuntimeSnapshot size");

/* Writes the runtime snapshot (layout above) into *out; nothing for a NULL out. */
OVRA_API void ovra_core_internal_get_playback_runtime_snapshot(OvraPlayer* player, FfiPlaybackRuntimeSnapshot* out);
/* 1 when an audio frame handed to slot 2 still belongs to the current audio epoch: its
 * transition sequence is even and the audio lane's current one (no track transition running),
 * its seek generation is the current one and its stream the selected audio stream; 0
 * otherwise (the host drops it) and for NULL. Lock-free. */
OVRA_API uint8_t ovra_core_internal_audio_frame_epoch_is_current(OvraPlayer* player, const struct FfiAudioFrame* frame);

/* ---- Host notes -----------------------------------------------------------------------
 * The host tells the core what its outputs did; the getters below read the core's side. */
/* Records that the host put a video frame on screen now; buffering judges the picture flow by
 * it, and after a seek whose first frame was accepted the continuity becomes visible-confirmed
 * (state 4). */
OVRA_API void ovra_note_video_output_presented(OvraPlayer* player);
/* The host's video output lost its picture: the visible frontier is forgotten, the visible audio
 * backpressure owner is unarmed (unless a transport audio debt of the current seek governs it), a
 * visible-confirmed continuity falls back to decoder-established (3) and the stale-output reason
 * becomes 5. */
OVRA_API void ovra_note_video_output_invalidated(OvraPlayer* player);
/* The host's audio output produced its first audible sample: the Blu-ray start-up audio
 * fallback no longer runs, and visible audio backpressure is released to the audio of the
 * current seek generation (unless video of that generation holds it steadily). */
OVRA_API void ovra_note_first_audible_audio_output(OvraPlayer* player);
/* Records that the host's colour consumer resolved the frame's colour semantic (state 1). */
OVRA_API void ovra_note_color_semantic_consumer_resolved(OvraPlayer* player);
/* Records that the host's colour consumer could not resolve it (state 2). */
OVRA_API void ovra_note_color_semantic_consumer_unresolved(OvraPlayer* player);
/* The newest video pts (seconds, finite, not negative) the host shows for a seek generation;
 * ignored for another generation than the current one and when it moves back by more than 1 ms
 * within one generation. */
OVRA_API void ovra_note_visible_video_frontier(OvraPlayer* player, int64_t seek_generation, double pts);
/* The host observed its audio clock at observed_pts after a seek. 1 when a realignment of the
 * current seek generation was pending and the observation lies within 1.5 s of its target
 * (the realignment is then accepted); 0 otherwise, for a non-finite value and for NULL. */
OVRA_API int32_t ovra_note_audio_clock_realign_observed(OvraPlayer* player, double observed_pts);
/* Marks an audio clock realignment to target pending for a seek generation (a landing does
 * this itself when audio plays). Nothing for NULL. */
OVRA_API void ovra_note_audio_clock_realign_pending(OvraPlayer* player, uint64_t seek_generation, double target);
/* The host started a seek to recover continuity: the continuity becomes pending (state 1) with
 * no frames counted. */
OVRA_API void ovra_note_seek_recovery_continuity_seek_initiated(OvraPlayer* player);
/* The seek-recovery continuity state: 0 none, 1 pending, 2 first frame decoded, 3 decoder
 * established, 4 visible confirmed (0 for NULL). */
OVRA_API uint32_t ovra_get_seek_recovery_continuity_state(OvraPlayer* player);
/* The seek generation of the last landed seek (0 before the first landing, and for NULL). */
OVRA_API uint64_t ovra_get_current_seek_generation(OvraPlayer* player);
/* The realignment state (0 none, 1 pending, 2 accepted), with its target, observed position
 * (NaN when unset) and generation written through the non-NULL pointers; NULL gives 0, NaN, NaN
 * and 0. */
OVRA_API uint32_t ovra_get_audio_clock_realign_state(OvraPlayer* player, double* target, double* observed,
                                                     uint64_t* generation);
/* 1 while the pre-seek frame fence holds (from a seek's publication until its first frame is
 * accepted), its seek generation written to *fence_generation when non-NULL; 0 and 0 for NULL. */
OVRA_API uint8_t ovra_get_pre_seek_frame_fence_state(OvraPlayer* player, uint64_t* fence_generation);
/* Why the last decoded video frame was dropped as stale: 0 none since the last seek, 1 it
 * belonged to the timeline a seek replaced (pre-seek frame fence), 3 the first frame after a seek
 * lay outside the prepared target's tolerance, 5 the display was invalidated. */
OVRA_API uint32_t ovra_get_last_stale_decoder_output_rejected_reason(OvraPlayer* player);
/* The video thread's delivery gate for a frame of a seek generation (as FfiVideoFrame carries
 * it) at pts: 1 when it may be shown (its generation is the current one, no seek is published,
 * the fence and the continuity rule let it pass; the frame then counts towards the continuity),
 * 0 with the stale reason set otherwise; 1 for NULL. */
OVRA_API int64_t ovra_pre_seek_frame_fence_allows_video_output(OvraPlayer* player, int64_t frame_seek_generation,
                                                               double pts);
/* Whether the seek lifecycle takes a compressed Dolby Vision frame of a source, seek epoch and
 * pts (seconds) that the System-A leg presented as video delivery: 1 yes, 0 not (or an invalid
 * argument). */
OVRA_API uint8_t ovra_note_compressed_dv_system_frame_submitted_for_continuity(OvraPlayer* player, int64_t source_id,
                                                                               int64_t seek_epoch, double pts);

#ifdef __cplusplus
}
#endif

#endif
