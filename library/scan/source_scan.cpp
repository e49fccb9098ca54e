/*
 * Scans library sources, stores the outcome, and adds, removes and resumes sources. A single scan
 * claims the source id, marks the source "running", takes a view of the entries, walks with no
 * LibraryStore open, then merges the result into the entries as they are by then. The view is what
 * tells changes made during the walk from changes found by it. The all-sources scan performs its
 * walks first and applies them together in one write of entries and one of sources. After a
 * successful scan a cloud checkpoint is cleared only once both writes are done, so a failed write
 * leaves it for a retry.
 */
#include "library/scan/source_scan.h"

#include <unordered_map>
#include <unordered_set>

#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "library/scan/cloud_walk.h"
#include "library/scan/local_walk.h"
#include "library/scan/scan_progress.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

// Null means success. The pointer refers into the outcome, which must outlive its use.
template <class T>
const CommandError* failure_of(const Outcome<T>& outcome) {
  return std::get_if<CommandError>(&outcome);
}

bool is_cloud(const LibrarySource& source) { return source.source_type == kSourceCloud; }

// Sets the scan fields of the stored source; nothing when it is gone.
std::optional<CommandError> record_scan_state(LibraryStore& store, const std::string& source_id, std::string_view state,
                                              const std::optional<std::string>& message) {
  auto sources = store.read_sources();
  if (const auto* failure = failure_of(sources)) return *failure;
  auto& list = std::get<0>(sources);
  // find_source gives a pointer into the list, so the edits below are saved by writing the whole
  // list.
  LibrarySource* source = find_source(list, source_id);
  if (source == nullptr) return std::nullopt;
  source->scan_state = std::string(state);
  source->scan_error = message;
  return store.write_sources(list);
}

// The folder "/a/b" covers "/a/b/c.mkv" but neither "/a/bc.mkv" nor "/a/b" itself. The size test
// also keeps the index of the separator in range.
bool under_any(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/') return true;
  }
  return false;
}

// Found entries after dropping repeated ids, in library order, each merged with its stored entry.
std::vector<LibraryEntry> merged_found(std::vector<LibraryEntry> found, const std::vector<LibraryEntry>& stored) {
  std::unordered_set<std::string> seen;
  std::vector<LibraryEntry> unique;
  for (LibraryEntry& entry : found) {
    // The first entry with a given id wins and later ones are dropped.
    if (seen.insert(entry.id).second) unique.push_back(std::move(entry));
  }
  sort_in_library_order(unique);
  // Both maps point into `stored`, which must not change until the merge is done; apply_walk
  // therefore erases from its list only after this function has returned.
  std::unordered_map<std::string, const LibraryEntry*> by_id;
  std::unordered_map<std::string, const LibraryEntry*> by_path;
  for (const LibraryEntry& entry : stored) {
    by_id.emplace(entry.id, &entry);
    // The newline keeps source id and path apart, so that "a" with "bc" and "ab" with "c" do not
    // give the same key.
    by_path.emplace(entry.source_id + '\n' + entry.source_path, &entry);
  }
  for (LibraryEntry& entry : unique) {
    const LibraryEntry* match = nullptr;
    // The id decides first. The path is the fallback for a stored entry of the same file under
    // another id, so its edits are carried over and merge_entry gives it the new id.
    if (const auto same_id = by_id.find(entry.id); same_id != by_id.end()) {
      match = same_id->second;
    } else if (const auto same_path = by_path.find(entry.source_id + '\n' + entry.source_path);
               same_path != by_path.end()) {
      match = same_path->second;
    }
    if (match != nullptr) entry = merge_entry(*match, std::move(entry));
  }
  return unique;
}

// The entries as a walk began, by id. A walk that started before a rename or a removal sees the
// files as they were, so what changed since then is not the walk's to undo.
struct SeenEntry {
  std::string source_id;
  std::string source_path;
  std::string file_name;
};
using EntryView = std::unordered_map<std::string, SeenEntry>;

// Copies the strings, so the view stays usable after the entries it was made from are gone.
EntryView view_of(const std::vector<LibraryEntry>& entries) {
  EntryView view;
  for (const LibraryEntry& entry : entries) {
    view.emplace(entry.id, SeenEntry{entry.source_id, entry.source_path, entry.file_name});
  }
  return view;
}

// The store lives only inside this function, so it is closed again before the walk begins.
Outcome<EntryView> read_view(const StoreLocation& location) {
  LibraryStore store(location);
  auto entries = store.read_entries();
  if (const auto* failure = failure_of(entries)) return *failure;
  return view_of(std::get<0>(entries));
}

struct WalkedSource {
  std::vector<LibraryEntry> found;
  std::vector<std::string> skipped;  // local subfolders that could not be listed
};

// Drops from the walk what other commands changed while it ran, and gives the ids of the source's
// stored entries that must stay as they are: an entry renamed meanwhile (its path or name differ
// from the view) keeps its new name and edits, and neither its old nor its new path is taken from
// the walk; an entry removed meanwhile is not brought back; entries that appeared meanwhile stay.
std::unordered_set<std::string> settle_against(const EntryView& view, const std::vector<LibraryEntry>& all,
                                               const LibrarySource& source, WalkedSource& walked) {
  // `kept` holds the ids the walk must not touch, `stale_paths` the old and new paths of those
  // entries, and `present` the source's ids that still exist.
  std::unordered_set<std::string> kept;
  std::unordered_set<std::string> stale_paths;
  std::unordered_set<std::string> present;
  for (const LibraryEntry& entry : all) {
    if (entry.source_id != source.id) continue;
    present.insert(entry.id);
    const auto seen = view.find(entry.id);
    if (seen != view.end() && seen->second.source_path == entry.source_path &&
        seen->second.file_name == entry.file_name) {
      continue;
    }
    // Reached by an entry that is new since the view or whose path or name changed. If
    // "/v/old.mkv" became "/v/new.mkv" under the same id, both paths become stale and a found
    // "/v/old.mkv" is dropped below.
    kept.insert(entry.id);
    stale_paths.insert(entry.source_path);
    if (seen != view.end()) stale_paths.insert(seen->second.source_path);
  }
  // Covers an entry whose id is gone. If a rename also changed the id, the new id was kept above
  // and the old path lands here, so the walk cannot bring the old file back.
  std::unordered_set<std::string> removed_paths;
  for (const auto& [id, seen] : view) {
    if (seen.source_id == source.id && !present.contains(id)) removed_paths.insert(seen.source_path);
  }
  std::erase_if(walked.found, [&](const LibraryEntry& entry) {
    // The last test catches an entry removed during the walk that was found with the same id but a
    // path other than the one in the view.
    return kept.contains(entry.id) || stale_paths.contains(entry.source_path) ||
           removed_paths.contains(entry.source_path) || (view.contains(entry.id) && !present.contains(entry.id));
  });
  return kept;
}

Outcome<WalkedSource> walk_source(const ScanContext& context, const LibrarySource& source,
                                  events::EventEmitter* events) {
  WalkedSource walked;
  if (!is_cloud(source)) {
    auto local = scan_local_source(fs::path(source.root));
    if (const auto* failure = failure_of(local)) return *failure;
    LocalWalk& walk = std::get<0>(local);
    walked.found.reserve(walk.media.size());
    for (const LocalMedia& media : walk.media) walked.found.push_back(pending_local_entry(source, media));
    walked.skipped = std::move(walk.skipped_folders);
    return walked;
  }
  // Only cloud sources need the lister, so local ones are scanned without it.
  if (context.cloud == nullptr) return cloud115::state_unavailable();
  auto cloud = scan_cloud_source(*context.cloud, events, context.store.data_folder, source);
  if (const auto* failure = failure_of(cloud)) return *failure;
  const std::vector<CloudMedia>& files = std::get<0>(cloud).files;
  walked.found.reserve(files.size());
  for (const CloudMedia& media : files) walked.found.push_back(pending_cloud_entry(source, media));
  return walked;
}

// Replaces the source's entries in `all` by the merged found ones and marks the source "ready";
// gives the number of entries found. `view` is the entries as the walk began.
std::size_t apply_walk(std::vector<LibraryEntry>& all, LibrarySource& source, WalkedSource walked,
                       const EntryView& view) {
  // Must come before the merge: it drops outdated finds from `walked` and names the stored entries
  // to leave alone.
  const std::unordered_set<std::string> kept = settle_against(view, all, source, walked);
  std::vector<LibraryEntry> merged = merged_found(std::move(walked.found), all);
  // Kept entries are in the library as well, so they count. The two groups do not overlap, since
  // finds with a kept id were dropped: 10 merged and 2 kept give 12.
  const std::size_t count = merged.size() + kept.size();
  std::unordered_set<std::string> found_ids;
  for (const LibraryEntry& entry : merged) found_ids.insert(entry.id);
  // Files of folders that could not be listed this time are not taken for deleted.
  std::erase_if(all, [&](const LibraryEntry& entry) {
    // An entry of this source goes unless it is kept, or lies under a skipped folder and was not
    // found. Entries that were found go too, because their merged copies are appended below and
    // would otherwise appear twice.
    return entry.source_id == source.id && !kept.contains(entry.id) &&
           (!under_any(entry.source_path, walked.skipped) || found_ids.contains(entry.id));
  });
  // Appended at the end without regard to order; the callers sort the whole list before writing
  // it.
  for (LibraryEntry& entry : merged) all.push_back(std::move(entry));
  source.scan_state = "ready";
  source.scan_error = walked.skipped.empty()
                          ? std::nullopt
                          : std::optional(std::to_string(walked.skipped.size()) + " 个子目录无法读取，已跳过");
  source.last_scan_at = now();
  return count;
}

// Steps after the walk, in one store session: entries, then the source's "ready" state.
Outcome<std::size_t> store_scan_result(LibraryStore& store, const std::string& source_id, WalkedSource walked,
                                       const EntryView& view) {
  // The sources are read again because the walk may have taken long and the source may have been
  // removed since.
  auto sources = store.read_sources();
  if (const auto* failure = failure_of(sources)) return *failure;
  auto& source_list = std::get<0>(sources);
  LibrarySource* source = find_source(source_list, source_id);
  if (source == nullptr) return error("library_source_missing", "文件源已被移除", false);

  auto entries = store.read_entries();
  if (const auto* failure = failure_of(entries)) return *failure;
  auto& all = std::get<0>(entries);
  // Changes only the lists in memory; nothing is stored until the writes below.
  const std::size_t count = apply_walk(all, *source, std::move(walked), view);
  sort_in_library_order(all);
  // Entries are written before sources, so a failure here does not leave the source stored as
  // "ready" with entries that were never saved.
  if (auto failure = store.write_entries(all)) return *failure;
  // Needs the merged entries, hence after apply_walk. `source` points into source_list, which must
  // not be resized before it is written.
  update_source_scrape_summary(*source, all);
  if (auto failure = store.write_sources(source_list)) return *failure;
  return count;
}

std::string resumable_failure(std::string_view message) {
  return "续扫暂停：" + std::string(message) + "。下次启动或重试时会从断点继续";
}

// The failure path of a walk: the error recorded on the source (when it still exists) and sent.
CommandError record_walk_failure(const ScanContext& context, const LibrarySource& source, const CommandError& walk,
                                 bool resumable) {
  // Returns the walk's own error unless reading or writing the sources fails, in which case that
  // failure is returned.
  LibraryStore store(context.store);
  auto sources = store.read_sources();
  if (const auto* failure = failure_of(sources)) return *failure;
  auto& list = std::get<0>(sources);
  LibrarySource* stored = find_source(list, source.id);
  if (stored == nullptr) {
    // Removed while it was walked: its checkpoint must not outlive it.
    (void)clear_cloud_scan_checkpoint(context.store.data_folder, source.id);
    return walk;
  }
  stored->scan_state = "error";
  // The stored text can carry the hint about resuming, while the event below sends the bare
  // message.
  stored->scan_error = resumable ? resumable_failure(walk.message) : walk.message;
  if (auto failure = store.write_sources(list)) return *failure;
  emit_scan_progress(context.events, source, {"error", 0, 0, 0, std::nullopt, walk.message});
  return walk;
}

}  // namespace

// Takes charge of an id that is already in the set; it does not insert it.
ScanGuard::ScanGuard(ScanSet scans, std::string source_id)
    : scans_(std::move(scans)), source_id_(std::move(source_id)) {}

ScanGuard::ScanGuard(ScanGuard&& other) noexcept
    : scans_(std::move(other.scans_)), source_id_(std::move(other.source_id_)) {}

ScanGuard::~ScanGuard() {
  if (!scans_) return;
  auto guard = scans_->lock();
  // A poisoned set is left as it is; begin_library_scan refuses to work with one as well.
  if (!guard.poisoned()) guard->erase(source_id_);
}

Outcome<std::unique_ptr<ScanGuard>> begin_library_scan(const ScanSet& scans, const std::string& source_id) {
  auto guard = scans->lock();
  if (guard.poisoned()) return error("library_scan_state_unavailable", "影库扫描状态暂时不可用，请稍后重试", true);
  // The insert is both test and claim under one lock, so two callers cannot both get the same
  // source. The guard is created only after it succeeds, so a refused call does not release the
  // running scan's claim.
  if (!guard->insert(source_id).second) {
    return error("library_scan_busy", "该文件源正在扫描，将继续使用当前扫描任务", true);
  }
  return std::make_unique<ScanGuard>(scans, source_id);
}

Outcome<LibrarySnapshot> scan_library_source_inner(const ScanContext& context, const std::string& source_id,
                                                   bool resumed) {
  // `began` owns the guard until the function returns, so each exit below releases the source id.
  auto began = begin_library_scan(context.scans, source_id);
  if (const auto* failure = failure_of(began)) return *failure;

  LibrarySource source;
  bool has_checkpoint = false;
  {
    LibraryStore store(context.store);
    auto sources = store.read_sources();
    if (const auto* failure = failure_of(sources)) return *failure;
    auto& list = std::get<0>(sources);
    LibrarySource* stored = find_source(list, source_id);
    if (stored == nullptr) return error("library_source_missing", "找不到要扫描的文件源", false);
    // Looked up before the walk, which writes a checkpoint as it starts; afterwards its presence
    // would no longer show that an earlier scan was cut short.
    has_checkpoint = is_cloud(*stored) && has_cloud_scan_checkpoint(context.store.data_folder, source_id);
    stored->scan_state = "running";
    stored->scan_error.reset();
    // A copy, because `stored` points into a list that ends with this block while the walk still
    // needs the source.
    source = *stored;
    if (auto failure = store.write_sources(list)) return *failure;
  }
  const bool resumable = has_checkpoint || resumed;
  // The counts announce nothing visited and one folder queued, the source's own.
  emit_scan_progress(
      context.events, source,
      {"running", 0, 1, 0, source.root, resumable ? "检测到未完成扫描，正在从上次进度继续" : "正在准备读取文件源"});

  // Taken before the walk: a view read afterwards would already contain renames and removals made
  // meanwhile, and settle_against could not notice them. The source is stored as "running" by now,
  // so a failure has to be recorded on it.
  auto view = read_view(context.store);
  if (const auto* failure = failure_of(view)) return record_walk_failure(context, source, *failure, false);
  auto walked = walk_source(context, source, context.events);
  if (const auto* walk_failure = failure_of(walked)) {
    // A local walk has no checkpoint, so its error is stored without the hint about resuming.
    return record_walk_failure(context, source, *walk_failure, resumable && is_cloud(source));
  }

  // Stays open to the end; record_scan_state below works through this same store instead of
  // opening a second one.
  LibraryStore store(context.store);
  auto stored = store_scan_result(store, source_id, std::get<0>(std::move(walked)), std::get<0>(view));
  if (const auto* failure = failure_of(stored)) {
    // Never leave the source "running" after a failed file step; a source removed meanwhile
    // takes its checkpoint with it.
    (void)record_scan_state(store, source_id, "error", failure->message);
    if (failure->code == "library_source_missing") {
      (void)clear_cloud_scan_checkpoint(context.store.data_folder, source_id);
    }
    return *failure;
  }
  if (is_cloud(source)) {
    if (auto failure = clear_cloud_scan_checkpoint(context.store.data_folder, source_id)) return *failure;
  }
  const std::size_t count = std::get<0>(stored);
  emit_scan_progress(
      context.events, source,
      {"completed", 0, 0, count, std::nullopt, "扫描完成，发现 " + std::to_string(count) + " 个视频文件"});
  return store.snapshot();
}

Outcome<LibrarySnapshot> scan_library(const ScanContext& context) {
  std::vector<LibrarySource> walked_sources;
  {
    LibraryStore store(context.store);
    auto sources = store.read_sources();
    if (const auto* failure = failure_of(sources)) return *failure;
    walked_sources = std::move(std::get<0>(sources));
  }
  if (walked_sources.empty()) return error("library_source_missing", "请先添加本地或 115 网盘目录", false);
  // One view, read before the first walk, serves all sources, so changes made during any of the
  // walks are noticed.
  auto view = read_view(context.store);
  if (const auto* failure = failure_of(view)) return *failure;
  std::vector<Outcome<WalkedSource>> walks;
  walks.reserve(walked_sources.size());
  // Outcomes are collected rather than returned at once, so one failing source does not stop the
  // others.
  for (const LibrarySource& source : walked_sources) walks.push_back(walk_source(context, source, nullptr));

  // Sources and entries are read anew, since the lists from before the walks may be outdated.
  LibraryStore store(context.store);
  auto sources = store.read_sources();
  if (const auto* failure = failure_of(sources)) return *failure;
  auto entries = store.read_entries();
  if (const auto* failure = failure_of(entries)) return *failure;
  auto& source_list = std::get<0>(sources);
  auto& all = std::get<0>(entries);
  std::vector<std::string> finished_cloud;
  // Holds pointers into source_list, which stay valid because the list is not resized before it is
  // written.
  std::vector<LibrarySource*> refreshed;
  for (std::size_t i = 0; i < walked_sources.size(); ++i) {
    // A source removed while the walks ran stays removed.
    LibrarySource* source = find_source(source_list, walked_sources[i].id);
    if (source == nullptr) continue;
    // walks[i] belongs to walked_sources[i]. A failed walk marks its source and leaves its entries
    // untouched.
    if (const auto* failure = failure_of(walks[i])) {
      source->scan_state = "error";
      source->scan_error = failure->message;
      continue;
    }
    (void)apply_walk(all, *source, std::get<0>(std::move(walks[i])), std::get<0>(view));
    refreshed.push_back(source);
    if (is_cloud(*source)) finished_cloud.push_back(source->id);
  }
  sort_in_library_order(all);
  // Runs after the loop, when the entries of all successful walks are in place.
  for (LibrarySource* source : refreshed) update_source_scrape_summary(*source, all);
  if (auto failure = store.write_entries(all)) return *failure;
  if (auto failure = store.write_sources(source_list)) return *failure;
  for (const std::string& id : finished_cloud) {
    if (auto failure = clear_cloud_scan_checkpoint(context.store.data_folder, id)) return *failure;
  }
  return store.snapshot();
}

void resume_pending_scans(const ScanContext& context) {
  // Ids are gathered while the store is open and scanned after it has closed, because each scan
  // opens its own.
  std::vector<std::string> pending;
  {
    LibraryStore store(context.store);
    // A failure leaves the summaries as they are; the next scan recomputes them.
    (void)store.reconcile_after_restart();
    auto sources = store.read_sources();
    if (failure_of(sources) != nullptr) return;
    for (const LibrarySource& source : std::get<0>(sources)) {
      if (!is_cloud(source)) continue;
      // Either sign is enough: "running" is left by a scan that never recorded an end, and a
      // checkpoint can also remain from one that ended in an error.
      if (source.scan_state == "running" || has_cloud_scan_checkpoint(context.store.data_folder, source.id)) {
        pending.push_back(source.id);
      }
    }
  }
  // Each scan records its own outcome on its source.
  for (const std::string& id : pending) (void)scan_library_source_inner(context, id, /*resumed=*/true);
}

Outcome<LibrarySnapshot> add_local_library_source(const StoreLocation& location, std::string_view path) {
  std::error_code failure;
  const std::string trimmed(text::trim(path));
  // A blank path or one with a NUL character becomes an empty path and is refused below; system
  // calls would read such a path only up to the NUL. canonical() resolves links and dots, so
  // "/films" and "/tmp/../films" lead to the same source id.
  const fs::path resolved = trimmed.empty() || trimmed.find('\0') != std::string::npos
                                ? fs::path()
                                : fs::canonical(fs::absolute(trimmed, failure), failure);
  // The empty test is needed for rejected input, where no file system call ran to set `failure`.
  if (failure || resolved.empty()) {
    return error("local_source_missing", "本地目录不存在或当前账号没有访问权限", false);
  }
  if (!fs::is_directory(resolved, failure)) return error("local_source_not_directory", "请选择一个文件夹", false);

  LibrarySource source;
  source.root = text::lossy_utf8(resolved.string());
  source.id = "local:" + source.root;
  // The root "/" has no final component, so it gets the fixed label.
  const std::string name = resolved.filename().string();
  source.name = name.empty() || !text::is_valid_utf8(name) ? "本地目录" : name;
  source.source_type = std::string(kSourceLocal);
  source.added_at = now();

  LibraryStore store(location);
  auto sources = store.read_sources();
  if (const auto* read_failure = failure_of(sources)) return *read_failure;
  auto& list = std::get<0>(sources);
  // Adding a folder that is already a source changes nothing and returns the snapshot as a
  // success, which preserves its scan state and added_at.
  if (find_source(list, source.id) == nullptr) {
    list.push_back(std::move(source));
    if (auto write_failure = store.write_sources(list)) return *write_failure;
  }
  return store.snapshot();
}

Outcome<LibrarySnapshot> add_cloud_library_source(const StoreLocation& location,
                                                  const std::optional<std::string>& parent_id, std::string_view name) {
  // A blank id counts as none. Parent "123" gives the source id "cloud115:123" and root_id "123";
  // without a parent the id is "cloud115:root" and root_id stays unset.
  const bool has_parent = parent_id && !text::is_blank(*parent_id);
  LibrarySource source;
  source.id = "cloud115:" + (has_parent ? *parent_id : std::string("root"));
  const std::string_view trimmed = text::trim(name);
  source.name = trimmed.empty() ? "115生活根目录" : std::string(trimmed);
  source.source_type = std::string(kSourceCloud);
  // For a cloud source the root is a display text, with which the walk starts its directory paths;
  // root_id picks the folder to list.
  source.root = source.name;
  if (has_parent) source.root_id = *parent_id;
  source.added_at = now();

  LibraryStore store(location);
  auto sources = store.read_sources();
  if (const auto* failure = failure_of(sources)) return *failure;
  auto& list = std::get<0>(sources);
  // The id alone decides, so adding a known folder under another name keeps the stored name.
  if (find_source(list, source.id) == nullptr) {
    list.push_back(std::move(source));
    if (auto failure = store.write_sources(list)) return *failure;
  }
  return store.snapshot();
}

Outcome<LibrarySnapshot> remove_library_source(const StoreLocation& location, const std::string& source_id) {
  LibraryStore store(location);
  // Entries first: with the source gone before its entries, a failed second write would let
  // reconciliation recreate the source from them.
  auto entries = store.read_entries();
  if (const auto* failure = failure_of(entries)) return *failure;
  auto sources = store.read_sources();
  if (const auto* failure = failure_of(sources)) return *failure;
  auto& entry_list = std::get<0>(entries);
  // Sizes before and after tell whether anything was removed; without a change the file is not
  // written.
  const std::size_t before = entry_list.size();
  std::erase_if(entry_list, [&](const LibraryEntry& entry) { return entry.source_id == source_id; });
  if (entry_list.size() != before) {
    if (auto failure = store.write_entries(entry_list)) return *failure;
  }
  auto& source_list = std::get<0>(sources);
  const std::size_t count = source_list.size();
  std::erase_if(source_list, [&](const LibrarySource& source) { return source.id == source_id; });
  if (source_list.size() != count) {
    if (auto failure = store.write_sources(source_list)) return *failure;
  }
  // Runs even when neither list changed, so calling this again after a failed clearing finishes
  // the removal.
  if (auto failure = clear_cloud_scan_checkpoint(location.data_folder, source_id)) return *failure;
  return store.snapshot();
}

}  // namespace ovidra::library
