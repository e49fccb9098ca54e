/*
 * Keeps the calling thread's player and worker kind in thread-local variables, so no lock is
 * needed; a null player or kind 0 means no worker.
 */
#include "core/engine/media_worker_identity.h"

namespace ovra::engine {
namespace {

thread_local OvraPlayer* s_media_worker_player = nullptr;
thread_local uint32_t s_media_worker_kind = 0;

}  // namespace

void set_media_worker_identity(OvraPlayer* player, uint32_t worker) {
    s_media_worker_player = player;
    s_media_worker_kind = worker;
}

bool is_media_worker_of(const OvraPlayer* player) {
    return player && s_media_worker_player == player && s_media_worker_kind != 0;
}

}  // namespace ovra::engine
