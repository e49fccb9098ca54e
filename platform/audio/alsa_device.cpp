#include "platform/audio/alsa_device.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/tempo_filter.h"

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
  return pcm;
}

class AlsaAudioQueue final : public AudioQueue {
 public:
  AlsaAudioQueue(snd_pcm_t* pcm, const PcmFormat& format, OutputCallback callback, void* user_data)
      : pcm_(pcm),
        format_(format),
        callback_(callback),
        user_data_(user_data),
        tempo_(int(std::lround(format.sample_rate)), int(format.channels)),
        thread_([this] { play(); }) {}

  ~AlsaAudioQueue() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    snd_pcm_drop(pcm_);
    thread_.join();
    snd_pcm_close(pcm_);
  }

  AudioBuffer* allocate_buffer(std::size_t capacity) override {
    std::lock_guard lock(mutex_);
    auto buffer = std::make_unique<AudioBuffer>();
    buffer->data.resize(capacity);
    owned_.push_back(std::move(buffer));
    return owned_.back().get();
  }

  void free_buffer(AudioBuffer* buffer) override {
    std::lock_guard lock(mutex_);
    std::erase(queued_, buffer);
    std::erase_if(owned_, [buffer](const std::unique_ptr<AudioBuffer>& owned) { return owned.get() == buffer; });
  }

  bool enqueue(AudioBuffer* buffer) override {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(buffer);
    }
    changed_.notify_all();
    return true;
  }

  bool start() override {
    {
      std::lock_guard lock(mutex_);
      running_ = true;
    }
    changed_.notify_all();
    return true;
  }

  void pause() override {
    std::lock_guard lock(mutex_);
    running_ = false;
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    running_ = false;
    queued_.clear();
  }

  void set_volume(float volume) override {
    std::lock_guard lock(mutex_);
    volume_ = std::clamp(volume, 0.0f, 1.0f);
  }

  void set_rate(float rate) override {
    std::lock_guard lock(mutex_);
    rate_ = rate;
  }

 private:
  void play() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return quit_ || (running_ && !queued_.empty()); });
      if (quit_) return;
      AudioBuffer* buffer = queued_.front();
      queued_.pop_front();
      const float volume = volume_;
      const float rate = rate_;
      std::vector<std::int16_t> samples(buffer->byte_size / 2);
      std::copy_n(reinterpret_cast<const std::int16_t*>(buffer->data.data()), samples.size(), samples.data());
      lock.unlock();
      write(samples, volume, rate);
      callback_(user_data_, *this, buffer);
      lock.lock();
    }
  }

  void write(std::vector<std::int16_t>& samples, float volume, float rate) {
    for (std::int16_t& sample : samples) sample = std::int16_t(std::lround(float(sample) * volume));
    tempo_.set_rate(rate);
    const std::vector<std::int16_t> out = tempo_.process(samples.data(), samples.size() / format_.channels);
    snd_pcm_uframes_t left = out.size() / format_.channels;
    const std::int16_t* at = out.data();
    while (left > 0) {
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, at, left);
      if (written < 0) {
        if (snd_pcm_recover(pcm_, int(written), 1) < 0) return;
        continue;
      }
      left -= snd_pcm_uframes_t(written);
      at += std::size_t(written) * format_.channels;
    }
  }

  snd_pcm_t* const pcm_;
  const PcmFormat format_;
  const OutputCallback callback_;
  void* const user_data_;
  TempoFilter tempo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<AudioBuffer>> owned_;
  std::deque<AudioBuffer*> queued_;
  bool running_ = false;
  bool quit_ = false;
  float volume_ = 1.0f;
  float rate_ = 1.0f;
  std::thread thread_;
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
  snd_pcm_t* pcm = open_pcm(device_name_, format);
  if (pcm == nullptr) return nullptr;
  return std::make_unique<AlsaAudioQueue>(pcm, format, callback, user_data);
}

}  // namespace ovidra::audio
