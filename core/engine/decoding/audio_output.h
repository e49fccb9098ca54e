// AudioOutput: decoded audio frames to interleaved signed 16-bit PCM for the host.
//
// Output format: the source rate (48 kHz when above 192 kHz) and at most two channels, up to
// eight for Blu-ray discs, in FFmpeg's default layout for that count. The resampler and its
// buffer live across frames; the resampler is rebuilt whenever the output format or the
// frame's input (channel layout, sample format, rate) differs from what it was built for, since
// a stream may change any of them mid-way (broadcast AC-3 between 5.1 and 2.0, spliced files).
// The buffer only grows. Owned by the audio lane; used under its decoder lock.
#pragma once

#include <cstdint>

#include "core/include/ovidra_core_media.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace ovra::decoding {

struct OutputFormat {
    int channels = 0;
    int rate = 0;
};

// channels: the frame's count (2 when it reports none), at most 8, and 2 above stereo
// unless the source is a Blu-ray disc.
OutputFormat choose_output_format(int frame_channels, int frame_rate, bool bluray_disc);

struct Pcm {
    const uint8_t* data = nullptr;
    int bytes = 0;
    int samples = 0;  // per channel
};

// Where a frame starting at pts with `samples` samples stands against a preroll target.
struct PrerollTrim {
    bool drop = false;
    int cut_samples = 0;
    double pts = 0.0;
};

PrerollTrim trim_to_preroll(double pts, int samples, int rate, double target);

// Audio ending this close before a preroll target counts as reaching it.
inline constexpr double kPrerollEpsilonSeconds = 0.0005;

// Where audio is decoded again after a seek: the preroll target (negative taken as 0), less the
// policy's audio preroll (offset 48) when its audio-preroll packet skip (byte 8) is set; never
// below 0.
double audio_emit_target_seconds(double target, const SyncPolicy& policy);

class AudioOutput {
  public:
    AudioOutput() = default;
    ~AudioOutput() { reset(); }
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;
    // false: no PCM for this frame (resampler or buffer failure, or no output).
    bool convert(const AVFrame* frame, OutputFormat format, Pcm* out);
    // Frees the resampler and buffer (track change, seek flush); the next frame rebuilds them.
    void reset();
    OutputFormat format() const { return format_; }

  private:
    // What the resampler was built from; a frame that differs in any of it needs a new one.
    struct InputFormat {
        AVChannelLayout layout{};
        int sample_format = -1;
        int rate = 0;
    };

    bool ensure_resampler(const AVFrame* frame, OutputFormat format);
    bool built_for(const AVFrame* frame, OutputFormat format) const;
    void free_resampler();

    SwrContext* resampler_ = nullptr;
    OutputFormat format_;
    InputFormat input_;
    uint8_t* buffer_ = nullptr;
    int capacity_ = 0;
};

}  // namespace ovra::decoding
