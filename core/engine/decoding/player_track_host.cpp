/*
 * Carries out the steps of a track switch directly on the player record. A successful
 * begin_media_operation leaves the admission lock held in operation_ until end_media_operation, so
 * the two must be paired on one thread, and end must not follow a refused begin. Between them the
 * switch changes routes, lanes and queues. notify_media_info derives the published selection from
 * the current routes, so the routes have to be set before it is called.
 */
#include "core/engine/decoding/player_track_host.h"

#include "core/engine/bluray_audio_runtime.h"
#include "core/engine/callback_registry.h"
#include "core/engine/decoding/track_media_info.h"
#include "core/engine/media_workers.h"
#include "core/engine/player.h"
#include "core/engine/transport_audio_debt.h"
#include "core/engine/video_output_catchup.h"

namespace ovra::decoding {
namespace {

using Lock = std::unique_lock<ovra::engine::RankedMutex>;

// The range test relies on the numeric order of the state constants: a state added between Ready
// and Completed would count as open.
bool medium_open(const OvraPlayer* p) {
    const uint32_t state = p->state.load();
    return state >= OVRA_STATE_READY && state <= OVRA_STATE_COMPLETED && !p->abort_requested.load() &&
           p->media_info_published.load() && p->demuxer.open.format;
}

}  // namespace

// The lock is held from one call to the next, which the thread-safety analysis cannot follow.
bool PlayerTrackHost::begin_media_operation() NO_THREAD_SAFETY_ANALYSIS {
    operation_ = Lock(p_->admission_lock);
    const ovra::engine::TeardownRecord& t = p_->teardown;
    // Tested with the admission lock already held, so a passing answer still stands when the
    // switch starts. On refusal the lock is released and track_switch_running stays untouched, so
    // there is nothing to undo.
    if (t.destroy_requested || t.in_progress || t.open.active_generation || !medium_open(p_)) {
        operation_.unlock();
        return false;
    }
    p_->track_switch_running.store(1);
    return true;
}

void PlayerTrackHost::end_media_operation() NO_THREAD_SAFETY_ANALYSIS {
    {
        // The flag changes under the lock that goes with read_wake_cond. A thread that checks the
        // flag under this lock before it waits therefore cannot miss the notification that
        // follows.
        std::lock_guard<ovra::engine::RankedMutex> wake(p_->read_wake_lock);
        p_->track_switch_running.store(0);
    }
    p_->read_wake_cond.notify_all();
    // Released last, so the next holder of the admission lock finds track_switch_running already
    // back at 0.
    operation_.unlock();
}

void PlayerTrackHost::audio_track_transition_begun() {
    bool handed_back = false;
    {
        // The lifecycle lock is taken before the state lock, and both are held when the consumer
        // wait is revoked.
        Lock lifecycle(p_->lifecycle_lock);
        handed_back = ovra::engine::hand_back_transport_audio_debt_for_track_transition_locked(p_);
        ovra::engine::retire_catchup_locked(p_, 5);
        // A pacing wait was armed for the old track's queue serial: the host arms one anew.
        Lock state(p_->state_lock);
        if (p_->dv.consumer_armed.load()) ovra::engine::dv::revoke_consumer_wait_locked(p_);
    }
    // The wake comes after both locks are dropped, so a woken thread does not run straight into
    // them.
    if (handed_back) p_->lanes.backpressure.wake();
}

const AVFormatContext* PlayerTrackHost::container() const { return p_->demuxer.open.format; }
AudioLane& PlayerTrackHost::audio_lane() { return p_->lanes.audio; }
SubtitleLane& PlayerTrackHost::subtitle_lane() { return p_->lanes.subtitle; }
OvraPacketQueue& PlayerTrackHost::audio_queue() { return p_->audio_queue; }
OvraPacketQueue& PlayerTrackHost::subtitle_queue() { return p_->subtitle_queue; }

AudioLaneConfig PlayerTrackHost::audio_lane_config() const {
    AudioLaneConfig config;
    config.bluray_disc = p_->demuxer.open.custom_io == media::kBlurayReader;
    return config;
}

bool PlayerTrackHost::begin_audio_transition() { return ovra::engine::ovra_begin_audio_track_transition(p_) != 0; }
void PlayerTrackHost::finish_audio_transition() { ovra::engine::ovra_finish_audio_track_transition(p_); }

bool PlayerTrackHost::audio_reread_follows() const { return p_->timing.audio_reread_hold.load() != 0; }

bool PlayerTrackHost::bluray_policy() const { return ovra_make_sync_policy(p_).bluray != 0; }

// Outside the Blu-ray policy the answer is 0 and the stream is not looked at.
int32_t PlayerTrackHost::bluray_runtime_mode(int32_t stream) {
    if (!bluray_policy()) return 0;
    return ovra_resolve_bluray_audio_runtime_mode_for_stream(p_, stream, 0);
}

int32_t PlayerTrackHost::audio_route() const { return p_->demuxer.open.audio_stream.load(); }

// The route names the stream even when it has no decoder; in that case only audio_open tells that
// nothing decodes it.
void PlayerTrackHost::set_audio_route(int32_t stream, bool decoder_available) {
    p_->demuxer.open.audio_stream.store(stream);
    p_->audio_open.store(decoder_available ? 1 : 0);
}

int32_t PlayerTrackHost::subtitle_route() const { return p_->demuxer.open.subtitle_stream.load(); }

void PlayerTrackHost::set_subtitle_route(int32_t stream, bool decoder_available) {
    p_->demuxer.open.subtitle_stream.store(stream);
    p_->subtitle_open.store(decoder_available ? 1 : 0);
}

void PlayerTrackHost::reset_audio_output_facts() { p_->last_external_audio_clock_update_us.store(0); }

// The edit runs twice, once per copy, with the media-info lock held. It must therefore give the
// same result on both calls and not depend on state it changed in the first.
void PlayerTrackHost::edit_media_info(const std::function<void(FfiMediaInfo&)>& edit) {
    Lock lock(p_->media_info_lock);
    edit(p_->demuxer.open.media_info);
    edit(p_->media_info);
}

void PlayerTrackHost::notify_media_info() {
    FfiMediaInfo copy;
    // Gathered before the media-info lock is taken, which keeps this work out of the locked
    // section.
    const auto external = ovra::engine::external_subtitle_entries(p_->external_subtitles, container());
    {
        Lock lock(p_->media_info_lock);
        for (FfiMediaInfo* info : {&p_->demuxer.open.media_info, &p_->media_info}) {
            sync_audio_selection(*info, p_->demuxer.open.format, audio_route());
            sync_subtitle_selection(*info, p_->demuxer.open.format, subtitle_route());
            // Applied after the container's own audio and subtitle selections are synced, so the
            // external entries have the last word on the structure.
            ovra::engine::apply_external_subtitle_entries(*info, external, container());
        }
        // The callback gets this local copy, so it can run without the media-info lock while other
        // threads edit the published one. The pointer it receives is valid only during the call.
        copy = p_->media_info;
    }
    OvraCallbackDispatchFrame frame;
    // When dispatch is refused, both stored copies are already up to date; only the notification
    // is dropped.
    if (!ovra::engine::begin_callback_dispatch(p_, &frame, ovra::engine::DispatchMode::kNormal)) return;
    const FfiCoreCallbacks& callbacks = ovra::engine::frame_callbacks(frame);
    if (callbacks.on_media_info) callbacks.on_media_info(p_, &copy, callbacks.user_data);
    ovra_end_callback_dispatch(&frame);
}

void PlayerTrackHost::ensure_lane_worker(AVMediaType kind) {
    // Any kind other than audio starts the subtitle worker.
    ovra::engine::start_lane_worker(p_, kind == AVMEDIA_TYPE_AUDIO ? OVRA_WORKER_AUDIO : OVRA_WORKER_SUBTITLE);
}

// Assets are selected by their id (ovra_select_external_subtitle), not through a track index.
int32_t PlayerTrackHost::select_external_subtitle_track(int32_t) { return -1; }
void PlayerTrackHost::clear_external_subtitle_selection() {
    ovra::engine::clear_external_subtitle_selection(p_->external_subtitles);
}

}  // namespace ovra::decoding
