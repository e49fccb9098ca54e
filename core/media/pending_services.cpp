// The seek methods' names, as the core's logs and diagnostics print them.
#include "core/media/source_access.h"

using namespace ovra::media;

extern "C" {

const char* ovra_demux_seek_method_name(int32_t method) {
    static const char* const kNames[] = {"pending",
                                         "in_buffer_forward",
                                         "disabled",
                                         "sacd_virtual_audio",
                                         "bluray_title",
                                         "transport_byte_fast",
                                         "remote_matroska_byte_start",
                                         "remote_matroska_video_backward",
                                         "remote_matroska_stream_window",
                                         "remote_matroska_global_time",
                                         "remote_matroska_byte_ratio",
                                         "timestamp_unbounded",
                                         "timestamp_tolerance",
                                         "timestamp_tolerance_unbounded_fallback",
                                         "failed"};
    return method >= 1 && method <= 15 ? kNames[method - 1] : "unknown";
}

}  // extern "C"
