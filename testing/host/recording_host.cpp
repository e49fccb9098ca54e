/*
 * Turns core callbacks into a recording that test threads can wait on, and reports shown frames
 * back to the core. A video or audio callback first passes the output gate, copies its data, then
 * goes through record(), which appends under the mutex and runs matching one-shot actions without
 * it; play-out is told afterwards. One mutex guards the recording, the pending actions, the gate
 * and the running-callback counts, and one condition variable wakes whoever waits on them: the
 * waits of a test, held callbacks and the destructor.
 */
#include "testing/host/recording_host.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace ovidra::testing {
namespace {

// Standard 64-bit FNV-1a start value and multiplier; the start value is also the hash of zero
// bytes.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

int luma_bytes_per_sample(int32_t pixel_format) {
  switch (pixel_format) {
    case OVRA_PIX_FMT_YUV420P:
    case OVRA_PIX_FMT_NV12:
    case OVRA_PIX_FMT_NV21:
      return 1;
    case OVRA_PIX_FMT_YUV420P10LE:
      return 2;
    default:
      return 0;
  }
}

// Hashes only picture bytes, row by row, so padding at the row ends cannot change the result. A
// 4x2 8-bit frame with a line size of 8 reads bytes 0-3 and 8-11; 10-bit samples make each row 4 *
// 2 = 8 bytes. An unsupported format, a null plane or an empty size gives nullopt.
std::optional<uint64_t> luma_checksum(const FfiVideoFrame& frame) {
  const int bytes = luma_bytes_per_sample(frame.pixel_format);
  if (bytes == 0 || !frame.planes[0] || frame.width < 1 || frame.height < 1) return std::nullopt;
  uint64_t h = kFnvOffset;
  for (int32_t y = 0; y < frame.height; ++y) {
    const uint8_t* row = frame.planes[0] + std::ptrdiff_t(y) * frame.linesizes[0];
    for (int32_t x = 0; x < frame.width * bytes; ++x) h = (h ^ row[x]) * kFnvPrime;
  }
  return h;
}

// Takes 8-bit formats only: a 10-bit frame gives an empty vector even though luma_checksum()
// accepts it. The result has no padding, so pixel (x, y) is at y * width + x; (1, 2) in a 4-wide
// frame is byte 9.
std::vector<uint8_t> packed_luma(const FfiVideoFrame& frame) {
  if (luma_bytes_per_sample(frame.pixel_format) != 1 || !frame.planes[0] || frame.width < 1 || frame.height < 1)
    return {};
  std::vector<uint8_t> rows;
  rows.reserve(std::size_t(frame.width) * std::size_t(frame.height));
  for (int32_t y = 0; y < frame.height; ++y) {
    const uint8_t* row = frame.planes[0] + std::ptrdiff_t(y) * frame.linesizes[0];
    rows.insert(rows.end(), row, row + frame.width);
  }
  return rows;
}

uint64_t fnv1a(const uint8_t* bytes, std::size_t size) {
  uint64_t h = kFnvOffset;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * kFnvPrime;
  return h;
}

std::vector<uint8_t> copy_bytes(const uint8_t* bytes, int64_t size) {
  if (!bytes || size < 1) return {};
  return std::vector<uint8_t>(bytes, bytes + size);
}

CompressedPacketRecord copy_packet(const FfiCompressedVideoPacket& p) {
  CompressedPacketRecord r;
  r.size = p.size;
  r.checksum = p.data && p.size > 0 ? fnv1a(p.data, std::size_t(p.size)) : kFnvOffset;
  r.pts = p.pts;
  r.dts = p.dts;
  r.duration = p.duration;
  r.keyframe = p.keyframe;
  r.presentation_class = p.presentation_class;
  r.seek_generation = p.seek_generation;
  r.hvcc = copy_bytes(p.hvcc, p.hvcc_size);
  r.dvcc = copy_bytes(p.dvcc, int64_t(p.dvcc_size));
  r.coded_width = p.coded_width;
  r.coded_height = p.coded_height;
  r.config_generation = p.config_generation;
  return r;
}

DiagnosticFieldRecord copy_field(const FfiDiagnosticField& f) {
  DiagnosticFieldRecord r;
  r.key = f.key ? f.key : "";
  r.kind = f.kind;
  r.int_value = f.int_value;
  r.float_value = f.float_value;
  r.bool_value = f.bool_value != 0;
  if (f.text_value) r.text_value = f.text_value;
  return r;
}

MediaInfoRecord copy_selection(const FfiMediaInfo& info) {
  return {info.duration,           info.audioTrackCount,       info.audioSelectedIndex,     info.audioSelectionStatus,
          info.subtitleTrackCount, info.subtitleSelectedIndex, info.subtitleSelectionStatus};
}

}  // namespace

// Linear search; with duplicate keys the first wins. The pointer refers into this record's own
// vector, so it lasts only while the record lives and its fields are not changed.
const DiagnosticFieldRecord* DiagnosticRecord::field(std::string_view key) const {
  for (const auto& f : fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

std::size_t Recording::count_state(int32_t state) const {
  return std::size_t(std::count(states.begin(), states.end(), state));
}

// The C trampolines of the callbacks table; user data is the host.
class RecordingHost::Callbacks {
 public:
  static RecordingHost& host(void* user_data) { return *static_cast<RecordingHost*>(user_data); }

  static void on_state(OvraPlayer* player, int32_t state, void* user_data) {
    RecordingHost& h = host(user_data);
    // Play-out is switched before the state is recorded, so a test woken by the state, or an
    // action run for it, finds the audio output already told.
    h.follow_state(state);
    h.record(player, Trigger::kState, std::size_t(state), [&](Recording& r) { r.states.push_back(state); });
  }

  static void on_video_frame(OvraPlayer* player, const FfiVideoFrame* frame, void* user_data) {
    if (!frame) return;
    RecordingHost& h = host(user_data);
    // The gate and the display delay come before the presented notes and the record. A frame held
    // at the gate is therefore neither reported as shown nor counted, and a test that sees the
    // record knows any notes have been sent.
    h.pass_output_gate(Trigger::kVideoFrame);
    h.take_video_frame_time();
    if (h.options_.present_video) {
      h.feedback_.note_video_output_presented(player);
      h.feedback_.note_visible_video_frontier(player, frame->seek_generation, frame->pts);
    }
    VideoFrameRecord v{frame->pts,          frame->duration,        frame->width, frame->height,
                       frame->pixel_format, frame->seek_generation, std::nullopt};
    if (h.options_.checksum_video) v.checksum = luma_checksum(*frame);
    if (h.options_.keep_luma) v.luma = packed_luma(*frame);
    v.interlaced = frame->interlaced;
    v.color_mode = frame->color.mode;
    v.color_transfer = frame->color.transfer;
    v.color_sig_scale = frame->color.sig_scale;
    v.color_peak_pq = frame->color.peak_pq;
    v.startup_trace_present = frame->startup_trace_present != 0;
    std::copy(std::begin(frame->startup_trace_ms), std::end(frame->startup_trace_ms), v.startup_trace_ms.begin());
    v.packets_before_keyframe = frame->packets_before_keyframe;
    v.warmup_packets_before_keyframe = frame->warmup_packets_before_keyframe;
    h.record(player, Trigger::kVideoFrame, 0, [&](Recording& r) { r.video_frames.push_back(v); });
    h.audio_->note_video(player, frame->pts);
  }

  static void on_compressed_packet(OvraPlayer* player, const FfiCompressedVideoPacket* packet, void* user_data) {
    if (!packet) return;
    RecordingHost& h = host(user_data);
    h.pass_output_gate(Trigger::kVideoFrame);
    h.take_video_frame_time();
    if (h.options_.present_video) {
      h.feedback_.note_video_output_presented(player);
      h.feedback_.note_visible_video_frontier(player, packet->seek_generation, packet->pts);
    }
    CompressedPacketRecord c = copy_packet(*packet);
    std::shared_ptr<const PacketAction> action;
    // kNone means a packet fires no one-shot action. The handler pointer is copied in the same
    // locked step as the append, so replacing the handler meanwhile cannot free the one about to
    // run.
    h.record(player, Trigger::kNone, 0, [&](Recording& r) {
      r.compressed_packets.push_back(std::move(c));
      action = h.packet_action_;
    });
    // The handler gets the core's packet, not the copy, and runs unlocked so it may call back into
    // this host. record() has already dropped its count, so run_counted() raises it again for the
    // destructor.
    if (action) h.run_counted([&] { (*action)(player, *packet); });
    h.audio_->note_video(player, packet->pts);
  }

  static void on_lane_action(OvraPlayer* player, int32_t action, const char* reason, void* user_data) {
    LaneActionRecord l{action, reason ? std::optional<std::string>(reason) : std::nullopt};
    host(user_data).record(player, Trigger::kNone, 0, [&](Recording& r) { r.lane_actions.push_back(l); });
  }

  static void on_audio_frame(OvraPlayer* player, const FfiAudioFrame* frame, void* user_data) {
    if (!frame) return;
    RecordingHost& h = host(user_data);
    h.pass_output_gate(Trigger::kAudioFrame);
    // Two bytes per interleaved 16-bit sample: 4096 bytes with 2 channels is 4096 / 4 = 1024
    // samples per channel. Without channels the count stays 0, avoiding a division by zero.
    const int32_t per_frame = frame->channels > 0 ? frame->channels * 2 : 0;
    AudioFrameRecord a{frame->sample_format,  frame->sample_rate,
                       frame->channels,       per_frame > 0 ? frame->size_bytes / per_frame : 0,
                       frame->size_bytes,     frame->pts,
                       frame->stream_index,   frame->track_index,
                       frame->seek_generation};
    if (h.options_.keep_audio_mix && frame->samples && frame->channels > 0) {
      a.mix.resize(static_cast<std::size_t>(a.sample_count));
      // Averages the channels after scaling each sample by 1/32768: a stereo pair of 16384 and 0
      // gives (0.5 + 0) / 2 = 0.25.
      for (int32_t i = 0; i < a.sample_count; ++i) {
        float sum = 0.0f;
        for (int32_t c = 0; c < frame->channels; ++c) sum += frame->samples[i * frame->channels + c] / 32768.0f;
        a.mix[static_cast<std::size_t>(i)] = sum / static_cast<float>(frame->channels);
      }
    }
    // Read before the lambda below moves the record away.
    const double pts = a.pts, length = a.duration();
    h.record(player, Trigger::kAudioFrame, 0, [&](Recording& r) { r.audio_frames.push_back(std::move(a)); });
    // Play-out may hold this thread, so the frame is recorded first and the mutex is free by now;
    // tests can still see the frame while the producer waits.
    h.audio_->accept(player, pts, length);
  }

  static void on_position(OvraPlayer* player, double position, double duration, void* user_data) {
    host(user_data).record(player, Trigger::kNone, 0,
                           [&](Recording& r) { r.positions.emplace_back(position, duration); });
  }

  static void on_buffering(OvraPlayer* player, float fill, void* user_data) {
    host(user_data).record(player, Trigger::kNone, 0, [&](Recording& r) { r.buffering_fills.push_back(fill); });
  }

  static void on_prepare_progress(OvraPlayer* player, int32_t stage, float progress, void* user_data) {
    host(user_data).record(player, Trigger::kNone, 0,
                           [&](Recording& r) { r.prepare_progress.emplace_back(stage, progress); });
  }

  static void on_error(OvraPlayer* player, int32_t code, const char* message, void* user_data) {
    ErrorRecord e{code, message ? message : ""};
    host(user_data).record(player, Trigger::kNone, 0, [&](Recording& r) { r.errors.push_back(e); });
  }

  static void on_media_info(OvraPlayer* player, const FfiMediaInfo* info, void* user_data) {
    if (!info) return;
    const MediaInfoRecord m = copy_selection(*info);
    host(user_data).record(player, Trigger::kNone, 0, [&](Recording& r) { r.media_infos.push_back(m); });
  }

  static void on_subtitle_event(OvraPlayer* player, const FfiSubtitleEvent* event, void* user_data) {
    if (!event) return;
    SubtitleRecord s{event->start,        event->end,           std::nullopt,          event->track_index,
                     event->bitmap_width, event->bitmap_height, event->seek_generation};
    if (event->text) s.text = event->text;
    s.bitmap_x = event->bitmap_x;
    s.bitmap_y = event->bitmap_y;
    s.video_width = event->video_width;
    s.video_height = event->video_height;
    if (event->bitmap && event->bitmap_width > 0 && event->bitmap_height > 0)
      s.bitmap.assign(event->bitmap, event->bitmap + static_cast<std::size_t>(event->bitmap_width) *
                                                         static_cast<std::size_t>(event->bitmap_height) * 4);
    host(user_data).record(player, Trigger::kNone, 0, [&](Recording& r) { r.subtitles.push_back(s); });
  }

  static void on_diagnostic(OvraPlayer* player, const char* event, const FfiDiagnosticField* fields, int32_t count,
                            void* user_data) {
    DiagnosticRecord d{event ? event : "", {}};
    for (int32_t i = 0; fields && i < count; ++i) d.fields.push_back(copy_field(fields[i]));
    host(user_data).record(player, Trigger::kNone, 0, [&](Recording& r) { r.diagnostics.push_back(d); });
  }

  static void on_seek_landing(OvraPlayer* player, const FfiSeekLandingTerminalReceiptV1* receipt, void* user_data) {
    if (!receipt) return;
    const FfiSeekLandingTerminalReceiptV1 copy = *receipt;
    host(user_data).record(player, Trigger::kNone, 0, [&](Recording& r) { r.seek_receipts.push_back(copy); });
  }
};

RecordingHost::RecordingHost() : RecordingHost(Options{}) {}

// Members are initialised in declaration order: the feedback reference is bound before the
// play-out that receives it, and reverse destruction ends play-out before an owned feedback object
// goes.
RecordingHost::RecordingHost(Options options, CoreFeedback* feedback)
    : options_(options),
      owned_feedback_(feedback ? nullptr : std::make_unique<LibraryFeedback>()),
      feedback_(feedback ? *feedback : *owned_feedback_),
      audio_(std::make_unique<AudioPlayout>(feedback_, options_.audio)) {
  callbacks_.on_state = &Callbacks::on_state;
  callbacks_.on_video_frame = &Callbacks::on_video_frame;
  callbacks_.on_audio_frame = &Callbacks::on_audio_frame;
  callbacks_.on_position = &Callbacks::on_position;
  callbacks_.on_buffering = &Callbacks::on_buffering;
  callbacks_.on_prepare_progress = &Callbacks::on_prepare_progress;
  callbacks_.on_error = &Callbacks::on_error;
  callbacks_.on_media_info = &Callbacks::on_media_info;
  callbacks_.on_subtitle_event = &Callbacks::on_subtitle_event;
  callbacks_.on_diagnostic = &Callbacks::on_diagnostic;
  callbacks_.on_compressed_video_packet = &Callbacks::on_compressed_packet;
  callbacks_.on_compressed_dv_lane_action = &Callbacks::on_lane_action;
  callbacks_.user_data = this;
  seek_landing_.size = sizeof(FfiSeekLandingTerminalCallbackV1);
  seek_landing_.version_major = 1;
  seek_landing_.version_minor = 1;
  seek_landing_.callback = &Callbacks::on_seek_landing;
  seek_landing_.user_data = this;
}

RecordingHost::~RecordingHost() {
  // Opens the gate before waiting; with it closed, a held callback would not leave and the wait
  // below would not end. The mutex must not be held yet, because open_output_gate() locks it.
  stop_audio();
  std::unique_lock lock(mutex_);
  // An action must not destroy this host: its own in_flight_ count would keep this wait from
  // ending.
  changed_.wait(lock, [&] { return in_flight_ == 0 && held_video_ == 0 && held_audio_ == 0; });
}

// Opens both places where a callback can be held: the gate, for frames not recorded yet, then the
// play-out, for a producer already past recording. The gate stays open until close_output_gate()
// is called again.
void RecordingHost::reset_audio() {
  open_output_gate();
  audio_->reset();
}

void RecordingHost::stop_audio() {
  open_output_gate();
  audio_->shutdown();
}

void RecordingHost::close_output_gate() {
  std::lock_guard lock(mutex_);
  gate_closed_ = true;
}

void RecordingHost::open_output_gate() {
  std::lock_guard lock(mutex_);
  gate_closed_ = false;
  changed_.notify_all();
}

bool RecordingHost::wait_until_output_held(Timeout timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_video_ > 0 && held_audio_ > 0; });
}

void RecordingHost::take_video_frame_time() const {
  if (options_.video_frame_time.count() > 0) std::this_thread::sleep_for(options_.video_frame_time);
}

void RecordingHost::pass_output_gate(Trigger trigger) {
  std::unique_lock lock(mutex_);
  if (!gate_closed_) return;
  // Any trigger other than the video one counts as audio. Each change of the count is announced:
  // the rise can wake wait_until_output_held(), the fall the destructor.
  int& held = trigger == Trigger::kVideoFrame ? held_video_ : held_audio_;
  ++held;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !gate_closed_; });
  --held;
  changed_.notify_all();
}

void RecordingHost::attach(OvraPlayer* player) {
  ovra_set_callbacks(player, &callbacks_);
  ovra_set_seek_landing_terminal_callback_v1(player, &seek_landing_);
}

// Fires on the next report of the state; one recorded before this call does not count.
void RecordingHost::call_on_state(int32_t state, Action action) {
  std::lock_guard lock(mutex_);
  actions_.push_back({Trigger::kState, std::size_t(state), std::move(action)});
}

// The ordinal must equal the number of frames in the recording. Registering 3 when three frames
// are already there does not fire on the fourth, but clear() or take() restarts the count, and the
// third frame after that fires it.
void RecordingHost::call_on_video_frame(std::size_t nth, Action action) {
  std::lock_guard lock(mutex_);
  actions_.push_back({Trigger::kVideoFrame, nth, std::move(action)});
}

void RecordingHost::call_on_audio_frame(std::size_t nth, Action action) {
  std::lock_guard lock(mutex_);
  actions_.push_back({Trigger::kAudioFrame, nth, std::move(action)});
}

void RecordingHost::on_each_compressed_packet(PacketAction action) {
  std::lock_guard lock(mutex_);
  packet_action_ = action ? std::make_shared<const PacketAction>(std::move(action)) : nullptr;
}

// Runs `step` outside the lock, counted as a callback still running (the destructor waits).
template <class Step>
void RecordingHost::run_counted(Step&& step) {
  {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }
  step();
  std::lock_guard lock(mutex_);
  --in_flight_;
  // Notified while locked: the destructor cannot leave its wait and destroy the condition variable
  // until this thread lets go of the mutex.
  changed_.notify_all();
}

Recording RecordingHost::snapshot() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

// Only the records go; pending actions, the gate and changes_ stay, and frame ordinals start again
// from 1.
void RecordingHost::clear() {
  std::lock_guard lock(mutex_);
  recording_ = Recording{};
}

Recording RecordingHost::take() {
  std::lock_guard lock(mutex_);
  Recording taken = std::move(recording_);
  recording_ = Recording{};
  return taken;
}

// The predicate runs with the mutex held, so it must look only at the Recording passed in; calling
// snapshot() or another locking method from it would deadlock.
bool RecordingHost::wait_until(const Predicate& predicate, Timeout timeout) const {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  const auto ceiling = Clock::now() + 10 * timeout;
  while (!predicate(recording_)) {
    const uint64_t seen = changes_;
    // Each new record restarts the timeout, up to the ceiling. With a timeout of 500 ms, records
    // 300 ms apart keep the wait going for up to 5 s, while a 500 ms gap ends it.
    const auto deadline = std::min(Clock::now() + timeout, ceiling);
    if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen || predicate(recording_); })) return false;
  }
  return true;
}

// Looks at the whole recording, so a state seen earlier satisfies it at once; call clear() first
// to wait for a new one.
bool RecordingHost::wait_for_state(int32_t state, Timeout timeout) const {
  return wait_until([state](const Recording& r) { return r.count_state(state) > 0; }, timeout);
}

bool RecordingHost::wait_for_video_frames(std::size_t count, Timeout timeout) const {
  return wait_until([count](const Recording& r) { return r.video_frames.size() >= count; }, timeout);
}

bool RecordingHost::wait_for_audio_frames(std::size_t count, Timeout timeout) const {
  return wait_until([count](const Recording& r) { return r.audio_frames.size() >= count; }, timeout);
}

bool RecordingHost::wait_for_subtitles(std::size_t count, Timeout timeout) const {
  return wait_until([count](const Recording& r) { return r.subtitles.size() >= count; }, timeout);
}

bool RecordingHost::wait_for_compressed_packets(std::size_t count, Timeout timeout) const {
  return wait_until([count](const Recording& r) { return r.compressed_packets.size() >= count; }, timeout);
}

bool RecordingHost::wait_for_completion(Timeout timeout) const {
  bool completed = false;
  // The result is not used because the wait also succeeds on Error; completed keeps what the last
  // check saw. If both states are recorded, Completed wins.
  wait_until(
      [&](const Recording& r) {
        completed = r.count_state(OVRA_STATE_COMPLETED) > 0;
        return completed || r.count_state(OVRA_STATE_ERROR) > 0;
      },
      timeout);
  return completed;
}

// Records under the lock, then runs the actions due for this event outside it. `value` is the
// state for state triggers and ignored for frames, whose ordinal is their count after recording.
template <class Append>
void RecordingHost::record(OvraPlayer* player, Trigger trigger, std::size_t value, Append&& append) {
  std::vector<Action> due;
  {
    std::lock_guard lock(mutex_);
    ++in_flight_;
    ++changes_;
    append(recording_);
    if (trigger == Trigger::kVideoFrame) value = recording_.video_frames.size();
    if (trigger == Trigger::kAudioFrame) value = recording_.audio_frames.size();
    for (auto it = actions_.begin(); it != actions_.end();) {
      if (it->trigger != trigger || it->value != value) {
        ++it;
        continue;
      }
      // Removed before it runs, so an action stays one-shot even if the same event comes again
      // meanwhile. Several actions for one event run in the order they were registered.
      due.push_back(std::move(it->action));
      it = actions_.erase(it);
    }
    changed_.notify_all();
  }
  // Runs unlocked, so an action may register others, take a snapshot or stop the player;
  // in_flight_ stays raised so the destructor waits for it.
  for (Action& action : due) action(player);
  std::lock_guard lock(mutex_);
  --in_flight_;
  changed_.notify_all();
}

// The audio output follows the player: it plays while Playing or Buffering and is torn down
// when the player reports Stopped.
void RecordingHost::follow_state(int32_t state) {
  // Any state other than these two turns running off, but only Stopped also resets the output.
  audio_->set_running(state == OVRA_STATE_PLAYING || state == OVRA_STATE_BUFFERING);
  if (state == OVRA_STATE_STOPPED) audio_->reset();
}

}  // namespace ovidra::testing
