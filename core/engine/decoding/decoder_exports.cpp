// The exported decoder entry points over DecoderSlot; they read the player's configuration.
#include "core/engine/decoding/decoder_slot.h"
#include "core/engine/player.h"

namespace {

// Copies the settings, so the open never touches the player itself. With a null player, cpu_count
// 0 still makes the open detect the processors.
ovra::decoding::DecoderOpenConfig config_of(OvraPlayer* player) {
    ovra::decoding::DecoderOpenConfig config;
    if (!player) return config;
    config.has_player = true;
    // Only the value 1 keeps the configuration, whereas low_power below takes any nonzero value.
    config.keep_dolby_vision_config = player->config.keep_dolby_vision_config == 1;
    config.cpu_count = player->config.cpu_count;
    config.memory_mb = player->config.memory_mb;
    // The switch is read once per open, so a later change reaches only decoders opened afterwards.
    config.low_power = player->config.low_power != 0 || player->runtime_low_power.load() != 0;
    return config;
}

}  // namespace

extern "C" {

// Leaves the request's hardware and codec pointers null, which selects the platform backend and
// libavcodec.
int32_t ovra_decoder_open(OvraDecoderSlot* slot, const AVStream* stream, uint32_t allow_hwaccel, uint32_t dts_core_only,
                          uint32_t recovery_options, OvraPlayer* player) {
    ovra::decoding::DecoderOpenRequest request;
    request.stream = stream;
    request.allow_hwaccel = allow_hwaccel != 0;
    request.dts_core_only = dts_core_only != 0;
    request.recovery_options = recovery_options != 0;
    request.config = config_of(player);
    return ovra::decoding::decoder_open(slot, request);
}

void ovra_decoder_close(OvraDecoderSlot* slot) { ovra::decoding::decoder_close(slot); }

void ovra_decoder_flush(OvraDecoderSlot* slot) { ovra::decoding::decoder_flush(slot); }

int32_t ovra_is_dolby_vision_profile5_stream(const AVStream* stream) {
    return ovra::decoding::is_dolby_vision_profile5_stream(stream) ? 1 : 0;
}

}  // extern "C"
