// The retained source-access context: the core's deep copy of the host's FfiOpenContext.
//
// The host's record is never referenced after the call that handed it in; every present text
// is duplicated (an empty text counts as absent) and the reserved gaps are zero. The player
// keeps one copy under its source-access lock and binds it to the demuxer's source-access
// runtime; snapshots are independent deep copies, so the read thread judges a lease refresh
// without holding the lock. Out of memory leaves the retained copy as it was.
#pragma once

#include <cstdint>

#include "core/include/ovidra_core.h"

struct OvraPlayer;

namespace ovra::engine {

struct RetainedOpenContext {
    FfiOpenContext context{};
    bool valid = false;
};

// true copied; false out of memory (destination untouched).
bool retained_context_copy(RetainedOpenContext* destination, const FfiOpenContext& source);
void retained_context_reset(RetainedOpenContext* retained);
// true when a valid retained context was copied; destination reset otherwise.
bool snapshot_source_access_context(OvraPlayer* player, RetainedOpenContext* destination);
// 0, or -6 out of memory. Null clears the context (and unbinds the demuxer).
int32_t replace_source_access_context(OvraPlayer* player, const FfiOpenContext* context);
// true when the current value is absent, or both are present and equal.
bool same_nonempty_context_field(const char* current, const char* candidate);

void emit_source_access_open_bound(OvraPlayer* player, const FfiOpenContext* context);
void emit_source_access_refresh_diagnostic(OvraPlayer* player, const char* event, const FfiOpenContext& current,
                                           const FfiOpenContext* candidate, const char* reason);

// The read thread's refresh after consecutive IO errors on a network source:
// 0 not a network source, 1 lease refreshed, 2 reopen required, 3 lease rejected and no header
// refresh registered, 4 headers refreshed, 5 nothing available.
int32_t try_refresh_source_access_after_io_error(OvraPlayer* player, int32_t errors);

}  // namespace ovra::engine
