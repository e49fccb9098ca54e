/*
 * Lets a test hold a chosen seek at a barrier or make it fail, through atomics in the player's
 * seek_faults that the exported functions write and the seek path consumes. Faults and barriers
 * are keyed by seek generation, with 0 meaning an empty slot. A barrier is used in order: set it,
 * wait until the seek has entered, then release it.
 */
#include "core/engine/seek_faults.h"

#include <chrono>
#include <thread>

#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

void wait_at_barrier(OvraPlayer* p, uint64_t generation) {
    PhysicalSeekFaults& f = p->seek_faults;
    if (generation == 0 || f.barrier_armed.load() != generation) return;
    f.barrier_entered.store(generation);
    ovra_emit_playback_diagnostic(p, "ovra_test_physical_seek_barrier_entered", nullptr, 0);
    // Releasing a later generation also frees this one: a waiter for 5 leaves once the value is 5
    // or 7. An abort ends the wait too.
    while (f.barrier_released.load() < generation && !p->abort_requested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t expected = generation;
    // Clears the slot only if it still holds this generation. If 7 was armed while 5 was parked
    // here, the exchange fails and 7 stays armed.
    f.barrier_armed.compare_exchange_strong(expected, 0);
}

}  // namespace

bool physical_seek_fault_fires(OvraPlayer* p, const OvraSeekOperation& op) {
    wait_at_barrier(p, op.seek_generation);
    PhysicalSeekFaults& f = p->seek_faults;
    f.fault_consults.fetch_add(1);
    f.last_transaction_id.store(op.transaction_id);
    f.last_generation.store(op.seek_generation);
    uint64_t expected = op.seek_generation;
    // One-shot: a match empties the slot, so the same arming can't fire twice. A different
    // generation leaves it armed, though the consult is already counted.
    if (op.seek_generation == 0 || !f.fault_armed.compare_exchange_strong(expected, 0)) return false;
    f.fault_fired.fetch_add(1);
    ovra_demuxer_note_seek_method_if_current(&p->demuxer, OVRA_SEEK_METHOD_FAILED, op.transaction_id,
                                             op.seek_generation);
    OVRA_LOG(kWarning, log::kTagDemuxer,
             "fault injection: physical seek failed transaction_id=%llu seek_generation=%llu",
             static_cast<unsigned long long>(op.transaction_id), static_cast<unsigned long long>(op.seek_generation));
    return true;
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_test_arm_physical_seek_failure(OvraPlayer* player, uint64_t seek_generation) {
    if (!player || seek_generation == 0) return 0;
    uint64_t free_slot = 0;
    return player->seek_faults.fault_armed.compare_exchange_strong(free_slot, seek_generation) ? 1 : 0;
}

FfiPhysicalSeekFaultSnapshot ovra_test_get_physical_seek_fault_snapshot(OvraPlayer* player) {
    FfiPhysicalSeekFaultSnapshot s{};
    if (!player) return s;
    const PhysicalSeekFaults& f = player->seek_faults;
    // Each field is loaded separately, so a seek running meanwhile can leave them out of step.
    s.armed_generation = f.fault_armed.load();
    s.consult_count = f.fault_consults.load();
    s.fired_count = f.fault_fired.load();
    s.last_transaction_id = f.last_transaction_id.load();
    s.last_seek_generation = f.last_generation.load();
    return s;
}

int32_t ovra_test_arm_remote_matroska_post_mutation_failure(OvraPlayer* player, uint64_t seek_generation) {
    if (!player || seek_generation == 0) return 0;
    uint64_t free_slot = 0;
    return player->seek_faults.post_mutation_failure.compare_exchange_strong(free_slot, seek_generation) ? 1 : 0;
}

int32_t ovra_test_set_physical_seek_barrier(OvraPlayer* player, uint64_t seek_generation) {
    if (!player || seek_generation == 0 || seek_generation <= player->current_seek_generation.load()) return 0;
    PhysicalSeekFaults& f = player->seek_faults;
    uint64_t armed = f.barrier_armed.load();
    // An armed barrier can be replaced only after its seek has entered it.
    if (armed != 0 && f.barrier_entered.load() != armed) return 0;
    if (!f.barrier_armed.compare_exchange_strong(armed, seek_generation)) return 0;
    return 1;
}

int32_t ovra_test_release_physical_seek_barrier(OvraPlayer* player, uint64_t seek_generation) {
    // Releasing before the seek has entered returns 0 and changes nothing.
    if (!player || seek_generation == 0 || player->seek_faults.barrier_entered.load() != seek_generation) return 0;
    player->seek_faults.barrier_released.store(seek_generation);
    return 1;
}

}  // extern "C"
