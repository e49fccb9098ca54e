/*
 * Keeps the music library's tracks, folders, featured state and scan checkpoint as one JSON file
 * each in the data folder. Reads go through read_value and mostly read_record, which turn a
 * missing file into an empty result and malformed content into an error; writes all go through
 * write_value, which replaces the file atomically. Functions ending in _locked leave the lock to
 * the caller, while read_folders and the checkpoint's read and write take it themselves. A
 * malformed checkpoint is deleted instead of reported, because a scan can start without one.
 * library_state combines these records into the summary of the library.
 */
#include "music/storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "common/files/atomic_write.h"
#include "common/files/read_file.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "common/text/white_space.h"

namespace ovidra::music {
namespace fs = std::filesystem;
namespace {

// Counts the track writes of this process, so that tracks_version changes even if the file's size
// and time happen to look the same.
std::atomic<std::uint64_t> track_writes{0};

struct StorageText {
  std::string_view code;
  std::string_view message;
};

// Looked up by code in storage_error; a code without an entry here gets that function's general
// message.
constexpr StorageText kStorageTexts[] = {
    {"music_storage_read_failed", "音乐库本地索引读取失败"},
    {"music_storage_invalid", "音乐库本地索引格式无法识别"},
    {"music_storage_create_failed", "音乐库本地索引目录无法创建"},
    {"music_storage_encode_failed", "音乐库本地索引无法保存"},
    {"music_storage_write_failed", "音乐库本地索引无法写入"},
    {"music_storage_commit_failed", "音乐库本地索引保存未完成"},
    {"music_scan_checkpoint_read_failed", "音乐扫描断点读取失败"},
    {"music_scan_checkpoint_clear_failed", "音乐扫描断点无法清除"},
};

Status write_value(const fs::path& data_folder, IndexFile file, const json::Value& value) {
  std::error_code error;
  // An existing folder is not an error, so this also serves the first write into a new data
  // folder.
  fs::create_directories(data_folder, error);
  if (error) return storage_error("music_storage_create_failed");
  std::string text;
  try {
    // The text is built completely before the file is touched, so a value that cannot be encoded
    // leaves the old file in place.
    text = json::write_pretty(value);
  } catch (const std::invalid_argument&) {
    return storage_error("music_storage_encode_failed");
  }
  // Set by write_file_atomic when it fails, to tell a failed write from a failed commit.
  files::WriteStep failed_step = files::WriteStep::kWrite;
  if (files::write_file_atomic(index_path(data_folder, file), text, {}, &failed_step)) {
    return storage_error(failed_step == files::WriteStep::kCommit ? "music_storage_commit_failed"
                                                                  : "music_storage_write_failed");
  }
  return std::nullopt;
}

// The file's JSON, none when it does not exist; `read_code` names a failed read.
Outcome<std::optional<json::Value>> read_value(const fs::path& data_folder, IndexFile file,
                                               std::string_view read_code) {
  std::error_code error;
  const auto bytes = files::read_file(index_path(data_folder, file), error);
  if (error) return storage_error(read_code);
  // No bytes and no error means that the file does not exist, which callers treat as an empty
  // record.
  if (!bytes) return std::optional<json::Value>();
  auto value = json::parse_strict(*bytes);
  if (!value) return storage_error("music_storage_invalid");
  return std::optional<json::Value>(std::move(*value));
}

// Decode turns the JSON into a T and throws RecordError when the shape is wrong. Other exceptions
// pass through to the caller.
template <class T, class Decode>
Outcome<T> read_record(const fs::path& data_folder, IndexFile file, Decode&& decode) {
  auto value = read_value(data_folder, file, "music_storage_read_failed");
  if (const auto* error = error_of(value)) return *error;
  auto& json = std::get<std::optional<json::Value>>(value);
  // A missing file gives a default T, for example an empty track list before the first scan.
  if (!json) return T{};
  try {
    return decode(*json);
  } catch (const RecordError&) {
    return storage_error("music_storage_invalid");
  }
}

// The ids in list order, so that comparing two results shows whether sorting moved anything.
std::vector<std::string> cids(const std::vector<MusicFolder>& folders) {
  std::vector<std::string> out;
  for (const auto& folder : folders) out.push_back(folder.cid);
  return out;
}

}  // namespace

CommandError storage_error(std::string_view code) {
  for (const auto& text : kStorageTexts) {
    if (text.code == code) return music_error(text.code, text.message, true);
  }
  // Keeps the caller's code, so an unlisted one can still be told apart.
  return music_error(code, "音乐库本地索引无法保存", true);
}

fs::path index_path(const fs::path& data_folder, IndexFile file) {
  switch (file) {
    case IndexFile::tracks:
      return data_folder / "music-tracks.json";
    case IndexFile::folders:
      return data_folder / "music-folders.json";
    case IndexFile::featured:
      return data_folder / "music-featured.json";
    case IndexFile::checkpoint:
      return data_folder / "music-scan-checkpoint.json";
  }
  // Reached only with a value outside the four cases.
  return data_folder;
}

// Takes no lock, because the file is replaced as a whole. A caller that writes back what it read
// must hold the tracks lock from before this read, as Scan::save does.
Outcome<std::vector<TrackRow>> read_tracks(const fs::path& data_folder) {
  return read_record<std::vector<TrackRow>>(data_folder, IndexFile::tracks, tracks_from_json);
}

Status write_tracks_locked(const fs::path& data_folder, const std::vector<TrackRow>& tracks) {
  auto written = write_value(data_folder, IndexFile::tracks, list_json(tracks));
  track_writes.fetch_add(1);  // also after a failure, which may have replaced the file
  return written;
}

IndexVersion tracks_version(const fs::path& data_folder) {
  IndexVersion version;
  // Loaded before the stat. A write in between then gives an old count with new file data, and the
  // next version differs, so the change is noticed.
  version.writes = track_writes.load();
  struct stat info {};
  // For a missing file only the write count is filled in; the other fields keep their defaults.
  if (::stat(index_path(data_folder, IndexFile::tracks).c_str(), &info) != 0) return version;
  version.device = static_cast<std::uint64_t>(info.st_dev);
  version.inode = static_cast<std::uint64_t>(info.st_ino);
  version.size = static_cast<std::int64_t>(info.st_size);
  // Seconds and nanoseconds in one number: 5 s and 20 ns give 5,000,000,020.
  version.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return version;
}

Outcome<FeaturedState> read_featured(const fs::path& data_folder) {
  return read_record<FeaturedState>(data_folder, IndexFile::featured, featured_from_json);
}

// The caller holds the lock, from its read on if it changes what it read.
Status write_featured_locked(const fs::path& data_folder, const FeaturedState& featured) {
  return write_value(data_folder, IndexFile::featured, to_json(featured));
}

// Highest added_at first, folders without one last. The values 3, none, 7 become 7, 3, none; the
// stable sort keeps equal ones in their order.
void normalize_folder_order(std::vector<MusicFolder>& folders) {
  std::stable_sort(folders.begin(), folders.end(), [](const MusicFolder& a, const MusicFolder& b) {
    // Two folders without a value compare as equal, as the sort's ordering requires.
    if (!a.added_at || !b.added_at) return a.added_at.has_value() && !b.added_at.has_value();
    return *a.added_at > *b.added_at;
  });
}

// May write the file as well as read it, so the caller needs the folders lock and can get a write
// error from a read.
Outcome<std::vector<MusicFolder>> read_folders_locked(const fs::path& data_folder) {
  auto read = read_record<std::vector<MusicFolder>>(data_folder, IndexFile::folders, folders_from_json);
  if (error_of(read)) return read;
  auto folders = std::get<std::vector<MusicFolder>>(std::move(read));
  const auto before = cids(folders);
  bool supplied = false;
  std::uint64_t position = 0;
  for (auto& folder : folders) {
    ++position;
    if (folder.added_at) continue;
    // The position counts from 1 and includes folders that already have a value. Three folders A,
    // B, C without one get 1, 2, 3 and are then sorted as C, B, A.
    folder.added_at = position;
    supplied = true;
  }
  normalize_folder_order(folders);
  // Once the values and the order are stored, later reads find nothing to change and write
  // nothing. Without the write-back, positions would be handed out again from the sorted order.
  if (supplied || cids(folders) != before) {
    if (auto error = write_folders_locked(data_folder, folders)) return *error;
  }
  return folders;
}

Outcome<std::vector<MusicFolder>> read_folders(const fs::path& data_folder) {
  // Needed although this is a read, because the locked version may write the list back.
  IndexLock lock(data_folder, IndexFile::folders);
  return read_folders_locked(data_folder);
}

Status write_folders_locked(const fs::path& data_folder, const std::vector<MusicFolder>& folders) {
  return write_value(data_folder, IndexFile::folders, list_json(folders));
}

Outcome<std::optional<MusicScanCheckpoint>> read_scan_checkpoint(const fs::path& data_folder) {
  IndexLock lock(data_folder, IndexFile::checkpoint);
  std::error_code error;
  const auto bytes = files::read_file(index_path(data_folder, IndexFile::checkpoint), error);
  // A failed read is reported and the file stays, since its content may still be good. Only
  // content that was read and does not decode is discarded below.
  if (error) return storage_error("music_scan_checkpoint_read_failed");
  if (!bytes) return std::optional<MusicScanCheckpoint>();
  if (auto value = json::parse_strict(*bytes)) {
    try {
      return std::optional<MusicScanCheckpoint>(checkpoint_from_json(*value));
    } catch (const RecordError&) {}
  }
  // Reached when parsing or decoding failed. The caller then sees no checkpoint, unless the
  // deletion fails too.
  if (auto cleared = clear_scan_checkpoint(data_folder)) return *cleared;
  return std::optional<MusicScanCheckpoint>();
}

Status write_scan_checkpoint(const fs::path& data_folder, const std::optional<std::string>& source_filter,
                             const std::vector<MusicScanRoot>& roots, const std::deque<MusicScanRoot>& queue,
                             const std::set<std::string>& visited, const std::vector<TrackRow>& tracks,
                             std::uint64_t directories, const std::string& current_label,
                             const std::vector<std::string>& skipped) {
  // The values are matched to the struct's members by position, so a new member has to be placed
  // in the same order here. The copies are made before the lock is taken.
  MusicScanCheckpoint checkpoint{source_filter,
                                 roots,
                                 {queue.begin(), queue.end()},
                                 {visited.begin(), visited.end()},  // std::set keeps byte order
                                 tracks,
                                 directories,
                                 current_label,
                                 skipped};
  IndexLock lock(data_folder, IndexFile::checkpoint);
  return write_value(data_folder, IndexFile::checkpoint, to_json(checkpoint));
}

// Takes no lock itself; read_scan_checkpoint calls it with the lock already held.
Status clear_scan_checkpoint(const fs::path& data_folder) {
  const auto path = index_path(data_folder, IndexFile::checkpoint);
  // A checkpoint that is already gone counts as cleared, so calling this twice does no harm.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return storage_error("music_scan_checkpoint_clear_failed");
  // Also removes temporary files that an interrupted write of the checkpoint left behind.
  if (files::remove_write_temporaries(path)) return storage_error("music_scan_checkpoint_clear_failed");
  return std::nullopt;
}

// Works on the tracks passed in, so a caller that has them already does not read the file again.
Outcome<MusicLibraryState> library_state(const fs::path& data_folder, const std::vector<TrackRow>& tracks) {
  MusicLibraryState state;
  auto folders = read_folders(data_folder);
  if (const auto* error = error_of(folders)) return *error;
  state.folders = std::get<std::vector<MusicFolder>>(std::move(folders));
  state.stats.total = tracks.size();
  for (const auto& track : tracks) {
    if (track.state == "tagged") ++state.stats.tagged;
    if (track.state == "unmatched") ++state.stats.unmatched;
    // Counted apart from the state, so a track can be both unmatched and enriched; one in any
    // other state adds only to the total.
    if (track.cover || track.album_cover) ++state.stats.enriched;
  }
  auto checkpoint = read_scan_checkpoint(data_folder);
  if (const auto* error = error_of(checkpoint)) return *error;
  if (const auto& found = std::get<std::optional<MusicScanCheckpoint>>(checkpoint)) {
    const std::string label =
        text::is_blank(found->current_label) ? std::string("准备继续上次扫描") : "准备继续扫描 " + found->current_label;
    // The total is 0 because the checkpoint knows how many directories were visited, not how many
    // remain.
    state.scan_resume = MusicScanProgress{"paused", found->directories, 0, label};
  }
  return state;
}

Outcome<MusicLibraryState> load_library_state(const fs::path& data_folder) {
  auto tracks = read_tracks(data_folder);
  if (const auto* error = error_of(tracks)) return *error;
  return library_state(data_folder, std::get<std::vector<TrackRow>>(tracks));
}

}  // namespace ovidra::music
