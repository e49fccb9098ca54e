// PacketQueue: demultiplexed FFmpeg packets from the read thread (the only producer) to one
// decode thread (the only consumer).
//
// Bounds: a packet count (capacity; the reserve put may go to twice it) and a byte limit (0
// or less means 256 MiB); an empty queue always takes one packet however large. Every node
// carries the queue serial it was admitted under (a flush bumps the serial, so consumers drop
// older packets) and the producer's epoch (the seek generation at read time). One empty
// control packet may be queued as an in-band marker.
//
// Packets are moved in and out, never copied; nodes and their packet objects are recycled
// through a free list of at most `capacity` nodes. "Refused" leaves the packet with the
// caller. Abort is permanent until init. The external interrupt byte (the player's seek
// request flag) makes blocking, reserve and control puts refuse while it is set.
//
// Locking: one mutex and one condition per queue; the _locked operations expect the caller
// to hold `lock`. The admission tap runs under the lock and must not touch the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "core/engine/lock_order.h"
#include "core/include/ovidra_core_runtime.h"

struct AVPacket;

struct OvraPacketNode {
    AVPacket* packet = nullptr;
    int32_t serial = 0;
    uint64_t epoch = 0;
    bool control = false;
    OvraPacketNode* next = nullptr;
};

struct OvraPacketQueue {
    OvraPacketNode* head = nullptr;
    OvraPacketNode* tail = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t reserve_capacity = 0;
    int64_t byte_total = 0;
    int64_t byte_limit = 0;
    int32_t control_count = 0;
    ovra::engine::RankedMutex lock{ovra::engine::LockRank::kPacketQueue};
    std::condition_variable_any wake;
    std::atomic<uint32_t> serial{1};
    std::atomic<uint8_t> abort{0};
    std::atomic<uint8_t> drop_on_put{0};
    const std::atomic<uint8_t>* external_interrupt = nullptr;
    OvraPacketNode* free_list = nullptr;
    int32_t free_count = 0;
};

namespace ovra::engine {

// What a blocking put answers (the numbers of ovra_packet_queue_put_with_expected_serial; kFull
// only from the bounded wait of packet_queue_put_within).
enum class PutResult : int32_t { kQueued = 0, kRefused = 1, kSerialMoved = 2, kNoNode = 3, kFull = 4 };

// What a reserve put answers (the numbers of ovra_packet_queue_try_put_with_byte_budget_reserve).
enum class ReservePut : int32_t {
    kQueued = 0,
    kFull = 1,
    kRefused = 2,
    kSerialMoved = 3,
    kGenerationMoved = 4,
    kNoNode = 5,
};

// Capacity and reserve follow each other; used at init and when the audio capacity is raised.
void packet_queue_set_capacity(OvraPacketQueue* queue, int32_t capacity);
// Packet count and queued bytes under the lock.
int32_t packet_queue_count(OvraPacketQueue* queue);
int64_t packet_queue_bytes(OvraPacketQueue* queue);
// Unlinks every control packet whose epoch is not `epoch`: the marker of a drain a seek ended,
// which a seek that kept the queued packets left behind. Answers how many went.
int32_t packet_queue_drop_stale_control(OvraPacketQueue* queue, uint64_t epoch);
// The pts (stream time base) of the oldest and the newest queued media packet; AV_NOPTS_VALUE
// (INT64_MIN) when none has one.
struct QueuedPtsSpan {
    int64_t first = INT64_MIN;
    int64_t last = INT64_MIN;
};
QueuedPtsSpan packet_queue_pts_span(OvraPacketQueue* queue);
// The blocking put with the admission tap, against a count limit of the caller's (at most the
// reserve) and waiting for room at most `wait`: kFull, the packet left with the caller, when there
// is none by then, so that the caller can look again at what it waits for.
PutResult packet_queue_put_within(OvraPacketQueue* queue, AVPacket* packet, uint64_t epoch, OvraPacketAdmissionTap tap,
                                  void* tap_context, int32_t limit, std::chrono::milliseconds wait);

}  // namespace ovra::engine
