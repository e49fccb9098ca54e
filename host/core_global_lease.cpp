#include "host/core_global_lease.h"

#include <cstdint>

#include "common/runtime/poisonable.h"

namespace ovidra::coreovra {

namespace {

struct LeaseRecord {
  std::uint64_t count = 0;
  std::shared_ptr<const CoreApi> initialised_by;  // the api whose ovra_global_deinit runs last
};

runtime::Poisonable<LeaseRecord>& lease_record() {
  static auto* const record = new runtime::Poisonable<LeaseRecord>();  // never freed
  return *record;
}

}  // namespace

CoreGlobalLease CoreGlobalLease::acquire(const std::shared_ptr<const CoreApi>& api) {
  auto record = lease_record().lock();
  if (record->count > 0) {
    ++record->count;
  } else {
    api->ovra_global_init();
    record->initialised_by = api;
    record->count = 1;
  }
  CoreGlobalLease lease;
  lease.held_ = true;
  return lease;
}

CoreGlobalLease& CoreGlobalLease::operator=(CoreGlobalLease&& other) noexcept {
  if (this != &other) {
    release();
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

void CoreGlobalLease::release() {
  if (!held_) return;
  held_ = false;
  std::shared_ptr<const CoreApi> last_api;
  {
    auto record = lease_record().lock();
    if (record.poisoned()) return;
    const std::uint64_t before = record->count;
    if (before > 0) --record->count;
    if (before > 1) return;
    last_api = std::move(record->initialised_by);
    if (last_api) last_api->ovra_global_deinit();
  }
  // The library reference goes after the lock, so a dlclose never runs under it.
}

bool core_session_is_active() {
  auto record = lease_record().lock();
  return !record.poisoned() && record->count > 0;
}

}  // namespace ovidra::coreovra
