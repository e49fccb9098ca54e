// ovra_remux_hevc_mp4_for_native_playback: an 'hev1' stream whose hvcC has no arrays, rewritten
// into an MP4 whose sample entry is 'hvc1' with the parameter sets in its hvcC, every packet
// copied unchanged. The input is read twice: up to the first packet that completes the VPS, SPS
// and PPS, then whole for the copy. A failed remux removes the file it created and never touches
// one that existed before. Input URLs are logged without their query (signed URLs carry secrets there).
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "core/engine/config_defaults.h"
#include "core/include/ovidra_core.h"
#include "core/media/format_options.h"
#include "core/media/hevc_param_sets.h"
#include "core/media/log.h"
#include "core/media/url_rules.h"

namespace ovra::media {
namespace {

constexpr const char* kTagNativeRemux = "NativeRemux";
constexpr int32_t kInvalid = -1;
constexpr int32_t kOpenFailed = -2;
constexpr int32_t kNoHevc = -3;
constexpr int32_t kNoMemory = -6;
constexpr int32_t kWriteFailed = -7;
constexpr int32_t kUnsupported = -9;

// The result of a failed step: out of memory, else the step's own number.
int32_t result_for(int error, int32_t otherwise) { return error == AVERROR(ENOMEM) ? kNoMemory : otherwise; }

void ovra_log_ffmpeg_error(const char* what, int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    OVRA_LOG(kError, kTagNativeRemux, "%s: %s (%d)", what, text, error);
}

// Gathers the options in three steps before opening. avformat_open_input leaves the entries it did
// not use in the dictionary, so that remainder is freed whether or not the open worked.
int ovra_open_input_with_config(AVFormatContext** input, const char* url, const FfiCoreConfig* config) {
    AVDictionary* options = nullptr;
    ovra_build_format_options(&options, config);
    ovra_apply_url_format_options(&options, url, config);
    apply_safety_options(&options, url);
    const int ret = avformat_open_input(input, url, nullptr, &options);
    av_dict_free(&options);
    return ret;
}

// Reads packets of the stream until the slots hold a VPS, an SPS and a PPS.
int ovra_collect_hevc_param_sets(AVFormatContext* input, int stream_index, int nal_length_size, HevcParamSets* sets) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return AVERROR(ENOMEM);
    int ret = 0;
    // Slots keep what earlier packets gave, so the three sets may arrive in different packets.
    // Packets of other streams are read and dropped.
    while (!sets->complete()) {
        ret = av_read_frame(input, packet);
        if (ret < 0) break;
        if (packet->stream_index == stream_index)
            ret = ovra_parse_length_prefixed_hevc_packet(packet, nal_length_size, sets);
        av_packet_unref(packet);
        if (ret < 0) break;
    }
    av_packet_free(&packet);
    if (sets->complete()) return 0;
    return ret < 0 ? ret : AVERROR_EOF;
}

// Tries the muxer implied by the path's name first, then mov, then mp4, so a path without a known
// extension still gets a container. The last check covers a call that reports success without
// giving a context.
int ovra_open_output_context(AVFormatContext** output, const char* path) {
    int ret = avformat_alloc_output_context2(output, nullptr, nullptr, path);
    if (ret < 0 || !*output) ret = avformat_alloc_output_context2(output, nullptr, "mov", path);
    if (ret < 0 || !*output) ret = avformat_alloc_output_context2(output, nullptr, "mp4", path);
    if (ret >= 0 && !*output) ret = AVERROR_MUXER_NOT_FOUND;
    return ret < 0 ? ret : 0;
}

bool file_exists(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Holds what one remux owns, so that run can return at any step and the destructor cleans up.
// sets_ and record_ carry the result of the first reading over to the second. An object serves a
// single run, since target_, sets_ and done_ are not reset.
class Remux {
  public:
    Remux(const char* input, const char* output, const FfiCoreConfig& config)
        : input_url_(input), output_path_(output), config_(config) {}
    ~Remux() {
        avformat_close_input(&input_);
        if (output_) {
            // The file is closed before its context is freed and before the removal below. Muxers
            // flagged AVFMT_NOFILE do their own IO, so pb is left alone for them.
            if (output_->pb && !(output_->oformat->flags & AVFMT_NOFILE)) avio_closep(&output_->pb);
            avformat_free_context(output_);
        }
        // Still set only when the run ended before the output stream took the record over.
        av_free(record_);
        free_hevc_param_sets(&sets_);
        if (!done_ && created_) std::remove(output_path_);
    }
    Remux(const Remux&) = delete;
    Remux& operator=(const Remux&) = delete;

    int32_t run();

  private:
    int32_t fail(const char* what, int error, int32_t otherwise) {
        ovra_log_ffmpeg_error(what, error);
        return result_for(error, otherwise);
    }
    int32_t open_input(const char* open_text, const char* probe_text);
    int32_t check_target();
    int32_t open_output();
    int32_t copy_packets();
    int32_t check_complete(const std::vector<int64_t>& copied) const;

    const char* input_url_;
    const char* output_path_;
    // A reference, not a copy: the configuration must outlive the object.
    const FfiCoreConfig& config_;
    AVFormatContext* input_ = nullptr;
    AVFormatContext* output_ = nullptr;
    int target_ = -1;
    HevcParamSets sets_;
    uint8_t* record_ = nullptr;
    int record_size_ = 0;
    bool created_ = false;
    bool done_ = false;
};

// Used for both readings; the two texts let the log tell which one failed.
int32_t Remux::open_input(const char* open_text, const char* probe_text) {
    int ret = ovra_open_input_with_config(&input_, input_url_, &config_);
    if (ret < 0) return fail(open_text, ret, kOpenFailed);
    ret = avformat_find_stream_info(input_, nullptr);
    if (ret < 0) return fail(probe_text, ret, kOpenFailed);
    return 0;
}

int32_t Remux::check_target() {
    // The first HEVC video stream wins; later ones are copied like the other streams.
    for (unsigned i = 0; i < input_->nb_streams && target_ < 0; ++i) {
        const AVCodecParameters* par = input_->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == AV_CODEC_ID_HEVC) target_ = static_cast<int>(i);
    }
    if (target_ < 0) {
        OVRA_LOG(kWarning, kTagNativeRemux, "normalize unsupported: no HEVC video stream");
        return kNoHevc;
    }
    const AVCodecParameters* par = input_->streams[target_]->codecpar;
    // Tested first because the array count read further down is byte 22, the last of these 23
    // bytes.
    if (!par->extradata || par->extradata_size < kHvccHeaderBytes) {
        OVRA_LOG(kWarning, kTagNativeRemux, "normalize unsupported: invalid hvcC extradata size=%d",
                 par->extradata ? par->extradata_size : 0);
        return kUnsupported;
    }
    // MKTAG puts the first letter in the lowest byte, so hev1 is 0x31766568, and an hvc1 stream is
    // logged as 0x31637668.
    if (par->codec_tag != MKTAG('h', 'e', 'v', '1')) {
        OVRA_LOG(kWarning, kTagNativeRemux, "normalize unsupported: sample entry is not hev1 (codec_tag=0x%x)",
                 par->codec_tag);
        return kUnsupported;
    }
    if (par->extradata[kHvccHeaderBytes - 1] != 0) {
        OVRA_LOG(kWarning, kTagNativeRemux, "normalize unsupported: hvcC arrays already present=%d",
                 par->extradata[kHvccHeaderBytes - 1]);
        return kUnsupported;
    }
    return 0;
}

// Creates one output stream per input stream in the same order, which copy_packets relies on when
// it uses a single index for both sides. The target's record and tag must be in place before the
// header is written, since the muxer works from them.
int32_t Remux::open_output() {
    int ret = ovra_open_output_context(&output_, output_path_);
    if (ret < 0) return fail("open output failed", ret, kWriteFailed);
    OVRA_LOG(kInfo, kTagNativeRemux, "normalize output muxer=%s path=%s",
             output_->oformat && output_->oformat->name ? output_->oformat->name : "unknown", output_path_);
    output_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    av_dict_copy(&output_->metadata, input_->metadata, 0);
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        const AVStream* in = input_->streams[i];
        AVStream* out = avformat_new_stream(output_, nullptr);
        if (!out) return fail("create output stream failed", AVERROR(ENOMEM), kNoMemory);
        ret = avcodec_parameters_copy(out->codecpar, in->codecpar);
        if (ret < 0) return fail("copy codec parameters failed", ret, kWriteFailed);
        // Only a request: avformat_write_header may choose another time base, which is why
        // copy_packets reads the output stream's value again.
        out->time_base = in->time_base;
        out->avg_frame_rate = in->avg_frame_rate;
        out->sample_aspect_ratio = in->sample_aspect_ratio;
        out->r_frame_rate = in->r_frame_rate;
        out->disposition = in->disposition;
        av_dict_copy(&out->metadata, in->metadata, 0);
        if (static_cast<int>(i) == target_) {
            // The copied extradata is freed first, then the record changes owner. Clearing record_
            // keeps the destructor from freeing memory that now goes with the output context.
            av_freep(&out->codecpar->extradata);
            out->codecpar->extradata = record_;
            out->codecpar->extradata_size = record_size_;
            record_ = nullptr;
            out->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        }
    }
    if (!(output_->oformat->flags & AVFMT_NOFILE)) {
        ret = avio_open(&output_->pb, output_path_, AVIO_FLAG_WRITE);
        if (ret < 0) return fail("avio_open output failed", ret, kWriteFailed);
        // Set only after the open succeeded, so the destructor removes nothing this run did not
        // open.
        created_ = true;
    }
    AVDictionary* options = nullptr;
    // Makes the muxer move the index ahead of the media data when the trailer is written, so a
    // player can start without reading to the end of the file.
    av_dict_set(&options, "movflags", "+faststart", 0);
    ret = avformat_write_header(output_, &options);
    av_dict_free(&options);
    if (ret < 0) return fail("write mp4 header failed", ret, kWriteFailed);
    return 0;
}

int32_t Remux::copy_packets() {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return fail("allocate packet failed", AVERROR(ENOMEM), kNoMemory);
    int32_t result = 0;
    std::vector<int64_t> copied(input_->nb_streams, 0);
    for (;;) {
        int ret = av_read_frame(input_, packet);
        if (ret == AVERROR_EOF) {
            result = check_complete(copied);
            break;
        }
        if (ret < 0) {
            result = fail("read input packet failed", ret, kWriteFailed);
            break;
        }
        const int index = packet->stream_index;
        // Timestamps count in units of the stream's time base: 9000 at 1/90000 is 0.1 s and
        // becomes 1600 at 1/16000. The packet's duration is converted too.
        av_packet_rescale_ts(packet, input_->streams[index]->time_base, output_->streams[index]->time_base);
        // The position belonged to the input file; -1 marks it unknown for the output.
        packet->pos = -1;
        ++copied[static_cast<size_t>(index)];
        // Takes over the packet's data and may hold it back to keep the streams in time order, so
        // the index is saved and the packet counted before this call.
        ret = av_interleaved_write_frame(output_, packet);
        av_packet_unref(packet);
        if (ret < 0) {
            result = fail("write interleaved packet failed", ret, kWriteFailed);
            break;
        }
    }
    av_packet_free(&packet);
    // After a failure or a short input no trailer is written; the unfinished file is left for the
    // destructor to remove.
    if (result != 0) return result;
    const int ret = av_write_trailer(output_);
    if (ret < 0) return fail("write trailer failed", ret, kWriteFailed);
    return 0;
}

// FFmpeg's MP4 reader ends a file cut short with end of file, not an error; the sample table still
// counts every sample, so a stream that gave fewer packets than it lists was truncated.
int32_t Remux::check_complete(const std::vector<int64_t>& copied) const {
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        const int64_t listed = input_->streams[i]->nb_frames;
        // A count of 0 means the container did not say, so such a stream is not judged. With 1500
        // listed, 1499 copied packets fail the run and 1500 pass.
        if (listed > 0 && copied[i] < listed) {
            OVRA_LOG(kError, kTagNativeRemux, "input truncated: stream %u gave %lld of %lld packets", i,
                     static_cast<long long>(copied[i]), static_cast<long long>(listed));
            return kWriteFailed;
        }
    }
    return 0;
}

int32_t Remux::run() {
    int32_t result = open_input("open input failed", "find stream info failed");
    if (result != 0) return result;
    if ((result = check_target()) != 0) return result;
    // The low two bits hold the length size minus one: 3 means four-byte lengths. Byte 21 exists
    // because check_target required 23 bytes.
    const int nal_length_size = (input_->streams[target_]->codecpar->extradata[21] & 3) + 1;
    int ret = ovra_collect_hevc_param_sets(input_, target_, nal_length_size, &sets_);
    // Reaching the end of the input with a slot still empty also lands here and is reported as
    // unsupported.
    if (ret < 0) return fail("collect VPS/SPS/PPS failed", ret, kUnsupported);
    ret = ovra_build_hvcc_with_param_sets(input_->streams[target_]->codecpar, sets_, &record_, &record_size_);
    if (ret < 0) return fail("rebuild hvcC failed", ret, kUnsupported);
    const int new_size = record_size_;
    // Collecting has consumed packets that the copy needs, so the input is opened afresh. Closing
    // also clears input_, which lets the next open allocate a new context.
    avformat_close_input(&input_);
    if ((result = open_input("reopen input failed", "reopen find stream info failed")) != 0) return result;
    if ((result = open_output()) != 0) return result;
    if ((result = copy_packets()) != 0) return result;
    OVRA_LOG(kInfo, kTagNativeRemux,
             "normalize complete: input=%s output=%s codec_tag=hev1->hvc1 extradata=%d arrays=%d",
             url_for_log(input_url_).c_str(), output_path_, new_size, 3);
    done_ = true;
    return 0;
}

}  // namespace
}  // namespace ovra::media

extern "C" int32_t ovra_remux_hevc_mp4_for_native_playback(const char* input, const char* output,
                                                           const FfiCoreConfig* config) {
    using namespace ovra::media;
    if (!input || !*input || !output || !*output) return kInvalid;
    // Must come before the run, because opening the output for writing would truncate a file
    // already there.
    if (file_exists(output)) {
        OVRA_LOG(kWarning, kTagNativeRemux, "normalize refused: output already exists: %s", output);
        return kInvalid;
    }
    const FfiCoreConfig defaults = ovra::engine::default_core_config();
    OVRA_LOG(kInfo, kTagNativeRemux, "normalize begin: input=%s output=%s", url_for_log(input).c_str(), output);
    // Binds to *config or to defaults without copying, so defaults is declared before the object
    // and outlives it.
    Remux remux(input, output, config ? *config : defaults);
    return remux.run();
}
