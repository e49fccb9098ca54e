#include "host/audio_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/downmix.h"
#include "host/playout_clock.h"

namespace ovidra::coreovra {

namespace {

constexpr auto kBufferWait = std::chrono::seconds(1);
constexpr auto kSpectrumHold = std::chrono::milliseconds(600);
constexpr std::uint64_t kSpectrumEvery = 6;

bool frame_is_usable(const FfiAudioFrame& frame) {
  return frame.size_bytes > 0 && frame.samples != nullptr && frame.sample_rate >= 1 &&
         frame.size_bytes <= kMaxAudioFrameBytes && frame.channels >= 1 && frame.sample_format == 1 &&
         std::isfinite(frame.pts);
}

}  // namespace

AudioOutput::AudioOutput(audio::AudioDevice& device, const runtime::Clock& clock) : device_(device), clock_(clock) {}

AudioOutput::~AudioOutput() { drop_queue(Drop::kForGood); }

void AudioOutput::bind_clock(const AudioClockBindings& bindings) { *clock_bindings_.lock() = bindings; }

AudioClockBindings AudioOutput::bindings() {
  auto bound = clock_bindings_.lock();
  return bound.poisoned() ? AudioClockBindings{} : *bound;
}

float AudioOutput::centre_gain_for(const AudioProcessingSettings& settings, double seconds) {
  const float target = sound_mode_centre_gain(settings.mode);
  auto gain = centre_gain_.lock();
  if (gain.poisoned()) return target;
  *gain = smooth_centre_gain(*gain, target, seconds);
  return *gain;
}

bool AudioOutput::accept_frame(OvraPlayer* player, const FfiAudioFrame& frame) {
  if (!frame_is_usable(frame)) return false;
  const auto channels = std::uint32_t(frame.channels);
  AudioProcessingSettings settings;
  {
    auto stored = settings_.lock();
    if (!stored.poisoned()) settings = *stored;
  }
  const double frame_seconds = double(std::uint32_t(frame.size_bytes) / (2 * channels)) / double(frame.sample_rate);
  float centre_gain = centre_gain_for(settings, frame_seconds);
  if (std::fabs(centre_gain - 1.0f) < std::numeric_limits<float>::epsilon()) centre_gain = 1.0f;

  std::optional<DownmixedAudio> mixed =
      downmix_to_stereo(frame.samples, std::size_t(frame.size_bytes), channels, centre_gain);
  if (!mixed) return false;
  const std::size_t bytes = mixed->samples.size() * 2;
  const auto sample_rate = std::uint32_t(frame.sample_rate);

  bool reuse = false;
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) return false;
    const QueueState& state = queue_state_;
    // The sound of a seek older than the queue's is of a position the core has left.
    if (state.queue && frame.seek_generation < state.generation) return false;
    // A seek's new position starts a queue of its own: the old position's sound still queued goes
    // at once, and the new one is reported without waiting for the seek's reset.
    reuse = state.queue && state.generation == frame.seek_generation && state.sample_rate == sample_rate &&
            state.channels == mixed->channels && state.buffer_size >= bytes;
  }
  if (!reuse && !create_queue(player, frame.seek_generation, sample_rate, mixed->channels, bytes)) return false;
  return fill_and_enqueue(player, frame, mixed->samples, mixed->channels, settings);
}

bool AudioOutput::create_queue(OvraPlayer* player, std::uint64_t generation, std::uint32_t sample_rate,
                               std::uint32_t channels, std::size_t bytes) {
  drop_queue(Drop::kForANewQueue);
  std::unique_ptr<audio::AudioQueue> queue =
      device_.new_output(audio::PcmFormat{double(sample_rate), channels}, on_buffer_returned, this);
  if (!queue) return false;
  const std::size_t capacity = std::max(bytes, kMinAudioBufferBytes);
  std::vector<audio::AudioBuffer*> allocated;
  while (allocated.size() < kAudioQueueBuffers) {
    audio::AudioBuffer* buffer = queue->allocate_buffer(capacity);
    if (buffer == nullptr) break;
    allocated.push_back(buffer);
  }
  if (allocated.empty()) return false;
  float rate = 1.0f;
  float volume = 1.0f;
  if (auto stored = rate_.lock(); !stored.poisoned()) rate = *stored;
  if (auto stored = volume_.lock(); !stored.poisoned()) volume = *stored;

  std::unique_lock lock(queue_mutex_);
  if (closed_) {
    // Closed while this queue was made: nothing was enqueued on it, so it goes without a callback.
    lock.unlock();
    queue.reset();
    return false;
  }
  QueueState& state = queue_state_;
  queue->set_volume(volume);
  queue->set_rate(rate);
  state.queue = std::move(queue);
  state.player = player;
  state.generation = generation;
  newest_generation_ = std::max(newest_generation_, generation);
  state.sample_rate = sample_rate;
  state.channels = channels;
  state.buffer_size = capacity;
  state.started = false;
  state.paused = false;
  state.free_buffers = allocated;
  state.buffers = std::move(allocated);
  state.buffer_clocks.clear();
  state.clock.reset();
  state.heard.reset();
  state.processing = AudioProcessingState{};
  first_audible_reported_.store(false);
  return true;
}

bool AudioOutput::fill_and_enqueue(OvraPlayer* player, const FfiAudioFrame& frame,
                                   const std::vector<std::int16_t>& samples, std::uint32_t channels,
                                   const AudioProcessingSettings& settings) {
  std::unique_lock lock(queue_mutex_);
  QueueState& state = queue_state_;
  // Held by the user, the frame waits for the resume: dropped, its sound would be skipped and the
  // clock would stay that far behind the sound. A seek on its way (the clock's feedback held) wants
  // the core's callback back, and drops what was before it anyway.
  const auto seek_waits = [&] { return state.paused && clock_held_; };
  while (state.free_buffers.empty()) {
    if (!state.queue || seek_waits()) return false;
    if (buffer_returned_.wait_for(lock, kBufferWait,
                                  [&] { return !state.free_buffers.empty() || !state.queue || seek_waits(); })) {
      continue;
    }
    if (!state.paused) return false;
  }
  if (!state.queue) return false;
  audio::AudioBuffer* buffer = state.free_buffers.back();
  state.free_buffers.pop_back();
  const std::size_t bytes = samples.size() * 2;
  std::memcpy(buffer->data.data(), samples.data(), bytes);
  buffer->byte_size = std::uint32_t(std::min<std::size_t>(bytes, std::numeric_limits<std::uint32_t>::max()));

  auto* pcm = reinterpret_cast<std::int16_t*>(buffer->data.data());
  process_samples(pcm, samples.size(), channels, settings, state.processing, float(frame.sample_rate));
  analyze_spectrum(pcm, samples.size(), channels, float(frame.sample_rate));

  double duration = double(bytes) / (double(frame.sample_rate) * double(channels) * 2.0);
  if (!(duration >= 0.0)) duration = 0.0;
  state.buffer_clocks[buffer] = BufferClock{frame.pts + duration, duration};
  state.player = player;

  if (!state.queue->enqueue(buffer)) {
    state.buffer_clocks.erase(buffer);
    state.free_buffers.push_back(buffer);
    buffer_returned_.notify_one();
    return false;
  }
  if (!state.started && !state.paused) {
    start_locked(state);
    if (!state.started) return false;
  }
  return true;
}

void AudioOutput::start_locked(QueueState& state) {
  if (state.queue->start()) {
    state.started = true;
    const AudioClockBindings bound = bindings();
    if (bound.update_audio_clock == nullptr || state.player == nullptr) return;
    bound.set_external_clock(state.player, 1);
    bound.set_audio_output_active(state.player, 1);
    return;
  }
  // The queue never played what it holds: take every buffer back so the producer can go on, and
  // leave it not started so the next buffer tries again.
  state.queue->stop();
  state.free_buffers = state.buffers;
  state.buffer_clocks.clear();
  buffer_returned_.notify_all();
}

void AudioOutput::analyze_spectrum(const std::int16_t* samples, std::size_t count, std::uint32_t channels,
                                   float sample_rate) {
  {
    auto spectrum = spectrum_.lock();
    if (spectrum.poisoned()) return;
    if (!spectrum->active_until || clock_.monotonic_now() > *spectrum->active_until) return;
    if (++spectrum->buffers_seen % kSpectrumEvery != 0) return;
  }
  const SpectrumReading reading = measure_spectrum(samples, count, channels, sample_rate);
  auto spectrum = spectrum_.lock();
  if (!spectrum.poisoned()) blend_spectrum(*spectrum, reading);
}

void AudioOutput::on_buffer_returned(void* user_data, audio::AudioQueue& queue, audio::AudioBuffer* buffer) {
  if (user_data == nullptr) return;
  static_cast<AudioOutput*>(user_data)->buffer_returned(queue, buffer);
}

void AudioOutput::buffer_returned(audio::AudioQueue& queue, audio::AudioBuffer* buffer) {
  const std::lock_guard report(report_mutex_);
  OvraPlayer* player = nullptr;
  std::optional<double> heard;
  bool held = false;
  {
    std::lock_guard lock(queue_mutex_);
    QueueState& state = queue_state_;
    if (buffer == nullptr) {
      // Sound was heard between buffers: only the current queue's word counts.
      if (state.queue.get() != &queue) return;
    } else {
      if (std::find(state.buffers.begin(), state.buffers.end(), buffer) == state.buffers.end()) return;
      bool had_record = false;
      if (auto record = state.buffer_clocks.find(buffer); record != state.buffer_clocks.end()) {
        state.clock = advance_playout_clock(state.clock, record->second.end_pts, record->second.duration);
        state.buffer_clocks.erase(record);
        had_record = true;
      }
      state.free_buffers.push_back(buffer);
      buffer_returned_.notify_one();
      if (!had_record) return;
    }
    if (!state.clock) return;
    held = clock_held_ && state.generation <= held_generation_;
    state.heard = heard_playout_clock(*state.clock, queue.unheard_seconds(), state.heard);
    heard = state.heard;
    player = state.player;
  }
  if (player == nullptr || !heard || held) return;
  const AudioClockBindings bound = bindings();
  if (bound.update_audio_clock == nullptr) return;
  bound.update_audio_clock(player, *heard);
  bound.note_clock_realign_observed(player, *heard);
  if (!first_audible_reported_.exchange(true)) bound.note_first_audible(player);
}

bool AudioOutput::output_lost() {
  std::lock_guard lock(queue_mutex_);
  return queue_state_.queue && !queue_state_.queue->connected();
}

void AudioOutput::hold_clock_feedback() {
  const std::lock_guard report(report_mutex_);
  {
    const std::lock_guard lock(queue_mutex_);
    clock_held_ = true;
    held_generation_ = newest_generation_;
  }
  buffer_returned_.notify_all();
}

void AudioOutput::release_clock_feedback() {
  const std::lock_guard lock(queue_mutex_);
  clock_held_ = false;
}

void AudioOutput::reset() { drop_queue(Drop::kReset); }

void AudioOutput::drop_queue(Drop why) {
  std::unique_ptr<audio::AudioQueue> queue;
  OvraPlayer* player = nullptr;
  {
    std::lock_guard lock(queue_mutex_);
    QueueState& state = queue_state_;
    if (why == Drop::kReset && clock_held_ && state.queue && state.generation > held_generation_) {
      // The seek's new position plays already (its sound came before the reset): it stays.
      clock_held_ = false;
      return;
    }
    queue = std::move(state.queue);
    player = state.player;
    state = QueueState{};
    // No report of the old queue passes from here on (its buffers and its word are foreign now),
    // while the old queue may take a while yet to stop (its writer finishing a write): the new
    // position's sound, playing meanwhile, is reported at once. Held to the end of the disposal,
    // the landing picture waited that long (10-20 ms, more under load) after its sound.
    if (why != Drop::kForANewQueue) {
      // Outside a seek (an open, a stop, another track) the generations may start again.
      if (!clock_held_) newest_generation_ = 0;
      clock_held_ = false;
    }
    if (auto spectrum = spectrum_.lock(); !spectrum.poisoned()) *spectrum = SpectrumState{};
    buffer_returned_.notify_all();
  }
  first_audible_reported_.store(false);
  if (player != nullptr) notify_output_active(player, false);
  if (!queue) return;
  queue->stop();
  queue.reset();  // frees its buffers and waits for a callback in flight
}

void AudioOutput::close() {
  {
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
  }
  // Disposing of the queue waits for a callback in flight, and no queue can be made again, so
  // no callback reaches the player once this returns.
  drop_queue(Drop::kForGood);
}

void AudioOutput::notify_output_active(OvraPlayer* player, bool active) {
  const AudioClockBindings bound = bindings();
  if (bound.update_audio_clock == nullptr) return;
  if (active) {
    bound.set_external_clock(player, 1);
    bound.set_audio_output_active(player, 1);
  } else {
    bound.set_audio_output_active(player, 0);
    bound.set_external_clock(player, 0);
  }
}

void AudioOutput::set_paused(bool paused) {
  std::lock_guard lock(queue_mutex_);
  QueueState& state = queue_state_;
  state.paused = paused;
  if (!state.queue) return;
  if (paused) {
    state.queue->pause();
    return;
  }
  if (state.enqueued() == 0) {
    // Paused during an underrun: the next queued buffer starts the output again.
    state.started = false;
    return;
  }
  start_locked(state);
}

void AudioOutput::set_volume(float volume) {
  const float clamped = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  if (auto stored = volume_.lock(); !stored.poisoned()) *stored = clamped;
  std::lock_guard lock(queue_mutex_);
  if (queue_state_.queue) queue_state_.queue->set_volume(clamped);
}

void AudioOutput::set_rate(float rate) {
  const float clamped = std::isnan(rate) ? 1.0f : std::clamp(rate, 0.5f, 4.0f);
  if (auto stored = rate_.lock(); !stored.poisoned()) *stored = clamped;
  std::lock_guard lock(queue_mutex_);
  if (queue_state_.queue) queue_state_.queue->set_rate(clamped);
}

void AudioOutput::apply_processing(std::uint8_t mode, bool equalizer_enabled,
                                   const std::array<float, kEqualizerBands>& bands) {
  AudioProcessingSettings settings{bands, mode, equalizer_enabled};
  for (float& band : settings.bands) band = std::clamp(band, -kEqualizerLimitDb, kEqualizerLimitDb);
  auto stored = settings_.lock();
  if (!stored.poisoned()) *stored = settings;
}

SpectrumState AudioOutput::poll_spectrum() {
  auto spectrum = spectrum_.lock();
  if (spectrum.poisoned()) return SpectrumState{};
  spectrum->active_until = clock_.monotonic_now() + kSpectrumHold;
  return *spectrum;
}

AudioOutput::Facts AudioOutput::facts_for_testing() {
  Facts facts;
  {
    std::lock_guard lock(queue_mutex_);
    const QueueState& state = queue_state_;
    facts = Facts{bool(state.queue),         state.started,     state.paused,      state.clock,   state.buffers.size(),
                  state.free_buffers.size(), state.buffer_size, state.sample_rate, state.channels};
    facts.heard = state.heard;
  }
  if (auto gain = centre_gain_.lock(); !gain.poisoned()) facts.centre_gain = *gain;
  return facts;
}

}  // namespace ovidra::coreovra
