// Structured diagnostic events: a name beginning with "ovra_" and an array of typed fields,
// delivered to callback slot 10 inside a dispatch frame, with no core lock held.
#include "core/engine/callback_registry.h"

using namespace ovra::engine;

extern "C" {

void ovra_emit_playback_diagnostic(OvraPlayer* player, const char* event, const FfiDiagnosticField* fields,
                                   int32_t count) {
    if (!player || !event) return;
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(player, &frame, DispatchMode::kNormal)) return;
    const FfiCoreCallbacks& callbacks = frame_callbacks(frame);
    if (callbacks.on_diagnostic) callbacks.on_diagnostic(player, event, fields, count, callbacks.user_data);
    ovra_end_callback_dispatch(&frame);
}

}  // extern "C"
