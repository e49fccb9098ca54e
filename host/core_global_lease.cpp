#include "host/core_global_lease.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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

// A check of the program may own the core's log: OVIDRA_CORE_LOG_FILE names a file its lines are
// appended to, so that a failed check can show what the core did. Otherwise the core logs to the
// system log. Looked up by name, so a core without a log callback still binds.
void sink_core_log_for_check(const CoreApi& api) {
  const char* path = std::getenv("OVIDRA_CORE_LOG_FILE");
  if (path == nullptr || *path == '\0' || api.handle == nullptr) return;
  auto* set = reinterpret_cast<decltype(&::ovra_set_log_callback)>(dlsym(api.handle, "ovra_set_log_callback"));
  static std::FILE* const file = std::fopen(path, "ae");  // never closed: the core may log until exit
  if (set == nullptr || file == nullptr) return;
  set(
      [](int32_t level, const char* tag, const char* message, void* user) {
        static std::mutex writing;
        const std::lock_guard lock(writing);
        std::fprintf(static_cast<std::FILE*>(user), "%d [%s] %s\n", level, tag ? tag : "", message ? message : "");
        std::fflush(static_cast<std::FILE*>(user));
      },
      file);
}

}  // namespace

CoreGlobalLease CoreGlobalLease::acquire(const std::shared_ptr<const CoreApi>& api) {
  auto record = lease_record().lock();
  if (record->count > 0) {
    ++record->count;
  } else {
    api->ovra_global_init();
    sink_core_log_for_check(*api);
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
