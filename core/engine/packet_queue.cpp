/*
 * Moves packets through a linked list under one mutex, with one condition that serves both the
 * side waiting for packets and the side waiting for room. A put checks its limits and the stop
 * flags, takes a node, moves the packet in and ends in link_tail; a get unlinks the head, moves
 * the packet out and gives the node back through node_recycle. The counts and the byte total
 * change together with the list, always under the lock. The stop flags are atomics stored outside
 * the lock, so each setter follows its store with broadcast to make waiters look again. Init comes
 * before all other calls.
 */
#include "core/engine/packet_queue.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace ovra::engine {
namespace {

constexpr int64_t kDefaultByteLimit = 256LL * 1024 * 1024;

using Lock = std::unique_lock<RankedMutex>;

int64_t effective_byte_limit(const OvraPacketQueue* q) { return q->byte_limit > 0 ? q->byte_limit : kDefaultByteLimit; }

// The limit itself is still within bounds: with 256 MiB allowed and 200 MiB queued, a packet of 56
// MiB fits and one byte more does not. The count test comes first so that a packet larger than the
// whole limit can pass through an empty queue instead of waiting forever.
bool over_bytes(const OvraPacketQueue* q, const AVPacket* packet) {
    return q->count >= 1 && q->byte_total + packet->size > effective_byte_limit(q);
}

bool full(const OvraPacketQueue* q, const AVPacket* packet, int32_t limit) {
    return q->count >= limit || over_bytes(q, packet);
}

// A queue without an interrupt byte is never interrupted.
bool interrupted(const OvraPacketQueue* q) {
    return q->external_interrupt && q->external_interrupt->load(std::memory_order_acquire) != 0;
}

bool refusing(const OvraPacketQueue* q) { return q->abort.load() || q->drop_on_put.load(); }

// Free list first; a fresh node needs a fresh packet object.
OvraPacketNode* node_alloc(OvraPacketQueue* q) {
    // A reused node still carries the serial, epoch and control flag of its last packet, so every
    // caller sets all three before linking it.
    if (q->free_list) {
        OvraPacketNode* node = q->free_list;
        q->free_list = node->next;
        --q->free_count;
        av_packet_unref(node->packet);
        node->next = nullptr;
        return node;
    }
    auto* node = new (std::nothrow) OvraPacketNode;
    if (!node) return nullptr;
    node->packet = av_packet_alloc();
    if (!node->packet) {
        delete node;
        return nullptr;
    }
    return node;
}

// Takes a node that is already unlinked, or never was linked, and leaves the counts alone. The
// unref clears the packet's size, so a caller that must subtract the size does so first.
void node_recycle(OvraPacketQueue* q, OvraPacketNode* node) {
    av_packet_unref(node->packet);
    if (q->free_count < q->capacity) {
        node->next = q->free_list;
        q->free_list = node;
        ++q->free_count;
        return;
    }
    av_packet_free(&node->packet);
    delete node;
}

// The packet must already be in the node and the control flag set, because the byte total and the
// control count are taken from them here.
void link_tail(OvraPacketQueue* q, OvraPacketNode* node) {
    node->next = nullptr;
    if (q->tail)
        q->tail->next = node;
    else
        q->head = node;
    q->tail = node;
    ++q->count;
    q->byte_total += node->packet->size;
    if (node->control) ++q->control_count;
    q->wake.notify_one();
}

void broadcast(OvraPacketQueue* q) {
    // The flag is stored before this lock is taken. A waiter holds the lock from its test of the
    // flag until it sleeps, so the wake cannot fall between the two and be lost.
    Lock lock(q->lock);
    q->wake.notify_all();
}

// expected_serial 0 = none; limit 0 = the capacity; wait: how long to wait for room, none = for good.
PutResult put_blocking(OvraPacketQueue* q, AVPacket* packet, uint64_t epoch, OvraPacketAdmissionTap tap,
                       void* tap_context, int32_t expected_serial, int32_t limit = 0,
                       std::optional<std::chrono::milliseconds> wait = std::nullopt) {
    if (!q || !packet) return PutResult::kRefused;
    Lock lock(q->lock);
    const auto serial_moved = [&] {
        return expected_serial != 0 && q->serial.load() != static_cast<uint32_t>(expected_serial);
    };
    if (serial_moved()) return PutResult::kSerialMoved;
    // The node is taken before the wait, so a lack of memory is reported at once; from here on
    // every return without queueing must recycle it.
    OvraPacketNode* node = node_alloc(q);
    if (!node) return PutResult::kNoNode;
    node->serial = 0;
    node->epoch = epoch;
    node->control = false;

    // Fixed for the whole call: a capacity raised during the wait counts from the next put.
    const int32_t bound = limit > 0 ? limit : q->capacity;
    // The clock is read only by a bounded wait: the unbounded puts carry every packet.
    const auto until = wait ? std::chrono::steady_clock::now() + *wait : std::chrono::steady_clock::time_point{};
    bool timed_out = false;
    // After a timeout the loop tests once more, so room that appeared at the deadline is still
    // used, and a stop flag set by then is answered as a refusal rather than kFull. The deadline
    // is absolute, so wakes without room do not lengthen the wait.
    while (full(q, packet, bound)) {
        if (refusing(q) || interrupted(q) || serial_moved()) break;
        if (timed_out) {
            node_recycle(q, node);
            return PutResult::kFull;
        }
        if (!wait) {
            q->wake.wait(lock);
        } else {
            timed_out = q->wake.wait_until(lock, until) == std::cv_status::timeout;
        }
    }
    // Tested again because the loop may not have run at all, and its break does not say why it
    // left. A moved serial is reported ahead of a refusal.
    if (serial_moved()) {
        node_recycle(q, node);
        return PutResult::kSerialMoved;
    }
    if (refusing(q) || interrupted(q)) {
        node_recycle(q, node);
        return PutResult::kRefused;
    }
    // Only here does the packet leave the caller; every earlier return leaves it untouched.
    av_packet_move_ref(node->packet, packet);
    if (tap) tap(tap_context, node->packet);
    // Read after the wait, during which a flush may have run: a put without an expected serial
    // that began at serial 4 and waited through one flush is tagged 5. The epoch stays the one the
    // caller passed.
    node->serial = expected_serial != 0 ? expected_serial : static_cast<int32_t>(q->serial.load());
    link_tail(q, node);
    return PutResult::kQueued;
}

// Never waits. The packet goes in only while both the queue serial and the caller's generation
// word still have the expected values; an expected generation of 0 is refused.
ReservePut put_in_reserve(OvraPacketQueue* q, AVPacket* packet, uint64_t epoch, int32_t expected_serial,
                          const uint64_t* generation, uint64_t expected_generation) {
    if (!q || !packet || expected_serial < 1 || !generation || expected_generation == 0) return ReservePut::kRefused;
    const auto* gen = reinterpret_cast<const std::atomic<uint64_t>*>(generation);
    Lock lock(q->lock);
    if (q->serial.load() != static_cast<uint32_t>(expected_serial)) return ReservePut::kSerialMoved;
    if (gen->load() != expected_generation) return ReservePut::kGenerationMoved;
    if (refusing(q) || interrupted(q)) return ReservePut::kRefused;
    // Only the count limit is widened: with a capacity of 100, a queue holding 150 packets still
    // takes one here, but the byte limit is the same as for the other puts.
    if (q->count >= q->reserve_capacity || over_bytes(q, packet)) return ReservePut::kFull;
    OvraPacketNode* node = node_alloc(q);
    if (!node) return ReservePut::kNoNode;
    // The flags and identities may have moved while the node was being allocated.
    const bool serial_moved = q->serial.load() != static_cast<uint32_t>(expected_serial);
    const bool generation_moved = gen->load() != expected_generation;
    if (refusing(q) || interrupted(q) || serial_moved || generation_moved) {
        node_recycle(q, node);
        return serial_moved       ? ReservePut::kSerialMoved
               : generation_moved ? ReservePut::kGenerationMoved
                                  : ReservePut::kRefused;
    }
    av_packet_move_ref(node->packet, packet);
    node->serial = expected_serial;
    node->epoch = epoch;
    node->control = false;
    link_tail(q, node);
    return ReservePut::kQueued;
}

int put_nonblocking(OvraPacketQueue* q, AVPacket* packet, uint64_t epoch, OvraPacketAdmissionTap tap,
                    void* tap_context) {
    if (!q || !packet) return -1;
    Lock lock(q->lock);
    // The external interrupt is not tested here, unlike in the other puts. Full, refusing and out
    // of memory all answer -1, with the packet left to the caller.
    if (full(q, packet, q->capacity) || refusing(q)) return -1;
    OvraPacketNode* node = node_alloc(q);
    if (!node) return -1;
    av_packet_move_ref(node->packet, packet);
    node->serial = static_cast<int32_t>(q->serial.load());
    node->epoch = epoch;
    node->control = false;
    if (tap) tap(tap_context, node->packet);
    link_tail(q, node);
    return 0;
}

}  // namespace

void packet_queue_set_capacity(OvraPacketQueue* queue, int32_t capacity) {
    queue->capacity = capacity;
    // Doubling is capped to avoid overflow: 1073741823 gives 2147483646, while 1073741824 would
    // pass INT_MAX and gets INT_MAX instead.
    queue->reserve_capacity = capacity > INT_MAX / 2 ? INT_MAX : capacity * 2;
}

int32_t packet_queue_count(OvraPacketQueue* queue) {
    Lock lock(queue->lock);
    return queue->count;
}

int64_t packet_queue_bytes(OvraPacketQueue* queue) {
    Lock lock(queue->lock);
    return queue->byte_total;
}

// The serial is not touched, so the media packets that stay queued remain valid for the consumer.
int32_t packet_queue_drop_stale_control(OvraPacketQueue* q, uint64_t epoch) {
    if (!q) return 0;
    Lock lock(q->lock);
    int32_t dropped = 0;
    OvraPacketNode* previous = nullptr;
    for (OvraPacketNode* node = q->head; node;) {
        OvraPacketNode* next = node->next;
        if (!node->control || node->epoch == epoch) {
            previous = node;
            node = next;
            continue;
        }
        (previous ? previous->next : q->head) = next;
        // When the last node goes, the tail falls back to the last kept node, or to null if none
        // was kept.
        if (q->tail == node) q->tail = previous;
        --q->count;
        --q->control_count;
        // Must come before the recycle, which clears the size.
        q->byte_total -= node->packet->size;
        node_recycle(q, node);
        ++dropped;
        node = next;
    }
    // A removed marker also took a place in the count, so a put waiting for room may now fit.
    if (dropped) q->wake.notify_all();
    return dropped;
}

// First and last follow queue order, not the smallest and largest value: packets queued with pts
// 0, 120, 40, 80 give 0 and 80.
QueuedPtsSpan packet_queue_pts_span(OvraPacketQueue* queue) {
    QueuedPtsSpan span;
    Lock lock(queue->lock);
    for (const OvraPacketNode* node = queue->head; node; node = node->next) {
        if (node->control || node->packet->pts == AV_NOPTS_VALUE) continue;
        if (span.first == AV_NOPTS_VALUE) span.first = node->packet->pts;
        span.last = node->packet->pts;
    }
    return span;
}

PutResult packet_queue_put_within(OvraPacketQueue* queue, AVPacket* packet, uint64_t epoch, OvraPacketAdmissionTap tap,
                                  void* tap_context, int32_t limit, std::chrono::milliseconds wait) {
    if (!queue) return PutResult::kRefused;
    // The lower bound of 1 matters because put_blocking reads 0 as "use the capacity". With a
    // reserve of 200, a limit of 500 becomes 200 and a limit of 0 becomes 1, which admits a packet
    // only into an empty queue.
    return put_blocking(queue, packet, epoch, tap, tap_context, 0,
                        std::max(std::min(limit, queue->reserve_capacity), 1), wait);
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

// For a new or destroyed queue only: the list pointers are overwritten without freeing the nodes
// behind them.
int32_t ovra_packet_queue_init(OvraPacketQueue* q, int32_t capacity) {
    if (!q) return -1;
    q->head = q->tail = nullptr;
    q->count = 0;
    packet_queue_set_capacity(q, capacity);
    q->byte_total = 0;
    q->byte_limit = 0;
    q->control_count = 0;
    // Starting at 1 leaves 0 free to mean "no expected serial" in put_blocking.
    q->serial.store(1);
    q->abort.store(0);
    q->drop_on_put.store(0);
    q->external_interrupt = nullptr;
    q->free_list = nullptr;
    q->free_count = 0;
    return 0;
}

// Recycled nodes go to the free list up to the capacity and the rest are freed. Abort and
// drop_on_put keep their values.
void ovra_packet_queue_flush_locked(OvraPacketQueue* q) {
    if (!q) return;
    for (OvraPacketNode* node = q->head; node;) {
        OvraPacketNode* next = node->next;
        node_recycle(q, node);
        node = next;
    }
    q->head = q->tail = nullptr;
    q->count = 0;
    q->byte_total = 0;
    q->control_count = 0;
    // Also ends a waiting put that expected the old serial: the wake below makes it test again and
    // answer kSerialMoved.
    q->serial.fetch_add(1);
    q->wake.notify_all();
}

void ovra_packet_queue_flush(OvraPacketQueue* q) {
    if (!q) return;
    Lock lock(q->lock);
    ovra_packet_queue_flush_locked(q);
}

// The flush moves queued nodes to the free list, which is then emptied, so both lists end up
// released. Abort is not set here: a consumer waiting in get would wake, find nothing and sleep
// again, so abort the queue and end its users first.
void ovra_packet_queue_destroy(OvraPacketQueue* q) {
    if (!q) return;
    Lock lock(q->lock);
    ovra_packet_queue_flush_locked(q);
    while (q->free_list) {
        OvraPacketNode* node = q->free_list;
        q->free_list = node->next;
        av_packet_free(&node->packet);
        delete node;
    }
    q->free_count = 0;
}

void ovra_packet_queue_abort(OvraPacketQueue* q) {
    if (!q) return;
    q->abort.store(1);
    broadcast(q);
}

// Affects puts only: a waiting put wakes and is refused, while get goes on delivering what is
// already queued.
void ovra_packet_queue_set_drop_on_put(OvraPacketQueue* q, int32_t on) {
    if (!q) return;
    q->drop_on_put.store(on ? 1 : 0);
    broadcast(q);
}

// The interrupt byte belongs to someone else, who sets it before this call; here the waiters are
// only made to read it.
void ovra_packet_queue_notify_external_interrupt(OvraPacketQueue* q) {
    if (!q) return;
    broadcast(q);
}

int32_t ovra_packet_queue_put(OvraPacketQueue* q, AVPacket* packet, uint64_t epoch) {
    return put_blocking(q, packet, epoch, nullptr, nullptr, 0) == PutResult::kQueued ? 0 : -1;
}

int32_t ovra_packet_queue_put_with_admission(OvraPacketQueue* q, AVPacket* packet, uint64_t epoch,
                                             OvraPacketAdmissionTap tap, void* context) {
    if (!tap) return -1;
    return put_blocking(q, packet, epoch, tap, context, 0) == PutResult::kQueued ? 0 : -1;
}

int32_t ovra_packet_queue_put_with_expected_serial(OvraPacketQueue* q, AVPacket* packet, uint64_t epoch,
                                                   int32_t expected_serial) {
    // A 0 passed on would switch the serial check off in put_blocking, so it is refused here.
    if (expected_serial < 1) return static_cast<int32_t>(PutResult::kRefused);
    return static_cast<int32_t>(put_blocking(q, packet, epoch, nullptr, nullptr, expected_serial));
}

int32_t ovra_packet_queue_try_put(OvraPacketQueue* q, AVPacket* packet, uint64_t epoch) {
    return put_nonblocking(q, packet, epoch, nullptr, nullptr);
}

int32_t ovra_packet_queue_try_put_with_admission(OvraPacketQueue* q, AVPacket* packet, uint64_t epoch,
                                                 OvraPacketAdmissionTap tap, void* context) {
    if (!tap) return -1;
    return put_nonblocking(q, packet, epoch, tap, context);
}

int32_t ovra_packet_queue_try_put_with_byte_budget_reserve(OvraPacketQueue* q, AVPacket* packet, uint64_t epoch,
                                                           int32_t expected_serial, const uint64_t* generation,
                                                           uint64_t expected_generation) {
    return static_cast<int32_t>(put_in_reserve(q, packet, epoch, expected_serial, generation, expected_generation));
}

// Neither the count nor the byte limit is tested, so the marker gets in even when the queue is
// full: 100 packets at a capacity of 100 become 101. Refusals answer -1, a missing node -2.
int32_t ovra_packet_queue_put_control(OvraPacketQueue* q, AVPacket* packet, uint64_t epoch) {
    if (!q || !packet || packet->data || packet->size != 0) return -1;
    Lock lock(q->lock);
    if (refusing(q) || q->control_count > 0 || interrupted(q)) return -1;
    OvraPacketNode* node = node_alloc(q);
    if (!node) return -2;
    av_packet_move_ref(node->packet, packet);
    node->serial = static_cast<int32_t>(q->serial.load());
    node->epoch = epoch;
    node->control = true;
    link_tail(q, node);
    return 0;
}

// The packet is moved over whatever pkt holds without releasing it, so pkt must come in blank.
// Serial and epoch are optional outputs.
int32_t ovra_packet_queue_get(OvraPacketQueue* q, AVPacket* pkt, int32_t* serial, uint64_t* epoch) {
    if (!q || !pkt) return -1;
    Lock lock(q->lock);
    q->wake.wait(lock, [&] { return q->count > 0 || q->abort.load(); });
    // Abort wins over queued packets: they stay in the list until a flush or destroy.
    if (q->abort.load()) return -1;
    OvraPacketNode* node = q->head;
    q->head = node->next;
    if (!q->head) q->tail = nullptr;
    --q->count;
    // The size is read before the move, which leaves the node's packet blank.
    q->byte_total -= node->packet->size;
    if (node->control && q->control_count > 0) --q->control_count;
    av_packet_move_ref(pkt, node->packet);
    if (serial) *serial = node->serial;
    if (epoch) *epoch = node->epoch;
    node_recycle(q, node);
    // A place and some bytes are free now, so a put waiting for room can test again.
    q->wake.notify_one();
    return 0;
}

// Reads the tail whatever it is, so with a control packet last it answers that packet's pts,
// unlike packet_queue_pts_span, which skips control packets.
int64_t ovra_packet_queue_last_pts(OvraPacketQueue* q) {
    if (!q) return AV_NOPTS_VALUE;
    Lock lock(q->lock);
    return q->tail ? q->tail->packet->pts : AV_NOPTS_VALUE;
}

// Lets queued media packets live on under a new epoch. Control packets keep their old one, which
// is how packet_queue_drop_stale_control can still tell them apart.
void ovra_packet_queue_retag_epoch_locked(OvraPacketQueue* q, uint64_t epoch) {
    if (!q) return;
    for (OvraPacketNode* node = q->head; node; node = node->next)
        if (!node->control) node->epoch = epoch;
}

void ovra_packet_queue_retag_epoch(OvraPacketQueue* q, uint64_t epoch) {
    if (!q) return;
    Lock lock(q->lock);
    ovra_packet_queue_retag_epoch_locked(q, epoch);
}

}  // extern "C"
