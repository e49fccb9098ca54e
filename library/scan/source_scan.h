// Library sources: adding and removing them, and scanning them.
//
// A single-source scan takes the source's guard in the shared active-scan set (one scan per
// source, across commands and the start-up resumption), marks the source "running", walks it
// without holding the store lock (local_walk.h, cloud_walk.h), then in one store session re-reads
// both files, checks that the source still exists (a source removed meanwhile gets none of its
// entries back and its checkpoint is deleted), merges the found entries with the stored ones,
// replaces the source's entries in library order and records "ready"; a cloud source's checkpoint
// is deleted once the entries are saved. Entries below local subfolders that could not be listed
// are kept, and scanError names how many were skipped. A walk failure records "error" (for a
// resumable cloud walk in the resume wording); a file failure after "running" was written resets
// the source to "error" so it is never left "running". Events "library:scan-progress": one
// "running", the cloud walk's own, then one "completed" or "error".
//
// scan_library walks every source without the guard and without events and stores all results in
// one store session at the end, again only for sources that still exist. resume_pending_scans
// first recomputes the scrape summaries a kill left behind (LibraryStore::reconcile_after_restart),
// then rescans, one after another, the cloud sources left with a checkpoint or still "running".
// Any thread; the walks block.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "common/events/event_emitter.h"
#include "common/runtime/poisonable.h"
#include "library/scan/cloud_lister.h"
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
  CloudLister* cloud = nullptr;            // null: cloud sources fail with cloud_state_unavailable
};

// `resumed`: started by resume_pending_scans (the wording of progress and failures says so).
Outcome<LibrarySnapshot> scan_library_source_inner(const ScanContext& context, const std::string& source_id,
                                                   bool resumed);
Outcome<LibrarySnapshot> scan_library(const ScanContext& context);
void resume_pending_scans(const ScanContext& context);

Outcome<LibrarySnapshot> add_local_library_source(const StoreLocation& store, std::string_view path);
Outcome<LibrarySnapshot> add_cloud_library_source(const StoreLocation& store,
                                                  const std::optional<std::string>& parent_id, std::string_view name);
Outcome<LibrarySnapshot> remove_library_source(const StoreLocation& store, const std::string& source_id);

}  // namespace ovidra::library
