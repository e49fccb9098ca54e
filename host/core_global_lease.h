// CoreGlobalLease: one use of the core's process-wide state. The first lease of the process runs
// ovra_global_init, the release of the last runs ovra_global_deinit, both under the lease lock, so
// no player exists before init has returned or after deinit has begun.
//
// The lease record keeps a reference to the CoreApi whose lease raised the count from 0, so the
// final deinit always calls into a library that is still open, whichever session goes last.
// Ownership: a lease is move-only; every CoreSession owns exactly one. The lease lock is the
// innermost lock of the host. Any thread; blocking (the core's init and deinit).
#pragma once

#include <memory>

#include "host/core_api.h"

namespace ovidra::coreovra {

class CoreGlobalLease {
 public:
  // Takes one unit of the count (running ovra_global_init of `api` when it was 0).
  static CoreGlobalLease acquire(const std::shared_ptr<const CoreApi>& api);

  CoreGlobalLease() = default;
  CoreGlobalLease(CoreGlobalLease&& other) noexcept : held_(other.held_) { other.held_ = false; }
  CoreGlobalLease& operator=(CoreGlobalLease&& other) noexcept;
  ~CoreGlobalLease() { release(); }

  // Gives the unit back; the last release runs the stored ovra_global_deinit. Idempotent.
  void release();

 private:
  bool held_ = false;
};

// Whether any player of the core exists in the process (the count is above 0).
bool core_session_is_active();

}  // namespace ovidra::coreovra
