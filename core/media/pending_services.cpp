// Exports whose machinery (Blu-ray, HEVC remux) is not part of this build: each answers OVRA_ERR_NOT_IMPLEMENTED or leaves its output neutral.
#include "core/media/source_access.h"

namespace {

constexpr int32_t kNotImplemented = OVRA_ERR_NOT_IMPLEMENTED;

}  // namespace

using namespace ovra::media;

extern "C" {

int32_t ovra_rebuild_hvcc_from_access_unit(const AVCodecParameters*, const AVPacket*, uint8_t** out,
                                           int32_t* out_size) {
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    return kNotImplemented;
}

int32_t ovra_remux_hevc_mp4_for_native_playback(const char*, const char*, const FfiCoreConfig*) {
    return kNotImplemented;
}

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
