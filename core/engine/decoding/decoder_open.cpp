/*
 * Turns a demultiplexed stream into an open codec context held in a slot, preferring VideoToolbox
 * for video and falling back to software. Each attempt copies the stream parameters into a new
 * context, attaches the device, picks the threads, which depend on whether hardware was attached,
 * and then opens the codec. A failed hardware open is repeated once in software with a fresh
 * context. After a hardware open, the format callback finds the slot through the context and may
 * still switch it to software while decoding. The slot carries the outcome between these steps.
 */
#include "core/engine/decoding/decoder_slot.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "core/include/ovidra_core_media.h"
#include "core/media/log.h"

namespace ovra::decoding {
namespace {

constexpr int kFrameAndSliceThreads = FF_THREAD_FRAME | FF_THREAD_SLICE;

class VideoToolboxBackend final : public HardwareBackend {
  public:
    const char* name() const override { return "videotoolbox"; }
    AVPixelFormat pixel_format() const override { return AV_PIX_FMT_VIDEOTOOLBOX; }
    // Walks the decoder's configurations until FFmpeg returns null. The device-context method is
    // required because attach_hardware supplies a device and no frames context.
    const AVCodecHWConfig* find_config(const AVCodec* decoder) const override {
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
            if (!config) return nullptr;
            if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
                config->device_type == AV_HWDEVICE_TYPE_VIDEOTOOLBOX)
                return config;
        }
    }
    int create_device(AVBufferRef** device) const override {
        return av_hwdevice_ctx_create(device, AV_HWDEVICE_TYPE_VIDEOTOOLBOX, nullptr, nullptr, 0);
    }
};

const char* text_or(const char* text, const char* fallback) { return text ? text : fallback; }

// Gives null for a negative or unknown format, so callers wrap the result in text_or before
// printing it.
const char* pixel_format_name(int format) {
    const char* name = format >= 0 ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(format)) : nullptr;
    return name;
}

bool is_video(const AVStream* stream) { return stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO; }

// Compacts the side data in place: entries that stay move down over the removed ones. The array
// itself is not reallocated and remains the context's to free.
void remove_dolby_vision_config(AVCodecContext* context) {
    AVPacketSideData* data = context->coded_side_data;
    int kept = 0;
    for (int i = 0; i < context->nb_coded_side_data; ++i) {
        if (data[i].type == AV_PKT_DATA_DOVI_CONF) {
            // The payload must be freed before a later entry overwrites this one, or its only
            // pointer is lost.
            av_freep(&data[i].data);
            continue;
        }
        data[kept++] = data[i];
    }
    context->nb_coded_side_data = kept;
}

// Only logs. The software path comes from the caller returning with hardware_active still 0.
void fall_back_to_software(const DecoderOpenRequest& request, const HardwareBackend& hardware, const char* reason,
                           int code, const AVCodec* decoder) {
    log_video_hwaccel_fallback(hardware.name(), reason, code, request.stream, decoder->name, decoder->name,
                               "software_decode");
    OVRA_LOG(kInfo, ovra::log::kTagDecoder, "hwaccel not available, using software decode for: %s", decoder->name);
}

// Prepares the context for hardware decoding. Every early return leaves hw_device_ctx and
// get_format unset and hardware_active 0, so decoder_open goes on in software with the same
// context. A set slot->hardware alone therefore does not mean that hardware is in use.
void attach_hardware(OvraDecoderSlot* slot, const DecoderOpenRequest& request, const AVCodec* decoder) {
    const HardwareBackend& hardware = request.hardware ? *request.hardware : platform_hardware_backend();
    AVCodecContext* context = slot->context;
    // The configuration survives only with a player, its override and a profile 5 stream.
    // Otherwise it is removed before the backend is even asked for a configuration.
    bool keep_dv = request.config.has_player && request.config.keep_dolby_vision_config &&
                   is_dolby_vision_profile5_stream(request.stream);
    if (keep_dv)
        OVRA_LOG(kInfo, ovra::log::kTagDecoder,
                 "preserving DOVI configuration for VideoToolbox hwaccel (DV profile 5, "
                 "reason=experiment_override)");
    else
        remove_dolby_vision_config(context);

    const AVCodecHWConfig* config = hardware.find_config(decoder);
    if (!config) {
        fall_back_to_software(request, hardware, "hwaccel_platform_unsupported", 0, decoder);
        return;
    }
    slot->hardware = &hardware;
    slot->hardware_pixel_format = hardware.pixel_format();
    AVBufferRef* device = nullptr;
    int err = hardware.create_device(&device);
    if (err < 0 || !device) {
        OVRA_LOG(kWarning, ovra::log::kTagDecoder, "VideoToolbox device create failed: %d", err);
        fall_back_to_software(request, hardware, "videotoolbox_device_create_failed", err, decoder);
        return;
    }
    context->hw_device_ctx = hardware.reference(device);
    // The context now holds its own reference, so the local one is dropped whether or not the
    // attach worked. Freeing the context later releases the device.
    av_buffer_unref(&device);
    if (!context->hw_device_ctx) {
        OVRA_LOG(kWarning, ovra::log::kTagDecoder, "VideoToolbox device ref failed");
        fall_back_to_software(request, hardware, "videotoolbox_device_ref_failed", -12, decoder);
        return;
    }
    // The callback reaches the slot through this pointer, so the slot must stay at the same
    // address for as long as the context lives.
    context->opaque = slot;
    context->get_format = negotiate_hardware_format;
    slot->hardware_active = 1;
    OVRA_LOG(kInfo, ovra::log::kTagDecoder,
             "VideoToolbox hwaccel enabled for codec: %s (config_pix_fmt=%s selected=%s)", decoder->name,
             text_or(pixel_format_name(config->pix_fmt), "none"),
             text_or(pixel_format_name(slot->hardware_pixel_format), "none"));
}

// FFmpeg's own count: the processors this thread may run on, as its frame threads will.
int resolved_cpu_count(const DecoderOpenConfig& config) {
    if (config.cpu_count > 0) return config.cpu_count;
    return std::max(0, av_cpu_count());
}

// Must run after attach_hardware, whose result it reads, and before the codec is opened, when
// FFmpeg sets up its threads.
void apply_thread_policy(OvraDecoderSlot* slot, const DecoderOpenRequest& request, const AVCodec* decoder) {
    const AVCodecParameters* par = request.stream->codecpar;
    ThreadPolicyInput input;
    input.video = is_video(request.stream);
    input.hardware_active = slot->hardware_active != 0;
    input.has_player = request.config.has_player;
    input.low_power = request.config.low_power;
    input.cpu_count = resolved_cpu_count(request.config);
    // A negative size becomes 0, which choose_thread_policy does not count as low memory.
    input.memory_mb = std::max(0, request.config.memory_mb);
    // The longer side decides, so a 1080x1920 portrait video ranks with a 1920x1080 one.
    input.max_dimension = par ? std::max(par->width, par->height) : 0;
    ThreadPolicy policy = choose_thread_policy(input);
    slot->context->thread_count = policy.count;
    slot->context->thread_type = policy.type;
    // Beyond this line par is not null, because is_video requires it.
    if (!input.video) return;
    OVRA_LOG(kInfo, ovra::log::kTagDecoder,
             "video decoder thread policy: count=%d type=0x%x reason=%s cpu=%d memory_mb=%d hw_active=%d "
             "codec=%s resolution=%dx%d",
             policy.count, policy.type, policy.reason, input.cpu_count, input.memory_mb, slot->hardware_active,
             decoder->name, par->width, par->height);
}

void apply_recovery_options(OvraDecoderSlot* slot) {
    if (slot->hardware_active) {
        OVRA_LOG(kInfo, ovra::log::kTagDecoder, "video decoder recovery opts skipped for hwaccel path");
        return;
    }
    // Together these settings let damaged pictures through instead of holding them back, so a
    // stream with errors keeps showing something.
    slot->context->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    slot->context->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    slot->context->err_recognition = AV_EF_IGNORE_ERR;
    OVRA_LOG(kInfo, ovra::log::kTagDecoder, "video decoder open opts: output_corrupt=1 show_all=1 ignore_err=1");
}

// Frees nothing: a context still held here must be released first, or it leaks.
void clear_slot(OvraDecoderSlot* slot) {
    slot->context = nullptr;
    slot->hardware_active = 0;
    // -1 equals AV_PIX_FMT_NONE, so no offered format can match it.
    slot->hardware_pixel_format = -1;
    slot->hardware = nullptr;
}

}  // namespace

const HardwareBackend& platform_hardware_backend() {
    // Created on first use and kept until the process ends, so slots can hold a plain pointer to
    // it.
    static const VideoToolboxBackend backend;
    return backend;
}

const CodecBackend& ffmpeg_codec_backend() {
    static const CodecBackend backend;
    return backend;
}

// The first matching rule wins, so hardware decoding gets one thread whatever the processor count.
// A count of 0 leaves the number to FFmpeg.
ThreadPolicy choose_thread_policy(const ThreadPolicyInput& in) {
    if (!in.video) return {0, kFrameAndSliceThreads, "non_video_auto"};
    if (in.hardware_active) return {1, 0, "hardware_decode_single_thread"};
    if (in.cpu_count <= 0) return {0, kFrameAndSliceThreads, "unknown_cpu_auto"};
    // Low power counts only when there is a player. A memory size of 3071 is constrained, while
    // 3072 and the unknown value 0 are not.
    bool constrained =
        (in.has_player && in.low_power) || in.cpu_count < 3 || (in.memory_mb >= 1 && in.memory_mb <= 3071);
    if (constrained) {
        // With two processors a 1920-wide video gets 2 threads and a 1280-wide one gets 1. A
        // single processor always gets 1.
        int count = in.max_dimension >= 1920 && in.cpu_count != 1 ? 2 : 1;
        return {count, kFrameAndSliceThreads, "constrained_hardware_capability"};
    }
    // At least three processors remain here, so the halves never reach 0: 3 gives 1, and 4 or more
    // give 2.
    if (in.max_dimension < 1920)
        return {std::min(in.cpu_count / 2, 2), kFrameAndSliceThreads, "standard_software_decode"};
    // One processor is left free up to the cap: 3 gives 2, 4 gives 3, and 5 or more give 4.
    return {std::min(in.cpu_count - 1, 4), kFrameAndSliceThreads, "high_resolution_software_decode"};
}

// Expects a slot without a context, since clear_slot forgets an old one without freeing it. Call
// decoder_close before opening again.
int decoder_open(OvraDecoderSlot* slot, const DecoderOpenRequest& request) {
    if (!slot) return OVRA_ERR_INVALID;
    clear_slot(slot);
    if (!request.stream || !request.stream->codecpar) return -4;
    const AVStream* stream = request.stream;
    const CodecBackend& codec = request.codec ? *request.codec : ffmpeg_codec_backend();
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        OVRA_LOG(kError, ovra::log::kTagDecoder, "no decoder found for codec_id=%d", stream->codecpar->codec_id);
        return -4;
    }
    bool software_retry = false;
    // Runs at most twice: a second pass happens only after a failed hardware open, and
    // software_retry then rules out another.
    for (;;) {
        slot->context = avcodec_alloc_context3(decoder);
        if (!slot->context) {
            OVRA_LOG(kError, ovra::log::kTagDecoder, "avcodec_alloc_context3 failed");
            clear_slot(slot);
            return OVRA_ERR_NO_MEMORY;
        }
        // Fills the codec fields from the stream, so it comes before attach_hardware and the
        // policies adjust the context.
        int err = avcodec_parameters_to_context(slot->context, stream->codecpar);
        if (err < 0) {
            OVRA_LOG(kError, ovra::log::kTagDecoder, "avcodec_parameters_to_context failed: %d", err);
            avcodec_free_context(&slot->context);
            clear_slot(slot);
            return -4;
        }
        // The codec parameters carry no time base, so it is set separately for FFmpeg to interpret
        // packet timestamps.
        slot->context->pkt_timebase = stream->time_base;
        if (request.allow_hwaccel && is_video(stream) && !software_retry) attach_hardware(slot, request, decoder);
        apply_thread_policy(slot, request, decoder);
        if (request.recovery_options && is_video(stream)) apply_recovery_options(slot);

        AVDictionary* options = nullptr;
        if (request.dts_core_only && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            stream->codecpar->codec_id == AV_CODEC_ID_DTS) {
            av_dict_set(&options, "core_only", "1", 0);
            OVRA_LOG(kInfo, ovra::log::kTagDecoder, "audio decoder open opts: codec=%s core_only=1", decoder->name);
        }
        err = codec.open(slot->context, decoder, &options);
        // The open leaves entries it did not recognise in the dictionary, so it is freed on
        // success and failure alike.
        av_dict_free(&options);
        if (err >= 0) {
            OVRA_LOG(kInfo, ovra::log::kTagDecoder, "%s decoder opened: %s, hw=%d",
                     is_video(stream) ? "video" : "audio", decoder->name, slot->hardware_active);
            return 0;
        }
        char text[128] = {};
        av_strerror(err, text, sizeof text);
        OVRA_LOG(kError, ovra::log::kTagDecoder, "avcodec_open2 failed: %s (%d)", text, err);
        // Both values are saved because clear_slot resets them, and the retry decision and log
        // lines still need them.
        bool had_hardware = slot->hardware_active != 0;
        const HardwareBackend* hardware = slot->hardware;
        avcodec_free_context(&slot->context);
        clear_slot(slot);
        // Without active hardware the failed attempt was already a software one, so repeating it
        // would change nothing.
        if (!is_video(stream) || software_retry || !had_hardware) return -4;
        log_video_hwaccel_fallback(hardware->name(), "avcodec_open2_failed", err, stream, decoder->name, decoder->name,
                                   "retry_software_decoder");
        OVRA_LOG(kWarning, ovra::log::kTagDecoder,
                 "video hwaccel open failed for backend=%s decoder=%s, retrying with software decoder=%s: "
                 "%s (%d)",
                 hardware->name(), decoder->name, decoder->name, text, err);
        // The next pass builds its context from the stream again and skips attach_hardware, so no
        // device, callback or side data removal carries over.
        software_retry = true;
    }
}

void decoder_close(OvraDecoderSlot* slot) {
    if (!slot) return;
    if (slot->context) avcodec_free_context(&slot->context);
    clear_slot(slot);
    // A closed slot thus reads 0 here, while a failed open leaves -1. The next decoder_open sets
    // it back to -1.
    slot->hardware_pixel_format = 0;
}

void decoder_flush(OvraDecoderSlot* slot) {
    if (slot && slot->context) avcodec_flush_buffers(slot->context);
}

// Cheap checks on codec, extradata and size come first; the profile itself is judged by the
// serializer at the end.
bool is_dolby_vision_profile5_stream(const AVStream* stream) {
    if (!stream || !stream->codecpar) return false;
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->codec_id != AV_CODEC_ID_HEVC) return false;
    // Annex B extradata begins with a zero byte, so requiring 1 turns it away.
    if (!par->extradata || par->extradata_size < 23 || par->extradata[0] != 1) return false;
    if (par->width < 1 || par->height < 1) return false;
    size_t size = 0;
    const uint8_t* config = av_stream_get_side_data(stream, AV_PKT_DATA_DOVI_CONF, &size);
    if (!config || size == 0) return false;
    uint8_t dvcc[24];
    // Only the verdict matters; the serialized bytes are discarded.
    return ovra_serialize_dovi_profile5_dvcc(config, size, dvcc) == 1;
}

// Returns the slot's hardware format if offered. Otherwise it logs the offer, marks the slot as
// software and takes the first software format in FFmpeg's order.
AVPixelFormat negotiate_hardware_format(AVCodecContext* context, const AVPixelFormat* offered) {
    auto* slot = static_cast<OvraDecoderSlot*>(context->opaque);
    // Without a slot the wanted value is -1, which never matches because the loop stops at the
    // terminator.
    int wanted = slot ? slot->hardware_pixel_format : -1;
    for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == wanted) return *p;

    char list[160] = {};
    size_t used = 0;
    for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p) {
        if (used) {
            // One byte is reserved for the terminator, so at most 159 characters are written. A
            // name that does not fit is cut short and ends the list.
            if (used >= sizeof list - 1) break;
            list[used++] = ',';
        }
        const char* name = text_or(av_get_pix_fmt_name(*p), "?");
        size_t length = std::strlen(name);
        size_t room = sizeof list - 1 - used;
        if (length > room) {
            std::memcpy(list + used, name, room);
            used += room;
            break;
        }
        std::memcpy(list + used, name, length);
        used += length;
    }
    list[used] = 0;
    const char* wanted_name = text_or(pixel_format_name(wanted), "none");
    const char* decoder = context->codec ? context->codec->name : "unknown";
    OVRA_LOG(kWarning, ovra::log::kTagDecoder,
             "video_hwaccel_fallback_diagnostic backend=%s reason=hw_format_unavailable code=0 codec=%s "
             "codec_id=%d decoder=%s fallback_decoder=%s fallback_action=software_decode width=%d height=%d "
             "wanted=%s offered=%s",
             wanted == AV_PIX_FMT_VIDEOTOOLBOX ? "videotoolbox" : "unknown", avcodec_get_name(context->codec_id),
             context->codec_id, decoder, decoder, context->width, context->height, wanted_name, used ? list : "none");
    // Clearing the format also makes a later call on this context choose software again; only a
    // new open brings hardware back.
    if (slot) {
        slot->hardware_active = 0;
        slot->hardware_pixel_format = -1;
    }
    OVRA_LOG(kWarning, ovra::log::kTagDecoder,
             "hwaccel format not available, falling back to software (wanted=%s offered=%s)", wanted_name,
             used ? list : "none");
    // Only a software format: another hardware format would need a device we never made.
    for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
        if (desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *p;
    }
    // Nothing offered can be decoded without a device, so FFmpeg is told that no format is
    // acceptable.
    return AV_PIX_FMT_NONE;
}

void log_video_hwaccel_fallback(const char* backend, const char* reason, int code, const AVStream* stream,
                                const char* decoder, const char* fallback_decoder, const char* fallback_action) {
    // The null test must precede is_video, which dereferences the stream. is_video also guarantees
    // the codec parameters read below.
    if (!stream || !is_video(stream)) return;
    const AVCodecParameters* par = stream->codecpar;
    OVRA_LOG(kWarning, ovra::log::kTagDecoder,
             "video_hwaccel_fallback_diagnostic backend=%s reason=%s code=%d codec=%s codec_id=%d decoder=%s "
             "fallback_decoder=%s fallback_action=%s width=%d height=%d codec_tag=0x%x",
             text_or(backend, "unknown"), text_or(reason, "unknown"), code, avcodec_get_name(par->codec_id),
             par->codec_id, text_or(decoder, "unknown"), text_or(fallback_decoder, "none"),
             text_or(fallback_action, "none"), par->width, par->height, par->codec_tag);
}

}  // namespace ovra::decoding
