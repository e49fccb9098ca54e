/*
 * Walks a cloud folder tree from a queue and returns the video files found. scan_cloud_source
 * takes the lock, reads the checkpoint and hands it to a CloudWalk, whose loop lists the front
 * folder, sorts its items into subfolders and videos, then moves the folder from queued to
 * visited. What is found goes both into state_ and into the folder's record, because the journal
 * line and the full state must agree.
 */
#include "library/scan/cloud_walk.h"

#include <mutex>
#include <unordered_set>

#include "library/scan/scan_progress.h"

namespace ovidra::library {
namespace {

class CloudWalk {
 public:
  CloudWalk(CloudLister& lister, events::EventEmitter* events, const std::filesystem::path& data_folder,
            const LibrarySource& source)
      : lister_(lister), events_(events), source_(source), checkpoint_(data_folder, source) {}

  Outcome<CloudWalkResult> run(std::optional<CloudScanState> resumed) {
    resumed_ = resumed.has_value();
    if (resumed) {
      state_ = std::move(*resumed);
    } else {
      state_.started_at = now();
      state_.pending.push_back({source_.root_id, source_.root});
    }
    // The checkpoint holds neither id set, so both are rebuilt here; without this a resumed walk
    // would take again what it already has.
    for (const CloudMedia& media : state_.files) found_ids_.insert(media.id);
    for (const CloudScanDirectory& folder : state_.pending) {
      if (folder.parent_id) queued_ids_.insert(*folder.parent_id);
    }
    // Starts this walk on a fresh base, also after a resume, so that the appends below have one to
    // continue.
    if (auto failure = checkpoint_.write(state_)) return *failure;

    while (!state_.pending.empty()) {
      // A copy, since finish() pops the front element while the folder is still needed.
      const CloudScanDirectory folder = state_.pending.front();
      FolderRecord record{folder_key(folder), {}, {}};
      if (state_.visited.contains(record.key)) {
        // finish() comes before append(), which expects a state that already includes the folder.
        finish(folder, record);
        if (auto failure = checkpoint_.append(record, state_)) return *failure;
        continue;
      }
      progress(folder, resumed_ ? "正在从断点继续读取云端目录" : "正在读取云端目录");
      auto listed = lister_.list(folder.parent_id);
      if (auto* failure = std::get_if<CommandError>(&listed)) {
        // The base then shows the failed folder first in its queue, for whoever reads it.
        (void)checkpoint_.write(state_);
        return *failure;
      }
      for (const cloud115::CloudFileItem& item : std::get<0>(listed)) take(folder, item, record);
      finish(folder, record);
      if (auto failure = checkpoint_.append(record, state_)) return *failure;
      progress(folder, "正在整理目录内容");
    }
    return CloudWalkResult{std::move(state_.files), checkpoint_.bytes_written()};
  }

 private:
  void take(const CloudScanDirectory& folder, const cloud115::CloudFileItem& item, FolderRecord& record) {
    if (item.is_folder) {
      // Testing visited first keeps a finished folder's id from being added to queued_ids_ again.
      // The folder being listed is still in that set, so one that lists its own id is refused.
      if (state_.visited.contains(item.id) || !queued_ids_.insert(item.id).second) return;
      CloudScanDirectory child{item.id, folder.directory + "/" + item.name};
      state_.pending.push_back(child);
      record.queued.push_back(std::move(child));
      return;
    }
    // The name is tested first, so ids of other files do not enter found_ids_.
    if (!is_video_file_name(item.name) || !found_ids_.insert(item.id).second) return;
    CloudMedia media{item.id,   item.name,      "cloud://" + item.id, folder.directory,
                     item.size, item.pick_code, item.parent_id,       item.thumbnail};
    state_.files.push_back(media);
    record.files.push_back(std::move(media));
  }

  void finish(const CloudScanDirectory& folder, const FolderRecord& record) {
    state_.pending.pop_front();
    if (folder.parent_id) queued_ids_.erase(*folder.parent_id);
    state_.visited.insert(record.key);
  }

  // Until finish() runs the current folder still counts as queued: a fresh walk starts at 0
  // visited and 1 queued, and a top folder with 3 subfolders then gives 1 and 3.
  void progress(const CloudScanDirectory& folder, const char* message) {
    emit_scan_progress(
        events_, source_,
        {"running", state_.visited.size(), state_.pending.size(), state_.files.size(), folder.directory, message});
  }

  CloudLister& lister_;
  events::EventEmitter* events_;
  const LibrarySource& source_;
  CloudScanCheckpointWriter checkpoint_;
  CloudScanState state_;
  std::unordered_set<std::string> found_ids_;
  std::unordered_set<std::string> queued_ids_;
  bool resumed_ = false;
};

}  // namespace

Outcome<CloudWalkResult> scan_cloud_source(CloudLister& lister, events::EventEmitter* events,
                                           const std::filesystem::path& data_folder, const LibrarySource& source) {
  std::lock_guard walk_lock(lister.walk_lock());
  auto checkpoint = read_cloud_scan_checkpoint(data_folder, source);
  if (auto* failure = std::get_if<CommandError>(&checkpoint)) return *failure;
  return CloudWalk(lister, events, data_folder, source).run(std::move(std::get<0>(checkpoint)));
}

LibraryEntry pending_cloud_entry(const LibrarySource& source, const CloudMedia& media) {
  return pending_entry(source, {source.id + "|" + media.id, media.name, media.path, media.directory, media.size,
                                media.pick_code, media.parent_id, media.thumbnail});
}

}  // namespace ovidra::library
