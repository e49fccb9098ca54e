// DecoderSlot: one FFmpeg decoder of a player (video, audio or embedded subtitle).
//
// Every decoder is opened by decoder_open, which turns a demultiplexed stream into a ready
// codec context. For video it first asks FFmpeg's hwaccel interface for the platform's
// hardware device (the backend seam below); when none is there, or the device cannot be
// made or attached, it decodes in software. A decoder that later refuses the hardware format
// drops to a software format inside get_format, without reopening.
//
// Results: 0 opened; -4 no decoder, parameters not copied, or open failed with no software
// retry left; -6 no codec context. On failure the slot is closed (no context).
//
// Threads: open and close run under the player's decoder lock for that kind; the get_format
// callback runs on the thread that decodes through the context.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
}

#include "core/include/ovidra_core.h"
#include "core/include/ovidra_core_runtime.h"

namespace ovra::decoding {

// The platform's hardware decoding, through FFmpeg's hwaccel interface. Tests script the
// ladder (no config, device creation failure, reference failure) with their own backend.
class HardwareBackend {
  public:
    virtual ~HardwareBackend() = default;
    virtual const char* name() const = 0;
    virtual AVPixelFormat pixel_format() const = 0;
    // The decoder's hardware configuration for this backend, or null.
    virtual const AVCodecHWConfig* find_config(const AVCodec* decoder) const = 0;
    // FFmpeg error or 0 with a new device reference in *device.
    virtual int create_device(AVBufferRef** device) const = 0;
    // A new reference to attach to the codec context, or null.
    virtual AVBufferRef* reference(AVBufferRef* device) const { return av_buffer_ref(device); }
};

// VideoToolbox as FFmpeg names it: the device type the core's render path takes. A build
// without it has no decoder configuration for it and every open decodes in software.
const HardwareBackend& platform_hardware_backend();

// The codec calls of the decode threads, so that tests can script EAGAIN, decoder errors and
// open failures on real streams. The default forwards to libavcodec.
class CodecBackend {
  public:
    virtual ~CodecBackend() = default;
    virtual int open(AVCodecContext* context, const AVCodec* decoder, AVDictionary** options) const {
        return avcodec_open2(context, decoder, options);
    }
    virtual int send(AVCodecContext* context, const AVPacket* packet) const {
        return avcodec_send_packet(context, packet);
    }
    virtual int receive(AVCodecContext* context, AVFrame* frame) const { return avcodec_receive_frame(context, frame); }
    virtual void flush(AVCodecContext* context) const { avcodec_flush_buffers(context); }
    virtual int decode_subtitle(AVCodecContext* context, AVSubtitle* subtitle, int* got, const AVPacket* packet) const {
        return avcodec_decode_subtitle2(context, subtitle, got, const_cast<AVPacket*>(packet));
    }
};

const CodecBackend& ffmpeg_codec_backend();

// What the open reads of the player's configuration; a null player gives the defaults.
struct DecoderOpenConfig {
    bool keep_dolby_vision_config = false;
    int32_t cpu_count = 0;
    int32_t memory_mb = 0;
    bool low_power = false;  // configured flag or the run-time switch
    bool has_player = false;
};

struct DecoderOpenRequest {
    const AVStream* stream = nullptr;
    bool allow_hwaccel = false;
    bool dts_core_only = false;
    bool recovery_options = false;
    DecoderOpenConfig config;
    const HardwareBackend* hardware = nullptr;  // null: the platform backend
    const CodecBackend* codec = nullptr;        // null: libavcodec
};

struct ThreadPolicy {
    int count = 0;
    int type = 0;
    const char* reason = "";
};

struct ThreadPolicyInput {
    bool video = false;
    bool hardware_active = false;
    bool has_player = false;
    bool low_power = false;
    int cpu_count = 0;  // already resolved: configured, else detected
    int memory_mb = 0;
    int max_dimension = 0;
};

ThreadPolicy choose_thread_policy(const ThreadPolicyInput& input);

}  // namespace ovra::decoding

struct OvraDecoderSlot {
    AVCodecContext* context = nullptr;
    uint8_t hardware_active = 0;
    int32_t hardware_pixel_format = -1;
    const ovra::decoding::HardwareBackend* hardware = nullptr;  // set while a device was requested
};

namespace ovra::decoding {

int decoder_open(OvraDecoderSlot* slot, const DecoderOpenRequest& request);
void decoder_close(OvraDecoderSlot* slot);
void decoder_flush(OvraDecoderSlot* slot);
bool is_dolby_vision_profile5_stream(const AVStream* stream);

// The get_format callback installed on hardware decoders.
AVPixelFormat negotiate_hardware_format(AVCodecContext* context, const AVPixelFormat* offered);

// The diagnostic line of a hardware fallback (video streams only).
void log_video_hwaccel_fallback(const char* backend, const char* reason, int code, const AVStream* stream,
                                const char* decoder, const char* fallback_decoder, const char* fallback_action);

}  // namespace ovra::decoding
