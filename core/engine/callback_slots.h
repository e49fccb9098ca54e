// The slots of the host's callbacks table (FfiCoreCallbacks), by number. Slot numbers name the
// callbacks in the registry, in dispatch frames and in the media-slot mask the decoder lanes read.
#pragma once

#include <cstdint>

namespace ovra::engine {

enum class CallbackSlot : uint32_t {
    kStateChanged = 0,
    kVideoFrame = 1,
    kAudioFrame = 2,
    kPosition = 3,
    kBuffering = 4,
    kPrepareProgress = 5,
    kError = 6,
    kMediaInfo = 7,
    kSubtitleEvent = 8,
    kDiscInfo = 9,
    kDiagnostic = 10,
    kUserData = 11,
    kCompressedVideoPacket = 12,
    kCompressedDvLaneAction = 13,
};

// The slot's bit in a mask of slots.
constexpr uint32_t slot_bit(CallbackSlot slot) { return 1u << static_cast<uint32_t>(slot); }

}  // namespace ovra::engine
