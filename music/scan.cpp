/*
 * Turns the configured music folders into a queue of directories, walks them one at a time into
 * track rows, and merges those rows with the stored index. select_roots picks the starting
 * directories; Scan::run then calls start, collect and save in that order. start fills the queue,
 * from a matching checkpoint if there is one, and notes how the stored tracks look; collect works
 * through the queue; save settles the result against what is stored by then. visited_ keeps a
 * directory from being walked twice and seen_ keeps a file id from being added twice. An error in
 * collect returns before save, so the stored tracks stay untouched and the last checkpoint can be
 * resumed.
 */
#include "music/scan.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "cloud/cache_block.h"
#include "cloud/directory_listing.h"
#include "common/files/folder_walk.h"
#include "music/audio_tags.h"
#include "music/embedded_covers.h"
#include "music/track_names.h"

namespace ovidra::music {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Each checkpoint rewrites the whole state, all tracks found so far included, so it is written at
// intervals and not after each directory.
constexpr auto kCheckpointInterval = 1s;
constexpr auto kCloudListingGap = 600ms;

CommandError source_missing() { return music_error("music_source_missing", "找不到需要扫描的音乐来源", false); }

// Cloud ids and local paths share one set of keys. A canonical path starts with '/', and
// visit_cloud strips a leading slash from folder ids, so relist_changed_folders can tell the two
// apart by the first character.
std::string visit_key(const MusicScanRoot& root) {
  if (const auto* cloud = std::get_if<CloudScanRoot>(&root)) return cloud->parent_id.value_or("root");
  const fs::path current = std::get<LocalScanRoot>(root).current;
  // The real directory, so that a link back up the tree leads to a directory already visited.
  std::error_code error;
  // A directory that cannot be resolved still gets a key from its unresolved path, so it reaches
  // visit, where the failed listing is handled.
  const fs::path real = fs::canonical(current, error);
  return path_text(error ? current : real);
}

const std::string& label_of(const MusicScanRoot& root) {
  if (const auto* cloud = std::get_if<CloudScanRoot>(&root)) return cloud->label;
  return std::get<LocalScanRoot>(root).label;
}

// The kinds are compared first because std::get on the wrong alternative would throw. Comparing as
// fs::path ignores doubled separators: "/music//a" equals "/music/a".
bool roots_equal(const MusicScanRoot& a, const MusicScanRoot& b) {
  if (a.index() != b.index()) return false;
  if (const auto* cloud = std::get_if<CloudScanRoot>(&a)) return *cloud == std::get<CloudScanRoot>(b);
  const auto& x = std::get<LocalScanRoot>(a);
  const auto& y = std::get<LocalScanRoot>(b);
  return fs::path(x.root) == fs::path(y.root) && fs::path(x.current) == fs::path(y.current) && x.label == y.label &&
         x.source_id == y.source_id;
}

// Whether `path`, links resolved, is `folder` or lies below it.
bool inside(const fs::path& path, const std::string& folder) {
  // canonical needs an existing path, so a broken link or a missing folder counts as outside.
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return false;
  const fs::path top = fs::canonical(folder, error);
  if (error) return false;
  // Compares whole path components. With the folder /music, /music/a uses up all of top and is
  // inside, while /music2/a differs at the second component and is not.
  const auto [mismatch, rest] = std::mismatch(top.begin(), top.end(), real.begin(), real.end());
  (void)rest;
  return mismatch == top.end();
}

// A local track inside one of the folders (full path texts).
bool under_any(const TrackRow& track, const std::vector<std::string>& folders) {
  if (!track.path) return false;
  const std::string& path = *track.path;
  for (const std::string& folder : folders) {
    // The size test keeps the index in range, and the separator test stops a folder from matching
    // a sibling with the same prefix: "/m/a" holds "/m/a/x.mp3" but not "/m/ab/x.mp3".
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/') return true;
  }
  return false;
}

struct Selection {
  std::vector<MusicScanRoot> roots;
  // False only for the fallback cloud root, whose subfolders are then not queued.
  bool recursive = true;
};

Outcome<Selection> select_roots(const fs::path& data_folder, const std::optional<std::string>& filter) {
  auto read = read_folders(data_folder);
  if (const auto* error = error_of(read)) return *error;
  const auto& folders = std::get<std::vector<MusicFolder>>(read);
  Selection selection;
  // With nothing configured and no filter, the cloud root alone is listed, one level deep, and its
  // tracks carry no source id.
  if (!filter && folders.empty()) {
    selection.roots.push_back(CloudScanRoot{std::nullopt, "云端根目录", std::nullopt});
    selection.recursive = false;
    return selection;
  }
  for (const auto& folder : folders) {
    if (filter && folder.cid != *filter) continue;
    if (folder.source_type == kLocalSource) {
      // root and current start out equal. Subfolders queued later change current and keep root,
      // which visit_local uses to tell the music folder itself from a folder below it.
      if (folder.root) selection.roots.push_back(LocalScanRoot{*folder.root, *folder.root, folder.label, folder.cid});
      continue;
    }
    // The id "root" stands for the top of the cloud drive, which is listed with no parent id; the
    // source id keeps the text "root" so that tracks still match their folder.
    selection.roots.push_back(CloudScanRoot{
        folder.cid == "root" ? std::nullopt : std::optional<std::string>(folder.cid), folder.label, folder.cid});
  }
  // Looks at the configured folders and not at the roots built from them, so a filter fails only
  // when no folder has that id.
  const bool any_selected =
      std::any_of(folders.begin(), folders.end(), [&](const MusicFolder& f) { return !filter || f.cid == *filter; });
  if (filter && !any_selected) return source_missing();
  return selection;
}

// Serves a single run: the queue and the sets are filled once and never reset. It keeps a
// reference to the context, which must outlive it.
class Scan {
 public:
  Scan(const ScanContext& context, std::optional<std::string> filter, Selection selection)
      : context_(context),
        filter_(std::move(filter)),
        roots_(std::move(selection.roots)),
        recursive_(selection.recursive) {}

  Outcome<MusicScanSummary> run() {
    // Declared outside the branch so that the lock lasts through start and collect; an early
    // return releases it as well.
    std::unique_lock<runtime::FifoMutex> cloud_walk;
    // Index 0 is the cloud alternative of MusicScanRoot, so this test depends on the order of the
    // variant's types.
    if (std::any_of(roots_.begin(), roots_.end(), [](const auto& r) { return r.index() == 0; })) {
      if (context_.cloud == nullptr) return cloud115::state_unavailable();
      cloud_walk = std::unique_lock(context_.cloud->scan_lock);
      // Done once the lock is held, so that listings cached before this scan are not taken for the
      // current state.
      cloud115::clear_directory_listing_cache(*context_.cloud);
    }
    if (auto error = start()) return *error;
    if (auto error = collect()) return *error;
    // Saving only touches local files, so the cloud walk is free for others before the merge
    // begins.
    if (cloud_walk) cloud_walk.unlock();
    return save();
  }

 private:
  Status start() {
    auto read = read_scan_checkpoint(context_.data_folder);
    if (const auto* error = error_of(read)) return *error;
    auto& checkpoint = std::get<std::optional<MusicScanCheckpoint>>(read);
    // A checkpoint for another filter or another set of roots describes a different walk. It is
    // deleted and the queue starts from the roots.
    if (checkpoint && scan_checkpoint_matches(*checkpoint, filter_, roots_)) {
      queue_.assign(checkpoint->queue.begin(), checkpoint->queue.end());
      visited_.insert(checkpoint->visited.begin(), checkpoint->visited.end());
      tracks_ = std::move(checkpoint->tracks);
      directories_ = checkpoint->directories;
      current_label_ = checkpoint->current_label;
      skipped_ = std::move(checkpoint->skipped);
      // Needs the restored queue, visited set and tracks, and must run before seen_ is filled
      // below: ids of the tracks it drops would otherwise still be in seen_, and add would refuse
      // the same files when they are listed again.
      relist_changed_folders();
    } else {
      if (checkpoint) {
        if (auto error = clear_scan_checkpoint(context_.data_folder)) return error;
      }
      queue_.assign(roots_.begin(), roots_.end());
    }
    for (const auto& track : tracks_) seen_.insert(track.file_id);
    auto index = read_tracks(context_.data_folder);
    if (const auto* error = error_of(index)) return *error;
    // The snapshot that settle_against compares with later. A resumed scan takes it at the resume,
    // not at the first start.
    for (const auto& track : std::get<std::vector<TrackRow>>(index)) view_.emplace(track.file_id, seen_as(track));
    // Makes the scan resumable from here on and sets the time that due() measures from.
    return write_checkpoint();
  }

  // What a track's file was when the scan began: a rename changes it, and so does a removal.
  static std::pair<std::optional<std::string>, std::string> seen_as(const TrackRow& track) {
    return {track.path, track.name};
  }

  // The walk saw the files as they were when it listed them. What other commands changed since
  // the scan began is theirs: a track renamed, moved with its album or added meanwhile stays as
  // stored (its new path and its edits), a track removed meanwhile is not brought back, and
  // nothing is taken from a folder that was removed from the library meanwhile. Gives the ids of
  // the stored tracks to keep as they are.
  Outcome<std::unordered_set<std::string>> settle_against(const std::vector<TrackRow>& stored) {
    // Takes the folders lock while save already holds the tracks lock, so code that needs both has
    // to take them in this order.
    auto read = read_folders(context_.data_folder);
    if (const auto* error = error_of(read)) return *error;
    std::unordered_set<std::string> folders;
    for (const auto& folder : std::get<std::vector<MusicFolder>>(read)) folders.insert(folder.cid);
    std::unordered_set<std::string> present;
    std::unordered_set<std::string> kept;
    for (const auto& track : stored) {
      present.insert(track.file_id);
      const auto seen = view_.find(track.file_id);
      // Catches tracks added since the snapshot and tracks whose path or name changed. If t1 was
      // a.mp3 in view_ and is now stored as b.mp3, the stored row is kept and the walked one is
      // erased below.
      if (seen == view_.end() || seen->second != seen_as(track)) kept.insert(track.file_id);
    }
    std::erase_if(tracks_, [&](const TrackRow& track) {
      // The second condition is a track known at the start and no longer stored, so it was removed
      // meanwhile. A track in neither place is a new find and stays.
      return kept.contains(track.file_id) || (view_.contains(track.file_id) && !present.contains(track.file_id)) ||
             (track.source_id && !folders.contains(*track.source_id));
    });
    return kept;
  }

  // Local folders listed before the checkpoint that changed since (a file added, removed or renamed
  // while the scan was down) are listed again, first: the tracks the checkpoint holds from them go,
  // and so do those of a folder that is gone.
  void relist_changed_folders() {
    std::error_code error;
    // The checkpoint file's own time is the reference, so this has to run before start writes a
    // new checkpoint over it. Without that time nothing is listed again.
    const auto checkpoint_time = fs::last_write_time(index_path(context_.data_folder, IndexFile::checkpoint), error);
    if (error) return;
    std::vector<std::string> relisted;
    std::unordered_set<std::string> dropped;
    for (const std::string& key : visited_) {
      if (!key.starts_with('/')) continue;  // a cloud folder id
      const auto changed = fs::last_write_time(key, error);
      // An equal time counts as changed, since a folder can change in the same clock tick in which
      // the checkpoint was written.
      if (!error && changed < checkpoint_time) continue;
      dropped.insert(key);
      // A folder that is gone or cannot be queried loses its tracks but is not queued.
      if (error) continue;
      if (const LocalScanRoot* owner = local_root_of(key)) {
        relisted.push_back(key);
        // Queued under its real path with the root, label and source of the music folder that
        // holds it. Its subfolders get queued again too, but collect skips those still in
        // visited_.
        queue_.push_front(LocalScanRoot{owner->root, key, owner->label, owner->source_id});
      }
    }
    // Erased only now because the loop above is iterating over visited_. Without this, collect
    // would skip the queued folders as already visited.
    for (const std::string& key : relisted) visited_.erase(key);
    // Matches the direct parent only; tracks in deeper folders depend on the check of their own
    // folder.
    std::erase_if(tracks_, [&](const TrackRow& track) {
      return track.source_type == kLocalSource && track.parent_id && dropped.contains(*track.parent_id);
    });
  }

  // The selected local folder that holds the directory (real paths compared).
  const LocalScanRoot* local_root_of(const std::string& directory) const {
    for (const MusicScanRoot& root : roots_) {
      const auto* local = std::get_if<LocalScanRoot>(&root);
      if (local == nullptr) continue;
      std::error_code error;
      const fs::path real = fs::canonical(local->root, error);
      if (error) continue;
      const std::string top = path_text(real);
      // With the top "/m", "/m/a" matches and "/mb" does not. Equality is tested first, so the
      // index stays within the longer text.
      if (directory == top || (directory.starts_with(top) && directory[top.size()] == '/')) return local;
    }
    return nullptr;
  }

  Status collect() {
    while (!queue_.empty()) {
      const MusicScanRoot root = std::move(queue_.front());
      queue_.pop_front();
      // The count is restored from a checkpoint, so the limit covers a scan and its resumes
      // together. A library of exactly 2,000 directories still completes, because the queue is
      // empty before this test would run again.
      if (directories_ >= kDirectoryLimit || context_.cancel.is_set()) {
        stopped_ = true;
        break;
      }
      // A directory reached a second time is neither counted nor reported. The checkpoint is still
      // refreshed when due, so a long run of duplicates does not leave an outdated queue on disk.
      if (!visited_.insert(visit_key(root)).second) {
        if (due()) {
          if (auto error = write_checkpoint()) return error;
        }
        continue;
      }
      ++directories_;
      emit("collect", directories_, 0, "正在扫描 " + label_of(root));
      // No checkpoint is written after a failed visit. The one on disk predates this directory, so
      // a resumed scan comes to it again.
      if (auto error = visit(root)) return error;
      if (stopped_) break;
      // Checked even when the queue has just run empty, so a cancel during the last directory ends
      // as a cancelled scan and no stored track is dropped.
      if (context_.cancel.is_set()) {
        stopped_ = true;
        break;
      }
      current_label_ = label_of(root);
      // The write on an empty queue means that, if save fails, the next scan resumes with the walk
      // already done.
      if (queue_.empty() || due()) {
        if (auto error = write_checkpoint()) return error;
      }
    }
    return std::nullopt;
  }

  Outcome<MusicScanSummary> save() {
    MusicScanSummary summary;
    std::vector<TrackRow> final_tracks;
    {
      // Held from the read to the write, so no edit made under the same lock can fall between
      // them. It is released before the checkpoint is cleared.
      IndexLock lock(context_.data_folder, IndexFile::tracks);
      auto read = read_tracks(context_.data_folder);
      if (const auto* error = error_of(read)) return *error;
      const auto& old = std::get<std::vector<TrackRow>>(read);
      // Must come before the merge: it erases from tracks_ the rows that stored ones override, and
      // final_list then takes those from the old list.
      auto kept = settle_against(old);
      if (const auto* error = error_of(kept)) return *error;
      preserve_track_metadata(tracks_, old);
      final_tracks = final_list(old, std::get<std::unordered_set<std::string>>(kept));
      count(summary, old, final_tracks, std::get<std::unordered_set<std::string>>(kept));
      if (auto error = write_tracks_locked(context_.data_folder, final_tracks)) return *error;
    }
    // Only after the tracks are written. If that write fails, the checkpoint remains and the scan
    // can be resumed.
    if (auto error = clear_scan_checkpoint(context_.data_folder)) return *error;
    const auto n = final_tracks.size();
    if (stopped_) {
      emit("cancelled", n, n, "扫描已取消，共保留 " + std::to_string(n) + " 首");
    } else {
      emit("done", n, n, "扫描完成，共 " + std::to_string(n) + " 首");
    }
    summary.cancelled = stopped_;
    summary.skipped = skipped_;
    return summary;
  }

  // A completed scan drops the old tracks it did not find in the folders it walked; a folder that
  // could not be read was not walked, so its tracks stay.
  std::vector<TrackRow> final_list(const std::vector<TrackRow>& old,
                                   const std::unordered_set<std::string>& kept) const {
    // A stopped scan cannot tell a missing file from one it had not reached, so every stored track
    // stays.
    if (stopped_) return merge_cancelled_tracks(tracks_, old);
    std::vector<TrackRow> out = tracks_;
    for (const auto& track : old) {
      // Say A, B and C are stored, the walk found A, and C was renamed meanwhile. A is already in
      // out as a fresh row, B was walked but not found and is dropped, and C is in kept and is
      // added as stored.
      if (!kept.contains(track.file_id) && (seen_.contains(track.file_id) || walked(track))) continue;
      out.push_back(track);
    }
    return out;
  }

  // Whether the scan walked the place of an old track, so that not finding it means it is gone.
  bool walked(const TrackRow& track) const {
    // With a filter, only tracks of that source count as walked. Without one, every place counts
    // except the skipped folders, so tracks whose source is no longer configured are dropped as
    // well.
    if (filter_ && track.source_id != filter_) return false;
    return !under_any(track, skipped_);
  }

  // Tagged and unmatched are counted over the whole final list, stored rows included, while added
  // counts only ids that were not stored before.
  void count(MusicScanSummary& summary, const std::vector<TrackRow>& old, const std::vector<TrackRow>& final_tracks,
             const std::unordered_set<std::string>& kept) const {
    std::unordered_set<std::string> old_ids;
    for (const auto& track : old) old_ids.insert(track.file_id);
    for (const auto& track : final_tracks) {
      if (!old_ids.contains(track.file_id)) ++summary.added;
      if (track.state == "tagged") ++summary.tagged;
      if (track.state == "unmatched") ++summary.unmatched;
    }
    if (stopped_) return;
    for (const auto& track : old) {
      // Has to agree with the test in final_list, or the summary would report removals that did
      // not happen.
      if (walked(track) && !seen_.contains(track.file_id) && !kept.contains(track.file_id)) ++summary.removed;
    }
  }

  Status visit(const MusicScanRoot& root) {
    if (const auto* cloud = std::get_if<CloudScanRoot>(&root)) return visit_cloud(*cloud);
    return visit_local(std::get<LocalScanRoot>(root));
  }

  Status visit_cloud(const CloudScanRoot& root) {
    auto listing = cloud115::list_directory(*context_.cloud, root.parent_id, kCloudListingGap, false);
    // A cloud folder that cannot be listed ends the scan, unlike a local subfolder, which is
    // skipped.
    if (!listing) return listing.error();
    for (const auto& item : listing.value()) {
      if (item.is_folder) {
        if (recursive_) {
          std::string id = item.id;
          // Keys that start with '/' are taken for local paths when a scan is resumed, so "/12" is
          // stored as "12".
          if (id.starts_with('/')) id.erase(0, 1);
          queue_.push_back(CloudScanRoot{std::move(id), item.name, root.source_id});
        }
      } else if (auto track = to_track(item, root.label)) {
        track->source_id = root.source_id;
        add(std::move(*track));
      }
      // Stops in the middle of a listing. The rest is not lost from the index, because a stopped
      // scan keeps the stored tracks.
      if (tracks_.size() >= kTrackLimit) {
        stopped_ = true;
        break;
      }
    }
    return std::nullopt;
  }

  Status visit_local(const LocalScanRoot& root) {
    const auto listed = files::walk_folder(root.current, [&](const files::WalkEntry& entry) {
      // target_status describes what a link points to and own_status the link itself, so a linked
      // folder takes this branch too.
      if (fs::is_directory(entry.target_status)) {
        // A link to a folder is followed only inside the music folder: one that leads out of it
        // would list music the user never added.
        if (fs::is_symlink(entry.own_status) && !inside(entry.path, root.root)) return files::WalkStep::kSkipFolder;
        // Queued under the path as found, link or not. visit_key resolves it later, so a link back
        // to a visited folder is dropped in collect.
        queue_.push_back(LocalScanRoot{root.root, entry.path.native(), root.label, root.source_id});
        return files::WalkStep::kSkipFolder;  // listed when taken from the queue
      }
      // Only plain files are music: a named pipe would hold the tag reader until someone writes to
      // it, and a device (a link to /dev/zero) never ends.
      if (!fs::is_regular_file(entry.target_status)) return files::WalkStep::kNext;
      if (auto track = local_track(entry.path, root.label)) {
        read_tags(*track, entry.path);
        track->source_id = root.source_id;
        add(std::move(*track));
      }
      if (tracks_.size() < kTrackLimit) return files::WalkStep::kNext;
      stopped_ = true;
      return files::WalkStep::kStop;
    });
    // A false value here means that the folder was listed, or that the callback stopped the walk
    // itself.
    if (!listed) return std::nullopt;
    // An unreadable music folder ends the scan before save, since treating it as walked would
    // remove its stored tracks. A subfolder goes into skipped_ instead, which makes walked spare
    // the tracks below it.
    if (fs::path(root.current) == fs::path(root.root)) {
      return music_error("music_local_scan_failed", "无法读取本地音乐目录：" + path_text(root.current), true);
    }
    skipped_.push_back(path_text(root.current));
    return std::nullopt;
  }

  void read_tags(TrackRow& track, const fs::path& path) const {
    const auto tags = read_audio_tags(path);
    // Without readable tags the row keeps what the file name gave.
    if (!tags) return;
    apply_audio_tags(track, *tags);
    if (tags->cover) track.cover = store_embedded_cover(context_.data_folder, *tags->cover);
  }

  void add(TrackRow track) {
    // The first find of an id wins. seen_ keeps the id even if settle_against later erases the
    // row, and final_list relies on that.
    if (!seen_.insert(track.file_id).second) return;
    tracks_.push_back(std::move(track));
  }

  bool due() const { return context_.clock.monotonic_now() - last_checkpoint_ >= kCheckpointInterval; }

  Status write_checkpoint() {
    // Taken before the write, so the write's own duration counts: after one that takes 0.4 s, the
    // next is due 0.6 s later.
    last_checkpoint_ = context_.clock.monotonic_now();
    return write_scan_checkpoint(context_.data_folder, filter_, roots_, queue_, visited_, tracks_, directories_,
                                 current_label_, skipped_);
  }

  // During collect the total is 0, because the number of directories is unknown while the queue
  // still grows.
  void emit(std::string phase, std::uint64_t current, std::uint64_t total, std::string label) const {
    try {
      context_.events.emit_all(kScanProgressEvent,
                               to_json(MusicScanProgress{std::move(phase), current, total, std::move(label)}));
    } catch (const std::exception&) {
      // A progress event that cannot be sent does not stop the scan.
    }
  }

  const ScanContext& context_;
  const std::optional<std::string> filter_;
  // Stays as selected while queue_ is consumed, because the next scan compares it with its own
  // roots to decide whether to resume.
  const std::vector<MusicScanRoot> roots_;
  const bool recursive_;
  std::deque<MusicScanRoot> queue_;
  std::set<std::string> visited_;
  std::vector<TrackRow> tracks_;
  std::unordered_set<std::string> seen_;
  // Path and name of each stored track by file id, as read in start.
  std::unordered_map<std::string, std::pair<std::optional<std::string>, std::string>> view_;
  std::uint64_t directories_ = 0;
  std::string current_label_;
  // Set by a cancel or by either limit; save then merges without removing anything.
  bool stopped_ = false;
  // Stored in the checkpoint, so a resumed scan still spares the tracks below these folders.
  std::vector<std::string> skipped_;
  runtime::MonotonicTime last_checkpoint_{};
};

}  // namespace

void preserve_track_metadata(std::vector<TrackRow>& fresh, const std::vector<TrackRow>& old) {
  std::unordered_map<std::string, const TrackRow*> by_id;
  // Holds pointers into old, which must stay unchanged until the loop below is done.
  for (const auto& track : old) by_id[track.file_id] = &track;
  for (auto& track : fresh) {
    const auto found = by_id.find(track.file_id);
    if (found == by_id.end()) continue;
    const TrackRow& before = *found->second;
    // A stored value wins only when there is one. With a stored title and no stored duration, the
    // title is restored and the duration just read from the file stays.
    auto keep = [](auto& field, const auto& stored) {
      if (stored) field = stored;
    };
    keep(track.title, before.title);
    keep(track.artist, before.artist);
    keep(track.artist_display, before.artist_display);
    keep(track.album, before.album);
    keep(track.cover, before.cover);
    keep(track.duration_ms, before.duration_ms);
    keep(track.track_no, before.track_no);
    // These are copied even when the stored value is empty, so whatever the fresh row holds in
    // them is replaced.
    track.album_cover = before.album_cover;
    track.artist_image = before.artist_image;
    track.lyric = before.lyric;
    track.lyric_source = before.lyric_source;
    track.state = before.state;
  }
}

std::vector<TrackRow> merge_cancelled_tracks(std::vector<TrackRow> fresh, const std::vector<TrackRow>& old) {
  std::unordered_set<std::string> present;
  for (const auto& track : fresh) present.insert(track.file_id);
  for (const auto& track : old) {
    // insert both tests and records the id, so an id that appears twice in old is added once.
    if (present.insert(track.file_id).second) fresh.push_back(track);
  }
  return fresh;
}

bool scan_checkpoint_matches(const MusicScanCheckpoint& checkpoint, const std::optional<std::string>& filter,
                             const std::vector<MusicScanRoot>& roots) {
  // Equal sizes make the indexing below valid. Order matters too: the same roots in another order
  // do not match, and the scan starts anew.
  if (checkpoint.source_filter != filter || checkpoint.roots.size() != roots.size()) return false;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!roots_equal(checkpoint.roots[i], roots[i])) return false;
  }
  return true;
}

Outcome<MusicScanSummary> scan_library(const ScanContext& context, const std::optional<std::string>& source_filter) {
  // An unknown filter fails here, before the cloud lock or the checkpoint is touched.
  auto selection = select_roots(context.data_folder, source_filter);
  if (const auto* error = error_of(selection)) return *error;
  return Scan(context, source_filter, std::get<Selection>(std::move(selection))).run();
}

}  // namespace ovidra::music
