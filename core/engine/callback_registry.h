// Callback dispatch frames, the thread's chain of frames, callback operations and
// registrations.
//
// A dispatch frame snapshots the registered table under the registry lock; the callback then
// runs with no core lock held, using only the frame's copies. Each thread keeps a chain of its
// open frames (innermost first), which tells a call whether it runs inside a callback of a
// given player: registrations from there do not wait for themselves, and stop and destroy
// are handed to the finalizer thread.
#pragma once

#include "core/engine/player.h"

namespace ovra::engine {

enum class DispatchMode : int {
    kNormal = 0,
    kSeekLanding = 1,  // still admitted after destroy began
    kFinalStopped = 2  // the Stopped state change during destroy
};

// 1 opened, 0 refused.
int begin_callback_dispatch(OvraPlayer* player, OvraCallbackDispatchFrame* frame, DispatchMode mode);
bool inside_callback_of(const OvraPlayer* player);

// Slot accessors of an open frame.
inline const FfiCoreCallbacks& frame_callbacks(const OvraCallbackDispatchFrame& frame) {
    return *reinterpret_cast<const FfiCoreCallbacks*>(frame.slots);
}

// Waits on the registry condition until no callback operation is in flight.
void wait_for_callback_operations(OvraPlayer* player);

// RAII form of ovra_begin_callback_operation for the exported calls.
class CallbackOperation {
  public:
    explicit CallbackOperation(OvraPlayer* player) { admitted_ = ovra_begin_callback_operation(player, &guard_) == 1; }
    ~CallbackOperation() { ovra_end_callback_operation(&guard_); }
    CallbackOperation(const CallbackOperation&) = delete;
    CallbackOperation& operator=(const CallbackOperation&) = delete;
    bool admitted() const { return admitted_; }

  private:
    OvraCallbackOperationGuard guard_{};
    bool admitted_ = false;
};

}  // namespace ovra::engine
