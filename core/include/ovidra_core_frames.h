/* Output records of libOvidraCore: what the decode threads hand to callback slots 1, 2, 8
 * and 12. Every record, and the memory its pointers name, is valid only during the callback,
 * with one exception: the hardware picture of a video frame in OVRA_PIX_FMT_VIDEOTOOLBOX is
 * retained once for the host, which releases it whatever it does with the frame. */
#ifndef OVIDRA_CORE_FRAMES_H
#define OVIDRA_CORE_FRAMES_H

#include <stddef.h>
#include <stdint.h>

#include "ovidra_core_export.h"
#include "ovidra_core_media.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats crossing the library boundary. Frozen numbers, independent of the FFmpeg
 * build the library links against. */
enum {
    OVRA_PIX_FMT_YUV420P = 0,        /* planar 4:2:0, 8 bit */
    OVRA_PIX_FMT_NV12 = 23,          /* Y plane + interleaved UV */
    OVRA_PIX_FMT_NV21 = 24,          /* Y plane + interleaved VU */
    OVRA_PIX_FMT_YUV420P10LE = 62,   /* planar 4:2:0, 10 bit in 16-bit little-endian words */
    OVRA_PIX_FMT_VIDEOTOOLBOX = 157, /* platform pixel buffer in hardware_picture */
    OVRA_PIX_FMT_HW_SURFACE = 164    /* another hardware surface in hardware_picture */
};

/* Callback slot 1, from the video decode thread. 3,144 bytes. */
typedef struct FfiVideoFrame {
    uint8_t* planes[4];   /* software formats only */
    int32_t linesizes[4]; /* bytes per row of each plane */
    int32_t width;
    int32_t height;
    int32_t pixel_format; /* OVRA_PIX_FMT_* */
    uint8_t reserved0[4];
    double pts;              /* presentation time, seconds */
    void* hardware_picture;  /* see the header note on retention */
    int32_t color_primaries; /* FFmpeg numbering, as decoded */
    int32_t color_transfer;  /* 16 PQ, 18 HLG */
    int32_t color_matrix;
    int32_t color_range; /* 2 full range, else limited */
    int32_t field_order;
    int32_t interlaced;
    int32_t top_field_first;
    int32_t repeat_pict;
    uint8_t mastering_display[24];  /* big-endian 'mdcv' box layout */
    uint8_t content_light_level[4]; /* big-endian 'clli' box layout */
    uint8_t mastering_display_present;
    uint8_t content_light_level_present;
    uint8_t dolby_vision_metadata_present;
    uint8_t dolby_vision_rpu_present;
    uint32_t dv_base_layer_full_range;
    uint32_t dv_signal_full_range;
    uint32_t dv_signal_color_space;
    uint32_t dv_signal_eotf;
    double duration;         /* seconds; 0 when the frame has no positive duration */
    int64_t seek_generation; /* packet's seek epoch - 1, never below 0 */
    int32_t chroma_location;
    uint8_t startup_trace_present;
    uint8_t reserved1[3];
    int64_t startup_trace_ms[12]; /* -1 where a milestone is missing */
    int32_t packets_before_keyframe;
    int32_t warmup_packets_before_keyframe;
    FfiVideoColorMetadata color; /* colour reconstruction block */
    uint8_t reserved2[4];
} FfiVideoFrame;

OVRA_LAYOUT(sizeof(FfiVideoFrame) == 3144, "FfiVideoFrame size");
OVRA_LAYOUT(offsetof(FfiVideoFrame, linesizes) == 32, "FfiVideoFrame.linesizes");
OVRA_LAYOUT(offsetof(FfiVideoFrame, pixel_format) == 56, "FfiVideoFrame.pixel_format");
OVRA_LAYOUT(offsetof(FfiVideoFrame, pts) == 64, "FfiVideoFrame.pts");
OVRA_LAYOUT(offsetof(FfiVideoFrame, hardware_picture) == 72, "FfiVideoFrame.hardware_picture");
OVRA_LAYOUT(offsetof(FfiVideoFrame, color_primaries) == 80, "FfiVideoFrame.color_primaries");
OVRA_LAYOUT(offsetof(FfiVideoFrame, repeat_pict) == 108, "FfiVideoFrame.repeat_pict");
OVRA_LAYOUT(offsetof(FfiVideoFrame, mastering_display) == 112, "FfiVideoFrame.mastering_display");
OVRA_LAYOUT(offsetof(FfiVideoFrame, content_light_level) == 136, "FfiVideoFrame.content_light_level");
OVRA_LAYOUT(offsetof(FfiVideoFrame, mastering_display_present) == 140, "FfiVideoFrame.mastering_display_present");
OVRA_LAYOUT(offsetof(FfiVideoFrame, dv_base_layer_full_range) == 144, "FfiVideoFrame.dv_base_layer_full_range");
OVRA_LAYOUT(offsetof(FfiVideoFrame, duration) == 160, "FfiVideoFrame.duration");
OVRA_LAYOUT(offsetof(FfiVideoFrame, seek_generation) == 168, "FfiVideoFrame.seek_generation");
OVRA_LAYOUT(offsetof(FfiVideoFrame, chroma_location) == 176, "FfiVideoFrame.chroma_location");
OVRA_LAYOUT(offsetof(FfiVideoFrame, startup_trace_present) == 180, "FfiVideoFrame.startup_trace_present");
OVRA_LAYOUT(offsetof(FfiVideoFrame, startup_trace_ms) == 184, "FfiVideoFrame.startup_trace_ms");
OVRA_LAYOUT(offsetof(FfiVideoFrame, packets_before_keyframe) == 280, "FfiVideoFrame.packets_before_keyframe");
OVRA_LAYOUT(offsetof(FfiVideoFrame, color) == 288, "FfiVideoFrame.color");

/* Callback slot 2, from the audio decode thread. 56 bytes. */
typedef struct FfiAudioFrame {
    const int16_t* samples; /* interleaved signed 16-bit PCM */
    int32_t size_bytes;     /* frames x channels x 2 */
    int32_t sample_rate;
    int32_t channels;             /* 1 .. 8 */
    int32_t sample_format;        /* always 1: signed 16-bit interleaved */
    double pts;                   /* time of the first sample, seconds */
    uint64_t transition_sequence; /* audio track transition sequence (even) */
    uint64_t seek_generation;     /* packet's seek generation - 1, never below 0 */
    int32_t stream_index;         /* container stream of the audio */
    int32_t track_index;          /* the index given to ovra_select_audio_track */
} FfiAudioFrame;

OVRA_LAYOUT(sizeof(FfiAudioFrame) == 56, "FfiAudioFrame size");
OVRA_LAYOUT(offsetof(FfiAudioFrame, size_bytes) == 8, "FfiAudioFrame.size_bytes");
OVRA_LAYOUT(offsetof(FfiAudioFrame, pts) == 24, "FfiAudioFrame.pts");
OVRA_LAYOUT(offsetof(FfiAudioFrame, transition_sequence) == 32, "FfiAudioFrame.transition_sequence");
OVRA_LAYOUT(offsetof(FfiAudioFrame, seek_generation) == 40, "FfiAudioFrame.seek_generation");
OVRA_LAYOUT(offsetof(FfiAudioFrame, stream_index) == 48, "FfiAudioFrame.stream_index");
OVRA_LAYOUT(offsetof(FfiAudioFrame, track_index) == 52, "FfiAudioFrame.track_index");

/* Callback slot 8, from the subtitle thread and external-subtitle selection. 72 bytes.
 * A text event has text set; a bitmap event has bitmap set; a clear event has neither and
 * end equal to start. */
typedef struct FfiSubtitleEvent {
    double start;        /* seconds */
    double end;          /* seconds */
    const char* text;    /* UTF-8, at most 4,095 bytes */
    int32_t track_index; /* -1 when unknown */
    uint8_t reserved0[4];
    uint64_t seek_generation; /* packet's seek generation - 1, never below 0 */
    const uint8_t* bitmap;    /* width x height RGBA, premultiplied, rows packed */
    int32_t bitmap_width;
    int32_t bitmap_height;
    int32_t bitmap_x;
    int32_t bitmap_y;
    int32_t video_width; /* frame the position refers to; 0 for text */
    int32_t video_height;
} FfiSubtitleEvent;

OVRA_LAYOUT(sizeof(FfiSubtitleEvent) == 72, "FfiSubtitleEvent size");
OVRA_LAYOUT(offsetof(FfiSubtitleEvent, text) == 16, "FfiSubtitleEvent.text");
OVRA_LAYOUT(offsetof(FfiSubtitleEvent, track_index) == 24, "FfiSubtitleEvent.track_index");
OVRA_LAYOUT(offsetof(FfiSubtitleEvent, seek_generation) == 32, "FfiSubtitleEvent.seek_generation");
OVRA_LAYOUT(offsetof(FfiSubtitleEvent, bitmap) == 40, "FfiSubtitleEvent.bitmap");
OVRA_LAYOUT(offsetof(FfiSubtitleEvent, bitmap_width) == 48, "FfiSubtitleEvent.bitmap_width");
OVRA_LAYOUT(offsetof(FfiSubtitleEvent, video_height) == 68, "FfiSubtitleEvent.video_height");

/* Where a compressed packet stands towards a seek (FfiCompressedVideoPacket.presentation_class). */
enum { OVRA_PRESENTATION_ORDINARY = 0, OVRA_PRESENTATION_BEFORE_SEEK_TARGET = 1, OVRA_PRESENTATION_SEEK_LANDING = 2 };

/* Callback slot 12, one HEVC access unit of a Dolby Vision profile 5 stream, from the video
 * decode thread. 104 bytes. */
typedef struct FfiCompressedVideoPacket {
    const uint8_t* data; /* length-prefixed NAL units as stored */
    int32_t size;        /* at least 1 */
    uint8_t reserved0[4];
    double pts;      /* seconds; 0.0 without pts */
    double dts;      /* seconds; NaN without dts */
    double duration; /* seconds; 0.0 without a positive duration */
    uint8_t keyframe;
    uint8_t presentation_class; /* OVRA_PRESENTATION_* */
    uint8_t reserved1[6];
    int64_t seek_generation; /* packet's seek epoch - 1, never below 0 */
    const uint8_t* hvcc;
    int32_t hvcc_size;
    uint8_t reserved2[4];
    const uint8_t* dvcc; /* 24-byte configuration record, or NULL */
    uint32_t dvcc_size;  /* 24, or 0 */
    int32_t coded_width;
    int32_t coded_height;
    uint8_t reserved3[4];
    uint64_t config_generation; /* grows when the configuration identity changes */
} FfiCompressedVideoPacket;

OVRA_LAYOUT(sizeof(FfiCompressedVideoPacket) == 104, "FfiCompressedVideoPacket size");
OVRA_LAYOUT(offsetof(FfiCompressedVideoPacket, pts) == 16, "FfiCompressedVideoPacket.pts");
OVRA_LAYOUT(offsetof(FfiCompressedVideoPacket, keyframe) == 40, "FfiCompressedVideoPacket.keyframe");
OVRA_LAYOUT(offsetof(FfiCompressedVideoPacket, seek_generation) == 48, "FfiCompressedVideoPacket.seek_generation");
OVRA_LAYOUT(offsetof(FfiCompressedVideoPacket, hvcc) == 56, "FfiCompressedVideoPacket.hvcc");
OVRA_LAYOUT(offsetof(FfiCompressedVideoPacket, dvcc) == 72, "FfiCompressedVideoPacket.dvcc");
OVRA_LAYOUT(offsetof(FfiCompressedVideoPacket, dvcc_size) == 80, "FfiCompressedVideoPacket.dvcc_size");
OVRA_LAYOUT(offsetof(FfiCompressedVideoPacket, coded_width) == 84, "FfiCompressedVideoPacket.coded_width");
OVRA_LAYOUT(offsetof(FfiCompressedVideoPacket, config_generation) == 96, "FfiCompressedVideoPacket.config_generation");

#ifdef __cplusplus
}
#endif

#endif
