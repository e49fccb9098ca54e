/*
 * Ties the decoder lanes to the player: a lane asks its host for state, waits, flushes, timing and
 * delivery, and the host answers from the player's atomics, locks and engine functions. A decoded
 * frame leaves through the deliver methods, which for video and audio first record how far output
 * has come and then call the host application inside a callback dispatch frame. Several calls come
 * in pairs that the lane must keep: begin and complete of a flush, begin and end of a drain input,
 * of a presentation lease and of an output. Epochs passed in come from the seek epoch, and the
 * methods that compare them refuse work belonging to an older seek. The free functions at the end
 * open and close the lanes, each under its own decoder lock.
 */
#include "core/engine/player_lanes.h"

#include <chrono>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/bluray_audio_runtime.h"
#include "core/engine/callback_registry.h"
#include "core/engine/dolby_vision/compressed_dv_bypass.h"
#include "core/engine/lane_timing.h"
#include "core/engine/player.h"
#include "core/engine/presentation_lease.h"
#include "core/engine/seek_continuity.h"
#include "core/engine/transport_audio_debt.h"
#include "core/engine/video_content_notes.h"
#include "core/engine/video_delivery_barrier.h"
#include "core/engine/video_output_catchup.h"
#include "core/engine/video_preroll_release.h"
#include "core/engine/video_transition.h"

namespace ovra::engine {
namespace {

// A seek this close to the end of the video decodes every picture: the last one decoded tells
// whether anything is left to show (video_content_notes.h).
constexpr double kSkipClearOfEndSeconds = 1.0;

using Lock = std::unique_lock<RankedMutex>;

// Each lane's thread holds at most one drain-input guard at a time.
thread_local OvraEofDecoderInputGuard t_drain_guard{};

// The callbacks are taken from the dispatch frame, not from the registry, so the call uses what
// begin_callback_dispatch admitted. When no frame is granted the call is dropped silently, and the
// end call is skipped too, as it belongs only to a frame that was begun.
template <typename Call>
void dispatch(OvraPlayer* p, Call&& call) {
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) return;
    call(frame_callbacks(frame));
    ovra_end_callback_dispatch(&frame);
}

// The three fields change under one hold of the worker lock, so a reader that takes the lock
// cannot pair the end of one epoch with the number of another.
void note_tail(OvraPlayer* p, DeliveredTail* tail, uint64_t epoch, double end) {
    Lock lock(p->worker_lock);
    tail->valid = true;
    tail->epoch = epoch;
    tail->end = end;
}

// Null stands for no open container, a negative index (no such stream selected) or an index past
// the list. The count is cast to signed so that -1 is compared as -1 and not as a huge unsigned
// number.
const AVStream* stream_at(OvraPlayer* p, int32_t index) {
    AVFormatContext* format = p->demuxer.open.format;
    if (!format || index < 0 || index >= static_cast<int32_t>(format->nb_streams)) return nullptr;
    return format->streams[index];
}

}  // namespace

// Runs while the player itself is still being constructed. The packet queues are declared before
// the lanes and exist already, but members declared after them, such as the worker lock and the
// timing chain, do not, so nothing here may use those.
PlayerLanes::PlayerLanes(OvraPlayer* player)
    : host(player),
      video(host, player->video_queue),
      audio(host, player->audio_queue, backpressure),
      subtitle(host, player->subtitle_queue) {}

bool PlayerLaneHost::aborting() const { return p_->abort_requested.load() != 0; }

// Every state commit and an abort request wake the state condition.
void PlayerLaneHost::wait_while_paused() {
    std::unique_lock<RankedMutex> lock(p_->state_lock);
    // Returns when the state is no longer Paused, on an abort or on a seek request, and does not
    // say which; the lane has to check again before it goes on.
    p_->state_cond.wait(
        lock, [&] { return p_->state.load() != OVRA_STATE_PAUSED || aborting() || p_->seek_requested.load(); });
}

bool PlayerLaneHost::video_suspended() const { return p_->video_suspended.load() != 0; }

void PlayerLaneHost::wait_while_video_suspended() {
    std::unique_lock<RankedMutex> lock(p_->state_lock);
    // Unlike the pause wait, a seek request does not end this one: only the end of the suspension
    // or an abort does.
    p_->state_cond.wait(lock, [&] { return !p_->video_suspended.load() || aborting(); });
}

uint32_t PlayerLaneHost::state() const { return p_->state.load(); }

// A new worker is held in this call until its start generation is committed (play.cpp). Any answer
// but 1 means that the worker must not run.
bool PlayerLaneHost::enter_worker(uint32_t worker) { return ovra_media_worker_enter(p_, worker) == 1; }

// An unexpected exit counts as one only while the player is not aborting. During an abort the same
// exit is passed on as 0, an ordinary leave, since a lane cut short is then normal.
void PlayerLaneHost::leave_worker(uint32_t worker, decoding::WorkerExit exit) {
    ovra_media_worker_leave(p_, worker, exit == decoding::WorkerExit::kUnexpected && !aborting() ? 1 : 0);
}

decoding::DrainTestFault PlayerLaneHost::drain_test_fault(uint32_t worker, uint64_t epoch, uint64_t token) {
    const int32_t fault = ovra_media_worker_apply_eof_test_fault(p_, worker, epoch, token);
    // The barrier wait comes after the fault was fetched and happens whatever the fault is, so a
    // test can hold the worker here even when no fault is set.
    ovra_media_worker_wait_eof_decoder_input_test_barrier(p_, worker, token);
    switch (fault) {
        case 1:
            return decoding::DrainTestFault::kReportFailure;
        case 2:
            return decoding::DrainTestFault::kStall;
        default:
            return decoding::DrainTestFault::kNone;
    }
}

bool PlayerLaneHost::begin_drain_input(uint32_t worker, uint64_t epoch, uint64_t token) {
    // The guard lives in thread-local storage, so the matching end_drain_input must run on the
    // same thread, and before that thread begins another drain input.
    if (ovra_media_worker_begin_eof_decoder_input(p_, worker, epoch, token, &t_drain_guard) != 1) return false;
    // Noted only once the guard is granted; a refused input must not count as dispatched.
    ovra_media_worker_note_eof_decoder_input_dispatch(p_, worker, epoch, token);
    return true;
}

// Releases the guard of the calling thread. Called from another thread it would act on that
// thread's own guard and leave the real one held.
void PlayerLaneHost::end_drain_input() { ovra_media_worker_end_eof_decoder_input(&t_drain_guard); }

void PlayerLaneHost::note_drained(uint32_t worker, uint64_t epoch, uint64_t token) {
    ovra_media_worker_note_eof_drained(p_, worker, epoch, token);
}

void PlayerLaneHost::note_drain_failed(uint32_t worker, uint64_t epoch, uint64_t token) {
    ovra_media_worker_note_eof_failed(p_, worker, epoch, token);
}

uint64_t PlayerLaneHost::current_epoch() const { return static_cast<uint64_t>(p_->seek_epoch.load()); }
bool PlayerLaneHost::seek_requested() const { return p_->seek_requested.load() != 0; }
bool PlayerLaneHost::buffering() const { return p_->buffering.load() != 0; }

// The lane number is ignored: the wait depends on the epoch alone.
bool PlayerLaneHost::wait_for_presentation_lane(uint32_t, uint64_t epoch) {
    return ovra::engine::wait_for_presentation_lane(p_, epoch);
}

namespace {
// Index into taken_flush_. Whatever is neither video nor audio lands in slot 2, the subtitle slot.
int lane_slot(uint32_t lane) { return lane == decoding::kVideoLane ? 0 : lane == decoding::kAudioLane ? 1 : 2; }
}  // namespace

// Each lane takes its own flush from its own thread; a newer seek's flush stays pending.
bool PlayerLaneHost::begin_lane_flush(uint32_t lane, uint64_t epoch, bool* reopen) {
    // The command taken here stays in the lane's slot until complete_lane_flush hands it back, so
    // each successful begin needs its complete before the next begin overwrites the slot.
    OvraVideoFlushCommand& command = taken_flush_[lane_slot(lane)];
    bool steady_wait = false;
    if (!ovra::engine::begin_lane_flush(p_, lane, epoch, &command, &steady_wait)) return false;
    // Action 2 asks for the decoder to be reopened rather than just flushed. The caller may pass
    // null here if it has no use for that; begin_video_flush needs a valid pointer.
    if (reopen) *reopen = command.action == 2;
    if (steady_wait) p_->lanes.video.arm_steady_state_wait();
    return true;
}

// The video form of begin_lane_flush: it also shows the flush the packet that follows it and gives
// back the timestamp binding. It can return true with stale set, and the command is then taken all
// the same and still has to be completed.
bool PlayerLaneHost::begin_video_flush(uint64_t epoch, const AVPacket* packet, bool* reopen, bool* stale,
                                       OvraVideoTsBinding* binding) {
    OvraVideoFlushCommand& command = taken_flush_[lane_slot(decoding::kVideoLane)];
    bool steady_wait = false;
    if (!begin_video_lane_flush(p_, epoch, packet, &command, &steady_wait, stale, binding)) return false;
    *reopen = command.action == 2;
    // A stale packet does not arm the wait.
    if (steady_wait && !*stale) p_->lanes.video.arm_steady_state_wait();
    return true;
}

OvraVideoTsBinding PlayerLaneHost::current_video_binding() { return ovra_video_ts_authority_capture_binding(p_); }

bool PlayerLaneHost::resolve_video_transition(uint32_t action, uint32_t mode, const OvraVideoTsBinding& binding,
                                              OvraVideoTsBinding* out) {
    OvraDecoderTransitionRequest request{};
    request.action = action;
    request.mode = mode;
    request.binding = binding;
    const OvraDecoderTransitionResult result = ovra_resolve_video_decoder_transition(p_, &request, nullptr);
    // Kind 0 means that no transition was resolved; the output binding is then left as the caller
    // had it.
    if (result.kind == 0) return false;
    *out = result.binding;
    return true;
}

// Passes the binding along with the epoch, whereas begin_presentation_lease passes none. Both are
// given back through end_presentation_lease.
bool PlayerLaneHost::begin_video_presentation_lease(uint64_t epoch, const OvraVideoTsBinding& binding) {
    return ovra::engine::begin_presentation_lease(p_, epoch, &binding);
}

bool PlayerLaneHost::begin_video_output(uint64_t epoch, const OvraVideoTsBinding& binding, uint64_t* ticket) {
    return begin_output_callback(p_, epoch, &binding, ticket);
}

bool PlayerLaneHost::wait_out_video_output_gate(uint64_t epoch) {
    // Checked before the wait so that a lane whose epoch is over does not wait at the gate at all.
    // False here tells the lane to give up this output.
    if (p_->abort_requested.load() || p_->seek_requested.load() || epoch != current_epoch()) return false;
    // The 4 ms bound keeps each wait short, so a lane that calls again repeats the abort, seek and
    // epoch checks above.
    return wait_for_output_gate(p_, std::chrono::milliseconds(4));
}

void PlayerLaneHost::complete_lane_flush(uint32_t lane) {
    OvraVideoFlushCommand& command = taken_flush_[lane_slot(lane)];
    ovra::engine::complete_lane_flush(p_, lane, command);
    // Emptied after completion so that a finished command cannot be completed a second time.
    command = OvraVideoFlushCommand{};
}

decoding::SeekPreroll PlayerLaneHost::seek_preroll() const {
    const SeekRecovery& r = p_->seek_recovery;
    decoding::SeekPreroll preroll;
    preroll.active = r.preroll_active.load() != 0;
    preroll.video_done = r.preroll_video_done.load() != 0;
    preroll.audio_done = r.preroll_audio_done.load() != 0;
    preroll.target = static_cast<double>(r.preroll_target_us.load()) / 1e6;
    preroll.generation = r.preroll_epoch.load();
    return preroll;
}

bool PlayerLaneHost::mark_preroll_lane_done(uint32_t lane, uint64_t epoch, bool preview) {
    SeekRecovery& r = p_->seek_recovery;
    // Both the preroll and the player must still be at this epoch. A lane finishing late for an
    // older seek would otherwise mark the preroll of the newer one as done.
    if (r.preroll_epoch.load() != epoch || epoch != current_epoch()) return false;
    // Stored before the done flag, so a thread that sees video as done also sees that it was done
    // by a preview. Only the video lane has a preview; any other lane sets the audio flag below.
    if (lane == decoding::kVideoLane && preview) r.preroll_preview_emitted.store(1);
    (lane == decoding::kVideoLane ? r.preroll_video_done : r.preroll_audio_done).store(1);
    // Called after the flag is stored, so that whoever it informs finds the lane already done.
    note_seek_preroll_lane_done(p_, epoch);
    return true;
}

bool PlayerLaneHost::drop_for_output_catchup(uint64_t epoch, double final_time) {
    const OvraVideoTsBinding binding = ovra_video_ts_authority_capture_binding(p_);
    return ovra_should_drop_remote_hdr_mp4_video_output_catchup_frame_locked(p_, epoch, &binding, final_time);
}

bool PlayerLaneHost::residual_audio_gate_closed() { return p_->audio_debt.gate_closed.load() != 0; }
bool PlayerLaneHost::wait_residual_audio_gate() { return wait_residual_audio_producer_gate(p_); }
void PlayerLaneHost::refresh_transport_audio_debt() { refresh_transport_audio_debt_deadline(p_); }
// Blocks only if the query succeeds and also reports blocking; a failed query counts as not
// blocking, so audio is not held on an unknown state.
bool PlayerLaneHost::transport_audio_debt_blocking() {
    bool blocking = false;
    return transport_audio_debt_wait_state_for_current_seek(p_, &blocking) && blocking;
}
void PlayerLaneHost::clear_output_catchup() { ovra_clear_video_output_catchup_state(p_); }
bool PlayerLaneHost::wait_for_video_preroll_release(double pts, bool audio_emitted) {
    return ovra::engine::wait_for_video_preroll_release(p_, pts, audio_emitted);
}
void PlayerLaneHost::note_video_end_of_stream(uint64_t epoch) { ovra::engine::note_video_end_of_stream(p_, epoch); }

bool PlayerLaneHost::begin_presentation_lease(uint32_t, uint64_t epoch) {
    return ovra::engine::begin_presentation_lease(p_, epoch, nullptr);
}

// The lease is taken and given back through the lane host's virtual pair, which the analysis
// cannot follow from one call to the next.
void PlayerLaneHost::end_presentation_lease() NO_THREAD_SAFETY_ANALYSIS { ovra::engine::end_presentation_lease(p_); }

bool PlayerLaneHost::accept_video_delivery(uint64_t epoch, double pts) {
    return accepts_video_delivery(p_, epoch, pts);
}

// The ticket filled in here is what end_output needs to give the output back. No binding is
// passed, unlike in begin_video_output.
bool PlayerLaneHost::begin_output(uint32_t, uint64_t epoch, uint64_t* ticket) {
    return begin_output_callback(p_, epoch, nullptr, ticket);
}

void PlayerLaneHost::end_output(uint64_t ticket) { end_output_callback(p_, ticket); }
void PlayerLaneHost::dispatch_deferred_seeks() { dispatch_deferred_output_seek(p_); }

double PlayerLaneHost::normalize_pts(int32_t stream_index, double seconds) {
    return ovra_normalize_stream_pts_for_index(p_, stream_index, seconds);
}

int64_t PlayerLaneHost::authority_timestamp(int64_t timestamp, bool* rebuilt) {
    return engine::authority_timestamp(p_, timestamp, rebuilt);
}

decoding::VideoTimePlan PlayerLaneHost::plan_video_time(int32_t stream_index, double raw_seconds) {
    return plan_video_output_time(p_, stream_index, raw_seconds);
}

bool PlayerLaneHost::commit_video_time(const decoding::VideoTimePlan& plan) {
    return commit_video_output_time(p_, plan);
}

decoding::LaneTime PlayerLaneHost::audio_time(int32_t stream_index, bool has_pts, double raw_seconds) {
    return audio_output_time(p_, stream_index, has_pts, raw_seconds);
}

decoding::SubtitleTime PlayerLaneHost::subtitle_time(const AVPacket* packet, const AVSubtitle* subtitle,
                                                     AVRational time_base) {
    return subtitle_output_time(p_, packet, subtitle, time_base);
}

OvraSyncClock* PlayerLaneHost::clock() { return &p_->clock; }
SyncPolicy PlayerLaneHost::sync_policy() { return ovra_make_sync_policy(p_); }
double PlayerLaneHost::visible_video_frontier(int64_t seek_identity) {
    // A negative identity means no seek to look up. It is caught before the cast, which would turn
    // -1 into the largest 64-bit number; NAN says that no frontier is known.
    return seek_identity < 0 ? NAN : ovra::engine::visible_video_frontier(p_, static_cast<uint64_t>(seek_identity));
}
// Also true when only the Dolby Vision bypass is armed, so it does not prove that the video
// decoder is open.
bool PlayerLaneHost::video_lane_active() const { return video_route_active(p_); }

// Answers 1 and 2 both mean that this path paces the audio, but only 2 comes with a position. With
// answer 1 the caller gets paces true and NAN, and must not take NAN for "no pacing". With answer
// 2, a value of 2500000 becomes 2.5 seconds.
double PlayerLaneHost::system_a_frontier(int64_t seek_generation, bool* paces) {
    int64_t pts_us = INT64_MIN;
    const int32_t answer = ovra_compressed_dv_progress_frontier_for_audio(p_, seek_generation, &pts_us);
    *paces = answer == 1 || answer == 2;
    if (answer != 2) return NAN;
    return static_cast<double>(pts_us) / 1e6;
}

bool PlayerLaneHost::wait_while_audio_pacing_consumer_wait(uint64_t epoch, uint32_t serial) {
    return dv::ovra_wait_while_audio_pacing_consumer_wait(p_, static_cast<int64_t>(epoch), serial);
}

decoding::VideoDimensions PlayerLaneHost::video_dimensions() {
    // Width and height are read under one hold of the lock, so they belong to the same published
    // information.
    std::lock_guard<RankedMutex> lock(p_->media_info_lock);
    return {p_->media_info.width, p_->media_info.height};
}

decoding::MediaNames PlayerLaneHost::media_names() {
    const FfiPlaybackCapabilityMatrix m = ovra_make_playback_capability_matrix(p_);
    return {ovra_playback_profile_name(m.profile), ovra_playback_container_class_name(m.containerClass),
            ovra_playback_video_model_name(m.videoModel)};
}

bool PlayerLaneHost::asf_vc1_timestamp_recovery() { return p_->timing.asf_vc1_mode.load() != 0; }

bool PlayerLaneHost::has_callback(CallbackSlot slot) {
    return (p_->registered_media_slots.load() & slot_bit(slot)) != 0;
}

double PlayerLaneHost::preroll_outlier_threshold_seconds() {
    return seek_preroll_transport_outlier_threshold_seconds(p_);
}

bool PlayerLaneHost::file_like_preroll_preview(double pts, double target) {
    return should_emit_file_like_seek_preroll_preview(p_, pts, target);
}

// Tells whether the decoder may leave out pictures on the way to the seek target. Each doubt
// answers no, which costs decoding time but loses no picture: Blu-ray, the ASF VC-1 timestamp
// recovery, container times that are not kept, or a preroll of another epoch.
bool PlayerLaneHost::preroll_may_skip_pictures(uint64_t epoch) {
    const SyncPolicy policy = ovra_make_sync_policy(p_);
    if (policy.bluray || asf_vc1_timestamp_recovery()) return false;
    if (!authority_keeps_container_times(&p_->ts_authority)) return false;
    const decoding::SeekPreroll preroll = seek_preroll();
    if (preroll.generation != epoch) return false;
    // Matroska carries no video end: the media's duration stands for it.
    double end = expected_video_tail(p_);
    if (!std::isfinite(end)) end = ovra_get_duration(p_);
    // With an end of 60.0 s, a target of 58.5 gives 59.5 and skipping is allowed; a target of 59.2
    // gives 60.2 and each picture is decoded. An end that is still not finite after the fallback
    // forbids skipping.
    return std::isfinite(end) && preroll.target + kSkipClearOfEndSeconds < end;
}

void PlayerLaneHost::note_video_held_back(uint64_t epoch, double pts, double duration) {
    note_video_empty_tail_candidate(p_, epoch, ovra_video_ts_authority_capture_binding(p_), pts, duration);
}

void PlayerLaneHost::note_terminal_decoded_frame(uint64_t epoch) {
    note_video_terminal_frame(p_, epoch, ovra_video_ts_authority_capture_binding(p_));
}

bool PlayerLaneHost::late_frame_matches_prepared_target(uint64_t epoch, double final_time, double* target) {
    return should_bypass_delay_drop_for_prepared_target_acceptance(p_, epoch, final_time, target);
}

void PlayerLaneHost::note_startup_decoded_frame() {
    if (startup_milestones_running(p_->startup))
        note_startup_milestone(&p_->startup.first_decoded_frame_us, monotonic_us());
}

void PlayerLaneHost::note_startup_warmup_fed() {
    // Packets count as warm-up only until the first output is recorded; first_output_us is 0 up to
    // then.
    if (startup_milestones_running(p_->startup) && p_->startup.first_output_us.load() == 0)
        p_->startup.warmup_packets_fed.fetch_add(1);
}

void PlayerLaneHost::fill_startup_trace(FfiVideoFrame* frame) {
    fill_startup_video_trace(&p_->startup, monotonic_us(), frame);
}

// A true answer opens a frame dispatch that end_decoded_frame_dispatch must close. After false
// nothing is open, and the end must not be called.
bool PlayerLaneHost::begin_decoded_frame_dispatch(uint64_t epoch, double pts) {
    if (!ovra_compressed_dv_decoded_frame_dispatch_is_allowed(p_)) return false;
    // Rounding a NaN or an infinity to an integer has no defined result, so a frame without a
    // usable time is noted as 0. A time of 1.5 s becomes 1500000.
    const int64_t pts_us = std::isfinite(pts) ? std::llround(pts * 1e6) : 0;
    return ovra_compressed_dv_note_frame_dispatch(p_, 2, static_cast<int64_t>(decoding::host_generation(epoch)), 0,
                                                  pts_us) == 1;
}

void PlayerLaneHost::end_decoded_frame_dispatch() { ovra_compressed_dv_end_frame_dispatch(p_); }

bool PlayerLaneHost::first_audible_reported() const { return p_->first_audible_audio.load() != 0; }

int64_t PlayerLaneHost::audio_clock_report_age_us() const {
    const int64_t last = p_->last_external_audio_clock_update_us.load();
    // -1 means that no report has come in yet. A real age is held at 0 or above so that it cannot
    // be mistaken for that: a report at 5000000 read at 5250000 gives 250000.
    return last > 0 ? std::max<int64_t>(monotonic_us() - last, 0) : -1;
}

decoding::AudioFormatFacts PlayerLaneHost::media_audio_format() {
    Lock lock(p_->media_info_lock);
    return {p_->media_info.audioChannels, p_->media_info.audioSampleRate};
}

// The media information a track switch rewrites is read under its lock.
RemoteHdrMp4WarmupPolicy PlayerLaneHost::remote_hdr_mp4_warmup() {
    const SyncPolicy policy = ovra_make_sync_policy(p_);
    Lock lock(p_->media_info_lock);
    return ovra_make_remote_hdr_mp4_warmup_policy(p_, &policy);
}

bool PlayerLaneHost::multichannel_reservoir_source() {
    // Asked first, so a local source is turned down without taking the lock or building the
    // matrix.
    if (!network_source(p_)) return false;
    Lock lock(p_->media_info_lock);
    const FfiPlaybackCapabilityMatrix matrix = ovra_make_playback_capability_matrix(p_);
    constexpr int32_t kMatroska = 4, kMovMp4 = 6;
    return matrix.videoModel == OVRA_VIDEO_MODEL_HEVC &&
           (matrix.containerClass == kMatroska || matrix.containerClass == kMovMp4);
}

void PlayerLaneHost::note_stale_output_rejected(uint32_t reason) { note_stale_decoder_output_rejected(p_, reason); }

uint32_t PlayerLaneHost::io_errors() const { return p_->io_errors.load(); }

double PlayerLaneHost::audio_shift_seconds() { return static_cast<double>(p_->timing.audio_shift_us.load()) / 1e6; }

bool PlayerLaneHost::audio_pts_fault(uint64_t epoch, bool* reject, double* seconds) {
    uint8_t rejected = 0;
    // On false, reject is left unwritten, so the caller may read it only after true.
    if (!ovra_test_apply_audio_pts_fault(p_, static_cast<int64_t>(epoch), &rejected, seconds)) return false;
    *reject = rejected != 0;
    return true;
}

void PlayerLaneHost::hold_rejected_audio(uint64_t epoch) {
    ovra_test_complete_audio_pts_fault_rejection(p_, static_cast<int64_t>(epoch));
}

bool PlayerLaneHost::transport_seek_recovery(const AVStream* stream) {
    return ovra_should_use_transport_seek_recovery(p_, stream) == 1;
}

bool PlayerLaneHost::note_decoded_leg_failure() { return ovra_compressed_dv_note_core_metal_leg_failure(p_) == 1; }

bool PlayerLaneHost::compressed_bypass_armed() const { return p_->dv.bypass_armed.load() != 0; }

bool PlayerLaneHost::bypass_packet(AVPacket* packet, int32_t serial, uint64_t epoch) {
    return dv::run_bypass_packet(p_, packet, serial, epoch);
}

void PlayerLaneHost::deliver_video(const FfiVideoFrame& frame, const OvraVideoTsBinding& binding) {
    // The barrier comes before all bookkeeping: while a frame is held here it does not yet count
    // as the first frame, nor as delivered content.
    wait_at_video_delivery_barrier(p_, decoding::host_generation(current_epoch()));
    p_->first_video_frame.store(1);
    // Content and frontier are recorded before the callback, so host code that queries the player
    // from inside it already finds this frame counted. They are recorded even if the dispatch is
    // refused or no video callback is set.
    note_video_content_delivered(p_, current_epoch(), binding, frame.pts, frame.duration);
    note_video_output_frontier(p_, current_epoch(), frame.pts);
    dispatch(p_, [&](const FfiCoreCallbacks& c) {
        // The pointer is tested again here, because a callback reported by has_callback may have
        // been unregistered since.
        if (c.on_video_frame) c.on_video_frame(p_, &frame, c.user_data);
    });
}

void PlayerLaneHost::deliver_audio(const FfiAudioFrame& frame) {
    // The length assumes 2 bytes per sample and channel. Stereo at 48000 Hz with 4096 bytes is
    // 4096 / 4 = 1024 samples, about 0.0213 s, so a frame at 10.0 s moves the tail to about
    // 10.0213. Without channels or a rate the length is 0 and the tail is the frame's own time,
    // which avoids a division by zero.
    const int32_t per_sample = frame.channels > 0 ? frame.channels * 2 : 0;
    const double seconds =
        per_sample > 0 && frame.sample_rate > 0 ? double(frame.size_bytes / per_sample) / frame.sample_rate : 0.0;
    note_tail(p_, &p_->audio_tail, current_epoch(), frame.pts + seconds);
    dispatch(p_, [&](const FfiCoreCallbacks& c) {
        if (c.on_audio_frame) c.on_audio_frame(p_, &frame, c.user_data);
    });
}

void PlayerLaneHost::deliver_subtitle(const FfiSubtitleEvent& event) {
    dispatch(p_, [&](const FfiCoreCallbacks& c) {
        if (c.on_subtitle_event) c.on_subtitle_event(p_, &event, c.user_data);
    });
}

void PlayerLaneHost::fire_error(int32_t code, const char* message) { ovra_fire_error(p_, code, message); }

// A track switch rewrites the selection under the media-info lock.
int32_t PlayerLaneHost::selected_audio_track() const {
    Lock lock(p_->media_info_lock);
    return p_->demuxer.open.media_info.audioSelectedIndex;
}

int32_t PlayerLaneHost::selected_subtitle_track() const {
    Lock lock(p_->media_info_lock);
    return p_->demuxer.open.media_info.subtitleSelectedIndex;
}

// The second argument is ignored; the result depends on the decoded channel count and the player.
int32_t PlayerLaneHost::audio_output_channels(int32_t decoded, int32_t) {
    return ovra_resolve_bluray_audio_output_channels(p_, decoded);
}

bool PlayerLaneHost::try_audio_startup_fallback(const char* reason, int error) {
    return run_bluray_audio_startup_fallback_locked(p_, reason, error);
}

// Returns -1 if the stream does not exist, otherwise what the lane's open returns. The
// configuration is built before the decoder lock is taken, so the lock covers just the open
// itself.
int open_video_lane(OvraPlayer* p, int32_t stream_index, bool allow_hwaccel) {
    const AVStream* stream = stream_at(p, stream_index);
    if (!stream) return -1;
    decoding::VideoLaneConfig config;
    config.allow_hwaccel = allow_hwaccel;
    config.open.has_player = true;
    config.open.keep_dolby_vision_config = p->config.keep_dolby_vision_config == 1;
    config.open.cpu_count = p->config.cpu_count;
    config.open.memory_mb = p->config.memory_mb;
    // Low power holds if either the configuration or the runtime switch asks for it. It is read
    // once here, so a later change of the switch does not alter the configuration this decoder was
    // opened with.
    config.open.low_power = p->config.low_power != 0 || p->runtime_low_power.load() != 0;
    Lock lock(p->lanes.video.decoder_lock);
    return p->lanes.video.open(stream, stream_index, config);
}

int open_audio_lane(OvraPlayer* p, int32_t stream_index, int32_t track) {
    const AVStream* stream = stream_at(p, stream_index);
    if (!stream) return -1;
    decoding::AudioLaneConfig config;
    // Taken from the kind of reader the demuxer was opened with, so the demuxer must be open
    // before the audio lane.
    config.bluray_disc = p->demuxer.open.custom_io == media::kBlurayReader;
    config.codec = p->lanes.audio_codec_for_testing;
    Lock lock(p->lanes.audio.decoder_lock);
    return p->lanes.audio.open(stream, stream_index, track, config);
}

int open_subtitle_lane(OvraPlayer* p, int32_t stream_index, int32_t track) {
    const AVStream* stream = stream_at(p, stream_index);
    if (!stream) return -1;
    Lock lock(p->lanes.subtitle.decoder_lock);
    return p->lanes.subtitle.open(stream, stream_index, track);
}

// Closes the lanes one after another. Each block drops its decoder lock before the next is taken,
// so two decoder locks are never held together and no order among them is needed.
void close_lanes(OvraPlayer* p) {
    {
        Lock lock(p->lanes.video.decoder_lock);
        p->lanes.video.close();
    }
    {
        Lock lock(p->lanes.audio.decoder_lock);
        p->lanes.audio.close();
    }
    Lock lock(p->lanes.subtitle.decoder_lock);
    p->lanes.subtitle.close();
}

}  // namespace ovra::engine
