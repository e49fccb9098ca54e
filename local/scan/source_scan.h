// The scan of one local source: walk its folder tree, list every video and audio file, and replace
// the source's entries in the catalog with what was found.
//
// scan_local_source runs on a command task: it marks the source "running", hands the walk to the
// blocking pool, waits for it and then writes the result (state "ready", the new entries in the
// catalog's lower-cased file-name order) or the walk's failure (state "error" with its message;
// the old entries stay). Progress goes out as "local:scan-progress" {sourceId, state, scanned,
// currentPath, message}: "running" for the first media file and every 25th, then one "completed"
// or "error". Emit failures are ignored.
//
// The walk visits each folder's names in raw byte order, enters sub-folders at once (depth first),
// never follows a symbolic link (links to files and folders are skipped, so no cycle can hold it),
// and lists hidden names like any other; it runs on one blocking-pool thread, which counts the media
// files and sends the progress events in that order, while a few more list the folders ahead of it
// (local/scan/tree_listing.h). Catalog files are written only under the CatalogLock, which is never
// held during the walk. While the tree is walked the command reads the entries file ahead and drops
// the source's old entries from it; after the walk, under the lock, it keeps that read only when the
// file is still in the state it was read in (same inode, size and times), and reads it again
// otherwise. The new entries and the source's summary then go to disk together
// (write_entries_and_sources), while the reply's text, when asked for, is written beside them. Two
// scans of one source may run; the later to finish wins.
//
// Walk failures (the scan ends at once): local_source_unavailable "本地目录不存在或当前账号没有访问权限"
// (the root is not a directory when the walk starts), local_scan_failed "本地目录读取失败，请检查访问权限"
// (retryable; the root cannot be listed). A sub-folder that cannot be listed (no permission, a path
// too long to open) is skipped: its earlier entries stay, and the source ends "ready" with the
// scanError "N 个子目录无法读取，已跳过". A media file whose no-follow status cannot be read, or that
// is no longer a plain file when it is read, is skipped. A source removed while it is walked gets
// no entries from the walk. A failure after the walk (storing the result) marks the source "error"
// where the sources file can still be written; settle_interrupted_scans puts any source a stopped
// run left "running" to "error" at the next start.
// local_source_missing "找不到要扫描的本地目录" when the id names no source;
// local_scan_worker_failed "本地扫描任务异常退出" (retryable) when the walk ends abnormally; and the
// storage errors of catalog_store.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/events/event_emitter.h"
#include "common/runtime/clock.h"
#include "local/catalog/catalog_store.h"

namespace ovidra::local {

inline constexpr const char* kScanProgressEvent = "local:scan-progress";

// `reply_text`, when given, receives the compact JSON text of the catalog the scan resolves with,
// written while the catalog files are synced, so a command's answer need not write it afterwards.
Outcome<LocalCatalog> scan_local_source(const std::filesystem::path& data_folder, events::EventEmitter& events,
                                        std::string_view source_id, const runtime::Clock& clock,
                                        std::string* reply_text = nullptr);

// The walk alone (blocking): the source's new entries in walk order, or the walk's failure. With
// `skipped` given, a sub-folder that cannot be listed is skipped and its path added there instead.
Outcome<std::vector<LocalMediaEntry>> scan_source(events::EventEmitter& events, const LocalSource& source,
                                                  const runtime::Clock& clock,
                                                  std::vector<std::string>* skipped = nullptr);

// At start-up, before any scan of this run: a source still "running" was cut off with the run
// that scanned it (killed, or its result could not be stored); it becomes "error" with
// "上次扫描没有完成，请重新扫描", its entries as they were. Failures are returned, nothing retried.
std::optional<CommandError> settle_interrupted_scans(const std::filesystem::path& data_folder);

// Test hook: while it lives, listing exactly `folder` fails as if access were denied. Tests only.
class InjectedListingFault {
 public:
  explicit InjectedListingFault(std::filesystem::path folder);
  ~InjectedListingFault();
  InjectedListingFault(const InjectedListingFault&) = delete;
  InjectedListingFault& operator=(const InjectedListingFault&) = delete;
};

// True while an InjectedListingFault names `folder`.
bool listing_fault_for_testing(const std::filesystem::path& folder);

}  // namespace ovidra::local
