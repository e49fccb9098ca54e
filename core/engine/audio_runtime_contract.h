// The audio runtime contract of a player: which audio stream plays, which stream it stands for
// on a Blu-ray disc (the primary), which compatible stream could stand in for it, the mode it
// plays in and its channel counts. Built on demand from the open medium; nothing is kept.
//
// The compatible stream is looked for only on a disc read through libbluray: the best other
// audio stream of codec AAC, AC-3 or E-AC-3 with at least 2 channels and no commentary or
// accessibility disposition, scored by channels, codec, bit rate, the primary's language and
// the default and original dispositions (the earlier stream wins a tie).
//
// Threads: any. Reads the demuxer's streams, which only the open and the stop change, and the
// audio lane's atomics; takes no lock.
#pragma once

#include <cstdint>

struct OvraPlayer;

namespace ovra::engine {

struct AudioRuntimeContract {
    int32_t selected_stream = -1;
    int32_t selected_order = -1;  // among the audio streams
    int32_t primary_stream = -1;
    int32_t compatible_stream = -1;
    uint32_t source_channels = 0;
    int32_t output_channels = 0;
    uint32_t sample_rate = 0;
    uint32_t mode_plus_one = 0;
    uint32_t mode = 0;  // 0 primary, 1 compatible fallback, 2 DTS core only
    bool audio_ready = false;
    bool primary_is_dts = false;
};

AudioRuntimeContract ovra_resolve_audio_runtime_contract(OvraPlayer* player);

}  // namespace ovra::engine
