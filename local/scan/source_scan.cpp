#include "local/scan/source_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "common/json/members.h"
#include "common/runtime/shared_work.h"
#include "common/runtime/task_pool.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "local/catalog/catalog_commands.h"
#include "local/scan/tree_listing.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kProgressStep = 25;

std::mutex fault_mutex;
std::optional<fs::path> fault_folder;

CommandError source_unavailable() {
  return local_error("local_source_unavailable", "本地目录不存在或当前账号没有访问权限", false);
}
CommandError scan_failed() { return local_error("local_scan_failed", "本地目录读取失败，请检查访问权限", true); }

void emit_progress(events::EventEmitter& events, const std::string& source_id, const char* state, std::uint64_t scanned,
                   const std::optional<std::string>& current_path, const std::optional<std::string>& message) {
  json::Value payload = json::Value::object();
  payload["sourceId"] = source_id;
  payload["state"] = state;
  payload["scanned"] = scanned;
  payload["currentPath"] = json::or_null(current_path);
  payload["message"] = json::or_null(message);
  try {
    events.emit_all(kScanProgressEvent, payload);
  } catch (...) {
    // The page misses one progress step; the scan itself goes on.
  }
}

// Counts and announces each media file the walk finds, and collects its entry.
struct Collector {
  events::EventEmitter& events;
  const std::string& source_id;
  std::vector<LocalMediaEntry> found;
  std::vector<std::string>* skipped;
  std::uint64_t counter = 0;

  void add(LocalMediaEntry& entry) {
    ++counter;
    if (counter == 1 || counter % kProgressStep == 0) {
      emit_progress(events, source_id, kScanRunning, counter, entry.path, std::nullopt);
    }
    found.push_back(std::move(entry));
  }
};

// Walks the tree depth first. A root that cannot be listed fails the walk; a sub-folder that
// cannot be listed (no permission, a path too long to open) is skipped when the caller takes the
// skipped folders, so one bad folder does not cost the whole source its scan.
std::optional<CommandError> walk_folder(TreeListing& tree, Collector& collector, TreeListing::Folder& folder,
                                        bool root) {
  TreeListing::Listing& listing = tree.await(folder);
  if (!listing.opened) {
    if (root || collector.skipped == nullptr) return scan_failed();
    collector.skipped->push_back(text::lossy_utf8(listing.path));
    return std::nullopt;
  }
  for (TreeListing::Item& item : listing.items) {
    if (auto* entry = std::get_if<LocalMediaEntry>(&item)) {
      collector.add(*entry);
    } else if (auto failure = walk_folder(tree, collector, *std::get<TreeListing::Folder*>(item), false)) {
      return failure;
    }
  }
  return std::nullopt;
}

Outcome<std::vector<LocalMediaEntry>> walk_tree(events::EventEmitter& events, const LocalSource& source,
                                                const runtime::Clock& clock, std::vector<std::string>* skipped) {
  TreeListing tree(source, clock, TreeListing::helpers_for_this_machine());
  Collector collector{events, source.id, {}, skipped, 0};
  if (auto failure = walk_folder(tree, collector, tree.root(), true)) return *failure;
  return std::move(collector.found);
}

// A path inside one of the folders.
bool under_any(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/') return true;
  }
  return false;
}

// The source's record in `sources`, when it is still listed.
LocalSource* find_source(std::vector<LocalSource>& sources, std::string_view id) {
  const auto found = std::find_if(sources.begin(), sources.end(), [&](const LocalSource& s) { return s.id == id; });
  return found == sources.end() ? nullptr : &*found;
}

std::optional<CommandError> mark_running(const fs::path& data_folder, std::string_view id) {
  auto read = read_sources(data_folder);
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  if (LocalSource* source = find_source(std::get<0>(read), id)) {
    source->scan_state = kScanRunning;
    source->scan_error.reset();
  }
  return write_sources(data_folder, std::get<0>(read));
}

CommandError record_failure(const fs::path& data_folder, events::EventEmitter& events, const std::string& id,
                            const CommandError& failure) {
  {
    const CatalogLock lock(data_folder);
    auto read = read_sources(data_folder);
    if (auto* storage = std::get_if<CommandError>(&read)) return *storage;
    if (LocalSource* source = find_source(std::get<0>(read), id)) {
      source->scan_state = kScanError;
      source->scan_error = failure.message;
    }
    if (auto storage = write_sources(data_folder, std::get<0>(read))) return *storage;
  }
  emit_progress(events, id, kScanError, 0, std::nullopt, failure.message);
  return failure;
}

// Below this many entries a stretch of the sort is not worth a thread.
constexpr std::size_t kEntriesPerSortStretch = 2048;

// Stable by lower-cased file name; each key is made once, not once per comparison, and the sort
// moves positions, not entries. A long list is cut into stretches that make their keys and sort
// on a few threads; merging the sorted stretches in order, the earlier first on equal keys, keeps
// the whole sort stable.
void sort_by_file_name(std::vector<LocalMediaEntry>& list) {
  std::vector<std::string> keys(list.size());
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto by_key = [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; };
  const std::size_t stretches = runtime::parts_for(list.size(), kEntriesPerSortStretch);
  const auto start = [&](std::size_t stretch) {
    return order.begin() + static_cast<std::ptrdiff_t>(runtime::part_start(list.size(), stretches, stretch));
  };
  runtime::run_parts(stretches, [&](std::size_t stretch) {
    for (auto at = start(stretch); at != start(stretch + 1); ++at) keys[*at] = text::to_lower(list[*at].file_name);
    std::stable_sort(start(stretch), start(stretch + 1), by_key);
  });
  for (std::size_t stretch = 1; stretch < stretches; ++stretch) {
    std::inplace_merge(order.begin(), start(stretch), start(stretch + 1), by_key);
  }
  std::vector<LocalMediaEntry> sorted;
  sorted.reserve(list.size());
  for (const std::size_t at : order) sorted.push_back(std::move(list[at]));
  list = std::move(sorted);
}

// One state of a file: a replacement (a new inode) or an edit in place (new times or size) changes it.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

std::int64_t nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

std::optional<FileStamp> stamp_of(const fs::path& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return errno == ENOENT ? std::optional(FileStamp{}) : std::nullopt;
  return FileStamp{true, info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// The entries file as read while the walk runs, with the state it was read in: the other sources'
// entries, and the scanned source's own.
struct EarlyEntries {
  FileStamp stamp;
  std::vector<LocalMediaEntry> others;
  std::vector<LocalMediaEntry> own;
};

// Moves the source's entries out of `entries`, the others keeping their order.
std::vector<LocalMediaEntry> take_source(std::vector<LocalMediaEntry>& entries, std::string_view id) {
  std::vector<LocalMediaEntry> own;
  std::vector<LocalMediaEntry> others;
  others.reserve(entries.size());
  for (LocalMediaEntry& entry : entries) (entry.source_id == id ? own : others).push_back(std::move(entry));
  entries = std::move(others);
  return own;
}

// Reads the entries file and drops the source's old entries while the walk runs, so neither waits
// for the tree. Kept only when the file did not change while it was read; nothing on any failure
// (the read after the walk then reports it).
std::optional<EarlyEntries> read_entries_early(const fs::path& data_folder, std::string_view id) {
  try {
    const fs::path file = data_folder / kEntriesFile;
    const std::optional<FileStamp> before = stamp_of(file);
    if (!before) return std::nullopt;
    auto read = read_entries(data_folder);
    if (std::holds_alternative<CommandError>(read)) return std::nullopt;
    if (stamp_of(file) != before) return std::nullopt;
    auto own = take_source(std::get<0>(read), id);
    return EarlyEntries{*before, std::move(std::get<0>(read)), std::move(own)};
  } catch (...) {
    return std::nullopt;
  }
}

// The entries file as it is now, split by source: what was read early when the file is still in
// that state.
Outcome<EarlyEntries> current_entries(const fs::path& data_folder, std::string_view id,
                                      std::optional<EarlyEntries> early) {
  if (early && stamp_of(data_folder / kEntriesFile) == early->stamp) return std::move(*early);
  auto read = read_entries(data_folder);
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  auto own = take_source(std::get<0>(read), id);
  return EarlyEntries{{}, std::move(std::get<0>(read)), std::move(own)};
}

std::optional<std::string> skipped_message(const std::vector<std::string>& skipped) {
  if (skipped.empty()) return std::nullopt;
  return std::to_string(skipped.size()) + " 个子目录无法读取，已跳过";
}

// Writes the source's new entries and its summary, the two files synced together; answers the
// catalog as written, so the command's reply needs no second read of the files. The reply's text,
// when asked for, is written while the files are synced and handed out once they are.
// A source removed while it was walked stays removed: its walk adds nothing. Entries of folders
// the walk skipped stay as they were.
Outcome<LocalCatalog> record_entries(const fs::path& data_folder, const std::string& id,
                                     std::vector<LocalMediaEntry> found, const std::vector<std::string>& skipped,
                                     std::optional<EarlyEntries> early, const runtime::Clock& clock,
                                     std::string* reply_text) {
  const CatalogLock lock(data_folder);
  auto sources = read_sources(data_folder);
  if (auto* failure = std::get_if<CommandError>(&sources)) return *failure;
  LocalSource* source = find_source(std::get<0>(sources), id);
  if (source == nullptr) found.clear();
  auto entries = current_entries(data_folder, id, std::move(early));
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  std::vector<LocalMediaEntry>& list = std::get<EarlyEntries>(entries).others;
  if (source != nullptr) {
    for (LocalMediaEntry& entry : std::get<EarlyEntries>(entries).own) {
      if (under_any(entry.path, skipped)) found.push_back(std::move(entry));
    }
  }
  const std::uint64_t count = found.size();
  list.insert(list.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  sort_by_file_name(list);

  if (source != nullptr) {
    source->scan_state = kScanReady;
    source->scan_error = skipped_message(skipped);
    source->last_scan_at = unix_now(clock);
    source->item_count = count;
  }
  std::optional<CommandError> failure;
  std::string text;
  std::exception_ptr text_failure;  // comes out only when the files were written
  runtime::run_parts(reply_text != nullptr ? 2 : 1, [&](std::size_t part) {
    if (part == 0) {
      failure = write_entries_and_sources(data_folder, list, std::get<0>(sources));
      return;
    }
    try {
      text = catalog_text(std::get<0>(sources), list, json::Layout::kCompact);
    } catch (...) {
      text_failure = std::current_exception();
    }
  });
  if (failure) return *failure;
  if (text_failure) std::rethrow_exception(text_failure);
  if (reply_text != nullptr) *reply_text = std::move(text);
  return LocalCatalog{std::move(std::get<0>(sources)), std::move(list)};
}

}  // namespace

InjectedListingFault::InjectedListingFault(fs::path folder) {
  const std::lock_guard<std::mutex> lock(fault_mutex);
  fault_folder = fs::absolute(folder).lexically_normal();
}

InjectedListingFault::~InjectedListingFault() {
  const std::lock_guard<std::mutex> lock(fault_mutex);
  fault_folder.reset();
}

bool listing_fault_for_testing(const fs::path& folder) {
  const std::lock_guard<std::mutex> lock(fault_mutex);
  return fault_folder && *fault_folder == fs::absolute(folder).lexically_normal();
}

Outcome<std::vector<LocalMediaEntry>> scan_source(events::EventEmitter& events, const LocalSource& source,
                                                  const runtime::Clock& clock, std::vector<std::string>* skipped) {
  std::error_code error;
  if (!fs::is_directory(source.root, error)) return source_unavailable();
  return walk_tree(events, source, clock, skipped);
}

std::optional<CommandError> settle_interrupted_scans(const fs::path& data_folder) {
  const CatalogLock lock(data_folder);
  auto read = read_sources(data_folder);
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  bool changed = false;
  for (LocalSource& source : std::get<0>(read)) {
    if (source.scan_state != kScanRunning) continue;
    source.scan_state = kScanError;
    source.scan_error = "上次扫描没有完成，请重新扫描";
    changed = true;
  }
  if (!changed) return std::nullopt;
  return write_sources(data_folder, std::get<0>(read));
}

Outcome<LocalCatalog> scan_local_source(const fs::path& data_folder, events::EventEmitter& events,
                                        std::string_view source_id, const runtime::Clock& clock,
                                        std::string* reply_text) {
  LocalSource source;
  {
    const CatalogLock lock(data_folder);
    auto read = read_sources(data_folder);
    if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
    const LocalSource* found = find_source(std::get<0>(read), source_id);
    if (found == nullptr) return local_error("local_source_missing", "找不到要扫描的本地目录", false);
    source = *found;
    if (auto failure = mark_running(data_folder, source_id)) return *failure;
  }

  Outcome<std::vector<LocalMediaEntry>> walked = CommandError{};
  std::vector<std::string> skipped;
  std::optional<EarlyEntries> early;
  try {
    auto walk = runtime::blocking_pool().spawn(
        [&events, &source, &clock, &skipped] { return scan_source(events, source, clock, &skipped); });
    early = read_entries_early(data_folder, source.id);
    walked = walk.get();
  } catch (const runtime::TaskEndedAbnormally&) {
    return record_failure(data_folder, events, source.id,
                          local_error("local_scan_worker_failed", "本地扫描任务异常退出", true));
  }
  if (auto* failure = std::get_if<CommandError>(&walked))
    return record_failure(data_folder, events, source.id, *failure);

  auto& found = std::get<0>(walked);
  const std::uint64_t count = found.size();
  Outcome<LocalCatalog> recorded =
      record_entries(data_folder, source.id, std::move(found), skipped, std::move(early), clock, reply_text);
  // A scan whose result could not be stored does not stay "running"; when even that cannot be
  // written, the next start settles it (settle_interrupted_scans).
  if (auto* failure = std::get_if<CommandError>(&recorded)) {
    (void)record_failure(data_folder, events, source.id, *failure);
    return recorded;
  }
  emit_progress(events, source.id, "completed", count, std::nullopt, std::nullopt);
  return recorded;
}

}  // namespace ovidra::local
