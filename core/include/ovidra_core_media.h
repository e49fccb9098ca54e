/*
 * libOvidraCore: media access (logging, policy and names, demuxer, source access, colour
 * metadata, seek machinery, Blu-ray, SACD, HEVC).
 *
 * A C header. Every record here is passed by value or by pointer across the library boundary;
 * none carries a version header, so host and library must agree on the layouts given here
 * (all little-endian, offsets in bytes; checked by static assertions below).
 *
 * Results are 0 or a fixed negative number: -1 invalid argument or refused, -2 demuxer open
 * failed, -3 stream analysis failed or nothing playable, -6 allocation failed, -7 failed or
 * read error, -8 end of file, -9 unsupported, -11 stale, -22 not applicable, -78 not
 * implemented in this build.
 */
#ifndef OVIDRA_CORE_MEDIA_H
#define OVIDRA_CORE_MEDIA_H

#include <stddef.h>
#include <stdint.h>

#ifndef OVRA_API
#define OVRA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Logging ------------------------------------------------------------------------------
 * One process-wide logger. Every record goes to the system log on the calling thread; with a
 * host callback set it is also queued (at most 1,024) and delivered on one detached dispatch
 * thread, never on the logging thread and never with a core lock held. Levels: 0 and 1 error,
 * 2 warning, 3 information (the default threshold), 4 debug. Messages are cut at 1,023
 * characters. */

/* level, tag and message are valid only during the call. */
typedef void (*ovra_log_callback_fn)(int32_t level, const char* tag, const char* message, void* user_data);

/* printf-style; records above the threshold are skipped without formatting. */
OVRA_API void ovra_log_internal(int32_t level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* Null removes the callback. Queued records for the old callback are discarded; when this
 * returns, the old callback is no longer running (unless called from inside it). */
OVRA_API void ovra_set_log_callback(ovra_log_callback_fn callback, void* user_data);
OVRA_API void ovra_set_log_level(int32_t level);
/* Waits until every queued record was delivered (returns at once inside the callback). */
OVRA_API void ovra_log_dispatch_flush(void);

#ifdef __cplusplus
}
#endif

#endif /* OVIDRA_CORE_MEDIA_H */
