/*
 * Runs interlaced software frames through a buffer, bwdif and buffersink chain and returns
 * progressive ones in the time base of the pushed frames. push builds the graph when it is needed,
 * and pull drains it and frees it once the sink reports the end. A rebuild discards what the old
 * graph holds, so frames of a new description need flush, then pull until it returns false, before
 * the push. The methods that touch the graph's state take lock_, and the _locked helpers expect it
 * to be held.
 */
#include "core/engine/decoding/video_deinterlace.h"

#include <cstdio>
#include <mutex>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include "core/media/log.h"

namespace ovra::decoding {
namespace {

using Lock = std::lock_guard<ovra::engine::RankedMutex>;

// These four fields alone decide whether a frame fits the current graph. Aspect ratio and time
// base are read only when a graph is built.
DeinterlaceInput describe(const AVFrame* frame) {
    DeinterlaceInput input;
    input.width = frame->width;
    input.height = frame->height;
    input.bottom_field_first = frame->top_field_first ? 0 : 1;
    input.pixel_format = frame->format;
    return input;
}

const char* format_name(int32_t format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "unknown";
}

}  // namespace

bool VideoDeinterlacer::wants(const AVFrame* frame) {
    if (!frame->interlaced_frame || frame->width < 1 || frame->height < 1) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    return desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

void VideoDeinterlacer::free_graph_locked() {
    // This frees the filter contexts along with the graph and nulls graph_, so the two pointers
    // below would dangle if they were kept.
    avfilter_graph_free(&graph_);
    source_ = nullptr;
    sink_ = nullptr;
    ended_ = false;
}

bool VideoDeinterlacer::build_locked(const DeinterlaceInput& input, const AVFrame* frame, AVRational time_base) {
    free_graph_locked();
    graph_ = avfilter_graph_alloc();
    if (!graph_) return false;
    graph_->nb_threads = 1;
    // An unset aspect ratio has numerator 0 and is passed as 1:1.
    const AVRational aspect = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    char source_args[256];
    // The pixel format goes in as its number: a 1920x1080 yuv420p frame gives
    // "video_size=1920x1080:pix_fmt=0" and so on.
    std::snprintf(source_args, sizeof source_args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                  input.width, input.height, input.pixel_format, time_base.num, time_base.den, aspect.num, aspect.den);
    // One frame out per frame in, every frame of the graph deinterlaced (only interlaced ones come).
    const char* bwdif_args =
        input.bottom_field_first ? "mode=send_frame:parity=bff:deint=all" : "mode=send_frame:parity=tff:deint=all";
    AVFilterContext* bwdif = nullptr;
    // Each later step runs only while ret is not negative, so the log below reports the first
    // failure.
    int ret =
        avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", source_args, nullptr, graph_);
    if (ret >= 0)
        ret = avfilter_graph_create_filter(&bwdif, avfilter_get_by_name("bwdif"), "bwdif", bwdif_args, nullptr, graph_);
    if (ret >= 0)
        ret = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_);
    if (ret >= 0) ret = avfilter_link(source_, 0, bwdif, 0);
    if (ret >= 0) ret = avfilter_link(bwdif, 0, sink_, 0);
    if (ret >= 0) ret = avfilter_graph_config(graph_, nullptr);
    if (ret < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ret, text, sizeof text);
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "video deinterlace unavailable for %dx%d %s: %s (%d); frames shown as decoded", input.width,
                 input.height, format_name(input.pixel_format), text, ret);
        free_graph_locked();
        return false;
    }
    time_base_ = time_base;
    input_ = input;
    rebuild_ = false;
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "video deinterlace: bwdif for %dx%d %s %s", input.width, input.height,
             format_name(input.pixel_format), input.bottom_field_first ? "bff" : "tff");
    return true;
}

bool VideoDeinterlacer::holds_other_input(const AVFrame* frame) const {
    Lock lock(lock_);
    return graph_ && !ended_ && !(describe(frame) == input_);
}

bool VideoDeinterlacer::push(AVFrame* frame, AVRational time_base) {
    Lock lock(lock_);
    const DeinterlaceInput input = describe(frame);
    // A description that failed is refused at once, instead of being built and logged again for
    // each frame. Only the latest failure is remembered, until reset clears it.
    if (has_failed_ && input == failed_) return false;
    if (!graph_ || ended_ || rebuild_ || !(input == input_)) {
        if (!build_locked(input, frame, time_base)) {
            failed_ = input;
            has_failed_ = true;
            rebuild_ = true;
            return false;
        }
    }
    // The flag leaves the caller's frame intact, so a refused frame can still be shown as decoded.
    // Its references are dropped only after the graph has accepted it.
    if (av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
    av_frame_unref(frame);
    return true;
}

bool VideoDeinterlacer::pull(AVFrame* out) {
    Lock lock(lock_);
    if (!graph_) return false;
    const int ret = av_buffersink_get_frame(sink_, out);
    if (ret == AVERROR_EOF) {
        free_graph_locked();
        rebuild_ = true;
        return false;
    }
    // Usually the filter just needs more input; the graph stays for the next push.
    if (ret < 0) return false;
    const AVRational out_base = av_buffersink_get_time_base(sink_);
    // The sink may run on a finer time base than the source: pts 20 in 1/50 becomes 10 in 1/25. An
    // unset timestamp stays unset.
    if (out->pts != AV_NOPTS_VALUE) out->pts = av_rescale_q(out->pts, out_base, time_base_);
    return true;
}

void VideoDeinterlacer::flush() {
    Lock lock(lock_);
    if (!graph_ || ended_) return;
    // From here a second flush does nothing and the next push builds a new graph, while pull can
    // still drain this one.
    ended_ = true;
    // A graph that refuses the end keeps nothing worth pulling.
    if (av_buffersrc_add_frame_flags(source_, nullptr, 0) < 0) {
        free_graph_locked();
        rebuild_ = true;
    }
}

void VideoDeinterlacer::reset() {
    Lock lock(lock_);
    free_graph_locked();
    input_ = {};
    rebuild_ = true;
    // Gives a description that failed earlier another attempt.
    has_failed_ = false;
}

DeinterlaceInput VideoDeinterlacer::input() const {
    Lock lock(lock_);
    return input_;
}

bool VideoDeinterlacer::needs_rebuild() const {
    Lock lock(lock_);
    return rebuild_;
}

}  // namespace ovra::decoding
