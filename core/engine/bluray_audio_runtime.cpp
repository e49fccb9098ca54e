/*
 * Switches a Blu-ray title between its primary audio, the DTS core alone and a compatible stream
 * when decoding fails, and commits the clip-boundary remap. Attempts are built from the runtime
 * contract and tried in order through one reopen routine; the first that opens wins. The startup
 * fallback returns to the old path when none does, while the open recovery turns audio off. The
 * startup fallback and the remap run inside a transition, and each begin that succeeds needs its
 * finish. The functions ending in _locked do not take the lifecycle lock, whereas
 * ovra_begin_audio_track_transition takes it itself.
 */
#include "core/engine/bluray_audio_runtime.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/audio_runtime_contract.h"
#include "core/engine/decoding/track_media_info.h"
#include "core/engine/player.h"
#include "core/engine/video_output_catchup.h"
#include "core/include/ovidra_core_runtime.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// Stored as audioSelectionStatus: 3 once a fallback has opened, 4 once the old path is open again,
// 5 with track -1 when audio is turned off.
constexpr int32_t kStatusFallbackApplied = 3;
constexpr int32_t kStatusOriginalRestored = 4;
constexpr int32_t kStatusDisabled = 5;

// Stored stream indexes may be -1 or out of range, so callers also use a null result as the test
// that an index still names an audio stream.
const AVStream* audio_stream_at(const OvraPlayer* p, int32_t index) {
    const AVFormatContext* format = p->demuxer.open.format;
    if (!format || index < 0 || index >= static_cast<int32_t>(format->nb_streams)) return nullptr;
    const AVStream* stream = format->streams[index];
    return stream && stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? stream : nullptr;
}

bool is_dts(const AVStream* stream) { return stream && stream->codecpar->codec_id == AV_CODEC_ID_DTS; }
const char* codec_name(const AVStream* stream) {
    return stream ? avcodec_get_name(stream->codecpar->codec_id) : "unknown";
}
// A null pointer must not reach a %s in the log format.
const char* or_unknown(const char* text) { return text ? text : "unknown"; }

bool libbluray_source(const OvraPlayer* p) { return p->demuxer.open.custom_io == media::kBlurayReader; }

// The mode as the rules read it: a value of 3 or more counts as primary.
int32_t current_mode(const OvraPlayer* p) {
    const int32_t mode = p->lanes.audio.selection.runtime_mode.load();
    return mode >= 0 && mode <= kBlurayAudioDtsCoreOnly ? mode : kBlurayAudioPrimary;
}

// Both copies change under one lock, so a reader holding it finds index and status in step,
// whichever copy it reads.
void record_selection(OvraPlayer* p, int32_t track, int32_t status) {
    Lock lock(p->media_info_lock);
    for (FfiMediaInfo* info : {&p->demuxer.open.media_info, &p->media_info}) {
        info->audioSelectedIndex = track;
        info->audioSelectionStatus = status;
    }
}

// The transition itself, without the lifecycle lock: exclusive through the lane's sequence and
// the timing's version, both odd while it runs.
bool begin_transition_core(OvraPlayer* p) {
    OutputTiming& t = p->timing;
    uint64_t version = t.audio_transition_version.load();
    // The lane goes first, then the version: 6 becomes 7 here and 8 at the finish. An odd version
    // means another transition is running, and nothing is touched.
    if ((version & 1) || !p->lanes.audio.begin_transition()) return false;
    // If the version moved since it was read, the lane's transition is closed again; otherwise the
    // lane would stay in one that nobody finishes.
    if (!t.audio_transition_version.compare_exchange_strong(version, version + 1)) {
        p->lanes.audio.finish_transition();
        return false;
    }
    t.audio_transition_count.store(1);
    p->lanes.backpressure.wake();  // a paced audio wait starts over under the new decoder
    if (t.asf_vc1_mode.load()) {
        // The version is raised before and after the two stores, so a reader that compares it
        // around its own reads notices a half-reset anchor.
        t.audio_anchor_version.fetch_add(1);
        t.audio_anchor_state.store(0);
        t.audio_anchor_epoch.store(0);
        t.audio_anchor_version.fetch_add(1);
    }
    return true;
}

void log_attempt(const char* reason, int32_t error, int32_t current_stream, int32_t mode,
                 const BlurayAudioFallbackAttempt& a, int32_t step, int32_t steps) {
    OVRA_LOG(kWarning, ovra::log::kTagPlayer,
             "bluray audio startup fallback: reason=%s ffmpeg_err=%d current_stream=%d current_mode=%s "
             "target_stream=%d target_mode=%s core_only=%d step=%d/%d label=%s",
             or_unknown(reason), error, current_stream, bluray_audio_runtime_mode_name(mode), a.target_stream,
             bluray_audio_runtime_mode_name(static_cast<int32_t>(a.target_mode)), a.core_only, step, steps,
             or_unknown(a.label));
}

}  // namespace

const char* bluray_audio_runtime_mode_name(int32_t mode) {
    switch (mode) {
        case kBlurayAudioPrimary:
            return "primary";
        case kBlurayAudioCompatibleFallback:
            return "compatible_fallback";
        case kBlurayAudioDtsCoreOnly:
            return "dts_core_only";
        default:
            return "unknown";
    }
}

int32_t ovra_build_bluray_audio_fallback_attempts(OvraPlayer* p, int32_t failed, BlurayAudioFallbackAttempt out[2]) {
    if (!p || !out) return 0;
    const AudioRuntimeContract c = ovra_resolve_audio_runtime_contract(p);
    const int32_t primary = c.primary_stream;
    // Off a libbluray source the contract leaves the primary and compatible streams at -1, so
    // primary mode then yields no attempt.
    const bool compatible_usable = c.compatible_stream != -1 && c.compatible_stream != failed;
    BlurayAudioFallbackAttempt list[3];
    int32_t n = 0;
    switch (c.mode) {
        // The core is already the reduced form of the primary, so only the other stream is left to
        // try.
        case kBlurayAudioDtsCoreOnly:
            if (compatible_usable)
                list[n++] = {c.compatible_stream, primary, 0, kBlurayAudioCompatibleFallback,
                             "compatible_fallback_after_dts_core"};
            break;
        case kBlurayAudioCompatibleFallback:
            // When the failed stream is the primary itself, there is nothing to go back to.
            // Otherwise, with DTS stream 1 as primary and stream 2 failed, stream 1 is tried whole
            // and then as core only.
            if (failed == primary) break;
            list[n++] = {primary, primary, 0, kBlurayAudioPrimary, "primary_restore_after_compatible"};
            if (c.primary_is_dts)
                list[n++] = {primary, primary, 1, kBlurayAudioDtsCoreOnly, "dts_core_only_after_compatible"};
            break;
        case kBlurayAudioPrimary:
            // A DTS primary 1 beside an AC-3 stream 2 gives two steps: the core of 1, which keeps
            // the same track, then 2. A primary that is not DTS gives the second step alone.
            if (c.primary_is_dts) list[n++] = {primary, primary, 1, kBlurayAudioDtsCoreOnly, "dts_core_only"};
            if (compatible_usable)
                list[n++] = {c.compatible_stream, primary, 0, kBlurayAudioCompatibleFallback, "compatible_fallback"};
            break;
        default:
            break;
    }
    if (n == 2 && list[1].target_stream == list[0].target_stream && list[1].target_mode == list[0].target_mode &&
        list[1].core_only == list[0].core_only)
        n = 1;
    // No mode adds more than two entries, so the copy fits the caller's array although the local
    // list has three places.
    std::copy(list, list + n, out);
    return n;
}

// Returns 0 and changes nothing lasting when another transition is running. Only a caller that got
// 1 may call the finish.
int32_t ovra_begin_audio_track_transition(OvraPlayer* p) {
    if (!p) return 0;
    Lock lock(p->lifecycle_lock);
    if (!begin_transition_core(p)) return 0;
    retire_catchup_locked(p, 5);
    return 1;
}

void ovra_finish_audio_track_transition(OvraPlayer* p) {
    if (!p) return;
    OutputTiming& t = p->timing;
    p->lanes.audio.finish_transition();
    t.audio_transition_count.store(0);
    // Only an odd version is raised, so a finish without a begin cannot make it odd and block
    // later transitions.
    const uint64_t version = t.audio_transition_version.load();
    if (version & 1) t.audio_transition_version.store(version + 1);
}

void ovra_reset_audio_output_runtime_locked(OvraPlayer* p) {
    if (p) p->lanes.audio.reset_output();
}

// Closes the lane and opens it on the given stream; returns 0, -1 when the index names no audio
// stream, or the lane's error. After a failed open audio_open stays 0 and the selected stream and
// runtime mode are not updated here, so the caller must try another path or turn audio off.
int32_t ovra_reopen_audio_decoder_locked(OvraPlayer* p, int32_t index, int32_t core_only, int32_t requested_mode,
                                         int32_t runtime_stream, int32_t audio_status, const char* reason) {
    const AVStream* stream = p ? audio_stream_at(p, index) : nullptr;
    if (!stream) return -1;
    // A request for primary may come back as core only, and it is this resolved mode that is
    // stored.
    const int32_t mode = ovra_resolve_bluray_audio_runtime_mode_for_stream(p, index, requested_mode);
    if (mode != requested_mode && is_dts(stream))
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "bluray audio runtime contract promoted to dts_core_only: reason=%s stream=%d requested_mode=%s "
                 "channels=%d",
                 or_unknown(reason), index, bluray_audio_runtime_mode_name(requested_mode),
                 stream->codecpar->ch_layout.nb_channels);
    ovra::decoding::AudioLane& lane = p->lanes.audio;
    // Starting from the lane's present configuration carries over the settings that are not
    // replaced below.
    decoding::AudioLaneConfig config = lane.config();
    config.dts_core_only = core_only != 0 || mode == kBlurayAudioDtsCoreOnly;
    config.bluray_disc = libbluray_source(p);
    // Cleared before the lane closes and set again only after the new decoder is open and its
    // stream index stored, so a reader that finds 1 does not meet the change halfway.
    p->audio_open.store(0);
    lane.close();
    ovra_reset_audio_output_runtime_locked(p);
    const int32_t track = decoding::track_of_stream(p->demuxer.open.format, AVMEDIA_TYPE_AUDIO, index);
    const int err = lane.open(stream, index, track, config, or_unknown(reason));
    if (err != 0) {
        OVRA_LOG(kError, ovra::log::kTagPlayer,
                 "audio decoder reopen failed: reason=%s stream=%d codec=%s core_only=%d err=%d", or_unknown(reason),
                 index, codec_name(stream), config.dts_core_only ? 1 : 0, err);
        return err;
    }
    p->demuxer.open.audio_stream.store(index);
    p->audio_open.store(1);
    // A negative runtime stream means the stream stands for itself. A fallback to stream 2 for
    // primary 1 passes 1 here.
    lane.selection.runtime_stream.store(runtime_stream < 0 ? index : runtime_stream);
    lane.selection.runtime_mode.store(mode);
    // Nothing has been heard from the new decoder yet, and the startup fallback acts only while
    // this is 0, so it can step in again if this decoder fails too.
    p->first_audible_audio.store(0);
    p->last_external_audio_clock_update_us.store(0);
    record_selection(p, track, audio_status);
    return 0;
}

bool run_bluray_audio_startup_fallback_locked(OvraPlayer* p, const char* reason, int error) {
    if (p->bluray_audio_startup_fallbacks.load() >= kBlurayAudioStartupFallbackLimit) return false;
    // The result says whether a transition ran, not whether audio works. Calls refused early, such
    // as for a track the user chose, leave the sequence alone and do not use up the limit.
    const uint64_t before = p->lanes.audio.transition_sequence();
    ovra_try_bluray_audio_startup_fallback_locked(p, reason, error);
    if (p->lanes.audio.transition_sequence() == before) return false;
    p->bluray_audio_startup_fallbacks.fetch_add(1);
    return true;
}

// For an initial open that failed, so it needs neither a transition nor a flush. Returns 1 once an
// attempt opens. A 0 means either that nothing was tried and nothing changed, or that every
// attempt failed and audio is now off.
int32_t ovra_try_bluray_audio_open_recovery_locked(OvraPlayer* p, int32_t failed_stream, int32_t open_error) {
    if (!p || !p->demuxer.open.format || !ovra_make_sync_policy(p).bluray || !audio_stream_at(p, failed_stream))
        return 0;
    BlurayAudioFallbackAttempt attempts[2];
    const int32_t n = ovra_build_bluray_audio_fallback_attempts(p, failed_stream, attempts);
    if (n == 0) return 0;
    ovra::decoding::AudioLane& lane = p->lanes.audio;
    for (int32_t k = 0; k < n; ++k) {
        const BlurayAudioFallbackAttempt& a = attempts[k];
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "bluray audio open recovery: reason=%s open_err=%d failed_stream=%d target_stream=%d "
                 "target_mode=%s core_only=%d step=%d/%d label=%s",
                 "initial_audio_open_failed", open_error, failed_stream, a.target_stream,
                 bluray_audio_runtime_mode_name(static_cast<int32_t>(a.target_mode)), a.core_only, k + 1, n,
                 or_unknown(a.label));
        if (ovra_reopen_audio_decoder_locked(p, a.target_stream, a.core_only, static_cast<int32_t>(a.target_mode),
                                             a.runtime_stream, kStatusFallbackApplied, a.label) != 0)
            continue;
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "bluray audio open recovery applied: stream=%d primary_stream=%d mode=%s order=%d codec=%s "
                 "core_only=%d",
                 a.target_stream, lane.selection.runtime_stream.load(), bluray_audio_runtime_mode_name(current_mode(p)),
                 lane.track(), codec_name(audio_stream_at(p, a.target_stream)), lane.config().dts_core_only ? 1 : 0);
        return 1;
    }
    // The failed attempts left the lane without a decoder, so the selection is cleared too,
    // including the user's choice, which would otherwise block later fallbacks.
    p->demuxer.open.audio_stream.store(-1);
    p->audio_open.store(0);
    record_selection(p, -1, kStatusDisabled);
    lane.selection.runtime_stream.store(-1);
    lane.selection.runtime_mode.store(kBlurayAudioPrimary);
    lane.selection.manual.store(false);
    return 0;
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_resolve_bluray_audio_runtime_mode_for_stream(OvraPlayer* p, int32_t index, int32_t requested_mode) {
    if (requested_mode != kBlurayAudioPrimary || !p) return requested_mode;
    const AVStream* stream = audio_stream_at(p, index);
    if (!stream) return requested_mode;
    // Core only is kept across reopens that ask for primary, until something stores another mode,
    // as the startup reset does.
    if (p->lanes.audio.selection.runtime_mode.load() == kBlurayAudioDtsCoreOnly) return kBlurayAudioDtsCoreOnly;
    const bool prefer = p->runtime_prefer_compatible_bluray_audio.load() != 0;
    // With the preference set, a six-channel DTS track on a disc starts as core only, while a
    // stereo one stays primary.
    if (is_dts(stream) && prefer && libbluray_source(p) && stream->codecpar->ch_layout.nb_channels >= 3)
        return kBlurayAudioDtsCoreOnly;
    return kBlurayAudioPrimary;
}

int32_t ovra_resolve_bluray_audio_output_channels(OvraPlayer* p, int32_t channels) {
    // An unknown count becomes 2 and anything above 8 becomes 8. From there only DTS with three or
    // more channels on a disc can change: eight channels give 2 in core-only mode, while
    // six-channel AC-3 stays at 6.
    const int32_t c = channels < 1 ? 2 : std::min(channels, 8);
    if (c < 3 || !p || !libbluray_source(p)) return c;
    const int32_t selected = p->demuxer.open.audio_stream.load();
    if (!is_dts(audio_stream_at(p, selected))) return c;
    const int32_t mode = p->lanes.audio.selection.runtime_mode.load();
    const int32_t requested = mode < 3 ? mode : kBlurayAudioPrimary;
    return ovra_resolve_bluray_audio_runtime_mode_for_stream(p, selected, requested) == kBlurayAudioDtsCoreOnly ? 2 : c;
}

int32_t ovra_commit_bluray_clip_boundary_audio_remap(OvraPlayer* p, int32_t old_stream, int32_t new_stream) {
    if (!p || !libbluray_source(p) || old_stream < 0 || new_stream < 0 || old_stream == new_stream) return 0;
    ovra::decoding::AudioLane& lane = p->lanes.audio;
    if (lane.selection.manual.load()) return 0;
    if (!ovra_begin_audio_track_transition(p)) return 0;
    int32_t remapped = 0;
    {
        Lock lock(lane.decoder_lock);
        // The selection and the user's choice are read again under the decoder lock, because a
        // track switch may have come in before the transition began. The lane can still refuse the
        // new stream.
        if (p->demuxer.open.audio_stream.load() == old_stream && !lane.selection.manual.load() &&
            lane.follow_stream(old_stream, new_stream, audio_stream_at(p, new_stream))) {
            p->demuxer.open.audio_stream.store(new_stream);
            // The primary the runtime stands for moved with the clip.
            if (lane.selection.runtime_stream.load() == old_stream) lane.selection.runtime_stream.store(new_stream);
            remapped = 1;
        }
    }
    // Reached also when nothing was remapped, since the begin above succeeded.
    ovra_finish_audio_track_transition(p);
    return remapped;
}

// Acts only before any audio has been heard. Returns 1 when a decoder is open at the end, be it a
// fallback or the old path, and 0 when nothing was tried or audio was turned off.
int32_t ovra_try_bluray_audio_startup_fallback_locked(OvraPlayer* p, const char* reason, int32_t error) {
    if (!p || !p->demuxer.open.format || p->first_audible_audio.load() || !ovra_make_sync_policy(p).bluray) return 0;
    const int32_t current = p->demuxer.open.audio_stream.load();
    if (!audio_stream_at(p, current)) return 0;
    ovra::decoding::AudioLane& lane = p->lanes.audio;
    if (lane.selection.manual.load()) {
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "bluray audio startup fallback skipped: user-selected track stream=%d reason=%s ffmpeg_err=%d",
                 current, or_unknown(reason), error);
        return 0;
    }
    const int32_t mode = current_mode(p);
    const int32_t runtime = lane.selection.runtime_stream.load();
    // Taken before the attempts, because restoring the old path needs the stream it stood for.
    const int32_t runtime_stream = audio_stream_at(p, runtime) ? runtime : current;
    BlurayAudioFallbackAttempt attempts[2];
    const int32_t n = ovra_build_bluray_audio_fallback_attempts(p, current, attempts);
    // The attempts are built first, so that without any no transition starts and playback goes on
    // undisturbed.
    if (n == 0 || !begin_transition_core(p)) return 0;

    OvraPacketQueue& queue = p->audio_queue;
    // The order matters: dropping starts before the flush, or the reader could queue packets of
    // the old stream behind it for the new decoder.
    ovra_packet_queue_set_drop_on_put(&queue, 1);
    p->demuxer.open.audio_stream.store(-1);
    ovra_packet_queue_flush(&queue);
    for (int32_t k = 0; k < n; ++k) {
        const BlurayAudioFallbackAttempt& a = attempts[k];
        log_attempt(reason, error, current, mode, a, k + 1, n);
        if (ovra_reopen_audio_decoder_locked(p, a.target_stream, a.core_only, static_cast<int32_t>(a.target_mode),
                                             a.runtime_stream, kStatusFallbackApplied, a.label) != 0)
            continue;
        // The reopen has stored the new stream by now, so packets may enter the queue again.
        ovra_packet_queue_set_drop_on_put(&queue, 0);
        ovra_finish_audio_track_transition(p);
        const int32_t primary = lane.selection.runtime_stream.load();
        const AVStream* stream = audio_stream_at(p, a.target_stream);
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "bluray audio startup fallback applied: reason=%s stream=%d primary_stream=%d mode=%s order=%d "
                 "codec=%s core_only=%d",
                 or_unknown(reason), a.target_stream, primary, bluray_audio_runtime_mode_name(current_mode(p)),
                 lane.track(), codec_name(stream), lane.config().dts_core_only ? 1 : 0);
        return 1;
    }
    OVRA_LOG(kWarning, ovra::log::kTagPlayer, "bluray audio startup fallback: restoring original audio path mode=%s",
             bluray_audio_runtime_mode_name(mode));
    const int err =
        ovra_reopen_audio_decoder_locked(p, current, mode == kBlurayAudioDtsCoreOnly ? 1 : 0, mode, runtime_stream,
                                         kStatusOriginalRestored, "restore_original_audio_path");
    ovra_packet_queue_set_drop_on_put(&queue, 0);
    if (err == 0) {
        ovra_finish_audio_track_transition(p);
        return 1;
    }
    // Even the old path failed to open. All selection state is cleared before the transition is
    // finished, so that audio counts as off once it ends.
    p->demuxer.open.audio_stream.store(-1);
    p->audio_open.store(0);
    lane.close();
    record_selection(p, -1, kStatusDisabled);
    lane.selection.runtime_stream.store(-1);
    lane.selection.runtime_mode.store(kBlurayAudioPrimary);
    lane.selection.manual.store(false);
    ovra_finish_audio_track_transition(p);
    return 0;
}

// Gives the startup fallback its full number of tries again. With reset_stream set, the selected
// stream becomes its own primary and a kept core-only mode ends; the user's choice of track is
// left as it is.
void ovra_reset_audio_startup_state(OvraPlayer* p, int32_t reset_stream) {
    if (!p) return;
    p->first_audible_audio.store(0);
    p->last_external_audio_clock_update_us.store(0);
    p->bluray_audio_startup_fallbacks.store(0);
    if (!reset_stream) return;
    const int32_t current = p->demuxer.open.audio_stream.load();
    p->lanes.audio.selection.runtime_stream.store(audio_stream_at(p, current) ? current : -1);
    p->lanes.audio.selection.runtime_mode.store(kBlurayAudioPrimary);
}

}  // extern "C"
