// The video thread's compressed Dolby Vision bypass: with the bypass armed, each access unit of
// the profile 5 stream goes to the host through slot 12 with its hvcC and dvcC instead of into a
// decoder. The lane admits, records and retires each dispatch; a refusal retains the packet and
// backs off (16, 32, 64, then 100 ms), a rebind waits, and so does an output gate that a seek
// admission holds shut, so no access unit is lost while the host or a seek is busy; a seek that
// publishes, an abort or a stop drops it at once.
//
// Video thread only (the configuration identity in DvRuntime::config is its own); the slot-12
// callback runs with no player lock held inside a dispatch frame and an output callback.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

struct OvraPlayer;

namespace ovra::engine::dv {

// One packet of the bypass road. false: the video thread must stop (a drain test fault).
bool run_bypass_packet(OvraPlayer* player, AVPacket* packet, int32_t serial, uint64_t epoch);

// hvcC admission: 0 complete; 1 bare 23-byte record on a non-keyframe; 2 bare record on a
// keyframe not examined yet; 3 anything else.
int32_t ovra_classify_bypass_hvcc_admission(const uint8_t* hvcc, int32_t size, bool keyframe, bool examined);
bool ovra_bypass_hvcc_is_complete(const uint8_t* hvcc, int32_t size);

// Waits the back-off of the nth refusal on the state condition; 1 the whole wait elapsed, 0 an
// abort or a pending seek ended it.
int32_t ovra_wait_for_bypass_dispatch_rejection_backoff(OvraPlayer* player, uint32_t rejections);

}  // namespace ovra::engine::dv
