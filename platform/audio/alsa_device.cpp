#include "platform/audio/alsa_device.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "platform/audio/pcm_sink.h"
#include "platform/audio/stream_queue.h"

namespace ovidra::audio {

namespace {

constexpr unsigned kLatencyMicroseconds = 100'000;
constexpr int kWaitMilliseconds = 100;  // a wait for room looks again after this long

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

bool can_pause(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* hw = nullptr;
  if (snd_pcm_hw_params_malloc(&hw) < 0) return false;
  const bool can = snd_pcm_hw_params_current(pcm, hw) == 0 && snd_pcm_hw_params_can_pause(hw) == 1;
  snd_pcm_hw_params_free(hw);
  return can;
}

class AlsaSink final : public PcmSink {
 public:
  AlsaSink(snd_pcm_t* pcm, std::uint32_t channels)
      : pcm_(pcm), channels_(channels), can_pause_(can_pause(pcm)), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~AlsaSink() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    if (wake_ >= 0) close(wake_);
  }

  // Writes only what the buffer has room for and waits for room on the device's descriptors
  // and the wake-up's together, so that an interrupt ends the wait at once.
  std::optional<std::size_t> write(const std::int16_t* samples, std::size_t frames) override {
    std::size_t done = 0;
    while (done < frames && !woken()) {
      const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
      if (room < 0) {
        if (snd_pcm_recover(pcm_, int(room), 1) < 0) return std::nullopt;
        continue;
      }
      if (room == 0) {
        if (!wait_for_room()) return std::nullopt;
        continue;
      }
      const std::size_t n = std::min(std::size_t(room), frames - done);
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, samples + done * channels_, n);
      if (written < 0) {
        if (snd_pcm_recover(pcm_, int(written), 1) < 0) return std::nullopt;
        continue;
      }
      done += std::size_t(written);
    }
    return done;
  }

  void interrupt() override {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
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

  // A device that can pause holds its buffer where it stands (nothing to rewrite, nothing
  // repeated); one that cannot, or a stream not running, is dropped and rewritten by the queue.
  bool hold(bool on) override {
    if (!on) return snd_pcm_state(pcm_) != SND_PCM_STATE_PAUSED || snd_pcm_pause(pcm_, 0) == 0;
    return can_pause_ && snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING && snd_pcm_pause(pcm_, 1) == 0;
  }

 private:
  // Takes a pending interrupt.
  bool woken() {
    std::uint64_t count = 0;
    return wake_ >= 0 && ::read(wake_, &count, sizeof count) == sizeof count;
  }

  // False when the device's descriptors cannot be had (the stream is gone).
  bool wait_for_room() {
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    if (count <= 0) return false;
    fds_.resize(std::size_t(count) + 1);  // allocates at the first wait only
    if (snd_pcm_poll_descriptors(pcm_, fds_.data(), unsigned(count)) < 0) return false;
    fds_.back() = pollfd{wake_, POLLIN, 0};
    if (poll(fds_.data(), fds_.size(), kWaitMilliseconds) <= 0) return true;
    // Plugins (the sound server's among them) take their events back here; an error shows in
    // the next avail_update, which recovers from it.
    unsigned short events = 0;
    snd_pcm_poll_descriptors_revents(pcm_, fds_.data(), unsigned(count), &events);
    return true;
  }

  snd_pcm_t* const pcm_;
  const std::uint32_t channels_;
  const bool can_pause_;
  const int wake_;           // eventfd: an interrupt is pending while it counts more than 0
  std::vector<pollfd> fds_;  // the device's poll descriptors and the wake-up's, last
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
