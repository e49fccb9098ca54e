/*
 * Turns audio buffers or shown pictures into clock reports for the core. State changes under
 * mutex_, and the core is called only after it is released, under feedback_mutex_. Where both are
 * needed, feedback_mutex_ is taken first; taking it while holding mutex_ could deadlock with
 * send(). Each report carries the generation it was made in, so one overtaken by reset() is
 * dropped. In real-time mode a thread drains the queue that accept() fills.
 */
#include "testing/host/audio_playout.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "host/playout_clock.h"

namespace ovidra::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds the wait in accept(), since a paused output does not drain its queue and would otherwise
// hold the producer until it resumed.
constexpr auto kMaxProducerWait = std::chrono::seconds(1);

}  // namespace

AudioPlayout::AudioPlayout(CoreFeedback& feedback, Options options) : feedback_(feedback), options_(options) {
  if (options_.mode == AudioClockMode::kRealTime) thread_ = std::thread([this] { run(); });
}

AudioPlayout::~AudioPlayout() { shutdown(); }

void AudioPlayout::accept(OvraPlayer* player, double pts, double duration) {
  if (options_.mode == AudioClockMode::kNone) return;
  if (options_.mode == AudioClockMode::kFollowVideo) {
    start_following(player);
    return;
  }
  const Buffer buffer{pts + std::max(duration, 0.0), duration};
  std::unique_lock lock(mutex_);
  if (shutdown_) return;
  const bool started_now = start_locked(player);
  // Taken before the lock is released for the start notes, so a reset during them is noticed below
  // and the old buffer is not queued.
  const uint64_t generation = generation_;
  if (started_now) {
    lock.unlock();
    notify_started(player);
    lock.lock();
  }
  if (options_.mode == AudioClockMode::kImmediate) {
    const Report report = play_locked(buffer);
    lock.unlock();
    send(report);
    return;
  }
  // The total is tested before this buffer is added, so the queue may pass the limit: with 0.3 s
  // allowed, buffers of 0.125 s are admitted at 0, 0.125 and 0.25, and the fourth waits at 0.375.
  // After a timeout the buffer is queued anyway.
  changed_.wait_until(lock, Clock::now() + kMaxProducerWait, [&] {
    return shutdown_ || generation_ != generation || queued_seconds_locked() < options_.queue_seconds;
  });
  if (shutdown_ || generation_ != generation) return;
  queue_.push_back(buffer);
  changed_.notify_all();
}

// The first sound starts the output, so that from then on the clock stays where the core's own
// decode put it until a picture moves it; else the audio decoder would drive it ahead of every
// picture and the core would drop them all as late.
void AudioPlayout::start_following(OvraPlayer* player) {
  std::unique_lock lock(mutex_);
  if (shutdown_ || !start_locked(player)) return;
  lock.unlock();
  notify_started(player);
}

void AudioPlayout::note_video(OvraPlayer* player, double pts) {
  if (options_.mode != AudioClockMode::kFollowVideo || !std::isfinite(pts)) return;
  std::unique_lock lock(mutex_);
  if (shutdown_) return;
  const bool started_now = start_locked(player);
  // Keeps the clock from going backwards or repeating. A clock exists only after a start, because
  // reset() clears both, so this return never skips the start notes.
  if (clock_ && *clock_ >= pts) return;
  clock_ = pts;
  const Report report{player_, pts, !first_audible_reported_, generation_};
  first_audible_reported_ = true;
  lock.unlock();
  if (started_now) notify_started(player);
  send(report);
}

void AudioPlayout::set_running(bool running) {
  std::lock_guard lock(mutex_);
  running_ = running;
  changed_.notify_all();
}

void AudioPlayout::reset() {
  OvraPlayer* player = nullptr;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    queue_.clear();
    clock_.reset();
    first_audible_reported_ = false;
    // The player is kept only if the output was started, so a repeated reset, or one after
    // shutdown, makes no calls to the core.
    if (started_ && !shutdown_) player = player_;
    started_ = false;
    player_ = nullptr;
    changed_.notify_all();
  }
  if (!player) return;
  std::lock_guard notes(feedback_mutex_);
  feedback_.set_audio_output_active(player, false);
  feedback_.set_external_clock(player, false);
}

void AudioPlayout::shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
    changed_.notify_all();
  }
  // Only real-time mode has a thread, and a second call finds it already joined.
  if (thread_.joinable()) thread_.join();
}

std::optional<double> AudioPlayout::clock() const {
  std::lock_guard lock(mutex_);
  return clock_;
}

// Takes the newest player even when already started; true tells the caller to send the start notes
// once it has released mutex_.
bool AudioPlayout::start_locked(OvraPlayer* player) {
  player_ = player;
  if (started_) return false;
  started_ = true;
  return true;
}

void AudioPlayout::notify_started(OvraPlayer* player) {
  std::lock_guard notes(feedback_mutex_);
  feedback_.set_external_clock(player, true);
  feedback_.set_audio_output_active(player, true);
}

AudioPlayout::Report AudioPlayout::play_locked(const Buffer& buffer) {
  clock_ = coreovra::advance_playout_clock(clock_, buffer.end, buffer.duration);
  Report report{player_, *clock_, !first_audible_reported_, generation_};
  first_audible_reported_ = true;
  return report;
}

void AudioPlayout::send(const Report& report) {
  // Held across the check and the calls, so the stop notes of a reset cannot fall between them:
  // they come after this report, or the report is seen to be stale.
  std::lock_guard notes(feedback_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (report.generation != generation_ || shutdown_) return;
  }
  feedback_.update_audio_clock(report.player, report.clock);
  feedback_.note_audio_clock_realign_observed(report.player, report.clock);
  if (report.first_audible) feedback_.note_first_audible_audio_output(report.player);
}

double AudioPlayout::queued_seconds_locked() const {
  double total = 0.0;
  for (const Buffer& b : queue_) total += std::max(b.duration, 0.0);
  return total;
}

// Plays the head buffer for its duration scaled by the speed; a pause, reset or shutdown in the
// middle starts that buffer again.
void AudioPlayout::run() {
  std::unique_lock lock(mutex_);
  while (!shutdown_) {
    if (!running_ || queue_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // The head stays queued while it plays, so it still counts towards the producer's limit and
    // can be replayed after a pause.
    const Buffer head = queue_.front();
    const uint64_t generation = generation_;
    // At speed 2.0 a buffer of 0.02 s takes 10 ms of wall time.
    const auto wall = std::chrono::duration<double>(std::max(head.duration, 0.0) / options_.speed);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(wall);
    const bool interrupted =
        changed_.wait_until(lock, deadline, [&] { return shutdown_ || !running_ || generation_ != generation; });
    if (interrupted) continue;
    queue_.pop_front();
    const Report report = play_locked(head);
    // Wakes a producer waiting in accept() for room.
    changed_.notify_all();
    lock.unlock();
    send(report);
    lock.lock();
  }
}

}  // namespace ovidra::testing
