/*
 * Decides how an audio packet from the read thread enters the audio queue and carries the decision
 * out. route_system_a_audio classifies the packet once, then leaves it to the ordinary path, puts
 * it with an expected serial, sends it to the bounded reserve, waits for a hand-off or drops it.
 * The reserve and hand-off routes classify again after waiting and can pass the packet to each
 * other until it is queued or dropped. The seek epoch and queue serial taken on entry are carried
 * through these steps, so a packet that a seek has overtaken is given up instead of being admitted
 * under the new serial.
 */
#include "core/engine/dolby_vision/compressed_dv_audio_route.h"

#include <chrono>
#include <thread>

#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

constexpr auto kReserveRetry = std::chrono::milliseconds(4);

// The lane's answer is returned unchanged by the classifier and compared with these values, so
// they must stay equal to the numbers the lane uses.
enum Class : int32_t { kOrdinary = 0, kExactSerial = 1, kReserve = 2, kHandoff = 3, kDrop = 4 };

int32_t audio_serial(const OvraPlayer* p) { return static_cast<int32_t>(p->audio_queue.serial.load()); }

// A refusal drops the packet; a node that could not be allocated ends playback.
void put_exact_serial(OvraPlayer* p, AVPacket* packet, int64_t epoch, int32_t serial) {
    const int32_t put =
        ovra_packet_queue_put_with_expected_serial(&p->audio_queue, packet, static_cast<uint64_t>(epoch), serial);
    if (static_cast<PutResult>(put) == PutResult::kNoNode)
        ovra_fire_error(p, OVRA_ERR_NO_MEMORY, "Audio FIFO expected-serial admission allocation failed");
}

// A seek in flight already makes the packet stale, even while the epoch and the serial still
// match.
bool route_stale(const OvraPlayer* p, int64_t epoch, int32_t serial) {
    return p->abort_requested.load() || p->seek_in_flight.load() || p->seek_epoch.load() != epoch ||
           audio_serial(p) != serial;
}

}  // namespace

int32_t ovra_classify_compressed_dv_system_audio_admission(OvraPlayer* p, int64_t seek_epoch, int32_t queue_serial,
                                                           SystemAudioAdmissionLease* lease,
                                                           SystemAudioAdmissionHandoff* handoff) {
    // A drop still counts as consumed: route_system_a_audio returns true for it and the ordinary
    // path does not see the packet.
    if (!p || queue_serial < 1 || seek_epoch != p->seek_epoch.load()) return kDrop;
    // Playback with a video stream needs an active video route to go on. Without a video stream
    // the index is negative and only the audio check below applies.
    if (p->video_stream.load() >= 0 && !video_route_active(p)) return kOrdinary;
    if (!p->audio_open.load()) return kOrdinary;
    // Only this call can fill the lease or the hand-off. On the earlier returns both stay as the
    // caller passed them.
    return ovra_compressed_dv_capture_system_audio_admission_lease(p, seek_epoch, queue_serial, lease, handoff);
}

int32_t ovra_route_compressed_dv_system_audio_packet(OvraPlayer* p, AVPacket* packet, int64_t seek_epoch,
                                                     const SystemAudioAdmissionLease& first) {
    if (!first.valid) return 0;
    // A copy is needed because each new classification overwrites it, so the next attempt runs
    // with the new limits and wait generation.
    SystemAudioAdmissionLease lease = first;
    OvraPacketQueue* q = &p->audio_queue;
    // The queue gets the address of the live counter along with the leased value, so a consumer
    // wait that has moved on since the lease can be answered with kGenerationMoved. The cast
    // relies on the counter being stored as a plain 64-bit value.
    const auto* generation = reinterpret_cast<const uint64_t*>(&p->dv.consumer_wait_generation);
    for (;;) {
        const int32_t put = ovra_packet_queue_try_put_with_byte_budget_reserve(
            q, packet, static_cast<uint64_t>(seek_epoch), lease.audio_queue_serial, generation,
            lease.consumer_wait_generation);
        const int32_t count = packet_queue_count(q);
        switch (static_cast<ReservePut>(put)) {
            case ReservePut::kQueued:
                // Logs the crossing into the reserve and not each packet inside it: with a normal
                // limit of 64 the line appears at a count of 65 and not at 66.
                if (count == lease.normal_count_limit + 1)
                    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                             "read_thread: System-A audio entered bounded FIFO reserve (count=%d normal_limit=%d "
                             "reserve_limit=%d bytes=%lld byte_limit=%lld seek_epoch=%lld)",
                             count, lease.normal_count_limit, lease.reserve_count_limit,
                             static_cast<long long>(packet_queue_bytes(q)), static_cast<long long>(lease.byte_limit),
                             static_cast<long long>(seek_epoch));
                return 1;
            case ReservePut::kRefused:
            case ReservePut::kSerialMoved:
            case ReservePut::kGenerationMoved:
                // The lease no longer fits the queue, so the packet is dropped. It is still
                // reported as consumed.
                return 1;
            case ReservePut::kNoNode:
                OVRA_LOG(kError, ovra::log::kTagPlayer,
                         "read_thread: System-A audio reserve allocation failed (source=%lld seek_epoch=%lld "
                         "queue_serial=%d)",
                         static_cast<long long>(lease.source), static_cast<long long>(seek_epoch),
                         lease.audio_queue_serial);
                ovra_fire_error(p, OVRA_ERR_NO_MEMORY, "System-A audio FIFO reserve allocation failed");
                return 1;
            case ReservePut::kFull:
                OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                         "read_thread: System-A audio reserve full; entering exact-serial backpressure "
                         "(cause=capacity_exhausted count=%d normal_limit=%d reserve_limit=%d bytes=%lld "
                         "byte_limit=%lld source=%lld seek_epoch=%lld queue_serial=%d)",
                         count, lease.normal_count_limit, lease.reserve_count_limit,
                         static_cast<long long>(packet_queue_bytes(q)), static_cast<long long>(lease.byte_limit),
                         static_cast<long long>(lease.source), static_cast<long long>(seek_epoch),
                         lease.audio_queue_serial);
                // A full reserve does not drop the packet at once. It goes through the put that
                // admits it only under the leased serial.
                put_exact_serial(p, packet, seek_epoch, lease.audio_queue_serial);
                return 1;
        }
        // Not queued for another reason: look again once the player moved on.
        if (route_stale(p, seek_epoch, lease.audio_queue_serial)) return 1;
        std::this_thread::sleep_for(kReserveRetry);
        SystemAudioAdmissionHandoff handoff{};
        // The serial passed in is the one from the old lease, read before the call can overwrite
        // that lease, so the packet stays tied to the queue state it was read under.
        const int32_t again = ovra_classify_compressed_dv_system_audio_admission(
            p, seek_epoch, lease.audio_queue_serial, &lease, &handoff);
        if (again == kHandoff)
            return ovra_route_retained_audio_packet_after_system_a_handoff(p, packet, seek_epoch,
                                                                           lease.audio_queue_serial, handoff);
        if (again == kDrop) return 1;
        // What remains is ordinary or exact-serial admission. The packet can't be handed back to
        // the ordinary path any more, because the entry function reports it as consumed whatever
        // this one returns.
        if (again != kReserve) {
            put_exact_serial(p, packet, seek_epoch, lease.audio_queue_serial);
            return 1;
        }
    }
}

int32_t ovra_route_retained_audio_packet_after_system_a_handoff(OvraPlayer* p, AVPacket* packet, int64_t seek_epoch,
                                                                int32_t queue_serial,
                                                                SystemAudioAdmissionHandoff handoff) {
    if (queue_serial < 1 || !handoff.valid) return 0;
    for (;;) {
        const int32_t waited = ovra_compressed_dv_wait_for_system_audio_admission_handoff(p, &handoff);
        // Results 1 and 3 end the wait with the packet dropped. Any other result leads to a new
        // classification.
        if (waited == 1 || waited == 3) return 1;
        SystemAudioAdmissionLease lease{};
        const int32_t again =
            ovra_classify_compressed_dv_system_audio_admission(p, seek_epoch, queue_serial, &lease, &handoff);
        // The classification wrote a new hand-off into the same variable, and the next round waits
        // for that one.
        if (again == kHandoff) continue;
        if (again == kDrop) return 1;
        // The reserve route can come back here if another hand-off begins, which is why both work
        // from the same epoch and serial.
        if (again == kReserve) return ovra_route_compressed_dv_system_audio_packet(p, packet, seek_epoch, lease);
        put_exact_serial(p, packet, seek_epoch, queue_serial);
        return 1;
    }
}

namespace {

// A packet that finds the queue at its limit waits here, not inside the queue: a consumer wait that
// begins meanwhile holds the consumer, and only the reserve then makes room.
void admit_exact_serial(OvraPlayer* p, AVPacket* packet, int64_t seek_epoch, int32_t serial) {
    while (packet_queue_count(&p->audio_queue) >= p->audio_queue.capacity) {
        if (route_stale(p, seek_epoch, serial)) return;
        std::this_thread::sleep_for(kReserveRetry);
        SystemAudioAdmissionLease lease{};
        SystemAudioAdmissionHandoff handoff{};
        switch (ovra_classify_compressed_dv_system_audio_admission(p, seek_epoch, serial, &lease, &handoff)) {
            case kReserve:
                ovra_route_compressed_dv_system_audio_packet(p, packet, seek_epoch, lease);
                return;
            case kHandoff:
                ovra_route_retained_audio_packet_after_system_a_handoff(p, packet, seek_epoch, serial, handoff);
                return;
            case kDrop:
                return;
            // Ordinary and exact-serial answers keep the packet waiting until the count is below
            // the capacity: with a capacity of 64 it waits at 64 and leaves the loop at 63.
            default:
                break;
        }
    }
    put_exact_serial(p, packet, seek_epoch, serial);
}

}  // namespace

bool route_system_a_audio(OvraPlayer* p, AVPacket* packet, uint64_t epoch) {
    const auto seek_epoch = static_cast<int64_t>(epoch);
    // The serial is read once here and passed down. Reading it again later would let an old packet
    // match a queue that has since moved to a new serial.
    const int32_t serial = audio_serial(p);
    SystemAudioAdmissionLease lease{};
    SystemAudioAdmissionHandoff handoff{};
    switch (ovra_classify_compressed_dv_system_audio_admission(p, seek_epoch, serial, &lease, &handoff)) {
        case kOrdinary:
            return false;
        case kExactSerial:
            admit_exact_serial(p, packet, seek_epoch, serial);
            return true;
        case kReserve:
            ovra_route_compressed_dv_system_audio_packet(p, packet, seek_epoch, lease);
            return true;
        case kHandoff:
            ovra_route_retained_audio_packet_after_system_a_handoff(p, packet, seek_epoch, serial, handoff);
            return true;
        // This is the drop case: nothing is queued, and true keeps the packet from the ordinary
        // path.
        default:
            return true;
    }
}

}  // namespace ovra::engine
