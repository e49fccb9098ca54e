// Library sources: adding and removing them, and the scan of one local source.
//
// A scan takes the source's guard in the shared active-scan set (one scan per source), marks the
// source "running", walks the folder without holding the store lock, then in one store session
// re-reads both files, checks that the source still exists (a source removed meanwhile gets none of
// its entries back), replaces the source's entries by the merged found ones in library order and
// records "ready". Entries below subfolders that could not be listed are kept, and the source's
// scanError names how many were skipped. A walk failure records "error" with the message; a file
// failure after "running" was written resets the source to "error" so it is not left "running".
// Events "library:scan-progress": one "running", then one "completed" or "error".
// Any thread; the walk is synchronous.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "common/events/event_emitter.h"
#include "common/runtime/poisonable.h"
#include "library/store/library_store.h"

namespace ovidra::library {

using ScanSet = std::shared_ptr<runtime::Poisonable<std::set<std::string>>>;

// Holds one source id in the active-scan set until destroyed.
class ScanGuard {
 public:
  ScanGuard(ScanSet scans, std::string source_id);
  ScanGuard(ScanGuard&& other) noexcept;
  ScanGuard& operator=(ScanGuard&&) = delete;
  ~ScanGuard();

 private:
  ScanSet scans_;
  std::string source_id_;
};

Outcome<std::unique_ptr<ScanGuard>> begin_library_scan(const ScanSet& scans, const std::string& source_id);

struct ScanContext {
  StoreLocation store;
  ScanSet scans;
  events::EventEmitter* events = nullptr;  // null: no events
};

Outcome<LibrarySnapshot> scan_local_library_source(const ScanContext& context, const std::string& source_id);

Outcome<LibrarySnapshot> add_local_library_source(const StoreLocation& store, std::string_view path);
Outcome<LibrarySnapshot> add_cloud_library_source(const StoreLocation& store,
                                                  const std::optional<std::string>& parent_id, std::string_view name);
Outcome<LibrarySnapshot> remove_library_source(const StoreLocation& store, const std::string& source_id);

}  // namespace ovidra::library
