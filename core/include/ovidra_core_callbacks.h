/* The host's callbacks and their registration.
 *
 * Every callback gets the player first and the table's user_data last; a NULL slot is
 * skipped. Callbacks run with no core lock held, on the thread named at each slot.
 *
 * Registration rules (ovra_set_callbacks and the three separate setters):
 *   - after a setter returns on a thread that is not inside a callback of the same player, no
 *     callback of the previous registration is still running and none will start;
 *   - a setter called from inside a callback of the same player returns at once (the running
 *     callback may finish with the old pointers);
 *   - once ovra_destroy has begun, registrations are ignored (the seek-landing setter answers
 *     OVRA_ERR_INVALID); during destroy the host still receives the final Stopped state,
 *     nothing else. */
#ifndef OVIDRA_CORE_CALLBACKS_H
#define OVIDRA_CORE_CALLBACKS_H

#include <stddef.h>
#include <stdint.h>

#include "ovidra_core_export.h"
#include "ovidra_core_media.h"
#include "ovidra_core_frames.h"
#include "ovidra_core_seek.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvraPlayer OvraPlayer;
struct FfiOpenContext;
struct FfiDiagnosticField;

/* Slot 0, on the thread that commits the change; state callbacks of one player arrive one at
 * a time and in commit order. state is an OvraPlayerState value, the same value
 * ovra_get_state returns. */
typedef void (*OvraStateCallback)(OvraPlayer* player, int32_t state, void* user_data);
/* Slot 1, video decode thread. */
typedef void (*OvraVideoFrameCallback)(OvraPlayer* player, const FfiVideoFrame* frame, void* user_data);
/* Slot 2, audio decode thread. */
typedef void (*OvraAudioFrameCallback)(OvraPlayer* player, const FfiAudioFrame* frame, void* user_data);
/* Slot 3, seek path and read thread; position and duration in seconds. */
typedef void (*OvraPositionCallback)(OvraPlayer* player, double position, double duration, void* user_data);
/* Slot 4, read thread; fill level 0.0 .. 1.0. */
typedef void (*OvraBufferingCallback)(OvraPlayer* player, float fill, void* user_data);
/* Slot 5, the thread inside the open; progress 0.0 .. 1.0. */
typedef void (*OvraPrepareProgressCallback)(OvraPlayer* player, int32_t stage, float progress, void* user_data);
/* Slot 6, the thread that publishes a fatal error; at most once per open-to-stop lifetime,
 * after the state became Error. code is the failure's OVRA_ERR_* result, message a short
 * English text valid during the call. */
typedef void (*OvraErrorCallback)(OvraPlayer* player, int32_t code, const char* message, void* user_data);
/* Slot 7, track selection and the open; a copy valid for the call. */
typedef void (*OvraMediaInfoCallback)(OvraPlayer* player, const FfiMediaInfo* info, void* user_data);
/* Slot 8, subtitle thread and external-subtitle selection. */
typedef void (*OvraSubtitleEventCallback)(OvraPlayer* player, const FfiSubtitleEvent* event, void* user_data);
/* Slot 9, the thread inside the open. */
typedef void (*OvraDiscInfoCallback)(OvraPlayer* player, const FfiDiscInfo* info, void* user_data);
/* Slot 10, any engine thread; event names begin with "ovra_". */
typedef void (*OvraDiagnosticCallback)(OvraPlayer* player, const char* event, const struct FfiDiagnosticField* fields,
                                       int32_t count, void* user_data);
/* Slot 12, video decode thread; whether the packet was taken is settled by the Dolby Vision
 * lane after the call. */
typedef void (*OvraCompressedVideoPacketCallback)(OvraPlayer* player, const FfiCompressedVideoPacket* packet,
                                                  void* user_data);
/* Slot 13, video decode thread: action 1 = fall back, 0 = recover, with its reason text. */
typedef void (*OvraCompressedDvLaneActionCallback)(OvraPlayer* player, int32_t action, const char* reason,
                                                   void* user_data);

/* Separately registered. Both buffers are zeroed, 16,384 bytes each; return non-zero after
 * writing NUL-terminated header lines and cookies. */
typedef int32_t (*OvraRefreshHeadersCallback)(OvraPlayer* player, char* headers, int32_t headers_capacity,
                                              char* cookies, int32_t cookies_capacity, void* user_data);
/* Separately registered. The candidate is zeroed; return non-zero after filling it. Its texts
 * must stay valid until the callback returns. */
typedef int32_t (*OvraRefreshPlaybackLeaseCallback)(OvraPlayer* player, const struct FfiOpenContext* current,
                                                    struct FfiOpenContext* candidate, void* user_data);
/* Registered with ovra_set_seek_landing_terminal_callback_v1; its own user data. */
typedef void (*OvraSeekLandingTerminalCallback)(OvraPlayer* player, const FfiSeekLandingTerminalReceiptV1* receipt,
                                                void* user_data);

/* The 14-slot table copied by ovra_set_callbacks. 112 bytes. */
typedef struct FfiCoreCallbacks {
    OvraStateCallback on_state;                      /* slot 0 */
    OvraVideoFrameCallback on_video_frame;           /* slot 1 */
    OvraAudioFrameCallback on_audio_frame;           /* slot 2 */
    OvraPositionCallback on_position;                /* slot 3 */
    OvraBufferingCallback on_buffering;              /* slot 4 */
    OvraPrepareProgressCallback on_prepare_progress; /* slot 5 */
    OvraErrorCallback on_error;                      /* slot 6 */
    OvraMediaInfoCallback on_media_info;             /* slot 7 */
    OvraSubtitleEventCallback on_subtitle_event;     /* slot 8 */
    OvraDiscInfoCallback on_disc_info;               /* slot 9 */
    OvraDiagnosticCallback on_diagnostic;            /* slot 10 */
    void* user_data; /* slot 11: handed back to every slot and both refresh callbacks, never read */
    OvraCompressedVideoPacketCallback on_compressed_video_packet;    /* slot 12 */
    OvraCompressedDvLaneActionCallback on_compressed_dv_lane_action; /* slot 13 */
} FfiCoreCallbacks;

OVRA_LAYOUT(sizeof(FfiCoreCallbacks) == 112, "FfiCoreCallbacks size");
OVRA_LAYOUT(offsetof(FfiCoreCallbacks, on_error) == 48, "FfiCoreCallbacks.on_error");
OVRA_LAYOUT(offsetof(FfiCoreCallbacks, on_diagnostic) == 80, "FfiCoreCallbacks.on_diagnostic");
OVRA_LAYOUT(offsetof(FfiCoreCallbacks, user_data) == 88, "FfiCoreCallbacks.user_data");
OVRA_LAYOUT(offsetof(FfiCoreCallbacks, on_compressed_dv_lane_action) == 104,
            "FfiCoreCallbacks.on_compressed_dv_lane_action");

/* Registration record of the seek-landing terminal callback. 24 bytes. */
typedef struct FfiSeekLandingTerminalCallbackV1 {
    uint32_t size;                            /* 24 */
    uint16_t version_major;                   /* 1 */
    uint16_t version_minor;                   /* 1 */
    OvraSeekLandingTerminalCallback callback; /* must not be NULL */
    void* user_data;
} FfiSeekLandingTerminalCallbackV1;

OVRA_LAYOUT(sizeof(FfiSeekLandingTerminalCallbackV1) == 24, "FfiSeekLandingTerminalCallbackV1 size");
OVRA_LAYOUT(offsetof(FfiSeekLandingTerminalCallbackV1, callback) == 8, "FfiSeekLandingTerminalCallbackV1.callback");
OVRA_LAYOUT(offsetof(FfiSeekLandingTerminalCallbackV1, user_data) == 16, "FfiSeekLandingTerminalCallbackV1.user_data");

/* Replaces the callback table with a copy of *callbacks (the host's record may go at once;
 * user_data is handed back, never touched). NULL clears all 14 slots and both refresh
 * callbacks, not the seek-landing registration. Blocks until no callback of the previous
 * table is running on another thread (not when called from inside a callback of the same
 * player). Ignored once destroy has begun. */
OVRA_API void ovra_set_callbacks(OvraPlayer* player, const FfiCoreCallbacks* callbacks);
/* Registers (NULL clears) the callback the read thread asks for fresh request headers and
 * cookies after repeated IO errors on a network source; it gets the table's user_data.
 * Waits as ovra_set_callbacks. */
OVRA_API void ovra_set_refresh_headers_callback(OvraPlayer* player, OvraRefreshHeadersCallback callback);
/* Registers (NULL clears) the callback the read thread asks for a refreshed open context (a
 * new playback lease) after repeated IO errors; it gets the table's user_data. Waits as
 * ovra_set_callbacks. */
OVRA_API void ovra_set_refresh_playback_lease_callback(OvraPlayer* player, OvraRefreshPlaybackLeaseCallback callback);
/* Registers the seek-landing terminal callback from a copy of *registration (NULL clears it).
 * OVRA_OK stored; OVRA_ERR_INVALID for a NULL player, a record with another size or version
 * or a NULL callback, or once destroy has begun. Waits as ovra_set_callbacks. */
OVRA_API int32_t ovra_set_seek_landing_terminal_callback_v1(OvraPlayer* player,
                                                            const FfiSeekLandingTerminalCallbackV1* registration);

/* Packs two chroma planes (u, v, each width x height bytes) into one interleaved UV plane at
 * dst (U first, 2 x width bytes a row), each plane advancing by its own stride, and returns dst
 * advanced by height strides. Writes nothing for a height below 1 or a NULL buffer, and then
 * returns dst; every buffer is the caller's. */
OVRA_API uint8_t* ovra_interleave_uv(uint8_t* dst, const uint8_t* u, const uint8_t* v, int32_t width, int32_t height,
                                     int32_t dst_stride, int32_t u_stride, int32_t v_stride);

#ifdef __cplusplus
}
#endif

#endif
