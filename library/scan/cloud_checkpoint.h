// The checkpoint of a cloud source walk: the whole walk state, kept so that a walk cut off at any
// point resumes where it stopped, losing at most the folder being listed.
//
// One source has two files under "library-scan-checkpoints" in the data folder, named by the
// stable hash of the source id: "{h}.json", the whole state as one pretty JSON object (replaced
// atomically), and "{h}.journal", one compact JSON line per folder finished since: the folder's
// key, the folders it queued and the video files it held. The journal's first line names the hash
// of the base file it continues, so a journal left over from an older base is never replayed onto
// a newer one; a last line cut off by a crash is dropped. The base is rewritten (and the journal
// started afresh) when the journal has grown past it, so the bytes written by a whole walk grow
// with the size of the tree, not with its square.
//
// A checkpoint that does not read, belongs to another source, root or folder id, or whose journal
// does not continue it is deleted and the walk starts afresh. Every error is retryable. The walk
// of one source runs on one thread at a time (the scan guard); nothing here is shared.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/records/library_records.h"

namespace ovidra::library {

struct CloudMedia {
  std::string id;
  std::string name;
  std::string path;
  std::string directory;
  std::optional<std::uint64_t> size;
  std::optional<std::string> pick_code;
  std::optional<std::string> parent_id;
  std::optional<std::string> thumbnail;
  bool operator==(const CloudMedia&) const = default;
};

struct CloudScanDirectory {
  std::optional<std::string> parent_id;  // none: the drive's top folder
  std::string directory;
  bool operator==(const CloudScanDirectory&) const = default;
};

// The folder's key in the visited set: its id, or "root".
std::string folder_key(const CloudScanDirectory& folder);

struct CloudScanState {
  std::deque<CloudScanDirectory> pending;
  std::set<std::string> visited;  // sorted by bytes, as written
  std::vector<CloudMedia> files;
  std::uint64_t started_at = 0;
  bool operator==(const CloudScanState&) const = default;
};

// What one finished folder added to the state.
struct FolderRecord {
  std::string key;
  std::vector<CloudScanDirectory> queued;
  std::vector<CloudMedia> files;
};

std::filesystem::path cloud_scan_checkpoint_path(const std::filesystem::path& data_folder, std::string_view source_id);
bool has_cloud_scan_checkpoint(const std::filesystem::path& data_folder, std::string_view source_id);

// The valid checkpoint of the source, none, or library_scan_checkpoint_read_failed (or the
// clearing's error when an invalid one cannot be deleted).
Outcome<std::optional<CloudScanState>> read_cloud_scan_checkpoint(const std::filesystem::path& data_folder,
                                                                  const LibrarySource& source);

// Deletes the base, the journal and their temporary files; missing ones are no error.
std::optional<CommandError> clear_cloud_scan_checkpoint(const std::filesystem::path& data_folder,
                                                        std::string_view source_id);

// Writes the checkpoint of one walk as it goes.
class CloudScanCheckpointWriter {
 public:
  CloudScanCheckpointWriter(std::filesystem::path data_folder, LibrarySource source);

  // The whole state as the new base, with an empty journal.
  std::optional<CommandError> write(const CloudScanState& state);
  // One finished folder; `state` already includes it (a full write may replace the append).
  std::optional<CommandError> append(const FolderRecord& record, const CloudScanState& state);

  // Bytes written so far (base and journal), for the benchmark.
  std::uint64_t bytes_written() const { return bytes_written_; }

 private:
  std::filesystem::path data_folder_;
  LibrarySource source_;
  std::uint64_t base_bytes_ = 0;
  std::uint64_t journal_bytes_ = 0;
  std::uint64_t bytes_written_ = 0;
};

json::Value to_json(const CloudMedia& media);
std::optional<CloudMedia> cloud_media_from_json(const json::Value& value);

}  // namespace ovidra::library
