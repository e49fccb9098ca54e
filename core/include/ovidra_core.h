/* libOvidraCore: the player core of Ovidra.
 *
 * One opaque OvraPlayer per playback. A host:
 *   1. calls ovra_global_init() once, fills an FfiCoreConfig from ovra_config_default(),
 *   2. creates a player with ovra_create(), registers its callbacks (ovra_set_callbacks and
 *      the separately registered refresh and seek-landing callbacks),
 *   3. opens a medium (ovra_open / ovra_open_with_context), plays, controls and seeks,
 *   4. ends with ovra_request_abort() then ovra_stop() or ovra_destroy(), and calls
 *      ovra_global_deinit() once at exit.
 *
 * Conventions every function of the library follows:
 *   - Every per-player function accepts a NULL player and then does nothing and returns its
 *     neutral value (0, 0.0, OVRA_ERR_INVALID for calls that report refusal, a zeroed record).
 *   - Results are fixed negative numbers (OVRA_ERR_*); a function not yet available in this
 *     build answers OVRA_ERR_NOT_IMPLEMENTED, or its neutral value where it returns no code.
 *     Blocks of such functions carry a "Not built yet" line. Some families answer on their own
 *     small positive scales (continuity, Dolby Vision lane, admission reasons); their header
 *     says which.
 *   - Threads and blocking, unless a function's comment says otherwise: any host thread may
 *     call it; it runs on the calling thread, takes only the player's short internal locks
 *     and does not wait for playback, IO or another thread. Functions that wait say so.
 *   - Pointers handed in are borrowed for the call: the core copies what it keeps and never
 *     keeps the host's pointer. Texts the core returns are static and live for the process.
 *   - Callbacks run on the core's threads (named at each slot) with no core lock held. A
 *     callback may call back into the same player, including ovra_stop, ovra_destroy and a new
 *     registration; destroy from inside a callback returns at once and the player is freed on
 *     its own finalizer thread after the callback returned.
 *   - Records handed to callbacks, and every text and array inside them, live only for the
 *     call. Records the host hands in are copied before the call returns.
 *   - Times are seconds (double) at this boundary; unset times read as NaN.
 *
 * The records of media access (FfiMediaInfo, FfiDiscInfo, the capability matrix, the
 * interaction policy, the render contract, SyncPolicy, colour metadata) and the log entry
 * points are declared in ovidra_core_media.h, included here. */
#ifndef OVIDRA_CORE_H
#define OVIDRA_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "ovidra_core_export.h"
#include "ovidra_core_media.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvraPlayer OvraPlayer;

/* ---- Result numbers ------------------------------------------------------------------- */
enum {
    OVRA_OK = 0,
    OVRA_ERR_INVALID = -1,         /* invalid argument, refused, or busy record */
    OVRA_ERR_DEMUX_OPEN = -2,      /* demuxer open failed */
    OVRA_ERR_NO_STREAMS = -3,      /* stream analysis failed or nothing playable */
    OVRA_ERR_DECODER = -4,         /* no decoder for the stream, or it could not be opened */
    OVRA_ERR_SEEK_IO = -5,         /* IO error in the seek machinery */
    OVRA_ERR_NO_MEMORY = -6,       /* allocation or copy failed */
    OVRA_ERR_FAILED = -7,          /* failed, cancelled or aborted; read error */
    OVRA_ERR_EOF = -8,             /* end of file, or premature end of the media */
    OVRA_ERR_UNSUPPORTED = -9,     /* disc image or Dolby Vision output leg unsupported */
    OVRA_ERR_DRAIN = -10,          /* a decoder failed or timed out while draining */
    OVRA_ERR_STALE = -11,          /* source access, seek identity or generation changed */
    OVRA_ERR_SEEK_NO_MEMORY = -12, /* out of memory in the seek machinery */
    OVRA_ERR_NOT_APPLICABLE = -22, /* invalid argument or not applicable */
    OVRA_ERR_AGAIN = -35,          /* try again */
    OVRA_ERR_TIMED_OUT = -60,      /* timed out, or skipped by a deadline reserve */
    OVRA_ERR_CURSOR_STALE = -70,   /* cursor recovery rejected as stale */
    OVRA_ERR_NOT_IMPLEMENTED = -78 /* not available in this build */
};

/* ---- Player state ---------------------------------------------------------------------
 * One value type for both ends: ovra_get_state returns it (as uint32_t) and the state
 * callback (slot 0) receives it (as int32_t). Changes are committed one at a time; the
 * callback sees every committed change in commit order, a getter call sees the latest. */
typedef enum OvraPlayerState {
    OVRA_STATE_STOPPED = 0,   /* created or stopped; the only state in which an open is admitted */
    OVRA_STATE_OPENING = 1,   /* an open is running */
    OVRA_STATE_READY = 2,     /* opened, workers not started */
    OVRA_STATE_PLAYING = 3,   /* workers running, clock advancing */
    OVRA_STATE_PAUSED = 4,    /* workers running, presentation held */
    OVRA_STATE_BUFFERING = 5, /* playing but starved of packets */
    OVRA_STATE_COMPLETED = 6, /* natural end of the medium */
    OVRA_STATE_ERROR = 7      /* a fatal error was published; stays until stop */
} OvraPlayerState;

/* ---- Configuration -------------------------------------------------------------------- */
/* Filled by the host before ovra_create (start from ovra_config_default()). Not versioned.
 * ovra_create copies the record and duplicates its six texts; the host may free its own at
 * once. Texts may be NULL. */
typedef struct FfiCoreConfig {
    uint8_t hwaccel;                  /* 1 = hardware video decoding allowed */
    uint8_t keep_dolby_vision_config; /* 1 = keep the DV profile 5 record with hardware decode */
    uint8_t reserved0[2];
    int32_t cpu_count; /* host's logical CPUs; < 1 = decoder's own count */
    int32_t memory_mb; /* host's physical memory in MB */
    uint8_t low_power; /* initial runtime low-power flag */
    uint8_t reserved1[3];
    int32_t h264_hw_decode;       /* host's H.264 hardware probe result (logged) */
    int32_t hevc_hw_decode;       /* host's HEVC hardware probe result (logged) */
    int32_t packet_buffer_mb;     /* packet-queue memory budget; < 1 counts as 30 */
    int32_t reconnect_retries;    /* HTTP reconnects and read IO-error retry budget */
    double start_position;        /* seconds; > 0 seeks there once the open reached Ready */
    uint8_t subtitles_enabled;    /* 1 = open the selected embedded subtitle stream */
    uint8_t subtitle_auto_select; /* 1 = choose a subtitle stream by language */
    uint8_t reserved2[6];
    const char* preferred_subtitle_language; /* default "chi" */
    int32_t preferred_audio_stream;          /* stream index, -1 = automatic */
    uint8_t reserved3[4];
    const char* preferred_audio_language;
    int32_t preferred_bluray_playlist; /* tried first by the Blu-ray opener; < 0 = none */
    uint8_t prefer_compatible_bluray_audio;
    uint8_t reserved4[3];
    const char* http_headers; /* extra request header lines for network sources */
    const char* user_agent;
    const char* cookies;
    const char* media_key;            /* keys the SACD prescan caches instead of the URL path */
    uint8_t seekable;                 /* 1 = the source supports random access */
    uint8_t host_takes_compressed_dv; /* 1 = host presents DV profile 5 packets itself */
    uint8_t reserved5[6];
} FfiCoreConfig;

OVRA_LAYOUT(sizeof(FfiCoreConfig) == 120, "FfiCoreConfig size");
OVRA_LAYOUT(offsetof(FfiCoreConfig, cpu_count) == 4, "FfiCoreConfig.cpu_count");
OVRA_LAYOUT(offsetof(FfiCoreConfig, low_power) == 12, "FfiCoreConfig.low_power");
OVRA_LAYOUT(offsetof(FfiCoreConfig, h264_hw_decode) == 16, "FfiCoreConfig.h264_hw_decode");
OVRA_LAYOUT(offsetof(FfiCoreConfig, packet_buffer_mb) == 24, "FfiCoreConfig.packet_buffer_mb");
OVRA_LAYOUT(offsetof(FfiCoreConfig, start_position) == 32, "FfiCoreConfig.start_position");
OVRA_LAYOUT(offsetof(FfiCoreConfig, subtitles_enabled) == 40, "FfiCoreConfig.subtitles_enabled");
OVRA_LAYOUT(offsetof(FfiCoreConfig, preferred_subtitle_language) == 48, "FfiCoreConfig.preferred_subtitle_language");
OVRA_LAYOUT(offsetof(FfiCoreConfig, preferred_audio_stream) == 56, "FfiCoreConfig.preferred_audio_stream");
OVRA_LAYOUT(offsetof(FfiCoreConfig, preferred_audio_language) == 64, "FfiCoreConfig.preferred_audio_language");
OVRA_LAYOUT(offsetof(FfiCoreConfig, preferred_bluray_playlist) == 72, "FfiCoreConfig.preferred_bluray_playlist");
OVRA_LAYOUT(offsetof(FfiCoreConfig, prefer_compatible_bluray_audio) == 76,
            "FfiCoreConfig.prefer_compatible_bluray_audio");
OVRA_LAYOUT(offsetof(FfiCoreConfig, http_headers) == 80, "FfiCoreConfig.http_headers");
OVRA_LAYOUT(offsetof(FfiCoreConfig, media_key) == 104, "FfiCoreConfig.media_key");
OVRA_LAYOUT(offsetof(FfiCoreConfig, seekable) == 112, "FfiCoreConfig.seekable");
OVRA_LAYOUT(offsetof(FfiCoreConfig, host_takes_compressed_dv) == 113, "FfiCoreConfig.host_takes_compressed_dv");

/* ---- Open context --------------------------------------------------------------------- */
/* How a remote source may be read; handed to ovra_open_with_context and to the lease-refresh
 * callback. Texts are NUL-terminated UTF-8 owned by the host for the duration of the call; an
 * empty text counts as absent. The core keeps its own deep copy. */
typedef struct FfiOpenContext {
    const char* playback_lease_id; /* reported in diagnostics */
    const char* session_binding;   /* must stay equal on a lease refresh */
    const char* source_kind;       /* "originFile" or "transcodedStream" */
    const char* content_identity;  /* must stay equal on a lease refresh */
    const char* access_mode;       /* the host sends "directRead" */
    int64_t url_generation;        /* a refresh must increase it */
    const char* read_url;          /* required; the URL that is opened */
    /* Header lines "Name: value\r\n"; when present they replace the configuration's headers
     * and cookies for this source, and on a lease refresh the connection's auth headers. */
    const char* request_headers;
    uint64_t context_flags;       /* carried in the core's copy, not interpreted */
    uint8_t range_readable_known; /* 1 when range_readable is a known fact */
    uint8_t range_readable;       /* 1 when the source serves byte ranges */
    uint8_t reserved0[6];
    uint16_t range_flags; /* carried, not interpreted */
    uint8_t reserved1[6];
    int64_t range_proof_content_length; /* bytes, as the host proved them */
    const char* range_proof_text;       /* carried, not interpreted */
    int64_t range_proof_max_range_window_bytes;
    int32_t range_proof_max_concurrent_connections;
    uint8_t reserved2[4];
    const char* seek_hint_text; /* carried, not interpreted */
    const char* range_hint_id;  /* reported in diagnostics */
    int64_t range_hint_generation;
    uint8_t alt_range_readable_known; /* second source; either pair counts */
    uint8_t alt_range_readable;
    uint8_t reserved3[2];
    uint32_t startup_range_count;
    uint32_t seek_hint_count;
    uint8_t reserved4[4];
    int64_t cache_quota_bytes; /* range pre-cache allowance */
    const char* degraded_reason;
    uint8_t is_degraded; /* 1 = the host considers this context degraded */
    uint8_t reserved5[7];
} FfiOpenContext;

OVRA_LAYOUT(sizeof(FfiOpenContext) == 184, "FfiOpenContext size");
OVRA_LAYOUT(offsetof(FfiOpenContext, url_generation) == 40, "FfiOpenContext.url_generation");
OVRA_LAYOUT(offsetof(FfiOpenContext, read_url) == 48, "FfiOpenContext.read_url");
OVRA_LAYOUT(offsetof(FfiOpenContext, context_flags) == 64, "FfiOpenContext.context_flags");
OVRA_LAYOUT(offsetof(FfiOpenContext, range_readable_known) == 72, "FfiOpenContext.range_readable_known");
OVRA_LAYOUT(offsetof(FfiOpenContext, range_flags) == 80, "FfiOpenContext.range_flags");
OVRA_LAYOUT(offsetof(FfiOpenContext, range_proof_content_length) == 88, "FfiOpenContext.range_proof_content_length");
OVRA_LAYOUT(offsetof(FfiOpenContext, range_proof_text) == 96, "FfiOpenContext.range_proof_text");
OVRA_LAYOUT(offsetof(FfiOpenContext, range_proof_max_concurrent_connections) == 112, "FfiOpenContext.max_connections");
OVRA_LAYOUT(offsetof(FfiOpenContext, seek_hint_text) == 120, "FfiOpenContext.seek_hint_text");
OVRA_LAYOUT(offsetof(FfiOpenContext, range_hint_generation) == 136, "FfiOpenContext.range_hint_generation");
OVRA_LAYOUT(offsetof(FfiOpenContext, alt_range_readable_known) == 144, "FfiOpenContext.alt_range_readable_known");
OVRA_LAYOUT(offsetof(FfiOpenContext, startup_range_count) == 148, "FfiOpenContext.startup_range_count");
OVRA_LAYOUT(offsetof(FfiOpenContext, cache_quota_bytes) == 160, "FfiOpenContext.cache_quota_bytes");
OVRA_LAYOUT(offsetof(FfiOpenContext, is_degraded) == 176, "FfiOpenContext.is_degraded");

/* ---- Diagnostics ---------------------------------------------------------------------- */
/* One field of a diagnostic event (callback slot 10). The array, keys and texts live only
 * for the call. Fields of the other kinds are zero. */
enum { OVRA_DIAG_INT = 1, OVRA_DIAG_FLOAT = 2, OVRA_DIAG_BOOL = 3, OVRA_DIAG_TEXT = 4 };

typedef struct FfiDiagnosticField {
    const char* key; /* snake_case field name */
    uint32_t kind;   /* OVRA_DIAG_* */
    uint8_t reserved0[4];
    int64_t int_value;
    double float_value;
    uint8_t bool_value; /* 0 or 1 */
    uint8_t reserved1[7];
    const char* text_value; /* never NULL for kind 4 */
} FfiDiagnosticField;

OVRA_LAYOUT(sizeof(FfiDiagnosticField) == 48, "FfiDiagnosticField size");
OVRA_LAYOUT(offsetof(FfiDiagnosticField, kind) == 8, "FfiDiagnosticField.kind");
OVRA_LAYOUT(offsetof(FfiDiagnosticField, int_value) == 16, "FfiDiagnosticField.int_value");
OVRA_LAYOUT(offsetof(FfiDiagnosticField, float_value) == 24, "FfiDiagnosticField.float_value");
OVRA_LAYOUT(offsetof(FfiDiagnosticField, bool_value) == 32, "FfiDiagnosticField.bool_value");
OVRA_LAYOUT(offsetof(FfiDiagnosticField, text_value) == 40, "FfiDiagnosticField.text_value");

#ifdef __cplusplus
}
#endif

#include "ovidra_core_frames.h"
#include "ovidra_core_seek.h"
#include "ovidra_core_callbacks.h"
#include "ovidra_core_player.h"
#include "ovidra_core_runtime.h"
#include "ovidra_core_continuity.h"
#include "ovidra_core_dolby_vision.h"

#endif
