/*
 * Carries out a rename in a fixed order: plan and refuse, rename on disk or through the cloud,
 * then rewrite the folder records, the track index and the featured lists. Local file ids and
 * folder cids are built from paths ("local:" plus the path), so a local rename also changes ids,
 * and the rows and lists that hold them must follow. Each completed step leaves its way back in an
 * UndoSteps, which a later failing write runs. A cloud rename changes no file id, so it skips the
 * path and folder-record work.
 */
#include "music/rename.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <functional>
#include <set>

#include "cloud/cache_block.h"
#include "cloud/file_rename.h"
#include "common/files/file_name.h"
#include "common/media/media_type.h"
#include "common/text/letter_case.h"
#include "common/text/white_space.h"
#include "music/identity.h"
#include "music/library_commands.h"
#include "music/order_lists.h"
#include "music/track_names.h"

namespace ovidra::music {
namespace fs = std::filesystem;
namespace {

// For requests turned down by a rule; the flag is false here, while failed disk renames and the
// failed album refresh pass true.
CommandError refusal(std::string_view code, std::string_view message) { return music_error(code, message, false); }

// Renames without ever replacing what is at `to`; errno is kept for the message.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel tests for the target and renames in one step, which closes the gap left after
  // exists_no_follow: a target created in between gives EEXIST.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Looks at the link itself, so a dangling symlink counts as existing. A path whose status cannot
// be read also counts as existing, because only a clear "not found" leaves the name free.
bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// True when `path` lies strictly below `folder`, compared component by component.
bool lies_below(const fs::path& path, const fs::path& folder) {
  // The four-iterator form stops at the end of the shorter path. For folder /m/a, the path
  // /m/a/1.mp3 uses up the folder and leaves "1.mp3", so it is below; /m/ab/1.mp3 differs at the
  // second name, and /m/a itself leaves nothing, so neither is.
  const auto [mismatch, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch == folder.end() && rest != path.end();
}

// An empty Status means success here as in the other steps, so callers return early when it holds
// an error.
Status need_cloud(cloud115::Cloud115State* cloud) {
  if (cloud == nullptr) return cloud115::state_unavailable();
  return std::nullopt;
}

// Nothing when the clock gives no time; the row's updated_at is then cleared rather than kept.
std::optional<std::string> now_text(const runtime::Clock& clock) {
  const auto seconds = runtime::unix_seconds(clock);
  if (!seconds) return std::nullopt;
  return std::to_string(*seconds);
}

// Rebuilds the fields derived from the file name. The title is replaced even when the parser finds
// none, while artist and track number keep their old values unless the new name supplies them.
void apply_new_name(TrackRow& track, const std::string& name, const runtime::Clock& clock) {
  track.name = name;
  const auto parsed = parse_track_name(name);
  track.title = parsed.title;
  if (parsed.artist) {
    track.artist = parsed.artist;
    track.artist_display = parsed.artist;
  }
  if (parsed.track_no) track.track_no = parsed.track_no;
  // "Song.FLAC" gives the format "flac"; a name without a dot, or ending in one, gives none.
  const auto dot = name.rfind('.');
  track.format = dot == std::string::npos || dot + 1 == name.size()
                     ? std::nullopt
                     : std::optional<std::string>(text::ascii_lower(name.substr(dot + 1)));
  // Judged after the merge above, so an artist kept from before is enough for "tagged".
  track.state = track.title || track.artist ? "tagged" : "unmatched";
  track.updated_at = now_text(clock);
}

// The track index as one rename sees it, locked from the first read. A local rename keeps the lock
// to its last index write, its disk rename included: a scan storing between the disk rename and the
// index naming the new paths would find the files gone from the paths it knows and drop them, edits
// and all. A cloud rename lets the lock go before its network request.
class TrackIndex {
 public:
  // Keeps a reference to the path, so the caller's path must outlive this object.
  explicit TrackIndex(const fs::path& data) : data_(data) { lock_.emplace(data, IndexFile::tracks); }

  Outcome<std::vector<TrackRow>> read() const { return read_tracks(data_); }
  // Later rewrites take the lock for themselves.
  void release() { lock_.reset(); }

  // Re-reads the index under the lock, lets `change` edit it, writes it back.
  template <class Change>
  Status rewrite(Change&& change) {
    // Takes a lock of its own only after release(); otherwise the one from the constructor still
    // covers the read and the write.
    std::optional<IndexLock> own;
    if (!lock_) own.emplace(data_, IndexFile::tracks);
    // Starts from the rows as stored now, not from those of the first read, so a cloud rename does
    // not write back stale rows. A failed read returns before anything is written.
    auto read = read_tracks(data_);
    if (const auto* error = error_of(read)) return *error;
    auto tracks = std::get<std::vector<TrackRow>>(std::move(read));
    change(tracks);
    return write_tracks_locked(data_, tracks);
  }

 private:
  const fs::path& data_;
  std::optional<IndexLock> lock_;
};

// Same read, change, write cycle for the featured lists. In a local rename this lock is taken
// while the track lock is held, and the folders lock has been let go by then; keep that order when
// adding steps.
template <class Change>
Status rewrite_featured(const fs::path& data, Change&& change) {
  IndexLock lock(data, IndexFile::featured);
  auto read = read_featured(data);
  if (const auto* error = error_of(read)) return *error;
  auto featured = std::get<FeaturedState>(std::move(read));
  change(featured);
  return write_featured_locked(data, featured);
}

using IdPairs = std::vector<std::pair<std::string, std::string>>;

// The steps a rename has made so far, each with its way back. A later step that fails undoes the
// earlier ones newest first, so that a full or read-only data folder never leaves a file renamed
// on disk while the index still names the old path (the next scan would drop the track's edits).
// An undo that fails itself stops there: what is left done still agrees with the files.
class UndoSteps {
 public:
  // The function returns true when its step has been undone. It runs before the rename function
  // returns, so it may refer to that function's own locals but must copy those of an inner block.
  void add(std::function<bool()> undo) { steps_.push_back(std::move(undo)); }
  // Hands back the original error whatever the undo steps do, so the caller reports the cause and
  // not the clean-up.
  CommandError fail(CommandError error) {
    while (!steps_.empty() && steps_.back()()) steps_.pop_back();
    steps_.clear();
    return error;
  }

 private:
  std::vector<std::function<bool()>> steps_;
};

struct LocalAlbumMove {
  fs::path from;
  fs::path to;
};

// Only reads, and returns the folder with its new sibling path. Its checks must all pass before
// rename_album touches the disk.
Outcome<LocalAlbumMove> plan_local_album(const fs::path& data, const std::vector<TrackRow>& tracks,
                                         const std::set<std::string>& album_ids, const std::string& name) {
  std::set<fs::path> dirs;
  for (const auto& track : tracks) {
    if (album_ids.contains(track.file_id) && track.path && !fs::path(*track.path).parent_path().empty()) {
      dirs.insert(fs::path(*track.path).parent_path());
    }
  }
  // Zero is refused as well as several: without a single common directory there is no one folder
  // to rename.
  if (dirs.size() != 1) {
    return refusal("music_album_rename_ambiguous", "该专辑跨越多个本地目录，无法安全同步目录名称");
  }
  const fs::path folder = *dirs.begin();
  // Tracks deeper down count too: renaming /m/a would also move /m/a/b/1.mp3 and leave that row
  // pointing at nothing.
  for (const auto& track : tracks) {
    if (album_ids.contains(track.file_id) || track.source_type != kLocalSource || !track.path) continue;
    if (lies_below(*track.path, folder)) {
      return refusal("music_album_rename_unsafe", "该本地目录还包含其他专辑，已取消重命名以免路径索引失效");
    }
  }
  auto folders = read_folders(data);
  if (const auto* error = error_of(folders)) return *error;
  // Only a root strictly below the folder blocks the rename. A root equal to the folder is
  // allowed, since move_local_folder_records updates that record, and a root above it keeps its
  // path.
  for (const auto& music_folder : std::get<std::vector<MusicFolder>>(folders)) {
    if (music_folder.source_type == kLocalSource && music_folder.root && lies_below(*music_folder.root, folder)) {
      return refusal("music_album_rename_unsafe", "该本地目录还包含其他专辑，已取消重命名以免路径索引失效");
    }
  }
  // A bare relative name has an empty parent and the file system root is its own parent; neither
  // gives a place to build the new path.
  if (folder.parent_path().empty() || folder.parent_path() == folder) {
    return refusal("music_local_path_missing", "无法定位专辑上级目录");
  }
  // The index rewrite joins the new folder with each track's file name, so every album track needs
  // a path that ends in one. Tracks without a path were passed over when collecting directories
  // and are caught here.
  for (const auto& track : tracks) {
    if (album_ids.contains(track.file_id) && (!track.path || fs::path(*track.path).filename().empty())) {
      return refusal("music_local_path_missing", "本地曲目路径无效");
    }
  }
  const fs::path target = folder.parent_path() / name;
  if (exists_no_follow(target)) return refusal("music_file_exists", "目标专辑目录已存在，请使用其他名称");
  return LocalAlbumMove{folder, target};
}

// Repoints the folder records whose root is exactly the renamed folder. Fills moved_sources with
// old and new cids for the track rows, and originals with the untouched records for
// move_local_folder_back.
Status move_local_folder_records(const fs::path& data, const LocalAlbumMove& move, const std::string& name,
                                 IdPairs& moved_sources, std::vector<MusicFolder>& originals) {
  IndexLock lock(data, IndexFile::folders);
  auto read = read_folders_locked(data);
  if (const auto* error = error_of(read)) return *error;
  auto folders = std::get<std::vector<MusicFolder>>(std::move(read));
  const std::string old_root = path_text(move.from);
  for (auto& folder : folders) {
    if (folder.source_type != kLocalSource || folder.root != old_root) continue;
    originals.push_back(folder);
    // Copied before the cid is overwritten: for /m/old renamed to /m/new the pair is the record's
    // old cid and "local:/m/new".
    const std::string old_cid = folder.cid;
    folder.root = path_text(move.to);
    folder.cid = "local:" + *folder.root;
    folder.label = name;
    moved_sources.emplace_back(old_cid, folder.cid);
  }
  return write_folders_locked(data, folders);
}

// Puts back the folder records that move_local_folder_records changed.
Status move_local_folder_back(const fs::path& data, const LocalAlbumMove& move,
                              const std::vector<MusicFolder>& originals) {
  IndexLock lock(data, IndexFile::folders);
  auto read = read_folders_locked(data);
  if (const auto* error = error_of(read)) return *error;
  auto folders = std::get<std::vector<MusicFolder>>(std::move(read));
  const std::string new_root = path_text(move.to);
  std::size_t next = 0;  // the moved records keep their order in the file
  for (auto& folder : folders) {
    if (folder.source_type != kLocalSource || folder.root != new_root || next == originals.size()) continue;
    // Restores the whole record, label and cid included, taking the originals in the order they
    // were saved.
    folder = originals[next++];
  }
  return write_folders_locked(data, folders);
}

// A name no file can carry (a control character, more than the file system's length); checked
// again on the final name, which the kept extension makes longer.
std::optional<CommandError> unusable_name(std::string_view name, std::string_view label) {
  switch (files::file_name_fault(name)) {
    case files::FileNameFault::kControlCharacter:
      return refusal("music_name_invalid", std::string(label) + "不能包含换行等控制字符");
    case files::FileNameFault::kMisleadingCharacter:
      return refusal("music_name_invalid", std::string(label) + "不能包含改变文字方向的控制字符或 Unicode 非字符");
    case files::FileNameFault::kTooLong:
      return refusal("music_name_invalid", std::string(label) + "过长，请换一个短一些的名称");
    case files::FileNameFault::kNone:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Callers join the result to a parent path, so refusing separators, "." and ".." keeps the renamed
// item in its own directory. Both slash kinds are refused.
Outcome<std::string> validate_music_name(std::string_view name, std::string_view label) {
  const std::string trimmed(text::trim(name));
  // A NUL would cut the name short at the system call; it is named as what it is.
  if (trimmed.find('\0') != std::string::npos) {
    return refusal("music_name_invalid", std::string(label) + "不能包含空字符（NUL）");
  }
  if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.find_first_of("/\\") != std::string::npos) {
    return refusal("music_name_invalid", std::string(label) + "不能为空，也不能包含路径分隔符");
  }
  if (auto refused = unusable_name(trimmed, label)) return *refused;
  return trimmed;
}

// The extension of `current` (lower-cased) is kept: a new name that already ends with it stays as
// it is; another audio extension on the new name is replaced; anything else gets it appended.
std::string preserve_audio_extension(std::string_view current, std::string_view next) {
  // Without an extension on the current name there is nothing to keep, so the new name passes
  // through unchanged.
  const auto dot = current.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == current.size()) return std::string(next);
  const std::string extension = text::ascii_lower(current.substr(dot + 1));
  // With current "a.FLAC", a new name "b.FLAC" stays as typed; the comparison ignores letter case.
  if (text::ascii_lower(next).ends_with("." + extension)) return std::string(next);
  std::string_view base = next;
  const auto slash = next.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? next : next.substr(slash + 1);
  const auto last_dot = last.rfind('.');
  // A dot in first place is not taken as the start of an extension, so ".mp3" keeps its text and
  // gets the old extension added.
  if (last != ".." && last_dot != std::string_view::npos && last_dot != 0 &&
      media::is_audio_extension(last.substr(last_dot + 1))) {
    // Cuts the extension from the whole name by length: for "x/b.mp3", 7 - (5 - 1) leaves the 3
    // characters "x/b". With current "a.flac" the result is "x/b.flac".
    base = next.substr(0, next.size() - (last.size() - last_dot));
  }
  return std::string(base) + "." + extension;
}

// Changes the file first, then the track row, then the featured track ids. The row is looked up by
// its old id throughout, since only the rewrite gives it the new one.
Outcome<TrackRow> rename_track(const fs::path& data, cloud115::Cloud115State* cloud, std::string_view file_id,
                               std::string_view new_name, const runtime::Clock& clock) {
  const std::string id(text::trim(file_id));
  TrackIndex index(data);
  auto read = index.read();
  if (const auto* error = error_of(read)) return *error;
  const auto& tracks = std::get<std::vector<TrackRow>>(read);
  const auto found = std::find_if(tracks.begin(), tracks.end(), [&](const TrackRow& t) { return t.file_id == id; });
  if (found == tracks.end()) return refusal("music_track_missing", "音乐库中找不到需要重命名的曲目");
  auto name = validate_music_name(new_name, "文件名");
  if (const auto* error = error_of(name)) return *error;
  const std::string final_name = preserve_audio_extension(found->name, std::get<std::string>(name));
  // An unchanged name succeeds with the stored row and touches neither files nor index, not even
  // updated_at.
  if (final_name == found->name) return *found;
  if (auto refused = unusable_name(final_name, "文件名")) return *refused;

  // Kept whole for the undo steps, while the copy below collects the changes.
  const TrackRow before = *found;
  TrackRow renamed = *found;
  UndoSteps undo;
  if (found->source_type == kCloudSource) {
    if (auto error = need_cloud(cloud)) return *error;
    // The lock goes before the network call; from here on each index rewrite locks and re-reads
    // for itself.
    index.release();
    if (auto error = cloud115::rename_file(*cloud, found->file_id, final_name, found->parent_id)) return *error;
    // rename_file returns an error or nothing, so the negation turns "no error" into "undone".
    undo.add([&] { return !cloud115::rename_file(*cloud, before.file_id, before.name, before.parent_id); });
  } else {
    if (!found->path) return refusal("music_local_path_missing", "本地曲目缺少文件路径");
    const fs::path from = *found->path;
    if (from.parent_path().empty()) return refusal("music_local_path_missing", "无法定位本地曲目目录");
    const fs::path target = from.parent_path() / final_name;
    if (exists_no_follow(target)) return refusal("music_file_exists", "目标文件名已存在，请使用其他名称");
    if (!rename_no_replace(from, target)) {
      if (errno == EEXIST) return refusal("music_file_exists", "目标文件名已存在，请使用其他名称");
      return music_error("music_local_rename_failed", std::string("本地音乐文件重命名失败：") + std::strerror(errno),
                         true);
    }
    // Copies both paths, because they belong to this block and are gone when a later failure runs
    // the step.
    undo.add([from, target] { return rename_no_replace(target, from); });
    renamed.path = path_text(target);
    renamed.file_id = "local:" + *renamed.path;
  }
  apply_new_name(renamed, final_name, clock);

  // Replaces the row with the renamed copy but keeps the lyric fields as stored now. A row removed
  // in the meantime is not added back.
  if (auto error = index.rewrite([&](std::vector<TrackRow>& all) {
        const auto stored = std::find_if(all.begin(), all.end(), [&](const TrackRow& t) { return t.file_id == id; });
        if (stored == all.end()) return;
        renamed.lyric = stored->lyric;  // keep what changed meanwhile outside the name
        renamed.lyric_source = stored->lyric_source;
        *stored = renamed;
      })) {
    return undo.fail(*error);
  }
  // Finds the row by its new id and puts the earlier one back, again keeping the current lyric
  // fields.
  undo.add([&] {
    return !index.rewrite([&](std::vector<TrackRow>& all) {
      for (auto& track : all) {
        if (track.file_id != renamed.file_id) continue;
        TrackRow back = before;
        back.lyric = track.lyric;
        back.lyric_source = track.lyric_source;
        track = std::move(back);
      }
    });
  });
  // True for local tracks, whose id contains the path. A cloud track keeps its id, so its featured
  // entries still match.
  if (renamed.file_id != id) {
    if (auto error =
            rewrite_featured(data, [&](FeaturedState& f) { replace_string_id(f.track_ids, id, renamed.file_id); })) {
      return undo.fail(*error);
    }
  }
  return renamed;
}

// Local and cloud albums differ in how the folder is renamed and then share the index and featured
// steps.
Outcome<AlbumRow> rename_album(const fs::path& data, cloud115::Cloud115State* cloud, std::int64_t album_id,
                               std::string_view new_name) {
  auto checked = validate_music_name(new_name, "专辑名称");
  if (const auto* error = error_of(checked)) return *error;
  const std::string name = std::get<std::string>(checked);
  TrackIndex index(data);
  auto read = index.read();
  if (const auto* error = error_of(read)) return *error;
  const auto& tracks = std::get<std::vector<TrackRow>>(read);
  std::set<std::string> album_ids;
  std::vector<const TrackRow*> album;
  // The collected pointers refer to the rows of this first read. Each rewrite works on its own
  // copy, so they still show the old values when the undo step needs them.
  for (const auto& track : tracks) {
    if (!id_matches(album_key(track), album_id)) continue;
    album_ids.insert(track.file_id);
    album.push_back(&track);
  }
  if (album.empty()) return refusal("music_album_missing", "音乐库中找不到需要重命名的专辑");
  // Taken before any row changes, because the key is computed from the row.
  const std::int64_t old_id = short_id(hash_id(album_key(*album.front())));
  const auto all_of_kind = [&](std::string_view kind) {
    return std::all_of(album.begin(), album.end(), [&](const TrackRow* t) { return t->source_type == kind; });
  };

  IdPairs moved_tracks;
  IdPairs moved_sources;
  std::optional<LocalAlbumMove> local_move;
  std::vector<MusicFolder> moved_folders;
  UndoSteps undo;
  if (all_of_kind(kLocalSource)) {
    auto plan = plan_local_album(data, tracks, album_ids, name);
    if (const auto* error = error_of(plan)) return *error;
    local_move = std::get<LocalAlbumMove>(plan);
    if (!rename_no_replace(local_move->from, local_move->to)) {
      if (errno == EEXIST || errno == ENOTEMPTY)
        return refusal("music_file_exists", "目标专辑目录已存在，请使用其他名称");
      return music_error("music_local_rename_failed", std::string("本地专辑目录重命名失败：") + std::strerror(errno),
                         true);
    }
    undo.add([move = *local_move] { return rename_no_replace(move.to, move.from); });
    // If this write fails, its own undo step has not been added yet, so only the disk rename is
    // taken back.
    if (auto error = move_local_folder_records(data, *local_move, name, moved_sources, moved_folders)) {
      return undo.fail(*error);
    }
    undo.add([&] { return !move_local_folder_back(data, *local_move, moved_folders); });
  } else if (all_of_kind(kCloudSource)) {
    std::set<std::string> parents;
    for (const TrackRow* track : album) {
      if (track->parent_id) parents.insert(*track->parent_id);
    }
    // One parent id must stand for the whole album, because the cloud rename is applied to that
    // directory.
    if (parents.size() != 1) {
      return refusal("music_album_rename_ambiguous", "该专辑跨越多个云端目录，无法安全同步目录名称");
    }
    const std::string& parent = *parents.begin();
    for (const auto& track : tracks) {
      if (!album_ids.contains(track.file_id) && track.source_type == kCloudSource && track.parent_id == parent) {
        return refusal("music_album_rename_unsafe", "该云端目录还包含其他专辑，已取消重命名以免误改目录");
      }
    }
    if (auto error = need_cloud(cloud)) return *error;
    index.release();
    if (auto error = cloud115::rename_file(*cloud, parent, name, std::nullopt)) return *error;
    // Cached listings may still show the old directory name, so they are dropped after the rename
    // and again after its undo.
    cloud115::clear_directory_listing_cache(*cloud);
    if (const auto old_name = album.front()->album) {
      // parent refers into a set that ends with this branch, so the step captures it and the old
      // name by value.
      undo.add([&, parent, old_name] {
        const bool back = !cloud115::rename_file(*cloud, parent, *old_name, std::nullopt);
        cloud115::clear_directory_listing_cache(*cloud);
        return back;
      });
    }
  } else {
    return refusal("music_album_rename_ambiguous", "混合本地与云端来源的专辑无法同步重命名");
  }

  std::optional<std::int64_t> new_id;
  if (auto error = index.rewrite([&](std::vector<TrackRow>& all) {
        for (auto& track : all) {
          // Runs before the album filter, so any row that names the moved folder as its source
          // gets the new cid.
          for (const auto& [old_cid, new_cid] : moved_sources) {
            if (track.source_id == old_cid) track.source_id = new_cid;
          }
          if (!album_ids.contains(track.file_id)) continue;
          track.album = name;
          if (local_move && track.path) {
            // With the folder renamed from /m/old to /m/new, /m/old/01.flac becomes
            // /m/new/01.flac, its parent_id /m/new and its file_id "local:/m/new/01.flac".
            const fs::path moved = local_move->to / fs::path(*track.path).filename();
            track.path = path_text(moved);
            track.parent_id = path_text(local_move->to);
            const std::string old_file_id = track.file_id;
            track.file_id = "local:" + *track.path;
            moved_tracks.emplace_back(old_file_id, track.file_id);
          }
          // Computed after the row's changes, so it is the id the album has under its new name;
          // the first matching row decides it.
          if (!new_id) new_id = short_id(hash_id(album_key(track)));
        }
      })) {
    return undo.fail(*error);
  }
  // Restores only the fields this rename changed, so other edits to the rows survive.
  undo.add([&] {
    return !index.rewrite([&](std::vector<TrackRow>& all) {
      // Maps both the old and the new file id to the original row: moved local tracks are found by
      // the new one, cloud tracks by the id they kept.
      std::map<std::string, const TrackRow*> originals;
      for (const TrackRow* track : album) originals.emplace(track->file_id, track);
      for (const auto& [old_file_id, new_file_id] : moved_tracks)
        originals.emplace(new_file_id, originals[old_file_id]);
      for (auto& track : all) {
        for (const auto& [old_cid, new_cid] : moved_sources) {
          if (track.source_id == new_cid) track.source_id = old_cid;
        }
        const auto original = originals.find(track.file_id);
        if (original == originals.end() || original->second == nullptr) continue;
        track.album = original->second->album;
        track.path = original->second->path;
        track.parent_id = original->second->parent_id;
        track.file_id = original->second->file_id;
      }
    });
  });
  // When no album row was left to rewrite, the old id stays and the replacements below have
  // nothing new to point at.
  const std::int64_t target_id = new_id.value_or(old_id);
  if (auto error = rewrite_featured(data, [&](FeaturedState& f) {
        // The lists may hold the id computed from the key or the id the caller passed, so both are
        // replaced in each list.
        for (auto* list : {&f.album_ids, &f.album_order_ids}) {
          replace_album_id(*list, old_id, target_id);
          replace_album_id(*list, album_id, target_id);
        }
        for (const auto& [from, to] : moved_tracks) replace_string_id(f.track_ids, from, to);
      })) {
    return undo.fail(*error);
  }
  // All writes are done, so the lock is let go before the albums are read back. Errors after this
  // point leave the finished rename in place.
  index.release();
  auto albums = list_albums(data);
  if (const auto* error = error_of(albums)) return *error;
  // Returns the album as the index now lists it, found by the id worked out during the rewrite.
  for (const auto& row : std::get<std::vector<AlbumRow>>(albums)) {
    if (row.id == target_id) return row;
  }
  return music_error("music_album_missing", "专辑重命名后索引刷新失败", true);
}

}  // namespace ovidra::music
