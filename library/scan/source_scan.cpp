#include "library/scan/source_scan.h"

#include <unordered_map>
#include <unordered_set>

#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "library/scan/local_walk.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScanEvent = "library:scan-progress";

template <class T>
const CommandError* failure_of(const Outcome<T>& outcome) {
  return std::get_if<CommandError>(&outcome);
}

void emit_progress(const ScanContext& context, const LibrarySource& source, std::string_view state,
                   std::uint64_t queued, std::uint64_t found, const std::optional<std::string>& directory,
                   std::string_view message) {
  if (context.events == nullptr) return;
  json::Value payload = json::Value::object();
  payload["sourceId"] = source.id;
  payload["sourceName"] = source.name;
  payload["state"] = std::string(state);
  payload["directoriesVisited"] = 0;
  payload["directoriesQueued"] = queued;
  payload["mediaFound"] = found;
  payload["currentDirectory"] = directory ? json::Value(*directory) : json::Value(nullptr);
  payload["message"] = std::string(message);
  context.events->emit_all(kScanEvent, payload);
}

// Sets the scan fields of the stored source; nothing when it is gone.
std::optional<CommandError> record_scan_state(LibraryStore& store, const std::string& source_id, std::string_view state,
                                              const std::optional<std::string>& message) {
  auto sources = store.read_sources();
  if (const auto* failure = failure_of(sources)) return *failure;
  auto& list = std::get<0>(sources);
  LibrarySource* source = find_source(list, source_id);
  if (source == nullptr) return std::nullopt;
  source->scan_state = std::string(state);
  source->scan_error = message;
  return store.write_sources(list);
}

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
    if (seen.insert(entry.id).second) unique.push_back(std::move(entry));
  }
  sort_in_library_order(unique);
  std::unordered_map<std::string, const LibraryEntry*> by_id;
  std::unordered_map<std::string, const LibraryEntry*> by_path;
  for (const LibraryEntry& entry : stored) {
    by_id.emplace(entry.id, &entry);
    by_path.emplace(entry.source_id + '\n' + entry.source_path, &entry);
  }
  for (LibraryEntry& entry : unique) {
    const LibraryEntry* match = nullptr;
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

// Steps after the walk, in one store session: entries, then the source's "ready" state.
Outcome<std::size_t> store_scan_result(LibraryStore& store, const std::string& source_id,
                                       std::vector<LibraryEntry> found, const std::vector<std::string>& skipped) {
  auto sources = store.read_sources();
  if (const auto* failure = failure_of(sources)) return *failure;
  auto& source_list = std::get<0>(sources);
  LibrarySource* source = find_source(source_list, source_id);
  if (source == nullptr) return error("library_source_missing", "文件源已被移除", false);

  auto entries = store.read_entries();
  if (const auto* failure = failure_of(entries)) return *failure;
  auto& all = std::get<0>(entries);
  std::vector<LibraryEntry> merged = merged_found(std::move(found), all);
  const std::size_t count = merged.size();
  std::vector<LibraryEntry> kept;
  kept.reserve(all.size() + merged.size());
  for (LibraryEntry& entry : all) {
    // Files of folders that could not be listed this time are not taken for deleted.
    if (entry.source_id != source_id || under_any(entry.source_path, skipped)) kept.push_back(std::move(entry));
  }
  std::unordered_set<std::string> found_ids;
  for (const LibraryEntry& entry : merged) found_ids.insert(entry.id);
  std::erase_if(kept, [&](const LibraryEntry& entry) { return found_ids.contains(entry.id); });
  for (LibraryEntry& entry : merged) kept.push_back(std::move(entry));
  sort_in_library_order(kept);
  if (auto failure = store.write_entries(kept)) return *failure;

  source->scan_state = "ready";
  source->scan_error =
      skipped.empty() ? std::nullopt : std::optional(std::to_string(skipped.size()) + " 个子目录无法读取，已跳过");
  source->last_scan_at = now();
  update_source_scrape_summary(*source, kept);
  if (auto failure = store.write_sources(source_list)) return *failure;
  return count;
}

}  // namespace

ScanGuard::ScanGuard(ScanSet scans, std::string source_id)
    : scans_(std::move(scans)), source_id_(std::move(source_id)) {}

ScanGuard::ScanGuard(ScanGuard&& other) noexcept
    : scans_(std::move(other.scans_)), source_id_(std::move(other.source_id_)) {}

ScanGuard::~ScanGuard() {
  if (!scans_) return;
  auto guard = scans_->lock();
  if (!guard.poisoned()) guard->erase(source_id_);
}

Outcome<std::unique_ptr<ScanGuard>> begin_library_scan(const ScanSet& scans, const std::string& source_id) {
  auto guard = scans->lock();
  if (guard.poisoned()) return error("library_scan_state_unavailable", "影库扫描状态暂时不可用，请稍后重试", true);
  if (!guard->insert(source_id).second) {
    return error("library_scan_busy", "该文件源正在扫描，将继续使用当前扫描任务", true);
  }
  return std::make_unique<ScanGuard>(scans, source_id);
}

Outcome<LibrarySnapshot> scan_local_library_source(const ScanContext& context, const std::string& source_id) {
  auto began = begin_library_scan(context.scans, source_id);
  if (const auto* failure = failure_of(began)) return *failure;

  LibrarySource source;
  {
    LibraryStore store(context.store);
    auto sources = store.read_sources();
    if (const auto* failure = failure_of(sources)) return *failure;
    auto& list = std::get<0>(sources);
    LibrarySource* stored = find_source(list, source_id);
    if (stored == nullptr) return error("library_source_missing", "找不到要扫描的文件源", false);
    stored->scan_state = "running";
    stored->scan_error.reset();
    source = *stored;
    if (auto failure = store.write_sources(list)) return *failure;
  }
  emit_progress(context, source, "running", 1, 0, source.root, "正在准备读取文件源");

  auto walked = scan_local_source(fs::path(source.root));
  if (const auto* walk_failure = failure_of(walked)) {
    LibraryStore store(context.store);
    if (auto failure = record_scan_state(store, source_id, "error", walk_failure->message)) return *failure;
    emit_progress(context, source, "error", 0, 0, std::nullopt, walk_failure->message);
    return *walk_failure;
  }
  const LocalWalk& walk = std::get<0>(walked);
  std::vector<LibraryEntry> found;
  found.reserve(walk.media.size());
  for (const LocalMedia& media : walk.media) found.push_back(pending_local_entry(source, media));

  LibraryStore store(context.store);
  auto stored = store_scan_result(store, source_id, std::move(found), walk.skipped_folders);
  if (const auto* failure = failure_of(stored)) {
    // Never leave the source "running" after a failed file step.
    (void)record_scan_state(store, source_id, "error", failure->message);
    return *failure;
  }
  const std::size_t count = std::get<0>(stored);
  emit_progress(context, source, "completed", 0, count, std::nullopt,
                "扫描完成，发现 " + std::to_string(count) + " 个视频文件");
  return store.snapshot();
}

Outcome<LibrarySnapshot> add_local_library_source(const StoreLocation& location, std::string_view path) {
  std::error_code failure;
  const std::string trimmed(text::trim(path));
  const fs::path resolved = trimmed.empty() || trimmed.find('\0') != std::string::npos
                                ? fs::path()
                                : fs::canonical(fs::absolute(trimmed, failure), failure);
  if (failure || resolved.empty()) {
    return error("local_source_missing", "本地目录不存在或当前账号没有访问权限", false);
  }
  if (!fs::is_directory(resolved, failure)) return error("local_source_not_directory", "请选择一个文件夹", false);

  LibrarySource source;
  source.root = text::lossy_utf8(resolved.string());
  source.id = "local:" + source.root;
  const std::string name = resolved.filename().string();
  source.name = name.empty() || !text::is_valid_utf8(name) ? "本地目录" : name;
  source.source_type = std::string(kSourceLocal);
  source.added_at = now();

  LibraryStore store(location);
  auto sources = store.read_sources();
  if (const auto* read_failure = failure_of(sources)) return *read_failure;
  auto& list = std::get<0>(sources);
  if (find_source(list, source.id) == nullptr) {
    list.push_back(std::move(source));
    if (auto write_failure = store.write_sources(list)) return *write_failure;
  }
  return store.snapshot();
}

Outcome<LibrarySnapshot> add_cloud_library_source(const StoreLocation& location,
                                                  const std::optional<std::string>& parent_id, std::string_view name) {
  const bool has_parent = parent_id && !text::is_blank(*parent_id);
  LibrarySource source;
  source.id = "cloud115:" + (has_parent ? *parent_id : std::string("root"));
  const std::string_view trimmed = text::trim(name);
  source.name = trimmed.empty() ? "115生活根目录" : std::string(trimmed);
  source.source_type = std::string(kSourceCloud);
  source.root = source.name;
  if (has_parent) source.root_id = *parent_id;
  source.added_at = now();

  LibraryStore store(location);
  auto sources = store.read_sources();
  if (const auto* failure = failure_of(sources)) return *failure;
  auto& list = std::get<0>(sources);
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
  return store.snapshot();
}

}  // namespace ovidra::library
