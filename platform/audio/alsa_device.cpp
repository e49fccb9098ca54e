#include "platform/audio/alsa_device.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cmath>

#include "platform/audio/pcm_sink.h"
#include "platform/audio/stream_queue.h"

namespace ovidra::audio {

namespace {

constexpr unsigned kLatencyMicroseconds = 100'000;

snd_pcm_t* open_pcm(const std::string& name, const PcmFormat& format) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                         unsigned(std::lround(format.sample_rate)), 1, kLatencyMicroseconds) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  // Play from the first period written, so a short sound (the last of a medium, the rest after a
  // pause) is heard without filling the whole buffer first.
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  snd_pcm_sw_params_t* sw = nullptr;
  if (snd_pcm_get_params(pcm, &buffer, &period) == 0 && snd_pcm_sw_params_malloc(&sw) == 0) {
    if (snd_pcm_sw_params_current(pcm, sw) == 0 && snd_pcm_sw_params_set_start_threshold(pcm, sw, period) == 0)
      snd_pcm_sw_params(pcm, sw);
    snd_pcm_sw_params_free(sw);
  }
  return pcm;
}

class AlsaSink final : public PcmSink {
 public:
  AlsaSink(snd_pcm_t* pcm, std::uint32_t channels) : pcm_(pcm), channels_(channels) {}
  ~AlsaSink() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }

  bool write(const std::int16_t* samples, std::size_t frames) override {
    while (frames > 0) {
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, samples, frames);
      if (written < 0) {
        if (snd_pcm_recover(pcm_, int(written), 1) < 0) return false;
        continue;
      }
      frames -= std::size_t(written);
      samples += std::size_t(written) * channels_;
    }
    return true;
  }

  std::optional<std::size_t> delay_frames() override {
    snd_pcm_sframes_t delay = 0;
    const int error = snd_pcm_delay(pcm_, &delay);
    // An underrun or a suspend holds nothing the listener has not heard; the next write recovers.
    if (error == -EPIPE || error == -ESTRPIPE) return 0;
    if (error < 0) return std::nullopt;
    return std::size_t(std::max<snd_pcm_sframes_t>(delay, 0));
  }

  void play_out() override {
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
  }

  void drop() override {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

 private:
  snd_pcm_t* const pcm_;
  const std::uint32_t channels_;
};

// ALSA writes its own diagnostics to standard error; a missing device is reported once by the
// program instead.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<AlsaAudioDevice> AlsaAudioDevice::open(std::string device_name) {
  snd_lib_error_set_handler(quiet_alsa_errors);
  snd_pcm_t* probe = open_pcm(device_name, PcmFormat{48000.0, 2});
  if (probe == nullptr) return nullptr;
  snd_pcm_close(probe);
  return std::unique_ptr<AlsaAudioDevice>(new AlsaAudioDevice(std::move(device_name)));
}

std::unique_ptr<AudioQueue> AlsaAudioDevice::new_output(const PcmFormat& format, OutputCallback callback,
                                                        void* user_data) {
  if (format.channels == 0 || format.sample_rate <= 0.0) return nullptr;
  PcmSinkOpener opener = [name = device_name_](const PcmFormat& wanted) -> std::unique_ptr<PcmSink> {
    snd_pcm_t* pcm = open_pcm(name, wanted);
    if (pcm == nullptr) return nullptr;
    return std::make_unique<AlsaSink>(pcm, wanted.channels);
  };
  std::unique_ptr<PcmSink> sink = opener(format);
  return new_stream_queue(format, std::move(opener), std::move(sink), callback, user_data);
}

}  // namespace ovidra::audio
