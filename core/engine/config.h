// The player's configuration copy and the packet-queue memory budget.
#pragma once

#include <cstdint>

#include "core/engine/player.h"

namespace ovra::engine {

struct QueueByteBudgets {
    int64_t video = 0;
    int64_t audio = 0;
    int64_t subtitle = 0;
};

// Configured MB below 1 counts as 30.
int32_t effective_packet_buffer_mb(int32_t configured_mb);
QueueByteBudgets queue_byte_budgets(int32_t mb);

// Copies the record (or the defaults) and duplicates its six texts; false when out of memory
// (nothing is left allocated then).
bool copy_config(OvraPlayer* player, const FfiCoreConfig* config);
void free_config_strings(OvraPlayer* player);

}  // namespace ovra::engine
