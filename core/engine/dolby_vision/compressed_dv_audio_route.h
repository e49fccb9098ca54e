// The read thread's routing of audio packets while the System-A leg presents: a host audio
// consumer's wait lets audio into the queue's bounded reserve under a lease; when the reserve runs
// out the lane hands the playback over to a reopen and audio waits for that hand-off.
//
// Read thread only; no player lock held.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/include/ovidra_core.h"

struct OvraPlayer;

namespace ovra::engine {

// 0 ordinary admission, 1 admission with the expected queue serial, 2 the System-A reserve
// route, 3 wait for the System-A hand-off, 4 drop.
int32_t ovra_classify_compressed_dv_system_audio_admission(OvraPlayer* player, int64_t seek_epoch, int32_t queue_serial,
                                                           SystemAudioAdmissionLease* lease,
                                                           SystemAudioAdmissionHandoff* handoff);
// The packet is consumed (queued or dropped) under an active lease: 1, or 0 without one.
int32_t ovra_route_compressed_dv_system_audio_packet(OvraPlayer* player, AVPacket* packet, int64_t seek_epoch,
                                                     const SystemAudioAdmissionLease& lease);
// Waits for the hand-off, then routes the packet as classified again: 1 consumed, 0 invalid.
int32_t ovra_route_retained_audio_packet_after_system_a_handoff(OvraPlayer* player, AVPacket* packet,
                                                                int64_t seek_epoch, int32_t queue_serial,
                                                                SystemAudioAdmissionHandoff handoff);

// The read thread's entry: true when the System-A routing consumed the packet; false leaves it to
// the ordinary admission.
bool route_system_a_audio(OvraPlayer* player, AVPacket* packet, uint64_t epoch);

}  // namespace ovra::engine
