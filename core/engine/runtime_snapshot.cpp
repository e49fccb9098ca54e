// The playback runtime snapshot of an embedding (ovra_core_internal_get_playback_runtime_snapshot)
// and the audio frame epoch test it applies to frames handed to slot 2.
//
// The snapshot is a byte record at fixed offsets (ovidra_core_player.h); everything in it is read
// lock-free except the seek range transaction (its sequence lock) and the video decoder's
// hardware flags (the decoder lock).
#include <cstring>
#include <mutex>
#include <thread>

#include "core/engine/audio_runtime_contract.h"
#include "core/engine/bluray_audio_runtime.h"
#include "core/engine/decoding/track_media_info.h"
#include "core/engine/player.h"
#include "core/include/ovidra_core_player.h"
#include "core/include/ovidra_core_runtime.h"
#include "core/media/log.h"

namespace {

using ovra::engine::AudioRuntimeContract;

// Bounds the retries, so a busy writer cannot hold up the snapshot for good.
constexpr int kIdentityAttempts = 8;

// The type of the value decides how many bytes are written, so it must match the field: a uint64_t
// at 696 fills 696 to 703, right up to the next field at 704. Nothing checks the offset. The byte
// copy also works where an offset is not aligned for the type.
template <typename T>
void put(FfiPlaybackRuntimeSnapshot* out, size_t offset, const T& value) {
    std::memcpy(out->bytes + offset, &value, sizeof value);
}

void put_byte(FfiPlaybackRuntimeSnapshot* out, size_t offset, bool value) { out->bytes[offset] = value ? 1 : 0; }

// The seek range transaction by its sequence lock: both 0 when no steady read succeeds.
void seek_transaction(OvraPlayer* p, uint64_t* transaction_id, uint64_t* generation) {
    const ovra::media::SeekIdentityCell& cell = p->seek_identity;
    for (int attempt = 0; attempt < kIdentityAttempts; ++attempt) {
        const uint64_t before = cell.sequence.load();
        // An odd sequence means a write is in progress. The attempt is used up, and the yield
        // gives the writer a chance to finish.
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        const uint64_t id = cell.transaction_id.load();
        const uint64_t gen = cell.seek_generation.load();
        // The same even number before and after proves that no write overlapped the two loads.
        // With 4 before and 6 after, the pair could mix two seeks, so it is read again.
        if (cell.sequence.load() == before) {
            *transaction_id = id;
            *generation = gen;
            return;
        }
    }
    *transaction_id = 0;
    *generation = 0;
    OVRA_LOG(kWarning, ovra::log::kTagPlayer, "seek_transaction_identity_snapshot_inconsistent");
}

void put_audio_contract(OvraPlayer* p, FfiPlaybackRuntimeSnapshot* out) {
    const AudioRuntimeContract c = ovra::engine::ovra_resolve_audio_runtime_contract(p);
    put(out, 496, c.selected_stream);
    put(out, 500, c.selected_order);
    put(out, 504, c.primary_stream);
    put(out, 508, c.compatible_stream);
    ovra::engine::BlurayAudioFallbackAttempt attempts[2];
    // Without a selected stream no fallback is built and both slots below are written as absent.
    // The array is not initialised, so entries at or beyond count must not be read.
    const int32_t count = c.selected_stream >= 0
                              ? ovra::engine::ovra_build_bluray_audio_fallback_attempts(p, c.selected_stream, attempts)
                              : 0;
    // Each slot takes 12 bytes: the first is at 512, 516 and 520, the second at 524, 528 and 532,
    // which ends just before the field at 536.
    for (int i = 0; i < 2; ++i) {
        const bool present = i < count;
        const int32_t stream = present ? attempts[i].target_stream : -1;
        const int32_t order = present && stream >= 0
                                  ? ovra::decoding::track_of_stream(p->demuxer.open.format, AVMEDIA_TYPE_AUDIO, stream)
                                  : -1;
        // Shifted by one so that 0 can mean no attempt: mode 0 is stored as 1.
        const int32_t mode_plus_one = present ? static_cast<int32_t>(attempts[i].target_mode) + 1 : 0;
        put(out, 512 + 12 * static_cast<size_t>(i), stream);
        put(out, 516 + 12 * static_cast<size_t>(i), order);
        put(out, 520 + 12 * static_cast<size_t>(i), mode_plus_one);
    }
    put(out, 536, c.mode_plus_one);
    put_byte(out, 540, c.audio_ready);
    put(out, 564, c.source_channels);
    // A negative count becomes 0 here; cast directly, -1 would turn into 4294967295.
    put(out, 568, static_cast<uint32_t>(c.output_channels > 0 ? c.output_channels : 0));
    put(out, 572, c.sample_rate);
}

}  // namespace

extern "C" {

void ovra_core_internal_get_playback_runtime_snapshot(OvraPlayer* p, FfiPlaybackRuntimeSnapshot* out) {
    if (!out) return;
    *out = FfiPlaybackRuntimeSnapshot{};
    if (!p) return;
    const SyncPolicy policy = ovra_make_sync_policy(p);
    put(out, 0, static_cast<uint32_t>(policy.profile));
    // The policy is copied whole and must fit the 400 bytes before offset 408, or the next write
    // overlays its end.
    put(out, 8, policy);
    put(out, 408, ovra_make_playback_capability_matrix(p));
    const FfiPlaybackInteractionPolicy interaction = ovra_make_playback_interaction_policy(p);
    // Exactly 11 bytes, whatever the size of the struct: they fill 452 to 462, and byte 463 stays
    // zero.
    std::memcpy(out->bytes + 452, &interaction, 11);
    const ovra::engine::OutputTiming& t = p->timing;
    put(out, 464, t.shared_shift_us.load());
    put(out, 472, ovra_video_anchor_shift_us(p));
    put(out, 480, t.audio_shift_us.load());
    put(out, 488, t.subtitle_shift_us.load());
    put_audio_contract(p, out);
    {
        // Held for these two fields only and released before the decoder lock is taken further
        // down.
        std::unique_lock<ovra::engine::RankedMutex> lock(p->media_info_lock);
        put(out, 544, static_cast<uint32_t>(p->media_info.discPrimaryAudioKnown));
        put(out, 560, static_cast<uint32_t>(p->media_info.subtitleDiscSkip));
    }
    // The format is needed to turn a stream index into a track order, so without one both subtitle
    // fields are -1.
    const bool demuxer = p->demuxer.open.format != nullptr;
    const int32_t subtitle = demuxer ? p->demuxer.open.subtitle_stream.load() : -1;
    put(out, 548, subtitle);
    put(out, 552,
        demuxer && subtitle >= 0
            ? ovra::decoding::track_of_stream(p->demuxer.open.format, AVMEDIA_TYPE_SUBTITLE, subtitle)
            : -1);
    put_byte(out, 556, p->runtime_prefer_compatible_bluray_audio.load() != 0);
    put(out, 576, p->duration_s.load());
    put(out, 584, ovra_sync_get_audio_clock(&p->clock));
    put(out, 592, ovra_compute_effective_seek_preroll_seconds(p));
    put_byte(out, 600, t.transport.path_active.load() != 0);
    uint64_t transaction_id = 0;
    uint64_t generation = 0;
    seek_transaction(p, &transaction_id, &generation);
    put(out, 696, transaction_id);
    put(out, 704, generation);
    put_byte(out, 712, ovra_is_seek_recovery_pending(p) != 0);
    put_byte(out, 713, ovra_is_video_seek_recovery_pending(p) != 0);
    put(out, 720, ovra_get_steady_state_migration_generation(p));
    // Taken last and held to the end of the function, so the other reads do not keep the decoder
    // waiting.
    std::unique_lock<ovra::engine::RankedMutex> decoder(p->lanes.video.decoder_lock);
    put_byte(out, 728, p->lanes.video.hardware_active());
    // This is the configured wish, while the byte before it tells what the decoder does now; the
    // two can differ.
    put_byte(out, 729, p->config.hwaccel != 0);
}

// A frame is current only if its transition sequence, seek generation and stream all match the
// player's.
uint8_t ovra_core_internal_audio_frame_epoch_is_current(OvraPlayer* p, const FfiAudioFrame* frame) {
    if (!p || !frame) return 0;
    const uint64_t epoch = p->lanes.audio.transition_sequence();
    // An odd number on either side marks a transition in progress and fails the test. A frame with
    // 6 passes while the lane is at 6, but not at 7 or 8.
    if ((frame->transition_sequence & 1) || (epoch & 1) || frame->transition_sequence != epoch) return 0;
    if (frame->seek_generation != p->current_seek_generation.load()) return 0;
    return frame->stream_index == p->demuxer.open.audio_stream.load() ? 1 : 0;
}

}  // extern "C"
