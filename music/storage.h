// The four music index files in the data folder and the library summary built from them.
//
//   music-tracks.json           array of TrackRow
//   music-folders.json          array of MusicFolder, newest first (normalised on every read)
//   music-featured.json         FeaturedState
//   music-scan-checkpoint.json  MusicScanCheckpoint while a scan is unfinished
//
// Every write creates the data folder, encodes the value in the pretty layout and replaces the file
// atomically through a uniquely named temporary file (common/files/atomic_write.h), so a reader
// sees the old or the new file, never a mix, and two writers never share a temporary. A missing
// file reads as empty. Errors are the music_storage_* CommandErrors (all retryable).
//
// Read-modify-write cycles hold the file's IndexLock (one lock per file, common/files/path_lock.h)
// from the read to the write, so concurrent commands and the scan never lose each other's changes.
// The locks are not recursive; code that holds several takes them in the order tracks, featured,
// folders, checkpoint. Functions named *_locked expect the caller to hold that file's lock; the
// others take no lock (reads) or take it for their own write only. Any thread.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/error/outcome.h"
#include "common/files/path_lock.h"
#include "music/records.h"

namespace ovidra::music {

template <class T>
const CommandError* error_of(const Outcome<T>& result) {
  return std::get_if<CommandError>(&result);
}

enum class IndexFile { tracks, folders, featured, checkpoint };

std::filesystem::path index_path(const std::filesystem::path& data_folder, IndexFile file);

class IndexLock {
 public:
  IndexLock(const std::filesystem::path& data_folder, IndexFile file) : lock_(index_path(data_folder, file)) {}

 private:
  files::PathLock lock_;
};

Outcome<std::vector<TrackRow>> read_tracks(const std::filesystem::path& data_folder);

// What tells one content of the track index from another: the number of track-index writes this
// process has made, and the file's device, inode, size and modification time (every write renames
// a new file over the old one). Equal versions mean the same content.
struct IndexVersion {
  std::uint64_t writes = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;  // -1: no file
  std::int64_t modified_ns = 0;
  bool operator==(const IndexVersion&) const = default;
};
IndexVersion tracks_version(const std::filesystem::path& data_folder);
Status write_tracks_locked(const std::filesystem::path& data_folder, const std::vector<TrackRow>& tracks);

Outcome<FeaturedState> read_featured(const std::filesystem::path& data_folder);
Status write_featured_locked(const std::filesystem::path& data_folder, const FeaturedState& featured);

// Reads, supplies missing addedAt values (1-based file positions), sorts newest first and rewrites
// the file when anything changed. read_folders takes the folders lock for that.
Outcome<std::vector<MusicFolder>> read_folders(const std::filesystem::path& data_folder);
Outcome<std::vector<MusicFolder>> read_folders_locked(const std::filesystem::path& data_folder);
Status write_folders_locked(const std::filesystem::path& data_folder, const std::vector<MusicFolder>& folders);
// The stable newest-first order (absent addedAt last).
void normalize_folder_order(std::vector<MusicFolder>& folders);

// An unreadable checkpoint is deleted and reads as none.
Outcome<std::optional<MusicScanCheckpoint>> read_scan_checkpoint(const std::filesystem::path& data_folder);
// Writes `visited` sorted bytewise and the queue front to back.
Status write_scan_checkpoint(const std::filesystem::path& data_folder, const std::optional<std::string>& source_filter,
                             const std::vector<MusicScanRoot>& roots, const std::deque<MusicScanRoot>& queue,
                             const std::set<std::string>& visited, const std::vector<TrackRow>& tracks,
                             std::uint64_t directories, const std::string& current_label,
                             const std::vector<std::string>& skipped = {});
Status clear_scan_checkpoint(const std::filesystem::path& data_folder);

// The summary the folder and track commands answer.
Outcome<MusicLibraryState> library_state(const std::filesystem::path& data_folder, const std::vector<TrackRow>& tracks);
Outcome<MusicLibraryState> load_library_state(const std::filesystem::path& data_folder);

CommandError storage_error(std::string_view code);

}  // namespace ovidra::music
