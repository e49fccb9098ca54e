// The exported writers and reader of the visible audio backpressure owner
// (decoding/audio_backpressure.h). The owner's seek identity is checked against the committed seek
// epoch under the lifecycle lock, so that no seek is published between the check and the write.
#include <algorithm>
#include <mutex>

#include "core/engine/player.h"

namespace {

using Lock = std::unique_lock<ovra::engine::RankedMutex>;

// Shared path of all the writers below. The epoch is read inside the lifecycle lock and handed to
// the commit together with the seek identity; a negative epoch counts as 0. The return value is
// the commit's own answer, while a null player gives 0 and leaves incarnation untouched.
int32_t commit_owner(OvraPlayer* p, bool compare, uint32_t expected_owner, uint64_t expected_incarnation,
                     uint32_t owner, int64_t seek_identity, uint64_t* incarnation) {
    if (!p) return 0;
    Lock lifecycle(p->lifecycle_lock);
    const uint64_t epoch = static_cast<uint64_t>(std::max<int64_t>(p->seek_epoch.load(), 0));
    return p->lanes.backpressure.commit(compare, expected_owner, expected_incarnation, owner, seek_identity, epoch,
                                        incarnation);
}

}  // namespace

extern "C" {

// The general form: a nonzero compare makes the write depend on the expected owner and
// incarnation. The arguments pass through unchecked, so incarnation may be null here.
int32_t ovra_commit_visible_audio_backpressure_owner(OvraPlayer* player, int32_t compare, uint32_t expected_owner,
                                                     uint64_t expected_incarnation, uint32_t owner,
                                                     int64_t seek_identity, uint64_t* incarnation) {
    return commit_owner(player, compare != 0, expected_owner, expected_incarnation, owner, seek_identity, incarnation);
}

// Writes without comparing, hence the zero expectations, and the caller does not learn the
// incarnation.
int32_t ovra_set_visible_audio_backpressure_owner(OvraPlayer* player, uint32_t owner, int64_t seek_identity) {
    return commit_owner(player, false, 0, 0, owner, seek_identity, nullptr);
}

int32_t ovra_core_internal_set_visible_audio_backpressure_owner(OvraPlayer* player, uint32_t owner,
                                                                int64_t seek_identity, uint64_t* incarnation) {
    // Refused before anything is written, so an owner is never set here without its incarnation
    // being asked for.
    if (!incarnation) return 0;
    return commit_owner(player, false, 0, 0, owner, seek_identity, incarnation);
}

int32_t ovra_core_internal_compare_exchange_visible_audio_backpressure_owner(OvraPlayer* player,
                                                                             uint32_t expected_owner,
                                                                             uint64_t expected_incarnation,
                                                                             uint32_t owner, int64_t seek_identity,
                                                                             uint64_t* incarnation) {
    // An expected incarnation of 0 is refused outright, so a caller that holds no incarnation yet
    // cannot use this form to replace an owner.
    if (expected_incarnation == 0 || !incarnation) return 0;
    return commit_owner(player, true, expected_owner, expected_incarnation, owner, seek_identity, incarnation);
}

// Returns 1 when the record was filled; on 0 it is left as it was.
int32_t ovra_core_internal_get_visible_audio_backpressure_owner_snapshot(
    OvraPlayer* player, FfiVisibleAudioBackpressureOwnerSnapshot* snapshot) {
    if (!player || !snapshot) return 0;
    // Taken by the writers too, so the three values belong to one commit and not to two
    // neighbouring ones.
    Lock lifecycle(player->lifecycle_lock);
    const ovra::decoding::OwnerSnapshot owner = player->lanes.backpressure.snapshot();
    *snapshot = FfiVisibleAudioBackpressureOwnerSnapshot{};
    snapshot->owner = owner.owner;
    // The record's field is unsigned, so a negative identity such as -1 is reported as 0 and
    // cannot be told apart from a real 0.
    snapshot->seek_identity = static_cast<uint64_t>(std::max<int64_t>(owner.seek_identity, 0));
    snapshot->incarnation = owner.incarnation;
    return 1;
}

}  // extern "C"
