// The player core's process-wide logger.
//
// Every record goes at once, on the calling thread, to the system log (syslog, identity
// "org.ovidra.core", category "Player"). When the host installed a log callback the record is
// also queued (at most 1,024 records) and delivered by one detached dispatch thread that holds
// no core lock, so a slow host never stalls a decoder. A full queue, a failed allocation or a
// failed thread start drop the host copy silently; the system log still has the record.
//
// Levels: 0 and 1 error, 2 warning, 3 information (default threshold), 4 and above debug.
// Messages are cut at 1,023 characters, tags at 63.
//
// Lock order: dispatch mutex, then configuration lock. Logging takes them one at a time.
#pragma once

#include "core/include/ovidra_core_media.h"

namespace ovra::log {

// The levels every log call names; the numbers are the ones ovra_log_internal takes.
enum class Level : int32_t { kError = 1, kWarning = 2, kInfo = 3, kDebug = 4 };

// The module tags of the core's records.
inline constexpr const char* kTagPlayer = "Player";
inline constexpr const char* kTagDemuxer = "Demuxer";
inline constexpr const char* kTagDecoder = "Decoder";
inline constexpr const char* kTagProfile = "Profile";
inline constexpr const char* kTagSync = "Sync";
inline constexpr const char* kTagVideoTsAuthority = "VideoTSAuthority";
inline constexpr const char* kTagSacd = "SACD";
inline constexpr const char* kTagBluray = "Bluray";
inline constexpr const char* kTagContinuity = "Continuity";

// Replaces the system-log sink; tests use it to see what the system log received.
// nullptr restores syslog. Not exported from the shared library.
using SystemSink = void (*)(int level, const char* tag, const char* message);
void set_system_sink_for_testing(SystemSink sink);

}  // namespace ovra::log

// ovra_log_internal with a named level; a macro so the compiler still checks the format against its arguments.
#define OVRA_LOG(level, tag, ...) ovra_log_internal(static_cast<int32_t>(::ovra::log::Level::level), tag, __VA_ARGS__)
