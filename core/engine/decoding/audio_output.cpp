/*
 * Turns decoded frames into interleaved S16 in one reused buffer, and holds the arithmetic that
 * places a frame against a seek target. A conversion first makes sure the resampler fits the
 * frame, then sizes the buffer, then converts, so a format change costs one rebuild on the frame
 * that brings it. The PCM handed out points into that buffer and holds only until the next
 * conversion or reset.
 */
#include "core/engine/decoding/audio_output.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "core/media/log.h"

namespace ovra::decoding {

OutputFormat choose_output_format(int frame_channels, int frame_rate, bool bluray_disc) {
    OutputFormat format;
    format.channels = frame_channels < 1 ? 2 : std::min(frame_channels, 8);
    if (format.channels > 2 && !bluray_disc) format.channels = 2;
    format.rate = frame_rate > 192000 ? 48000 : frame_rate;
    return format;
}

PrerollTrim trim_to_preroll(double pts, int samples, int rate, double target) {
    PrerollTrim trim;
    trim.pts = pts;
    double end = pts + static_cast<double>(samples) / rate;
    if (target > end + kPrerollEpsilonSeconds) {
        trim.drop = true;
        return trim;
    }
    if (target <= pts + kPrerollEpsilonSeconds) return trim;
    // The epsilon keeps binary noise (0.01 s x 48 kHz = 480.0000000001) from costing a sample.
    trim.cut_samples = static_cast<int>(std::ceil((target - pts) * rate - 1e-6));
    // Catches a target that the epsilon let past the first check: 1024 samples at 48 kHz from 10.0
    // end at 10.0213, so a target of 10.0215 gets here, asks for a cut of 1032 and drops the
    // frame.
    if (trim.cut_samples >= samples) {
        trim.drop = true;
        return trim;
    }
    // The first kept sample now stands at the target: pts 10.0 and target 10.01 at 48 kHz cut 480
    // samples.
    trim.pts = target;
    return trim;
}

double audio_emit_target_seconds(double target, const SyncPolicy& policy) {
    const double at = target > 0.0 ? target : 0.0;
    if (!policy.audio_emit_after_preroll || !(policy.seek_preroll > 0.0)) return at;
    // A target of 10 with a preroll of 2 gives 8; a target of 1 gives 0.
    return at > policy.seek_preroll ? at - policy.seek_preroll : 0.0;
}

void AudioOutput::reset() {
    free_resampler();
    av_freep(&buffer_);
    capacity_ = 0;
}

void AudioOutput::free_resampler() {
    swr_free(&resampler_);
    format_ = {};
    // A custom channel layout can own heap memory, so it is released before the struct is
    // overwritten.
    av_channel_layout_uninit(&input_.layout);
    input_ = {};
}

bool AudioOutput::built_for(const AVFrame* frame, OutputFormat format) const {
    return resampler_ && format_.channels == format.channels && format_.rate == format.rate &&
           input_.sample_format == frame->format && input_.rate == frame->sample_rate &&
           av_channel_layout_compare(&input_.layout, &frame->ch_layout) == 0;
}

bool AudioOutput::ensure_resampler(const AVFrame* frame, OutputFormat format) {
    if (built_for(frame, format)) return true;
    free_resampler();
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, format.channels);
    int err = swr_alloc_set_opts2(&resampler_, &out_layout, AV_SAMPLE_FMT_S16, format.rate,
                                  const_cast<AVChannelLayout*>(&frame->ch_layout),
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out_layout);
    // The layout copy counts as part of the build because built_for compares against it. A failure
    // in any step goes back to the unbuilt state, and the next frame tries again.
    if (err < 0 || swr_init(resampler_) < 0 || av_channel_layout_copy(&input_.layout, &frame->ch_layout) < 0) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "swr_init failed");
        free_resampler();
        return false;
    }
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "swr init: %dch/%dHz/%d -> %dch/%dHz/S16", frame->ch_layout.nb_channels,
             frame->sample_rate, frame->format, format.channels, format.rate);
    input_.sample_format = frame->format;
    input_.rate = frame->sample_rate;
    format_ = format;
    return true;
}

bool AudioOutput::convert(const AVFrame* frame, OutputFormat format, Pcm* out) {
    if (!ensure_resampler(frame, format)) return false;
    // An upper bound that includes samples the resampler still holds from earlier frames.
    int upper = swr_get_out_samples(resampler_, frame->nb_samples);
    if (upper <= 0) return false;
    int needed = format.channels * 2 * upper;
    if (needed > capacity_) {
        av_freep(&buffer_);
        // Zeroed before the allocation, so a failure leaves no capacity claimed for a missing
        // buffer.
        capacity_ = 0;
        buffer_ = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(needed)));
        if (!buffer_) return false;
        capacity_ = needed;
    }
    uint8_t* planes[1] = {buffer_};
    int converted =
        swr_convert(resampler_, planes, upper, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted <= 0) return false;
    out->data = buffer_;
    out->samples = converted;
    out->bytes = converted * format.channels * 2;
    return true;
}

}  // namespace ovra::decoding
