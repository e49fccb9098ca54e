/*
 * Connects the core's request for a renewed lease to the LeaseRefresh kept in the session's
 * callback context.
 */
#include "host/cloud_lease.h"

#include <dlfcn.h>

namespace ovidra::coreovra {

namespace {

using RegisterLeaseCallback = void (*)(OvraPlayer*, OvraRefreshPlaybackLeaseCallback);

// Returns 1 with the candidate filled, or 0 for no context. Exceptions end here because the caller
// is C code.
int32_t on_refresh_playback_lease(OvraPlayer*, const FfiOpenContext* current, FfiOpenContext* candidate,
                                  void* user_data) {
  auto* context = static_cast<CoreCallbackContext*>(user_data);
  if (context == nullptr || !context->cloud_lease || current == nullptr || candidate == nullptr) return 0;
  CloudLeaseRefresh& lease = *context->cloud_lease;
  try {
    std::optional<PreparedOpenContext> fresh = lease.refresh(*current);
    if (!fresh) return 0;
    // Locked only after the refresh, which may wait for the network.
    std::lock_guard lock(lease.mutex);
    // Stored before record() is called, since the record points into the stored texts and moving
    // them afterwards could invalidate it.
    lease.last = std::move(fresh);
    *candidate = lease.last->record();
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

bool register_lease_refresh(CoreSession& session, LeaseRefresh refresh) {
  auto registration = reinterpret_cast<RegisterLeaseCallback>(
      ::dlsym(session.api().handle, "ovra_set_refresh_playback_lease_callback"));
  if (registration == nullptr) return false;
  auto lease = std::make_shared<CloudLeaseRefresh>();
  lease->refresh = std::move(refresh);
  session.context().cloud_lease = std::move(lease);
  registration(session.player(), on_refresh_playback_lease);
  return true;
}

}  // namespace ovidra::coreovra
