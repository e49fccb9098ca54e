// The seek methods' names, as the core's logs and diagnostics print them.
#include "core/media/source_access.h"

using namespace ovra::media;

extern "C" {

// Returns string literals, so the pointer stays valid for the life of the program and must not be
// freed. The switch works on named constants, not on a table, so the result doesn't depend on how
// the methods are numbered; a new method needs its own case here to get a name.
const char* ovra_demux_seek_method_name(int32_t method) {
    switch (method) {
        case OVRA_SEEK_METHOD_PENDING:
            return "pending";
        case OVRA_SEEK_METHOD_IN_BUFFER_FORWARD:
            return "in_buffer_forward";
        case OVRA_SEEK_METHOD_DISABLED:
            return "disabled";
        case OVRA_SEEK_METHOD_SACD_VIRTUAL_AUDIO:
            return "sacd_virtual_audio";
        case OVRA_SEEK_METHOD_BLURAY_TITLE:
            return "bluray_title";
        case OVRA_SEEK_METHOD_TRANSPORT_BYTE_FAST:
            return "transport_byte_fast";
        case OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_START:
            return "remote_matroska_byte_start";
        case OVRA_SEEK_METHOD_REMOTE_MATROSKA_VIDEO_BACKWARD:
            return "remote_matroska_video_backward";
        case OVRA_SEEK_METHOD_REMOTE_MATROSKA_STREAM_WINDOW:
            return "remote_matroska_stream_window";
        case OVRA_SEEK_METHOD_REMOTE_MATROSKA_GLOBAL_TIME:
            return "remote_matroska_global_time";
        case OVRA_SEEK_METHOD_REMOTE_MATROSKA_BYTE_RATIO:
            return "remote_matroska_byte_ratio";
        case OVRA_SEEK_METHOD_TIMESTAMP_UNBOUNDED:
            return "timestamp_unbounded";
        case OVRA_SEEK_METHOD_TIMESTAMP_TOLERANCE:
            return "timestamp_tolerance";
        case OVRA_SEEK_METHOD_TIMESTAMP_TOLERANCE_UNBOUNDED_FALLBACK:
            return "timestamp_tolerance_unbounded_fallback";
        case OVRA_SEEK_METHOD_FAILED:
            return "failed";
        // A number without a case yields "unknown", not null, so the result can go straight into a
        // printf-style log. It differs from "failed", which stands for a method value of its own.
        default:
            return "unknown";
    }
}

}  // extern "C"
