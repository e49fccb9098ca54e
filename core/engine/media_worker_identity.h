// Which player's media worker the calling thread is, if any. Set by a worker when it enters
// and cleared when it leaves; stop uses it to recognise a call from a worker's callback.
#pragma once

#include <cstdint>

struct OvraPlayer;

namespace ovra::engine {

void set_media_worker_identity(OvraPlayer* player, uint32_t worker);
bool is_media_worker_of(const OvraPlayer* player);

}  // namespace ovra::engine
