// The Blu-ray audio runtime: which mode an audio stream of a disc plays in (primary, compatible
// fallback, DTS core only), how many channels the host receives, the start-up fallback that
// moves a failing decoder to the DTS core or to a compatible track, the remap of the audio stream
// at a clip boundary, and the audio track transition that brackets every change of the audio
// decoder. The exported half is declared in core/include/ovidra_core_runtime.h.
//
// State: the audio lane's selection (runtime stream, runtime mode, chosen by the user) and its
// transition sequence, the timing's audio transition version (odd while a transition runs; the
// video anchoring reads it), the player's first-audible flag and start-up fallback count.
//
// Threads and locks: a transition begins under the lifecycle lock, or, for the start-up fallback
// that runs on the audio decode thread with the audio decoder lock held, without it (a decoder
// lock ranks below the lifecycle lock); begin and finish always pair. Functions ending in
// _locked expect the audio decoder lock held.
#pragma once

#include <cstdint>

struct OvraPlayer;

namespace ovra::engine {

inline constexpr int32_t kBlurayAudioPrimary = 0;
inline constexpr int32_t kBlurayAudioCompatibleFallback = 1;
inline constexpr int32_t kBlurayAudioDtsCoreOnly = 2;

// "primary", "compatible_fallback", "dts_core_only"; anything else "unknown".
const char* bluray_audio_runtime_mode_name(int32_t mode);

struct BlurayAudioFallbackAttempt {
    int32_t target_stream = -1;
    int32_t runtime_stream = -1;
    int32_t core_only = 0;
    uint32_t target_mode = 0;
    const char* label = nullptr;
};

// The ordered attempts (at most two) after `failed_stream` failed, from the runtime contract.
int32_t ovra_build_bluray_audio_fallback_attempts(OvraPlayer* player, int32_t failed_stream,
                                                  BlurayAudioFallbackAttempt out[2]);

// 1 begun; 0 refused (no player, a transition already runs).
int32_t ovra_begin_audio_track_transition(OvraPlayer* player);
void ovra_finish_audio_track_transition(OvraPlayer* player);

// Audio decoder lock held: frees the resampler and its buffer.
void ovra_reset_audio_output_runtime_locked(OvraPlayer* player);

// Audio decoder lock held: reopens the audio decoder on `stream` in the mode the stream needs
// (core-only forced on in mode 2) and records it as the playing track with `audio_status` in both
// copies of the media information. 0, the decoder's error, or -1 for an invalid stream.
int32_t ovra_reopen_audio_decoder_locked(OvraPlayer* player, int32_t stream, int32_t core_only, int32_t requested_mode,
                                         int32_t runtime_stream, int32_t audio_status, const char* reason);

// Audio decoder lock held: the open's first audio decoder failed on a Blu-ray; tries the fallback
// attempts for `failed_stream` in order. 1 when one plays; 0 when none does (audio then disabled)
// or there is none to try (nothing changed).
int32_t ovra_try_bluray_audio_open_recovery_locked(OvraPlayer* player, int32_t failed_stream, int32_t open_error);

// The audio decode thread's start-up fallback runs at most this many times until the audio
// start-up state is reset (an open, ovra_reset_audio_startup_state): the attempt lists of the
// three modes lead from one to the next and would otherwise cycle for ever on a disc whose every
// audio track fails.
inline constexpr uint32_t kBlurayAudioStartupFallbackLimit = 3;
// The lane's hook (audio decoder lock held): the fallback, within the limit.
bool run_bluray_audio_startup_fallback_locked(OvraPlayer* player, const char* reason, int error);

}  // namespace ovra::engine
